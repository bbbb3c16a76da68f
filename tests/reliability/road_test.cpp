// The fuzz targets' checks over the fixture set and over the inputs that the fuzzers found
// faults with, so that each stays fixed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "road.h"
#include "rows.h"
#include "tgawriter/tga_writer.h"

namespace {

using kerva_fuzz::Fixture;

const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> set = kerva_fuzz::FixtureSet();
  return set;
}

TEST(Road, EveryFixtureKeepsTheInvariants) {
  for (const Fixture& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.name);
    const auto violation = kerva_fuzz::CheckRoad(fixture.bytes);
    EXPECT_FALSE(violation) << *violation;
  }
}

TEST(Road, InputsThatAreNoTargaFile) {
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {},
      {0x00},
      std::vector<std::uint8_t>(17, 0xFF),
      std::vector<std::uint8_t>(18, 0xFF),
      std::vector<std::uint8_t>(300, 0x00),
  };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE("input " + std::to_string(i));
    const auto violation = kerva_fuzz::CheckRoad(inputs[i]);
    EXPECT_FALSE(violation) << *violation;
  }
}

// Each fixture's pixel data as rows of its own format, then of every other format.
TEST(Rows, FixtureDataInEveryFormat) {
  constexpr std::uint8_t kTypes[] = {1, 2, 3, 9, 10, 11};
  constexpr std::uint8_t kDepths[] = {0, 1, 8, 12, 15, 16, 24, 32, 255};
  for (const Fixture& fixture : Fixtures()) {
    if (fixture.bytes.size() < tgawriter::kHeaderBytes) continue;
    SCOPED_TRACE(fixture.name);
    const std::span<const std::uint8_t> data = std::span(fixture.bytes).subspan(tgawriter::kHeaderBytes);
    const auto width = static_cast<std::uint16_t>(fixture.bytes[tgawriter::kOffsetWidth] |
                                                  fixture.bytes[tgawriter::kOffsetWidth + 1] << 8);
    for (const std::uint8_t type : kTypes)
      for (const std::uint8_t depth : kDepths) {
        kerva_fuzz::RowsInput input;
        input.imageType = type;
        input.pixelDepth = depth;
        input.descriptor = fixture.bytes[tgawriter::kOffsetDescriptor];
        input.width = width;
        input.mapFirst = 250;
        input.rows = 4;
        const auto violation = kerva_fuzz::CheckRows(kerva_fuzz::EncodeRowsInput(input, data));
        ASSERT_FALSE(violation) << "type " << int{type} << " depth " << int{depth} << ": " << *violation;
      }
  }
}

}  // namespace
