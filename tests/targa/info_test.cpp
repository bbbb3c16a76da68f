/*
 * Checks XGETINFO, the call that reads a Targa header and answers with bounds, depth and duration.
 * Files are written by the Targa writer and registered with a test host; Import then calls
 * XGETINFO with a known caller record and keeps the list of host services it used. Tests compare
 * the answer, the host's file record, the image record and the number of live handles, often byte
 * for byte, so that unwanted changes show as well as missing ones. Every test runs twice, once for
 * each value of the fixture's Bool parameter.
 */
#include "targa/info.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/get_info.h"
#include "targa/targa_records.h"
#include "targa_test_util.h"
#include "win16/faults.h"

namespace {

using host::Service;
using kerva::TargaImage;
using tgawriter::EncodeTga;
using tgawriter::Picture;
using TgaOptions = tgawriter::Options;

// A complete file of one colour, pixels included, for tests in which the content of the picture
// does not matter.
std::vector<std::uint8_t> Targa(std::uint16_t width, std::uint16_t height, TgaOptions options = {}) {
  return EncodeTga(Picture::Filled(width, height, 0x00123456), options);
}

// A header alone, with any fields patched in.
std::vector<std::uint8_t> Header(std::uint8_t type, std::uint16_t width, std::uint16_t height,
                                 std::uint8_t depth = 24) {
  // An empty picture is encoded, so no pixels follow the header. The size is patched in
  // afterwards, which allows sizes up to 65535 without building the picture.
  TgaOptions options;
  options.imageType = type;
  options.pixelDepth = depth;
  auto file = EncodeTga(Picture{}, options);
  tgawriter::PutLe16(file, tgawriter::kOffsetWidth, width);
  tgawriter::PutLe16(file, tgawriter::kOffsetHeight, height);
  return file;
}

// What the caller leaves in its ImportInfo before the call.
host::ImportInfo CallerInfo() {
  // Every field gets a value that no import here answers with, so a field left alone can be told
  // from one that was set or cleared.
  host::ImportInfo info;
  info.bounds = {1, 2, 3, 4};
  info.duration = 0x11223344;
  info.depth = 0x5566;
  info.hasVideo = 0x7788;
  for (std::size_t i = 0; i < sizeof info.reserved; ++i) info.reserved[i] = static_cast<std::uint8_t>(0xA0 + i);
  return info;
}

// The caller's info after a call that built nothing: bounds and hasVideo reset, the rest kept.
host::ImportInfo ResetInfo() {
  // Shared by the failure tests and the repeated call. It builds on CallerInfo, so both have to
  // change together.
  host::ImportInfo info = CallerInfo();
  info.bounds = {0, 0, 0, 0};
  info.hasVideo = 0;
  return info;
}

// Compares records as raw bytes, so fields that a test does not name are covered too. Meant for
// plain records: what a pointer or handle inside refers to is not followed.
template <class T>
std::vector<std::uint8_t> BytesOf(const T& value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  return {bytes, bytes + sizeof value};
}

class InfoTest : public kerva_test::MovingHostTest {
 protected:
  // Writes the file and registers it under the same name; the number returned identifies its
  // record in the host. A still unless another type is given.
  std::uint16_t Add(const std::string& name, const std::vector<std::uint8_t>& file,
                    std::uint32_t type = host::kTypeStill) {
    WriteFile(name, file);
    return AddFile(name, type);
  }

  // A copy of the record's bytes, taken before a call to show afterwards that the record has not
  // changed.
  std::vector<std::uint8_t> RecordBytes(std::uint16_t fileRef) { return BytesOf(*host().FileRecord(fileRef)); }

  // XGETINFO with the caller's usual leftovers, the service calls it made kept in calls_.
  std::uint16_t Import(std::uint16_t fileRef, host::ImportInfo& info) {
    // Every import starts from the same caller values and an empty call list, so a test can call
    // it repeatedly and compare each answer with ResetInfo.
    info = CallerInfo();
    host().ClearCalls();
    const std::uint16_t result = kerva::XGETINFO(fileRef, &info);
    calls_.clear();
    for (const auto& call : host().calls()) calls_.push_back(call.service);
    return result;
  }

