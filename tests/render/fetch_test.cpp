// XGETVIDEO through the stand-in host: pictures written by the Targa writer, imported with
// XGETINFO and drawn into host buffers, compared pixel for pixel with the picture they were
// written from. Every test runs with the host's memory fixed and moving.
#include "render/fetch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/records.h"
#include "host/services.h"
#include "host_fixture.h"
#include "plugin/get_info.h"
#include "plugin/get_video.h"
#include "render/rows.h"
#include "render_test_util.h"
#include "targa/info.h"
#include "targa/targa_records.h"
#include "tgawriter/tga_writer.h"
#include "win16/faults.h"
#include "zorvante/image.h"

namespace kerva_test {
namespace {

using tgawriter::EncodeTga;
using TgaOptions = tgawriter::Options;

// What a destination buffer holds before a draw, so that every pixel the draw leaves alone shows.
constexpr Bgra kPoison{1, 2, 3, 4};
constexpr std::uint16_t kMapFirst = 40;

struct Drawn {
  std::uint16_t result = 0xFFFF;
  std::vector<Bgra> pixels;  // top row first
};

// A picture file and the strip pixels it must come out as, top row first.
struct Fixture {
  std::vector<std::uint8_t> file;
  tgawriter::Layout layout;
  std::vector<Bgra> expected;
};

std::vector<std::uint32_t> ColourMap() {
  std::vector<std::uint32_t> map;
  for (const kerva::PaletteEntry& e : TestPalette())
    map.push_back(std::uint32_t{e.red} << 16 | std::uint32_t{e.green} << 8 | e.blue);
  return map;
}

std::vector<Bgra> ExpectedPicture(const FormatInfo& info, const tgawriter::Picture& picture) {
  const auto palette = TestPalette();
  std::vector<Bgra> out;
  for (std::uint32_t v : picture.pixels) out.push_back(ExpectedPixel(info.format, v, palette.data(), kMapFirst));
  return out;
}

TgaOptions OptionsFor(const FormatInfo& info, bool runLength) {
  TgaOptions options;
  options.imageType = static_cast<std::uint8_t>(info.imageType + (runLength ? 8 : 0));
  options.pixelDepth = info.depth;
  if (info.imageType == kerva::kTypeMapped) {
    options.colourMap = ColourMap();
    options.mapFirst = kMapFirst;
    options.mapEntrySize = 24;
  }
  return options;
}

tgawriter::Picture PictureFor(const FormatInfo& info, std::uint16_t width, std::uint16_t height,
                              std::uint32_t seed = 7) {
  const bool wide = info.format == Format::kMapped16;
  return TestPicture(width, height, wide ? 0x13F : info.valueMask, wide ? kMapFirst - 32u : 0, seed);
}

Fixture MakeFixture(const FormatInfo& info, const TgaOptions& options, const tgawriter::Picture& picture) {
  Fixture fixture;
  fixture.file = EncodeTga(picture, options, &fixture.layout);
  fixture.expected = ExpectedPicture(info, picture);
  return fixture;
}

std::vector<Bgra> Filled(std::size_t count, Bgra pixel) { return std::vector<Bgra>(count, pixel); }

class FetchTest : public MovingHostTest {
 protected:
  std::uint16_t Import(const std::string& name, const std::vector<std::uint8_t>& file,
                       std::uint32_t type = host::kTypeStill) {
    WriteFile(name, file);
    const std::uint16_t fileRef = AddFile(name, type);
    host::ImportInfo info{};
    EXPECT_EQ(kerva::XGETINFO(fileRef, &info), 0) << name;
    return fileRef;
  }

  // Draws into a fresh buffer of width x height filled with kPoison, onto destRect (the whole
  // buffer unless given). The service calls of the draw stay in host().calls().
  Drawn Draw(std::uint16_t fileRef, std::int32_t time, std::uint16_t width, std::uint16_t height,
             std::optional<host::RECT> destRect = std::nullopt) {
    const std::uint16_t buffer = host().CreateBuffer(width, height);
    EXPECT_NE(buffer, 0);
    Poison(buffer, width, height);
    host::RECT rect =
        destRect.value_or(host::RECT{0, 0, static_cast<std::int16_t>(width), static_cast<std::int16_t>(height)});
    host().ClearCalls();
    Drawn drawn;
    drawn.result = kerva::XGETVIDEO(time, fileRef, buffer, &rect, 0, 0, 0);
    drawn.pixels = Pixels(buffer, width, height);
    host().FreeBuffer(buffer);
    return drawn;
  }

  void Poison(std::uint16_t buffer, int width, int height) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        zorvante::SetPixel(host().Buffer(buffer), x, y, {kPoison.b, kPoison.g, kPoison.r, kPoison.a});
  }

  std::vector<Bgra> Pixels(std::uint16_t buffer, int width, int height) {
    std::vector<Bgra> out;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const zorvante::Bgra p = zorvante::PixelAt(host().Buffer(buffer), x, y);
        out.push_back({p.b, p.g, p.r, p.a});
      }
    }
    return out;
  }

  std::vector<zorvante::ServiceCall> CopyCalls() {
    std::vector<zorvante::ServiceCall> copies;
    for (const auto& call : host().calls())
      if (call.service == host::Service::kHostCopyRect) copies.push_back(call);
    return copies;
  }

  std::vector<std::uint8_t> ImageRecordBytes(std::uint16_t fileRef) {
    const auto* bytes = static_cast<const std::uint8_t*>(host().ImageRecord(fileRef));
    if (bytes == nullptr) return {};
    return {bytes, bytes + kerva::kTargaImageBytes};
  }
};

