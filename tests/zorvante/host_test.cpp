#include "zorvante/host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/imports.h"
#include "host/services.h"
#include "host_fixture.h"
#include "win16/module.h"
#include "win16/win16.h"

namespace {

using host::HostHandle;
using host::Service;
using kerva_test::HostTest;
using kerva_test::MovingHostTest;
using kerva_test::TestHost;

// The call log keeps arguments and results as 64-bit integers, so pointers have to be turned into
// numbers to be compared with it.
std::int64_t Address(const void* pointer) {
  return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

using win16::MakeRect;

// Goes through the handle on every call, so it gives the present table even after SetFileTypes has
// replaced it or a service has moved it.
const host::FileTypeTable* TypeTable(zorvante::Host& host) {
  return host::Deref<host::FileTypeTable>(host.globals().fileTypeTable.get());
}

// The handle is filled from the start and leads to a table whose last index is -1, so a reader can
// loop up to lastIndex without a special case for no entries.
TEST(HostGlobals, BeforeAnyFileTypesTheTableIsEmpty) {
  zorvante::Host host;
  ASSERT_FALSE(host.globals().fileTypeTable.empty());
  EXPECT_EQ(TypeTable(host)->lastIndex, -1);
  EXPECT_EQ(host.globals().freeFileHandles, 20);
  EXPECT_EQ(host.globals().stripBufferId, host.stripId());
  EXPECT_EQ(zorvante::Host::Current(), &host);
}

// The first scope shows that destroying a host clears Current(); without that no later host could
// be made. The second part shows that two at once end the process.
TEST(HostGlobals, OneHostAtATime) {
  { zorvante::Host host; }
  EXPECT_EQ(zorvante::Host::Current(), nullptr);
  // This style runs the death test in a freshly started copy of the test program instead of going
  // on in a forked one, which matters when threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        zorvante::Host first;
        zorvante::Host second;
      },
      "second Host");
}

TEST_F(HostTest, FileTypeTableFromTheXrefResource) {
  const host::FileTypeTable* table = TypeTable(host());
  ASSERT_EQ(table->lastIndex, 1);
  // The entries start after the first 4 bytes of the resource and are 14 bytes long, so 28 bytes
  // from entry 0 cover both entries.
  EXPECT_EQ(std::memcmp(table->entry(0), kerva_test::kXrefBytes.data() + 4, 28), 0);
  EXPECT_EQ(table->entry(0)->typeCode, host::kTypeStill);
  EXPECT_EQ(table->entry(1)->typeCode, host::kTypeSequence);
  EXPECT_EQ(table->entry(0)->flags & host::kSequenceFlag, 0) << "'TGA ' is a still";
  EXPECT_NE(table->entry(1)->flags & host::kSequenceFlag, 0) << "'NTGA' is a sequence";
}

TEST_F(HostTest, FileTypeTablesOfOtherShapes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> xref;
    bool accepted;
    int lastIndex;  // of the table afterwards
  };
  // 4 bytes ahead of the entries plus one entry of 14 make 18. The bytes at 2 and 3 hold the last
  // index, low byte first, so setting byte 2 to 0 says that there is one entry.
  std::vector<std::uint8_t> one(kerva_test::kXrefBytes.begin(), kerva_test::kXrefBytes.begin() + 18);
  one[2] = 0;
  // The last index 0xFFFF is -1 as a signed 16-bit number: a valid table without entries.
  std::vector<std::uint8_t> none = {0, 0, 0xFF, 0xFF};
  const Case cases[] = {
      {"one entry", one, true, 0},
      {"negative count: no entries", none, true, -1},
      {"count beyond the bytes",
       std::vector<std::uint8_t>(kerva_test::kXrefBytes.begin(), kerva_test::kXrefBytes.end() - 1), false, -1},
      {"shorter than the count", {0, 0}, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the empty table. A refused resource must leave that table in place,
    // which is why the refused cases expect -1.
    ASSERT_TRUE(host().SetFileTypes(none));
    const std::size_t handles = memory().liveHandles();
    EXPECT_EQ(host().SetFileTypes(c.xref), c.accepted);
    EXPECT_EQ(TypeTable(host())->lastIndex, c.lastIndex);
    // Holds for accepted and refused resources alike: a replacement frees the old block, and a
    // refusal leaves no new one behind.
    EXPECT_EQ(memory().liveHandles(), handles) << "the old table is freed";
  }
}

