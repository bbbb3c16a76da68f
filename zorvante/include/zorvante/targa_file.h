// The host's own reading of a Targa file, beside what the plug-in answers: the 18-byte header, the
// image ID, and the TGA 2.0 footer and extension area at the end of the file. Also the one decision
// of whether a drawn picture is written with its alpha plane.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/records.h"
#include "tga/extension.h"
#include "tga/format.h"
#include "tga/header.h"

namespace zorvante {

// What the extension area says, its text fields cut at their NUL with trailing blanks dropped.
struct TargaExtension {
  std::uint16_t size = 0;
  std::string author;
  std::vector<std::string> comments;  // the four lines, trailing empty ones dropped
  std::array<std::uint16_t, 6> stamp{};
  std::string jobName;
  std::array<std::uint16_t, 3> jobTime{};
  std::string software;
  std::uint16_t softwareVersion = 0;
  char versionLetter = ' ';
  std::uint32_t keyColour = 0;
  std::uint16_t aspectNumerator = 0;
  std::uint16_t aspectDenominator = 0;
  std::uint16_t gammaNumerator = 0;
  std::uint16_t gammaDenominator = 0;
  std::uint8_t attributesType = 0;
};

struct TargaFileInfo {
  std::uint64_t fileBytes = 0;
  tga::Header header{};
  std::vector<std::uint8_t> imageId;  // as many of its idLength bytes as the file holds
  std::optional<std::string> idText;  // the image ID when it is printable text
  bool footer = false;                // the file ends in a TGA 2.0 footer
  std::uint32_t extensionOffset = 0;  // from the footer
  std::uint32_t developerOffset = 0;  // from the footer
  std::optional<TargaExtension> extension;
  // Set when the footer names an extension area that cannot be read: why not.
  std::optional<std::string> extensionProblem;
};

enum class TargaFileError : std::uint8_t {
  kNone,
  kUnreadable,  // the file cannot be opened or read
  kTooShort,    // fewer than 18 bytes
};

struct TargaFileResult {
  TargaFileError error = TargaFileError::kNone;
  std::optional<TargaFileInfo> info;  // set when error is kNone
};

// Fills into from the file's bytes at offset; gives how many bytes it filled (fewer at the end).
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> into)>;

// Reads from bytes held in memory, which must outlive the reader.
[[nodiscard]] ReadAt BytesReader(std::span<const std::uint8_t> bytes);

[[nodiscard]] TargaFileResult ParseTargaFile(std::uint64_t fileBytes, const ReadAt& read);
[[nodiscard]] TargaFileResult ReadTargaBytes(std::span<const std::uint8_t> bytes);
[[nodiscard]] TargaFileResult ReadTargaFile(const std::filesystem::path& path);

// Text fields and IDs shown to a person: bytes outside printable ASCII become '?'.
[[nodiscard]] std::string PrintableText(std::span<const char> text);

enum class AlphaUse : std::uint8_t {
  kOpaque,         // RGB; the alpha plane is dropped
  kStraight,       // RGBA, alpha as drawn
  kPremultiplied,  // RGBA, colours divided by alpha on the way out
};

// "none", "straight" or "premultiplied", as scripts read it.
[[nodiscard]] const char* AlphaUseKey(AlphaUse use);
// What the use of alpha means, for a person: "kept", "dropped, the picture is opaque", ...
[[nodiscard]] const char* AlphaUseText(AlphaUse use);
// The extension area's attributes type's name ("premultiplied alpha"); "unknown" above 4.
[[nodiscard]] const char* AttributesName(std::uint8_t attributesType);

struct AlphaDecision {
  AlphaUse use = AlphaUse::kOpaque;
  std::string reason;
  // Alpha kept for a file whose pixels hold none: the picture's alpha is to be 255 everywhere.
  bool opaque = false;
  // Alpha dropped (kOpaque) from a picture whose colours are premultiplied by it: they are divided
  // by it all the same, so the picture has the colours it has with its alpha kept.
  bool premultipliedColours = false;
};

// What the user asked of alpha: the host's own decision, or alpha kept or dropped whatever the
// file says.
enum class AlphaChoice : std::uint8_t { kAuto, kKeep, kDrop };

// Whether a picture drawn by the plug-in keeps its alpha. Left to the host (kAuto), alpha is kept
// when the file's pixels are of depth 32 (more than 24 bits; without the file, when the plug-in
// reports depth 32 for the clip), the file is 16-bit grey with alpha (types 3 and 11), or the
// file is colour-mapped with 32-bit map entries (whose fourth bytes the host draws into the alpha
// plane itself), unless the file's extension area says the alpha bytes are not alpha (attributes
// type 0, 1 or 2) or every alpha byte of area in picture is 0. Kept (kKeep) for a file whose pixels
// hold no alpha, the decision says the alpha is opaque. Dropped (kDrop) from a premultiplied
// picture, the decision says its colours are still to be divided by the alpha. Without a picture (null) the
// decision is the one made before the pixels are seen. file may be null when the host could not
// read the file itself. The reason names what was decided on.
[[nodiscard]] AlphaDecision DecideAlpha(std::uint16_t reportedDepth, const TargaFileInfo* file,
                                        const host::ImageBuffer* picture, const host::RECT& area,
                                        AlphaChoice choice = AlphaChoice::kAuto);

// A colour-mapped file (types 1 and 9) whose map entries are 32 bits: the plug-in drops their
// fourth byte, the alpha, so the host draws it itself.
[[nodiscard]] bool HasMapAlpha(const tga::Header& header);

// Row `row` of the area (inside the buffer, 0 at its top) as PictureSamples gives it, into out.
void PictureSampleRow(const host::ImageBuffer* picture, const host::RECT& area, AlphaUse use, int row,
                      std::uint8_t* out);
// Row `row` of the area as the decision has it written: as PictureSampleRow for its use, the
// colours premultiplied by an alpha that is dropped divided by it.
void DecidedSampleRow(const host::ImageBuffer* picture, const host::RECT& area, const AlphaDecision& decision, int row,
                      std::uint8_t* out);
// The pixels of area (inside the buffer), top row first, as 8-bit RGB (opaque) or RGBA samples
// with straight alpha.
[[nodiscard]] std::vector<std::uint8_t> PictureSamples(const host::ImageBuffer* picture, const host::RECT& area,
                                                       AlphaUse use);

}  // namespace zorvante
