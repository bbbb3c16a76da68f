/*
 * Turns the bytes of a PNG, PAM or binary PPM file into one layout: four 8-bit samples a pixel, in
 * the order red, green, blue, alpha. ReadPicture picks the decoder by the first bytes, not by the
 * file name. PNG goes through libpng, whose errors jump back into DecodePng; PPM and PAM share a
 * token reader for their headers and one routine that widens their samples. A picture that cannot
 * be decoded comes back as a PictureRead with an error text, and with a kind once the format was
 * recognised.
 */
#include "zorvante/picture_io.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace zorvante {
namespace {

constexpr std::size_t kRgbaBytes = 4;
constexpr std::uint8_t kOpaque = 0xFF;
constexpr std::size_t kPngSignatureBytes = 8;
constexpr std::uint32_t kMaxSample = 255;

PictureRead Failed(std::string error, std::optional<PictureFileKind> kind = std::nullopt) {
  PictureRead read;
  read.kind = kind;
  read.error = std::move(error);
  return read;
}

// libpng reports errors through a callback that must not return; it jumps back to the setjmp in
// DecodePng. Everything that outlives the jump is owned by DecodePng's caller.
struct PngSource {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
  std::string error;
};

void PngError(png_structp png, png_const_charp message) {
  static_cast<PngSource*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// libpng calls this for each piece it wants. position never passes the end of bytes, so the
// subtraction cannot wrap; a request for more than is left goes to png_error, which does not
// return, so the copy is not reached.
void PngRead(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->bytes.size() - source->position < count) png_error(png, "the file ends inside the picture");
  std::memcpy(out, source->bytes.data() + source->position, count);
  source->position += count;
}

// Fills picture (and rows, its row pointers); false with source.error set on failure.
bool DecodePng(PngSource& source, RgbaPicture& picture, std::vector<png_bytep>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, PngError, PngWarning);
  if (png == nullptr) {
    source.error = "no memory for the PNG reader";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    source.error = "no memory for the PNG reader";
    return false;
  }
  // setjmp gives 0 when first called and 1 when PngError jumps back, so the png_error calls below,
  // and those libpng makes while reading, end in this branch. png and info are set before it and
  // stay unchanged while a jump can still come, so they can be freed here.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, PngRead);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Tested before samples is sized, so a side above kMaxReadSide stated in the header never
  // reaches the allocation.
  if (width == 0 || height == 0 || width > kMaxReadSide || height > kMaxReadSide)
    png_error(png, "the picture's size is outside what is read");
  const png_byte colourType = png_get_color_type(png, info);
  const bool transparent = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  picture.alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparent;

  // Together these bring the PNG forms to four 8-bit samples: expand turns palette entries and
  // low-depth grey into 8-bit samples and tRNS into alpha, strip_16 cuts 16-bit samples to 8, grey
  // becomes RGB, and the filler adds an alpha of 255 only when the file has none. They must come
  // before png_read_update_info, which works out the row size from them.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  if (!picture.alpha) png_set_filler(png, kOpaque, PNG_FILLER_AFTER);
  (void)png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row pointers are set 4 * width bytes apart, so a longer row would run into the next one. A
  // picture 10 pixels wide must report 40.
  if (png_get_rowbytes(png, info) != kRgbaBytes * width) png_error(png, "the picture did not come out as 8-bit RGBA");