INSTANTIATE_TEST_SUITE_P(Memory, FetchTest, ::testing::Bool(), MovingName);

bool SameRect(const host::RECT& a, const host::RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string RectText(const host::RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Every format, compressed or not, in every row and pixel order (and with run-length packets that
// cross row ends) gives the picture it was written from. The height is not a multiple of 16.
TEST_P(FetchTest, DrawsEveryFormatInEveryOrder) {
  constexpr std::uint16_t kWidth = 21;
  constexpr std::uint16_t kHeight = 37;
  int fileNumber = 0;
  for (const FormatInfo& info : kFormats) {
    const tgawriter::Picture picture = PictureFor(info, kWidth, kHeight);
    const std::vector<Bgra> expected = ExpectedPicture(info, picture);
    for (bool runLength : {false, true}) {
      for (bool topFirst : {false, true}) {
        for (bool rightToLeft : {false, true}) {
          for (bool across : runLength ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
            SCOPED_TRACE(std::string(info.name) + (runLength ? " run-length" : " uncompressed") +
                         (topFirst ? " top-left" : " bottom-left") + (rightToLeft ? " right-to-left" : "") +
                         (across ? " packets across rows" : ""));
            TgaOptions options = OptionsFor(info, runLength);
            options.topFirst = topFirst;
            options.rightToLeft = rightToLeft;
            options.packetsAcrossRows = across;
            const std::uint16_t fileRef = Import(fmt::format("F{}.TGA", fileNumber++), EncodeTga(picture, options));
            const Drawn drawn = Draw(fileRef, 0, kWidth, kHeight);
            EXPECT_EQ(drawn.result, 0);
            EXPECT_TRUE(SamePixels(drawn.pixels, expected, kWidth));
          }
        }
      }
    }
  }
}

// Each band goes to its own rows of the picture: for bottom-left origin the last, short band lands
// at the top, from strip rows 16 - n to 15. A destination of twice the size doubles every corner.
TEST_P(FetchTest, BandsMapOntoTheDestination) {
  constexpr std::int16_t w = 21;
  const struct {
    const char* name;
    bool topFirst;
    std::int16_t scale;
    std::vector<host::RECT> sources;
    std::vector<host::RECT> destinations;
  } kCases[] = {
      {"bottom-left",
       false,
       1,
       {{0, 0, w, 16}, {0, 0, w, 16}, {0, 11, w, 16}},
       {{0, 21, w, 37}, {0, 5, w, 21}, {0, 0, w, 5}}},
      {"top-left",
       true,
       1,
       {{0, 0, w, 16}, {0, 0, w, 16}, {0, 0, w, 5}},
       {{0, 0, w, 16}, {0, 16, w, 32}, {0, 32, w, 37}}},
      {"bottom-left doubled",
       false,
       2,
       {{0, 0, w, 16}, {0, 0, w, 16}, {0, 11, w, 16}},
       {{0, 42, 2 * w, 74}, {0, 10, 2 * w, 42}, {0, 0, 2 * w, 10}}},
  };
  const FormatInfo& info = kFormats[4];
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TgaOptions options = OptionsFor(info, false);
    options.topFirst = c.topFirst;
    const tgawriter::Picture picture = PictureFor(info, w, 37);
    const std::uint16_t fileRef =
        Import(std::string(c.topFirst ? "T" : "B") + std::to_string(c.scale) + ".TGA", EncodeTga(picture, options));
    const auto width = static_cast<std::uint16_t>(w * c.scale);
    const auto height = static_cast<std::uint16_t>(37 * c.scale);
    const Drawn drawn = Draw(fileRef, 0, width, height);
    EXPECT_EQ(drawn.result, 0);
    const auto copies = CopyCalls();
    ASSERT_EQ(copies.size(), c.sources.size());
    for (std::size_t i = 0; i < copies.size(); ++i) {
      EXPECT_TRUE(SameRect(copies[i].sourceRect, c.sources[i]))
          << "band " << i << ": " << RectText(copies[i].sourceRect);
      EXPECT_TRUE(SameRect(copies[i].destinationRect, c.destinations[i]))
          << "band " << i << ": " << RectText(copies[i].destinationRect);
    }
    const std::vector<Bgra> expected = ExpectedPicture(info, picture);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(drawn.pixels[static_cast<std::size_t>(y) * width + x],
                  expected[static_cast<std::size_t>(y / c.scale) * w + x / c.scale])
            << x << "," << y;
  }
}

// A destination rectangle inside a larger buffer: the picture fills it and nothing else changes.
TEST_P(FetchTest, DrawsOnlyInsideTheDestinationRectangle) {
  const FormatInfo& info = kFormats[5];
  const tgawriter::Picture picture = PictureFor(info, 9, 20);
  const std::vector<Bgra> expected = ExpectedPicture(info, picture);
  const std::uint16_t fileRef = Import("R.TGA", EncodeTga(picture, OptionsFor(info, true)));
  const Drawn drawn = Draw(fileRef, 0, 15, 30, host::RECT{3, 4, 12, 24});
  EXPECT_EQ(drawn.result, 0);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 15; ++x) {
      const bool inside = x >= 3 && x < 12 && y >= 4 && y < 24;
      const Bgra want = inside ? expected[static_cast<std::size_t>(y - 4) * 9 + (x - 3)] : kPoison;
      ASSERT_EQ(drawn.pixels[static_cast<std::size_t>(y) * 15 + x], want) << x << "," << y;
    }
  }
}

