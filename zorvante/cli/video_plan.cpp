/*
 * Works out how a clip is to be written as video. VideoContainerOf and ChooseVideoCodec give the
 * container and codec that PlanVideo takes; it then settles quality, alpha, pixel format, size and
 * colour matrix in that order, because the format depends on the alpha kept and the size on the
 * format. Facts about containers and codecs stand in two constant tables indexed by enum value. No
 * state is kept between calls: a refusal comes back as a usage failure, and changes made to the
 * clip's picture are told in the plan's notes.
 */
#include "video_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

namespace zorvante::cli {
namespace {

struct ContainerRow {
  VideoContainer container;
  std::string_view extension;
  std::string_view name;
  // The codec taken when no option names one.
  VideoCodec own;
  std::array<bool, 4> holds;  // by VideoCodec: H.264, ProRes, FFV1, VP9
};

// RowOf indexes this table by the enum's value without a search, so the rows must stand in
// VideoContainer's order.
constexpr std::array<ContainerRow, 4> kContainers = {{
    {VideoContainer::kMp4, ".mp4", "MP4", VideoCodec::kH264, {true, false, false, true}},
    {VideoContainer::kMov, ".mov", "QuickTime", VideoCodec::kProRes, {true, true, false, false}},
    {VideoContainer::kMkv, ".mkv", "Matroska", VideoCodec::kFfv1, {true, true, true, true}},
    {VideoContainer::kWebm, ".webm", "WebM", VideoCodec::kVp9, {false, false, false, true}},
}};

struct CodecRow {
  VideoCodec codec;
  std::string_view key;
  // When false, PlanVideo drops the clip's alpha and adds a note instead of failing.
  bool holdsAlpha;
  int maxQuality;  // 0: no rate factor
};

// The rows follow VideoCodec's order, for RowOf and for the holds arrays above; it is also the
// order in which ChooseVideoCodec lists codecs in its message.
constexpr std::array<CodecRow, 4> kCodecs = {{
    {VideoCodec::kH264, "h264", false, 51},
    {VideoCodec::kProRes, "prores", true, 0},
    {VideoCodec::kFfv1, "ffv1", true, 0},
    {VideoCodec::kVp9, "vp9", true, 63},
}};

const ContainerRow& RowOf(VideoContainer container) { return kContainers[static_cast<std::size_t>(container)]; }
const CodecRow& RowOf(VideoCodec codec) { return kCodecs[static_cast<std::size_t>(codec)]; }

// HD sizes are coded with BT.709, smaller ones with BT.601, as players assume when a file says
// nothing.
constexpr int kHdWidth = 1280;
constexpr int kHdHeight = 720;

// The lambda takes unsigned char because tolower is undefined for the negative values that a plain
// char can have.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// The alpha passed in is what the plan keeps, not what the clip has. The return after the switch
// is reached only by a value outside the enum.
VideoPixels PixelsFor(VideoCodec codec, bool alpha) {
  switch (codec) {
    case VideoCodec::kH264:
      return VideoPixels::kYuv420;
    case VideoCodec::kProRes:
      return alpha ? VideoPixels::kYuva444Ten : VideoPixels::kYuv422Ten;
    case VideoCodec::kFfv1:
      return alpha ? VideoPixels::kBgra : VideoPixels::kBgr0;
    case VideoCodec::kVp9:
      return alpha ? VideoPixels::kYuva420 : VideoPixels::kYuv420;
  }
  return VideoPixels::kYuv420;
}

// Whether the format halves the colour planes across (4:2:x) and down (4:2:0).
bool HalvesWidth(VideoPixels pixels) {
  // 4:2:2 halves the colour planes across but not down, so it counts here and not in HalvesHeight.
  return pixels == VideoPixels::kYuv420 || pixels == VideoPixels::kYuva420 || pixels == VideoPixels::kYuv422Ten;
}
bool HalvesHeight(VideoPixels pixels) { return pixels == VideoPixels::kYuv420 || pixels == VideoPixels::kYuva420; }

}  // namespace

std::optional<VideoContainer> VideoContainerOf(std::string_view path) {
  // Lower case makes CLIP.MP4 match .mp4. A file named just ".mp4" has no extension by the rules
  // of std::filesystem, and so gives nothing.
  const std::string extension = Lower(std::filesystem::path(path).extension().string());
  for (const ContainerRow& row : kContainers)
    if (extension == row.extension) return row.container;
  return std::nullopt;
}

std::string_view VideoCodecKey(VideoCodec codec) { return RowOf(codec).key; }

// Only ProRes has a name that changes with alpha.
std::string VideoCodecName(VideoCodec codec, bool alpha) {
  switch (codec) {
    case VideoCodec::kH264:
      return "H.264";
    case VideoCodec::kProRes:
      return alpha ? "ProRes 4444" : "ProRes 422 HQ";
    case VideoCodec::kFfv1:
      return "FFV1";
    case VideoCodec::kVp9:
      return "VP9";
  }
  return "?";
}

std::string_view VideoPixelsName(VideoPixels pixels) {
  switch (pixels) {
    case VideoPixels::kYuv420:
      return "yuv420p";
    case VideoPixels::kYuva420:
      return "yuva420p";
    case VideoPixels::kYuv422Ten:
      return "yuv422p10le";
    case VideoPixels::kYuva444Ten:
      return "yuva444p10le";
    case VideoPixels::kBgr0:
      return "bgr0";
    case VideoPixels::kBgra:
      return "bgra";
  }
  return "?";
}

std::string_view VideoContainerName(VideoContainer container) { return RowOf(container).name; }

// Looks for the option, in any case of letters, among the codecs the container holds, gathering
// the keys passed over so that a miss can name them all. An unknown key and a codec that the
// container cannot hold thus get the same message.
Result<VideoCodec> ChooseVideoCodec(VideoContainer container, std::string_view codecOption) {
  const ContainerRow& row = RowOf(container);
  if (codecOption.empty()) return row.own;
  std::vector<std::string> held;
  for (const CodecRow& codec : kCodecs) {
    if (!row.holds[static_cast<std::size_t>(codec.codec)]) continue;
    if (codec.key == Lower(codecOption)) return codec.codec;
    held.emplace_back(codec.key);
  }
  std::string list;
  // Matroska gives "h264, prores, ffv1 or vp9", MP4 "h264 or vp9". The test for the first entry
  // comes before the test for the last, so WebM's single entry is plain "vp9".
  for (std::size_t i = 0; i < held.size(); ++i) list += (i == 0 ? "" : i + 1 == held.size() ? " or " : ", ") + held[i];
  return Failure{Exit::kUsage,
                 fmt::format("--codec {}: a {} file ({}) holds {}", codecOption, row.name, row.extension, list)};
}

std::optional<int> DefaultVideoQuality(VideoCodec codec) {
  if (codec == VideoCodec::kH264) return kDefaultH264Quality;
  if (codec == VideoCodec::kVp9) return kDefaultVp9Quality;
  // Codecs without a rate factor give nothing, which also leaves the quality out of
  // DescribeVideoPlan's text.
  return std::nullopt;
}

int MaxVideoQuality(VideoCodec codec) { return RowOf(codec).maxQuality; }

// The container is only stored in the plan; whether it holds the codec is for ChooseVideoCodec to
// settle.
Result<VideoPlan> PlanVideo(VideoContainer container, VideoCodec codec, PictureSize drawn, bool clipKeepsAlpha,
                            std::optional<int> quality) {
  VideoPlan plan;
  plan.container = container;
  plan.codec = codec;
  const CodecRow& row = RowOf(codec);
  // Comes before the range check, which would let a quality of 0 through for these codecs and
  // offer a range of 0 to 0 for other values.
  if (quality && row.maxQuality == 0)
    return Failure{Exit::kUsage, fmt::format("--quality: {} takes no quality setting (it is {})",
                                             VideoCodecName(codec, clipKeepsAlpha),
                                             codec == VideoCodec::kFfv1 ? "lossless" : "of fixed quality")};
  if (quality && (*quality < 0 || *quality > row.maxQuality))
    return Failure{Exit::kUsage, fmt::format("--quality {}: expected 0 (best) to {} (smallest) for {}", *quality,
                                             row.maxQuality, VideoCodecName(codec, false))};
  plan.quality = quality ? quality : DefaultVideoQuality(codec);
  plan.alpha = clipKeepsAlpha && row.holdsAlpha;
  plan.alphaDropped = clipKeepsAlpha && !row.holdsAlpha;
  if (plan.alphaDropped)
    plan.notes.push_back(fmt::format("{} holds no alpha: the clip's alpha is dropped (a .mov, .mkv or .webm keeps it)",
                                     VideoCodecName(codec, false)));
  // Needs plan.alpha from above: for VP9 it decides between yuva420p and yuv420p.
  plan.pixels = PixelsFor(codec, plan.alpha);
  plan.drawn = drawn;
  plan.written = drawn;
  const bool evenWidth = HalvesWidth(plan.pixels);
  const bool evenHeight = HalvesHeight(plan.pixels);
  // Halved colour planes need an even size, so an odd last column or row is left out: 1921x1081
  // becomes 1920x1080 in yuv420p, but 1920x1081 in yuv422p10le.
  if (evenWidth && drawn.width % 2 != 0) --plan.written.width;
  if (evenHeight && drawn.height % 2 != 0) --plan.written.height;
  // A side of 1 pixel has just been cut to 0, as with 1x50 in yuv420p, and leaves no picture to
  // write.
  if (plan.written.width == 0 || plan.written.height == 0)
    return Failure{Exit::kUsage,
                   fmt::format("{}x{}: {} in {} needs at least 2 pixels each way", drawn.width, drawn.height,
                               VideoCodecName(codec, plan.alpha), VideoPixelsName(plan.pixels))};
  if (plan.written != drawn)
    plan.notes.push_back(
        fmt::format("{} in {} needs an even {}: the video is {}x{}, the last {} of {}x{} left out",
                    VideoCodecName(codec, plan.alpha), VideoPixelsName(plan.pixels),
                    evenHeight && evenWidth ? "width and height" : "width", plan.written.width, plan.written.height,
                    drawn.width != plan.written.width && drawn.height != plan.written.height ? "column and row"
                    : drawn.width != plan.written.width                                      ? "column"
                                                                                             : "row",
                    drawn.width, drawn.height));
  // PixelsFor gives FFV1 only the BGR formats, so there is no YUV matrix to choose and the samples
  // keep their full range.
  if (codec == VideoCodec::kFfv1) {
    plan.matrix = VideoMatrix::kRgb;
    plan.limitedRange = false;
  } else {
    // One side at the HD size is enough: 1000x720 gets BT.709, while 1278x718 gets BT.601.
    plan.matrix =
        plan.written.width >= kHdWidth || plan.written.height >= kHdHeight ? VideoMatrix::kBt709 : VideoMatrix::kBt601;
    plan.limitedRange = true;
  }
  return plan;
}

// A VP9 plan might read "VP9 in WebM (yuv420p, quality 30, BT.709 limited range)"; the quality
// part goes when the plan has none.
std::string DescribeVideoPlan(const VideoPlan& plan) {
  const std::string colour = plan.matrix == VideoMatrix::kRgb     ? "RGB, lossless"
                             : plan.matrix == VideoMatrix::kBt709 ? "BT.709 limited range"
                                                                  : "BT.601 limited range";
  const std::string quality = plan.quality ? fmt::format(", quality {}", *plan.quality) : std::string();
  return fmt::format("{} in {} ({}{}, {})", VideoCodecName(plan.codec, plan.alpha), VideoContainerName(plan.container),
                     VideoPixelsName(plan.pixels), quality, colour);
}

// PlanVideo sets at most one of alpha and alphaDropped; with neither set, the clip had no alpha to
// keep.
std::string_view VideoAlphaText(const VideoPlan& plan) {
  return plan.alpha ? "kept" : plan.alphaDropped ? "dropped (the codec holds none)" : "none";
}

}  // namespace zorvante::cli
