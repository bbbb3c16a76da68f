/*
 * Checks how the 18-byte header of a Targa file is read and judged, and what a TargaImage record
 * holds once it is filled from that header and the file. A fill test encodes a picture in memory,
 * and Fill writes it to disk, reads it back into a block preset to a marker byte and returns a
 * copy. That copy is compared with an expected block built from the same file's header, so a write
 * in the wrong place shows up just like a wrong value. Fill also keeps the host calls, reads and
 * seeks of the last fill for the tests to look at. The fixture tests run twice, with the host's
 * moving option off and on.
 */
#include "targa/targa_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "targa_test_util.h"
#include "win16/faults.h"

namespace {

using kerva::PaletteEntry;
using kerva::TargaHeader;
using kerva::TargaImage;
using kerva_test::OpenedFile;
using kerva_test::TestHost;
using tgawriter::EncodeTga;
using TgaOptions = tgawriter::Options;
using tgawriter::Picture;

// Not zero, so a field that was set to zero can be told from one that was left alone.
constexpr std::uint8_t kUntouched = 0xA5;
constexpr std::size_t kGuardBytes = 16;

// The record with guard bytes behind it, as the tests compare it.
struct Block {
  TargaImage image;
  std::uint8_t guard[kGuardBytes];
};
// Rules out padding between the record and its guard. A write one byte past the record then lands
// in the guard, and every byte that SameBytes compares has a known value.
static_assert(sizeof(Block) == kerva::kTargaImageBytes + kGuardBytes);

Block UntouchedBlock() {
  Block block;
  // The cast to void* tells the compiler that overwriting the raw bytes, any padding included, is
  // intended.
  std::memset(static_cast<void*>(&block), kUntouched, sizeof block);
  return block;
}

bool SameBytes(const Block& a, const Block& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Lists the bytes that differ from the marker as offset:value, so a 24 at offset 20 prints as
// 20:24. A byte written with the marker's own value, 165, is not listed.
std::string Describe(const Block& block) {
  std::string text;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&block);
  for (std::size_t i = 0; i < sizeof block; ++i)
    if (bytes[i] != kUntouched) text += std::to_string(i) + ":" + std::to_string(bytes[i]) + " ";
  return text;
}

void ExpectBlock(const Block& actual, const Block& expected) {
  EXPECT_TRUE(SameBytes(actual, expected)) << "actual   " << Describe(actual) << "\nexpected " << Describe(expected);
}

// Takes the header from the encoded bytes, so expected values follow the file itself and not the
// options it was made from. The file must hold at least a full header.
TargaHeader HeaderOf(const std::vector<std::uint8_t>& file) {
  TargaHeader header;
  std::memcpy(&header, file.data(), sizeof header);
  return header;
}

// What FillTargaImage writes for every type; the colour map's part is the caller's.
Block ExpectedBase(const TargaHeader& header, std::uint32_t dataOffset) {
  // Starting from marker bytes means that whatever is not set below, such as mapLength, mapFirst
  // and the palette, is expected to stay untouched unless the caller fills it in.
  Block block = UntouchedBlock();
  // Narrowing to signed 16 bits loses nothing here, since the header check accepts sizes up to
  // 2048.
  block.image.bounds = {0, 0, static_cast<std::int16_t>(header.width), static_cast<std::int16_t>(header.height)};
  block.image.dataOffset = dataOffset;
  block.image.pixelDepth = header.pixelDepth;
  block.image.descriptor = header.descriptor;
  block.image.imageType = header.imageType;
  return block;
}

// The rest of the header is zero, and a size of zero is accepted, so the type alone decides the
// result.
TEST(TargaHeaderTest, AcceptsTheSixImageTypesOnly) {
  const std::set<int> accepted = {1, 2, 3, 9, 10, 11};
  TargaHeader header{};
  for (int type = 0; type <= 255; ++type) {
    SCOPED_TRACE(type);
    header.imageType = static_cast<std::uint8_t>(type);
    EXPECT_EQ(kerva::CheckTargaHeader(header),
              accepted.contains(type) ? kerva::HeaderCheck::kAccepted : kerva::HeaderCheck::kBadType);
  }
}

// 0x8000 and 65535 would be negative as signed 16-bit numbers and slip under the limit, so these
// cases hold the check to unsigned sizes. Type 7 at 4000 x 4000 breaks both rules, and kBadType
// shows that the type is judged first.
TEST(TargaHeaderTest, SizeLimitsAndTheOrderOfTheChecks) {
  const struct {
    std::uint8_t type;
    std::uint16_t width;
    std::uint16_t height;
    kerva::HeaderCheck check;
  } cases[] = {
      {2, 2048, 2048, kerva::HeaderCheck::kAccepted}, {2, 0, 0, kerva::HeaderCheck::kAccepted},
      {2, 0, 17, kerva::HeaderCheck::kAccepted},      {2, 2049, 1, kerva::HeaderCheck::kTooLarge},
      {2, 1, 2049, kerva::HeaderCheck::kTooLarge},    {10, 0x8000, 1, kerva::HeaderCheck::kTooLarge},
      {2, 1, 65535, kerva::HeaderCheck::kTooLarge},   {7, 4000, 4000, kerva::HeaderCheck::kBadType},
  };
  for (const auto& c : cases) {
    // Without int{} the type would be printed as a character.
    SCOPED_TRACE(testing::Message() << int{c.type} << " " << c.width << "x" << c.height);
    TargaHeader header{};
    header.imageType = c.type;
    header.width = c.width;
    header.height = c.height;
    EXPECT_EQ(kerva::CheckTargaHeader(header), c.check);
  }
}

class TargaRecordTest : public kerva_test::HostTest, public ::testing::WithParamInterface<bool> {
 protected:
  zorvante::HostOptions Options() const override {
    zorvante::HostOptions options;
    options.moving = GetParam();
    return options;
  }

