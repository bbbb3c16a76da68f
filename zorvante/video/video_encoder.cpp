#include "video_encoder.h"

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "workers.h"

namespace zorvante::video {
namespace {

using cli::Exit;
using cli::VideoCodec;
using cli::VideoMatrix;
using cli::VideoPixels;
using cli::VideoPlan;

constexpr int kIoBuffer = 256 * 1024;
constexpr int kProResHq = 3;
constexpr int kProRes4444 = 4;
constexpr int kFfv1Version = 3;
constexpr int kFfv1Slices = 24;
constexpr int kFfv1SlicedSide = 256;  // a picture smaller either way keeps the encoder's own count

AVPixelFormat PixelFormat(VideoPixels pixels) {
  switch (pixels) {
    case VideoPixels::kYuv420:
      return AV_PIX_FMT_YUV420P;
    case VideoPixels::kYuva420:
      return AV_PIX_FMT_YUVA420P;
    case VideoPixels::kYuv422Ten:
      return AV_PIX_FMT_YUV422P10LE;
    case VideoPixels::kYuva444Ten:
      return AV_PIX_FMT_YUVA444P10LE;
    case VideoPixels::kBgr0:
      return AV_PIX_FMT_BGR0;
    case VideoPixels::kBgra:
      return AV_PIX_FMT_BGRA;
  }
  return AV_PIX_FMT_NONE;
}

// The libraries' own messages never reach the terminal: the last error among them is kept, to
// say what went wrong beside the result code.
thread_local std::string lastLibraryError;

void KeepLastError(void* /*object*/, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_ERROR) return;
  std::array<char, 512> line{};
  std::vsnprintf(line.data(), line.size(), format, arguments);
  lastLibraryError = line.data();
  while (!lastLibraryError.empty() && (lastLibraryError.back() == '\n' || lastLibraryError.back() == ' '))
    lastLibraryError.pop_back();
}

void QuietLibraries() {
  static const bool quiet = [] {
    av_log_set_callback(&KeepLastError);
    return true;
  }();
  static_cast<void>(quiet);
}

std::string AvError(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(code, text.data(), text.size());
  if (lastLibraryError.empty()) return text.data();
  return fmt::format("{} ({})", text.data(), std::exchange(lastLibraryError, {}));
}

Failure LibraryFailure(std::string_view what, int code) {
  const Exit status = code == AVERROR(ENOMEM) ? Exit::kHost : Exit::kFailure;
  return Failure{status, fmt::format("{}: {}", what, AvError(code))};
}

struct SwsDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

}  // namespace

// The frame bytes: every plane of the written size, one after another, rows packed.
struct VideoConverter::State {
  VideoPlan plan;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  std::unique_ptr<SwsContext, SwsDeleter> fromRgb;
  std::unique_ptr<SwsContext, SwsDeleter> fromRgba;
  std::unique_ptr<SwsContext, SwsDeleter> fromBgr;
  std::vector<std::uint8_t> samples;  // a picture given by rows, gathered

  [[nodiscard]] MaybeFailure Scale(SwsContext* scaler, const std::uint8_t* source, int rowStep,
                                   std::span<std::uint8_t> out) const;
};

namespace {

// A scaler that only changes the pixel format (the written size is the drawn size, or one column
// or row less, which is left out by the source's own size), with the plan's matrix and range.
std::unique_ptr<SwsContext, SwsDeleter> MakeScaler(const VideoPlan& plan, AVPixelFormat source, AVPixelFormat target) {
  // Colour is read at full resolution. An RGB target (FFV1) is the library's reordering of bytes,
  // which is exact by itself: asked to be bit-exact, the library would take its general scaler
  // instead, fifteen times slower.
  const int flags = plan.matrix == VideoMatrix::kRgb
                        ? SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP | SWS_FULL_CHR_H_INT
                        : SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP | SWS_BITEXACT;
  std::unique_ptr<SwsContext, SwsDeleter> scaler(sws_getContext(plan.written.width, plan.written.height, source,
                                                                plan.written.width, plan.written.height, target, flags,
                                                                nullptr, nullptr, nullptr));
  if (!scaler || plan.matrix == VideoMatrix::kRgb) return scaler;
  const int colourspace = plan.matrix == VideoMatrix::kBt709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  constexpr int kUnity = 1 << 16;
  sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(colourspace), 1, sws_getCoefficients(colourspace),
                           plan.limitedRange ? 0 : 1, 0, kUnity, kUnity);
  return scaler;
}

}  // namespace

