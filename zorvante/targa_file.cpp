/*
 * Gathers a Targa file's header, image ID, footer and extension area through a positional reader,
 * decides from them whether the plug-in's picture keeps its alpha, and turns picture rows into RGB
 * or RGBA samples. ReadTargaBytes and ReadTargaFile differ only in the reader they hand to
 * ParseTargaFile. The TargaFileInfo it returns feeds DecideAlpha, which also works without a file
 * or a picture and goes by what it has. The AlphaDecision carries its reason in words, and
 * DecidedSampleRow applies it one row at a time. Colours and alpha lie in separate planes of the
 * picture, the colours blue first.
 */
#include "zorvante/targa_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "zorvante/byte_reader.h"
#include "zorvante/copy_kernels.h"
#include "zorvante/image.h"
#include "zorvante/regular_file.h"

namespace zorvante {
namespace {

constexpr std::size_t kMaxImageId = 255;
constexpr std::uint16_t kDepthTrueColour = 24;
constexpr std::uint16_t kDepthWithAlpha = 32;
constexpr int kOpaque = 255;

// The result is cut to what the reader delivered, so a read past the end shows up as a short
// vector, from which no whole structure can be taken.
std::vector<std::uint8_t> ReadPiece(const ReadAt& read, std::uint64_t offset, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  bytes.resize(std::min(count, read(offset, bytes)));
  return bytes;
}

// A plain range test does not depend on the locale, and a byte above 126 fails it whether char is
// signed or not.
bool IsPrintable(char c) { return c >= ' ' && c <= '~'; }

// A NUL-terminated field: the text before its NUL, trailing blanks dropped.
std::string FieldText(std::span<const char> field) {
  // Without a NUL, find returns the end and the whole field is taken as text, so a completely
  // filled field loses nothing.
  const auto end = std::find(field.begin(), field.end(), '\0');
  std::string text = PrintableText({field.begin(), end});
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Gives text only if everything before the trailing NULs is printable: "shot 7" and two zeros give
// "shot 7", while a control byte or a zero in the middle makes the whole ID count as no text. An
// empty or all-zero ID gives none either.
std::optional<std::string> IdText(std::span<const std::uint8_t> id) {
  std::size_t length = id.size();
  while (length > 0 && id[length - 1] == 0) --length;
  if (length == 0) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(id.data()), length);
  if (!std::all_of(text.begin(), text.end(), IsPrintable)) return std::nullopt;
  return std::string(text);
}

TargaExtension Decode(const tga::ExtensionArea& area) {
  TargaExtension extension;
  extension.size = area.size;
  extension.author = FieldText(area.author);
  // Each line keeps its place, so a blank line between two filled ones survives; only blank lines
  // at the end are removed afterwards.
  for (std::size_t line = 0; line < tga::kCommentLines; ++line)
    extension.comments.push_back(
        FieldText(std::span(area.comments).subspan(line * tga::kCommentLineBytes, tga::kCommentLineBytes)));
  while (!extension.comments.empty() && extension.comments.back().empty()) extension.comments.pop_back();
  for (std::size_t i = 0; i < extension.stamp.size(); ++i) extension.stamp[i] = area.stamp[i];
  extension.jobName = FieldText(area.jobName);
  for (std::size_t i = 0; i < extension.jobTime.size(); ++i) extension.jobTime[i] = area.jobTime[i];
  extension.software = FieldText(area.software);
  extension.softwareVersion = area.softwareVersion;
  extension.versionLetter = area.versionLetter;
  extension.keyColour = area.keyColour;
  extension.aspectNumerator = area.aspectNumerator;
  extension.aspectDenominator = area.aspectDenominator;
  extension.gammaNumerator = area.gammaNumerator;
  extension.gammaDenominator = area.gammaDenominator;
  extension.attributesType = area.attributesType;
  return extension;
}

// Fills in footer and extension as far as the file bears them out. A file without the signature in
// its last bytes is left as it is, with no problem noted. Once the signature matches, an extension
// area that cannot be used leaves a sentence in extensionProblem, and the rest of the info stays
// usable.
void ReadTail(TargaFileInfo& info, const ReadAt& read) {
  constexpr std::uint64_t kFooterBytes = sizeof(tga::Footer);
  // Room for both header and footer is required, which also keeps the subtraction below from
  // wrapping.
  if (info.fileBytes < sizeof(tga::Header) + kFooterBytes) return;
  const std::uint64_t footerOffset = info.fileBytes - kFooterBytes;
  const auto tail = ReadPiece(read, footerOffset, kFooterBytes);
  const auto footer = ByteReader(tail).Take<tga::Footer>();
  if (!footer || std::memcmp(footer->signature, tga::kSignature, sizeof tga::kSignature) != 0) return;

  info.footer = true;
  info.extensionOffset = footer->extensionOffset;
  info.developerOffset = footer->developerOffset;
  // Offset 0 stands for a file without an extension area, so it is not reported as a problem.
  if (info.extensionOffset == 0) return;
  // The whole area has to lie between header and footer. With the footer at 1000, the last offset
  // accepted is 505, as 505 + 495 = 1000. The sum is taken in 64 bits so that a huge offset cannot
  // wrap round and pass.
  if (info.extensionOffset < sizeof(tga::Header) ||
      std::uint64_t{info.extensionOffset} + sizeof(tga::ExtensionArea) > footerOffset) {
    info.extensionProblem = fmt::format(
        "the footer puts the extension area at {}, where 495 bytes do not fit before it", info.extensionOffset);
    return;
  }
  const auto bytes = ReadPiece(read, info.extensionOffset, sizeof(tga::ExtensionArea));
  const auto area = ByteReader(bytes).Take<tga::ExtensionArea>();
  if (!area) {
    info.extensionProblem = fmt::format("the extension area at {} cannot be read", info.extensionOffset);
    return;
  }
  // A size above 495 is accepted, with only the first 495 bytes decoded; a smaller one would mean
  // that some of the fields read below are not part of the area.
  if (area->size < sizeof(tga::ExtensionArea)) {
    info.extensionProblem = fmt::format("the extension area at {} gives its size as {}, not 495", info.extensionOffset,
                                        std::uint16_t{area->size});
    return;
  }
  info.extension = Decode(*area);
}

bool IsGreyWithAlpha(const tga::Header& header) {
  // A type and depth that FindFormat does not know give null and count as having no alpha.
  const tga::Format* format = tga::FindFormat(header.imageType, header.pixelDepth);
  return format != nullptr && format->grey && format->alphaBits != 0;
}

// The area clipped to the buffer.
host::RECT Clip(const host::ImageBuffer* picture, const host::RECT& area) {
  const int width = BufferWidth(picture);
  const int height = BufferHeight(picture);
  host::RECT clipped{};
  clipped.left = static_cast<std::int16_t>(std::clamp<int>(area.left, 0, width));
  clipped.top = static_cast<std::int16_t>(std::clamp<int>(area.top, 0, height));
  // Right and bottom are clamped from the clipped left and top, not from 0, so an inverted or
  // outlying area comes out empty and never negative. In a buffer 100 wide, left 120 and right 150
  // both become 100.
  clipped.right = static_cast<std::int16_t>(std::clamp<int>(area.right, clipped.left, width));
  clipped.bottom = static_cast<std::int16_t>(std::clamp<int>(area.bottom, clipped.top, height));
  return clipped;
}

// Stops at the first alpha byte that is not 0. An area that clips to nothing gives true, as no
// byte contradicts it.
bool AllAlphaZero(const host::ImageBuffer* picture, const host::RECT& area) {
  const host::RECT clipped = Clip(picture, area);
  for (int y = clipped.top; y < clipped.bottom; ++y)
    for (int x = clipped.left; x < clipped.right; ++x)
      if (PixelAt(picture, x, y).a != 0) return false;
  return true;
}

// Divides a channel by its alpha, adding half the alpha to round: 64 at alpha 128 gives (16320 +
// 64) / 128 = 128. Alpha 0 leaves no colour to recover and gives 0. A channel larger than its
// alpha would pass 255 and is capped: 200 at alpha 100 gives 510, so 255.
std::uint8_t Unpremultiply(std::uint8_t channel, std::uint8_t alpha) {
  if (alpha == 0) return 0;
  const int straight = (channel * kOpaque + alpha / 2) / alpha;
  return static_cast<std::uint8_t>(std::min(straight, kOpaque));
}

}  // namespace

// One '?' replaces each unprintable byte, so the length is unchanged and a multi-byte character
// becomes several of them.
std::string PrintableText(std::span<const char> text) {
  std::string printable(text.begin(), text.end());
  std::replace_if(
      printable.begin(), printable.end(), [](char c) { return !IsPrintable(c); }, '?');
  return printable;
}

// Only a missing header fails the parse; a bad footer or extension area is recorded in the info
// and the result is still kNone.
TargaFileResult ParseTargaFile(std::uint64_t fileBytes, const ReadAt& read) {
  // One read covers the header and the longest ID its one-byte length can give.
  const auto head = ReadPiece(read, 0, sizeof(tga::Header) + kMaxImageId);
  ByteReader in(head);
  const auto header = in.Take<tga::Header>();
  if (!header) return {TargaFileError::kTooShort, std::nullopt};

  TargaFileInfo info;
  // If more bytes were read than the stated size, the larger figure counts, since ReadTail looks
  // for the footer by it.
  info.fileBytes = std::max<std::uint64_t>(fileBytes, head.size());
  info.header = *header;
  const auto id = in.TakeUpTo(header->idLength);
  info.imageId.assign(id.begin(), id.end());
  info.idText = IdText(id);
  ReadTail(info, read);
  return {TargaFileError::kNone, std::move(info)};
}

// The reader holds only the span, so the bytes must outlive it. Asking for 10 bytes at offset 95
// of 100 gives 5, and an offset at or past the end gives 0.
ReadAt BytesReader(std::span<const std::uint8_t> bytes) {
  return [bytes](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
    if (offset >= bytes.size()) return 0;
    const auto piece = bytes.subspan(static_cast<std::size_t>(offset))
                           .first(std::min<std::size_t>(into.size(), bytes.size() - offset));
    std::copy(piece.begin(), piece.end(), into.begin());
    return piece.size();
  };
}

TargaFileResult ReadTargaBytes(std::span<const std::uint8_t> bytes) {
  return ParseTargaFile(bytes.size(), BytesReader(bytes));
}

TargaFileResult ReadTargaFile(const std::filesystem::path& path) {
  const auto file = RegularFile::Open(path);
  if (!file) return {TargaFileError::kUnreadable, std::nullopt};
  // Capturing the local file by reference is enough, because the reader is used only while
  // ParseTargaFile runs.
  return ParseTargaFile(
      file->size(), [&file](std::uint64_t offset, std::span<std::uint8_t> into) { return file->ReadAt(offset, into); });
}

const char* AlphaUseKey(AlphaUse use) {
  switch (use) {
    case AlphaUse::kStraight:
      return "straight";
    case AlphaUse::kPremultiplied:
      return "premultiplied";
    case AlphaUse::kOpaque:
      break;
  }
  return "none";
}

const char* AlphaUseText(AlphaUse use) {
  switch (use) {
    case AlphaUse::kStraight:
      return "kept";
    case AlphaUse::kPremultiplied:
      return "kept, premultiplied colours divided out";
    case AlphaUse::kOpaque:
      break;
  }
  return "dropped, the picture is opaque";
}

const char* AttributesName(std::uint8_t attributesType) {
  switch (attributesType) {
    case tga::kAttributesNoAlpha:
      return "no alpha";
    case tga::kAttributesIgnorable:
      return "undefined, ignore";
    case tga::kAttributesRetained:
      return "undefined, keep";
    case tga::kAttributesAlpha:
      return "alpha";
    case tga::kAttributesPremultiplied:
      return "premultiplied alpha";
    default:
      return "unknown";
  }
}

// In a colour-mapped file the alpha sits in the map entries, so the pixel depth, which is that of
// an index, says nothing about it.
bool HasMapAlpha(const tga::Header& header) {
  return tga::IsColourMappedType(header.imageType) && header.mapEntrySize == 32;
}

namespace {

// The depth the plug-in gives a file of this header: 32 for pixels of more than 24 bits, else 24.
std::uint16_t FileDepth(const tga::Header& header) {
  return header.pixelDepth > kDepthTrueColour ? kDepthWithAlpha : kDepthTrueColour;
}

// The depth the decision goes by: the file's own where the host has read it. The plug-in reports
// one depth for a whole clip, its first frame's, and a later frame may be of another.
std::uint16_t DecidingDepth(std::uint16_t reportedDepth, const TargaFileInfo* file) {
  return file != nullptr ? FileDepth(file->header) : reportedDepth;
}

// "the plug-in reports depth 32", saying so when this file's own depth differs from the clip's.
std::string DepthReason(std::uint16_t reportedDepth, const TargaFileInfo* file) {
  const std::uint16_t depth = DecidingDepth(reportedDepth, file);
  if (depth == reportedDepth) return fmt::format("the plug-in reports depth {}", reportedDepth);
  // The depths can differ only when there is a file, because DecidingDepth otherwise returns the
  // reported one; that is why file can be dereferenced here.
  return fmt::format("the plug-in reports depth {} for the clip, but this file's {}-bit pixels are of depth {}",
                     reportedDepth, file->header.pixelDepth, depth);
}

// Why the host sees no alpha to keep, naming the file's kind of pixels.
std::string NoAlphaReason(std::uint16_t reportedDepth, const TargaFileInfo* file) {
  std::string reason = DepthReason(reportedDepth, file);
  if (file == nullptr) return reason;
  const tga::Header& h = file->header;
  // Colour-mapped and grey types are told apart before the depth is looked at: a mapped pixel is
  // an index, and the attribute bit named for 15 and 16 bits belongs to colour pixels.
  if (tga::IsColourMappedType(h.imageType))
    return fmt::format("{} and the file is colour-mapped with {}-bit map entries, which hold no alpha", reason,
                       h.mapEntrySize);
  if (tga::IsGreyType(h.imageType))
    return fmt::format("{} and the file's {}-bit grey pixels hold no alpha", reason, h.pixelDepth);
  if (h.pixelDepth == 16 || h.pixelDepth == 15)
    return fmt::format("{} and the file's {}-bit pixels are drawn without their attribute bit", reason, h.pixelDepth);
  return fmt::format("{} and the file's {}-bit pixels hold no alpha", reason, h.pixelDepth);
}

// Works in three steps: whether the pixels can hold alpha, what the extension area says of it, and
// whether the picture's alpha bytes are all 0. Each step adds to the reason, so the final text
// reads as one sentence. Attributes types 0, 1 and 2 end the decision at once; the other types go
// on to the last step, which a null picture skips.
AlphaDecision DecideByFile(std::uint16_t reportedDepth, const TargaFileInfo* file, const host::ImageBuffer* picture,
                           const host::RECT& area) {
  AlphaDecision decision;
  if (DecidingDepth(reportedDepth, file) == kDepthWithAlpha) {
    decision = {AlphaUse::kStraight, DepthReason(reportedDepth, file)};
  } else if (file != nullptr && IsGreyWithAlpha(file->header)) {
    // FileDepth gives 24 for these pixels, as it does for mapped ones of 8 bits, so both kinds
    // need a test besides the depth.
    decision = {AlphaUse::kStraight, "the file is 16-bit grey with alpha"};
  } else if (file != nullptr && HasMapAlpha(file->header)) {
    decision = {AlphaUse::kStraight, "the file is colour-mapped with 32-bit map entries, whose fourth bytes are alpha"};
  } else {
    return {AlphaUse::kOpaque, NoAlphaReason(reportedDepth, file)};
  }

  // Reached only when alpha is possible, so attributes type 3 or 4 cannot give alpha to a file
  // whose pixels hold none.
  if (file != nullptr && file->extension) {
    const std::uint8_t type = file->extension->attributesType;
    switch (type) {
      case tga::kAttributesNoAlpha:
        return {AlphaUse::kOpaque,
                decision.reason + ", but the extension area's attributes type 0 says the file has no alpha"};
      case tga::kAttributesIgnorable:
        return {
            AlphaUse::kOpaque,
            decision.reason +
                ", but the extension area's attributes type 1 says the alpha bytes are undefined and may be ignored"};
      case tga::kAttributesRetained:
        return {AlphaUse::kOpaque, decision.reason +
                                       ", but the extension area's attributes type 2 says the alpha bytes are "
                                       "undefined data to be retained, not alpha"};
      case tga::kAttributesAlpha:
        decision.reason += ", and attributes type 3 says it is alpha";
        break;
      case tga::kAttributesPremultiplied:
        decision = {AlphaUse::kPremultiplied,
                    decision.reason + ", and attributes type 4 says it is premultiplied alpha"};
        break;
      default:
        decision.reason += fmt::format(" (attributes type {} is not a known type)", type);
        break;
    }
  }
  // Kept, such alpha would make the whole picture transparent, so this outweighs even attributes
  // type 3 or 4.
  if (picture != nullptr && AllAlphaZero(picture, area))
    return {AlphaUse::kOpaque, decision.reason + ", but every alpha byte of the picture is 0"};
  return decision;
}

}  // namespace

// Lays the --alpha choice over the file's own decision, which is always made first because the
// other outcomes reuse its use or its reason. Auto returns it unchanged and drop always ends
// opaque. What remains is keep, which never ends in kOpaque.
AlphaDecision DecideAlpha(std::uint16_t reportedDepth, const TargaFileInfo* file, const host::ImageBuffer* picture,
                          const host::RECT& area, AlphaChoice choice) {
  AlphaDecision decision = DecideByFile(reportedDepth, file, picture, area);
  if (choice == AlphaChoice::kDrop) {
    AlphaDecision dropped{AlphaUse::kOpaque, "--alpha drop asks for an opaque picture"};
    // Colours premultiplied by the alpha dropped come out as they do with it kept, and as an
    // output without alpha writes them: divided by it.
    if (decision.use == AlphaUse::kPremultiplied) {
      // Not done when the alpha bytes were all found to be 0: that decision is already kOpaque,
      // and dividing by 0 alpha would turn every colour black.
      dropped.reason += ", its premultiplied colours divided by their alpha";
      dropped.premultipliedColours = true;
    }
    return dropped;
  }
  if (choice == AlphaChoice::kAuto) return decision;
  // Taken from the file again, because a decision that ended in kOpaque no longer shows that the
  // colours were premultiplied.
  const bool premultiplied =
      file != nullptr && file->extension && file->extension->attributesType == tga::kAttributesPremultiplied;
  if (decision.use != AlphaUse::kOpaque) return {decision.use, "--alpha keep asks for it, and " + decision.reason};
  // Repeats the first step of DecideByFile and must change with it. It separates a file that holds
  // no alpha from one whose alpha was overruled by its attributes type or by being 0 everywhere.
  const bool holdsAlpha = DecidingDepth(reportedDepth, file) == kDepthWithAlpha ||
                          (file != nullptr && (IsGreyWithAlpha(file->header) || HasMapAlpha(file->header)));
  if (!holdsAlpha) {
    AlphaDecision opaque{AlphaUse::kStraight,
                         "--alpha keep asks for it, but " + decision.reason + ": the alpha is 255 (opaque) everywhere"};
    // The use is still kStraight, which means four channels; the flag sets this case apart from
    // alpha that comes from the file.
    opaque.opaque = true;
    return opaque;
  }
  return {premultiplied ? AlphaUse::kPremultiplied : AlphaUse::kStraight,
          "--alpha keep asks for it, although left to itself the host would drop it: " + decision.reason};
}

// Writes one row, counted from the top of the clipped area, turning blue-first pixels into
// red-first samples. The row must lie within the clipped height, and out needs three bytes a pixel
// for kOpaque, four otherwise.
void PictureSampleRow(const host::ImageBuffer* picture, const host::RECT& area, AlphaUse use, int row,
                      std::uint8_t* out) {
  const host::RECT clipped = Clip(picture, area);
  const int y = clipped.top + row;
  const std::uint8_t* pixel = PixelRow(picture, y) + std::size_t{3} * clipped.left;
  const std::uint8_t* alpha = AlphaRow(picture, y) + clipped.left;
  const int width = clipped.right - clipped.left;
  const CopyKernels& kernels = CopyKernelsInUse();
  switch (use) {
    case AlphaUse::kOpaque: {
      // The kernel returns how many pixels it converted and the loop finishes the rest: after 16
      // of 21, x runs from 16 to 20. Both pointers must first move past the part already done.
      const auto done = static_cast<int>(kernels.samplesRgb(pixel, out, static_cast<std::size_t>(std::max(width, 0))));
      pixel += std::size_t{3} * done;
      out += std::size_t{3} * done;
      for (int x = done; x < width; ++x, pixel += 3) {
        *out++ = pixel[2];
        *out++ = pixel[1];
        *out++ = pixel[0];
      }
      break;
    }
    case AlphaUse::kStraight: {
      const auto done =
          static_cast<int>(kernels.samplesRgba(pixel, alpha, out, static_cast<std::size_t>(std::max(width, 0))));
      // Only pixel and out are moved on; alpha stays at the row's start because the loop indexes
      // it by x.
      pixel += std::size_t{3} * done;
      out += std::size_t{4} * done;
      for (int x = done; x < width; ++x, pixel += 3) {
        *out++ = pixel[2];
        *out++ = pixel[1];
        *out++ = pixel[0];
        *out++ = alpha[x];
      }
      break;
    }
    // The divisor changes with each pixel's alpha, so no copy kernel is used here; the alpha
    // itself is written unchanged.
    case AlphaUse::kPremultiplied:
      for (int x = 0; x < width; ++x, pixel += 3) {
        *out++ = Unpremultiply(pixel[2], alpha[x]);
        *out++ = Unpremultiply(pixel[1], alpha[x]);
        *out++ = Unpremultiply(pixel[0], alpha[x]);
        *out++ = alpha[x];
      }
      break;
  }
}

void DecidedSampleRow(const host::ImageBuffer* picture, const host::RECT& area, const AlphaDecision& decision, int row,
                      std::uint8_t* out) {
  // Only opaque output from premultiplied colours needs its own loop; the other decisions are
  // fully described by their use.
  if (decision.use != AlphaUse::kOpaque || !decision.premultipliedColours) {
    PictureSampleRow(picture, area, decision.use, row, out);
    return;
  }
  const host::RECT clipped = Clip(picture, area);
  const int y = clipped.top + row;
  const std::uint8_t* pixel = PixelRow(picture, y) + std::size_t{3} * clipped.left;
  const std::uint8_t* alpha = AlphaRow(picture, y) + clipped.left;
  // Three bytes a pixel are written, with alpha serving only as the divisor: a blue of 64 at alpha
  // 128 is written as 128.
  for (int x = 0; x < clipped.right - clipped.left; ++x, pixel += 3) {
    *out++ = Unpremultiply(pixel[2], alpha[x]);
    *out++ = Unpremultiply(pixel[1], alpha[x]);
    *out++ = Unpremultiply(pixel[0], alpha[x]);
  }
}

// Takes a bare AlphaUse, so premultipliedColours has no effect here; a decision with that flag set
// needs DecidedSampleRow.
std::vector<std::uint8_t> PictureSamples(const host::ImageBuffer* picture, const host::RECT& area, AlphaUse use) {
  const host::RECT clipped = Clip(picture, area);
  const std::size_t channels = use == AlphaUse::kOpaque ? 3 : 4;
  const std::size_t rowBytes = std::size_t(clipped.right - clipped.left) * channels;
  // Rows are packed without padding: 10 by 4 pixels with alpha take 160 bytes. An area that clips
  // to nothing gives an empty vector, and the drawing loop writes nothing.
  std::vector<std::uint8_t> samples(rowBytes * std::size_t(clipped.bottom - clipped.top));
  for (int row = 0; row < clipped.bottom - clipped.top; ++row)
    PictureSampleRow(picture, area, use, row, samples.data() + rowBytes * static_cast<std::size_t>(row));
  return samples;
}

}  // namespace zorvante
