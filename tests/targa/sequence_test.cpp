/*
 * Checks how a numbered file name is taken apart, stepped to its next number and turned into a
 * given frame of a clip, and how the frames found on disk are counted. The name tests run tables
 * of paths through the kerva functions and create no files. The fixture tests first write one-byte
 * files through the test host and then pass DOS paths to them. A path travels as a host::FileSpec,
 * which a step or a selection changes in place, so the tests look at the record as well as the
 * returned value.
 */
#include "targa/sequence_files.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "targa_test_util.h"
#include "win16/faults.h"

namespace {

using kerva_test::SpecFor;
using kerva_test::TestHost;

// Compares the whole record, bytes behind the end of the name included. The expected side
// therefore has to come from SpecFor too, not from a record filled by hand.
bool SameSpec(const host::FileSpec& a, const host::FileSpec& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// In these cases the directory part is dropped when the path starts with a drive: D:\A\B\C gives
// C, while SEQ\SHOT01.TGA and \SHOT.TGA come back whole.
TEST(SequenceNameTest, FindFileName) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"D:\\SEQ\\SHOT01.TGA", "SHOT01.TGA"},
      {"D:SHOT01.TGA", "SHOT01.TGA"},
      {"D:\\", ""},
      {"D:", ""},
      {"SEQ\\SHOT01.TGA", "SEQ\\SHOT01.TGA"},
      {"D:\\A\\B\\C", "C"},
      {"\\SHOT.TGA", "\\SHOT.TGA"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(kerva::FindFileName(c.path), c.name);
  }
}

