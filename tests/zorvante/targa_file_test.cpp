// The host's own reading of Targa files (header, image ID, footer, extension area) and its alpha
// decision for drawn pictures.
#include "zorvante/targa_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kernel_sets.h"
#include "tgawriter/tga_writer.h"
#include "zorvante/copy_kernels.h"
#include "zorvante/image.h"

namespace {

using tgawriter::EncodeTga;
using tgawriter::Picture;
using zorvante::AlphaChoice;
using zorvante::AlphaUse;
using zorvante::Bgra;
using zorvante::TargaFileError;

// A picture of 3 by 2 pixels in one colour: the tests that use it look at the header, ID and tail,
// so the pixels do not matter.
std::vector<std::uint8_t> SmallFile(const tgawriter::Options& options) {
  return EncodeTga(Picture::Filled(3, 2, 0x112233), options);
}

// Takes the characters without a closing NUL, so the length of an image ID is exactly the length
// of the text.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Reads a file that must be accepted. A failure is recorded but does not stop the test, and empty
// info is returned in place of a missing value, so callers can go on without following an empty
// optional.
zorvante::TargaFileInfo Read(const std::vector<std::uint8_t>& file) {
  zorvante::TargaFileResult result = zorvante::ReadTargaBytes(file);
  EXPECT_EQ(result.error, TargaFileError::kNone);
  return result.info.value_or(zorvante::TargaFileInfo{});
}

TEST(TargaFileHeader, GivesEveryFieldOfTheHeader) {
  tgawriter::Options options;
  options.imageType = 9;
  options.pixelDepth = 8;
  options.colourMap = {0x010203, 0x040506};
  options.mapFirst = 7;
  options.mapEntrySize = 24;
  options.xOrigin = 640;
  // The two bytes differ, so a reader that swapped them would give 0x3412.
  options.yOrigin = 0x1234;
  options.topFirst = true;
  options.rightToLeft = true;
  options.alphaBits = 1;
  const auto file = SmallFile(options);
  const auto info = Read(file);

  EXPECT_EQ(info.fileBytes, file.size());
  // The header struct must have the same byte layout as the file, with no padding, for this
  // compare to hold.
  EXPECT_EQ(std::memcmp(&info.header, file.data(), sizeof info.header), 0);
  EXPECT_EQ(info.header.imageType, 9);
  EXPECT_EQ(info.header.mapFirst, 7);
  // The length comes from the two entries in the colour map; the options never state it.
  EXPECT_EQ(info.header.mapLength, 2);
  EXPECT_EQ(info.header.xOrigin, 640);
  EXPECT_EQ(info.header.yOrigin, 0x1234);
  EXPECT_EQ(info.header.width, 3);
  EXPECT_EQ(info.header.height, 2);
  // One alpha bit in the low four bits gives 0x01, right-to-left adds 0x10 and top row first adds
  // 0x20, which makes 0x31.
  EXPECT_EQ(info.header.descriptor, 0x31);
  EXPECT_FALSE(info.footer);
  EXPECT_FALSE(info.extension);
}

// NULs at the end are taken as padding and dropped before the text is judged. What is left must be
// printable and not empty: 'a', 'b', 'c', 0, 0 gives "abc", while a NUL between letters gives no
// text at all.
TEST(TargaFileHeader, ImageIdIsTextOnlyWhenPrintable) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> id;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"text", Bytes("frame 07 of SHOT"), "frame 07 of SHOT"},
      {"text padded with NULs", {'a', 'b', 'c', 0, 0}, "abc"},
      {"control byte", {'a', 0x01, 'c'}, std::nullopt},
      {"high byte", {'a', 0xE9, 'c'}, std::nullopt},
      {"NUL inside", {'a', 0, 'c'}, std::nullopt},
      {"all NULs", {0, 0, 0}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tgawriter::Options options;
    options.imageId = c.id;
    const auto info = Read(SmallFile(options));
    // The raw bytes are kept in full, padding included, whether or not they make a text.
    EXPECT_EQ(info.imageId, c.id);
    EXPECT_EQ(info.idText, c.text);
  }
}