  // Use it only after an import that built the image record, as the pointer is followed without a
  // check.
  const TargaImage& Image(std::uint16_t fileRef) {
    return *static_cast<const TargaImage*>(host().ImageRecord(fileRef));
  }

  // The services of the latest Import, in the order they were called.
  std::vector<Service> calls_;
};

INSTANTIATE_TEST_SUITE_P(Memory, InfoTest, ::testing::Bool(), kerva_test::MovingName);

TEST_P(InfoTest, ImportsAStill) {
  TgaOptions options;
  options.imageId = {1, 2, 3};
  options.topFirst = true;
  const std::uint16_t ref = Add("STILL01.TGA", Targa(7, 5, options));
  // A neighbour with the next number and a different header. A still must not look for it, which
  // the count of one open confirms.
  Add("STILL02.TGA", Targa(7, 5));
  // A copy from before the import, to be completed with the fields that are meant to change.
  host::HostFileRecord expected = *host().FileRecord(ref);
  const std::size_t handlesBefore = memory().liveHandles();

  host::ImportInfo info;
  win16::faults::ResetCounters();
  ASSERT_EQ(Import(ref, info), host::kResultOk);
  EXPECT_EQ(win16::faults::Get().openCalls, 1u) << "a still looks at no other file";

  // Starts from the caller's values, so the reserved bytes are expected to come back untouched.
  host::ImportInfo answer = CallerInfo();
  answer.bounds = {0, 0, 7, 5};
  answer.duration = host::kStillDuration;
  answer.depth = 24;
  answer.hasVideo = 1;
  EXPECT_EQ(BytesOf(info), BytesOf(answer));

  const host::HostFileRecord& record = *host().FileRecord(ref);
  ASSERT_FALSE(record.imageRecord.empty());
  expected.info = answer;
  expected.isStill = 1;
  // The handle's value cannot be known in advance, so it is taken from the record itself. That it
  // is not empty was checked above.
  expected.imageRecord = record.imageRecord;
  EXPECT_EQ(BytesOf(record), BytesOf(expected));
  // The import leaves exactly one new handle behind, the one of the image record.
  EXPECT_EQ(memory().liveHandles(), handlesBefore + 1);
  EXPECT_EQ(memory().HandleSize(record.imageRecord.get()), kerva::kTargaImageBytes);

  const TargaImage& image = Image(ref);
  EXPECT_EQ(BytesOf(image.bounds), BytesOf(host::RECT{0, 0, 7, 5}));
  // The 18-byte header and the 3-byte image ID.
  EXPECT_EQ(image.dataOffset, 18u + 3u);
  EXPECT_EQ(image.pixelDepth, 24);
  EXPECT_EQ(image.descriptor, kerva::kDescriptorTopFirst);
  EXPECT_EQ(image.imageType, kerva::kTypeTrueColour);
}

// Fixes the exact order of the host calls. A colour map adds one pointer, freed again before the
// file is closed. A refused type ends before the globals are asked for or anything is allocated,
// but the file is still closed.
TEST_P(InfoTest, ServiceCallsComeInOrder) {
  TgaOptions mapped;
  mapped.imageType = 1;
  mapped.pixelDepth = 8;
  mapped.colourMap = {0x102030};
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    std::vector<Service> calls;
  } cases[] = {
      {"TrueColour",
       Targa(2, 2),
       {Service::kHostGetFileRecord, Service::kHostOpenFile, Service::kHostGetGlobals, Service::kHostAllocHandle,
        Service::kHostGetGlobals, Service::kHostCloseFile}},
      {"ColourMapped",
       Targa(2, 2, mapped),
       {Service::kHostGetFileRecord, Service::kHostOpenFile, Service::kHostGetGlobals, Service::kHostAllocHandle,
        Service::kHostAllocPtr, Service::kHostFreePtr, Service::kHostGetGlobals, Service::kHostCloseFile}},
      {"Refused", Header(7, 2, 2), {Service::kHostGetFileRecord, Service::kHostOpenFile, Service::kHostCloseFile}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t ref = Add(std::string(c.name) + ".TGA", c.file);
    host::ImportInfo info;
    (void)Import(ref, info);
    EXPECT_EQ(calls_, c.calls);
  }
}

// A file that must not be imported, and the code it is refused with.
struct Refusal {
  const char* name;
  std::vector<std::uint8_t> file;
  std::uint16_t result;
};

// A refusal may change the caller's bounds and hasVideo and nothing else: the host's record and
// the number of live handles stay as they were. Some files break several rules to show which is
// checked first: 17 bytes of a type 7 header are a bad file, while the complete header of 4000 x
// 4000 is a bad type.
TEST_P(InfoTest, RefusedFilesLeaveEverythingAsItWas) {
  const Refusal cases[] = {
      {"Empty", {}, host::kResultBadFile},
      {"SeventeenBytes", tgawriter::CutShort(Targa(1, 1), 17), host::kResultBadFile},
      {"Type0", Header(0, 1, 1), host::kResultBadType},
      {"Type7", Header(7, 1, 1), host::kResultBadType},
      {"Type32", Header(32, 1, 1), host::kResultBadType},
      {"Width2049", Header(2, 2049, 1), host::kResultBadFile},
      {"Height65535", Header(10, 1, 65535), host::kResultBadFile},
      {"TypeIsCheckedBeforeSize", Header(7, 4000, 4000), host::kResultBadType},
      {"LengthIsCheckedBeforeType", tgawriter::CutShort(Header(7, 4000, 4000), 17), host::kResultBadFile},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t ref = Add(std::string(c.name) + ".TGA", c.file, host::kTypeSequence);
    const std::vector<std::uint8_t> before = RecordBytes(ref);
    const std::size_t handles = memory().liveHandles();
    host::ImportInfo info;
    EXPECT_EQ(Import(ref, info), c.result);
    EXPECT_EQ(BytesOf(info), BytesOf(ResetInfo()));
    EXPECT_EQ(RecordBytes(ref), before);
    EXPECT_EQ(memory().liveHandles(), handles);
    // The file was opened to read the header, so closing it has to be the last call.
    EXPECT_EQ(calls_.back(), Service::kHostCloseFile);
  }
}

// The pixels are not looked at: a header for 3 x 4 with nothing after it is accepted. So is a
// width or height of 0, and 2048, the largest size allowed. An 8-bit depth is accepted for a
// true-colour type too.
TEST_P(InfoTest, TheHeaderAloneDecides) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    host::RECT bounds;
    std::uint16_t depth;
  } cases[] = {
      {"HeaderWithoutData", Header(2, 3, 4), {0, 0, 3, 4}, 24},
      {"Largest", Header(10, 2048, 2048, 32), {0, 0, 2048, 2048}, 32},
      {"ZeroWidth", Header(3, 0, 9, 8), {0, 0, 0, 9}, 24},
      {"ZeroHeight", Header(11, 9, 0, 8), {0, 0, 9, 0}, 24},
      {"TrueColourOfEightBits", Header(2, 1, 1, 8), {0, 0, 1, 1}, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t ref = Add(std::string(c.name) + ".TGA", c.file);
    host::ImportInfo info;
    EXPECT_EQ(Import(ref, info), host::kResultOk);
    EXPECT_EQ(BytesOf(info.bounds), BytesOf(c.bounds));
    EXPECT_EQ(info.depth, c.depth);
  }
}

