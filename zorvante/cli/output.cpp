#include "output.h"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "signals.h"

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

std::size_t RowBytes(const OutputPicture& picture) {
  return std::size_t{picture.size.width} * static_cast<std::size_t>(picture.channels);
}

// Row y of the picture: in samples, or given by its row function into scratch.
const std::uint8_t* RowOf(const OutputPicture& picture, int y, std::uint8_t* scratch) {
  if (!picture.rows) return picture.samples.data() + static_cast<std::size_t>(y) * RowBytes(picture);
  picture.rows(y, scratch);
  return scratch;
}

// What libpng said, kept for the host's one line.
struct PngWriter {
  OutputFile* file = nullptr;
  bool outOfMemory = false;
  bool stopped = false;
  const char* error = nullptr;
};

PngWriter& WriterOf(png_structp png) { return *static_cast<PngWriter*>(png_get_error_ptr(png)); }

void PngError(png_structp png, png_const_charp message) {
  WriterOf(png).error = message;
  png_longjmp(png, 1);
}

// Warnings concern the picture's own data, which the host made; none is worth a line of its own.
void PngWarning(png_structp, png_const_charp) {}

png_voidp PngAllocate(png_structp png, png_alloc_size_t bytes) {
  void* block = std::malloc(bytes);
  if (block == nullptr) static_cast<PngWriter*>(png_get_mem_ptr(png))->outOfMemory = true;
  return block;
}

void PngFree(png_structp, png_voidp block) { std::free(block); }

void PngWrite(png_structp png, png_bytep bytes, png_size_t count) {
  auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
  if (!writer->file->Write(std::span<const std::uint8_t>(bytes, count))) png_error(png, "write failed");
}

void PngFlush(png_structp) {}

// libpng reports errors by longjmp: this frame holds no object with a destructor.
void WritePngRows(PngWriter& writer, const OutputPicture& picture, std::uint8_t* scratch) {
  png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &writer, PngError, PngWarning, &writer,
                                              PngAllocate, PngFree);
  if (png == nullptr) {
    writer.outOfMemory = true;
    return;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    writer.outOfMemory = true;
    png_destroy_write_struct(&png, nullptr);
    return;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return;
  }
  png_set_write_fn(png, &writer, PngWrite, PngFlush);
  png_set_IHDR(png, info, picture.size.width, picture.size.height, 8,
               picture.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < picture.size.height; ++y) {
    if (StopRequested()) {
      writer.stopped = true;
      png_error(png, "stopped");
    }
    png_write_row(png, RowOf(picture, y, scratch));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

MaybeFailure WritePng(OutputFile& file, const OutputPicture& picture) {
  std::vector<std::uint8_t> scratch(RowBytes(picture));
  PngWriter writer{&file};
  WritePngRows(writer, picture, scratch.data());
  if (writer.stopped) return StopFailure(file.target());
  if (writer.outOfMemory) return Failure{Exit::kHost, fmt::format("{}: out of memory while compressing the PNG", file.target())};
  if (writer.error != nullptr && !file.failed())
    return Failure{Exit::kOutput, fmt::format("{}: the PNG could not be made: {}", file.target(), writer.error)};
  return std::nullopt;
}

MaybeFailure WriteNetpbm(OutputFile& file, const OutputPicture& picture, OutputFormat format) {
  const bool dropAlpha = format == OutputFormat::kPpm && picture.channels == 4;
  if (format == OutputFormat::kPam) {
    file.Write(fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH {}\nMAXVAL 255\nTUPLTYPE {}\nENDHDR\n", picture.size.width,
                           picture.size.height, picture.channels, picture.channels == 4 ? "RGB_ALPHA" : "RGB"));
  } else {
    file.Write(fmt::format("P6\n{} {}\n255\n", picture.size.width, picture.size.height));
  }
  std::vector<std::uint8_t> scratch(RowBytes(picture));
  std::vector<std::uint8_t> rgb(dropAlpha ? std::size_t{picture.size.width} * 3 : 0);
  for (int y = 0; y < picture.size.height && !file.failed(); ++y) {
    if (StopRequested()) return StopFailure(file.target());
    const std::uint8_t* row = RowOf(picture, y, scratch.data());
    if (dropAlpha) {
      for (std::size_t x = 0; x < picture.size.width; ++x) std::memcpy(&rgb[3 * x], row + 4 * x, 3);
      file.Write(rgb);
    } else {
      file.Write(std::span<const std::uint8_t>(row, RowBytes(picture)));
    }
  }
  return std::nullopt;
}

}  // namespace

Result<OutputFormat> OutputFormatOf(std::string_view path, std::string_view option) {
  if (path == kStandardOutput) return OutputFormat::kPng;
  const std::string extension = Lower(std::filesystem::path(path).extension().string());
  for (const FormatInfo& f : kFormats)
    if (extension == f.extension) return f.format;
  return Failure{Exit::kUsage, fmt::format("{} {}: expected a name ending in .png, .pam or .ppm, or - for PNG on standard output",
                                           option, path)};
}

std::string_view Extension(OutputFormat format) { return InfoOf(format).extension; }
std::string_view FormatName(OutputFormat format) { return InfoOf(format).name; }

MaybeFailure WritePicture(OutputFile& file, OutputFormat format, const OutputPicture& picture) {
  return format == OutputFormat::kPng ? WritePng(file, picture) : WriteNetpbm(file, picture, format);
}

MaybeFailure WriteOutput(const std::string& path, OutputFormat format, const OutputPicture& picture,
                         const InputFiles& inputs) {
  auto file = OutputFile::Create(path, inputs);
  if (!file) return file.failure();
  if (auto failure = WritePicture(*file, format, picture)) return failure;
  return file->Commit();
}

}  // namespace zorvante::cli