// Frames of a numbered sequence by time: each frame its own colour.
class SequenceTest : public FetchTest {
 protected:
  static constexpr int kFrames = 4;
  static Bgra FrameColour(int k) {
    return {static_cast<std::uint8_t>(10 + k), static_cast<std::uint8_t>(20 * k), 200, 0};
  }

  std::uint16_t ImportSequence() {
    for (int k = 0; k < kFrames; ++k) {
      const Bgra c = FrameColour(k);
      WriteFile("SEQ\\SHOT0" + std::to_string(k) + ".TGA",
                EncodeTga(tgawriter::Picture::Filled(6, 5, tgawriter::Bgra(c.b, c.g, c.r)), TgaOptions{}));
    }
    const std::uint16_t fileRef = AddSequence("SEQ\\SHOT00.TGA");
    host::ImportInfo info{};
    EXPECT_EQ(kerva::XGETINFO(fileRef, &info), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(info.duration), 600u * kFrames);
    return fileRef;
  }
};

INSTANTIATE_TEST_SUITE_P(Memory, SequenceTest, ::testing::Bool(), MovingName);

TEST_P(SequenceTest, TimePicksTheFrame) {
  const std::uint16_t fileRef = ImportSequence();
  const struct {
    std::int32_t time;
    int frame;
    std::uint32_t opens;  // files opened: the host's, and the frame's own
  } kCases[] = {
      {0, 0, 1},
      {599, 0, 1},
      {600, 1, 2},
      {1799, 2, 2},
      {1800, 3, 2},
      {2399, 3, 2},
      {-1, 0, 1},
      {-599, 0, 1},
      {1200, 2, 2},
      {0, 0, 1},
      // A negative frame index steps no name: the first file is opened again as the frame's own.
      {-600, 0, 2},
      {-6000, 0, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("time " + std::to_string(c.time));
    win16::faults::ResetCounters();
    const Drawn drawn = Draw(fileRef, c.time, 6, 5);
    EXPECT_EQ(drawn.result, 0);
    EXPECT_EQ(drawn.pixels, Filled(30, FrameColour(c.frame)));
    EXPECT_EQ(win16::faults::Get().openCalls, c.opens);
    EXPECT_TRUE(env().FilesBalanced());
  }
}

// Frames need not share a header: frame 0 drawn after another frame is drawn from its own header,
// not from the record the other frame left.
TEST_P(SequenceTest, EveryFrameIsDrawnFromItsOwnHeader) {
  const FormatInfo& mapped = kFormats[0];
  const tgawriter::Picture first = PictureFor(mapped, 7, 3, 1);
  TgaOptions second = OptionsFor(kFormats[2], true);
  second.imageId = std::vector<std::uint8_t>(33, 'x');
  const tgawriter::Picture secondPicture = PictureFor(kFormats[2], 7, 3, 2);
  WriteFile("MIX0.TGA", EncodeTga(first, OptionsFor(mapped, false)));
  WriteFile("MIX1.TGA", EncodeTga(secondPicture, second));
  const std::uint16_t fileRef = AddSequence("MIX0.TGA");
  host::ImportInfo info{};
  ASSERT_EQ(kerva::XGETINFO(fileRef, &info), 0);
  for (int frame : {0, 1, 0, 1}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const Drawn drawn = Draw(fileRef, 600 * frame, 7, 3);
    EXPECT_EQ(drawn.result, 0);
    EXPECT_EQ(drawn.pixels, frame == 0 ? ExpectedPicture(mapped, first) : ExpectedPicture(kFormats[2], secondPicture));
  }
}

TEST_P(SequenceTest, FramePastTheEndGivesOneAndClosesEverything) {
  const std::uint16_t fileRef = ImportSequence();
  const std::int16_t freeHandles = globals().freeFileHandles;
  const std::vector<std::uint8_t> record = ImageRecordBytes(fileRef);
  const Drawn drawn = Draw(fileRef, 600 * kFrames, 6, 5);
  EXPECT_EQ(drawn.result, 1);
  EXPECT_EQ(drawn.pixels, Filled(30, kPoison));
  EXPECT_EQ(globals().freeFileHandles, freeHandles);
  EXPECT_EQ(ImageRecordBytes(fileRef), record);
  EXPECT_TRUE(CopyCalls().empty());
}

// A still draws the same picture at any time and opens no file of its own.
TEST_P(FetchTest, StillIgnoresTheTime) {
  const FormatInfo& info = kFormats[4];
  const tgawriter::Picture picture = PictureFor(info, 5, 4);
  WriteFile("STILL07.TGA", EncodeTga(picture, OptionsFor(info, false)));
  WriteFile("STILL08.TGA", EncodeTga(tgawriter::Picture::Filled(5, 4, 0), OptionsFor(info, false)));
  const std::uint16_t fileRef = AddStill("STILL07.TGA");
  host::ImportInfo importInfo{};
  ASSERT_EQ(kerva::XGETINFO(fileRef, &importInfo), 0);
  for (std::int32_t time : {0, 600, 5000, -5000}) {
    SCOPED_TRACE("time " + std::to_string(time));
    win16::faults::ResetCounters();
    const Drawn drawn = Draw(fileRef, time, 5, 4);
    EXPECT_EQ(drawn.result, 0);
    EXPECT_EQ(drawn.pixels, ExpectedPicture(info, picture));
    EXPECT_EQ(win16::faults::Get().openCalls, 1u);
  }
}

// Every failure: the code, nothing drawn, the image record as it was, every file closed.
TEST_P(FetchTest, FailuresDrawNothingAndCloseEverything) {
  const std::vector<std::uint8_t> good = EncodeTga(tgawriter::Picture::Filled(4, 3, 0x112233), TgaOptions{});
  auto header = [&](std::size_t offset, std::uint16_t value) {
    std::vector<std::uint8_t> file = good;
    tgawriter::PutLe16(file, offset, value);
    return file;
  };
  std::vector<std::uint8_t> badType = good;
  badType[tgawriter::kOffsetImageType] = 7;

  const struct {
    const char* name;
    std::vector<std::uint8_t> frame1;  // the second file of a sequence
    std::int32_t time;
    // 0 none, 1 no record, 2 not imported, 3 host open fails, 4 no strip, 5 no destination, 6 no rect, 7 a strip
    // too narrow for the picture
    int setup;
    std::uint16_t result;
  } kCases[] = {
      {"no file record", good, 0, 1, 1},
      {"not imported", good, 0, 2, 1},
      {"host cannot open the file", good, 0, 3, 1},
      {"frame header cut short", tgawriter::CutShort(good, 17), 600, 0, 3},
      {"frame of an unknown type", badType, 600, 0, 2},
      {"frame wider than 2048", header(tgawriter::kOffsetWidth, 2049), 600, 0, 1},
      {"frame with the top bit of its height set", header(tgawriter::kOffsetHeight, 0x8003), 600, 0, 1},
      {"frame file missing", {}, 1200, 0, 1},
      {"no strip buffer", good, 0, 4, 1},
      {"no destination buffer", good, 0, 5, 1},
      {"no destination rectangle", good, 0, 6, 1},
      {"strip too narrow", good, 0, 7, 1},
  };
  const std::uint16_t narrowStrip = host().CreateBuffer(2, host::kStripRows);  // rows of 8 bytes: 12 needed
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string stem = "FAIL" + std::to_string(n++) + "_";
    WriteFile(stem + "0.TGA", good);
    WriteFile(stem + "1.TGA", c.frame1);
    std::uint16_t fileRef = AddSequence(stem + "0.TGA");
    host::ImportInfo info{};
    if (c.setup != 2) {
      ASSERT_EQ(kerva::XGETINFO(fileRef, &info), 0);
    }
    if (c.setup == 1) fileRef = 0x7777;
    const std::vector<std::uint8_t> record = ImageRecordBytes(fileRef);
    const std::uint16_t strip = globals().stripBufferId;

    const std::uint16_t buffer = host().CreateBuffer(4, 3);
    Poison(buffer, 4, 3);
    host::RECT rect{0, 0, 4, 3};
    if (c.setup == 3) host().FailOpenAt(0);
    if (c.setup == 4) globals().stripBufferId = 0x7FFF;
    if (c.setup == 7) globals().stripBufferId = narrowStrip;
    host().ClearCalls();
    const std::uint16_t result = kerva::XGETVIDEO(c.time, fileRef, c.setup == 5 ? std::uint16_t{0x7FFE} : buffer,
                                                  c.setup == 6 ? nullptr : &rect, 0, 0, 0);
    globals().stripBufferId = strip;
    host().FailOpenAt(std::nullopt);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Pixels(buffer, 4, 3), Filled(12, kPoison));
    EXPECT_TRUE(CopyCalls().empty());
    EXPECT_EQ(ImageRecordBytes(fileRef), record);
    EXPECT_TRUE(env().FilesBalanced());
    if (c.setup == 1 || c.setup == 2) {
      for (const zorvante::ServiceCall& call : host().calls())
        EXPECT_NE(call.service, host::Service::kHostOpenFile) << "a file was opened for a record with no picture";
    }
    host().FreeBuffer(buffer);
  }
}

