// Stepping a sequence name k times at once, in the plug-in (kerva::StepSequenceName) and in the
// host (StepSequenceNumber), against stepping it one at a time: the same name, or no name at all
// once a step would need another digit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "../../zorvante/cli/paths.h"
#include "targa/sequence_files.h"

namespace {

// Checks each name and step count in three ways against one expected result: single steps
// repeated, the plug-in's jump and the host's jump. SpecOf and PathIn carry a path into the
// plug-in's fixed-size field and back, while the host works on a plain string. A case with no
// expected name means that stepping has to be refused.
host::FileSpec SpecOf(const std::string& path) {
  host::FileSpec fileSpec{};
  // Copies no more than the field holds; a path that fills it has no terminating zero.
  std::memcpy(fileSpec.path, path.data(), std::min(path.size(), sizeof fileSpec.path));
  return fileSpec;
}

// strnlen stops at the end of the field, so a path without a terminating zero is still read within
// bounds.
std::string PathIn(const host::FileSpec& fileSpec) {
  return std::string(fileSpec.path, strnlen(fileSpec.path, sizeof fileSpec.path));
}

// Stepping one at a time, as far as it goes: the name after `steps` steps, or nothing.
std::optional<std::string> SteppedOneAtATime(const std::string& path, std::uint32_t steps) {
  host::FileSpec fileSpec = SpecOf(path);
  for (std::uint32_t k = 0; k < steps; ++k)
    if (!kerva::NextSequenceName(fileSpec)) return std::nullopt;
  return PathIn(fileSpec);
}

TEST(SteppingTest, OneStepOfKIsKStepsOfOne) {
  // Twenty digits, 99999999999999999990, are more than a 64-bit integer can hold, so this name
  // tests stepping beyond machine arithmetic.
  const std::string wide = "D:\\S\\" + std::string(19, '9') + "0.TGA";
  // The count of digits stays fixed: SHOT07 reaches SHOT99 after 92 steps, and the 93rd would need
  // a third digit. F0999 may become F1000, since its leading zero leaves room.
  const struct {
    std::string path;
    std::uint32_t steps;
    std::optional<std::string> stepped;  // nothing: no name
  } cases[] = {
      {"D:\\SEQ\\SHOT07.TGA", 0, "D:\\SEQ\\SHOT07.TGA"},
      {"D:\\SEQ\\SHOT07.TGA", 1, "D:\\SEQ\\SHOT08.TGA"},
      {"D:\\SEQ\\SHOT07.TGA", 5, "D:\\SEQ\\SHOT12.TGA"},
      {"D:\\SEQ\\SHOT07.TGA", 92, "D:\\SEQ\\SHOT99.TGA"},
      {"D:\\SEQ\\SHOT07.TGA", 93, std::nullopt},
      {"D:\\SEQ\\SHOT00.TGA", 99, "D:\\SEQ\\SHOT99.TGA"},
      {"D:\\SEQ\\SHOT00.TGA", 100, std::nullopt},
      {"D:\\SEQ\\SHOT99.TGA", 0, "D:\\SEQ\\SHOT99.TGA"},
      {"D:\\SEQ\\SHOT99.TGA", 1, std::nullopt},
      {"D:\\SEQ\\F0999.TGA", 1, "D:\\SEQ\\F1000.TGA"},
      {"D:\\SEQ\\F0999.TGA", 9000, "D:\\SEQ\\F9999.TGA"},
      {"D:\\SEQ\\F0999.TGA", 9001, std::nullopt},
      {"D:\\S\\F00000.TGA", 32767, "D:\\S\\F32767.TGA"},
      {"D:\\S\\F67232.TGA", 32767, "D:\\S\\F99999.TGA"},
      {"D:\\S\\F67233.TGA", 32767, std::nullopt},
      {"D:\\SEQ\\A-9.TGA", 1, std::nullopt},
      {"D:\\SEQ\\SHOT.TGA", 1, std::nullopt},
      {"D:\\V1.0\\SHOT1", 8, "D:\\V1.0\\SHOT9"},
      {"D:\\SEQ\\A.B12.TGA", 87, "D:\\SEQ\\A.B99.TGA"},
      {"D:\\SEQ\\A.B12.TGA", 88, std::nullopt},
      {"D:19", 80, "D:99"},
      {"D:\\SEQ\\a5.b:x", 1, "D:\\SEQ\\a6.b:x"},
      {"D:\\SEQ\\x.5:7", 1, std::nullopt},
      {"D:\\SEQ\\A:5.TGA", 3, "D:\\SEQ\\A:8.TGA"},
      {"D:5.TGA", 4, "D:9.TGA"},
      {"7", 2, "9"},
      {wide, 9, "D:\\S\\" + std::string(20, '9') + ".TGA"},
      {wide, 10, std::nullopt},
      {"D:\\S\\F000000000000.TGA", 4000000000u, "D:\\S\\F004000000000.TGA"},
      {"D:\\S\\F999999999.TGA", 4000000000u, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " + " + std::to_string(c.steps));
    // Counts in the thousands of millions would take too long one by one, so those cases are
    // checked only by the jumps.
    if (c.steps <= 100000) {
      EXPECT_EQ(SteppedOneAtATime(c.path, c.steps), c.stepped);
    }

    host::FileSpec fileSpec = SpecOf(c.path);
    EXPECT_EQ(kerva::StepSequenceName(fileSpec, c.steps), c.stepped.has_value());
    // A refused jump must leave the name as it was, so the starting path is expected where there
    // is no result.
    EXPECT_EQ(PathIn(fileSpec), c.stepped.value_or(c.path));

    // A fresh copy, since the host's function changes the string in place and is held to the same
    // rule on refusal.
    std::string hostName = c.path;
    EXPECT_EQ(zorvante::cli::StepSequenceNumber(hostName, zorvante::cli::kDosSeparators, c.steps),
              c.stepped.has_value());
    EXPECT_EQ(hostName, c.stepped.value_or(c.path));
  }
}

}  // namespace
