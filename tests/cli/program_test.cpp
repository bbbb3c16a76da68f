/*
 * Runs the command-line program for the tests and turns the pictures and videos it leaves behind
 * into plain samples that can be compared byte by byte. The fixture makes a temporary folder
 * before each test, writes the inputs there, starts the program in it and deletes it afterwards.
 * The decoders go through libpng, a small netpbm parser or FFmpeg, and give an empty optional when
 * a file is damaged or of a kind they don't take. The picture helpers compute the expected samples
 * in the same top-down RGB layout, so both sides can be compared directly.
 */
#include "program_test.h"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kerva_cli_test {
namespace {

// Each char is converted to an unsigned byte on its own, so values above 127 keep their bit
// pattern.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  const std::string text = kerva_test::ReadFileText(path);
  return {text.begin(), text.end()};
}

// Reading state for ReadFromSource. position never passes bytes.size(), which keeps the
// subtraction there from wrapping. libpng holds only a pointer to it, so it must outlive the
// decoding.
struct PngSource {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
};

// libpng expects the callback to deliver exactly count bytes or not return. On a short source
// png_error jumps back to the setjmp in DecodePng, so the memcpy is not reached.
void ReadFromSource(png_structp png, png_bytep into, png_size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->bytes.size() - source->position < count) png_error(png, "cut short");
  std::memcpy(into, source->bytes.data() + source->position, count);
  source->position += count;
}

// Reads the next token of a netpbm header; skips comments.
std::string Token(std::istream& in) {
  // The whitespace that ends the token stays unread, and ReadNetpbm relies on that to check the
  // newline before the samples. At the end of the input the token is empty.
  std::string token;
  in >> std::ws;
  while (in.peek() == '#') {
    std::string comment;
    std::getline(in, comment);
    in >> std::ws;
  }
  in >> token;
  return token;
}

}  // namespace

std::vector<std::uint8_t> Decoded::at(int x, int y) const {
  // Samples are interleaved with no padding between rows. With width 4 and 3 channels, pixel (1,
  // 2) starts at (2 * 4 + 1) * 3 = 27. The coordinates are not checked, so they must lie inside
  // the picture.
  const auto start = samples.begin() + (static_cast<std::ptrdiff_t>(y) * width + x) * channels;
  return {start, start + channels};
}

std::vector<std::uint8_t> Decoded::Rgb() const {
  std::vector<std::uint8_t> rgb;
  // Steps by whole pixels but copies three samples of each, which leaves out the fourth when there
  // is alpha. It needs channels to be at least 3.
  for (std::size_t i = 0; i + static_cast<std::size_t>(channels) <= samples.size();
       i += static_cast<std::size_t>(channels))
    rgb.insert(rgb.end(), samples.begin() + static_cast<std::ptrdiff_t>(i),
               samples.begin() + static_cast<std::ptrdiff_t>(i) + 3);
  return rgb;
}