VideoConverter::VideoConverter(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoConverter::VideoConverter(VideoConverter&&) noexcept = default;
VideoConverter& VideoConverter::operator=(VideoConverter&&) noexcept = default;
VideoConverter::~VideoConverter() = default;

Result<VideoConverter> VideoConverter::Make(const VideoPlan& plan) {
  QuietLibraries();
  auto state = std::make_unique<State>();
  state->plan = plan;
  state->format = PixelFormat(plan.pixels);
  state->fromRgb = MakeScaler(plan, AV_PIX_FMT_RGB24, state->format);
  state->fromRgba = MakeScaler(plan, AV_PIX_FMT_RGBA, state->format);
  state->fromBgr = MakeScaler(plan, AV_PIX_FMT_BGR24, state->format);
  if (!state->fromRgb || !state->fromRgba || !state->fromBgr)
    return Failure{Exit::kFailure,
                   fmt::format("the video library cannot make {} pictures", cli::VideoPixelsName(plan.pixels))};
  return VideoConverter(std::move(state));
}

std::size_t VideoConverter::FrameBytes() const {
  const State& state = *state_;
  return static_cast<std::size_t>(
      av_image_get_buffer_size(state.format, state.plan.written.width, state.plan.written.height, 1));
}

MaybeFailure VideoConverter::Convert(const cli::OutputPicture& picture, std::span<std::uint8_t> out) {
  State& state = *state_;
  const int channels = picture.channels;
  const std::size_t rowBytes = static_cast<std::size_t>(picture.size.width) * static_cast<std::size_t>(channels);
  const std::uint8_t* source = picture.samples.data();
  if (picture.rows) {
    state.samples.resize(rowBytes * picture.size.height);
    for (int row = 0; row < picture.size.height; ++row)
      picture.rows(row, state.samples.data() + rowBytes * static_cast<std::size_t>(row));
    source = state.samples.data();
  }
  SwsContext* scaler = channels == 4 ? state.fromRgba.get() : state.fromRgb.get();
  return state.Scale(scaler, source, static_cast<int>(rowBytes), out);
}

MaybeFailure VideoConverter::ConvertBgr(const std::uint8_t* top, int rowStep, std::span<std::uint8_t> out) {
  return state_->Scale(state_->fromBgr.get(), top, rowStep, out);
}

MaybeFailure VideoConverter::State::Scale(SwsContext* scaler, const std::uint8_t* source, int rowStep,
                                          std::span<std::uint8_t> out) const {
  const int width = plan.written.width;
  const int height = plan.written.height;
  if (out.size() < static_cast<std::size_t>(av_image_get_buffer_size(format, width, height, 1)))
    return Failure{Exit::kFailure, "a video frame's slot is too small"};
  std::array<std::uint8_t*, 4> planes{};
  std::array<int, 4> strides{};
  av_image_fill_arrays(planes.data(), strides.data(), out.data(), format, width, height, 1);
  const std::array<const std::uint8_t*, 4> in = {source, nullptr, nullptr, nullptr};
  const std::array<int, 4> inStrides = {rowStep, 0, 0, 0};
  if (sws_scale(scaler, in.data(), inStrides.data(), 0, height, planes.data(), strides.data()) != height)
    return Failure{Exit::kFailure, "the video library could not convert a frame"};
  return std::nullopt;
}

Result<FrameSlots> FrameSlots::Make(std::size_t frameBytes, int slots) {
  const std::size_t bytes = frameBytes * static_cast<std::size_t>(std::max(slots, 1));
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return Failure{Exit::kHost, fmt::format("out of memory: {}", std::strerror(errno))};
  return FrameSlots(static_cast<std::uint8_t*>(memory), frameBytes, std::max(slots, 1));
}

FrameSlots::FrameSlots(FrameSlots&& other) noexcept
    : memory_(std::exchange(other.memory_, nullptr)), frameBytes_(other.frameBytes_), slots_(other.slots_) {}

FrameSlots::~FrameSlots() {
  if (memory_ != nullptr) munmap(memory_, frameBytes_ * static_cast<std::size_t>(slots_));
}

std::span<std::uint8_t> FrameSlots::Slot(int frame) const {
  return {memory_ + frameBytes_ * static_cast<std::size_t>(frame % slots_), frameBytes_};
}

// One encoder of the run's settings, with the frames given to it (each reused once it lets go of
// it) and the packets it has given back for its last frame, not yet written.
struct Lane {
  AVCodecContext* encoder = nullptr;
  AVPacket* packet = nullptr;
  std::vector<AVFrame*> frames;
  std::vector<AVPacket*> packets;  // the first `ready` hold packets, in order
  std::size_t ready = 0;
  int code = 0;            // what the encoder last failed with
  std::string error;       // and the library's message
  AVFrame* job = nullptr;  // the frame its thread is to encode, when it has one
  bool busy = false;       // its thread holds the frame, the encoder and the packets
  bool flush = false;      // its thread is to drain the encoder instead

  Lane() = default;
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
  ~Lane() {
    avcodec_free_context(&encoder);
    for (AVFrame*& frame : frames) av_frame_free(&frame);
    for (AVPacket*& kept : packets) av_packet_free(&kept);
    av_packet_free(&packet);
  }

  // A frame whose buffer the encoder no longer holds (an encoder that looks ahead keeps the frames
  // before), or a new one; each buffer is made once, not once a frame.
  AVFrame* Free() {
    for (AVFrame* frame : frames)
      if (frame->buf[0] != nullptr && av_frame_is_writable(frame) != 0) return frame;
    AVFrame* frame = av_frame_alloc();
    if (frame != nullptr) frames.push_back(frame);
    return frame;
  }

  // Gives the encoder a frame (nothing: the end) and keeps what packets it gives back; a failure
  // is kept with the library's message (the thread's own) for the program's thread to say.
  void Encode(const AVFrame* frame) {
    code = Coded(frame);
    if (code < 0) error = std::exchange(lastLibraryError, {});
  }

  int Coded(const AVFrame* frame) {
    if (const int sent = avcodec_send_frame(encoder, frame); sent < 0) return sent;
    for (;;) {
      const int received = avcodec_receive_packet(encoder, packet);
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return 0;
      if (received < 0) return received;
      if (ready == packets.size()) {
        AVPacket* kept = av_packet_alloc();
        if (kept == nullptr) return AVERROR(ENOMEM);
        packets.push_back(kept);
      }
      av_packet_move_ref(packets[ready++], packet);
    }
  }
};

// The encoders and the container. Most runs have one encoder, given each frame in turn on the
// program's thread. A codec that codes every frame on its own, one frame at a time (FFV1: every
// frame a key frame, its slices on the library's threads), leaves processors idle between and
// within frames; such a run keeps several encoders of the same settings, each on a thread of its
// own, frame k going to encoder k modulo their number, and the packets are written in frame order.
// Encoders of the same settings give the same bytes for the same frame, so the file is that of one.
struct VideoWriter::State {
  VideoPlan plan;
  cli::OutputFile* file = nullptr;
  AVFormatContext* container = nullptr;
  AVStream* stream = nullptr;
  std::vector<std::unique_ptr<Lane>> lanes;
  std::vector<std::thread> threads;  // one a lane when there are several, none otherwise
  std::mutex mutex;
  std::condition_variable work;  // a lane has a job, or the threads are to end
  std::condition_variable done;  // a lane's thread has finished its job
  bool quit = false;
  std::int64_t next = 0;
  bool headerWritten = false;
  bool finished = false;

  ~State() {
    EndThreads();
    if (container != nullptr) {
      if (container->pb != nullptr) {
        av_freep(&container->pb->buffer);
        avio_context_free(&container->pb);
      }
      avformat_free_context(container);
    }
  }

  AVCodecContext* encoder() const { return lanes.front()->encoder; }

  void RunLane(Lane& lane) {
    std::unique_lock lock(mutex);
    for (;;) {
      work.wait(lock, [&] { return quit || lane.job != nullptr || lane.flush; });
      if (quit) return;
      AVFrame* frame = std::exchange(lane.job, nullptr);
      lane.flush = false;
      lock.unlock();
      lane.Encode(frame);
      lock.lock();
      lane.busy = false;
      done.notify_all();
    }
  }

  // Hands the lane a frame (nothing: the end), on its thread when it has one.
  void Give(Lane& lane, AVFrame* frame) {
    if (threads.empty()) {
      lane.Encode(frame);
      return;
    }
    {
      const std::lock_guard lock(mutex);
      lane.job = frame;
      lane.flush = frame == nullptr;
      lane.busy = true;
    }
    work.notify_all();
  }

  // Waits until the lane's thread has finished its frame.
  void Wait(Lane& lane) {
    if (threads.empty()) return;
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return !lane.busy; });
  }

  // A thread a lane when there are several; a lane whose thread cannot be started is left out, and
  // with fewer than two threads the one encoder runs on the program's thread.
  void StartThreads() {
    if (lanes.size() < 2) return;
    try {
      threads.reserve(lanes.size());
      for (const std::unique_ptr<Lane>& lane : lanes) threads.emplace_back([this, &one = *lane] { RunLane(one); });
    } catch (const std::exception&) {
      if (threads.size() < 2) EndThreads();
      lanes.resize(std::max<std::size_t>(threads.size(), 1));
    }
  }

  void EndThreads() {
    {
      const std::lock_guard lock(mutex);
      quit = true;
    }
    work.notify_all();
    for (std::thread& thread : threads) thread.join();
    threads.clear();
    quit = false;
  }

  // Writes what the lane gave back for its last frame.
  [[nodiscard]] MaybeFailure Drain(Lane& lane);
  [[nodiscard]] MaybeFailure WriteFailure(int code) const;
  [[nodiscard]] Failure EncoderFailure(int code) const;
};

