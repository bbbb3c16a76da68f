// The other Targa decoders the benchmark runs beside Kerva, each from its Debian package and each
// loading the file from disk into the pixel format it gives natively. Each can also hand back
// what it decoded as top-down blue, green, red, alpha, for the check that it gives Kerva's pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kerva::bench {

// A decoded picture, top row first, 4 bytes a pixel: blue, green, red, alpha.
struct BgraPicture {
  int width = 0;
  int height = 0;
  bool alpha = false;  // the decoder gave an alpha channel
  // Bytes a pixel of what the decoder itself gives (before it is turned into this form): fewer than
  // Kerva's 3 (colour-map indexes, grey levels, 5-5-5 words) is its native output, not the same
  // work as Kerva's.
  int nativeBytes = 0;
  std::vector<std::uint8_t> pixels;
};

class Peer {
 public:
  virtual ~Peer() = default;
  [[nodiscard]] virtual std::string name() const = 0;
  // Decodes the file; with a picture to fill, also turns what it gave into it. Gives false, with
  // the decoder's reason in error, when the decoder does not read the file.
  [[nodiscard]] virtual bool Decode(const std::filesystem::path& path, BgraPicture* picture, std::string& error) = 0;
};

// stb_image, SDL2_image, FFmpeg's libavcodec in its native output, libavcodec through swscale to
// 8-bit BGR (BGRA where the frame has alpha), as Kerva delivers, and Imlib2.
std::vector<std::unique_ptr<Peer>> MakePeers();

// Where two pictures differ, or empty when they hold the same pixels. Colours are compared in
// their top colourBits bits (5 for 16-bit files, which decoders widen in different ways); alpha
// only when both have it.
std::string Difference(const BgraPicture& ours, const BgraPicture& theirs, int colourBits);

}  // namespace kerva::bench
