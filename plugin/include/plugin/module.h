// The module KERVA (file kerva.qlx): its names, local heap and entry table. The table is the
// module definition's EXPORTS section; the export table the loader sees is derived from it, and so
// are the checks below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/services.h"
#include "plugin/entries.h"
#include "plugin/get_info.h"
#include "plugin/get_video.h"
#include "win16/module.h"

namespace kerva {

inline constexpr const char* kModuleName = "KERVA";             // resident name 0
inline constexpr const char* kModuleDescription = "kerva.qlx";  // nonresident name 0
inline constexpr std::uint16_t kLocalHeapBytes = 1024;

// One exported entry. farProc gives the function as the loader stores it; the conversion cannot
// happen in a constant expression, so the table holds the function that makes it.
struct EntryDef {
  host::Entry ordinal;
  const char* name;
  win16::NameTable table;
  std::uint16_t argWords;       // words the entry removes, as declared
  std::uint16_t functionWords;  // words its function type takes
  win16::FarProc (*farProc)();
};

template <class F, F* Function>
win16::FarProc FarProcOf() {
  return reinterpret_cast<win16::FarProc>(Function);
}

// F is the entry's type as the host calls it; Function must have exactly that type.
template <class F, F* Function>
constexpr EntryDef Export(host::Entry ordinal, const char* name, win16::NameTable table, std::uint16_t argWords) {
  return {ordinal, name, table, argWords, win16::kArgWords<F>, &FarProcOf<F, Function>};
}

using enum win16::NameTable;

inline constexpr std::array<EntryDef, 9> kEntries = {{
    // 1: the exit procedure
    Export<host::WepProc, &WEP>(host::Entry::kWep, "WEP", kResident, 1),
    // 2
    Export<host::XGetFilePrefProc, &XGETFILEPREF>(host::Entry::kXGetFilePref, "XGETFILEPREF", kNonresident, 3),
    // 3
    Export<host::XSetFilePrefProc, &XSETFILEPREF>(host::Entry::kXSetFilePref, "XSETFILEPREF", kNonresident, 3),
    // 4
    Export<host::XOpenProc, &XOPEN>(host::Entry::kXOpen, "XOPEN", kNonresident, 1),
    // 5
    Export<host::XQuietProc, &XQUIET>(host::Entry::kXQuiet, "XQUIET", kNonresident, 1),
    // 6
    Export<host::XCloseProc, &XCLOSE>(host::Entry::kXClose, "XCLOSE", kNonresident, 1),
    // 7: fileRef, ImportInfo far pointer
    Export<host::XGetInfoProc, &XGETINFO>(host::Entry::kXGetInfo, "XGETINFO", kNonresident, 3),
    // 8: time, fileRef, destBufferId, destRect far pointer, three words not read
    Export<host::XGetVideoProc, &XGETVIDEO>(host::Entry::kXGetVideo, "XGETVIDEO", kNonresident, 9),
    // 9
    Export<host::XGetAudioProc, &XGETAUDIO>(host::Entry::kXGetAudio, "XGETAUDIO", kNonresident, 5),
}};

namespace detail {

constexpr bool OrdinalsAreOneToN() {
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    const auto ordinal = static_cast<std::uint16_t>(kEntries[i].ordinal);
    if (ordinal == 0 || ordinal > kEntries.size()) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kEntries[j].ordinal == kEntries[i].ordinal) return false;
  }
  return true;
}

constexpr bool NamesAreUnique() {
  for (std::size_t i = 0; i < kEntries.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (std::string_view(kEntries[j].name) == kEntries[i].name) return false;
  return true;
}

constexpr bool WordsMatchFunctions() {
  for (const EntryDef& entry : kEntries)
    if (entry.argWords != entry.functionWords) return false;
  return true;
}

// The loader calls the exit procedure by its resident name; every other name is nonresident.
constexpr bool OnlyWepIsResident() {
  for (const EntryDef& entry : kEntries)
    if ((entry.table == kResident) != (std::string_view(entry.name) == "WEP")) return false;
  return true;
}

}  // namespace detail

static_assert(detail::OrdinalsAreOneToN(), "ordinals are 1 to 9, each once");
static_assert(detail::NamesAreUnique());
static_assert(detail::WordsMatchFunctions(), "an entry's argument words differ from its function's");
static_assert(detail::OnlyWepIsResident());

// The exported table as the loader reads it.
const std::array<win16::ExportEntry, kEntries.size()>& ExportTable();

}  // namespace kerva