// The alpha plane is cleared for every picture: after a 32-bit picture with alpha, pictures of
// other formats come out with alpha 0.
TEST_P(FetchTest, AlphaIsZeroForFilesWithoutAlpha) {
  const std::uint16_t withAlpha =
      Import("A32.TGA", EncodeTga(tgawriter::Picture::Filled(8, 20, 0xFF102030), OptionsFor(kFormats[5], false)));
  ASSERT_EQ(Draw(withAlpha, 0, 8, 20).pixels, Filled(160, Bgra{0x30, 0x20, 0x10, 0xFF}));
  for (const FormatInfo& info : kFormats) {
    if (info.alpha) continue;
    SCOPED_TRACE(info.name);
    const tgawriter::Picture picture = PictureFor(info, 8, 20);
    const std::uint16_t fileRef =
        Import(std::string("NA") + info.name + ".TGA", EncodeTga(picture, OptionsFor(info, true)));
    const Drawn drawn = Draw(fileRef, 0, 8, 20);
    EXPECT_EQ(drawn.result, 0);
    for (const Bgra& p : drawn.pixels) ASSERT_EQ(p.a, 0);
  }
}

// Types and depths that no converter shows draw black rows, whatever the strip held before.
TEST_P(FetchTest, UnshownTypesAndDepthsDrawBlack) {
  const std::uint16_t earlier =
      Import("EARLIER.TGA", EncodeTga(tgawriter::Picture::Filled(10, 20, 0xFF8090A0), OptionsFor(kFormats[5], false)));
  const struct {
    std::uint8_t type;
    std::uint8_t depth;
  } kCases[] = {{2, 8}, {10, 8}, {1, 24}, {9, 32}, {3, 24}, {11, 32}, {2, 0}, {10, 64}};
  for (const auto& c : kCases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " depth " + std::to_string(c.depth));
    ASSERT_EQ(Draw(earlier, 0, 10, 20).result, 0);
    TgaOptions options;
    options.imageType = c.type;
    options.pixelDepth = c.depth;
    const std::uint16_t fileRef =
        Import(fmt::format("U{}_{}.TGA", c.type, c.depth), EncodeTga(TestPicture(10, 20, 0xFFFFFFFF), options));
    const Drawn drawn = Draw(fileRef, 0, 10, 20);
    EXPECT_EQ(drawn.result, 0);
    EXPECT_EQ(drawn.pixels, Filled(200, Bgra{}));
  }
}

