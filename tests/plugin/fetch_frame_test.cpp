// Frames fetched through kerva.qlx the way the host program fetches them: the strip fitted to the
// clip's first picture, and widened before a later frame that needs more of it, one XGETVIDEO a
// frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "host/records.h"
#include "host/services.h"
#include "host_fixture.h"
#include "tga/header.h"
#include "tga/sequence.h"
#include "tgawriter/tga_writer.h"
#include "win16/faults.h"
#include "zorvante/host.h"
#include "zorvante/image.h"
#include "zorvante/plugin.h"
#include "zorvante/targa_file.h"

namespace {

constexpr std::uint16_t kWidth = 20;
constexpr std::uint16_t kHeight = 37;

struct Frame {
  const char* name;
  std::uint16_t width;
  std::uint8_t depth;
  bool topFirst;
  std::uint16_t height = kHeight;
  // Alpha 0 on the 16 rows at the top and at the bottom: a 32-bit frame whose alpha is all in bands
  // drawn in place.
  bool alphaAwayFromEdges = false;
};

std::vector<std::uint8_t> FrameFile(const Frame& frame, std::uint32_t seed) {
  tgawriter::Picture picture = tgawriter::Picture::Filled(frame.width, frame.height, 0);
  std::uint32_t state = seed;
  for (std::uint32_t& pixel : picture.pixels) {
    state = state * 1664525u + 1013904223u;
    pixel = state;
  }
  if (frame.alphaAwayFromEdges)
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x)
        if (y < 16 || y >= frame.height - 16) picture.at(x, y) &= 0xFFFFFFu;
  tgawriter::Options options;
  options.pixelDepth = frame.depth;
  options.topFirst = frame.topFirst;
  options.alphaBits = frame.depth == 32 ? 8 : 0;
  return tgawriter::EncodeTga(picture, options);
}

struct Played {
  std::vector<std::vector<std::uint8_t>> frames;  // each frame's destination, pixels and alpha
  std::vector<std::uint16_t> stripRowBytes;       // the strip's rows after each frame
  std::vector<std::uint8_t> codes;                // what each fetch gave
  std::vector<std::size_t> placedBands;           // copies of each frame from elsewhere than the strip's block
};

// The XGETVIDEO calls the plug-in ran since the calls were last cleared: each begins by asking for
// its file record.
std::size_t VideoCalls(const zorvante::Host& host) {
  std::size_t calls = 0;
  for (const zorvante::ServiceCall& call : host.calls()) calls += call.service == host::Service::kHostGetFileRecord;
  return calls;
}

// Plays the sequence SHOT00.TGA... into one kWidth x kHeight destination, the strip fitted to frame
// 0 or left as it is. A frame's file is cut to cutTo bytes when that is given.
Played Play(const std::vector<Frame>& frames, bool fit, std::optional<std::size_t> cutFrame = std::nullopt,
            std::size_t cutTo = 0, std::uint16_t destWidth = kWidth, std::uint16_t destHeight = kHeight) {
  kerva_test::TestHost env;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    std::vector<std::uint8_t> file = FrameFile(frames[k], static_cast<std::uint32_t>(k + 1));
    if (cutFrame == k) file.resize(cutTo);
    env.WriteFile("SHOT0" + std::to_string(k) + ".TGA", file);
  }
  std::string error;
  std::optional<zorvante::Plugin> plugin = zorvante::Plugin::Load(env.host(), KERVA_PLUGIN_PATH, &error);
  EXPECT_TRUE(plugin.has_value()) << error;
  Played played;
  if (!plugin) return played;
  const std::uint16_t fileRef = env.AddSequence("SHOT00.TGA");
  host::ImportInfo info{};
  EXPECT_EQ(plugin->GetInfo(fileRef, info), host::kResultOk);
  EXPECT_EQ(info.duration, frames.size() * tga::kFrameTime);
  if (fit) {
    const zorvante::TargaFileResult first = zorvante::ReadTargaFile(env.directory() / "SHOT00.TGA");
    EXPECT_TRUE(first.info.has_value());
    if (first.info) env.host().FitStrip(first.info->header);
  }
  const std::uint16_t bufferId = env.host().CreateBuffer(destWidth, destHeight);
  const host::RECT whole = win16::MakeRect(0, 0, destWidth, destHeight);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(frames[k].name);
    const auto time = static_cast<std::int32_t>(k) * tga::kFrameTime;
    env.host().ClearCalls();
    played.codes.push_back(zorvante::FetchFrame(env.host(), *plugin, time, fileRef, bufferId, whole));
    EXPECT_EQ(VideoCalls(env.host()), 1u) << "one XGETVIDEO a frame";
    std::size_t placed = 0;
    const auto stripAddress =
        static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(env.host().Buffer(env.host().stripId())));
    for (const zorvante::ServiceCall& call : env.host().calls())
      placed += call.service == host::Service::kHostCopyRect && call.args[0] != stripAddress;
    played.placedBands.push_back(placed);
    std::vector<std::uint8_t> drawn;
    for (int y = 0; y < destHeight; ++y)
      for (int x = 0; x < destWidth; ++x) {
        const zorvante::Bgra pixel = zorvante::PixelAt(env.host().ReadBuffer(bufferId), x, y);
        drawn.insert(drawn.end(), {pixel.b, pixel.g, pixel.r, pixel.a});
      }
    played.frames.push_back(drawn);
    played.stripRowBytes.push_back(env.host().Buffer(env.host().stripId())->pixelRowBytes);
  }
  env.host().ClearCalls();
  return played;
}

