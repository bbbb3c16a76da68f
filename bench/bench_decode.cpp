// kerva_bench --pictures=DIR [benchmark flags]: for each picture of make_bench_pictures, in this
// order and in one run:
//   limit/P      reading the file plus one memcpy of the output bytes
//   stb_image/P  stbi_load from disk with the file's native channel count
//   kerva/P/same XGETVIDEO through the host (kerva.qlx loaded, memory not moving) into a buffer of
//                the picture's size
//   kerva/P/half the same into a buffer of half the width and height
// and sequence/... every frame of the 100-frame clip. The kerva benchmarks carry the ratios to
// stb_image and to the limit as counters; a summary table with the targets follows the run.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_report.h"
#include "host/records.h"
#include "win16/dos_path.h"
#include "zorvante/host.h"
#include "zorvante/plugin.h"

namespace {

using kerva::bench::Recorded;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeaderBytes = 18;
constexpr std::size_t kOffsetImageType = 2;
constexpr std::size_t kOffsetWidth = 12;
constexpr std::size_t kOffsetHeight = 14;
constexpr std::size_t kOffsetPixelDepth = 16;
constexpr int kStripPixelBytes = 3;
constexpr int kAlphaDepth = 32;
constexpr double kMegabyte = 1e6;
constexpr int kSequenceFrames = 100;

struct PictureFile {
  std::string name;  // the file name without its extension
  std::filesystem::path path;
  int width = 0;
  int height = 0;
  int imageType = 0;
  int pixelDepth = 0;