// A file cut inside its pixel data: the pixels that arrived are drawn, the rest is black (not what
// an earlier picture left in the strip), and the result is still 0.
TEST_P(FetchTest, FileCutShortIsBlackWhereNoDataArrived) {
  constexpr std::uint16_t w = 7;
  constexpr std::uint16_t h = 40;
  const struct {
    const char* name;
    const FormatInfo& info;
    bool runLength;
    bool topFirst;
  } kCases[] = {
      {"24-bit", kFormats[4], false, false},
      {"24-bit top-left", kFormats[4], false, true},
      {"colour-mapped", kFormats[0], false, true},
      {"32-bit run-length", kFormats[5], true, false},
      {"colour-mapped run-length", kFormats[0], true, true},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const tgawriter::Picture picture = PictureFor(c.info, w, h);
    TgaOptions options = OptionsFor(c.info, c.runLength);
    options.topFirst = c.topFirst;
    options.packets = tgawriter::Packets::kRawOnly;  // rows of one packet each, so the cut is easy to place
    const Fixture whole = MakeFixture(c.info, options, picture);

    // 25 whole file rows and 3 pixels and one byte of the next (a whole pixel when pixels are bytes).
    const auto bpp = static_cast<std::size_t>(tga::BytesOfDepth(c.info.depth));
    const std::size_t rowBytes = w * bpp + (c.runLength ? 1 : 0);
    const std::size_t cut = whole.layout.dataOffset + 25 * rowBytes + (c.runLength ? 1 : 0) + 3 * bpp + 1;
    const std::string stem = "CUT" + std::to_string(n++);
    const std::uint16_t full = Import(stem + "A.TGA", whole.file);
    const std::uint16_t shortened = Import(stem + "B.TGA", tgawriter::CutShort(whole.file, cut));
    ASSERT_EQ(Draw(full, 0, w, h).pixels, whole.expected);

    std::vector<Bgra> expected = whole.expected;
    for (int fileRow = 0; fileRow < h; ++fileRow) {
      const int y = c.topFirst ? fileRow : h - 1 - fileRow;
      for (int x = 0; x < w; ++x)
        if (fileRow > 25 || (fileRow == 25 && x >= 3 + static_cast<int>(1 / bpp)))
          expected[static_cast<std::size_t>(y) * w + x] = Bgra{};
    }
    const Drawn drawn = Draw(shortened, 0, w, h);
    EXPECT_EQ(drawn.result, 0);
    EXPECT_TRUE(SamePixels(drawn.pixels, expected, w));
  }
}

