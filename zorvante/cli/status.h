// The zorvante program's exit statuses, and the failure a command step gives back instead of a
// value. Each failure is printed once, as one line, where the command ends.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zorvante::cli {

enum class Exit : int {
  kOk = 0,
  kFailure = 1,        // the plug-in module cannot be loaded, or anything unforeseen
  kUsage = 2,          // a bad argument or option
  kInput = 3,          // an input file is missing or unreadable, or has no DOS path
  kNotTarga = 4,       // not a Targa file the plug-in reads (its result 2)
  kBadPicture = 5,     // a header cut short or a picture too large (its result 1, or 3 for a frame)
  kHost = 6,           // out of memory, or the host cannot give the plug-in what it asks for
  kPastEnd = 7,        // a frame or time past the end of the clip
  kOutput = 8,         // an output file or folder cannot be written
  kDamaged = 9,        // written, but an input's pixel data ends early or its depth draws nothing
  kInterrupted = 130,  // stopped by SIGINT
  kTerminated = 143,   // stopped by SIGTERM
};

struct ExitInfo {
  Exit status;
  const char* meaning;
};

inline constexpr std::array<ExitInfo, 12> kExitStatuses = {{
    {Exit::kOk, "success"},
    {Exit::kFailure, "the plug-in module could not be loaded, or an unforeseen failure"},
    {Exit::kUsage, "bad argument or option"},
    {Exit::kInput, "input file missing or unreadable, or outside the DOS drives"},
    {Exit::kNotTarga, "not a Targa file this plug-in reads"},
    {Exit::kBadPicture, "Targa header cut short, or picture larger than 2048 pixels"},
    {Exit::kHost, "out of memory, or another host failure"},
    {Exit::kPastEnd, "frame or time past the end of the clip"},
    {Exit::kOutput, "output cannot be written"},
    {Exit::kDamaged, "written, but some inputs were damaged (a warning names each)"},
    {Exit::kInterrupted, "stopped by SIGINT (Ctrl-C); outputs not finished were removed"},
    {Exit::kTerminated, "stopped by SIGTERM; outputs not finished were removed"},
}};

constexpr int Code(Exit status) { return static_cast<int>(status); }

// The table for the end of --help.
std::string ExitStatusHelp();

struct Failure {
  Exit status = Exit::kFailure;
  std::string message;
};

// Nothing when a step succeeded.
using MaybeFailure = std::optional<Failure>;

// A value, or the failure that stood in its way.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}            // NOLINT(google-explicit-constructor)
  Result(Failure failure) : value_(std::move(failure)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return std::holds_alternative<T>(value_); }
  explicit operator bool() const { return ok(); }
  T& operator*() { return std::get<T>(value_); }
  const T& operator*() const { return std::get<T>(value_); }
  T* operator->() { return &std::get<T>(value_); }
  const T* operator->() const { return &std::get<T>(value_); }
  const Failure& failure() const { return std::get<Failure>(value_); }

 private:
  std::variant<T, Failure> value_;
};

// Prints "zorvante: <message>" on stderr (control characters shown as \xNN) and gives the status
// as an exit code. A failure to write to standard error is ignored.
int Report(const Failure& failure);
int Fail(Exit status, std::string_view message);
// Prints "zorvante: warning: <message>" on stderr, as Report prints a failure.
void Warn(std::string_view message);

}  // namespace zorvante::cli