namespace {

int WritePacket(void* opaque, std::uint8_t* bytes, int size) {
  auto* file = static_cast<cli::OutputFile*>(opaque);
  if (!file->Write(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(size))))
    return AVERROR(errno != 0 ? errno : EIO);
  return size;
}

std::int64_t SeekFile(void* opaque, std::int64_t offset, int whence) {
  auto* file = static_cast<cli::OutputFile*>(opaque);
  if ((whence & AVSEEK_SIZE) != 0) return AVERROR(ENOSYS);
  if (!file->Seek(offset, whence & ~AVSEEK_FORCE)) return AVERROR(errno != 0 ? errno : EIO);
  return offset;
}

const char* EncoderName(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::kH264:
      return "libx264";
    case VideoCodec::kProRes:
      return "prores_ks";
    case VideoCodec::kFfv1:
      return "ffv1";
    case VideoCodec::kVp9:
      return "libvpx-vp9";
  }
  return "";
}

const char* MuxerName(cli::VideoContainer container) {
  switch (container) {
    case cli::VideoContainer::kMp4:
      return "mp4";
    case cli::VideoContainer::kMov:
      return "mov";
    case cli::VideoContainer::kMkv:
      return "matroska";
    case cli::VideoContainer::kWebm:
      return "webm";
  }
  return "";
}