// The widths include multiples of 1024, where rows of exactly 4 bytes a pixel would start a
// multiple of 4096 bytes apart: 4 x 1024 = 4096.
TEST(HostStrip, RowsHoldFourBytesAPixelAndAvoidFourKilobyteAliasing) {
  for (std::uint16_t width : std::initializer_list<std::uint16_t>{1, 100, 1000, 1024, 2048, 3072, 4096}) {
    SCOPED_TRACE(::testing::Message() << "strip width " << width);
    zorvante::HostOptions options;
    options.stripWidth = width;
    zorvante::Host host(options);
    host::ImageBuffer* strip = host.Buffer(host.stripId());
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(zorvante::BufferWidth(strip), width);
    EXPECT_EQ(zorvante::BufferHeight(strip), host::kStripRows);
    const std::uint32_t stride = strip->pixelRowBytes;
    EXPECT_GE(stride, 4u * width);
    EXPECT_NE(stride % 4096, 0u);
    // Rows 16 apart must not meet at the same 4 KB offset either, nor within 32 bytes of it. A
    // stride of 4352 would pass the check above but fail here, as 16 x 4352 = 17 x 4096.
    const std::uint32_t apart = 16 * stride % 4096;
    EXPECT_TRUE(apart >= 32 && apart <= 4096 - 32)
        << "plane rows 0 and 16 lie " << apart << " bytes past a 4 KB multiple";
    EXPECT_GE(strip->alphaRowBytes, width);
    EXPECT_GE(strip->alphaOffset, host::ImageBuffer::kPixelPlane + host::kStripRows * stride);
    // The pixel plane, then the alpha plane, then the end of the block: with the check above, this
    // shows that the planes do not overlap and that both fit.
    const std::uint32_t end = strip->alphaOffset + host::kStripRows * strip->alphaRowBytes;
    EXPECT_LE(end, host.memory().HandleSize(host.BufferHandle(host.stripId())));
  }
}