TEST(TargaFileHeader, ImageIdCutByTheEndOfTheFileKeepsWhatIsThere) {
  tgawriter::Options options;
  options.imageId = Bytes("0123456789");
  // Leaves the header and four bytes of an ID that the header says is ten long.
  const auto file = tgawriter::CutShort(SmallFile(options), tgawriter::kHeaderBytes + 4);
  const auto info = Read(file);
  // The header keeps the length as written, so idLength may be larger than imageId.size(); code
  // that walks the ID must use the size of imageId.
  EXPECT_EQ(info.header.idLength, 10);
  EXPECT_EQ(info.imageId, Bytes("0123"));
}

TEST(TargaFileHeader, FewerThan18BytesIsTooShort) {
  // One byte short of a header is the largest file that must be refused; the empty file below is
  // the smallest.
  const auto file = tgawriter::CutShort(SmallFile({}), tgawriter::kHeaderBytes - 1);
  const auto result = zorvante::ReadTargaBytes(file);
  EXPECT_EQ(result.error, TargaFileError::kTooShort);
  EXPECT_FALSE(result.info);
  EXPECT_EQ(zorvante::ReadTargaBytes({}).error, TargaFileError::kTooShort);
}

TEST(TargaFileTail, FooterWithoutExtensionArea) {
  tgawriter::Options options;
  options.footer = true;
  const auto info = Read(SmallFile(options));
  EXPECT_TRUE(info.footer);
  // An offset of 0 in the footer means there is no extension area. That is a valid file, so no
  // problem is reported.
  EXPECT_EQ(info.extensionOffset, 0u);
  EXPECT_FALSE(info.extension);
  EXPECT_FALSE(info.extensionProblem);
}

TEST(TargaFileTail, ExtensionAreaFieldsAreDecoded) {
  tgawriter::Extension extension;
  // The trailing spaces are padding and must be gone from the author that is read back.
  extension.author = "Ada Quist   ";
  // Four lines of 80 characters, each closed by a NUL.
  extension.comments = std::string(80, 'c') + std::string(1, '\0') + "second line";
  // Month, day, year, hour, minute, second. All six values differ, so two fields read in the wrong
  // order cannot pass.
  extension.stamp = {12, 31, 1993, 23, 59, 58};
  extension.jobName = "SHOT";
  extension.jobTime = {1, 2, 3};
  extension.software = "Frame Tool";
  extension.softwareVersion = 203;
  extension.versionLetter = 'b';
  extension.keyColour = 0xFF00FF00;
  extension.aspectNumerator = 4;
  extension.aspectDenominator = 3;
  extension.gammaNumerator = 22;
  extension.gammaDenominator = 10;
  extension.attributesType = 4;
  tgawriter::Options options;
  options.extension = extension;
  // The encoder fills this in with where it put the parts, so the offset read from the footer is
  // compared with the real place and not with a number worked out here.
  tgawriter::Layout layout;
  const auto file = EncodeTga(Picture::Filled(3, 2, 0), options, &layout);
  const auto info = Read(file);

  ASSERT_TRUE(info.footer);
  EXPECT_EQ(info.extensionOffset, layout.extensionOffset);
  EXPECT_FALSE(info.extensionProblem);
  // Stops the test when there is no extension, because the next line follows the optional.
  ASSERT_TRUE(info.extension);
  const zorvante::TargaExtension& read = *info.extension;
  EXPECT_EQ(read.size, tgawriter::kExtensionBytes);
  EXPECT_EQ(read.author, "Ada Quist");
  // The second line starts at byte 81, after 80 characters and their NUL. The two lines left blank
  // do not appear in the list.
  EXPECT_EQ(read.comments, (std::vector<std::string>{std::string(80, 'c'), "second line"}));
  EXPECT_EQ(read.stamp, (std::array<std::uint16_t, 6>{12, 31, 1993, 23, 59, 58}));
  EXPECT_EQ(read.jobName, "SHOT");
  EXPECT_EQ(read.jobTime, (std::array<std::uint16_t, 3>{1, 2, 3}));
  EXPECT_EQ(read.software, "Frame Tool");
  EXPECT_EQ(read.softwareVersion, 203);
  EXPECT_EQ(read.versionLetter, 'b');
  EXPECT_EQ(read.keyColour, 0xFF00FF00u);
  EXPECT_EQ(read.aspectNumerator, 4);
  EXPECT_EQ(read.aspectDenominator, 3);
  EXPECT_EQ(read.gammaNumerator, 22);
  EXPECT_EQ(read.gammaDenominator, 10);
  EXPECT_EQ(read.attributesType, 4);
}

