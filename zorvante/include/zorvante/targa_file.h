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
#include "win16/endian.h"

namespace zorvante {

using win16::le16;
using win16::le32;

struct TargaFileHeader {
  std::uint8_t idLength;       // 0
  std::uint8_t colourMapType;  // 1
  std::uint8_t imageType;      // 2
  le16 mapFirst;               // 3
  le16 mapLength;              // 5
  std::uint8_t mapEntrySize;   // 7
  le16 xOrigin;                // 8
  le16 yOrigin;                // 10
  le16 width;                  // 12
  le16 height;                 // 14
  std::uint8_t pixelDepth;     // 16
  std::uint8_t descriptor;     // 17
};
static_assert(sizeof(TargaFileHeader) == 18);
static_assert(offsetof(TargaFileHeader, colourMapType) == 1);
static_assert(offsetof(TargaFileHeader, imageType) == 2);
static_assert(offsetof(TargaFileHeader, mapFirst) == 3);
static_assert(offsetof(TargaFileHeader, mapLength) == 5);
static_assert(offsetof(TargaFileHeader, mapEntrySize) == 7);
static_assert(offsetof(TargaFileHeader, xOrigin) == 8);
static_assert(offsetof(TargaFileHeader, yOrigin) == 10);
static_assert(offsetof(TargaFileHeader, width) == 12);
static_assert(offsetof(TargaFileHeader, height) == 14);
static_assert(offsetof(TargaFileHeader, pixelDepth) == 16);
static_assert(offsetof(TargaFileHeader, descriptor) == 17);

inline constexpr std::uint8_t kDescriptorRightToLeft = 0x10;
inline constexpr std::uint8_t kDescriptorTopFirst = 0x20;
inline constexpr std::uint8_t kDescriptorAlphaBits = 0x0F;

// The last 26 bytes of a TGA 2.0 file.
struct TargaFooter {
  le32 extensionOffset;  // 0; 0 when there is no extension area
  le32 developerOffset;  // 4
  char signature[18];    // 8: "TRUEVISION-XFILE." and a NUL
};
static_assert(sizeof(TargaFooter) == 26);
static_assert(offsetof(TargaFooter, developerOffset) == 4);
static_assert(offsetof(TargaFooter, signature) == 8);

inline constexpr char kTargaSignature[] = "TRUEVISION-XFILE.";
static_assert(sizeof(kTargaSignature) == sizeof(TargaFooter::signature));

inline constexpr std::size_t kCommentLines = 4;
inline constexpr std::size_t kCommentLineBytes = 81;

// The TGA 2.0 extension area, 495 bytes. Text fields are NUL-terminated within their width.
struct TargaExtensionArea {
  le16 size;                                        // 0: 495
  char author[41];                                  // 2
  char comments[kCommentLines * kCommentLineBytes];  // 43
  le16 stamp[6];                                    // 367: month, day, year, hour, minute, second
  char jobName[41];                                 // 379
  le16 jobTime[3];                                  // 420: hours, minutes, seconds
  char software[41];                                // 426
  le16 softwareVersion;                             // 467: times 100
  char versionLetter;                               // 469
  le32 keyColour;                                   // 470
  le16 aspectNumerator;                             // 474
  le16 aspectDenominator;                           // 476
  le16 gammaNumerator;                              // 478
  le16 gammaDenominator;                            // 480
  le32 colourCorrectionOffset;                      // 482
  le32 postageStampOffset;                          // 486
  le32 scanLineOffset;                              // 490
  std::uint8_t attributesType;                      // 494
};
static_assert(sizeof(TargaExtensionArea) == 495);
static_assert(offsetof(TargaExtensionArea, author) == 2);
static_assert(offsetof(TargaExtensionArea, comments) == 43);
static_assert(offsetof(TargaExtensionArea, stamp) == 367);
static_assert(offsetof(TargaExtensionArea, jobName) == 379);
static_assert(offsetof(TargaExtensionArea, jobTime) == 420);
static_assert(offsetof(TargaExtensionArea, software) == 426);
static_assert(offsetof(TargaExtensionArea, softwareVersion) == 467);
static_assert(offsetof(TargaExtensionArea, versionLetter) == 469);
static_assert(offsetof(TargaExtensionArea, keyColour) == 470);
static_assert(offsetof(TargaExtensionArea, aspectNumerator) == 474);
static_assert(offsetof(TargaExtensionArea, gammaNumerator) == 478);
static_assert(offsetof(TargaExtensionArea, colourCorrectionOffset) == 482);
static_assert(offsetof(TargaExtensionArea, postageStampOffset) == 486);
static_assert(offsetof(TargaExtensionArea, scanLineOffset) == 490);
static_assert(offsetof(TargaExtensionArea, attributesType) == 494);

// Attributes types of the extension area: what the alpha bytes hold.
inline constexpr std::uint8_t kAttributesNoAlpha = 0;
inline constexpr std::uint8_t kAttributesIgnorable = 1;
inline constexpr std::uint8_t kAttributesRetained = 2;
inline constexpr std::uint8_t kAttributesAlpha = 3;
inline constexpr std::uint8_t kAttributesPremultiplied = 4;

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
  TargaFileHeader header{};
  std::vector<std::uint8_t> imageId;   // as many of its idLength bytes as the file holds
  std::optional<std::string> idText;   // the image ID when it is printable text
  bool footer = false;                 // the file ends in a TGA 2.0 footer
  std::uint32_t extensionOffset = 0;   // from the footer
  std::uint32_t developerOffset = 0;   // from the footer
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

struct AlphaDecision {
  AlphaUse use = AlphaUse::kOpaque;
  std::string reason;
};

// Whether a picture drawn by the plug-in keeps its alpha. Alpha is kept when the plug-in reports
// depth 32, or the file is 16-bit grey with alpha (types 3 and 11), unless the file's extension
// area says the alpha bytes mean nothing (attributes type 0, 1 or 2) or every alpha byte of area
// in picture is 0. Without a picture (null) the decision is the one made before the pixels are
// seen. file may be null when the host could not read the file itself.
[[nodiscard]] AlphaDecision DecideAlpha(std::uint16_t reportedDepth, const TargaFileInfo* file,
                                        const host::ImageBuffer* picture, const host::RECT& area);

// Row `row` of the area (inside the buffer, 0 at its top) as PictureSamples gives it, into out.
void PictureSampleRow(const host::ImageBuffer* picture, const host::RECT& area, AlphaUse use, int row, std::uint8_t* out);
// The pixels of area (inside the buffer), top row first, as 8-bit RGB (opaque) or RGBA samples
// with straight alpha.
[[nodiscard]] std::vector<std::uint8_t> PictureSamples(const host::ImageBuffer* picture, const host::RECT& area,
                                                       AlphaUse use);

}  // namespace zorvante