  // What XGETVIDEO delivers for a buffer of width x height: 3 bytes a pixel, and the alpha plane
  // for the pictures that carry alpha.
  double OutputBytes(int w, int h) const {
    return static_cast<double>(w) * h * (kStripPixelBytes + (pixelDepth == kAlphaDepth ? 1 : 0));
  }
  double OutputBytes() const { return OutputBytes(width, height); }
};

std::optional<PictureFile> ReadPictureFile(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::array<std::uint8_t, kHeaderBytes> header{};
  const std::size_t got = std::fread(header.data(), 1, header.size(), file);
  std::fclose(file);
  if (got != header.size()) return std::nullopt;
  const auto le16 = [&](std::size_t offset) { return header[offset] | header[offset + 1] << 8; };
  return PictureFile{path.stem().string(), path, le16(kOffsetWidth), le16(kOffsetHeight), header[kOffsetImageType],
                     header[kOffsetPixelDepth]};
}

// The whole file into buffer (at least its size), through the page cache as any reader gets it.
std::size_t ReadWhole(const std::filesystem::path& path, std::vector<std::uint8_t>& buffer) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t done = 0;
  for (;;) {
    if (done == buffer.size()) buffer.resize(std::max<std::size_t>(buffer.size() * 2, 1 << 20));
    const ssize_t got = read(fd, buffer.data() + done, buffer.size() - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  return done;
}

// A host with kerva.qlx loaded and one file imported.
class Player {
 public:
  static std::unique_ptr<Player> Open(const std::filesystem::path& path, std::uint32_t fileType, std::string& error) {
    auto player = std::unique_ptr<Player>(new Player);
    player->plugin_ = zorvante::Plugin::Load(player->host_, KERVA_PLUGIN_PATH, &error);
    if (!player->plugin_) return nullptr;
    const auto dosPath = win16::HostToDosPath(std::filesystem::absolute(path).string());
    if (!dosPath) {
      error = "no DOS path for " + path.string();
      return nullptr;
    }
    player->fileRef_ = player->host_.AddFile(*dosPath, fileType);
    if (player->fileRef_ == 0 || player->plugin_->GetInfo(player->fileRef_, player->info_) != host::kResultOk) {
      error = "the plug-in did not import " + path.string();
      return nullptr;
    }
    return player;
  }

  ~Player() { plugin_.reset(); }

  std::uint16_t CreateBuffer(int width, int height) {
    return host_.CreateBuffer(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
  }
  bool Draw(std::int32_t time, std::uint16_t bufferId, const host::RECT& rect) {
    const bool ok = plugin_->GetVideo(time, fileRef_, bufferId, rect) == host::kResultOk;
    host_.ClearCalls();
    return ok;
  }
  int frames() const { return static_cast<int>(static_cast<std::uint32_t>(info_.duration) / host::kFrameDuration); }

 private:
  Player() = default;
  zorvante::Host host_;
  std::optional<zorvante::Plugin> plugin_;
  std::uint16_t fileRef_ = 0;
  host::ImportInfo info_{};
};

host::RECT Rect(int width, int height) {
  host::RECT rect{};
  rect.right = static_cast<std::int16_t>(width);
  rect.bottom = static_cast<std::int16_t>(height);
  return rect;
}

std::string LimitName(const PictureFile& p) { return "limit/" + p.name; }
std::string StbName(const PictureFile& p) { return "stb_image/" + p.name; }
std::string KervaName(const PictureFile& p, bool half) { return "kerva/" + p.name + (half ? "/half" : "/same"); }

void Limit(benchmark::State& state, const PictureFile& picture) {
  const auto outputBytes = static_cast<std::size_t>(picture.OutputBytes());
  std::vector<std::uint8_t> file(std::filesystem::file_size(picture.path) + outputBytes);
  std::vector<std::uint8_t> output(outputBytes, 1);
  for (auto _ : state) {
    const std::size_t got = ReadWhole(picture.path, file);
    std::memcpy(output.data(), file.data(), outputBytes);
    benchmark::DoNotOptimize(got);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * outputBytes));
}

void Stb(benchmark::State& state, const PictureFile& picture) {
  int x = 0;
  int y = 0;
  int channels = 0;
  for (auto _ : state) {
    stbi_uc* pixels = stbi_load(picture.path.c_str(), &x, &y, &channels, 0);
    if (pixels == nullptr) {
      state.SkipWithError(stbi_failure_reason());
      return;
    }
    benchmark::DoNotOptimize(pixels[0]);
    stbi_image_free(pixels);
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{x} * y * channels);
  state.SetLabel(fmt::format("{} channel{}", channels, channels == 1 ? "" : "s"));
}

void Kerva(benchmark::State& state, const PictureFile& picture, bool half) {
  std::string error;
  const auto player = Player::Open(picture.path, host::kTypeStill, error);
  if (!player) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int width = half ? std::max(picture.width / 2, 1) : picture.width;
  const int height = half ? std::max(picture.height / 2, 1) : picture.height;
  const std::uint16_t bufferId = player->CreateBuffer(width, height);
  const host::RECT rect = Rect(width, height);
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    if (!player->Draw(0, bufferId, rect)) {
      state.SkipWithError("XGETVIDEO failed");
      return;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<double>(state.iterations()) * picture.OutputBytes(width, height)));
  if (const auto stb = Recorded().Median(StbName(picture))) state.counters["x_stb"] = *stb / seconds;
  if (const auto limit = Recorded().Median(LimitName(picture))) state.counters["x_limit"] = *limit / seconds;
  if (half)
    if (const auto same = Recorded().Median(KervaName(picture, false))) state.counters["x_same"] = *same / seconds;
}

void Sequence(benchmark::State& state, const std::filesystem::path& first, bool half) {
  std::string error;
  const auto player = Player::Open(first, host::kTypeSequence, error);
  if (!player) {
    state.SkipWithError(error.c_str());
    return;
  }
  const auto picture = ReadPictureFile(first);
  const int width = half ? picture->width / 2 : picture->width;
  const int height = half ? picture->height / 2 : picture->height;
  const std::uint16_t bufferId = player->CreateBuffer(width, height);
  const host::RECT rect = Rect(width, height);
  const int frames = player->frames();
  for (auto _ : state) {
    for (int frame = 0; frame < frames; ++frame) {
      if (!player->Draw(frame * host::kFrameDuration, bufferId, rect)) {
        state.SkipWithError("XGETVIDEO failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<double>(state.iterations()) * frames *
                                                    picture->OutputBytes(width, height)));
}

void SequenceLimit(benchmark::State& state, const std::vector<PictureFile>& frames) {
  const auto outputBytes = static_cast<std::size_t>(frames.front().OutputBytes());
  std::vector<std::uint8_t> file(std::filesystem::file_size(frames.front().path) + outputBytes);
  std::vector<std::uint8_t> output(outputBytes, 1);
  for (auto _ : state) {
    for (const PictureFile& frame : frames) {
      const std::size_t got = ReadWhole(frame.path, file);
      std::memcpy(output.data(), file.data(), outputBytes);
      benchmark::DoNotOptimize(got);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames.size()));
}

// The targets, by image type and depth of the picture decoded into a same-size buffer.
struct Target {
  int imageType;
  int pixelDepth;
  double minStb;    // 0: none
  double minLimit;  // 0: none
};
constexpr std::array<Target, 7> kTargets = {{
    {2, 24, 1.5, 0.5},
    {2, 32, 1.5, 0.5},
    {10, 24, 5, 0},
    {10, 32, 5, 0},
    {1, 8, 5, 0},
    {9, 8, 5, 0},
    {3, 8, 0, 0.5},
}};

const Target* TargetOf(const PictureFile& picture) {
  for (const Target& target : kTargets)
    if (target.imageType == picture.imageType && target.pixelDepth == picture.pixelDepth) return &target;
  return nullptr;
}

std::string Ratio(std::optional<double> peer, std::optional<double> ours) {
  if (!peer || !ours) return "-";
  return fmt::format("{:.2f}", *peer / *ours);
}

std::string Rate(double bytes, std::optional<double> seconds) {
  if (!seconds) return "-";
  return fmt::format("{:.0f}", bytes / *seconds / kMegabyte);
}

// One line a picture: MB/s of the output, the ratios, and whether the targets hold.
void PrintSummary(const std::vector<PictureFile>& pictures, const std::filesystem::path& sequenceFirst) {
  const kerva::bench::Timings& t = Recorded();
  int missed = 0;
  fmt::print("\n| picture | Kerva MB/s | stb_image MB/s | limit MB/s | x stb_image | x limit | half-size x same | target |\n");
  fmt::print("|---|---:|---:|---:|---:|---:|---:|---|\n");
  for (const PictureFile& p : pictures) {
    const auto same = t.Median(KervaName(p, false));
    const auto half = t.Median(KervaName(p, true));
    const auto stb = t.Median(StbName(p));
    const auto limit = t.Median(LimitName(p));
    if (!same && !half && !stb && !limit) continue;
    std::string verdict;
    bool met = same.has_value() && half.has_value() && *half <= *same;
    std::vector<std::string> parts;
    if (const Target* target = TargetOf(p)) {
      if (target->minStb > 0) {
        parts.push_back(fmt::format(">= {}x stb_image", target->minStb));
        met = met && stb && same && *stb / *same >= target->minStb;
      }
      if (target->minLimit > 0) {
        parts.push_back(fmt::format(">= {}x limit", target->minLimit));
        met = met && limit && same && *limit / *same >= target->minLimit;
      }
    }
    parts.push_back("half <= same");
    for (std::size_t i = 0; i < parts.size(); ++i) verdict += (i == 0 ? "" : ", ") + parts[i];
    verdict += met ? ": met" : ": NOT MET";
    if (!met) ++missed;
    int x = 0;
    int y = 0;
    int channels = 0;
    const double stbBytes = stbi_info(p.path.c_str(), &x, &y, &channels) != 0 ? double{1} * x * y * channels : 0;
    fmt::print("| {} | {} | {} | {} | {} | {} | {} | {} |\n", p.name, Rate(p.OutputBytes(), same), Rate(stbBytes, stb),
               Rate(p.OutputBytes(), limit), Ratio(stb, same), Ratio(limit, same), Ratio(same, half), verdict);
  }
  if (!sequenceFirst.empty() && t.Median("sequence/kerva/same")) {
    const auto rate = [&](const char* name) -> std::string {
      const auto seconds = t.Median(name);
      return seconds ? fmt::format("{:.0f}", kSequenceFrames / *seconds) : "-";
    };
    fmt::print("\n| sequence 1920x1080 24-bit, {} frames | frames a second |\n|---|---:|\n", kSequenceFrames);
    fmt::print("| kerva, same size | {} |\n| kerva, half size | {} |\n| limit (read + memcpy) | {} |\n",
               rate("sequence/kerva/same"), rate("sequence/kerva/half"), rate("sequence/limit"));
  }
  fmt::print("\n{}\n", missed == 0 ? "every picture target met" : fmt::format("{} picture target(s) not met", missed));
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir;
  if (const char* env = std::getenv("KERVA_BENCH_PICTURES")) dir = env;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    constexpr std::string_view kOption = "--pictures=";
    if (std::string_view(argv[i]).starts_with(kOption)) {
      dir = argv[i] + kOption.size();
      continue;
    }
    args.push_back(argv[i]);
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: kerva_bench --pictures=DIR [benchmark flags] (DIR from make_bench_pictures)\n");
    return 2;
  }

  static std::vector<PictureFile> pictures;
  for (const char* size : {"2048x2048", "1920x1080"})
    for (const char* kind : {"2-24", "2-32", "2-16", "10-24", "10-32", "1-8", "9-8", "3-8"})
      if (auto picture = ReadPictureFile(dir / fmt::format("{}-{}.tga", size, kind))) pictures.push_back(*picture);
  if (pictures.empty()) {
    std::fprintf(stderr, "kerva_bench: no benchmark pictures in %s (run make_bench_pictures)\n", dir.c_str());
    return 1;
  }
  static std::vector<PictureFile> frames;
  for (int k = 0; k < kSequenceFrames; ++k)
    if (auto frame = ReadPictureFile(dir / "sequence" / fmt::format("SHOT{:03d}.TGA", k))) frames.push_back(*frame);

  for (const PictureFile& p : pictures) {
    benchmark::RegisterBenchmark(LimitName(p).c_str(), Limit, p)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(StbName(p).c_str(), Stb, p)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(KervaName(p, false).c_str(), Kerva, p, false)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(KervaName(p, true).c_str(), Kerva, p, true)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  std::filesystem::path sequenceFirst;
  if (frames.size() == kSequenceFrames) {
    sequenceFirst = frames.front().path;
    benchmark::RegisterBenchmark("sequence/limit", SequenceLimit, frames)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("sequence/kerva/same", Sequence, sequenceFirst, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("sequence/kerva/half", Sequence, sequenceFirst, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }

  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  kerva::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSummary(pictures, sequenceFirst);
  return 0;
}