TEST(TargaFileTail, TextFieldsShowOnlyPrintableCharacters) {
  tgawriter::Extension extension;
  // Six bytes go in: 'A', a tab, 'B', 0x7F and the two bytes of one UTF-8 letter. Each byte that
  // is not printable ASCII turns into its own '?', so the letter gives two of them.
  extension.author = std::string("A\tB\x7F") + "\xC3\xA9";
  tgawriter::Options options;
  options.extension = extension;
  const auto info = Read(SmallFile(options));
  ASSERT_TRUE(info.extension);
  EXPECT_EQ(info.extension->author, "A?B???");
}

// Each case damages one value in a good file. A changed signature means there is no footer at all,
// which is not a problem to report; a bad offset or size behind a good signature is one. In both
// situations the extension must stay empty.
TEST(TargaFileTail, BrokenTailsAreNoticedAndNeverReadOutside) {
  tgawriter::Options options;
  options.extension = tgawriter::Extension{};
  tgawriter::Layout layout;
  const auto good = EncodeTga(Picture::Filled(3, 2, 0), options, &layout);
  // The footer starts with two 32-bit offsets, the extension's first, so the signature begins at
  // byte 8.
  constexpr std::size_t kSignatureAt = 8;

  struct Case {
    const char* name;
    std::size_t offset;  // where a 16- or 32-bit value is patched in
    std::uint32_t value;
    // Picks a patch of four bytes. Otherwise one byte is written when the place is in the footer,
    // and two bytes when it is before it.
    bool wide;
    bool footer;
    bool problem;
  };
  // The offset 0xFFFFFFF0 is chosen to wrap: adding an area of 495 bytes in 32 bits gives 479,
  // which could look like an end inside the file. The offset 100 bytes before the footer starts
  // inside the file but leaves too little room. The size 494 is one less than the area needs.
  const Case cases[] = {
      {"signature changed", layout.footerOffset + kSignatureAt, 'X', false, false, false},
      {"extension past the end", layout.footerOffset, 0xFFFFFFF0u, true, true, true},
      {"extension overlapping the footer", layout.footerOffset, static_cast<std::uint32_t>(layout.footerOffset - 100),
       true, true, true},
      {"extension inside the header", layout.footerOffset, 4, true, true, true},
      {"extension size too small", layout.extensionOffset, 494, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the good file each time, so the damage of one case does not add to the next.
    auto file = good;
    if (c.wide) {
      // Writes the lowest byte first, the order in which Targa files store numbers.
      for (int i = 0; i < 4; ++i) file[c.offset + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
    } else if (c.offset >= layout.footerOffset) {
      file[c.offset] = static_cast<std::uint8_t>(c.value);
    } else {
      tgawriter::PutLe16(file, c.offset, static_cast<std::uint16_t>(c.value));
    }
    const auto info = Read(file);
    EXPECT_EQ(info.footer, c.footer);
    EXPECT_EQ(info.extensionProblem.has_value(), c.problem);
    EXPECT_FALSE(info.extension);
  }
}

// A file cut anywhere is read from what is there: the header when 18 bytes are, the tail never.
TEST(TargaFileTail, EveryCutOfAFileIsReadFromWhatIsThere) {
  tgawriter::Options options;
  options.imageId = Bytes("cut");
  options.extension = tgawriter::Extension{};
  const auto file = SmallFile(options);
  // Stops one byte before the full size, so each length really is a cut.
  for (std::size_t length = 0; length < file.size(); ++length) {
    SCOPED_TRACE(length);
    const auto cut = tgawriter::CutShort(file, length);
    const auto result = zorvante::ReadTargaBytes(cut);
    ASSERT_EQ(result.error, length < tgawriter::kHeaderBytes ? TargaFileError::kTooShort : TargaFileError::kNone);
    if (!result.info) continue;
    // The ID grows with the cut up to its three bytes: a length of 20 leaves 2 of them. The
    // subtraction cannot wrap, since shorter files than a header have left the loop already.
    EXPECT_EQ(result.info->imageId.size(), std::min<std::size_t>(3, length - tgawriter::kHeaderBytes));
    // The footer is looked for at the end of the file, so losing even the last byte loses it, and
    // the extension area with it.
    EXPECT_FALSE(result.info->footer);
    EXPECT_FALSE(result.info->extension);
  }
}

// Gives each test a fresh directory of its own, so tests that run at the same time do not meet
// each other's files.
class TargaFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kerva-tga-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
    // buffer, and the path is taken from the string only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  // Runs even after a failed assertion. Only one test makes locked.tga, so for the others the
  // permission call fails; the error code form keeps that from throwing.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(directory_ / "locked.tga", std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(directory_, ignored);
  }
  std::filesystem::path directory_;
};

