// kerva_bench --pictures=DIR [benchmark flags]: for each picture of make_bench_pictures, in this
// order and in one run:
//   limit/P       reading the file plus one memcpy of the output bytes
//   PEER/P        each other decoder (stb_image, SDL2_image, libavcodec, libavcodec+swscale, Imlib2)
//                 loading the file from disk, after a check that it gives Kerva's pixels; a decoder
//                 whose own output has fewer bytes a pixel than Kerva's 3 (colour-map indexes, grey
//                 levels, 5-5-5 words) is shown as native and not counted as the same work
//   kerva/P/same  XGETVIDEO through the host (kerva.qlx loaded, memory not moving) into a buffer of
//                 the picture's size
//   kerva/P/half  the same into a buffer of half the width and height (the two largest sizes)
// and sequence/... every frame of the 100-frame clip. The kerva benchmarks carry the ratios to the
// fastest other decoder and to the limit as counters; a summary table with the targets follows.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_report.h"
#include "host/records.h"
#include "peers.h"
#include "tga/header.h"
#include "tga/sequence.h"
#include "win16/dos_path.h"
#include "zorvante/host.h"
#include "zorvante/image.h"
#include "zorvante/plugin.h"
#include "zorvante/targa_file.h"

namespace {

using kerva::bench::Recorded;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeaderBytes = tga::kHeaderBytes;
constexpr std::size_t kOffsetImageType = offsetof(tga::Header, imageType);
constexpr std::size_t kOffsetWidth = offsetof(tga::Header, width);
constexpr std::size_t kOffsetHeight = offsetof(tga::Header, height);
constexpr std::size_t kOffsetPixelDepth = offsetof(tga::Header, pixelDepth);
constexpr int kStripPixelBytes = host::kPixelBytes;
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
  return PictureFile{path.stem().string(),     path, le16(kOffsetWidth), le16(kOffsetHeight), header[kOffsetImageType],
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
    // The strip as the host program lays it out for the clip.
    if (const zorvante::TargaFileResult file = zorvante::ReadTargaFile(path); file.info)
      player->host_.FitStrip(file.info->header);
    return player;
  }

  ~Player() { plugin_.reset(); }

  std::uint16_t CreateBuffer(int width, int height) {
    return host_.CreateBuffer(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
  }
  bool Draw(std::int32_t time, std::uint16_t bufferId, const host::RECT& rect) {
    const bool ok = zorvante::FetchFrame(host_, *plugin_, time, fileRef_, bufferId, rect) == host::kResultOk;
    host_.ClearCalls();
    return ok;
  }
  // What the buffer holds, top row first.
  kerva::bench::BgraPicture Pixels(std::uint16_t bufferId, bool alpha) {
    const host::ImageBuffer* buffer = host_.Buffer(bufferId);
    kerva::bench::BgraPicture picture;
    picture.width = zorvante::BufferWidth(buffer);
    picture.height = zorvante::BufferHeight(buffer);
    picture.alpha = alpha;
    picture.pixels.reserve(std::size_t{4} * picture.width * picture.height);
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const zorvante::Bgra pixel = zorvante::PixelAt(buffer, x, y);
        picture.pixels.insert(picture.pixels.end(), {pixel.b, pixel.g, pixel.r, pixel.a});
      }
    }
    return picture;
  }
  int frames() const { return static_cast<int>(static_cast<std::uint32_t>(info_.duration) / tga::kFrameTime); }

 private:
  Player() = default;
  // As the program's host: no service call logged.
  zorvante::Host host_{zorvante::HostOptions{.logCalls = false}};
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

std::string LimitName(const PictureFile& p) { return fmt::format("limit/{}", p.name); }
std::string PeerName(const kerva::bench::Peer& peer, const PictureFile& p) {
  return fmt::format("{}/{}", peer.name(), p.name);
}
std::string KervaName(const PictureFile& p, bool half) {
  return fmt::format("kerva/{}/{}", p.name, half ? "half" : "same");
}

std::vector<std::unique_ptr<kerva::bench::Peer>>& Peers() {
  static std::vector<std::unique_ptr<kerva::bench::Peer>> peers = kerva::bench::MakePeers();
  return peers;
}

// Kerva's picture of a file, drawn once into a buffer of its size.
const kerva::bench::BgraPicture* Reference(const PictureFile& picture) {
  static std::map<std::string, std::optional<kerva::bench::BgraPicture>> drawn;
  auto [at, added] = drawn.try_emplace(picture.name);
  if (added) {
    std::string error;
    if (auto player = Player::Open(picture.path, host::kTypeStill, error)) {
      const std::uint16_t bufferId = player->CreateBuffer(picture.width, picture.height);
      if (player->Draw(0, bufferId, Rect(picture.width, picture.height)))
        at->second = player->Pixels(bufferId, picture.pixelDepth == kAlphaDepth);
    }
  }
  return at->second ? &*at->second : nullptr;
}