// An uncompressed 24-bit or 32-bit picture gets rows of 3 x width bytes, in any row and pixel order;
// any other picture, and one the strip's block cannot hold so, the layout for every picture. The
// block never changes.
TEST(HostStrip, FitsItsRowsToPlainCopyPictures) {
  struct Case {
    const char* name;
    std::uint16_t stripWidth;
    std::uint8_t imageType;
    std::uint8_t depth;
    std::uint8_t descriptor;
    std::uint16_t width;
    std::uint16_t fittedRowBytes;  // 0: the layout for every picture
  };
  // A fitted row is 3 x width, as in 3 x 1920 = 5760, with alpha rows of at least width bytes in a
  // plane of their own. In the strip made for 100 pixels, width 140 needs 420 + 140 = 560 bytes a
  // row and fits; 149 needs 447 + 149 = 596 and does not. Width 2049 is refused for its width:
  // about 8196 bytes a row would fit in the 5 x 2048 = 10240 or more that the strip has.
  const Case cases[] = {
      {"24-bit 1920", 2048, 2, 24, 0x00, 1920, 5760},
      {"24-bit 2048", 2048, 2, 24, 0x00, 2048, 6144},
      {"24-bit 1", 2048, 2, 24, 0x00, 1, 3},
      {"24-bit, alpha bits set", 2048, 2, 24, 0x08, 640, 1920},
      {"top-left origin", 2048, 2, 24, 0x20, 640, 1920},
      {"right to left", 2048, 2, 24, 0x10, 640, 1920},
      {"32-bit", 2048, 2, 32, 0x08, 640, 1920},
      {"32-bit, top-left origin, right to left", 2048, 2, 32, 0x38, 640, 1920},
      {"16-bit", 2048, 2, 16, 0x00, 640, 0},
      {"run-length 24-bit", 2048, 10, 24, 0x00, 640, 0},
      {"grey", 2048, 3, 8, 0x00, 640, 0},
      {"no width", 2048, 2, 24, 0x00, 0, 0},
      {"wider than a picture can be", 2048, 2, 24, 0x00, 2049, 0},
      {"a narrow strip holds it", 100, 2, 24, 0x00, 100, 300},
      {"a narrow strip's block holds it so", 100, 2, 24, 0x00, 140, 420},
      {"a narrow strip's block is too small", 100, 2, 24, 0x00, 149, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zorvante::HostOptions options;
    options.stripWidth = c.stripWidth;
    zorvante::Host host(options);
    const std::uint32_t block = host.memory().HandleSize(host.BufferHandle(host.stripId()));
    // A copy of the record by value, taken before any fitting, to compare the layout with later.
    // The strip's own record is changed in place.
    const host::ImageBuffer whole = *host.Buffer(host.stripId());
    tga::Header header{};
    header.imageType = c.imageType;
    header.pixelDepth = c.depth;
    header.descriptor = c.descriptor;
    header.width = c.width;
    header.height = 40;

    host.FitStrip(header);
    const host::ImageBuffer* strip = host.Buffer(host.stripId());
    EXPECT_EQ(host.memory().HandleSize(host.BufferHandle(host.stripId())), block);
    // A picture that is not fitted leaves the record as it was byte for byte, and WidenStrip gives
    // false because there is nothing to undo.
    if (c.fittedRowBytes == 0) {
      EXPECT_EQ(std::memcmp(strip, &whole, sizeof whole), 0) << "the layout for every picture";
      EXPECT_FALSE(host.WidenStrip());
      continue;
    }
    EXPECT_EQ(strip->pixelRowBytes, c.fittedRowBytes);
    EXPECT_EQ(zorvante::BufferWidth(strip), c.width);
    EXPECT_EQ(zorvante::BufferHeight(strip), host::kStripRows);
    EXPECT_GE(strip->alphaRowBytes, c.width);
    // The alpha plane moves up to lie directly behind the shorter pixel rows, so its offset must
    // be read from the record again after a fit.
    EXPECT_EQ(strip->alphaOffset, host::ImageBuffer::kPixelPlane + host::kStripRows * c.fittedRowBytes);
    EXPECT_LE(strip->alphaOffset + host::kStripRows * strip->alphaRowBytes, block);
    // Fitting the same header twice must not start from the fitted layout and shrink it further.
    host.FitStrip(header);
    EXPECT_EQ(host.Buffer(host.stripId())->pixelRowBytes, c.fittedRowBytes) << "fitted again, unchanged";

    // Widening brings back the first layout exactly and gives true once; a second call finds
    // nothing to widen.
    EXPECT_TRUE(host.WidenStrip());
    EXPECT_EQ(std::memcmp(host.Buffer(host.stripId()), &whole, sizeof whole), 0);
    EXPECT_FALSE(host.WidenStrip()) << "widened already";
  }
}

// A released strip keeps its block and its layout, and its planes read as zeros but for the bytes
// of a page it shares with the record at the block's head or with whatever follows the block.
TEST(HostStrip, ReleasedStripKeepsItsLayoutAndReadsZeros) {
  for (const bool fitted : {false, true}) {
    SCOPED_TRACE(fitted ? "fitted" : "the layout for every picture");
    zorvante::Host host;
    if (fitted) {
      tga::Header header{};
      header.imageType = 2;
      header.pixelDepth = 24;
      header.width = 1920;
      header.height = 1080;
      host.FitStrip(header);
    }
    const std::uint32_t block = host.memory().HandleSize(host.BufferHandle(host.stripId()));
    auto* bytes = reinterpret_cast<std::uint8_t*>(host.Buffer(host.stripId()));
    const host::ImageBuffer record = *host.Buffer(host.stripId());
    // Fills both planes with a value other than zero, so that bytes the release left alone can be
    // told from those it cleared.
    std::memset(bytes + host::ImageBuffer::kPixelPlane, 0xA5, block - host::ImageBuffer::kPixelPlane);

    host.ReleaseStrip();
    // The address must be unchanged, as the loop below goes on reading through the pointer taken
    // before the release.
    ASSERT_EQ(reinterpret_cast<std::uint8_t*>(host.Buffer(host.stripId())), bytes);
    EXPECT_EQ(std::memcmp(bytes, &record, sizeof record), 0);
    EXPECT_EQ(host.memory().HandleSize(host.BufferHandle(host.stripId())), block);
    // Whole pages inside the block must read as zeros, while a page shared at either end may keep
    // its 0xA5. That allows for at most two pages: with pages of 4096 bytes, at least block - 8192
    // bytes must be zero.
    const auto kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t zeros = 0;
    for (std::uint32_t i = host::ImageBuffer::kPixelPlane; i < block; ++i) {
      ASSERT_TRUE(bytes[i] == 0 || bytes[i] == 0xA5) << i;
      zeros += bytes[i] == 0;
    }
    EXPECT_GE(zeros, block - 2 * kPage);
    // Written again, it holds what is written.
    std::memset(bytes + host::ImageBuffer::kPixelPlane, 0x3C, block - host::ImageBuffer::kPixelPlane);
    EXPECT_EQ(bytes[block / 2], 0x3C);
  }
}

// The host is still made when its strip cannot be. Both the host and its globals then give the id
// 0, which no buffer has.
TEST(HostStrip, WidthThatCannotBeHeldGivesNoStrip) {
  zorvante::HostOptions options;
  options.stripWidth = 20000;
  zorvante::Host host(options);
  EXPECT_EQ(host.stripId(), 0);
  EXPECT_EQ(host.globals().stripBufferId, 0);
}

// References count up from 1 in the order files are added, so 0 is free to mean no file. The path
// is kept as it was given, lower case included, and need not lead to an existing file.
TEST_F(HostTest, FileRecordsHoldPathAndType) {
  const std::uint16_t still = host().AddFile("D:\\PICS\\ONE.TGA", host::kTypeStill);
  const std::uint16_t sequence = host().AddFile("c:\\shots\\shot01.tga", host::kTypeSequence);
  EXPECT_EQ(still, 1);
  EXPECT_EQ(sequence, 2);
  const host::HostFileRecord* record = host().FileRecord(sequence);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::string(record->fileSpec.path), "c:\\shots\\shot01.tga");
  EXPECT_EQ(record->fileType, host::kTypeSequence);
  EXPECT_EQ(record->imageRecord.empty(), true);
  const std::uint8_t zeros[6] = {};
  EXPECT_EQ(std::memcmp(record->fileSpec.specHeader, zeros, sizeof zeros), 0);
  EXPECT_EQ(host().FileRecord(3), nullptr);
  EXPECT_EQ(host().FileRecord(0), nullptr);
}