// The answer has two depths, and the step lies between 24 and 25 bits; even 0 and 255 are sorted
// into one of them. The image record keeps the depth of the header unchanged.
TEST_P(InfoTest, DepthIs32AboveTwentyFourBits) {
  const struct {
    std::uint8_t pixelDepth;
    std::uint16_t depth;
  } cases[] = {{0, 24}, {8, 24}, {15, 24}, {16, 24}, {24, 24}, {25, 32}, {32, 32}, {255, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.pixelDepth});
    const std::uint16_t ref = Add(fmt::format("D{}.TGA", c.pixelDepth), Header(2, 1, 1, c.pixelDepth));
    host::ImportInfo info;
    ASSERT_EQ(Import(ref, info), host::kResultOk);
    EXPECT_EQ(info.depth, c.depth);
    EXPECT_EQ(Image(ref).pixelDepth, c.pixelDepth);
  }
}

// No file was added under 999. The lookup of the record is then the only service called, but the
// caller's answer is reset all the same.
TEST_P(InfoTest, NoRecordOpensNothing) {
  host::ImportInfo info;
  EXPECT_EQ(Import(999, info), host::kResultNoResource);
  EXPECT_EQ(BytesOf(info), BytesOf(ResetInfo()));
  EXPECT_EQ(calls_, std::vector<Service>{Service::kHostGetFileRecord});
}