// Bytes a pixel of each peer's own output on each picture, from its check.
std::map<std::string, int>& NativeBytes() {
  static std::map<std::string, int> bytes;
  return bytes;
}

// Empty when the peer decodes the file to Kerva's pixels; otherwise why not. Checked once a pair.
const std::string& CheckPeer(kerva::bench::Peer& peer, const PictureFile& picture) {
  static std::map<std::string, std::string> checked;
  auto [at, added] = checked.try_emplace(PeerName(peer, picture));
  if (!added) return at->second;
  NativeBytes()[PeerName(peer, picture)] = 0;
  const kerva::bench::BgraPicture* ours = Reference(picture);
  kerva::bench::BgraPicture theirs;
  std::string error;
  if (ours == nullptr) {
    at->second = "Kerva did not draw the picture";
  } else if (!peer.Decode(picture.path, &theirs, error)) {
    at->second = "does not decode: " + error;
  } else if (std::string difference = kerva::bench::Difference(*ours, theirs, picture.pixelDepth == 16 ? 5 : 8);
             !difference.empty()) {
    at->second = "pixels differ from Kerva's: " + difference;
  } else {
    NativeBytes()[PeerName(peer, picture)] = theirs.nativeBytes;
  }
  return at->second;
}

// The peer gives what Kerva gives, 3 bytes a pixel or more: the same work. A decoder whose own output
// is colour-map indexes, grey levels or 5-5-5 words gives fewer: its native output, shown but not
// counted against Kerva's.
bool SameOutput(kerva::bench::Peer& peer, const PictureFile& picture) {
  if (!CheckPeer(peer, picture).empty()) return false;
  return NativeBytes()[PeerName(peer, picture)] >= kStripPixelBytes;
}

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

