/*
 * Runs several image libraries behind one Decode call and brings their differing pixel layouts
 * into a common one, so that two decoded pictures can be compared byte by byte. MakePeers hands
 * out the decoders. Given a picture, a Decode sizes it with Resize and then fills it pixel by
 * pixel through Put or PutArgb; given null, it skips that filling. Difference compares two filled
 * pictures. The libavcodec peer keeps its contexts and buffers between calls, so Decode calls on
 * one instance must not overlap.
 */
#include "peers.h"

#include <fcntl.h>
#include <unistd.h>

#include <Imlib2.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <fmt/format.h>
#include <stb/stb_image.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace kerva::bench {
namespace {

constexpr int kBgra = 4;

// Byte offset of a pixel in a tightly packed picture: at width 5, pixel (2, 1) is at 4 * (5 * 1 +
// 2) = 28. The operands are widened before multiplying so that a large picture does not overflow
// int. Offset(width, 0, height) is the size of the whole buffer, and dividing an offset by kBgra
// gives the pixel's index.
std::size_t Offset(int width, int x, int y) {
  return static_cast<std::size_t>(kBgra) *
         (static_cast<std::size_t>(width) * static_cast<std::size_t>(y) + static_cast<std::size_t>(x));
}

// Clears pixels left from an earlier decode as well as setting the size. It leaves nativeBytes
// alone, so callers set that themselves.
void Resize(BgraPicture& picture, int width, int height, bool alpha) {
  picture.width = width;
  picture.height = height;
  picture.alpha = alpha;
  picture.pixels.assign(Offset(width, 0, height), 0);
}

// Does no bounds check: Resize must have run first, and x and y must lie inside the size it set.
void Put(BgraPicture& picture, int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
  std::uint8_t* out = picture.pixels.data() + Offset(picture.width, x, y);
  out[0] = b;
  out[1] = g;
  out[2] = r;
  out[3] = a;
}

// An 0xAARRGGBB word, as SDL's ARGB8888, Imlib2's data and FFmpeg's palettes hold them.
void PutArgb(BgraPicture& picture, int x, int y, std::uint32_t argb) {
  // The casts keep the low 8 bits of each shifted word: 0x80102030 gives blue 0x30, green 0x20,
  // red 0x10 and alpha 0x80.
  Put(picture, x, y, static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 8),
      static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 24));
}

class Stb final : public Peer {
 public:
  std::string name() const override { return "stb_image"; }
  bool Decode(const std::filesystem::path& path, BgraPicture* picture, std::string& error) override {
    int width = 0;
    int height = 0;
    int channels = 0;
    // The last argument, 0, asks for as many channels as the file has, so the layout of the pixels
    // depends on the channels value returned.
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 0);
    if (pixels == nullptr) {
      error = stbi_failure_reason();
      return false;
    }
    if (picture != nullptr) {
      Resize(*picture, width, height, channels == 4 || channels == 2);
      picture->nativeBytes = channels;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          // stb_image's rows are packed without padding, so the pixel index times the channel
          // count finds the pixel: at width 5 with 3 channels, (2, 1) is at 28 / 4 * 3 = 21.
          const stbi_uc* p = pixels + Offset(width, x, y) / kBgra * static_cast<std::size_t>(channels);
          // One or two channels are grey, with alpha second, and the grey value is repeated for
          // all three colours. Three or four are in red, green, blue order, so red and blue change
          // places below.
          if (channels <= 2) {
            Put(*picture, x, y, p[0], p[0], p[0], channels == 2 ? p[1] : 0);
          } else {
            Put(*picture, x, y, p[2], p[1], p[0], channels == 4 ? p[3] : 0);
          }
        }
      }
    }
    stbi_image_free(pixels);
    return true;
  }
};

