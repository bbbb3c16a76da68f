// The end of a TGA 2.0 file: the 26-byte footer, and the 495-byte extension area it may point to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win16/endian.h"

namespace tga {

using win16::le16;
using win16::le32;

// The last 26 bytes of a TGA 2.0 file.
struct Footer {
  le32 extensionOffset;  // 0; 0 when there is no extension area
  le32 developerOffset;  // 4
  char signature[18];    // 8: "TRUEVISION-XFILE." and a NUL
};
inline constexpr std::size_t kFooterBytes = 26;
static_assert(sizeof(Footer) == kFooterBytes);
static_assert(offsetof(Footer, developerOffset) == 4);
static_assert(offsetof(Footer, signature) == 8);

inline constexpr char kSignature[] = "TRUEVISION-XFILE.";
static_assert(sizeof(kSignature) == sizeof(Footer::signature));

inline constexpr std::size_t kCommentLines = 4;
inline constexpr std::size_t kCommentLineBytes = 81;

// Text fields are NUL-terminated within their width.
struct ExtensionArea {
  le16 size;                                         // 0: 495
  char author[41];                                   // 2
  char comments[kCommentLines * kCommentLineBytes];  // 43
  le16 stamp[6];                                     // 367: month, day, year, hour, minute, second
  char jobName[41];                                  // 379
  le16 jobTime[3];                                   // 420: hours, minutes, seconds
  char software[41];                                 // 426
  le16 softwareVersion;                              // 467: times 100
  char versionLetter;                                // 469
  le32 keyColour;                                    // 470
  le16 aspectNumerator;                              // 474
  le16 aspectDenominator;                            // 476
  le16 gammaNumerator;                               // 478
  le16 gammaDenominator;                             // 480
  le32 colourCorrectionOffset;                       // 482
  le32 postageStampOffset;                           // 486
  le32 scanLineOffset;                               // 490
  std::uint8_t attributesType;                       // 494
};
inline constexpr std::size_t kExtensionBytes = 495;
static_assert(sizeof(ExtensionArea) == kExtensionBytes);
static_assert(offsetof(ExtensionArea, author) == 2);
static_assert(offsetof(ExtensionArea, comments) == 43);
static_assert(offsetof(ExtensionArea, stamp) == 367);
static_assert(offsetof(ExtensionArea, jobName) == 379);
static_assert(offsetof(ExtensionArea, jobTime) == 420);
static_assert(offsetof(ExtensionArea, software) == 426);
static_assert(offsetof(ExtensionArea, softwareVersion) == 467);
static_assert(offsetof(ExtensionArea, versionLetter) == 469);
static_assert(offsetof(ExtensionArea, keyColour) == 470);
static_assert(offsetof(ExtensionArea, aspectNumerator) == 474);
static_assert(offsetof(ExtensionArea, gammaNumerator) == 478);
static_assert(offsetof(ExtensionArea, colourCorrectionOffset) == 482);
static_assert(offsetof(ExtensionArea, postageStampOffset) == 486);
static_assert(offsetof(ExtensionArea, scanLineOffset) == 490);
static_assert(offsetof(ExtensionArea, attributesType) == 494);

// Attributes types of the extension area: what the alpha bytes hold.
inline constexpr std::uint8_t kAttributesNoAlpha = 0;
inline constexpr std::uint8_t kAttributesIgnorable = 1;
inline constexpr std::uint8_t kAttributesRetained = 2;
inline constexpr std::uint8_t kAttributesAlpha = 3;
inline constexpr std::uint8_t kAttributesPremultiplied = 4;

}  // namespace tga