// Without a record to answer into there is no import: 3, before any service is asked, and the
// file's record is left as it was.
TEST_P(InfoTest, NoAnswerRecordImportsNothing) {
  const std::uint16_t ref = Add("STILL.TGA", Targa(3, 2));
  const std::vector<std::uint8_t> before = RecordBytes(ref);
  host().ClearCalls();
  // Called directly, because Import always passes an answer record.
  EXPECT_EQ(kerva::XGETINFO(ref, nullptr), 3);
  EXPECT_TRUE(host().calls().empty());
  EXPECT_EQ(RecordBytes(ref), before);
}

// Two ways for the open to fail: the host service is told to fail for a file that exists, and a
// file was never written. The calls end with the open, since there is nothing to close.
TEST_P(InfoTest, HostOpenFailureClosesNothing) {
  const std::uint16_t there = Add("THERE.TGA", Targa(1, 1));
  const std::uint16_t missing = AddFile("MISSING.TGA", host::kTypeStill);
  for (std::uint16_t ref : {there, missing}) {
    SCOPED_TRACE(ref);
    const std::vector<std::uint8_t> before = RecordBytes(ref);
    // Set only for the existing file; the other one fails by itself.
    if (ref == there) host().FailOpenAt(0);
    host::ImportInfo info;
    EXPECT_EQ(Import(ref, info), host::kResultNoResource);
    EXPECT_EQ(BytesOf(info), BytesOf(ResetInfo()));
    EXPECT_EQ(RecordBytes(ref), before);
    EXPECT_EQ(calls_, (std::vector<Service>{Service::kHostGetFileRecord, Service::kHostOpenFile}));
  }
}

TEST_P(InfoTest, FailedAllocationLeavesTheFileToTryAgain) {
  const std::uint16_t ref = Add("A.TGA", Targa(4, 4));
  const std::vector<std::uint8_t> before = RecordBytes(ref);
  // The first allocation from here on fails, the one for the image record.
  memory().FailAllocationAt(0);
  host::ImportInfo info;
  EXPECT_EQ(Import(ref, info), host::kResultNoResource);
  EXPECT_EQ(BytesOf(info), BytesOf(ResetInfo()));
  EXPECT_EQ(RecordBytes(ref), before);
  EXPECT_EQ(calls_.back(), Service::kHostCloseFile);

  // The failure left the file's record without an image record, so the same file can be imported
  // in full by a second call.
  EXPECT_EQ(Import(ref, info), host::kResultOk);
  EXPECT_EQ(info.hasVideo, 1);
  EXPECT_FALSE(host().FileRecord(ref)->imageRecord.empty());
}

// Once a file has its image record, another call succeeds without opening the file or allocating.
// It does not repeat the answer: the caller gets empty bounds and hasVideo 0, so the first answer
// is the one to keep.
TEST_P(InfoTest, SecondCallOnlyResetsTheAnswer) {
  const std::uint16_t ref = Add("A.TGA", Targa(4, 3));
  host::ImportInfo first;
  ASSERT_EQ(Import(ref, first), host::kResultOk);
  const std::vector<std::uint8_t> record = RecordBytes(ref);
  const std::size_t handles = memory().liveHandles();

  host::ImportInfo second;
  EXPECT_EQ(Import(ref, second), host::kResultOk);
  EXPECT_EQ(BytesOf(second), BytesOf(ResetInfo()));
  EXPECT_EQ(calls_, std::vector<Service>{Service::kHostGetFileRecord});
  EXPECT_EQ(RecordBytes(ref), record);
  // The first answer can still be found in the host's own record of the file.
  EXPECT_EQ(BytesOf(host().FileRecord(ref)->info), BytesOf(first));
  EXPECT_EQ(memory().liveHandles(), handles);
}

