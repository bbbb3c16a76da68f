// Standard output and standard error of the zorvante program. Every write to standard output is
// checked: the first one that fails is kept, and the command's report then counts as not written
// (status 8). Standard error is written as well as it can be: a failure there is never an error of
// its own, and never throws.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "status.h"

namespace zorvante::cli {

// Writes text to standard output; a failed write is kept for FinishStandardOutput.
void WriteOut(std::string_view text);

template <class... Args>
void Print(fmt::format_string<Args...> format, Args&&... args) {
  WriteOut(fmt::format(format, std::forward<Args>(args)...));
}

// Writes bytes to standard output after what WriteOut buffered. A stop signal ends the write at once,
// even while the reader of a pipe or socket reads nothing: the write gives up and StopRequested()
// says why. Gives 0, or the error that ended the write (EINTR for a stop signal; any other is kept
// as WriteOut keeps it).
[[nodiscard]] int WriteOutBytes(std::span<const std::uint8_t> bytes);

// Flushes standard output (so that it comes before a line on standard error), keeping a failure.
void FlushOut();

// Flushes standard output; the failure of any write to it since the start, once.
[[nodiscard]] MaybeFailure FinishStandardOutput();
// Marks the failure of standard output as reported already (the picture written to "-" failed).
void StandardOutputFailureReported();

// Writes text to standard error, ignoring any failure.
void WriteError(std::string_view text) noexcept;

// Text for a terminal: control characters (a name may hold any byte but NUL and '/') shown as
// \xNN, so that a name cannot move the cursor or clear the screen.
[[nodiscard]] std::string Shown(std::string_view text);

}  // namespace zorvante::cli