  // Writes the file, reads its header and fills a record that held kUntouched bytes.
  Block Fill(const std::vector<std::uint8_t>& file, const TargaHeader* header = nullptr) {
    WriteFile("T.TGA", file);
    OpenedFile opened(TestHost::DosPath("T.TGA"));
    EXPECT_EQ(opened.result(), 0);
    const host::HostHandle image = memory().AllocHandle(sizeof(Block));
    // Every byte gets the marker before the fill, guard included, to match what UntouchedBlock
    // gives the expected side.
    std::memset(*image, kUntouched, sizeof(Block));
    TargaHeader read{};
    EXPECT_EQ(kerva::ReadTargaHeader(opened.handle(), read), kerva::HeaderCheck::kAccepted);
    // Cleared after the header has been read, so the figures kept below belong to FillTargaImage
    // alone.
    host().ClearCalls();
    win16::faults::ResetCounters();
    kerva::FillTargaImage(image, opened.handle(), header != nullptr ? *header : read);
    fillCalls_.clear();
    // Copied before FreeHandle is called, which keeps the clean-up of this function out of the
    // record.
    for (const auto& call : host().calls()) fillCalls_.push_back(call.service);
    fillReads_ = win16::faults::Get().readCalls;
    fillSeeks_ = win16::faults::Get().seekCalls;
    Block block;
    // The handle is dereferenced again after the fill, so the copy does not depend on the block
    // having stayed where it was.
    std::memcpy(static_cast<void*>(&block), *image, sizeof block);
    memory().FreeHandle(image);
    return block;
  }

