// Reading picture files back: PNG (any colour type and bit depth), PAM and PPM, as 8-bit RGBA
// samples. The host's pictures are written by the subcommands' output; this is the other way, for
// reference pictures and for checking what was written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvante {

// The largest side read; a larger picture is refused before anything is allocated for it.
inline constexpr std::uint32_t kMaxReadSide = 16384;

struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The file holds alpha (an alpha channel or a transparent colour); without it every alpha is 255.
  bool alpha = false;
  std::vector<std::uint8_t> samples;  // r, g, b, a for each pixel, top row first

  // Pixel (x, y) as 0xRRGGBBAA.
  std::uint32_t At(std::uint32_t x, std::uint32_t y) const;
};

enum class PictureFileKind : std::uint8_t { kPng, kPam, kPpm };

struct PictureRead {
  std::optional<RgbaPicture> picture;
  std::optional<PictureFileKind> kind;  // what the bytes turned out to be
  std::string error;                    // why there is no picture
};

// The kind is told by the file's first bytes, not its name.
[[nodiscard]] PictureRead ReadPicture(std::span<const std::uint8_t> bytes);
[[nodiscard]] PictureRead ReadPictureFile(const std::filesystem::path& path);

}  // namespace zorvante