class SdlImage final : public Peer {
 public:
  std::string name() const override { return "SDL2_image"; }
  bool Decode(const std::filesystem::path& path, BgraPicture* picture, std::string& error) override {
    SDL_RWops* file = SDL_RWFromFile(path.c_str(), "rb");
    if (file == nullptr) {
      error = SDL_GetError();
      return false;
    }
    // Targa has no signature at its start to recognise it by, so the Targa loader is called by
    // name. It does not close the stream, which is why the close follows before the result is
    // checked.
    SDL_Surface* surface = IMG_LoadTGA_RW(file);
    SDL_RWclose(file);
    if (surface == nullptr) {
      error = IMG_GetError();
      return false;
    }
    bool ok = true;
    if (picture != nullptr) {
      SDL_Surface* argb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
      if (argb == nullptr) {
        error = SDL_GetError();
        ok = false;
      } else {
        // Alpha and nativeBytes come from the surface as loaded: the converted one has an alpha
        // channel and 4 bytes a pixel whatever the file held.
        Resize(*picture, argb->w, argb->h, SDL_ISPIXELFORMAT_ALPHA(surface->format->format));
        picture->nativeBytes = surface->format->BytesPerPixel;
        for (int y = 0; y < argb->h; ++y) {
          // Rows are stepped by pitch, since a surface may pad them beyond 4 * w bytes.
          const auto* row =
              reinterpret_cast<const std::uint8_t*>(argb->pixels) + static_cast<std::ptrdiff_t>(y) * argb->pitch;
          for (int x = 0; x < argb->w; ++x) {
            std::uint32_t word;
            std::memcpy(&word, row + 4 * x, sizeof word);
            PutArgb(*picture, x, y, word);
          }
        }
        SDL_FreeSurface(argb);
      }
    }
    SDL_FreeSurface(surface);
    return ok;
  }
};