  // Host services, reads and seeks made by the last Fill.
  int CallsOf(host::Service service) const {
    return static_cast<int>(std::count(fillCalls_.begin(), fillCalls_.end(), service));
  }
  std::vector<host::Service> fillCalls_;
  std::uint32_t fillReads_ = 0;
  std::uint32_t fillSeeks_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Memory, TargaRecordTest, ::testing::Bool(), kerva_test::MovingName);

// 17 bytes is one short of a full header, and an empty file gets the same answer.
TEST_P(TargaRecordTest, ReadRefusesAShortHeader) {
  for (std::size_t length : {0u, 1u, 17u}) {
    SCOPED_TRACE(length);
    const auto file = tgawriter::CutShort(EncodeTga(Picture::Filled(1, 1, 0), TgaOptions{}), length);
    WriteFile("SHORT.TGA", file);
    OpenedFile opened(TestHost::DosPath("SHORT.TGA"));
    TargaHeader header{};
    EXPECT_EQ(kerva::ReadTargaHeader(opened.handle(), header), kerva::HeaderCheck::kShort);
  }
}

// The pixels start at 18 + 200 = 218, worked out from the header without reading or seeking. An id
// length of 200 also has to be taken as unsigned, since as a signed byte it would be -56.
TEST_P(TargaRecordTest, TrueColourFillTouchesNoMapAndReadsNothing) {
  TgaOptions options;
  options.imageId.assign(200, 'I');
  options.topFirst = true;
  options.pixelDepth = 32;
  const auto file = EncodeTga(Picture::Filled(7, 5, 0), options);
  const Block block = Fill(file);
  ExpectBlock(block, ExpectedBase(HeaderOf(file), 18 + 200));
  EXPECT_EQ(fillReads_, 0u);
  EXPECT_EQ(fillSeeks_, 0u);
  EXPECT_TRUE(fillCalls_.empty());
}

// A true-colour or grey file that includes a colour map it does not use: the pixels start after the
// map, and the map itself is neither read nor converted.
TEST_P(TargaRecordTest, UnusedColourMapIsSkippedOnlyWhenTheFileSaysItIsThere) {
  struct Case {
    std::uint8_t imageType;
    std::uint8_t colourMapType;
    std::uint8_t entrySize;
    std::uint32_t dataOffset;
  };
  // An entry takes whole bytes, so 15 bits need 2 and three entries end at 18 + 200 + 6 = 224.
  // With map type 0 the offset stays at 218 although the options still list three entries.
  const Case cases[] = {
      {2, 1, 24, 18 + 200 + 3 * 3},  {10, 1, 16, 18 + 200 + 3 * 2}, {3, 1, 32, 18 + 200 + 3 * 4},
      {11, 1, 15, 18 + 200 + 3 * 2}, {2, 0, 24, 18 + 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int{c.imageType} << ", map type " << int{c.colourMapType});
    TgaOptions options;
    options.imageType = c.imageType;
    options.pixelDepth = c.imageType == 3 || c.imageType == 11 ? 8 : 24;
    options.imageId.assign(200, 'I');
    options.colourMapType = c.colourMapType;
    options.mapEntrySize = c.entrySize;
    options.colourMap = {1, 2, 3};
    const auto file = EncodeTga(Picture::Filled(7, 5, 0), options);
    const Block block = Fill(file);
    ExpectBlock(block, ExpectedBase(HeaderOf(file), c.dataOffset));
    EXPECT_EQ(fillReads_, 0u);
  }
}

struct MapCase {
  const char* name;
  std::uint8_t imageType;
  std::uint8_t entrySize;
  std::uint16_t mapFirst;
  std::vector<std::uint32_t> entries;
  std::vector<PaletteEntry> palette;  // what the first palette entries become
  // The entry size rounded up to whole bytes: 12 bits give 2 and 33 give 5. It counts towards the
  // data offset even for sizes that are not converted.
  std::uint32_t entryBytes;
};

// Values wrap at 256, so entry 40 has 280 - 256 = 24 as its third component, and entry 256 equals
// entry 0.
std::vector<std::uint32_t> Ramp(int n) {
  std::vector<std::uint32_t> entries;
  for (int i = 0; i < n; ++i)
    entries.push_back(tgawriter::Bgra(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                      static_cast<std::uint8_t>(i * 7)));
  return entries;
}
// Uses the same three components as Ramp, in the same order. The fourth byte keeps the marker
// because the conversion does not write it.
std::vector<PaletteEntry> RampPalette(int n) {
  std::vector<PaletteEntry> palette;
  for (int i = 0; i < n; ++i)
    palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                       static_cast<std::uint8_t>(i * 7), kUntouched});
  return palette;
}

