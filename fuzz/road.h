// One Targa file driven through the stand-in host and the plug-in's entries, with the checks that
// must hold for any input and any host fault: result codes 0 to 3, every HostOpenFile closed, the
// free-handle count back, no block left behind, the file record untouched on failure, and no byte
// written outside the destination rectangle or the strip's converted rows. The fuzz targets abort
// on a violation; the reliability tests inject host faults around the same calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/records.h"
#include "host_setup.h"
#include "zorvante/host.h"

namespace kerva_fuzz {

// The drive the session's folder is mapped to; tests keep D: for their own fixtures.
inline constexpr char kRoadDrive = 'F';

struct RoadOptions {
  int frames = 2;                // copies of the file on the drive: SHOT00.TGA, SHOT01.TGA, ...
  bool moving = false;           // the memory manager moves every handle block after each service
  std::uint16_t stripWidth = 0;  // pixels the strip holds; 0: the picture's width (at least 1)
};

// Destination rectangles, each inside a buffer with a margin of guard pixels around it. Rectangles
// larger than kMaxBufferSide run past the buffer's edge, where the host clips them.
enum class Dest : std::uint8_t { kSame, kSmaller, kLarger, kOne };
inline constexpr Dest kAllDests[] = {Dest::kSame, Dest::kSmaller, Dest::kLarger, Dest::kOne};
inline constexpr int kDestMargin = 3;
inline constexpr int kMaxBufferSide = 160;

// Width and height from a Targa header (0 when the file is shorter than one).
struct PictureSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};
[[nodiscard]] PictureSize SizeOf(std::span<const std::uint8_t> file);
// The code XGETINFO must give for a file that can be read whole: 1 short header or too large,
// 2 an unknown image type, else 0.
[[nodiscard]] std::uint8_t ExpectedInfoCode(std::span<const std::uint8_t> file);

// "SHOT00.TGA" for 0, and so on.
[[nodiscard]] std::string FrameName(int frame);

// A host with the plug-in's file types, the file written as the frames of a sequence into a fresh
// folder on drive F:, a still record and a sequence record for frame 0, and one destination buffer
// per Dest, all made before the first entry call: from then on every allocation is the plug-in's.
// One session exists at a time (one Host per process at a time).
class Session {
 public:
  Session(std::span<const std::uint8_t> file, const RoadOptions& options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  zorvante::Host& host() { return *host_; }
  std::uint16_t still() const { return still_; }
  std::uint16_t sequence() const { return sequence_; }
  PictureSize size() const { return size_; }
  std::filesystem::path FramePath(int frame) const;

  // XGETINFO with an ImportInfo full of guard bytes; the answer stays in lastInfo().
  std::uint8_t Info(std::uint16_t fileRef);
  const host::ImportInfo& lastInfo() const { return lastInfo_; }

  // XGETVIDEO into a destination buffer full of guard bytes. picture, when given, receives the
  // destination rectangle's pixels that lie inside the buffer (b, g, r, a each).
  std::uint8_t Video(std::uint16_t fileRef, std::int32_t time, Dest dest, std::vector<std::uint8_t>* picture = nullptr);

  // The TargaImage block's bytes; empty until the file is imported.
  [[nodiscard]] std::vector<std::uint8_t> ImageRecordBytes(std::uint16_t fileRef);

  // The first broken invariant, with the call that broke it.
  const std::optional<std::string>& violation() const { return violation_; }
  void Violate(std::string what);

 private:
  struct Buffer {
    std::uint16_t id = 0;
    host::RECT rect{};
  };
  [[nodiscard]] std::optional<std::string> FilesBalanced() const;

  std::unique_ptr<kerva_test::HostSetUp> setUp_;
  zorvante::Host* host_ = nullptr;  // setUp_'s
  std::filesystem::path folder_;
  PictureSize size_;
  std::uint16_t still_ = 0;
  std::uint16_t sequence_ = 0;
  Buffer buffers_[4];
  host::ImportInfo lastInfo_{};
  std::optional<std::string> violation_;
};

// The whole road for one input: XGETINFO as a still and as a sequence frame, each of the expected
// code; a second XGETINFO; XGETVIDEO of the still at every destination and of the sequence at
// frames 0, 1 (a copy of frame 0: the same picture and image record), 2 (missing: 1) and -1
// (frame 0 opened again). The first broken invariant, or nothing.
[[nodiscard]] std::optional<std::string> CheckRoad(std::span<const std::uint8_t> file);

}  // namespace kerva_fuzz