std::optional<Decoded> DecodePng(std::span<const std::uint8_t> bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  PngSource source{bytes};
  Decoded decoded;
  std::vector<png_bytep> rows;
  // libpng reports errors by jumping here, so a failure in any libpng call below ends in this
  // branch, which frees the structs and returns nothing.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &source, &ReadFromSource);
  png_read_info(png, info);
  const png_byte type = png_get_color_type(png, info);
  // Only 8-bit samples without a palette pass, so a sample is one byte and the buffer size
  // computed below fits what libpng writes.
  if (png_get_bit_depth(png, info) != 8 || (type & PNG_COLOR_MASK_PALETTE) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  decoded.grey = (type & PNG_COLOR_MASK_COLOR) == 0;
  // The conversion has to be requested before the rows are read. Grey then arrives as three equal
  // samples, which is why channels is 3 or 4 and never 1 or 2.
  if (decoded.grey) png_set_gray_to_rgb(png);
  decoded.width = static_cast<int>(png_get_image_width(png, info));
  decoded.height = static_cast<int>(png_get_image_height(png, info));
  decoded.channels = (type & PNG_COLOR_MASK_ALPHA) != 0 ? 4 : 3;
  decoded.samples.resize(static_cast<std::size_t>(decoded.width) * decoded.height * decoded.channels);
  // The row pointers point into samples, so it must not be resized after this. With width 5 and 4
  // channels, row 2 starts at byte 40.
  for (int y = 0; y < decoded.height; ++y)
    rows.push_back(decoded.samples.data() + static_cast<std::size_t>(y) * decoded.width * decoded.channels);
  png_read_image(png, rows.data());
  // Reads on to the end chunk, so a file cut off after its pixels is refused too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return decoded;
}

std::optional<Decoded> ReadPng(const std::filesystem::path& path) { return DecodePng(ReadBytes(path)); }

std::optional<Decoded> ReadNetpbm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string magic = Token(in);
  Decoded decoded;
  if (magic == "P6") {
    decoded.width = std::atoi(Token(in).c_str());
    decoded.height = std::atoi(Token(in).c_str());
    if (Token(in) != "255") return std::nullopt;
    decoded.channels = 3;
  } else if (magic == "P7") {
    // A PAM header is a list of key and value pairs in any order. Other keys are read with their
    // value and ignored. The test of the stream ends the loop when the header breaks off before
    // ENDHDR.
    for (std::string key = Token(in); key != "ENDHDR" && in; key = Token(in)) {
      const std::string value = Token(in);
      if (key == "WIDTH") decoded.width = std::atoi(value.c_str());
      if (key == "HEIGHT") decoded.height = std::atoi(value.c_str());
      if (key == "DEPTH") decoded.channels = std::atoi(value.c_str());
      if (key == "MAXVAL" && value != "255") return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  // Exactly one newline separates header and samples. Skipping more whitespace could swallow
  // samples whose value happens to be that of a space or newline.
  if (in.get() != '\n' || decoded.width <= 0 || decoded.height <= 0 || decoded.channels < 3) return std::nullopt;
  decoded.samples.resize(static_cast<std::size_t>(decoded.width) * decoded.height * decoded.channels);
  in.read(reinterpret_cast<char*>(decoded.samples.data()), static_cast<std::streamsize>(decoded.samples.size()));
  // The sample data must fill the buffer and then end: a missing byte and an extra one both make
  // the file invalid.
  if (in.gcount() != static_cast<std::streamsize>(decoded.samples.size()) || in.peek() != EOF) return std::nullopt;
  return decoded;
}

std::vector<std::uint8_t> RgbOf(const tgawriter::Picture& picture) {
  return ScaledRgb(picture, picture.width, picture.height);
}

std::vector<std::uint8_t> ScaledRgb(const tgawriter::Picture& picture, int width, int height) {
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Integer division picks the source pixel and stays inside the picture. From 10 wide to 30
      // wide, x = 0 to 2 give column 0 and x = 29 gives 290 / 30 = 9.
      const std::uint32_t value = picture.at(x * picture.width / width, y * picture.height / height);
      rgb.insert(rgb.end(), {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value)});
    }
  return rgb;
}

tgawriter::Picture Marked(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
  tgawriter::Picture picture = tgawriter::Picture::Filled(width, height, 0);
  // The samples wrap at 256, but a step of 7 across and 11 down still changes one of them between
  // direct neighbours. Another seed shifts the samples, so pictures can be told apart.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture.at(x, y) =
          tgawriter::Bgra(static_cast<std::uint8_t>(x * 7 + seed), static_cast<std::uint8_t>(y * 11 + 3 * seed),
                          static_cast<std::uint8_t>(x * y + 40 + seed));
  return picture;
}

void ProgramTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kerva-cli-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so pattern holds the real name afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  directory_ = std::filesystem::weakly_canonical(pattern);
}

void ProgramTest::TearDown() {
  std::error_code error;
  // Owner rights come back first, since a folder a test made read-only would keep its contents
  // from being removed. An entry is changed before the iterator steps into it.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory_, error))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 error);
  std::filesystem::remove_all(directory_, error);
}

