// The files export writes: one a frame, into a folder (each named after its frame's own file:
// SHOT07.TGA gives SHOT07.png) or by a pattern whose number is the frame's (frames/%04d.png as
// video tools write it, out.####.png as compositing tools do).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "output.h"
#include "status.h"

namespace zorvante::cli {

class FrameNames {
 public:
  // What --out names for frames of a clip: "-" (standard output), a pattern (a "%d", "%0Nd" or a
  // run of N '#' for the number; "%%" is a '%'), a picture file name for one frame alone, or a
  // folder. The format is the pattern's or the file's extension when it names one (png or pam),
  // else formatName (--format; formatGiven when it was typed, and then the two must agree).
  // A picture file name for more than one frame is refused with the pattern to give instead.
  [[nodiscard]] static Result<FrameNames> Make(const std::string& out, const std::string& formatName, bool formatGiven,
                                               int frames);

  // A pattern's file for a frame number (the number in the frame's own file name, or its index);
  // a folder's file for a frame's own file name stem; the file itself for one frame.
  [[nodiscard]] std::string Target(std::uint32_t number, const std::string& stem) const;

  OutputFormat format() const { return format_; }
  bool toStandardOutput() const { return kind_ == Kind::kStream; }
  // The folder the files go into, made before the first is written (empty: the current folder).
  const std::string& folder() const { return folder_; }

 private:
  enum class Kind : std::uint8_t { kStream, kFolder, kPattern, kFile };
  Kind kind_ = Kind::kFolder;
  OutputFormat format_ = OutputFormat::kPng;
  std::string out_;
  std::string folder_;
  std::string before_;  // a pattern's text before and after its number
  std::string after_;
  int digits_ = 0;  // the number's width, zeros in front; 0: as wide as it is
};

// A name with a frame number in it: "%d", "%0Nd" or a run of N '#' ("%%" stands for '%').
struct NamePattern {
  std::string before;  // the text before and after the number, "%%" made '%'
  std::string after;
  int digits = 0;  // the number's width, zeros in front; 0: any width
};
// The pattern a name holds; nothing when it holds no number; a failure (naming option) for a '%'
// that starts nothing known, a second number or a number of more than 10 digits.
[[nodiscard]] Result<std::optional<NamePattern>> ParseNamePattern(std::string_view text, std::string_view option);

// An input given as a pattern (SHOT%02d.TGA, SHOT##.TGA): the file of its lowest number in its
// folder, the first frame of the sequence; nothing when the path is no pattern, a failure when no
// file matches.
[[nodiscard]] Result<std::optional<std::string>> FirstFrameOf(const std::string& path);

// The number a frame's file carries at the end of its name ("SHOT07" gives 7), or nothing.
[[nodiscard]] std::optional<std::uint32_t> NumberAtEnd(std::string_view stem);

}  // namespace zorvante::cli
