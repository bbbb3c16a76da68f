// What the layout asserts cannot say: the bytes that the record fields put down.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/records.h"

namespace {

// Copies the record's memory as it stands, any padding included. Record must be trivially copyable
// for memcpy to be valid.
template <class Record>
std::vector<std::uint8_t> BytesOf(const Record& record) {
  std::vector<std::uint8_t> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

// Writes the values one after another from offset. at() throws when an offset lies past the end,
// so a wrong expectation fails the test instead of writing outside the vector.
void Put(std::vector<std::uint8_t>& bytes, std::size_t offset, std::initializer_list<std::uint8_t> values) {
  for (std::uint8_t value : values) bytes.at(offset++) = value;
}

// Checks the value and the stored bytes apart: 0x54474120 is put down low byte first, as 20 41 47
// 54.
TEST(FourCC, FirstCharacterIsTheMostSignificantByteAndIsStoredLast) {
  EXPECT_EQ(host::kTypeStill, 0x54474120u);
  host::le32 field;
  field = host::kTypeStill;
  EXPECT_EQ(BytesOf(field), (std::vector<std::uint8_t>{0x20, 0x41, 0x47, 0x54}));
  field = host::kTypeSequence;
  EXPECT_EQ(BytesOf(field), (std::vector<std::uint8_t>{0x41, 0x47, 0x54, 0x4E}));
}

// The field has four bytes, so it can hold only handles below 4 GB. A null handle and an empty
// field are the same state, as the last lines check.
TEST(HandleField, StoresALow4GbHandleAsFourLittleEndianBytes) {
  const auto handle = reinterpret_cast<host::HostHandle>(std::uintptr_t{0x89ABCDEF});
  host::HandleField field{};
  EXPECT_TRUE(field.empty());
  field.set(handle);
  EXPECT_FALSE(field.empty());
  EXPECT_EQ(field.get(), handle);
  EXPECT_EQ(BytesOf(field), (std::vector<std::uint8_t>{0xEF, 0xCD, 0xAB, 0x89}));
  field.set(nullptr);
  EXPECT_TRUE(field.empty());
  EXPECT_EQ(field.get(), nullptr);
}

// Each block fills a zeroed record, then compares all of its bytes with a zeroed vector holding
// only the expected ones. A field that is misplaced, too wide or in the wrong byte order therefore
// shows up.
TEST(Records, FieldsLandAtTheirOffsetsAndTouchNothingElse) {
  {
    SCOPED_TRACE("HostGlobals");
    host::HostGlobals globals{};
    globals.fileTypeTable.set(reinterpret_cast<host::HostHandle>(std::uintptr_t{0x04030201}));
    globals.stripBufferId = 0xBEEF;
    globals.freeFileHandles = -2;
    std::vector<std::uint8_t> expected(sizeof globals, 0);
    Put(expected, 54, {0x01, 0x02, 0x03, 0x04});
    // An odd offset: the two-byte field directly follows an odd number of bytes, so the record
    // must stay packed.
    Put(expected, 139, {0xEF, 0xBE});
    // -2 in 16-bit two's complement is 0xFFFE, stored as FE FF.
    Put(expected, 5185, {0xFE, 0xFF});
    EXPECT_EQ(BytesOf(globals), expected);
  }
  {
    SCOPED_TRACE("HostFileRecord");
    host::HostFileRecord record{};
    record.fileSpec.path[0] = 'C';
    record.info.bounds.right = 640;
    record.info.bounds.bottom = -1;
    record.info.duration = host::kStillDuration;
    record.info.hasVideo = 1;
    record.fileType = host::kTypeSequence;
    record.isStill = 1;
    record.imageRecord.set(reinterpret_cast<host::HostHandle>(std::uintptr_t{0x11223344}));
    std::vector<std::uint8_t> expected(sizeof record, 0);
    Put(expected, 12, {'C'});
    // The info record starts at byte 292 of the file record, and its own offsets are added to
    // that. 640 is 0x0280, stored as 80 02, and -1 is FF FF.
    Put(expected, 292 + 4, {0x80, 0x02, 0xFF, 0xFF});
    Put(expected, 292 + 8, {0xFF, 0xFF, 0xFF, 0x00});
    Put(expected, 292 + 14, {0x01, 0x00});
    Put(expected, 314, {0x41, 0x47, 0x54, 0x4E});
    Put(expected, 322, {0x01});
    Put(expected, 330, {0x44, 0x33, 0x22, 0x11});
    EXPECT_EQ(BytesOf(record), expected);
  }
  {
    SCOPED_TRACE("ImageBuffer and FileTypeEntry");
    host::ImageBuffer buffer{};
    buffer.alphaOffset = 0x00012345;
    buffer.pixelRowBytes = 6144;
    buffer.alphaRowBytes = 2048;
    std::vector<std::uint8_t> expected(sizeof buffer, 0);
    // Three neighbouring fields in one run of bytes: four for 0x00012345, then two each for 6144
    // (0x1800) and 2048 (0x0800).
    Put(expected, 12, {0x45, 0x23, 0x01, 0x00, 0x00, 0x18, 0x00, 0x08});
    EXPECT_EQ(BytesOf(buffer), expected);

    host::FileTypeEntry entry{};
    entry.typeCode = host::kTypeStill;
    entry.flags = 0xE01A;
    expected.assign(sizeof entry, 0);
    Put(expected, 0, {0x20, 0x41, 0x47, 0x54});
    Put(expected, 12, {0x1A, 0xE0});
    EXPECT_EQ(BytesOf(entry), expected);
  }
}

// The table is a two-byte last index followed by entries of 14 bytes. A last index of 2 means
// three entries, 2 + 3 * 14 = 44 bytes in all; entry 2 starts at 30, and its flags, 12 bytes in,
// are the last two bytes.
TEST(FileTypeTable, EntryIIsAt2Plus14I) {
  std::vector<std::uint8_t> bytes(2 + 3 * sizeof(host::FileTypeEntry), 0);
  auto* table = reinterpret_cast<host::FileTypeTable*>(bytes.data());
  table->lastIndex = 2;
  table->entry(2)->flags = 0x0102;
  std::vector<std::uint8_t> expected(bytes.size(), 0);
  Put(expected, 0, {0x02, 0x00});
  Put(expected, 2 + 14 * 2 + 12, {0x02, 0x01});
  EXPECT_EQ(bytes, expected);
}

}  // namespace
