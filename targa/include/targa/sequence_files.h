// Numbered sequences: files whose paths differ only in the decimal number just before the
// extension, played as one clip (tga::kFrameTime a frame). The imported file is frame 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/records.h"
#include "tga/sequence.h"

namespace kerva {

inline constexpr std::int32_t kMaxFrames = 32767;

// The frame that a host time falls in, truncated toward zero.
[[nodiscard]] constexpr std::int32_t FrameIndex(std::int32_t time) { return time / tga::kFrameTime; }

// The file-name part: after the last backslash when the path has a drive colon (after the colon
// when it has no backslash); the whole path when it has none.
[[nodiscard]] std::string_view FindFileName(std::string_view path);
// The name without its extension: cut at its last '.', unless that dot is its first character.
[[nodiscard]] std::string_view StripExtension(std::string_view name);
// A FileSpec's path, nothing when its 260 bytes hold no NUL.
[[nodiscard]] std::optional<std::string_view> PathOf(const host::FileSpec& fileSpec);
// 1 when path (at most 260 bytes read) names an existing file, else 0.
[[nodiscard]] std::uint16_t FileExists(const char* path);
// 1 when the file-name part, without its extension, ends in a decimal digit.
[[nodiscard]] std::uint8_t EndsInDigit(const host::FileSpec& fileSpec);
// Adds one to the number, the run of digits that ends just before the extension of the file-name
// part (or at the name's end when it has none), keeping its width. False, with the path unchanged,
// when there is no next name: no number, every digit 9, or no NUL in the path.
[[nodiscard]] bool NextSequenceName(host::FileSpec& fileSpec);
// The name NextSequenceName gives when applied steps times, worked out at once: steps added to the
// number within its width. False, with the path unchanged, when one of those steps has no next name.
[[nodiscard]] bool StepSequenceName(host::FileSpec& fileSpec, std::uint32_t steps);
// Frames of the clip that starts at fileSpec (not changed): 1, plus each stepped name that names an
// existing file, up to the first that does not or kMaxFrames.
[[nodiscard]] std::uint16_t CountSequenceFrames(const host::FileSpec& fileSpec);
// Steps the caller's copy frameIndex times (0 or below: unchanged). False, with the path emptied so
// that no file opens, when frame frameIndex has no name: an index above kMaxFrames, or stepping
// runs out of numbers.
[[nodiscard]] bool SelectSequenceFrame(host::FileSpec& fileSpec, std::int32_t frameIndex);

}  // namespace kerva