// Counting starts at the chosen file, not at the first of the series: from SHOT03 there are 03, 04
// and 05, so 3 * 600 = 1800. The last file and a name without a number count as one frame of 600.
// A type that is not registered as a sequence gives the duration of a still, although numbered
// neighbours exist.
TEST_P(InfoTest, SequencesCountTheFramesAfterTheChosenFile) {
  for (int i = 1; i <= 5; ++i) WriteFile(fmt::format("SHOT{:02}.TGA", i), Targa(2, 2));
  WriteFile("PLAIN.TGA", Targa(2, 2));
  const struct {
    const char* name;
    std::uint32_t type;
    std::uint32_t duration;
    std::uint8_t isStill;
  } cases[] = {
      {"SHOT03.TGA", host::kTypeSequence, 3 * 600, 0},
      {"SHOT01.TGA", host::kTypeSequence, 5 * 600, 0},
      {"SHOT05.TGA", host::kTypeSequence, 600, 0},
      {"PLAIN.TGA", host::kTypeSequence, 600, 0},
      {"SHOT01.TGA", host::kTypeStill, host::kStillDuration, 1},
      {"SHOT01.TGA", host::FourCC("BMP "), host::kStillDuration, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << std::hex << c.type);
    // Registered anew for each case, as a second import of the same record would only reset the
    // answer.
    const std::uint16_t ref = AddFile(c.name, c.type);
    const host::FileSpec fileSpec = host().FileRecord(ref)->fileSpec;
    host::ImportInfo info;
    ASSERT_EQ(Import(ref, info), host::kResultOk);
    EXPECT_EQ(info.duration, c.duration);
    EXPECT_EQ(host().FileRecord(ref)->isStill, c.isStill);
    // Looking for the following files must not leave a changed name in the record.
    EXPECT_EQ(BytesOf(host().FileRecord(ref)->fileSpec), BytesOf(fileSpec));
  }
}

TEST_P(InfoTest, AnEmptyTypeTableMakesEveryFileAStill) {
  WriteFile("SHOT01.TGA", Targa(2, 2));
  WriteFile("SHOT02.TGA", Targa(2, 2));
  const std::uint16_t ref = AddSequence("SHOT01.TGA");
  // lastIndex is the index of the last entry, so -1 means that there are none. The sequence type
  // is then not found, and the import goes on as for a still instead of failing.
  host::Deref<host::FileTypeTable>(globals().fileTypeTable.get())->lastIndex = -1;
  host::ImportInfo info;
  ASSERT_EQ(Import(ref, info), host::kResultOk);
  EXPECT_EQ(info.duration, host::kStillDuration);
  EXPECT_EQ(host().FileRecord(ref)->isStill, 1);
}

// A type that is not in the table gives 0.
TEST_P(InfoTest, LookupFileTypeFlagsFindsTheFirstMatch) {
  EXPECT_EQ(kerva::LookupFileTypeFlags(host::kTypeStill), 0xE010);
  EXPECT_EQ(kerva::LookupFileTypeFlags(host::kTypeSequence), 0xE01A);
  EXPECT_EQ(kerva::LookupFileTypeFlags(host::FourCC("TGA\0")), 0);
  auto table = [this] { return host::Deref<host::FileTypeTable>(globals().fileTypeTable.get()); };
  // Both entries now carry the same code but different flags, 0xE010 and 0xE01A. Getting 0xE010
  // shows that the earlier entry wins.
  table()->entry(1)->typeCode = host::kTypeStill;
  EXPECT_EQ(kerva::LookupFileTypeFlags(host::kTypeStill), 0xE010);
  table()->lastIndex = 0;
  EXPECT_EQ(kerva::LookupFileTypeFlags(host::kTypeSequence), 0);
}