void PeerDecode(benchmark::State& state, kerva::bench::Peer* peer, const PictureFile& picture) {
  if (const std::string& problem = CheckPeer(*peer, picture); !problem.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  std::string error;
  for (auto _ : state) {
    if (!peer->Decode(picture.path, nullptr, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<double>(state.iterations()) * picture.OutputBytes()));
}

// The median seconds of the fastest other decoder on a picture that gives the same output as Kerva,
// and its name.
struct Fastest {
  std::string name;
  double seconds = 0;
};
std::optional<Fastest> FastestPeer(const PictureFile& picture) {
  std::optional<Fastest> fastest;
  for (const auto& peer : Peers())
    if (const auto seconds = Recorded().Median(PeerName(*peer, picture));
        seconds && SameOutput(*peer, picture) && (!fastest || *seconds < fastest->seconds))
      fastest = Fastest{peer->name(), *seconds};
  return fastest;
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
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(
      static_cast<std::int64_t>(static_cast<double>(state.iterations()) * picture.OutputBytes(width, height)));
  if (const auto fastest = FastestPeer(picture)) state.counters["x_fastest"] = fastest->seconds / seconds;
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
      if (!player->Draw(frame * tga::kFrameTime, bufferId, rect)) {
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

// The share of the limit each kind of picture must reach: the plain copies more than the rest, and
// uncompressed true colour, whose rows are the file's own, the most.
double MinLimit(const PictureFile& picture) {
  if (picture.imageType == 2 && (picture.pixelDepth == 24 || picture.pixelDepth == 32)) return 0.9;
  return picture.imageType == 3 && picture.pixelDepth == 8 ? 0.8 : 0.5;
}
constexpr double kSequenceMinLimit = 0.9;
constexpr double kMaxCallSeconds = 10e-6;
bool Tiny(const PictureFile& picture) { return picture.width == 1 && picture.height == 1; }

std::string Ratio(std::optional<double> peer, std::optional<double> ours) {
  if (!peer || !ours) return "-";
  return fmt::format("{:.2f}", *peer / *ours);
}

std::string Micros(std::optional<double> seconds) {
  if (!seconds) return "-";
  const double us = *seconds * 1e6;
  return us < 100 ? fmt::format("{:.1f}", us) : fmt::format("{:.0f}", us);
}

// One line a picture: microseconds a picture for Kerva, each other decoder and the limit, the
// ratios (above 1: Kerva faster), and whether the targets hold.
void PrintSummary(const std::vector<PictureFile>& pictures) {
  const kerva::bench::Timings& t = Recorded();
  int missed = 0;
  int checked = 0;
  fmt::print("\n| picture | Kerva µs |");
  for (const auto& peer : Peers()) fmt::print(" {} µs |", peer->name());
  fmt::print(" limit µs | fastest other | Kerva / fastest | Kerva / limit | half-size / same | target |\n|---|---:|");
  for (std::size_t i = 0; i < Peers().size(); ++i) fmt::print("---:|");
  fmt::print("---:|---|---:|---:|---:|---|\n");
  for (const PictureFile& p : pictures) {
    const auto same = t.Median(KervaName(p, false));
    const auto half = t.Median(KervaName(p, true));
    const auto limit = t.Median(LimitName(p));
    if (!same) continue;
    const auto fastest = FastestPeer(p);
    std::vector<std::string> parts;
    const auto part = [&](std::string what, bool met) {
      parts.push_back(fmt::format("{}: {}", what, met ? "met" : "NOT MET"));
      ++checked;
      if (!met) ++missed;
    };
    part("faster than every other", fastest && fastest->seconds > *same);
    if (Tiny(p)) {
      part(fmt::format("<= {:.0f} µs", kMaxCallSeconds * 1e6), *same <= kMaxCallSeconds);
    } else {
      part(fmt::format(">= {} x limit", MinLimit(p)), limit && *limit / *same >= MinLimit(p));
    }
    fmt::print("| {} | {} |", p.name, Micros(same));
    for (const auto& peer : Peers()) {
      const auto seconds = t.Median(PeerName(*peer, p));
      const bool native = seconds && !SameOutput(*peer, p);
      fmt::print(" {}{} |", seconds ? Micros(seconds) : (CheckPeer(*peer, p).empty() ? "-" : "fails"),
                 native ? " (native)" : "");
    }
    fmt::print(" {} | {} | {} | {} | {} | {} |\n", Micros(limit), fastest ? fastest->name : "-",
               fastest ? Ratio(fastest->seconds, same) : "-", Ratio(limit, same), Ratio(same, half),
               fmt::join(parts, ", "));
  }
  fmt::print(
      "\n(native): the decoder's own output, fewer bytes a pixel than Kerva's 3 (colour-map indexes, grey "
      "levels, 5-5-5 words); not the same work, so not counted as the fastest other. libavcodec+swscale is "
      "libavcodec's frame turned into BGR24 (BGRA with alpha) by swscale where it is not that already.\n");
  for (const PictureFile& p : pictures) {
    if (!t.Median(KervaName(p, false))) continue;
    for (const auto& peer : Peers())
      if (const std::string& problem = CheckPeer(*peer, p); !problem.empty())
        fmt::print("{} on {}: {}\n", peer->name(), p.name, problem);
  }
  if (const auto same = t.Median("sequence/kerva/same")) {
    const auto rate = [&](const char* name) -> std::string {
      const auto seconds = t.Median(name);
      return seconds ? fmt::format("{:.0f}", kSequenceFrames / *seconds) : "-";
    };
    const auto limit = t.Median("sequence/limit");
    const bool met = limit && *limit / *same >= kSequenceMinLimit;
    ++checked;
    if (!met) ++missed;
    fmt::print("\n| sequence 1920x1080 24-bit, {} frames | frames a second |\n|---|---:|\n", kSequenceFrames);
    fmt::print("| kerva, same size | {} |\n| kerva, half size | {} |\n| limit (read + memcpy) | {} |\n",
               rate("sequence/kerva/same"), rate("sequence/kerva/half"), rate("sequence/limit"));
    fmt::print("| kerva / limit | {} (>= {}: {}) |\n", Ratio(limit, same), kSequenceMinLimit, met ? "met" : "NOT MET");
  }
  if (checked == 0) {
    fmt::print("\nno target measured: no Kerva benchmark ran\n");
  } else {
    fmt::print("\n{} of {} targets met\n", checked - missed, checked);
  }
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
  for (const char* size : {"2048x2048", "1920x1080", "1024x1024", "512x512", "256x256", "1x1"})
    for (const char* kind : {"2-24", "2-32", "2-16", "10-24", "10-32", "1-8", "9-8", "3-8"})
      if (auto picture = ReadPictureFile(dir / fmt::format("{}-{}.tga", size, kind))) pictures.push_back(*picture);
  if (pictures.empty()) {
    std::fprintf(stderr, "kerva_bench: no benchmark pictures in %s (run make_bench_pictures)\n", dir.c_str());
    return 1;
  }
  static std::vector<PictureFile> frames;
  for (int k = 0; k < kSequenceFrames; ++k)
    if (auto frame = ReadPictureFile(dir / "sequence" / fmt::format("SHOT{:03d}.TGA", k))) frames.push_back(*frame);

  constexpr int kHalfFrom = 1024;
  const auto add = [](const std::string& name, auto&&... run) {
    benchmark::RegisterBenchmark(name.c_str(), run...)->Unit(benchmark::kMicrosecond)->UseRealTime();
  };
  for (const PictureFile& p : pictures) {
    add(LimitName(p), Limit, p);
    for (const auto& peer : Peers()) add(PeerName(*peer, p), PeerDecode, peer.get(), p);
    add(KervaName(p, false), Kerva, p, false);
    if (p.width > kHalfFrom) add(KervaName(p, true), Kerva, p, true);
  }
  if (frames.size() == kSequenceFrames) {
    const std::filesystem::path first = frames.front().path;
    add("sequence/limit", SequenceLimit, frames);
    add("sequence/kerva/same", Sequence, first, false);
    add("sequence/kerva/half", Sequence, first, true);
  }

  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  kerva::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSummary(pictures);
  return 0;
}