void SetColour(AVCodecContext* encoder, const VideoPlan& plan) {
  switch (plan.matrix) {
    case VideoMatrix::kRgb:
      encoder->colorspace = AVCOL_SPC_RGB;
      encoder->color_primaries = AVCOL_PRI_BT709;
      encoder->color_trc = AVCOL_TRC_IEC61966_2_1;
      break;
    case VideoMatrix::kBt709:
      encoder->colorspace = AVCOL_SPC_BT709;
      encoder->color_primaries = AVCOL_PRI_BT709;
      encoder->color_trc = AVCOL_TRC_BT709;
      break;
    case VideoMatrix::kBt601:
      encoder->colorspace = AVCOL_SPC_SMPTE170M;
      encoder->color_primaries = AVCOL_PRI_SMPTE170M;
      encoder->color_trc = AVCOL_TRC_SMPTE170M;
      break;
  }
  encoder->color_range = plan.limitedRange ? AVCOL_RANGE_MPEG : AVCOL_RANGE_JPEG;
}

// The codec's own settings: a rate factor for H.264 and VP9, the ProRes profile, FFV1's version
// with checksums on every slice (an archive copy that can be checked).
void SetCodecOptions(AVCodecContext* encoder, const VideoPlan& plan) {
  void* own = encoder->priv_data;
  switch (plan.codec) {
    case VideoCodec::kH264:
      av_opt_set_int(own, "crf", *plan.quality, 0);
      av_opt_set(own, "preset", "medium", 0);
      break;
    case VideoCodec::kProRes:
      encoder->profile = plan.alpha ? kProRes4444 : kProResHq;
      av_opt_set_int(own, "profile", encoder->profile, 0);
      av_opt_set(own, "vendor", "apl0", 0);
      break;
    case VideoCodec::kFfv1:
      encoder->level = kFfv1Version;
      encoder->gop_size = 1;
      // Slices are coded apart, each on a thread of its own: with FFV1's default of four, the encoder
      // is the whole run's bottleneck.
      if (plan.written.width >= kFfv1SlicedSide && plan.written.height >= kFfv1SlicedSide)
        encoder->slices = kFfv1Slices;
      av_opt_set_int(own, "slicecrc", 1, 0);
      break;
    case VideoCodec::kVp9:
      av_opt_set_int(own, "crf", *plan.quality, 0);
      encoder->bit_rate = 0;
      av_opt_set_int(own, "row-mt", 1, 0);
      av_opt_set_int(own, "cpu-used", 4, 0);
      av_opt_set(own, "deadline", "good", 0);
      // libvpx encodes alpha as a second picture, which alternate reference frames do not allow.
      if (plan.alpha) av_opt_set_int(own, "auto-alt-ref", 0, 0);
      break;
  }
}

}  // namespace