// The first palette byte comes from the low bits of the entry, so 0x302010 becomes 0x10, 0x20,
// 0x30. In 15 and 16-bit entries each component has five bits and is shifted up by three: 31
// becomes 248 and 1 becomes 8, while the top bit is ignored, which makes 0x8000 black. Entries
// land from palette index 0 on, even where mapFirst is 16 or 3.
const MapCase kMapCases[] = {
    {"Entries24",
     1,
     24,
     16,
     {0x302010, 0x605040, 0xFDFEFF},
     {{0x10, 0x20, 0x30, kUntouched}, {0x40, 0x50, 0x60, kUntouched}, {0xFF, 0xFE, 0xFD, kUntouched}},
     3},
    {"Entries32DropAlpha", 9, 32, 0, {0x281E140A}, {{10, 20, 30, kUntouched}}, 4},
    {"Entries16",
     1,
     16,
     3,
     {0x7FFF, 0x8000, 0x001F, 0x03E0, 0x7C00, 0x0421},
     {{248, 248, 248, kUntouched},
      {0, 0, 0, kUntouched},
      {248, 0, 0, kUntouched},
      {0, 248, 0, kUntouched},
      {0, 0, 248, kUntouched},
      {8, 8, 8, kUntouched}},
     2},
    {"Entries15",
     9,
     15,
     3,
     {0x7FFF, 0x8000, 0x001F, 0x03E0, 0x7C00},
     {{248, 248, 248, kUntouched},
      {0, 0, 0, kUntouched},
      {248, 0, 0, kUntouched},
      {0, 248, 0, kUntouched},
      {0, 0, 248, kUntouched}},
     2},
    {"Entries8AreGrey",
     1,
     8,
     0,
     {0x00, 0x80, 0xFF},
     {{0, 0, 0, kUntouched}, {128, 128, 128, kUntouched}, {255, 255, 255, kUntouched}},
     1},
    {"Full256", 9, 24, 0, Ramp(256), RampPalette(256), 3},
    {"Longer300ConvertsTheFirst256", 1, 24, 0, Ramp(300), RampPalette(256), 3},
    {"Size12ConvertsNone", 1, 12, 0, {1, 2, 3}, {}, 2},
    {"Size0ConvertsNone", 1, 0, 0, {1, 2, 3}, {}, 0},
    {"Size33ConvertsNone", 9, 33, 0, {1, 2, 3}, {}, 5},
    {"EmptyMap", 1, 24, 5, {}, {}, 3},
};

class ColourMapTest : public TargaRecordTest {};

TEST_P(ColourMapTest, EveryEntrySize) {
  for (const MapCase& c : kMapCases) {
    SCOPED_TRACE(c.name);
    TgaOptions options;
    options.imageType = c.imageType;
    options.pixelDepth = 8;
    options.imageId = {1, 2, 3, 4, 5};
    options.mapEntrySize = c.entrySize;
    options.mapFirst = c.mapFirst;
    options.colourMap = c.entries;
    const auto file = EncodeTga(Picture::Filled(3, 2, 0), options);
    const Block block = Fill(file);

    // The offset passes the whole map, converted or not: 300 entries of 3 bytes give 18 + 5 + 900
    // = 923, though 256 of them reach the palette.
    Block expected = ExpectedBase(HeaderOf(file), static_cast<std::uint32_t>(18 + 5 + c.entries.size() * c.entryBytes));
    // Holds the count from the file, so it is 300 in the longest case and can exceed the number of
    // palette entries filled.
    expected.image.mapLength = static_cast<std::uint16_t>(c.entries.size());
    expected.image.mapFirst = c.mapFirst;
    std::copy(c.palette.begin(), c.palette.end(), expected.image.palette);
    ExpectBlock(block, expected);
    // One temporary buffer serves the whole map. An empty map or an entry size that is not
    // converted asks for none, and whatever was allocated must be freed again.
    const int reads = c.palette.empty() ? 0 : 1;
    EXPECT_EQ(CallsOf(host::Service::kHostAllocPtr), reads);
    EXPECT_EQ(CallsOf(host::Service::kHostFreePtr), reads);
    EXPECT_EQ(memory().livePointers(), 0u);
  }
}

