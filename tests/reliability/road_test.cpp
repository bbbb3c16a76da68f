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

// Runs the two fuzz checks, CheckRoad on whole file images and CheckRows on encoded row inputs, as
// ordinary unit tests. Fixtures come from a set built on first use and shared by the tests here,
// while the found inputs carry a flag that picks their check. Both checks return an empty result
// when all is well and otherwise a description of the violation, which becomes the failure
// message. The tests only read the shared sets, so they can run in any order.
const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> set = kerva_fuzz::FixtureSet();
  return set;
}

TEST(Road, EveryFixtureKeepsTheInvariants) {
  for (const Fixture& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.name);
    const auto violation = kerva_fuzz::CheckRoad(fixture.bytes);
    // The message operand is evaluated only when the expectation fails, so an empty result is not
    // dereferenced here.
    EXPECT_FALSE(violation) << *violation;
  }
}

TEST(Road, InputsThatAreNoTargaFile) {
  // The lengths sit around the 18-byte Targa header: nothing, one byte, one byte short of it,
  // exactly a header with no data after it, and 300 zero bytes, whose image type is 0.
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

// Inputs with which the fuzzers found faults.
struct FoundInput {
  const char* what;
  bool road;  // for the road check, else for the row check
  std::vector<std::uint8_t> bytes;
};

const std::vector<FoundInput>& FoundInputs() {
  static const std::vector<FoundInput> inputs = {
      // A run-length colour-mapped run filled from a null alpha row address (undefined behaviour).
      {"run-length colour-mapped file, run packets", true, {0x00, 0x01, 0x09, 0x00, 0x00, 0x28, 0x01, 0x00, 0x10, 0x00,
                                                            0x00, 0x00, 0xb2, 0x00, 0x05, 0x00, 0x03, 0x00, 0x08, 0x00,
                                                            0xce, 0x35, 0xef, 0x4b, 0x47, 0x42, 0x30, 0x80, 0x9b, 0xf3,
                                                            0x80, 0x60, 0x8c, 0x80, 0x80, 0x30, 0xc6, 0x80}},
      {"run-length colour-mapped row of 200, one raw and one run packet",
       false,
       {0x03, 0x03, 0x60, 0xc8, 0x00, 0x03, 0x60, 0xc8, 0x00, 0xce, 0x81, 0xca}},
      {"run-length colour-mapped rows, run packets",
       false,
       {0x03, 0x08, 0x00, 0x49, 0x80, 0xbe, 0x80, 0xe4, 0x81, 0x6e, 0x81, 0x60}},
  };
  return inputs;
}

TEST(Found, InputsStayFixed) {
  for (const FoundInput& input : FoundInputs()) {
    SCOPED_TRACE(input.what);
    // The two kinds of bytes are not interchangeable: CheckRows takes the form that
    // EncodeRowsInput produces, not a Targa file.
    const auto violation = input.road ? kerva_fuzz::CheckRoad(input.bytes) : kerva_fuzz::CheckRows(input.bytes);
    EXPECT_FALSE(violation) << *violation;
  }
}

// Each fixture's pixel data as rows of its own format, then of every other format.
TEST(Rows, FixtureDataInEveryFormat) {
  constexpr std::uint8_t kTypes[] = {1, 2, 3, 9, 10, 11};
  constexpr std::uint8_t kDepths[] = {0, 1, 8, 12, 15, 16, 24, 32, 255};
  for (const Fixture& fixture : Fixtures()) {
    // The reads at header offsets and the subspan below need a whole header; a file of exactly
    // that size passes and gives empty data.
    if (fixture.bytes.size() < tgawriter::kHeaderBytes) continue;
    SCOPED_TRACE(fixture.name);
    const std::span<const std::uint8_t> data = std::span(fixture.bytes).subspan(tgawriter::kHeaderBytes);
    // The width is stored low byte first: 0x2C, 0x01 gives 0x2C | 0x100 = 300.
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
        // Stops the whole test at the first violation, unlike the expectations above. The int
        // casts print numbers, since a uint8_t would be streamed as a character.
        ASSERT_FALSE(violation) << "type " << int{type} << " depth " << int{depth} << ": " << *violation;
      }
  }
}

}  // namespace