VideoWriter::VideoWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoWriter::VideoWriter(VideoWriter&&) noexcept = default;
VideoWriter& VideoWriter::operator=(VideoWriter&&) noexcept = default;
VideoWriter::~VideoWriter() = default;

MaybeFailure VideoWriter::State::WriteFailure(int code) const {
  if (file->failed() || code == AVERROR(ENOSPC) || code == AVERROR(EFBIG) || code == AVERROR(EIO))
    return Failure{Exit::kOutput, fmt::format("{}: cannot write: {}", file->target(), AvError(code))};
  return LibraryFailure(fmt::format("{}: the video could not be written", file->target()), code);
}

MaybeFailure VideoWriter::Check(const VideoPlan& plan) {
  if (avcodec_find_encoder_by_name(EncoderName(plan.codec)) == nullptr)
    return Failure{Exit::kFailure, fmt::format("the video library on this machine has no {} encoder ({})",
                                               cli::VideoCodecName(plan.codec, plan.alpha), EncoderName(plan.codec))};
  return std::nullopt;
}

namespace {

// How many encoders a run keeps, and the threads each codes its frames' slices on (0: the
// library's choice, one a processor).
struct LaneCount {
  int encoders = 1;
  int threads = 0;
};

// FFV1 codes a frame's slices on threads, but the end of each frame (each slice's checksum, the
// slices moved together, the packet copied out) runs on one thread while the others wait, and the
// slowest slice holds up the frame. A second encoder codes the next frame meanwhile, each on half
// the processors. Each encoder makes and clears a packet buffer of its worst case once, 148 bytes
// a pixel (300 MB at 1920x1080), so a second one is kept only where that is at most an eighth of
// the memory and 1 GiB.
constexpr int kFewestProcessorsForLanes = 4;
constexpr std::int64_t kFfv1PacketBytesAPixel = 148;
constexpr std::int64_t kMostLaneBytes = std::int64_t{1} << 30;
constexpr std::int64_t kMemoryShareALane = 8;

LaneCount LanesFor(const VideoPlan& plan, const AVCodec* codec) {
  if (plan.codec != VideoCodec::kFfv1 || (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) != 0) return {};
  const int processors = cli::ProcessorCount();
  if (processors < kFewestProcessorsForLanes) return {};
  const std::int64_t memory = static_cast<std::int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  const std::int64_t buffer = std::int64_t{plan.written.width} * plan.written.height * kFfv1PacketBytesAPixel;
  if (buffer > kMostLaneBytes || buffer > memory / kMemoryShareALane) return {};
  return {2, (processors + 1) / 2};
}

// An encoder of the plan's settings, opened.
MaybeFailure OpenEncoder(Lane& lane, const AVCodec* codec, const VideoPlan& plan, cli::FrameRate rate,
                         bool globalHeader, int threads) {
  lane.encoder = avcodec_alloc_context3(codec);
  lane.packet = av_packet_alloc();
  if (lane.encoder == nullptr || lane.packet == nullptr) return Failure{Exit::kHost, "out of memory"};
  AVCodecContext* encoder = lane.encoder;
  encoder->width = plan.written.width;
  encoder->height = plan.written.height;
  encoder->pix_fmt = PixelFormat(plan.pixels);
  encoder->time_base = AVRational{static_cast<int>(rate.denominator), static_cast<int>(rate.numerator)};
  encoder->framerate = AVRational{static_cast<int>(rate.numerator), static_cast<int>(rate.denominator)};
  encoder->sample_aspect_ratio = AVRational{1, 1};
  encoder->thread_count = threads;
  SetColour(encoder, plan);
  if (globalHeader) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  SetCodecOptions(encoder, plan);
  if (const int code = avcodec_open2(encoder, codec, nullptr); code < 0)
    return LibraryFailure(fmt::format("the {} encoder cannot start", cli::VideoCodecName(plan.codec, plan.alpha)),
                          code);
  return std::nullopt;
}

bool SameHeader(const AVCodecContext* one, const AVCodecContext* other) {
  return one->extradata_size == other->extradata_size &&
         (one->extradata_size == 0 ||
          std::memcmp(one->extradata, other->extradata, static_cast<std::size_t>(one->extradata_size)) == 0);
}

}  // namespace