TEST_F(HostTest, FileRecordPathLimits) {
  struct Case {
    std::string path;
    bool accepted;
  };
  // 3 + 256 = 259 characters is the longest path taken; one more is refused. With the terminating
  // null, checked below, the longest fills 260 bytes.
  const std::string longest = "D:\\" + std::string(256, 'A');
  const Case cases[] = {
      {longest, true},
      {longest + "B", false},
      {"", false},
      {std::string("D:\\A\0B", 6), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "path of " << c.path.size() << " characters");
    const std::uint16_t fileRef = host().AddFile(c.path, host::kTypeStill);
    EXPECT_EQ(fileRef != 0, c.accepted);
    if (fileRef != 0) {
      const host::FileSpec& fileSpec = host().FileRecord(fileRef)->fileSpec;
      EXPECT_EQ(std::string(fileSpec.path, c.path.size()), c.path);
      EXPECT_EQ(fileSpec.path[c.path.size()], '\0');
    }
  }
}

TEST_F(HostTest, RemoveFileFreesTheRecordAndItsImageRecord) {
  // Counted before the file is added, so that after the removal the number must be back to this
  // one: one handle for the record and one for the image record.
  const std::size_t handles = memory().liveHandles();
  const std::uint16_t fileRef = AddStill("A.TGA");
  host::HostFileRecord* record = host().FileRecord(fileRef);
  const HostHandle image = memory().AllocHandle(1052);
  static_cast<std::uint8_t*>(*image)[0] = 0x5A;
  // From here the block goes with the file record: RemoveFile frees it, and the test must not.
  record->imageRecord.set(image);
  ASSERT_NE(host().ImageRecord(fileRef), nullptr);
  EXPECT_EQ(static_cast<std::uint8_t*>(host().ImageRecord(fileRef))[0], 0x5A);
  EXPECT_EQ(memory().liveHandles(), handles + 2);

  EXPECT_TRUE(host().RemoveFile(fileRef));
  EXPECT_EQ(memory().liveHandles(), handles);
  EXPECT_EQ(host().FileRecord(fileRef), nullptr);
  EXPECT_FALSE(host().RemoveFile(fileRef));
}

TEST_F(HostTest, ImageRecordIsNullUntilImported) {
  const std::uint16_t fileRef = AddStill("A.TGA");
  EXPECT_EQ(host().ImageRecord(fileRef), nullptr);
  // Shaped like a handle, a pointer to a pointer, but it does not come from the host's memory, so
  // ImageRecord gives null and does not follow it.
  int notAHostBlock = 0;
  void* pointer = &notAHostBlock;
  host().FileRecord(fileRef)->imageRecord.set(&pointer);
  EXPECT_EQ(host().ImageRecord(fileRef), nullptr) << "a handle the host did not give";
  // Taken out again, so that the clean-up of the file record does not meet a handle to a local
  // variable.
  host().FileRecord(fileRef)->imageRecord.set(nullptr);
}

TEST_F(HostTest, BuffersHaveIdsAndTheStripIsOne) {
  const std::uint16_t a = host().CreateBuffer(640, 360);
  const std::uint16_t b = host().CreateBuffer(1, 1);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_NE(a, host().stripId());
  EXPECT_NE(b, host().stripId());
  EXPECT_EQ(zorvante::BufferWidth(host().Buffer(a)), 640);
  EXPECT_EQ(zorvante::BufferHeight(host().Buffer(a)), 360);
  // A side of zero and a size beyond the largest block both give the id 0 and make no buffer.
  EXPECT_EQ(host().CreateBuffer(0, 10), 0);
  EXPECT_EQ(host().CreateBuffer(20000, 20000), 0) << "more than the host's largest block";

  // The strip has an id like other buffers, but FreeBuffer refuses it, as the globals go on naming
  // it.
  EXPECT_FALSE(host().FreeBuffer(host().stripId()));
  EXPECT_TRUE(host().FreeBuffer(a));
  EXPECT_FALSE(host().FreeBuffer(a));
  // A freed id leads nowhere, through the host or through the service, while the other buffer
  // keeps its handle.
  EXPECT_EQ(host().Buffer(a), nullptr);
  EXPECT_EQ(host::HostGetImageBuffer(a), nullptr);
  EXPECT_EQ(host::HostGetImageBuffer(b), host().BufferHandle(b));
}

