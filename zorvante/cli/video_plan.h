// What export writes for a video file: the container its extension names (.mp4, .mov, .mkv,
// .webm), the codec (the container's own unless --codec says another it holds), the pixel format the
// codec is given, whether the alpha is kept, the size written and the colour tags. Worked out here
// without the video libraries, so that info can say it; the video program (zorvante-video) encodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "status.h"

namespace zorvante::cli {

enum class VideoContainer : std::uint8_t { kMp4, kMov, kMkv, kWebm };
enum class VideoCodec : std::uint8_t { kH264, kProRes, kFfv1, kVp9 };

// The pixel formats the codecs are given, by the video libraries' names.
enum class VideoPixels : std::uint8_t {
  kYuv420,      // yuv420p: H.264, VP9
  kYuva420,     // yuva420p: VP9 with alpha
  kYuv422Ten,   // yuv422p10le: ProRes 422 HQ
  kYuva444Ten,  // yuva444p10le: ProRes 4444 with alpha
  kBgr0,        // bgr0: FFV1, lossless RGB
  kBgra,        // bgra: FFV1 with alpha
};

// The colour matrix a YUV format is made with: BT.709 for HD sizes, BT.601 below; RGB for FFV1.
enum class VideoMatrix : std::uint8_t { kRgb, kBt601, kBt709 };

// The container an output path's extension names (any case); nothing for any other path.
[[nodiscard]] std::optional<VideoContainer> VideoContainerOf(std::string_view path);

// "h264", "prores", "ffv1", "vp9": the names --codec takes.
[[nodiscard]] std::string_view VideoCodecKey(VideoCodec codec);
// "H.264", "ProRes 4444", "ProRes 422 HQ", "FFV1", "VP9".
[[nodiscard]] std::string VideoCodecName(VideoCodec codec, bool alpha);
[[nodiscard]] std::string_view VideoPixelsName(VideoPixels pixels);
[[nodiscard]] std::string_view VideoContainerName(VideoContainer container);

// The codec for a container: its own when codecOption is empty, else the one named, which the
// container must hold (a usage failure otherwise).
[[nodiscard]] Result<VideoCodec> ChooseVideoCodec(VideoContainer container, std::string_view codecOption);

// --quality: H.264's and VP9's constant rate factor (0 best; up to 51 for H.264 and 63 for VP9).
// ProRes and FFV1 take none.
inline constexpr int kDefaultH264Quality = 18;
inline constexpr int kDefaultVp9Quality = 30;
[[nodiscard]] std::optional<int> DefaultVideoQuality(VideoCodec codec);
[[nodiscard]] int MaxVideoQuality(VideoCodec codec);

struct VideoPlan {
  VideoContainer container = VideoContainer::kMp4;
  VideoCodec codec = VideoCodec::kH264;
  VideoPixels pixels = VideoPixels::kYuv420;
  VideoMatrix matrix = VideoMatrix::kBt709;
  bool limitedRange = true;
  bool alpha = false;              // the video holds the clip's alpha
  bool alphaDropped = false;       // the clip keeps alpha but the codec holds none
  PictureSize drawn;               // the size the frames are drawn at
  PictureSize written;             // the size the video holds (even where the codec needs it)
  std::optional<int> quality;      // the rate factor, for the codecs that take one
  std::vector<std::string> notes;  // what the user should know ("H.264 holds no alpha: ...")
};

// The plan for frames drawn at `drawn`, keeping alpha when clipKeepsAlpha. quality is --quality
// (nothing: the codec's default); a usage failure when the codec takes none or it is out of range.
[[nodiscard]] Result<VideoPlan> PlanVideo(VideoContainer container, VideoCodec codec, PictureSize drawn,
                                          bool clipKeepsAlpha, std::optional<int> quality);

// What the video is, for info and the summary: "ProRes 4444 in QuickTime (yuva444p10le, BT.709
// limited range)".
[[nodiscard]] std::string DescribeVideoPlan(const VideoPlan& plan);
// "kept", "dropped (the codec holds none)" or "none".
[[nodiscard]] std::string_view VideoAlphaText(const VideoPlan& plan);

}  // namespace zorvante::cli