TEST_F(TargaFileOnDisk, ReadsTheSameAsFromMemory) {
  tgawriter::Options options;
  options.imageId = Bytes("on disk");
  tgawriter::Extension extension;
  extension.software = "writer";
  options.extension = extension;
  const auto file = SmallFile(options);
  ASSERT_TRUE(tgawriter::WriteFile(directory_ / "a.tga", file));

  const auto result = zorvante::ReadTargaFile(directory_ / "a.tga");
  // Must stop the test on failure, because the lines below follow result.info without checking it.
  ASSERT_EQ(result.error, TargaFileError::kNone);
  EXPECT_EQ(result.info->fileBytes, file.size());
  EXPECT_EQ(result.info->idText, "on disk");
  ASSERT_TRUE(result.info->extension);
  EXPECT_EQ(result.info->extension->software, "writer");
}

TEST_F(TargaFileOnDisk, MissingFilesAndFoldersAreUnreadable) {
  EXPECT_EQ(zorvante::ReadTargaFile(directory_ / "none.tga").error, TargaFileError::kUnreadable);
  EXPECT_EQ(zorvante::ReadTargaFile(directory_).error, TargaFileError::kUnreadable);
  // Root can read a file whatever its permission bits say, so the locked file would not be
  // unreadable and the check is left out.
  if (geteuid() != 0) {
    ASSERT_TRUE(tgawriter::WriteFile(directory_ / "locked.tga", SmallFile({})));
    std::filesystem::permissions(directory_ / "locked.tga", std::filesystem::perms::none);
    EXPECT_EQ(zorvante::ReadTargaFile(directory_ / "locked.tga").error, TargaFileError::kUnreadable);
  }
}

// An image buffer in a byte vector.
class Buffer {
 public:
  // The shape gives the size first, and the buffer is then set up in place inside those bytes. The
  // bytes start at zero, so a pixel that a test does not set has an alpha of 0, which the tests of
  // the all-zero rule build on.
  Buffer(std::uint16_t width, std::uint16_t height) {
    zorvante::BufferShape shape{width, height, 0, 0};
    bytes_.assign(zorvante::ImageBufferBytes(shape), 0);
    zorvante::InitImageBuffer(get(), shape);
  }
  // Points into the vector, so it is valid only while this Buffer lives. The vector is not resized
  // after the constructor.
  host::ImageBuffer* get() { return reinterpret_cast<host::ImageBuffer*>(bytes_.data()); }

 private:
  std::vector<std::uint8_t> bytes_;
};

using win16::MakeRect;