// libavcodec's Targa decoder in this process, one decoder context kept across calls as a player
// keeps it; each call reads the file into a packet buffer and decodes one frame. Converted, a frame
// that is not BGR24 or BGRA already is then turned into BGR24 (BGRA where its format has alpha) by
// swscale, into a buffer kept across calls, its conversion context kept while the size and format
// stay: the same output as Kerva's.
class Avcodec final : public Peer {
 public:
  // Failures here are not reported at once. They leave a null pointer, which Decode checks for on
  // each call; avcodec_free_context also sets context_ back to null when opening fails.
  explicit Avcodec(bool converted) : converted_(converted) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_TARGA);
    if (codec == nullptr) return;
    context_ = avcodec_alloc_context3(codec);
    if (context_ != nullptr && avcodec_open2(context_, codec, nullptr) < 0) avcodec_free_context(&context_);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  // The FFmpeg free functions accept null, so this also works after a constructor that stopped
  // early or when no conversion ever ran.
  ~Avcodec() override {
    sws_freeContext(scaler_);
    av_frame_free(&convertedFrame_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  // A copy would hold the same raw pointers and free them a second time.
  Avcodec(const Avcodec&) = delete;
  Avcodec& operator=(const Avcodec&) = delete;

  std::string name() const override { return converted_ ? "libavcodec+swscale" : "libavcodec"; }
  bool Decode(const std::filesystem::path& path, BgraPicture* picture, std::string& error) override {
    if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
      error = "no Targa decoder in libavcodec";
      return false;
    }
    if (!ReadFile(path)) {
      error = "cannot read " + path.string();
      return false;
    }
    // The packet only borrows the bytes: it gets no buffer reference, so data_ remains their owner
    // and freeing the packet does not free them.
    packet_->data = data_.data();
    packet_->size = static_cast<int>(size_);
    int status = avcodec_send_packet(context_, packet_);
    if (status >= 0) status = avcodec_receive_frame(context_, frame_);
    if (status < 0) {
      char text[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(status, text, sizeof text);
      error = text;
      return false;
    }
    bool ok = true;
    const AVFrame* out = frame_;
    if (converted_ && !IsBgr(static_cast<AVPixelFormat>(frame_->format))) {
      ok = Convert(error);
      out = convertedFrame_;
    }
    // After a failed Convert, out may be null or hold an earlier picture, so ok is tested before
    // it is read.
    if (ok && picture != nullptr) {
      ok = ToBgra(*out, *picture, error);
      picture->nativeBytes = BytesOf(static_cast<AVPixelFormat>(out->format));
    }
    // Released only now because out may be frame_ itself, whose pixels ToBgra reads.
    av_frame_unref(frame_);
    return ok;
  }

 private:
  static bool IsBgr(AVPixelFormat format) { return format == AV_PIX_FMT_BGR24 || format == AV_PIX_FMT_BGRA; }
  // A palette format counts as 1 byte, its index. Otherwise the bits are rounded up to whole
  // bytes: 5-5-5 has 15 bits, and (15 + 7) / 8 = 2.
  static int BytesOf(AVPixelFormat format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_PAL) != 0) return 1;
    return (av_get_bits_per_pixel(desc) + 7) / 8;
  }

  // The decoded frame into convertedFrame_, BGR24 or BGRA.
  bool Convert(std::string& error) {
    const auto format = static_cast<AVPixelFormat>(frame_->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // FFmpeg flags PAL8 as having alpha because its palette entries do, so palette formats are
    // excluded here and become BGR24.
    const bool alpha =
        desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0 && (desc->flags & AV_PIX_FMT_FLAG_PAL) == 0;
    const AVPixelFormat target = alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    if (convertedFrame_ == nullptr) convertedFrame_ = av_frame_alloc();
    if (convertedFrame_ == nullptr) {
      error = "no frame for the conversion";
      return false;
    }
    if (convertedFrame_->width != frame_->width || convertedFrame_->height != frame_->height ||
        convertedFrame_->format != target) {
      // Unreferencing drops the old buffer and resets the frame's fields, so size and format must
      // be set again before av_frame_get_buffer, which allocates by them.
      av_frame_unref(convertedFrame_);
      convertedFrame_->width = frame_->width;
      convertedFrame_->height = frame_->height;
      convertedFrame_->format = target;
      if (av_frame_get_buffer(convertedFrame_, 0) < 0) {
        error = "no buffer for the conversion";
        return false;
      }
    }
    // The call may free the context passed in and return a new one, so the result has to replace
    // scaler_. Source and target sizes are equal: only the pixel format changes.
    scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height, format, frame_->width, frame_->height,
                                   target, SWS_POINT, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr) {
      error = fmt::format("swscale does not convert {}", av_get_pix_fmt_name(format));
      return false;
    }
    sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, convertedFrame_->data,
              convertedFrame_->linesize);
    return true;
  }

  bool ReadFile(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_ = 0;
    for (;;) {
      // Keeps at least one byte free besides the padding, because a read of zero bytes would
      // return 0 and look like the end of the file. The buffer starts at 1 MiB and doubles from
      // there.
      if (size_ + AV_INPUT_BUFFER_PADDING_SIZE >= data_.size())
        data_.resize(std::max<std::size_t>(2 * data_.size(), std::size_t{1} << 20));
      const ssize_t got = read(fd, data_.data() + size_, data_.size() - size_ - AV_INPUT_BUFFER_PADDING_SIZE);
      if (got <= 0) break;
      size_ += static_cast<std::size_t>(got);
    }
    close(fd);
    // FFmpeg's readers may run past the end of the input and need zeroed padding there; the reused
    // buffer can still hold bytes of an earlier, longer file.
    std::memset(data_.data() + size_, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return size_ > 0;
  }

  static bool ToBgra(const AVFrame& f, BgraPicture& picture, std::string& error) {
    const auto format = static_cast<AVPixelFormat>(f.format);
    Resize(picture, f.width, f.height, format == AV_PIX_FMT_BGRA);
    for (int y = 0; y < f.height; ++y) {
      // linesize can include padding, and FFmpeg allows it to be negative for frames stored
      // bottom-up, hence the signed offset.
      const std::uint8_t* row = f.data[0] + static_cast<std::ptrdiff_t>(y) * f.linesize[0];
      for (int x = 0; x < f.width; ++x) {
        switch (format) {
          case AV_PIX_FMT_BGR24:
            Put(picture, x, y, row[3 * x], row[3 * x + 1], row[3 * x + 2], 0);
            break;
          case AV_PIX_FMT_BGRA:
            Put(picture, x, y, row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]);
            break;
          case AV_PIX_FMT_GRAY8:
            Put(picture, x, y, row[x], row[x], row[x], 0);
            break;
          case AV_PIX_FMT_RGB555LE: {
            // The two bytes are joined low byte first. A word of 0x7C00 has red 31, stored as 31
            // << 3 = 248; the low three bits stay zero, which a comparison with colourBits 5 masks
            // out.
            const unsigned word = row[2 * x] | row[2 * x + 1] << 8;
            Put(picture, x, y, static_cast<std::uint8_t>((word & 0x1F) << 3),
                static_cast<std::uint8_t>((word >> 5 & 0x1F) << 3), static_cast<std::uint8_t>((word >> 10 & 0x1F) << 3),
                0);
            break;
          }
          case AV_PIX_FMT_PAL8: {
            std::uint32_t entry;
            // For PAL8, data[1] holds the palette as 32-bit entries. The mask then clears the
            // entry's alpha, in line with the picture being marked as without alpha.
            std::memcpy(&entry, f.data[1] + 4 * std::size_t{row[x]}, sizeof entry);
            PutArgb(picture, x, y, entry & 0xFFFFFFu);
            break;
          }
          default:
            error = fmt::format("pixel format {} not compared", av_get_pix_fmt_name(format));
            return false;
        }
      }
    }
    return true;
  }

  bool converted_;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* convertedFrame_ = nullptr;
  SwsContext* scaler_ = nullptr;
  AVPacket* packet_ = nullptr;
  // Grows but never shrinks, so later files reuse the space; size_ says how much of it belongs to
  // the current file.
  std::vector<std::uint8_t> data_;
  std::size_t size_ = 0;
};