// The frames of a sequence need not share a header: a wider frame and a 32-bit one, after a first
// frame that the strip was fitted to, are drawn as the strip for every picture draws them.
TEST(FetchFrame, MixedSequenceIsDrawnWholeThroughAFittedStrip) {
  const std::vector<Frame> frames = {
      {"first, 24-bit", kWidth, 24, false},
      {"24-bit again", kWidth, 24, false},
      {"top-left origin", kWidth, 24, true},
      {"narrower", kWidth - 7, 24, false},
      {"wider", kWidth + 9, 24, false},
      {"32-bit", kWidth, 32, false},
      {"24-bit after the widening", kWidth, 24, false},
  };
  const Played fitted = Play(frames, true);
  const Played reference = Play(frames, false);
  ASSERT_EQ(fitted.frames.size(), frames.size());
  ASSERT_EQ(reference.frames.size(), frames.size());
  EXPECT_EQ(fitted.codes, std::vector<std::uint8_t>(frames.size(), host::kResultOk));
  for (std::size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(frames[k].name);
    EXPECT_EQ(fitted.frames[k], reference.frames[k]);
  }
  const std::uint16_t fittedRow = 3 * kWidth;
  const std::uint16_t wholeRow = reference.stripRowBytes.front();
  EXPECT_EQ(fitted.stripRowBytes,
            (std::vector<std::uint16_t>{fittedRow, fittedRow, fittedRow, fittedRow, wholeRow, wholeRow, wholeRow}))
      << "fitted to the first frame, widened by the first frame that needs more";
}

// A frame one pixel wider than the first: the fitted strip's alpha rows still hold its rows, its
// pixel rows do not, so the strip is widened before it and its last columns are drawn (drawn at
// twice its width, columns 42 and 43 come from its last file column).
TEST(FetchFrame, FrameOnePixelWiderIsDrawnToItsLastColumn) {
  const std::vector<Frame> frames = {{"first", kWidth + 1, 24, false}, {"one pixel wider", kWidth + 2, 24, false}};
  const auto twice = static_cast<std::uint16_t>(2 * (kWidth + 2));
  const Played fitted = Play(frames, true, std::nullopt, 0, twice);
  const Played reference = Play(frames, false, std::nullopt, 0, twice);
  EXPECT_EQ(fitted.codes, std::vector<std::uint8_t>(frames.size(), host::kResultOk));
  ASSERT_EQ(fitted.frames.size(), frames.size());
  EXPECT_EQ(fitted.frames, reference.frames);
  EXPECT_NE(fitted.stripRowBytes.back(), 3 * (kWidth + 1)) << "widened before the wider frame";
}

// A 32-bit clip's strip is fitted to it too, and holds 24-bit frames of its width.
TEST(FetchFrame, ThirtyTwoBitClipIsDrawnWholeThroughAFittedStrip) {
  const std::vector<Frame> frames = {
      {"first, 32-bit", kWidth, 32, false},
      {"24-bit", kWidth, 24, false},
      {"32-bit, top-left origin", kWidth, 32, true},
      {"wider, 32-bit", kWidth + 4, 32, false},
  };
  const Played fitted = Play(frames, true);
  const Played reference = Play(frames, false);
  EXPECT_EQ(fitted.frames, reference.frames);
  EXPECT_EQ(fitted.codes, std::vector<std::uint8_t>(frames.size(), host::kResultOk));
  const std::uint16_t fittedRow = 3 * kWidth;
  EXPECT_EQ(fitted.stripRowBytes,
            (std::vector<std::uint16_t>{fittedRow, fittedRow, fittedRow, reference.stripRowBytes.front()}));
}

// A sequence whose frames all fit keeps its fitted strip to the end.
TEST(FetchFrame, FramesThatFitKeepTheFittedStrip) {
  const std::vector<Frame> frames = {
      {"first", kWidth, 24, false}, {"second", kWidth, 24, false}, {"colour order kept", kWidth - 1, 24, true}};
  const Played fitted = Play(frames, true);
  const Played reference = Play(frames, false);
  EXPECT_EQ(fitted.frames, reference.frames);
  EXPECT_EQ(fitted.stripRowBytes, (std::vector<std::uint16_t>(frames.size(), 3 * kWidth)));
}