// A picture without pixels gives 0 and copies nothing.
TEST_P(FetchTest, EmptyPicturesCopyNothing) {
  const struct {
    std::uint16_t width;
    std::uint16_t height;
  } kCases[] = {{0, 5}, {5, 0}, {0, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    TgaOptions options;
    std::vector<std::uint8_t> file = EncodeTga(tgawriter::Picture{}, options);
    tgawriter::PutLe16(file, tgawriter::kOffsetWidth, c.width);
    tgawriter::PutLe16(file, tgawriter::kOffsetHeight, c.height);
    const std::uint16_t fileRef = Import(fmt::format("E{}x{}.TGA", c.width, c.height), file);
    const Drawn drawn = Draw(fileRef, 0, 4, 4);
    EXPECT_EQ(drawn.result, 0);
    EXPECT_EQ(drawn.pixels, Filled(16, kPoison));
    EXPECT_TRUE(CopyCalls().empty());
  }
}

// A strip whose rows hold 3 bytes a pixel (less than a 32-bit file row) gives the same picture; a
// strip narrower than the picture is refused with 1.
// The raw-only run-length pictures take more than the narrow strip's read area, which is then
// read again as the rows go on.
TEST_P(FetchTest, NarrowStripGivesTheSamePicture) {
  constexpr std::uint16_t w = 21;
  const std::uint16_t strip = globals().stripBufferId;
  const std::uint16_t narrow = host().CreateBuffer(w, host::kStripRows);
  ASSERT_LT(host().Buffer(narrow)->pixelRowBytes, 4 * w);
  const std::size_t readArea = std::size_t{kerva::kBandRows} * host().Buffer(narrow)->pixelRowBytes;
  const std::uint16_t tooNarrow = host().CreateBuffer(w - 2, host::kStripRows);
  const struct {
    const char* name;
    bool runLength;
    tgawriter::Packets packets;
    std::uint16_t height;
  } kKinds[] = {
      {"uncompressed", false, tgawriter::Packets::kMixed, 35},
      {"run-length", true, tgawriter::Packets::kMixed, 35},
      {"run-length, raw packets, more than a read area", true, tgawriter::Packets::kRawOnly, 100},
  };
  int n = 0;
  for (const FormatInfo& info : kFormats) {
    for (const auto& kind : kKinds) {
      SCOPED_TRACE(std::string(info.name) + " " + kind.name);
      const std::uint16_t h = kind.height;
      const tgawriter::Picture picture = PictureFor(info, w, h);
      TgaOptions options = OptionsFor(info, kind.runLength);
      options.packets = kind.packets;
      tgawriter::Layout layout;
      const std::vector<std::uint8_t> file = EncodeTga(picture, options, &layout);
      if (kind.packets == tgawriter::Packets::kRawOnly) {
        ASSERT_GT(layout.dataEnd - layout.dataOffset, readArea);
      }
      const std::uint16_t fileRef = Import(fmt::format("N{}.TGA", n++), file);
      globals().stripBufferId = narrow;
      const Drawn drawn = Draw(fileRef, 0, w, h);
      EXPECT_EQ(drawn.result, 0);
      EXPECT_EQ(drawn.pixels, ExpectedPicture(info, picture));
      globals().stripBufferId = tooNarrow;
      EXPECT_EQ(Draw(fileRef, 0, w, h).result, 1);
      globals().stripBufferId = strip;
    }
  }
}

// A strip whose memory was given back between two fetches draws the same pictures again.
TEST_P(FetchTest, ReleasedStripDrawsTheSamePictures) {
  constexpr std::uint16_t w = 700;  // rows of more than a page
  constexpr std::uint16_t h = 40;
  int n = 0;
  for (const FormatInfo& info : kFormats) {
    for (const bool runLength : {false, true}) {
      SCOPED_TRACE(std::string(info.name) + (runLength ? " run-length" : " uncompressed"));
      const tgawriter::Picture picture = PictureFor(info, w, h);
      const std::uint16_t fileRef =
          Import(fmt::format("R{}.TGA", n++), EncodeTga(picture, OptionsFor(info, runLength)));
      const Drawn first = Draw(fileRef, 0, w, h);
      ASSERT_EQ(first.result, 0);
      EXPECT_EQ(first.pixels, ExpectedPicture(info, picture));
      host().ReleaseStrip();
      const Drawn again = Draw(fileRef, 0, w, h);
      EXPECT_EQ(again.result, 0);
      EXPECT_EQ(again.pixels, first.pixels);
    }
  }
}

// A strip of the least size the interface allows draws every picture right: exactly 32 rows, rows
// of max(3 x width, file row) bytes and alpha rows of width bytes, nothing to spare. Generated
// pictures of every format, both codings and packet kinds, both row and pixel orders, widths
// around the kernels' register sizes and heights around the band.
TEST_P(FetchTest, LeastStripDrawsEveryPicture) {
  constexpr int kCases = 4096;
  const tgawriter::Packets kPackets[] = {tgawriter::Packets::kMixed, tgawriter::Packets::kRawOnly,
                                         tgawriter::Packets::kRunOnly};
  std::uint32_t state = 20;
  const auto next = [&](std::uint32_t below) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % below;
  };
  const std::uint16_t strip = globals().stripBufferId;
  for (int n = 0; n < kCases; ++n) {
    const FormatInfo& info = kFormats[next(kFormats.size())];
    const bool runLength = next(2) == 1;
    TgaOptions options = OptionsFor(info, runLength);
    options.topFirst = next(2) == 1;
    options.rightToLeft = next(2) == 1;
    options.packets = kPackets[next(3)];
    const auto width = static_cast<std::uint16_t>(next(8) == 0 ? 1 + next(300) : 1 + next(70));
    const auto height = static_cast<std::uint16_t>(1 + next(40));
    const tgawriter::Picture picture = PictureFor(info, width, height, static_cast<std::uint32_t>(n));
    SCOPED_TRACE(::testing::Message() << "case " << n << ": " << info.name << (runLength ? " run-length" : "") << " "
                                      << width << "x" << height << (options.topFirst ? " top first" : "")
                                      << (options.rightToLeft ? " right to left" : ""));

    const std::uint16_t fileRef = Import("LEAST.TGA", EncodeTga(picture, options));
    const std::uint32_t fileRow = std::uint32_t{width} * tga::BytesOfDepth(info.depth);
    const auto rowBytes = static_cast<std::uint16_t>(std::max<std::uint32_t>(3u * width, fileRow));
    // A block with room enough, laid out as the least strip.
    const std::uint16_t least = host().CreateBuffer(static_cast<std::uint16_t>(2 * width), host::kStripRows);
    zorvante::InitImageBuffer(host().Buffer(least), {width, host::kStripRows, rowBytes, width});
    globals().stripBufferId = least;
    const Drawn drawn = Draw(fileRef, 0, width, height);
    globals().stripBufferId = strip;
    host().FreeBuffer(least);
    host().RemoveFile(fileRef);

    ASSERT_EQ(drawn.result, 0);
    ASSERT_TRUE(SamePixels(drawn.pixels, ExpectedPicture(info, picture), width));
  }
}