Result<VideoWriter> VideoWriter::Open(const VideoPlan& plan, cli::FrameRate rate, cli::OutputFile& file) {
  QuietLibraries();
  auto state = std::make_unique<State>();
  state->plan = plan;
  state->file = &file;
  if (auto failure = Check(plan)) return *failure;
  const AVCodec* codec = avcodec_find_encoder_by_name(EncoderName(plan.codec));
  if (const int code = avformat_alloc_output_context2(&state->container, nullptr, MuxerName(plan.container), nullptr);
      code < 0)
    return LibraryFailure("the video library cannot make the container", code);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  if (buffer == nullptr) return Failure{Exit::kHost, "out of memory"};
  state->container->pb = avio_alloc_context(buffer, kIoBuffer, 1, &file, nullptr, &WritePacket, &SeekFile);
  if (state->container->pb == nullptr) {
    av_free(buffer);
    return Failure{Exit::kHost, "out of memory"};
  }
  state->container->pb->seekable = AVIO_SEEKABLE_NORMAL;
  state->container->flags |= AVFMT_FLAG_BITEXACT;

  const bool globalHeader = (state->container->oformat->flags & AVFMT_GLOBALHEADER) != 0;
  const LaneCount count = LanesFor(plan, codec);
  for (int i = 0; i < count.encoders; ++i) {
    auto lane = std::make_unique<Lane>();
    auto failure = OpenEncoder(*lane, codec, plan, rate, globalHeader, count.threads);
    // Only the first encoder is needed: fewer than asked, or one whose header differs, is one less.
    if (i == 0 && failure) return *failure;
    if (i > 0 && (failure || !SameHeader(state->encoder(), lane->encoder))) break;
    state->lanes.push_back(std::move(lane));
  }
  state->StartThreads();
  AVCodecContext* encoder = state->encoder();

  state->stream = avformat_new_stream(state->container, nullptr);
  if (state->stream == nullptr) return Failure{Exit::kHost, "out of memory"};
  state->stream->time_base = encoder->time_base;
  state->stream->avg_frame_rate = encoder->framerate;
  state->stream->sample_aspect_ratio = encoder->sample_aspect_ratio;
  if (const int code = avcodec_parameters_from_context(state->stream->codecpar, encoder); code < 0)
    return LibraryFailure("the video library", code);
  if (plan.alpha && plan.codec == VideoCodec::kVp9) av_dict_set(&state->stream->metadata, "alpha_mode", "1", 0);
  // The colour tags go into QuickTime's and MP4's colr box too, where players look for them.
  AVDictionary* muxing = nullptr;
  av_dict_set(&muxing, "movflags", "+write_colr", 0);
  const int headerCode = avformat_write_header(state->container, &muxing);
  av_dict_free(&muxing);
  if (headerCode < 0) return *state->WriteFailure(headerCode);
  state->headerWritten = true;

  return VideoWriter(std::move(state));
}