// A clip of several bands a frame, into a destination whose rows are the fitted strip's (and small
// enough that pictures with alpha are drawn in place too): the bands of uncompressed frames are
// drawn straight into the destination (all but the first, the last, short one, and for frames
// stored top-first the one above it), and every frame, of whatever layout, depth or size, and one
// whose pixel data ends early, gives the pixels and alpha that the strip for every picture gives; a
// 24-bit frame after a 32-bit one whose alpha was all drawn in place clears it.
TEST(FetchFrame, BandsDrawnStraightIntoTheDestinationGiveTheSamePicture) {
  constexpr std::uint16_t kTall = 100;  // six whole bands and four rows
  const std::vector<Frame> frames = {
      {"first, 24-bit", kWidth, 24, false, kTall},
      {"32-bit, alpha only in bands drawn in place", kWidth, 32, false, kTall, true},
      {"24-bit after it, its alpha cleared", kWidth, 24, false, kTall},
      {"32-bit, alpha in the destination", kWidth, 32, false, kTall},
      {"top-left origin", kWidth, 24, true, kTall},
      {"32-bit, top-left origin", kWidth, 32, true, kTall},
      {"shorter", kWidth, 24, false, 50},
      {"data ends in the fourth band", kWidth, 24, false, kTall},
      {"narrower", kWidth - 4, 24, false, kTall},
      {"24-bit again", kWidth, 24, false, kTall},
  };
  const std::size_t cut = 7;
  const std::size_t cutTo = static_cast<std::size_t>(tga::kHeaderBytes) + std::size_t{3} * kWidth * 55 + 7;
  const Played fitted = Play(frames, true, cut, cutTo, kWidth, kTall);
  const Played reference = Play(frames, false, cut, cutTo, kWidth, kTall);
  ASSERT_EQ(fitted.frames.size(), frames.size());
  ASSERT_EQ(reference.frames.size(), frames.size());
  EXPECT_EQ(fitted.codes, reference.codes);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(frames[k].name);
    EXPECT_EQ(fitted.frames[k], reference.frames[k]);
  }
  EXPECT_EQ(fitted.placedBands, (std::vector<std::size_t>{5, 5, 5, 5, 4, 4, 0, 5, 0, 5}));
  EXPECT_EQ(reference.placedBands, std::vector<std::size_t>(frames.size(), 0));
}

// Result 3 is a frame's header cut short and nothing else: it is given once, from one XGETVIDEO, and
// the frames after it are drawn. The host, which cannot read that header either, gives the strip
// the layout for every picture before the fetch.
TEST(FetchFrame, FrameWithItsHeaderCutShortGivesThreeOnce) {
  const std::vector<Frame> frames = {
      {"first", kWidth, 24, false}, {"cut short", kWidth, 24, false}, {"after it", kWidth, 24, false}};
  const Played fitted = Play(frames, true, 1, 17);
  const Played reference = Play(frames, false, 1, 17);
  EXPECT_EQ(fitted.codes, (std::vector<std::uint8_t>{host::kResultOk, host::kResultNoResource, host::kResultOk}));
  EXPECT_EQ(fitted.frames, reference.frames);
  EXPECT_EQ(fitted.stripRowBytes.back(), reference.stripRowBytes.back());
}

// Memory running out in the system's OpenFile while the plug-in's XGETINFO runs fails that open
// inside the module, which gives its code back (nothing unwinds through its frames); the host then
// raises the failure as its own, with no file left open, and the next call finds memory again.
TEST(FetchFrame, MemoryRunningOutWithinTheModuleIsRaisedOnceItReturns) {
  kerva_test::TestHost env;
  env.WriteFile("SHOT00.TGA", FrameFile({"24", kWidth, 24, false}, 1));
  std::string error;
  std::optional<zorvante::Plugin> plugin = zorvante::Plugin::Load(env.host(), KERVA_PLUGIN_PATH, &error);
  ASSERT_TRUE(plugin.has_value()) << error;
  const std::uint16_t fileRef = env.AddStill("SHOT00.TGA");
  const std::int32_t openBefore = win16::faults::Get().openFiles;
  win16::faults::Plan plan;
  plan.openOutOfMemoryAt = 0;
  win16::faults::Set(plan);
  host::ImportInfo info{};
  EXPECT_THROW(plugin->GetInfo(fileRef, info), std::bad_alloc);
  win16::faults::Clear();
  EXPECT_EQ(env.host().openFiles(), 0);
  EXPECT_EQ(win16::faults::Get().openFiles, openBefore);
  EXPECT_EQ(plugin->GetInfo(fileRef, info), host::kResultOk);
}

}  // namespace