// A type is a sequence type when bit 1 of its flags is set, and a file's type matches an entry on
// all 32 bits of its code.
TEST_P(InfoTest, TheTypeTableSaysWhatIsASequence) {
  for (int i = 1; i <= 3; ++i) WriteFile(fmt::format("SHOT{:02}.TGA", i), Targa(2, 2));
  const struct {
    const char* name;
    std::uint32_t code;
    std::uint16_t flags;
    std::uint32_t duration;
  } cases[] = {
      {"bit 1 alone", host::kTypeSequence, 0x0002, 3 * 600},
      {"bit 3 alone", host::kTypeSequence, 0x0008, host::kStillDuration},
      {"every bit but 1", host::kTypeSequence, 0xFFFD, host::kStillDuration},
      {"a code alike in its low 16 bits only", host::FourCC("XXGA"), 0xE01A, host::kStillDuration},
  };
  auto entry = [this] { return host::Deref<host::FileTypeTable>(globals().fileTypeTable.get())->entry(1); };
  // The cases overwrite entry 1, so it must be the one that belongs to the sequence type.
  ASSERT_EQ(entry()->typeCode, host::kTypeSequence);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Code and flags are both written in every case, so nothing is carried over from the case
    // before.
    entry()->typeCode = c.code;
    entry()->flags = c.flags;
    // The file has the sequence type each time; only the table changes. With bit 1 set the three
    // files give 1800, otherwise the file is a still.
    const std::uint16_t ref = AddFile("SHOT01.TGA", host::kTypeSequence);
    host::ImportInfo info;
    ASSERT_EQ(Import(ref, info), host::kResultOk);
    EXPECT_EQ(info.duration, c.duration);
  }
}

// Takes the place of the host's service for the globals and answers that there are none.
host::HostGlobals* NoGlobals() { return nullptr; }

TEST_P(InfoTest, NoGlobalsFailsTheImport) {
  const std::uint16_t ref = Add("SHOT01.TGA", Targa(2, 2), host::kTypeSequence);
  const std::vector<std::uint8_t> before = RecordBytes(ref);
  const std::size_t handles = memory().liveHandles();
  host::ImportInfo info;
  {
    // The replacement lives only within this block.
    kerva_test::ServiceOverride none(Service::kHostGetGlobals, reinterpret_cast<win16::FarProc>(&NoGlobals));
    // FindFileTypeFlags tells the absence of a table from an unknown type. LookupFileTypeFlags
    // gives 0 for both, so it cannot be used to notice this failure.
    EXPECT_EQ(kerva::FindFileTypeFlags(host::kTypeSequence), std::nullopt);
    EXPECT_EQ(kerva::LookupFileTypeFlags(host::kTypeSequence), 0);
    // Unlike an empty table, missing globals make the import fail, with nothing allocated left
    // over and the file closed.
    EXPECT_EQ(Import(ref, info), host::kResultNoResource);
  }
  EXPECT_EQ(BytesOf(info), BytesOf(ResetInfo()));
  EXPECT_EQ(RecordBytes(ref), before);
  EXPECT_EQ(memory().liveHandles(), handles);
  EXPECT_EQ(calls_.back(), Service::kHostCloseFile);
}

TEST_P(InfoTest, ColourMapReachesTheImageRecord) {
  TgaOptions options;
  options.imageType = 9;
  options.pixelDepth = 8;
  options.mapFirst = 16;
  options.mapEntrySize = 16;
  // Three entries of 16 bits with five bits for each colour: full red, full green and full blue.
  options.colourMap = {0x7C00, 0x03E0, 0x001F};
  const std::uint16_t ref = Add("MAP.TGA", Targa(3, 3, options));
  host::ImportInfo info;
  ASSERT_EQ(Import(ref, info), host::kResultOk);
  const TargaImage& image = Image(ref);
  // The map takes 3 * 2 = 6 bytes between the header and the pixels.
  EXPECT_EQ(image.dataOffset, 18u + 6u);
  EXPECT_EQ(image.mapFirst, 16);
  EXPECT_EQ(image.mapLength, 3);
  EXPECT_EQ(image.imageType, 9);
  // Entries become four bytes in the order blue, green, red, 0, and five bits are shifted up to
  // eight: 0x7C00 has red 31, and 31 * 8 = 248. They start at the beginning of the palette, while
  // the first index, 16, is kept apart in mapFirst.
  const std::uint8_t palette[] = {0, 0, 248, 0, 0, 248, 0, 0, 248, 0, 0, 0};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.palette);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + sizeof palette),
            std::vector<std::uint8_t>(std::begin(palette), std::end(palette)));
  // The memory used while the map was read has been given back.
  EXPECT_EQ(memory().livePointers(), 0u);
}

}  // namespace