TEST_F(HostTest, ServiceCallsAreLoggedInOrderWithArgumentsAndResults) {
  const std::uint16_t fileRef = AddStill("A.TGA");
  const std::uint8_t bytes[] = {1, 2, 3};
  WriteFile("A.TGA", bytes);
  const std::uint16_t destination = host().CreateBuffer(4, 4);
  // The comparison below is by position, so the log has to start empty here.
  host().ClearCalls();

  host::HostGlobals* globals = host::HostGetGlobals();
  const HostHandle record = host::HostGetFileRecord(fileRef);
  const std::int16_t file = host::HostOpenFile(fileRef);
  void* block = host::HostAllocPtr(10);
  host::HostFreePtr(block);
  const HostHandle image = host::HostAllocHandle(1052);
  const HostHandle strip = host::HostGetImageBuffer(globals->stripBufferId);
  host::RECT from = MakeRect(0, 16, 4, 20);
  host::RECT to = MakeRect(0, 0, 4, 4);
  // Both buffer addresses are taken after the last service call that comes before the copy; a
  // service called in between could move the blocks and make them stale.
  host::ImageBuffer* stripBuffer = host::Deref<host::ImageBuffer>(strip);
  host::ImageBuffer* destinationBuffer = host().Buffer(destination);
  host::HostCopyRect(stripBuffer, destinationBuffer, &from, &to);
  host::HostCloseFile(fileRef);

  ASSERT_GE(file, 0);
  ASSERT_NE(image, nullptr);
  struct Expected {
    Service service;
    std::vector<std::int64_t> args;
    std::int64_t result;
  };
  // One entry per call above, in the same order. The log also shows arguments the calls left to
  // their defaults: the 0 of HostOpenFile and the last two of HostCopyRect. Services that return
  // nothing are logged with 0 when they succeed.
  const Expected expected[] = {
      {Service::kHostGetGlobals, {}, Address(globals)},
      {Service::kHostGetFileRecord, {fileRef}, Address(record)},
      {Service::kHostOpenFile, {fileRef, 0}, file},
      {Service::kHostAllocPtr, {10}, Address(block)},
      {Service::kHostFreePtr, {Address(block)}, 0},
      {Service::kHostAllocHandle, {1052}, Address(image)},
      {Service::kHostGetImageBuffer, {host().stripId()}, Address(strip)},
      {Service::kHostCopyRect,
       {Address(stripBuffer), Address(destinationBuffer), Address(&from), Address(&to), 0, 0},
       0},
      {Service::kHostCloseFile, {fileRef}, 0},
  };
  const auto& calls = host().calls();
  // Has to stop the test on a difference, because the loop uses one index for both lists.
  ASSERT_EQ(calls.size(), std::size(expected));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "call " << i);
    EXPECT_EQ(calls[i].service, expected[i].service);
    EXPECT_EQ(calls[i].args, expected[i].args);
    EXPECT_EQ(calls[i].result, expected[i].result);
  }
  // Entry 7 is the copy. Its arguments hold no more than the addresses of the rectangles, so the
  // log keeps the rectangles' contents as well.
  const zorvante::ServiceCall& copy = calls[7];
  EXPECT_EQ(std::memcmp(&copy.sourceRect, &from, sizeof from), 0);
  EXPECT_EQ(std::memcmp(&copy.destinationRect, &to, sizeof to), 0);
  // No file record owns this block, so the test frees it.
  memory().FreeHandle(image);
}

TEST_F(HostTest, ServicesGiveFailureValuesForUnknownReferences) {
  EXPECT_EQ(host::HostGetFileRecord(7), nullptr);
  EXPECT_EQ(host::HostOpenFile(7), -1);
  EXPECT_EQ(host::HostGetImageBuffer(0), nullptr);
  EXPECT_EQ(host::HostGetImageBuffer(999), nullptr);
  int local = 0;
  // HostFreePtr returns nothing, so the -1 for a pointer the host did not allocate shows in the
  // log alone.
  host::HostFreePtr(&local);
  EXPECT_EQ(host().calls().back().result, -1);
  // Position 0 makes the next allocation fail. The service gives a null handle, which the log
  // holds as 0.
  memory().FailAllocationAt(0);
  EXPECT_EQ(host::HostAllocHandle(1052), nullptr);
  EXPECT_EQ(host().calls().back().result, 0);
}

// The scope makes and destroys a host first, so the services are tried after one has gone. Those
// with a result must give their failure value; HostCloseFile and HostFreePtr have none and just
// have to return.
TEST(HostServices, WithoutAHostEveryServiceFailsSafely) {
  { TestHost bound; }
  ASSERT_EQ(zorvante::Host::Current(), nullptr);
  host::RECT rect = MakeRect(0, 0, 1, 1);
  EXPECT_EQ(host::HostCopyRect(nullptr, nullptr, &rect, &rect), -1);
  EXPECT_EQ(host::HostGetFileRecord(1), nullptr);
  EXPECT_EQ(host::HostOpenFile(1), -1);
  host::HostCloseFile(1);
  EXPECT_EQ(host::HostAllocPtr(8), nullptr);
  EXPECT_EQ(host::HostAllocHandle(8), nullptr);
  host::HostFreePtr(nullptr);
  EXPECT_EQ(host::HostGetImageBuffer(1), nullptr);
  EXPECT_EQ(host::HostGetGlobals(), nullptr);
}