// A left-to-right, bottom-up 24-bit picture in a strip whose rows are exactly one file row long is
// read straight into the converted rows, and gives the strip rows and destination pixels that the
// row-by-row path gives in a strip one pixel wider: whole files, files cut inside a pixel, a row or
// a band, and the pictures that cannot be read so (other row or pixel orders). Neither road writes
// the strip's read area.
TEST_P(FetchTest, RowsReadStraightIntoPlaceAreTheConvertedRows) {
  constexpr std::uint16_t w = 20;  // 3 x 20 is a multiple of 4: the host's rows are exactly 60 bytes
  constexpr std::size_t kRowBytes = 3 * w;
  constexpr std::uint8_t kReadAreaMark = 0x5A;
  const std::uint16_t strip = globals().stripBufferId;
  const std::uint16_t exact = host().CreateBuffer(w, host::kStripRows);
  const std::uint16_t wider = host().CreateBuffer(w + 1, host::kStripRows);
  ASSERT_EQ(host().Buffer(exact)->pixelRowBytes, kRowBytes);
  ASSERT_GT(host().Buffer(wider)->pixelRowBytes, kRowBytes);
  const std::size_t none = std::size_t(-1);
  const struct {
    const char* name;
    bool topFirst;
    bool rightToLeft;
    std::uint16_t height;
    std::size_t cut;  // bytes of pixel data the file keeps; none for all of it
  } kCases[] = {
      {"whole bands", false, false, 32, none},
      {"partial last band", false, false, 37, none},
      {"one row", false, false, 1, none},
      {"cut inside a pixel of the second band", false, false, 37, 17 * kRowBytes + 3 * 5 + 2},
      {"cut at a row's end", false, false, 37, 9 * kRowBytes},
      {"cut inside the first pixel", false, false, 37, 1},
      {"cut inside the partial last band", false, false, 37, 33 * kRowBytes + 7},
      {"no pixel data", false, false, 37, 0},
      {"top-left origin", true, false, 37, 20 * kRowBytes + 4},
      {"right to left", false, true, 37, 20 * kRowBytes + 4},
      {"top-left, right to left", true, true, 37, none},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t h = c.height;
    const tgawriter::Picture picture = PictureFor(kFormats[4], w, h);
    TgaOptions options = OptionsFor(kFormats[4], false);
    options.topFirst = c.topFirst;
    options.rightToLeft = c.rightToLeft;
    Fixture fixture = MakeFixture(kFormats[4], options, picture);
    std::vector<Bgra> expected = fixture.expected;
    if (c.cut != none) {
      fixture.file = tgawriter::CutShort(fixture.file, fixture.layout.dataOffset + c.cut);
      for (std::size_t fileRow = 0; fileRow < h; ++fileRow)
        for (std::size_t i = 0; i < w; ++i) {
          if ((fileRow * w + i + 1) * 3 <= c.cut) continue;
          const std::size_t y = c.topFirst ? fileRow : h - 1 - fileRow;
          const std::size_t x = c.rightToLeft ? w - 1 - i : i;
          expected[y * w + x] = Bgra{};
        }
    }
    const std::uint16_t fileRef = Import(fmt::format("P{}.TGA", n++), fixture.file);

    // Each strip starts with rows 16-31 of another picture in it and its read area marked.
    std::vector<std::uint8_t> rows[2];
    std::vector<Bgra> pixels[2];
    int i = 0;
    for (const std::uint16_t stripId : {exact, wider}) {
      host::ImageBuffer* buffer = host().Buffer(stripId);
      for (std::uint32_t row = 0; row < host::kStripRows; ++row) {
        std::memset(buffer->pixelRow(row), row < kerva::kBandRows ? kReadAreaMark : 0x77, buffer->pixelRowBytes);
        std::memset(buffer->alphaRow(row), 0x66, buffer->alphaRowBytes);
      }
      globals().stripBufferId = stripId;
      const Drawn drawn = Draw(fileRef, 0, w, h);
      globals().stripBufferId = strip;
      EXPECT_EQ(drawn.result, 0);
      EXPECT_EQ(CopyCalls().size(), (h + 15u) / 16u);
      EXPECT_TRUE(SamePixels(drawn.pixels, expected, w)) << (stripId == exact ? "exact strip" : "wider strip");
      pixels[i] = drawn.pixels;
      buffer = host().Buffer(stripId);
      for (std::uint32_t row = kerva::kBandRows; row < host::kStripRows; ++row) {
        rows[i].insert(rows[i].end(), buffer->pixelRow(row), buffer->pixelRow(row) + kRowBytes);
        rows[i].insert(rows[i].end(), buffer->alphaRow(row), buffer->alphaRow(row) + w);
      }
      const std::uint8_t* readArea = buffer->pixelRow(0);
      const bool readAreaKept = std::all_of(readArea, readArea + kerva::kBandRows * kRowBytes,
                                            [](std::uint8_t b) { return b == kReadAreaMark; });
      EXPECT_TRUE(readAreaKept) << "the rows were read straight into place, or into the fetch's own buffer";
      ++i;
    }
    EXPECT_EQ(rows[0], rows[1]) << "strip rows 16-31 and their alpha";
    EXPECT_EQ(pixels[0], pixels[1]);
  }
}

// Run-length data longer than the whole strip's read area (raw packets only, 80 rows of 1920): the
// area is read again as the rows go on, and every row is the picture's.
TEST_P(FetchTest, RunLengthDataLongerThanOneReadArea) {
  constexpr std::uint16_t kWidth = 1920;
  constexpr std::uint16_t kHeight = 80;
  const std::size_t readArea = std::size_t{kerva::kBandRows} * host().Buffer(globals().stripBufferId)->pixelRowBytes;
  int n = 0;
  for (const FormatInfo& info : kFormats) {
    SCOPED_TRACE(info.name);
    const tgawriter::Picture picture = PictureFor(info, kWidth, kHeight);
    TgaOptions options = OptionsFor(info, true);
    options.packets = tgawriter::Packets::kRawOnly;
    tgawriter::Layout layout;
    const std::vector<std::uint8_t> file = EncodeTga(picture, options, &layout);
    ASSERT_GT(layout.dataEnd - layout.dataOffset, readArea);
    const Drawn drawn = Draw(Import("LONG" + std::to_string(n++) + ".TGA", file), 0, kWidth, kHeight);
    EXPECT_EQ(drawn.result, 0);
    EXPECT_TRUE(SamePixels(drawn.pixels, ExpectedPicture(info, picture), kWidth));
  }
}