class Imlib final : public Peer {
 public:
  std::string name() const override { return "Imlib2"; }
  bool Decode(const std::filesystem::path& path, BgraPicture* picture, std::string& error) override {
    Imlib_Load_Error status = IMLIB_LOAD_ERROR_NONE;
    Imlib_Image image = imlib_load_image_with_error_return(path.c_str(), &status);
    if (image == nullptr) {
      error = fmt::format("load error {}", static_cast<int>(status));
      return false;
    }
    // Imlib2's calls take no image argument but act on the context's current image, so this must
    // precede the queries and the freeing below.
    imlib_context_set_image(image);
    // Imlib2 loads lazily; asking for the data makes it decode.
    const DATA32* data = imlib_image_get_data_for_reading_only();
    if (picture != nullptr && data != nullptr) {
      const int width = imlib_image_get_width();
      const int height = imlib_image_get_height();
      Resize(*picture, width, height, imlib_image_has_alpha() != 0);
      picture->nativeBytes = 4;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) PutArgb(*picture, x, y, data[Offset(width, x, y) / kBgra]);
    }
    // Dropping the image from Imlib2's cache as well makes the next Decode of the same path load
    // it again. The data pointer is dangling from here on and is only tested for null.
    imlib_free_image_and_decache();
    if (data == nullptr) {
      error = "no pixel data";
      return false;
    }
    return true;
  }
};

}  // namespace

std::vector<std::unique_ptr<Peer>> MakePeers() {
  // This sets libavutil's log level for the whole process, not just for these peers.
  av_log_set_level(AV_LOG_QUIET);
  std::vector<std::unique_ptr<Peer>> peers;
  peers.push_back(std::make_unique<Stb>());
  peers.push_back(std::make_unique<SdlImage>());
  peers.push_back(std::make_unique<Avcodec>(false));
  peers.push_back(std::make_unique<Avcodec>(true));
  peers.push_back(std::make_unique<Imlib>());
  return peers;
}

std::string Difference(const BgraPicture& ours, const BgraPicture& theirs, int colourBits) {
  if (ours.width != theirs.width || ours.height != theirs.height)
    return fmt::format("size {}x{}, not {}x{}", theirs.width, theirs.height, ours.width, ours.height);
  // With colourBits 5 the shift gives 0x7F8, cut to 0xF8: 0x84 and 0x80 then count as equal, 0x88
  // and 0x80 do not. With 8 bits the mask is 0xFF.
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - colourBits));
  const bool alpha = ours.alpha && theirs.alpha;
  for (int y = 0; y < ours.height; ++y) {
    for (int x = 0; x < ours.width; ++x) {
      // One offset serves both buffers because the sizes were found equal above.
      const std::size_t at = Offset(ours.width, x, y);
      const std::uint8_t* a = ours.pixels.data() + at;
      const std::uint8_t* b = theirs.pixels.data() + at;
      const bool same = (a[0] & mask) == (b[0] & mask) && (a[1] & mask) == (b[1] & mask) &&
                        (a[2] & mask) == (b[2] & mask) && (!alpha || a[3] == b[3]);
      if (!same)
        return fmt::format("pixel ({}, {}) is {:02x}{:02x}{:02x}{:02x}, not {:02x}{:02x}{:02x}{:02x} (bgra)", x, y,
                           b[0], b[1], b[2], b[3], a[0], a[1], a[2], a[3]);
    }
  }
  return {};
}

}  // namespace kerva::bench