TEST(HostServices, ExportTableFollowsTheServiceTable) {
  const win16::HMODULE module = zorvante::RegisterHostModule();
  ASSERT_NE(module, 0);
  // A second registration gives the module that is there already, so callers need not keep track
  // of whether they were first.
  EXPECT_EQ(zorvante::RegisterHostModule(), module) << "registered once";
  EXPECT_EQ(win16::GetModuleHandle(host::kHostModule), module);
  const win16::ModuleDescriptor* descriptor = win16::GetModuleDescriptor(module);
  ASSERT_NE(descriptor, nullptr);
  // The equal count, together with finding every service by its ordinal below, leaves no room for
  // an export that the service table does not list.
  EXPECT_EQ(descriptor->exports.size(), host::kServices.size());
  for (const host::ServiceInfo& service : host::kServices) {
    SCOPED_TRACE(service.name);
    const win16::ExportEntry* entry = win16::FindExport(module, static_cast<std::uint16_t>(service.ordinal));
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, service.name);
    EXPECT_EQ(entry->argWords, service.argWords);
    EXPECT_NE(entry->function, nullptr);
  }
  EXPECT_EQ(win16::FindExport(module, 1), nullptr);
  EXPECT_EQ(win16::FindExport(module, 3), nullptr);
}

TEST_F(HostTest, CopyRectServiceTakesOnlyTheHostsBuffersAtTheirPresentAddresses) {
  const std::uint16_t destination = host().CreateBuffer(4, 4);
  host::ImageBuffer* strip = host().Buffer(host().stripId());
  // The source pixel is not zero, so a copy that should have been refused would show in the
  // destination, which must still read zeros after the three refusals.
  zorvante::SetPixel(strip, 0, 16, {1, 2, 3, 4});
  // Left, top, right and bottom, the last two exclusive: one pixel, taken from row 16 of the strip
  // to row 0 of the destination.
  host::RECT from = MakeRect(0, 16, 1, 17);
  host::RECT to = MakeRect(0, 0, 1, 1);
  // Large enough to hold a buffer record and some pixels, so it is refused for not being one of
  // the host's buffers.
  std::vector<std::uint8_t> foreign(host::ImageBuffer::kPixelPlane + 64);
  auto* foreignBuffer = reinterpret_cast<host::ImageBuffer*>(foreign.data());

  EXPECT_EQ(host::HostCopyRect(foreignBuffer, host().Buffer(destination), &from, &to), -1);
  EXPECT_EQ(host::HostCopyRect(strip, foreignBuffer, &from, &to), -1);
  EXPECT_EQ(host::HostCopyRect(strip, host().Buffer(destination), nullptr, &to), -1);
  EXPECT_EQ(zorvante::PixelAt(host().Buffer(destination), 0, 0), (zorvante::Bgra{0, 0, 0, 0}));

  EXPECT_EQ(host::HostCopyRect(strip, host().Buffer(destination), &from, &to), 0);
  EXPECT_EQ(zorvante::PixelAt(host().Buffer(destination), 0, 0), (zorvante::Bgra{1, 2, 3, 4}));
}