Outcome ProgramTest::Run(std::vector<std::string> args, const RunOptions& options) {
  // A test that passes its own --plugin keeps it. Otherwise {"render", "a.tga"} becomes the
  // program, --plugin, the plugin path, render, a.tga.
  if (std::find(args.begin(), args.end(), "--plugin") == args.end())
    args.insert(args.begin(), {"--plugin", KERVA_PLUGIN_PATH});
  args.insert(args.begin(), KERVA_ZORVANTE_PATH);
  kerva_test::ProcessOptions process;
  process.capture = directory_ / ".capture";
  process.directory = options.directory.empty() ? directory_ : options.directory;
  process.input = options.input;
  process.outputTerminal = options.outputTerminal;
  if (!options.terminal) return kerva_test::RunProcess(std::move(args), process);

  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 || ptsname(terminal) == nullptr) {
    ADD_FAILURE() << "no pseudo-terminal";
    if (terminal >= 0) close(terminal);
    return {};
  }
  process.errorTerminal = ptsname(terminal);
  const pid_t pid = kerva_test::StartProcess(std::move(args), process);
  if (pid < 0) {
    close(terminal);
    return {};
  }
  // The terminal is read while the program runs, so that it never waits on a full terminal.
  int status = 0;
  std::string text;
  for (bool done = false; !done;) {
    // The exit is checked before the terminal is read, so the last pass, with no waiting, still
    // collects what the program wrote just before it ended.
    done = waitpid(pid, &status, WNOHANG) == pid;
    pollfd ready{terminal, POLLIN, 0};
    while (poll(&ready, 1, done ? 0 : 10) > 0 && (ready.revents & POLLIN) != 0) {
      char buffer[4096];
      const ssize_t got = read(terminal, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(terminal);
  Outcome outcome = kerva_test::Captured(kerva_test::ShellStatus(status), process);
  // Standard error went to the terminal, so the text read from there takes its place in the
  // outcome.
  outcome.err = text;
  return outcome;
}

std::string ProgramTest::Write(const std::string& name, std::span<const std::uint8_t> bytes) {
  const std::filesystem::path path = directory_ / name;
  std::filesystem::create_directories(path.parent_path());
  EXPECT_TRUE(tgawriter::WriteFile(path, bytes)) << path;
  return path.string();
}

std::string ProgramTest::Write(const std::string& name, const tgawriter::Picture& picture,
                               const tgawriter::Options& options) {
  return Write(name, tgawriter::EncodeTga(picture, options));
}

::testing::AssertionResult OneFailureLine(const Outcome& outcome) {
  const std::string& err = outcome.err;
  if (err.rfind("zorvante: ", 0) != 0) return ::testing::AssertionFailure() << "stderr: " << err;
  // The first newline must also be the last character. "zorvante: x\ny\n" fails, with its first
  // newline at 11 and its last character at 13.
  if (err.empty() || err.back() != '\n' || err.find('\n') != err.size() - 1)
    return ::testing::AssertionFailure() << "not one line: " << err;
  return ::testing::AssertionSuccess() << err;
}

std::optional<ReadBack> ReadVideo(const std::filesystem::path& path) {
  AVFormatContext* container = nullptr;
  if (avformat_open_input(&container, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  ReadBack back;
  // Filled only once the decoder has opened, so a file without exactly one stream, or one that
  // cannot be decoded, gives nothing.
  std::optional<ReadBack> result;
  if (avformat_find_stream_info(container, nullptr) >= 0 && container->nb_streams == 1) {
    AVStream* stream = container->streams[0];
    const AVCodecParameters* parameters = stream->codecpar;
    const AVCodec* decoder = parameters->codec_id == AV_CODEC_ID_VP9 ? avcodec_find_decoder_by_name("libvpx-vp9")
                                                                     : avcodec_find_decoder(parameters->codec_id);
    if (decoder == nullptr) decoder = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(context, parameters);
    back.codec = avcodec_get_name(parameters->codec_id);
    back.width = parameters->width;
    back.height = parameters->height;
    back.rate = stream->avg_frame_rate;
    back.matrix = parameters->color_space;
    back.range = parameters->color_range;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // A packet may yield no frame or several, so this takes frames until the decoder has none
    // ready.
    const auto take = [&] {
      while (avcodec_receive_frame(context, frame) == 0) {
        back.pixels = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
        SwsContext* scaler = sws_getContext(
            frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
            AV_PIX_FMT_RGBA, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        // Any matrix other than BT.709, an unspecified one included, is converted as BT.601.
        const int matrix = frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
        // The output is always full range. The last three values leave brightness, contrast and
        // saturation unchanged, 1 << 16 being 1.0 in fixed point.
        sws_setColorspaceDetails(scaler, sws_getCoefficients(matrix), frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                                 sws_getCoefficients(matrix), 1, 0, 1 << 16, 1 << 16);
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(frame->width) * frame->height * 4);
        std::uint8_t* out[4] = {rgba.data(), nullptr, nullptr, nullptr};
        int strides[4] = {frame->width * 4, 0, 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, out, strides);
        sws_freeContext(scaler);
        back.frames.push_back(std::move(rgba));
      }
    };
    if (avcodec_open2(context, decoder, nullptr) == 0) {
      while (av_read_frame(container, packet) >= 0) {
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        take();
      }
      // An empty packet tells the decoder that the stream has ended, and the frames it still held
      // back come out in the last take.
      avcodec_send_packet(context, nullptr);
      take();
      result = std::move(back);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
  avformat_close_input(&container);
  return result;
}

}  // namespace kerva_cli_test
