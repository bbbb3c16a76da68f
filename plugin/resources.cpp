#include "plugin/resources.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "host/records.h"

namespace kerva {
namespace {

using host::FourCC;

// Resource bytes laid down in order, little-endian; what is not written stays zero.
template <std::size_t N>
struct ResourceBytes {
  std::array<std::uint8_t, N> bytes{};
  std::size_t used = 0;

  constexpr ResourceBytes& Word(std::uint16_t value) {
    bytes[used++] = static_cast<std::uint8_t>(value);
    bytes[used++] = static_cast<std::uint8_t>(value >> 8);
    return *this;
  }
  constexpr ResourceBytes& Code(std::uint32_t code) {
    Word(static_cast<std::uint16_t>(code));
    return Word(static_cast<std::uint16_t>(code >> 16));
  }
  constexpr ResourceBytes& Text(std::string_view text) {
    for (char c : text) bytes[used++] = static_cast<std::uint8_t>(c);
    bytes[used++] = 0;
    return *this;
  }
};

inline constexpr std::uint32_t kModuleType = FourCC("DRAW");

// Flag bits 4, 13, 14 and 15 are common to both types; a sequence adds bits 1 and 3. The plug-in
// itself reads only bit 1 (host::kSequenceFlag), through the host's file type table.
inline constexpr std::uint16_t kStillTypeFlags = 0xE010;
inline constexpr std::uint16_t kSequenceTypeFlags = 0xE01A;
static_assert((kStillTypeFlags & host::kSequenceFlag) == 0);
static_assert((kSequenceTypeFlags & host::kSequenceFlag) != 0);

struct FileTypeDecl {
  std::uint32_t typeCode;
  std::uint32_t secondCode;
  std::uint32_t thirdCode;
  std::uint16_t flags;
  std::string_view description;  // shown in the host's file dialog
  std::string_view pattern;      // the dialog's file pattern
};

inline constexpr std::array<FileTypeDecl, 2> kFileTypes = {{
    {host::kTypeStill, FourCC("TGA "), FourCC("PICT"), kStillTypeFlags, "Targa (*.tga;*.vda;*.icb;*.vst)",
     "*.tga;*.vda;*.icb;*.vst"},
    {host::kTypeSequence, FourCC("NTGA"), FourCC("PICS"), kSequenceTypeFlags,
     "Targa Sequence (*.tga;*.vda;*.icb;*.vst)", "*.tga;*.vda;*.icb;*.vst"},
}};

inline constexpr std::size_t kTypeBytes = 16;
inline constexpr std::size_t kXrefBytes = 32;
inline constexpr std::size_t kXrffBytes = 144;

// "TYPE": a 16-bit 0 and the module's type code.
inline constexpr auto kType = ResourceBytes<kTypeBytes>{}.Word(0).Code(kModuleType);

// "XREF": a 16-bit 0, the count of entries minus one, then one 14-byte FileTypeEntry per type.
inline constexpr auto kXref = [] {
  ResourceBytes<kXrefBytes> out;
  out.Word(0).Word(static_cast<std::uint16_t>(kFileTypes.size() - 1));
  for (const FileTypeDecl& type : kFileTypes)
    out.Code(type.typeCode).Code(type.secondCode).Code(type.thirdCode).Word(type.flags);
  return out;
}();

// "XRFF": a 16-bit 0, then per type its code, description and pattern; zero bytes end the list.
inline constexpr auto kXrff = [] {
  ResourceBytes<kXrffBytes> out;
  out.Word(0);
  for (const FileTypeDecl& type : kFileTypes) out.Code(type.typeCode).Text(type.description).Text(type.pattern);
  return out;
}();

static_assert(kType.used == 6 && kType.bytes.size() == kTypeBytes);
static_assert(kXref.used == kXrefBytes);
static_assert(kXref.used == 4 + kFileTypes.size() * sizeof(host::FileTypeEntry));
static_assert(kXrff.used == 131 && kXrff.bytes.size() == kXrffBytes, "13 zero bytes follow the records");

const std::array<win16::ResourceEntry, 3> kResources = {{
    {"TYPE", kResourceId, kResourceFlags, kType.bytes},
    {"XREF", kResourceId, kResourceFlags, kXref.bytes},
    {"XRFF", kResourceId, kResourceFlags, kXrff.bytes},
}};

}  // namespace

std::span<const win16::ResourceEntry> ResourceTable() { return kResources; }

}  // namespace kerva