// Encodes a file and reads it back, so DecideAlpha gets its info from the real reader. With no
// attributes there is no extension area at all, which is a different case from an area whose
// attributes type is 0.
zorvante::TargaFileInfo FileOf(std::uint8_t imageType, std::uint8_t pixelDepth,
                               std::optional<std::uint8_t> attributes) {
  tgawriter::Options options;
  options.imageType = imageType;
  options.pixelDepth = pixelDepth;
  if (attributes) {
    tgawriter::Extension extension;
    extension.attributesType = *attributes;
    options.extension = extension;
  }
  return Read(EncodeTga(Picture::Filled(2, 2, 0), options));
}

TEST(DecideAlpha, KeepsAlphaOnlyWhenItMeansSomething) {
  constexpr std::optional<std::uint8_t> kNoExtension;
  struct Case {
    const char* name;
    std::uint16_t reportedDepth;
    std::uint8_t imageType;
    std::uint8_t pixelDepth;
    std::optional<std::uint8_t> attributes;
    AlphaUse use;
  };
  // Grey with 16 bits holds 8 bits of alpha, while 16-bit colour does not count as having any.
  // Attributes 0 to 2 turn alpha off, 3 keeps it straight and 4 marks it as premultiplied; an
  // unknown value such as 9 acts as if there were none. Attributes cannot add alpha to pixels that
  // lack it, so a 24-bit file stays opaque even with 3.
  const Case cases[] = {
      {"32-bit", 32, 2, 32, kNoExtension, AlphaUse::kStraight},
      {"32-bit run-length", 32, 10, 32, kNoExtension, AlphaUse::kStraight},
      {"24-bit", 24, 2, 24, kNoExtension, AlphaUse::kOpaque},
      {"16-bit colour", 24, 2, 16, kNoExtension, AlphaUse::kOpaque},
      {"8-bit grey", 24, 3, 8, kNoExtension, AlphaUse::kOpaque},
      {"16-bit grey", 24, 3, 16, kNoExtension, AlphaUse::kStraight},
      {"16-bit run-length grey", 24, 11, 16, kNoExtension, AlphaUse::kStraight},
      {"16-bit colour-mapped", 24, 1, 16, kNoExtension, AlphaUse::kOpaque},
      {"attributes 0", 32, 2, 32, 0, AlphaUse::kOpaque},
      {"attributes 1", 32, 2, 32, 1, AlphaUse::kOpaque},
      {"attributes 2", 32, 2, 32, 2, AlphaUse::kOpaque},
      {"attributes 2 on grey", 24, 3, 16, 2, AlphaUse::kOpaque},
      {"attributes 3", 32, 2, 32, 3, AlphaUse::kStraight},
      {"attributes 4", 32, 2, 32, 4, AlphaUse::kPremultiplied},
      {"attributes 4 on grey", 24, 11, 16, 4, AlphaUse::kPremultiplied},
      {"unknown attributes", 32, 2, 32, 9, AlphaUse::kStraight},
      {"attributes 3 without alpha", 24, 2, 24, 3, AlphaUse::kOpaque},
  };
  Buffer picture(2, 2);
  // One pixel with an alpha of 1 is enough to keep the all-zero rule out of the way, so the table
  // tests the file's description alone.
  zorvante::SetPixel(picture.get(), 1, 1, Bgra{0, 0, 0, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = FileOf(c.imageType, c.pixelDepth, c.attributes);
    const auto decision = zorvante::DecideAlpha(c.reportedDepth, &file, picture.get(), MakeRect(0, 0, 2, 2));
    EXPECT_EQ(decision.use, c.use) << decision.reason;
    EXPECT_FALSE(decision.reason.empty());
  }
}

TEST(DecideAlpha, AlphaOfZeroEverywhereInTheAreaGivesAnOpaquePicture) {
  const auto file = FileOf(2, 32, std::nullopt);
  Buffer picture(4, 2);
  // The only alpha that is not zero is in column 3. The right edge of a RECT is not part of it, so
  // the area called left covers columns 0 to 2 and misses this pixel.
  zorvante::SetPixel(picture.get(), 3, 0, Bgra{9, 9, 9, 200});
  const host::RECT left = MakeRect(0, 0, 3, 2);
  const host::RECT all = MakeRect(0, 0, 4, 2);

  const auto leftDecision = zorvante::DecideAlpha(32, &file, picture.get(), left);
  EXPECT_EQ(leftDecision.use, AlphaUse::kOpaque);
  EXPECT_NE(leftDecision.reason.find("every alpha byte"), std::string::npos) << leftDecision.reason;
  EXPECT_EQ(zorvante::DecideAlpha(32, &file, picture.get(), all).use, AlphaUse::kStraight);
  // Without a picture there is no alpha to look at, so the all-zero rule cannot apply and the
  // file's depth stands.
  EXPECT_EQ(zorvante::DecideAlpha(32, &file, nullptr, left).use, AlphaUse::kStraight);
}

TEST(DecideAlpha, WithoutTheFileTheReportedDepthDecides) {
  Buffer picture(1, 1);
  // The pixel has alpha in both calls, so the opaque answer for depth 24 comes from the depth and
  // not from the pixels.
  zorvante::SetPixel(picture.get(), 0, 0, Bgra{1, 2, 3, 4});
  EXPECT_EQ(zorvante::DecideAlpha(32, nullptr, picture.get(), MakeRect(0, 0, 1, 1)).use, AlphaUse::kStraight);
  EXPECT_EQ(zorvante::DecideAlpha(24, nullptr, picture.get(), MakeRect(0, 0, 1, 1)).use, AlphaUse::kOpaque);
}

// The plug-in reports one depth for a clip, its first frame's: a frame's own file decides.
TEST(DecideAlpha, TheFilesOwnDepthDecidesOverTheClips) {
  Buffer picture(2, 2);
  // An alpha that is not zero in the area, so the all-zero rule does not decide any of the cases.
  zorvante::SetPixel(picture.get(), 0, 0, Bgra{1, 2, 3, 0x80});
  const host::RECT all = MakeRect(0, 0, 2, 2);
  // With kAuto the file's own depth wins over the clip's, in both directions. With kKeep a frame
  // without alpha still gets a fourth channel, so its use is kStraight as for the rest of the
  // clip, and the opaque flag tells that the file had no alpha to put there.
  const struct {
    const char* name;
    std::uint16_t clipDepth;
    std::uint8_t imageType;
    std::uint8_t pixelDepth;
    AlphaChoice choice;
    AlphaUse use;
    bool opaque;
  } cases[] = {
      {"24-bit in a 32-bit clip", 32, 2, 24, AlphaChoice::kAuto, AlphaUse::kOpaque, false},
      {"24-bit in a 32-bit clip, kept", 32, 2, 24, AlphaChoice::kKeep, AlphaUse::kStraight, true},
      {"16-bit in a 32-bit clip, kept", 32, 2, 16, AlphaChoice::kKeep, AlphaUse::kStraight, true},
      {"grey in a 32-bit clip, kept", 32, 3, 8, AlphaChoice::kKeep, AlphaUse::kStraight, true},
      {"32-bit in a 24-bit clip", 24, 2, 32, AlphaChoice::kAuto, AlphaUse::kStraight, false},
      {"32-bit in a 24-bit clip, kept", 24, 2, 32, AlphaChoice::kKeep, AlphaUse::kStraight, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = FileOf(c.imageType, c.pixelDepth, std::nullopt);
    const auto decision = zorvante::DecideAlpha(c.clipDepth, &file, picture.get(), all, c.choice);
    EXPECT_EQ(decision.use, c.use) << decision.reason;
    EXPECT_EQ(decision.opaque, c.opaque) << decision.reason;
    // The reason must name the clip's depth even where the frame's file overrules it.
    EXPECT_NE(decision.reason.find("reports depth " + std::to_string(c.clipDepth) + " for the clip"), std::string::npos)
        << decision.reason;
  }
}

// Dropping alpha removes the fourth channel but must not leave colours that were darkened by it.
// Both decisions here are kOpaque, so premultipliedColours is the only thing that tells the row
// code to divide.
TEST(DecideAlpha, DroppedPremultipliedAlphaStillDividesTheColours) {
  Buffer picture(1, 1);
  // The fields are blue, green, red, alpha. Dividing red gives 0x40 * 255 / 0x80 = 127.5, rounded
  // up to 0x80; green comes to 63.75 and so 0x40, blue to 31.875 and so 0x20.
  zorvante::SetPixel(picture.get(), 0, 0, Bgra{0x10, 0x20, 0x40, 0x80});
  const host::RECT all = MakeRect(0, 0, 1, 1);
  const auto premultiplied = FileOf(2, 32, 4);
  const auto dropped = zorvante::DecideAlpha(32, &premultiplied, picture.get(), all, AlphaChoice::kDrop);
  EXPECT_EQ(dropped.use, AlphaUse::kOpaque);
  EXPECT_TRUE(dropped.premultipliedColours);
  // Three bytes are enough for one pixel, because an opaque decision writes no alpha.
  std::uint8_t rgb[3]{};
  zorvante::DecidedSampleRow(picture.get(), all, dropped, 0, rgb);
  EXPECT_EQ(std::vector<std::uint8_t>(rgb, rgb + 3), (std::vector<std::uint8_t>{0x80, 0x40, 0x20}));

  const auto straight = FileOf(2, 32, 3);
  const auto plain = zorvante::DecideAlpha(32, &straight, picture.get(), all, AlphaChoice::kDrop);
  EXPECT_FALSE(plain.premultipliedColours);
  // The same pixel with straight alpha comes out as stored, with only the order turned from BGR to
  // RGB.
  zorvante::DecidedSampleRow(picture.get(), all, plain, 0, rgb);
  EXPECT_EQ(std::vector<std::uint8_t>(rgb, rgb + 3), (std::vector<std::uint8_t>{0x40, 0x20, 0x10}));
}

TEST(PictureSamples, GivesTheAreaTopRowFirstInEachForm) {
  Buffer picture(3, 2);
  // Worked through for the premultiplied form: 100 at alpha 128 gives 199.2 and so 199; 4 at alpha
  // 8 gives 127.5 and so 128; 200 at alpha 100 would be 510 and is capped at 255. The first pixel
  // has colours but an alpha of 0, so all four of its samples become 0, although the opaque form
  // still shows its colours.
  const Bgra pixels[2][3] = {{{10, 20, 30, 0}, {40, 50, 60, 255}, {100, 100, 100, 128}},
                             {{2, 4, 6, 8}, {0, 0, 0, 0}, {200, 0, 0, 100}}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) zorvante::SetPixel(picture.get(), x, y, pixels[y][x]);

  EXPECT_EQ(zorvante::PictureSamples(picture.get(), MakeRect(0, 0, 3, 2), AlphaUse::kOpaque),
            (std::vector<std::uint8_t>{30, 20, 10, 60, 50, 40, 100, 100, 100, 6, 4, 2, 0, 0, 0, 0, 0, 200}));
  // Starts at column 1, so each row gives two pixels, and the second row must begin at its own
  // column 1 as well.
  EXPECT_EQ(zorvante::PictureSamples(picture.get(), MakeRect(1, 0, 3, 2), AlphaUse::kStraight),
            (std::vector<std::uint8_t>{60, 50, 40, 255, 100, 100, 100, 128, 0, 0, 0, 0, 0, 0, 200, 100}));
  // Colours divided by alpha and rounded, capped at 255; nothing where alpha is 0.
  EXPECT_EQ(zorvante::PictureSamples(picture.get(), MakeRect(0, 0, 3, 2), AlphaUse::kPremultiplied),
            (std::vector<std::uint8_t>{0,   0,   0,  0, 60, 50, 40, 255, 199, 199, 199, 128,
                                       191, 128, 64, 8, 0,  0,  0,  0,   0,   0,   255, 100}));
}

// Every kernel set against the pixel-by-pixel form: widths on both sides of the vector steps, areas
// that start inside the row, and no byte written past the row's samples.
TEST(PictureSamples, EveryKernelSetGivesEachPixelsSamplesAndNoMore) {
  // One less, equal and one more around 16, 32 and 48 pixels, so that a row ends just before, on
  // and just after a vector step. The width 1283 adds a long row with an odd rest.
  constexpr int kWidths[] = {1, 5, 15, 16, 17, 31, 32, 33, 47, 48, 49, 100, 1283};
  // The buffer is 8 pixels wider than the area, so even a start at 7 stays inside the row and no
  // area is clipped.
  constexpr int kLefts[] = {0, 1, 7};
  constexpr std::size_t kGuardBytes = 64;
  constexpr std::uint8_t kGuard = 0xEE;
  // A fixed seed gives the same pixels on each run, so a failure can be repeated. The top byte is
  // used because the low bits of such a generator repeat after a short period.
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(seed >> 24);
  };
  for (const int width : kWidths) {
    constexpr int kHeight = 2;
    Buffer picture(static_cast<std::uint16_t>(width + 8), kHeight);
    std::vector<std::vector<Bgra>> pixels(kHeight, std::vector<Bgra>(width + 8));
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < width + 8; ++x) {
        // Values in braces are evaluated from left to right, so the four calls fill the fields in
        // a fixed order.
        pixels[y][x] = Bgra{next(), next(), next(), next()};
        zorvante::SetPixel(picture.get(), x, y, pixels[y][x]);
      }
    for (const int left : kLefts) {
      for (const AlphaUse use : {AlphaUse::kOpaque, AlphaUse::kStraight}) {
        SCOPED_TRACE(::testing::Message() << "width " << width << ", from x " << left << ", "
                                          << (use == AlphaUse::kOpaque ? "opaque" : "straight"));
        const std::size_t channels = use == AlphaUse::kOpaque ? 3 : 4;
        const std::size_t bytes = channels * static_cast<std::size_t>(width);
        std::vector<std::uint8_t> expected;
        for (int x = left; x < left + width; ++x) {
          // Row 1 is compared, so a kernel call that ignored the row number and read row 0 would
          // fail.
          const Bgra& p = pixels[1][x];
          // The expected bytes come from the separate pixel table and not from the picture buffer,
          // so they do not depend on the code under test.
          expected.insert(expected.end(), {p.r, p.g, p.b});
          if (channels == 4) expected.push_back(p.a);
        }
        kerva_test::ForEachKernelSet(
            zorvante::AvailableCopyKernels(), zorvante::CopyKernelsInUse(), zorvante::UseCopyKernels, [&] {
              // A new buffer for each kernel set, so right bytes left by one set cannot hide a
              // missing write in the next.
              std::vector<std::uint8_t> out(bytes + kGuardBytes, kGuard);
              zorvante::PictureSampleRow(picture.get(), MakeRect(left, 0, left + width, 2), use, 1, out.data());
              EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + bytes), expected);
              // All 64 bytes behind the row must still hold the guard value. A vector step that
              // stores a whole block for the last few pixels would change some of them.
              EXPECT_EQ(std::count(out.begin() + bytes, out.end(), kGuard), kGuardBytes);
            });
      }
    }
  }
}

TEST(PictureSamples, AreaIsClippedToTheBuffer) {
  Buffer picture(2, 2);
  zorvante::SetPixel(picture.get(), 1, 1, Bgra{1, 2, 3, 4});
  // The area reaches to 9 in both directions, but only pixel (1, 1) is inside the buffer, so four
  // samples come back and not 64 pixels' worth.
  EXPECT_EQ(zorvante::PictureSamples(picture.get(), MakeRect(1, 1, 9, 9), AlphaUse::kStraight),
            (std::vector<std::uint8_t>{3, 2, 1, 4}));
  // An area wholly outside the buffer gives an empty result rather than an error.
  EXPECT_TRUE(zorvante::PictureSamples(picture.get(), MakeRect(5, 5, 9, 9), AlphaUse::kStraight).empty());
}

}  // namespace