// Files cut at any length, and headers of any type and depth over random bytes, draw with result
// 0 and touch nothing outside their buffers (the sanitizer build checks the second half).
TEST_P(FetchTest, BrokenFilesDrawWithoutFault) {
  int n = 0;
  for (const FormatInfo& info : kFormats) {
    for (bool runLength : {false, true}) {
      SCOPED_TRACE(std::string(info.name) + (runLength ? " run-length" : ""));
      TgaOptions options = OptionsFor(info, runLength);
      options.packetsAcrossRows = true;
      const std::vector<std::uint8_t> file = EncodeTga(PictureFor(info, 13, 9), options);
      for (std::size_t length = tgawriter::kHeaderBytes; length < file.size(); length += 11) {
        const std::uint16_t fileRef = Import("CUT" + std::to_string(n++) + ".TGA", tgawriter::CutShort(file, length));
        ASSERT_EQ(Draw(fileRef, 0, 13, 9).result, 0) << "cut at " << length;
      }
    }
  }
  constexpr std::uint8_t kTypes[] = {1, 2, 3, 9, 10, 11};
  constexpr std::uint8_t kDepths[] = {0, 1, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 255};
  std::uint32_t seed = 99;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (std::uint8_t type : kTypes) {
    for (std::uint8_t depth : kDepths) {
      SCOPED_TRACE("type " + std::to_string(type) + " depth " + std::to_string(depth));
      std::vector<std::uint8_t> file(tgawriter::kHeaderBytes + next() % 700);
      for (std::size_t i = tgawriter::kHeaderBytes; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(next());
      file[tgawriter::kOffsetIdLength] = static_cast<std::uint8_t>(next() % 4);
      file[tgawriter::kOffsetImageType] = type;
      tgawriter::PutLe16(file, tgawriter::kOffsetMapFirst, static_cast<std::uint16_t>(next()));
      tgawriter::PutLe16(file, tgawriter::kOffsetMapLength, static_cast<std::uint16_t>(next() % 300));
      file[tgawriter::kOffsetMapEntrySize] = static_cast<std::uint8_t>(next());
      const auto width = static_cast<std::uint16_t>(1 + next() % 40);
      const auto height = static_cast<std::uint16_t>(1 + next() % 40);
      tgawriter::PutLe16(file, tgawriter::kOffsetWidth, width);
      tgawriter::PutLe16(file, tgawriter::kOffsetHeight, height);
      file[tgawriter::kOffsetPixelDepth] = depth;
      file[tgawriter::kOffsetDescriptor] = static_cast<std::uint8_t>(next());
      const std::uint16_t fileRef = Import("RND" + std::to_string(n++) + ".TGA", file);
      EXPECT_EQ(Draw(fileRef, 0, width, height).result, 0);
    }
  }
}

TEST(MapPoint, CarriesPointsBetweenRectangles) {
  const struct {
    host::RECT from;
    host::RECT to;
    std::int16_t x, y;
    std::int16_t wantX, wantY;
  } kCases[] = {
      {{0, 0, 100, 50}, {10, 10, 210, 110}, 50, 25, 110, 60},
      {{0, 0, 3, 3}, {0, 0, 2, 2}, 1, 1, 0, 0},    // 2 / 3 truncates
      {{0, 0, 3, 3}, {0, 0, -2, -2}, 1, 1, 0, 0},  // -2 / 3 truncates toward zero
      {{0, 0, 3, 3}, {0, 0, 2, 2}, 3, 3, 2, 2},
      {{0, 0, 21, 37}, {0, 0, 42, 74}, 21, 16, 42, 32},
      {{0, 0, 0, 0}, {5, 6, 50, 60}, 7, 7, 5, 6},  // no extent: onto the near edge, no division by zero
      {{0, 0, 2048, 2048}, {0, 0, 32767, 32767}, 2048, 1024, 32767, 16383},
  };
  for (const auto& c : kCases) {
    win16::les16 x = c.x;
    win16::les16 y = c.y;
    kerva::MapPoint(x, y, c.from, c.to);
    EXPECT_EQ(std::int16_t{x}, c.wantX) << RectText(c.from) << " -> " << RectText(c.to);
    EXPECT_EQ(std::int16_t{y}, c.wantY) << RectText(c.from) << " -> " << RectText(c.to);
  }
  host::RECT rect{0, 16, 21, 37};
  kerva::MapRect(rect, host::RECT{0, 0, 21, 37}, host::RECT{10, 10, 52, 84});
  EXPECT_TRUE(SameRect(rect, host::RECT{10, 42, 52, 84})) << RectText(rect);
}

TEST(ClearHuge, FillsExactlyTheCount) {
  constexpr std::size_t kGuard = 16;
  for (std::int32_t count : {0, 1, 32000, 32001, 64001}) {
    std::vector<std::uint8_t> block(static_cast<std::size_t>(count) + 2 * kGuard, 0xA5);
    kerva::ClearHuge(block.data() + kGuard, count, 0x3C);
    std::vector<std::uint8_t> expected(block.size(), 0xA5);
    std::fill_n(expected.begin() + kGuard, count, 0x3C);
    EXPECT_EQ(block, expected) << count;
  }
}

}  // namespace
}  // namespace kerva_test
