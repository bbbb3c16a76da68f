// kerva_kernel_bench [benchmark flags]: every kernel of every instruction set
// timed on the same rows, as a vector kernel is timed beside its portable form.
// A row kernel is timed in its row (the row code does what the kernel leaves,
// and all of it in the portable set), 32 rows of 1920 pixels a pass; a set is
// timed for a kernel where its init takes the kernel over from the sets before
// it. Names are kernel/SET: rows/decodeRle24/avx2, copy/halve/ssse3. The host's
// copy kernels are timed in HostCopyRect halving a band of 1920 x 32 pixels
// with alpha. A table of kernel by set follows.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cpu/instruction_sets.h"
#include "render/kernels.h"
#include "render/rows.h"
#include "tga/format.h"
#include "win16/win16.h"
#include "zorvante/copy_kernels.h"
#include "zorvante/image.h"
#include "zorvante/targa_file.h"

namespace {

using kerva::RowKernels;
using kerva::cpu::InstructionSet;
using kerva::cpu::NameOf;

constexpr std::int32_t kWidth = 1920;
constexpr std::int32_t kRows = 32;
constexpr std::int32_t kPacketMax = 128;

// Rows of file data of one format, the same for every set.
struct Rows {
  std::uint8_t imageType;
  std::uint16_t depth;
  std::vector<std::vector<std::uint8_t>> data;
  std::array<kerva::PaletteEntry, kerva::kPaletteEntries> palette{};
};

std::int32_t BytesOf(std::uint16_t depth) { return (depth + 7) / 8; }

// Packets as pictures have them: mostly short runs and raw stretches, now and
// then a long one; the last packet of a row ends with the row.
std::vector<std::uint8_t> PacketRow(std::mt19937& random, std::int32_t bytes) {
  std::vector<std::uint8_t> row;
  std::uniform_int_distribution<int> byte(0, 255);
  std::geometric_distribution<int> length(0.15);
  for (std::int32_t done = 0; done < kWidth;) {
    const std::int32_t k = std::min({1 + length(random), kPacketMax, kWidth - done});
    const bool run = (random() & 1) != 0;
    row.push_back(static_cast<std::uint8_t>((run ? 0x80 : 0) | (k - 1)));
    for (std::int32_t i = 0; i < (run ? 1 : k) * bytes; ++i) row.push_back(static_cast<std::uint8_t>(byte(random)));
    done += k;
  }
  return row;
}

Rows MakeRows(std::uint8_t imageType, std::uint16_t depth) {
  std::mt19937 random(imageType * 100 + depth);
  std::uniform_int_distribution<int> byte(0, 255);
  Rows rows{imageType, depth, {}, {}};
  for (auto& entry : rows.palette)
    entry = {static_cast<std::uint8_t>(byte(random)), static_cast<std::uint8_t>(byte(random)),
             static_cast<std::uint8_t>(byte(random)), 0};
  for (std::int32_t r = 0; r < kRows; ++r) {
    if (tga::IsRunLengthType(imageType)) {
      rows.data.push_back(PacketRow(random, BytesOf(depth)));
    } else {
      std::vector<std::uint8_t> row(static_cast<std::size_t>(kWidth * BytesOf(depth)));
      for (auto& b : row) b = static_cast<std::uint8_t>(byte(random));
      rows.data.push_back(std::move(row));
    }
  }
  return rows;
}

void RowsOfSet(benchmark::State& state, const RowKernels* set, const Rows& rows) {
  const RowKernels& before = kerva::RowKernelsInUse();
  kerva::UseRowKernels(*set);
  std::vector<std::uint8_t> pixels(3 * kWidth);
  std::vector<std::uint8_t> alpha(kWidth);
  kerva::PaletteTables tables;
  set->makePaletteTables(rows.palette.data(), tables);
  const kerva::RowProc proc = kerva::SelectRow(rows.imageType, rows.depth).proc;
  for (auto _ : state) {
    for (const auto& data : rows.data) {
      kerva::RleCarry carry;
      kerva::RowArgs args;
      args.source = data.data();
      args.sourceBytes = static_cast<std::int32_t>(data.size());
      args.pixelRow = pixels.data();
      args.alphaRow = alpha.data();
      args.width = kWidth;
      args.fileRowBytes = kWidth * BytesOf(rows.depth);
      args.palette = rows.palette.data();
      args.paletteTables = &tables;
      args.carry = &carry;
      benchmark::DoNotOptimize(proc(args));
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kRows);
  kerva::UseRowKernels(before);
}

void TablesOfSet(benchmark::State& state, const RowKernels* set, const Rows& rows) {
  kerva::PaletteTables tables;
  for (auto _ : state) {
    set->makePaletteTables(rows.palette.data(), tables);
    benchmark::DoNotOptimize(tables.bytes);
    benchmark::ClobberMemory();
  }
}

// The sets that take a slot over: the portable set, then each later set whose
// kernel differs from the one before it.
template <class Kernels, class Slot>
std::vector<const Kernels*> TakingOver(std::span<const Kernels* const> sets, Slot Kernels::*slot) {
  std::vector<const Kernels*> taking;
  for (std::size_t i = 0; i < sets.size(); ++i)
    if (i == 0 || (sets[i]->*slot).kernel != (sets[i - 1]->*slot).kernel) taking.push_back(sets[i]);
  return taking;
}

template <class Slot>
void RegisterRows(const char* kernel, Slot RowKernels::*slot, std::uint8_t imageType, std::uint16_t depth) {
  const Rows rows = MakeRows(imageType, depth);
  for (const RowKernels* set : TakingOver(kerva::AvailableRowKernels(), slot))
    benchmark::RegisterBenchmark((std::string("rows/") + kernel + "/" + std::string(NameOf(set->set))).c_str(),
                                 RowsOfSet, set, rows);
}

// A band of 1920 x 32 pixels with alpha halved into 960 x 16.
void CopyOfSet(benchmark::State& state, const zorvante::CopyKernels* set) {
  const zorvante::CopyKernels& before = zorvante::CopyKernelsInUse();
  zorvante::UseCopyKernels(*set);
  const auto buffer = [](std::uint16_t width, std::uint16_t height) {
    zorvante::BufferShape shape{width, height};
    std::vector<std::uint8_t> block(zorvante::ImageBufferBytes(shape) + 64);
    zorvante::InitImageBuffer(reinterpret_cast<host::ImageBuffer*>(block.data()), shape);
    return block;
  };
  std::vector<std::uint8_t> source = buffer(kWidth, kRows);
  std::vector<std::uint8_t> destination = buffer(kWidth / 2, kRows / 2);
  auto* from = reinterpret_cast<host::ImageBuffer*>(source.data());
  auto* to = reinterpret_cast<host::ImageBuffer*>(destination.data());
  std::mt19937 random(7);
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const auto value = static_cast<std::uint32_t>(random());
      zorvante::SetPixel(from, x, y,
                         {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
    }
  const host::RECT whole = win16::MakeRect(0, 0, kWidth, kRows);
  const host::RECT half = win16::MakeRect(0, 0, kWidth / 2, kRows / 2);
  for (auto _ : state) {
    zorvante::CopyRect(from, to, whole, half);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (kWidth / 2) * (kRows / 2));
  zorvante::UseCopyKernels(before);
}

// The 32 rows of 1920 pixels of a buffer as the red-first samples of a file, with alpha or without
// (PictureSampleRow, as the export's PNG writer takes each row).
void SamplesOfSet(benchmark::State& state, const zorvante::CopyKernels* set, zorvante::AlphaUse use) {
  const zorvante::CopyKernels& before = zorvante::CopyKernelsInUse();
  zorvante::UseCopyKernels(*set);
  zorvante::BufferShape shape{kWidth, kRows};
  std::vector<std::uint8_t> block(zorvante::ImageBufferBytes(shape) + 64);
  auto* picture = reinterpret_cast<host::ImageBuffer*>(block.data());
  zorvante::InitImageBuffer(picture, shape);
  std::mt19937 random(7);
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const auto value = static_cast<std::uint32_t>(random());
      zorvante::SetPixel(picture, x, y,
                         {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
    }
  const host::RECT whole = win16::MakeRect(0, 0, kWidth, kRows);
  std::vector<std::uint8_t> row(std::size_t{4} * kWidth);
  for (auto _ : state) {
    for (int y = 0; y < kRows; ++y) {
      zorvante::PictureSampleRow(picture, whole, use, y, row.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kRows);
  zorvante::UseCopyKernels(before);
}

// The console's lines, then a table of each kernel in each set in µs for the 32
// rows (the medians when the benchmarks are repeated), a kernel's vector forms
// beside its portable form.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  explicit TableReporter(std::vector<std::string> kernels) : kernels_(std::move(kernels)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string& name = run.run_name.function_name;
      const std::size_t slash = name.rfind('/');
      const std::string kernel = name.substr(0, slash);
      const std::string set = name.substr(slash + 1);
      const double micros = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
      if (median || micros_[kernel].count(set) == 0) micros_[kernel][set] = micros;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n| kernel, µs |");
    for (const InstructionSet set : kerva::cpu::kInstructionSets)
      std::printf(" %s |", std::string(NameOf(set)).c_str());
    std::printf("\n|---|");
    for (std::size_t i = 0; i < kerva::cpu::kInstructionSets.size(); ++i) std::printf("---:|");
    std::printf("\n");
    for (const std::string& kernel : kernels_) {
      const auto found = micros_.find(kernel);
      if (found == micros_.end()) continue;
      std::printf("| %s |", kernel.c_str());
      for (const InstructionSet set : kerva::cpu::kInstructionSets) {
        const auto time = found->second.find(std::string(NameOf(set)));
        if (time == found->second.end()) {
          std::printf(" |");
        } else {
          std::printf(" %.3g |", time->second);
        }
      }
      std::printf("\n");
    }
  }

 private:
  std::vector<std::string> kernels_;
  std::map<std::string, std::map<std::string, double>> micros_;
};

}  // namespace

int main(int argc, char** argv) {
  using kerva::RowKernels;
  RegisterRows("expandGrey8", &RowKernels::expandGrey8, 3, 8);
  RegisterRows("split32", &RowKernels::split32, 2, 32);
  RegisterRows("widen16", &RowKernels::widen16, 2, 16);
  RegisterRows("convertMapped8", &RowKernels::convertMapped8, 1, 8);
  RegisterRows("decodeRleMapped8", &RowKernels::decodeRleMapped8, 9, 8);
  RegisterRows("decodeRle24", &RowKernels::decodeRle24, 10, 24);
  RegisterRows("decodeRle32", &RowKernels::decodeRle32, 10, 32);
  RegisterRows("decodeRleGrey8", &RowKernels::decodeRleGrey8, 11, 8);
  RegisterRows("decodeRle16", &RowKernels::decodeRle16, 10, 16);
  const Rows mapped = MakeRows(1, 8);
  for (const RowKernels* set : TakingOver(kerva::AvailableRowKernels(), &RowKernels::makePaletteTables))
    benchmark::RegisterBenchmark(("tables/makePaletteTables/" + std::string(NameOf(set->set))).c_str(), TablesOfSet,
                                 set, mapped);
  for (const zorvante::CopyKernels* set :
       TakingOver(zorvante::AvailableCopyKernels(), &zorvante::CopyKernels::halvePixels))
    benchmark::RegisterBenchmark(("copy/halve/" + std::string(NameOf(set->set))).c_str(), CopyOfSet, set);
  for (const zorvante::CopyKernels* set :
       TakingOver(zorvante::AvailableCopyKernels(), &zorvante::CopyKernels::samplesRgb)) {
    benchmark::RegisterBenchmark(("samples/rgb/" + std::string(NameOf(set->set))).c_str(), SamplesOfSet, set,
                                 zorvante::AlphaUse::kOpaque);
    benchmark::RegisterBenchmark(("samples/rgba/" + std::string(NameOf(set->set))).c_str(), SamplesOfSet, set,
                                 zorvante::AlphaUse::kStraight);
  }
  std::string ran;
  for (const RowKernels* set : kerva::AvailableRowKernels()) {
    ran += ' ';
    ran += NameOf(set->set);
  }
  std::printf("row kernel sets this processor runs:%s\n", ran.c_str());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter({"rows/expandGrey8", "rows/split32", "rows/widen16", "rows/convertMapped8",
                          "rows/decodeRleMapped8", "rows/decodeRle24", "rows/decodeRle32", "rows/decodeRleGrey8",
                          "rows/decodeRle16", "tables/makePaletteTables", "copy/halve", "samples/rgb", "samples/rgba"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