Failure VideoWriter::State::EncoderFailure(int code) const {
  return LibraryFailure(
      fmt::format("{}: the {} encoder failed", file->target(), cli::VideoCodecName(plan.codec, plan.alpha)), code);
}

MaybeFailure VideoWriter::State::Drain(Lane& lane) {
  if (lane.code < 0) {
    lastLibraryError = std::move(lane.error);
    return EncoderFailure(std::exchange(lane.code, 0));
  }
  for (std::size_t i = 0; i < lane.ready; ++i) {
    AVPacket* packet = lane.packets[i];
    av_packet_rescale_ts(packet, lane.encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    const int code = av_interleaved_write_frame(container, packet);
    if (code < 0) {
      for (std::size_t rest = i; rest < lane.ready; ++rest) av_packet_unref(lane.packets[rest]);
      lane.ready = 0;
      return WriteFailure(code);
    }
  }
  lane.ready = 0;
  return std::nullopt;
}

MaybeFailure VideoWriter::Write(std::span<const std::uint8_t> bytes) {
  State& state = *state_;
  Lane& lane = *state.lanes[static_cast<std::size_t>(state.next % static_cast<std::int64_t>(state.lanes.size()))];
  // The lane's last frame is the one that many frames before: every frame before it is written.
  state.Wait(lane);
  if (auto failure = state.Drain(lane)) return failure;
  AVFrame* frame = lane.Free();
  if (frame == nullptr) return Failure{Exit::kHost, "out of memory"};
  const AVCodecContext* encoder = lane.encoder;
  frame->format = encoder->pix_fmt;
  frame->width = encoder->width;
  frame->height = encoder->height;
  frame->colorspace = encoder->colorspace;
  frame->color_range = encoder->color_range;
  frame->color_primaries = encoder->color_primaries;
  frame->color_trc = encoder->color_trc;
  if (frame->buf[0] == nullptr)
    if (const int code = av_frame_get_buffer(frame, 0); code < 0) return LibraryFailure("out of memory", code);
  const auto format = static_cast<AVPixelFormat>(frame->format);
  if (bytes.size() < static_cast<std::size_t>(av_image_get_buffer_size(format, frame->width, frame->height, 1)))
    return Failure{Exit::kFailure, "a video frame of the wrong size"};
  std::array<std::uint8_t*, 4> planes{};
  std::array<int, 4> strides{};
  av_image_fill_arrays(planes.data(), strides.data(), bytes.data(), format, frame->width, frame->height, 1);
  std::array<const std::uint8_t*, 4> source = {planes[0], planes[1], planes[2], planes[3]};
  av_image_copy(frame->data, frame->linesize, source.data(), strides.data(), format, frame->width, frame->height);
  frame->pts = state.next++;
  state.Give(lane, frame);
  if (!state.threads.empty()) return std::nullopt;
  return state.Drain(lane);
}

MaybeFailure VideoWriter::Finish() {
  State& state = *state_;
  if (state.finished) return std::nullopt;
  state.finished = true;
  // The frames still being encoded, in frame order; then each encoder's end.
  const auto lanes = static_cast<std::int64_t>(state.lanes.size());
  for (std::int64_t k = state.next; k < state.next + lanes; ++k) {
    Lane& lane = *state.lanes[static_cast<std::size_t>(k % lanes)];
    state.Wait(lane);
    if (auto failure = state.Drain(lane)) return failure;
  }
  for (std::int64_t k = state.next; k < state.next + lanes; ++k) {
    Lane& lane = *state.lanes[static_cast<std::size_t>(k % lanes)];
    state.Give(lane, nullptr);
    state.Wait(lane);
    if (auto failure = state.Drain(lane)) return failure;
  }
  if (const int code = av_write_trailer(state.container); code < 0) return state.WriteFailure(code);
  avio_flush(state.container->pb);
  if (state.file->failed()) return state.WriteFailure(AVERROR(EIO));
  return std::nullopt;
}

}  // namespace zorvante::video