// For image type 1 the map is read and skipped even with map type 0, so the pixels start at 18 + 6
// = 24. The true-colour case with map type 0 differs, as it leaves the map out of the offset.
TEST_P(ColourMapTest, MapIsReadWhateverTheColourMapTypeSays) {
  TgaOptions options;
  options.imageType = 1;
  options.pixelDepth = 8;
  options.colourMapType = 0;
  options.colourMap = {0x010203, 0x040506};
  const auto file = EncodeTga(Picture::Filled(1, 1, 0), options);
  const Block block = Fill(file);
  Block expected = ExpectedBase(HeaderOf(file), 18 + 6);
  expected.image.mapLength = 2;
  expected.image.mapFirst = 0;
  expected.image.palette[0] = {3, 2, 1, kUntouched};
  expected.image.palette[1] = {6, 5, 4, kUntouched};
  ExpectBlock(block, expected);
}

// A read buffer full of leftovers, as a host that does not clear its blocks gives one.
std::vector<std::uint8_t> dirtyBlock;
// Hands out storage owned by one shared vector, so a second call may invalidate the pointer from
// the first. This serves as long as one buffer is in use at a time.
void* DirtyAllocPtr(std::uint32_t byteCount) {
  dirtyBlock.assign(byteCount, 0xCD);
  return dirtyBlock.data();
}
// Frees nothing, because the vector keeps its storage.
std::int16_t KeepPtr(void*) { return 0; }

TEST_P(ColourMapTest, EntriesPastTheEndOfTheFileAreBlack) {
  // The two services are replaced together, since the host's own free must not be given a pointer
  // into the vector.
  kerva_test::ServiceOverride alloc(host::Service::kHostAllocPtr, reinterpret_cast<win16::FarProc>(&DirtyAllocPtr));
  kerva_test::ServiceOverride free(host::Service::kHostFreePtr, reinterpret_cast<win16::FarProc>(&KeepPtr));
  TgaOptions options;
  options.imageType = 1;
  options.pixelDepth = 8;
  options.colourMap = {0x010203, 0x040506, 0x070809, 0x0A0B0C};
  // Two whole entries and one byte of the third are left.
  const auto file = tgawriter::CutShort(EncodeTga(Picture::Filled(1, 1, 0), options), 18 + 2 * 3 + 1);
  const Block block = Fill(file);
  // The offset is 30, from the four entries that the header announces, although the file ends
  // after 25 bytes.
  Block expected = ExpectedBase(HeaderOf(file), 18 + 12);
  expected.image.mapLength = 4;
  expected.image.mapFirst = 0;
  expected.image.palette[0] = {3, 2, 1, kUntouched};
  expected.image.palette[1] = {6, 5, 4, kUntouched};
  // One byte of this entry, a 9, is in the file, yet the entry becomes black as a whole. Leftovers
  // from the buffer would show up as 205.
  expected.image.palette[2] = {0, 0, 0, kUntouched};
  expected.image.palette[3] = {0, 0, 0, kUntouched};
  ExpectBlock(block, expected);
}

// The record still gets its map length, first index and data offset of 18 + 1 + 6 = 25, which need
// no buffer. With no buffer obtained there is nothing to read into and nothing to free.
TEST_P(ColourMapTest, WithoutAReadBufferThePaletteIsKept) {
  TgaOptions options;
  options.imageType = 9;
  options.pixelDepth = 8;
  options.imageId = {9};
  options.mapFirst = 4;
  options.colourMap = {0x010203, 0x040506};
  const auto file = EncodeTga(Picture::Filled(1, 1, 0), options);
  memory().FailAllocationAt(1);  // the record's own block is allocation 0
  const Block block = Fill(file);
  Block expected = ExpectedBase(HeaderOf(file), 18 + 1 + 6);
  expected.image.mapLength = 2;
  expected.image.mapFirst = 4;
  ExpectBlock(block, expected);
  EXPECT_EQ(CallsOf(host::Service::kHostFreePtr), 0);
  EXPECT_EQ(fillReads_, 0u);
}

// The derived fixture forms a suite of its own and needs its own instantiation; the one for
// TargaRecordTest does not cover it.
INSTANTIATE_TEST_SUITE_P(Memory, ColourMapTest, ::testing::Bool(), kerva_test::MovingName);

}  // namespace