// A copy of a picture without alpha need not write the alpha plane of a destination that holds
// only zeros; whatever else the destination went through, every copy must leave the source's alpha.
TEST_F(HostTest, EveryCopyLeavesTheSourcesAlphaWhatTheDestinationHeldBefore) {
  constexpr int kWidth = 5;
  constexpr int kHeight = 4;
  // Fills the strip, copies it and compares every pixel. Column and row go into the first two
  // channels so that a misplaced pixel shows, and the third holds the step's alpha value so that
  // successive copies differ. With alpha 0x33 and alphaRow 2, rows 0 and 1 get alpha 0 and rows 2
  // and 3 get 0x33.
  const auto copy = [&](std::uint16_t id, std::uint8_t alpha, int alphaRow = 0) {
    host::ImageBuffer* strip = host().Buffer(host().stripId());
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        zorvante::SetPixel(strip, x, y,
                           {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), alpha,
                            static_cast<std::uint8_t>(y >= alphaRow ? alpha : 0)});
    // As the plug-in does: the destination from its handle, not handed out by Buffer().
    host::RECT rect = MakeRect(0, 0, kWidth, kHeight);
    ASSERT_EQ(host::HostCopyRect(strip, host::Deref<host::ImageBuffer>(host().BufferHandle(id)), &rect, &rect), 0);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        ASSERT_EQ(zorvante::PixelAt(host::Deref<host::ImageBuffer>(host().BufferHandle(id)), x, y),
                  (zorvante::Bgra{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), alpha,
                                  static_cast<std::uint8_t>(y >= alphaRow ? alpha : 0)}))
            << "pixel " << x << ", " << y;
  };
  // What is done to a new destination, in turn: a copy whose rows from `from` on have this alpha
  // (and zeros above), alpha written through Buffer(), the pixel plane alone written through
  // PixelBuffer() (as the PNG writer does), or Host::ClearBuffer.
  enum class Do { kCopy, kWriteAlpha, kWritePixels, kClear };
  struct Step {
    Do what;
    std::uint8_t alpha = 0;
    int from = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    zorvante::BufferShape shape{kWidth, kHeight, 0, 0};
  };
  // Most lists end in or contain a copy without alpha after something else touched the
  // destination. If the host wrongly took the alpha plane for zeros, the old value, such as 0x55
  // or 0x77, would show through. The case with alpha from the third row on catches a host that
  // judges a copy by its first rows. The two shapes set the pixel row size: 3 x 5 + 1 = 16 bytes
  // and 4 x 5 + 1 = 21.
  const Case cases[] = {
      {"just made", {{Do::kCopy}, {Do::kCopy}}},
      {"alpha written through Buffer()", {{Do::kWriteAlpha, 0x77}, {Do::kCopy}}},
      {"a copy with alpha, then one without", {{Do::kCopy, 0x55}, {Do::kCopy}}},
      {"alpha from the third row of a copy on", {{Do::kCopy, 0x33, 2}, {Do::kCopy}}},
      {"cleared, then copied into",
       {{Do::kWriteAlpha, 0x77}, {Do::kClear}, {Do::kCopy}, {Do::kCopy, 0x11}, {Do::kCopy}}},
      {"a copy with alpha, cleared, then one without", {{Do::kCopy, 0x55}, {Do::kClear}, {Do::kCopy}}},
      {"pixels written over, cleared, then copied into",
       {{Do::kClear}, {Do::kWritePixels}, {Do::kClear}, {Do::kCopy}, {Do::kWritePixels}, {Do::kClear}}},
      {"rows of a filtered PNG row's size",
       {{Do::kCopy, 0x55}, {Do::kWritePixels}, {Do::kClear}, {Do::kCopy}},
       {kWidth, kHeight, 3 * kWidth + 1, 0}},
      {"alpha rows beside the pixel rows",
       {{Do::kCopy, 0x55}, {Do::kClear}, {Do::kCopy}, {Do::kWriteAlpha, 0x77}, {Do::kClear}, {Do::kCopy, 0x11}},
       {kWidth, kHeight, 4 * kWidth + 1, 0, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t id = host().CreateBuffer(c.shape);
    ASSERT_NE(id, 0);
    for (const Step& step : c.steps) {
      if (step.what == Do::kCopy) {
        copy(id, step.alpha, step.from);
      } else if (step.what == Do::kClear) {
        // Checked through the handle as well, so that the look at the result does not itself count
        // as handing out the buffer for writing.
        ASSERT_TRUE(host().ClearBuffer(id));
        for (int y = 0; y < kHeight; ++y)
          for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(zorvante::PixelAt(host::Deref<host::ImageBuffer>(host().BufferHandle(id)), x, y),
                      (zorvante::Bgra{0, 0, 0, 0}))
                << "pixel " << x << ", " << y;
      } else if (step.what == Do::kWritePixels) {
        // Writes full rows, padding included, and is not checked by itself: what counts is that
        // the clear or copy after it leaves none of 0xC3 in the pixels.
        host::ImageBuffer* buffer = host().PixelBuffer(id);
        for (int row = 0; row < kHeight; ++row) std::memset(buffer->pixelRow(row), 0xC3, buffer->pixelRowBytes);
      } else {
        host::ImageBuffer* buffer = host().Buffer(id);
        for (int y = 0; y < kHeight; ++y)
          for (int x = 0; x < kWidth; ++x) zorvante::SetPixel(buffer, x, y, {9, 9, 9, step.alpha});
      }
    }
  }
  // ClearBuffer, like FreeBuffer, refuses the strip.
  EXPECT_FALSE(host().ClearBuffer(host().stripId()));
}

TEST_F(HostTest, OpenFileIsReadOnlyAtTheFirstByte) {
  const std::vector<std::uint8_t> bytes = {0x10, 0x20, 0x30, 0x40, 0x50};
  WriteFile("PICS/Shot.tga", bytes);
  const std::uint16_t fileRef = AddStill("PICS/Shot.tga");
  const std::int16_t file = host::HostOpenFile(fileRef);
  ASSERT_GE(file, 0);
  EXPECT_EQ(host().openFiles(), 1);
  EXPECT_EQ(win16::_llseek(file, 0, win16::kSeekCur), 0);
  std::uint8_t read[8] = {};
  // Asks for 8 bytes of a file that has 5: the read gives what there is, starting at the first
  // byte.
  EXPECT_EQ(win16::_lread(file, read, sizeof read), bytes.size());
  EXPECT_EQ(std::vector<std::uint8_t>(read, read + bytes.size()), bytes);
  EXPECT_EQ(win16::_lwrite(file, bytes.data(), 1), static_cast<win16::UINT>(-1)) << "opened for reading";
  host::HostCloseFile(fileRef);
  EXPECT_EQ(host().openFiles(), 0);
}

TEST_F(HostTest, OpenFileFailures) {
  const std::uint8_t bytes[] = {1};
  WriteFile("A.TGA", bytes);
  const std::uint16_t present = AddStill("A.TGA");
  const std::uint16_t missing = AddStill("MISSING.TGA");
  // A file that does not exist can still have a reference; it is the open that fails. Neither
  // failure may count as an open file.
  EXPECT_EQ(host::HostOpenFile(missing), -1);
  EXPECT_EQ(host::HostOpenFile(0), -1);
  EXPECT_EQ(host().openFiles(), 0);

  // Counted from this call and from 0: the first open below works, the second fails, and the third
  // works again. The failed opens above do not count.
  host().FailOpenAt(1);
  std::vector<std::int16_t> results;
  for (int i = 0; i < 3; ++i) {
    const std::int16_t file = host::HostOpenFile(present);
    results.push_back(file);
    // A failed open has nothing to close, so a close here would take the balance off by one.
    if (file >= 0) host::HostCloseFile(present);
  }
  EXPECT_GE(results[0], 0);
  EXPECT_EQ(results[1], -1);
  EXPECT_GE(results[2], 0) << "fails once";
}

TEST_F(HostTest, CloseFileClosesTheLatestOpenOfItsFile) {
  const std::uint8_t bytes[] = {1, 2, 3, 4};
  WriteFile("A.TGA", bytes);
  const std::uint16_t fileRef = AddStill("A.TGA");
  const std::int16_t first = host::HostOpenFile(fileRef);
  const std::int16_t second = host::HostOpenFile(fileRef);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // Closes are given the file and not the handle, so with two opens of one file the later one goes
  // first, as the two reads below show.
  host::HostCloseFile(fileRef);
  std::uint8_t byte = 0;
  EXPECT_EQ(win16::_lread(first, &byte, 1), 1u) << "the first open is still open";
  EXPECT_EQ(win16::_lread(second, &byte, 1), static_cast<win16::UINT>(-1));
  host::HostCloseFile(fileRef);
  EXPECT_EQ(host().openFiles(), 0);
  EXPECT_EQ(host().calls().back().result, 0);
  host::HostCloseFile(fileRef);
  EXPECT_EQ(host().calls().back().result, -1) << "nothing left to close";
  // The third close was one too many on purpose, which the fixture's check at the end of a test
  // would report.
  SkipFileBalanceCheck();
}

TEST_F(HostTest, RemovingAFileClosesWhatIsOpen) {
  const std::uint8_t bytes[] = {1};
  WriteFile("A.TGA", bytes);
  const std::uint16_t fileRef = AddStill("A.TGA");
  ASSERT_GE(host::HostOpenFile(fileRef), 0);
  EXPECT_TRUE(host().RemoveFile(fileRef));
  EXPECT_EQ(host().openFiles(), 0);
  // The file was closed by RemoveFile and not by the close service, so opens and closes through
  // the services do not match here.
  SkipFileBalanceCheck();
}

class HostMovingTest : public MovingHostTest {};

// In both modes the handles and the contents stay the same; the addresses behind the handles
// change in moving mode alone.
TEST_P(HostMovingTest, HandleBlocksMoveOnReturnFromEveryServiceOnlyInMovingMode) {
  const bool moving = GetParam();
  const std::uint16_t fileRef = AddStill("A.TGA");
  const HostHandle record = host::HostGetFileRecord(fileRef);
  const HostHandle strip = host::HostGetImageBuffer(host().stripId());
  zorvante::SetPixel(host::Deref<host::ImageBuffer>(strip), 5, 20, {9, 8, 7, 6});
  host::HostGlobals* globals = host::HostGetGlobals();
  const HostHandle table = globals->fileTypeTable.get();

  // Taken after the last service call of the preparation, so the one call to HostGetGlobals below
  // is all that can move the blocks between the two looks.
  const void* recordBefore = *record;
  const void* stripBefore = *strip;
  const void* tableBefore = *table;
  EXPECT_EQ(host::HostGetGlobals(), globals) << "the globals never move";

  EXPECT_EQ(*record != recordBefore, moving);
  EXPECT_EQ(*strip != stripBefore, moving);
  EXPECT_EQ(*table != tableBefore, moving);
  EXPECT_EQ(host::HostGetFileRecord(fileRef), record) << "a handle stays the same";
  // The contents must have moved with their blocks: the path, the pixel set before the move and
  // the type table are read through the handles at their new places.
  EXPECT_EQ(std::string(host::Deref<host::HostFileRecord>(record)->fileSpec.path), "D:\\A.TGA");
  EXPECT_EQ(zorvante::PixelAt(host::Deref<host::ImageBuffer>(strip), 5, 20), (zorvante::Bgra{9, 8, 7, 6}));
  EXPECT_EQ(TypeTable(host())->lastIndex, 1);
}

TEST_P(HostMovingTest, CopyRectRefusesAStaleBufferAddress) {
  // Kept across the service call below on purpose. In moving mode the strip has left this address
  // by the time of the copy, which must give -1; otherwise the address is still the present one
  // and the copy gives 0.
  host::ImageBuffer* stale = host().Buffer(host().stripId());
  const std::uint16_t destination = host().CreateBuffer(2, 2);
  host::HostGetGlobals();
  host::RECT rect = MakeRect(0, 0, 2, 2);
  // The destination's address is taken after that service call and is a present one, so a refusal
  // can be due to the source alone.
  const std::int16_t result = host::HostCopyRect(stale, host().Buffer(destination), &rect, &rect);
  EXPECT_EQ(result, GetParam() ? -1 : 0);
}

// Bool() gives false and true, so each test of the suite runs once with fixed blocks and once with
// moving ones.
INSTANTIATE_TEST_SUITE_P(Memory, HostMovingTest, ::testing::Bool(), kerva_test::MovingName);

}  // namespace