  picture.width = width;
  picture.height = height;
  picture.samples.resize(kRgbaBytes * width * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = picture.samples.data() + kRgbaBytes * width * y;
  // Takes all rows at once, so that the passes of an interlaced picture build up in place. samples
  // must not be resized from here on, since rows points into it.
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

PictureRead ReadPng(std::span<const std::uint8_t> bytes) {
  PngSource source{bytes, 0, {}};
  PictureRead read;
  read.kind = PictureFileKind::kPng;
  RgbaPicture picture;
  std::vector<png_bytep> rows;
  if (!DecodePng(source, picture, rows)) {
    read.error = source.error.empty() ? "not a PNG picture" : source.error;
    return read;
  }
  read.picture = std::move(picture);
  return read;
}

// Netpbm headers: whitespace-separated tokens, '#' to the end of a line is a comment.
class NetpbmHeader {
 public:
  explicit NetpbmHeader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Stops at the whitespace after the token without consuming it, which leaves that byte for
  // EndLine. A '#' opens a comment only where a token could start: "12#x" is one token. Gives null
  // when the bytes run out first.
  std::optional<std::string> Token() {
    SkipSpace();
    std::string token;
    while (position_ < bytes_.size() && !std::isspace(bytes_[position_]))
      token += static_cast<char>(bytes_[position_++]);
    if (token.empty()) return std::nullopt;
    return token;
  }
  std::optional<std::uint32_t> Number() {
    const auto token = Token();
    // With at most 9 digits the largest value is 999999999, which fits in 32 bits, and stoul has
    // nothing to throw for. A token refused here has still been consumed.
    if (!token || token->size() > 9 ||
        !std::all_of(token->begin(), token->end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(*token));
  }
  // The one whitespace byte that ends a header.
  bool EndLine() {
    // Takes one byte and no more: the samples start right after it, and a first sample of 10 or 32
    // would pass for whitespace too.
    if (position_ >= bytes_.size() || !std::isspace(bytes_[position_])) return false;
    ++position_;
    return true;
  }
  std::span<const std::uint8_t> Rest() const { return bytes_.subspan(position_); }

 private:
  void SkipSpace() {
    while (position_ < bytes_.size()) {
      if (bytes_[position_] == '#') {
        while (position_ < bytes_.size() && bytes_[position_] != '\n') ++position_;
      } else if (std::isspace(bytes_[position_])) {
        ++position_;
      } else {
        break;
      }
    }
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

bool SizeReadable(std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && width <= kMaxReadSide && height <= kMaxReadSide;
}

// channels is 1 to 4: grey, grey with alpha, RGB or RGBA. Grey goes to all three colours, so the
// two bytes 80, 128 become 80, 80, 80, 128. Bytes after the last pixel are ignored.
PictureRead Samples(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                    std::uint32_t channels, PictureFileKind kind) {
  const std::size_t pixels = std::size_t{width} * height;
  if (data.size() < pixels * channels) return Failed("the file ends inside the picture", kind);
  RgbaPicture picture;
  picture.width = width;
  picture.height = height;
  picture.alpha = channels == 4 || channels == 2;
  picture.samples.resize(pixels * kRgbaBytes);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* in = data.data() + i * channels;
    std::uint8_t* out = picture.samples.data() + i * kRgbaBytes;
    const bool grey = channels <= 2;
    out[0] = in[0];
    out[1] = grey ? in[0] : in[1];
    out[2] = grey ? in[0] : in[2];
    out[3] = channels == 4 ? in[3] : channels == 2 ? in[1] : kOpaque;
  }
  PictureRead read;
  read.kind = kind;
  read.picture = std::move(picture);
  return read;
}

PictureRead ReadPpm(std::span<const std::uint8_t> bytes) {
  NetpbmHeader header(bytes);
  (void)header.Token();
  // The three numbers have a fixed order. For "P6 640 480 255" the samples must then hold 640 *
  // 480 * 3 = 921600 bytes.
  const auto width = header.Number();
  const auto height = header.Number();
  const auto maxValue = header.Number();
  if (!width || !height || !maxValue || !header.EndLine())
    return Failed("the PPM header is not complete", PictureFileKind::kPpm);
  if (*maxValue != kMaxSample) return Failed("only PPM pictures of 8-bit samples are read", PictureFileKind::kPpm);
  if (!SizeReadable(*width, *height))
    return Failed("the picture's size is outside what is read", PictureFileKind::kPpm);
  return Samples(header.Rest(), *width, *height, 3, PictureFileKind::kPpm);
}

PictureRead ReadPam(std::span<const std::uint8_t> bytes) {
  NetpbmHeader header(bytes);
  (void)header.Token();
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> depth;
  std::optional<std::uint32_t> maxValue;
  // Keys may come in any order, and a repeated key takes its last value. TUPLTYPE's value is read
  // and dropped so that it is not taken for a key; an unknown word is passed over by itself.
  for (;;) {
    const auto key = header.Token();
    if (!key) return Failed("the PAM header has no ENDHDR", PictureFileKind::kPam);
    if (*key == "ENDHDR") break;
    if (*key == "WIDTH") width = header.Number();
    if (*key == "HEIGHT") height = header.Number();
    if (*key == "DEPTH") depth = header.Number();
    if (*key == "MAXVAL") maxValue = header.Number();
    if (*key == "TUPLTYPE") (void)header.Token();
  }
  if (!width || !height || !depth || !maxValue || !header.EndLine())
    return Failed("the PAM header is not complete", PictureFileKind::kPam);
  if (*maxValue != kMaxSample || *depth < 1 || *depth > 4)
    return Failed("only PAM pictures of 1 to 4 8-bit samples a pixel are read", PictureFileKind::kPam);
  if (!SizeReadable(*width, *height))
    return Failed("the picture's size is outside what is read", PictureFileKind::kPam);
  return Samples(header.Rest(), *width, *height, *depth, PictureFileKind::kPam);
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

// Packs red into the top byte and alpha into the lowest: samples 1, 2, 3, 4 give 0x01020304. x and
// y must lie inside the picture, as nothing here checks them.
std::uint32_t RgbaPicture::At(std::uint32_t x, std::uint32_t y) const {
  const std::uint8_t* p = samples.data() + kRgbaBytes * (std::size_t{y} * width + x);
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

PictureRead ReadPicture(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= kPngSignatureBytes && png_sig_cmp(bytes.data(), 0, kPngSignatureBytes) == 0)
    return ReadPng(bytes);
  // The whitespace after the two letters is part of the test, so a file that merely begins with
  // "P7" or "P6" is not taken for a picture.
  if (StartsWith(bytes, "P7") && bytes.size() > 2 && std::isspace(bytes[2])) return ReadPam(bytes);
  if (StartsWith(bytes, "P6") && bytes.size() > 2 && std::isspace(bytes[2])) return ReadPpm(bytes);
  return Failed("not a PNG, PAM or PPM picture");
}

PictureRead ReadPictureFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failed("cannot be opened");
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Failed("cannot be read");
  return ReadPicture(bytes);
}

}  // namespace zorvante
