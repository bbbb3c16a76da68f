// zorvante resources: what the module declares: its names, heap, entry table, imports and
// declaration resources, decoded and as hex.
#include <fmt/format.h>

#include <strings.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands.h"
#include "host/records.h"
#include "host/services.h"
#include "status.h"
#include "streams.h"
#include "win16/module.h"
#include "zorvante/byte_reader.h"

namespace zorvante::cli {
namespace {

// Prints the declaration a loaded module carries as plain text tables, followed by its resources.
// RunResources opens a session, looks up the module's descriptor and passes it to PrintModule,
// which goes through exports, imports and resources in turn. Three resource types have a decoder
// that reads its bytes in order through a ByteReader and says where the data runs short instead of
// failing the command. A hex dump follows for every resource, decoded or not.
inline constexpr std::size_t kHexBytesPerLine = 16;

// 'TGA ' for a code of four printable characters, else its hex value.
std::string CodeText(std::uint32_t code) {
  // The highest byte comes first: 0x54474120 gives 54, 47, 41, 20, which is 'TGA '. One
  // unprintable byte turns the whole code into hex, so 0x00474120 is shown as 0x00474120.
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<unsigned char>(code >> shift);
    if (!std::isprint(c)) return fmt::format("0x{:08X}", code);
    text += static_cast<char>(c);
  }
  return "'" + text + "'";
}

std::string FlagsText(std::uint16_t flags) {
  struct Bit {
    std::uint16_t mask;
    const char* name;
  };
  static constexpr Bit kBits[] = {{win16::kResourceMoveable, "moveable"},
                                  {win16::kResourcePure, "pure"},
                                  {win16::kResourcePreload, "preload"},
                                  {win16::kResourceDiscardable, "discardable"}};
  std::string text;
  // Each named bit is cleared from rest as it is printed, so bits without a name still show up as
  // one hex value at the end.
  std::uint16_t rest = flags;
  for (const Bit& bit : kBits) {
    if ((flags & bit.mask) == 0) continue;
    if (!text.empty()) text += ' ';
    text += bit.name;
    rest = static_cast<std::uint16_t>(rest & ~bit.mask);
  }
  if (rest != 0) text += fmt::format("{}0x{:04X}", text.empty() ? "" : " ", rest);
  return text.empty() ? "no flags" : text;
}

const char* ServiceName(const win16::ImportEntry& import) {
  // Ordinals have meaning only within their own module, so the table is searched for imports from
  // the host module alone; letter case in the module name is ignored.
  if (strcasecmp(import.module, host::kHostModule) != 0) return "?";
  for (const host::ServiceInfo& service : host::kServices)
    if (static_cast<std::uint16_t>(service.ordinal) == import.ordinal) return service.name;
  return "?";
}

void PrintHex(std::span<const std::uint8_t> bytes) {
  // Here line is a byte offset, not a row number: 20 bytes give rows labelled 0000 and 0010, the
  // second holding 4 bytes and 12 blank places.
  for (std::size_t line = 0; line < bytes.size(); line += kHexBytesPerLine) {
    const auto row = bytes.subspan(line, std::min(kHexBytesPerLine, bytes.size() - line));
    std::string hex;
    std::string text;
    for (std::size_t i = 0; i < kHexBytesPerLine; ++i) {
      // The gap between the two halves is added in short rows too, which together with the
      // three-space filler keeps the text column aligned.
      if (i == kHexBytesPerLine / 2) hex += ' ';
      if (i < row.size()) {
        hex += fmt::format(" {:02X}", row[i]);
        text += std::isprint(row[i]) ? static_cast<char>(row[i]) : '.';
      } else {
        hex += "   ";
      }
    }
    Print("    {:04X} {}  |{}|\n", line, hex, text);
  }
}

void PrintType(std::span<const std::uint8_t> bytes) {
  ByteReader in(bytes);
  const auto zero = in.Le16();
  const auto code = in.Le32();
  // Six bytes are needed, a 16-bit word and a 32-bit code; the word must be present but its value
  // is not looked at.
  if (!zero || !code) {
    Print("  too short for a module type ({} bytes)\n", bytes.size());
    return;
  }
  Print("  module type {}\n", CodeText(*code));
}

void PrintXref(std::span<const std::uint8_t> bytes) {
  ByteReader in(bytes);
  const auto zero = in.Le16();
  const auto lastIndex = in.Le16();
  if (!zero || !lastIndex) {
    Print("  too short for a file type table ({} bytes)\n", bytes.size());
    return;
  }
  // The table stores the index of its last entry, so 2 means three entries. Read as signed, 0xFFFF
  // is -1 and means none; lower values give a negative count, which prints as 0 and skips the
  // loop.
  const int count = static_cast<std::int16_t>(*lastIndex) + 1;
  Print("  {} file type{}\n", std::max(count, 0), count == 1 ? "" : "s");
  for (int i = 0; i < count; ++i) {
    // This test is what allows the four reads below to be dereferenced unchecked. They take 4 + 4
    // + 4 + 2 = 14 bytes, so the size compared here must not be smaller than that.
    if (in.left() < sizeof(host::FileTypeEntry)) {
      Print("  entry {} is cut short: {} bytes left\n", i, in.left());
      return;
    }
    const std::uint32_t type = *in.Le32();
    const std::uint32_t second = *in.Le32();
    const std::uint32_t third = *in.Le32();
    const std::uint16_t flags = *in.Le16();
    Print("  type {}  codes {} {}  flags 0x{:04X}{}\n", CodeText(type), CodeText(second), CodeText(third), flags,
          (flags & host::kSequenceFlag) != 0 ? " sequence" : "");
  }
}

void PrintXrff(std::span<const std::uint8_t> bytes) {
  ByteReader in(bytes);
  if (!in.Le16()) {
    Print("  too short for a file filter list ({} bytes)\n", bytes.size());
    return;
  }
  // A remainder of nothing but zeros counts as padding and ends the list, so it is not taken for a
  // record.
  while (in.left() > 0 && !in.RestIsZero()) {
    // Noted before the reads move on, so that the message names the start of the broken record.
    const std::size_t start = in.position();
    const auto code = in.Le32();
    // Each read happens only if the one before it succeeded, so testing pattern alone covers all
    // three.
    const auto description = code ? in.Text() : std::nullopt;
    const auto pattern = description ? in.Text() : std::nullopt;
    if (!pattern) {
      Print("  record at {} is cut short\n", start);
      return;
    }
    Print("  type {}  \"{}\"  pattern {}\n", CodeText(*code), *description, *pattern);
  }
  // Reached only when the loop ended normally, so whatever is left is known to be zeros.
  Print("  records end at {}, {} zero bytes follow\n", in.position(), in.left());
}

void PrintResource(const win16::ResourceEntry& resource) {
  Print("resource \"{}\" {}: {} bytes, {}\n", resource.type, resource.id, resource.bytes.size(),
        FlagsText(resource.flags));
  const std::string_view type = resource.type;
  if (type == "TYPE") PrintType(resource.bytes);
  if (type == "XREF") PrintXref(resource.bytes);
  if (type == "XRFF") PrintXrff(resource.bytes);
  // Printed even when a decoder gave up early, so the bytes of a cut-short resource can still be
  // examined.
  PrintHex(resource.bytes);
}

void PrintModule(const win16::ModuleDescriptor& module) {
  Print("module {} (resident name 0)\n", module.name);
  Print("description {} (nonresident name 0)\n", module.description);
  Print("local heap {} bytes\n\n", module.heapSize);

  Print("entries\n  {:>7}  {:<14} {:<12} {:>5}\n", "ordinal", "name", "name table", "words");
  for (const win16::ExportEntry& entry : module.exports)
    Print("  {:>7}  {:<14} {:<12} {:>5}\n", entry.ordinal, entry.name,
          entry.table == win16::NameTable::kResident ? "resident" : "nonresident", entry.argWords);

  Print("\nimports\n  {:<14} {:<20} {:>5}\n", "module.ordinal", "service", "words");
  // Module and ordinal are joined first so that the column width applies to the pair.
  for (const win16::ImportEntry& import : module.imports)
    Print("  {:<14} {:<20} {:>5}\n", fmt::format("{}.{}", import.module, import.ordinal), ServiceName(import),
          import.argWords);

  for (const win16::ResourceEntry& resource : module.resources) {
    Print("\n");
    PrintResource(resource);
  }
}

int RunResources(const GlobalOptions& options) {
  const auto session = OpenSession(options);
  if (session == nullptr) return Code(Exit::kFailure);
  const win16::ModuleDescriptor* module = win16::GetModuleDescriptor(session->plugin->module());
  // Tested before anything is printed, so a module without a declaration yields an error and no
  // partial listing.
  if (module == nullptr)
    return Fail(Exit::kFailure, fmt::format("{}: the module table holds no declaration for it", options.pluginPath));
  PrintModule(*module);
  FlushOut();
  return Code(Exit::kOk);
}

}  // namespace

// The command adds no options of its own, so a plain function pointer is enough and no shared
// state is needed.
Run AddResources(CLI::App*) { return &RunResources; }

}  // namespace zorvante::cli