// The last dot is the one that cuts, so A.B.TGA gives A.B. A dot in first place starts no
// extension, and .7 stays as it is.
TEST(SequenceNameTest, StripExtension) {
  const struct {
    const char* name;
    const char* stripped;
  } cases[] = {
      {"SHOT01.TGA", "SHOT01"}, {"A.B.TGA", "A.B"}, {"SHOT01", "SHOT01"}, {".7", ".7"}, {"", ""}, {"A.", "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kerva::StripExtension(c.name), c.stripped);
  }
}

// The digit is looked for in front of the extension. A path of 259 characters still gets its
// answer, while 260 nines give 0 although the last character is a digit.
TEST(SequenceNameTest, EndsInDigit) {
  const std::string longName = "SEQ\\" + std::string(40, 'X') + "7.TGA";
  const struct {
    std::string path;
    std::uint8_t ends;
  } cases[] = {
      {"D:\\SEQ\\SHOT07.TGA", 1},
      {"D:\\SEQ\\SHOT.TGA", 0},
      {"D:\\SEQ\\SHOT07", 1},
      {"D:\\SEQ.V2\\SHOT", 0},
      {"D:\\SEQ\\7.TGA", 1},
      {"D:\\", 0},
      {"D:", 0},
      {longName, 1},
      {std::string(258, 'X') + "9", 1},
      {std::string(260, '9'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(kerva::EndsInDigit(SpecFor(c.path)), c.ends);
  }
}

TEST(SequenceNameTest, NextSequenceNameStepsOnlyTheNumber) {
  // 3 + 250 + 6 = 259 characters. One more, as in the last case of the table, and the step is
  // refused.
  const std::string longest = "D:\\" + std::string(250, 'A') + "19.TGA";
  const struct {
    std::string path;
    std::optional<std::string> next;  // nothing: no next name, the path is kept
  } cases[] = {
      {"D:\\SEQ\\SHOT07.TGA", "D:\\SEQ\\SHOT08.TGA"},
      {"D:\\SEQ\\SHOT09.TGA", "D:\\SEQ\\SHOT10.TGA"},
      {"D:\\SEQ\\F0999.TGA", "D:\\SEQ\\F1000.TGA"},
      {"D:\\SEQ\\SHOT00.TGA", "D:\\SEQ\\SHOT01.TGA"},
      {"D:\\SEQ\\A-9.TGA", std::nullopt},
      {"D:\\SEQ\\SHOT9.TGA", std::nullopt},
      {"D:\\SEQ\\SHOT99.TGA", std::nullopt},
      {"D:\\SEQ\\9.TGA", std::nullopt},
      {"D:\\SEQ\\SHOT.TGA", std::nullopt},
      {"D:\\V1.0\\SHOT1", "D:\\V1.0\\SHOT2"},
      {"D:\\V1.0\\SHOT", std::nullopt},
      {"D:\\SEQ\\A.B12.TGA", "D:\\SEQ\\A.B13.TGA"},
      {"D:\\SEQ\\12.TGA", "D:\\SEQ\\13.TGA"},
      {"D:19", "D:20"},
      {"D:\\SEQ9\\.TGA", std::nullopt},
      {"SEQ.V2\\SHOT1", "SEQ.V2\\SHOT2"},
      {"7", "8"},
      {"", std::nullopt},
      {longest, "D:\\" + std::string(250, 'A') + "20.TGA"},
      {std::string(260, '1'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    host::FileSpec fileSpec = SpecFor(c.path);
    const bool stepped = kerva::NextSequenceName(fileSpec);
    EXPECT_EQ(stepped, c.next.has_value());
    // After a refused step the expected record is the one built from the original path. The
    // printed length is bounded because a 260-character path may leave no terminator in the field.
    EXPECT_TRUE(SameSpec(fileSpec, SpecFor(c.next.value_or(c.path))))
        << "became " << std::string(fileSpec.path, strnlen(fileSpec.path, sizeof fileSpec.path));
  }
}

// A frame lasts 600 time units. Division drops the fraction on both sides of zero, so 1799 gives
// 2, -599 gives 0 and -1201 gives -2.
TEST(SequenceNameTest, FrameIndexTruncatesTowardZero) {
  const struct {
    std::int32_t time;
    std::int32_t frame;
  } cases[] = {{0, 0}, {599, 0}, {600, 1}, {600 * 3 - 1, 2}, {-1, 0}, {-599, 0}, {-600, -1}, {-1201, -2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(kerva::FrameIndex(c.time), c.frame);
  }
}

// Frame 0 is the file named in the path, whatever its number: from SHOT08, frame 5 is 8 + 5 =
// SHOT13. The digits cannot grow, so from SHOT01 frame 98 is the last. Frame 32768 is refused even
// though F32768 would fit its five digits.
TEST(SequenceNameTest, SelectSequenceFrame) {
  const struct {
    const char* name;
    std::string path;
    std::int32_t frame;
    std::optional<std::string> selected;  // nothing: no name, the path is emptied
  } cases[] = {
      {"FrameZero", "D:\\S\\SHOT01.TGA", 0, "D:\\S\\SHOT01.TGA"},
      {"NegativeFrame", "D:\\S\\SHOT01.TGA", -1, "D:\\S\\SHOT01.TGA"},
      {"ThirdFrame", "D:\\S\\SHOT01.TGA", 3, "D:\\S\\SHOT04.TGA"},
      {"AcrossACarry", "D:\\S\\SHOT08.TGA", 5, "D:\\S\\SHOT13.TGA"},
      {"LastNumber", "D:\\S\\SHOT01.TGA", 98, "D:\\S\\SHOT99.TGA"},
      {"PastTheLastNumber", "D:\\S\\SHOT01.TGA", 99, std::nullopt},
      {"NoNumber", "D:\\S\\SHOT.TGA", 1, std::nullopt},
      {"LastFrameOfTheLongestClip", "D:\\S\\F00000.TGA", 32767, "D:\\S\\F32767.TGA"},
      {"BeyondTheLongestClip", "D:\\S\\F00000.TGA", 32768, std::nullopt},
      {"HugeIndex", "D:\\S\\F00000.TGA", 0x7FFFFFFF, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::FileSpec fileSpec = SpecFor(c.path);
    EXPECT_EQ(kerva::SelectSequenceFrame(fileSpec, c.frame), c.selected.has_value());
    EXPECT_TRUE(SameSpec(fileSpec, SpecFor(c.selected.value_or("")))) << "became " << fileSpec.path;
  }
}

class SequenceFilesTest : public kerva_test::HostTest {
 protected:
  void Touch(const std::string& name) { WriteFile(name, std::vector<std::uint8_t>{0}); }
  void TouchRange(const char* pattern, int first, int last) {
    for (int i = first; i <= last; ++i) Touch(fmt::format(fmt::runtime(pattern), i));
  }
  // Checks on each count that the caller's record still names the first frame afterwards.
  std::uint16_t Count(const std::string& name) {
    const host::FileSpec fileSpec = SpecFor(TestHost::DosPath(name));
    const host::FileSpec before = fileSpec;
    const std::uint16_t frames = kerva::CountSequenceFrames(fileSpec);
    EXPECT_TRUE(SameSpec(fileSpec, before));
    return frames;
  }
};

TEST_F(SequenceFilesTest, FileExists) {
  Touch("HERE.TGA");
  WriteFile("DIR\\INSIDE.TGA", std::vector<std::uint8_t>{0});
  // Taken before the lookups and compared after them, so a lookup that leaves a file handle open
  // fails the test.
  const std::int16_t freeHandles = globals().freeFileHandles;
  EXPECT_EQ(kerva::FileExists(TestHost::DosPath("HERE.TGA").c_str()), 1);
  EXPECT_EQ(kerva::FileExists(TestHost::DosPath("here.tga").c_str()), 1);
  EXPECT_EQ(kerva::FileExists(TestHost::DosPath("GONE.TGA").c_str()), 0);
  EXPECT_EQ(kerva::FileExists(TestHost::DosPath("DIR").c_str()), 0);
  EXPECT_EQ(kerva::FileExists(SpecFor(std::string(260, 'A')).path), 0);
  EXPECT_EQ(globals().freeFileHandles, freeHandles);
}

// SHOT9 has no successor of the same width, so counting from SHOT1 gives 9 although SHOT10 exists.
TEST_F(SequenceFilesTest, CountingEndsWhereTheNumberRunsOut) {
  TouchRange("SHOT{}.TGA", 1, 12);
  EXPECT_EQ(Count("SHOT1.TGA"), 9);
  EXPECT_EQ(Count("SHOT9.TGA"), 1);
  EXPECT_EQ(Count("SHOT10.TGA"), 3);
}

TEST_F(SequenceFilesTest, CountingCoversEveryTwoDigitNumber) {
  TouchRange("SHOT{:02}.TGA", 0, 99);
  EXPECT_EQ(Count("SHOT00.TGA"), 100);
  EXPECT_EQ(Count("SHOT97.TGA"), 3);
}

// 05, 06, 08 and 09 remain, which makes two clips of two frames.
TEST_F(SequenceFilesTest, AGapEndsTheClip) {
  TouchRange("SHOT{:02}.TGA", 5, 9);
  std::filesystem::remove(env().directory() / "SHOT07.TGA");
  EXPECT_EQ(Count("SHOT05.TGA"), 2);
  EXPECT_EQ(Count("SHOT08.TGA"), 2);
}

// SHOU is what stepping the last letter of SHOT would give. The starting file counts as one frame
// without being opened, hence no open calls.
TEST_F(SequenceFilesTest, ANameWithoutANumberTriesNoOtherName) {
  Touch("SHOT.TGA");
  Touch("SHOU.TGA");
  win16::faults::ResetCounters();
  EXPECT_EQ(Count("SHOT.TGA"), 1);
  EXPECT_EQ(win16::faults::Get().openCalls, 0u);
}

TEST_F(SequenceFilesTest, NumbersInDirectoriesAreNotStepped) {
  WriteFile("V1.0/SHOT1", std::vector<std::uint8_t>{0});
  WriteFile("V1.0/SHOT2", std::vector<std::uint8_t>{0});
  WriteFile("V2.0/SHOT1", std::vector<std::uint8_t>{0});
  EXPECT_EQ(Count("V1.0\\SHOT1"), 2);
}

// The range includes both ends and so creates kMaxFrames + 1 files. The count stops at the limit
// and not at a missing file.
TEST_F(SequenceFilesTest, CountingStopsAtTheLongestClip) {
  TouchRange("F{:05}.TGA", 0, kerva::kMaxFrames);
  EXPECT_EQ(Count("F00000.TGA"), kerva::kMaxFrames);
}

}  // namespace
