#include "output.h"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace zorvante::cli {
namespace {

struct FormatInfo {
  OutputFormat format;
  std::string_view extension;
  std::string_view name;
};
constexpr FormatInfo kFormats[] = {
    {OutputFormat::kPng, ".png", "PNG"},
    {OutputFormat::kPam, ".pam", "PAM"},
    {OutputFormat::kPpm, ".ppm", "PPM"},
};

const FormatInfo& InfoOf(OutputFormat format) {
  return *std::find_if(std::begin(kFormats), std::end(kFormats), [format](const FormatInfo& f) { return f.format == format; });
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::size_t RowBytes(const OutputPicture& picture) {
  return std::size_t{picture.size.width} * static_cast<std::size_t>(picture.channels);
}

// Row y of the picture: in samples, or given by its row function into scratch.
const std::uint8_t* RowOf(const OutputPicture& picture, int y, std::uint8_t* scratch) {
  if (!picture.rows) return picture.samples.data() + static_cast<std::size_t>(y) * RowBytes(picture);
  picture.rows(y, scratch);
  return scratch;
}

// libpng reports errors by longjmp: this frame holds no object with a destructor.
bool WritePngRows(std::FILE* file, const OutputPicture& picture, std::uint8_t* scratch) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, picture.size.width, picture.size.height, 8,
               picture.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < picture.size.height; ++y) png_write_row(png, RowOf(picture, y, scratch));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool WritePng(std::FILE* file, const OutputPicture& picture) {
  std::vector<std::uint8_t> scratch(RowBytes(picture));
  if (!WritePngRows(file, picture, scratch.data())) return false;
  return std::fflush(file) == 0 && std::ferror(file) == 0;
}

bool WriteNetpbm(std::FILE* file, const OutputPicture& picture, OutputFormat format) {
  const bool dropAlpha = format == OutputFormat::kPpm && picture.channels == 4;
  if (format == OutputFormat::kPam) {
    fmt::print(file, "P7\nWIDTH {}\nHEIGHT {}\nDEPTH {}\nMAXVAL 255\nTUPLTYPE {}\nENDHDR\n", picture.size.width,
               picture.size.height, picture.channels, picture.channels == 4 ? "RGB_ALPHA" : "RGB");
  } else {
    fmt::print(file, "P6\n{} {}\n255\n", picture.size.width, picture.size.height);
  }
  std::vector<std::uint8_t> scratch(RowBytes(picture));
  std::vector<std::uint8_t> rgb(dropAlpha ? std::size_t{picture.size.width} * 3 : 0);
  for (int y = 0; y < picture.size.height; ++y) {
    const std::uint8_t* row = RowOf(picture, y, scratch.data());
    if (dropAlpha) {
      for (std::size_t x = 0; x < picture.size.width; ++x) std::memcpy(&rgb[3 * x], row + 4 * x, 3);
      std::fwrite(rgb.data(), 1, rgb.size(), file);
    } else {
      std::fwrite(row, 1, RowBytes(picture), file);
    }
  }
  return std::fflush(file) == 0 && std::ferror(file) == 0;
}

}  // namespace

Result<OutputFormat> OutputFormatOf(std::string_view path, std::string_view option) {
  if (path == kStandardOutput) return OutputFormat::kPng;
  const std::string extension = Lower(std::filesystem::path(path).extension().string());
  for (const FormatInfo& f : kFormats)
    if (extension == f.extension) return f.format;
  return Failure{Exit::kUsage, fmt::format("{} {}: the name must end in .png, .pam or .ppm (or be - for PNG on standard output)",
                                           option, path)};
}

std::string_view Extension(OutputFormat format) { return InfoOf(format).extension; }
std::string_view FormatName(OutputFormat format) { return InfoOf(format).name; }

MaybeFailure WriteOutput(const std::string& path, OutputFormat format, const OutputPicture& picture) {
  if (path == kStandardOutput) {
    if (WritePng(stdout, picture)) return std::nullopt;
    return Failure{Exit::kOutput, "standard output: cannot write the picture"};
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return Failure{Exit::kOutput, fmt::format("{}: cannot write: {}", path, std::strerror(errno))};
  bool written = format == OutputFormat::kPng ? WritePng(file.get(), picture) : WriteNetpbm(file.get(), picture, format);
  const int error = errno;
  written = std::fclose(file.release()) == 0 && written;
  if (written) return std::nullopt;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return Failure{Exit::kOutput, fmt::format("{}: cannot write: {}", path, std::strerror(error != 0 ? error : EIO))};
}

}  // namespace zorvante::cli
