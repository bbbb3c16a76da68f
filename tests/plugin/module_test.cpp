// The module kerva.qlx as the host sees it: loaded through the module table, bound to a host.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/records.h"
#include "host/services.h"
#include "plugin/module.h"
#include "win16/faults.h"
#include "win16/module.h"
#include "zorvante/host.h"
#include "zorvante/plugin.h"

namespace {

using win16::NameTable;

// Copies the span into a vector because std::span has no operator==; the copy lets EXPECT_EQ
// compare contents and print both sides on a mismatch.
std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> span) { return {span.begin(), span.end()}; }

class PluginTest : public ::testing::Test {
 protected:
  // The fault plan and the counters are shared by the whole process, so both are reset here. The
  // exact call counts checked below then start from zero in each test.
  void SetUp() override {
    win16::faults::Clear();
    win16::faults::ResetCounters();
  }
  void TearDown() override { win16::faults::Clear(); }

  // Fills plugin_ and returns a reference into it, which holds until plugin_ is reset or assigned
  // again. EXPECT_TRUE lets execution go on, and ASSERT_TRUE cannot be used in a function that
  // returns a value, so the throw is what keeps an empty optional from being dereferenced.
  zorvante::Plugin& Load() {
    std::string error;
    plugin_ = zorvante::Plugin::Load(host_, KERVA_PLUGIN_PATH, &error);
    EXPECT_TRUE(plugin_.has_value()) << error;
    if (!plugin_) throw std::runtime_error(error);
    return *plugin_;
  }

  // Declared before plugin_ so that it is destroyed after it: the plug-in is loaded against this
  // host and must go first.
  zorvante::Host host_;
  std::optional<zorvante::Plugin> plugin_;
};

TEST_F(PluginTest, ResourcesAreByteForByteTheDeclaration) {
  const std::vector<std::uint8_t> type = {
      0x00, 0x00, 0x57, 0x41, 0x52, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  const std::vector<std::uint8_t> xref = {
      0x00, 0x00, 0x01, 0x00, 0x20, 0x41, 0x47, 0x54, 0x20, 0x41, 0x47, 0x54, 0x54, 0x43, 0x49, 0x50,
      0x10, 0xE0, 0x41, 0x47, 0x54, 0x4E, 0x41, 0x47, 0x54, 0x4E, 0x53, 0x43, 0x49, 0x50, 0x1A, 0xE0,
  };
  std::vector<std::uint8_t> xrff = {0x00, 0x00, 0x20, 0x41, 0x47, 0x54};
  // A string_view made from a literal leaves out the terminator, so each text gets its zero byte
  // by hand.
  for (std::string_view text : {"Targa (*.tga;*.vda;*.icb;*.vst)", "*.tga;*.vda;*.icb;*.vst"}) {
    xrff.insert(xrff.end(), text.begin(), text.end());
    xrff.push_back(0);
  }
  xrff.insert(xrff.end(), {0x41, 0x47, 0x54, 0x4E});
  for (std::string_view text : {"Targa Sequence (*.tga;*.vda;*.icb;*.vst)", "*.tga;*.vda;*.icb;*.vst"}) {
    xrff.insert(xrff.end(), text.begin(), text.end());
    xrff.push_back(0);
  }
  // 6 leading bytes, 31 + 1 and 23 + 1 for the first pair of texts, 4 more bytes, then 40 + 1 and
  // 23 + 1 for the second pair: 6 + 32 + 24 + 4 + 41 + 24 = 131.
  ASSERT_EQ(xrff.size(), 131u);
  // Thirteen zero bytes take 131 up to 144, a multiple of 16 like the 16 and 32 bytes of the other
  // two resources.
  xrff.resize(144, 0);

  const zorvante::Plugin& plugin = Load();
  const struct {
    const char* type;
    const std::vector<std::uint8_t>& bytes;
  } kCases[] = {{"TYPE", type}, {"XREF", xref}, {"XRFF", xrff}};
  for (const auto& expected : kCases) {
    SCOPED_TRACE(expected.type);
    const auto entry = win16::FindResource(plugin.module(), expected.type, 1000);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(Bytes(entry->bytes), expected.bytes);
    // Compares the whole flag word, so an additional bit fails as surely as a missing one.
    EXPECT_EQ(entry->flags, win16::kResourceMoveable | win16::kResourcePure | win16::kResourceDiscardable);
    EXPECT_FALSE(win16::FindResource(plugin.module(), expected.type, 1001).has_value());
  }
}

TEST_F(PluginTest, ExportsAreTheNineEntriesWithTheirWordsAndNameTables) {
  const struct {
    std::uint16_t ordinal;
    const char* name;
    NameTable table;
    std::uint16_t words;
  } kExpected[] = {
      {1, "WEP", NameTable::kResident, 1},
      {2, "XGETFILEPREF", NameTable::kNonresident, 3},
      {3, "XSETFILEPREF", NameTable::kNonresident, 3},
      {4, "XOPEN", NameTable::kNonresident, 1},
      {5, "XQUIET", NameTable::kNonresident, 1},
      {6, "XCLOSE", NameTable::kNonresident, 1},
      {7, "XGETINFO", NameTable::kNonresident, 3},
      {8, "XGETVIDEO", NameTable::kNonresident, 9},
      {9, "XGETAUDIO", NameTable::kNonresident, 5},
  };
  const zorvante::Plugin& plugin = Load();
  const win16::ModuleDescriptor* module = win16::GetModuleDescriptor(plugin.module());
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(module->name, "KERVA");
  EXPECT_STREQ(module->description, "kerva.qlx");
  EXPECT_EQ(module->heapSize, 1024);
  // The module's name is upper case and is asked for in lower case here: the lookup must ignore
  // case.
  EXPECT_EQ(win16::GetModuleHandle("kerva"), plugin.module());

  // The loop below visits just the expected rows, so this count is what catches an extra export.
  ASSERT_EQ(module->exports.size(), std::size(kExpected));
  // Ordinals run from 1 to 9; the numbers just outside both ends must find nothing.
  EXPECT_EQ(win16::FindExport(plugin.module(), 0), nullptr);
  EXPECT_EQ(win16::FindExport(plugin.module(), 10), nullptr);
  for (const auto& expected : kExpected) {
    SCOPED_TRACE(expected.name);
    const win16::ExportEntry* entry = win16::FindExport(plugin.module(), expected.ordinal);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, expected.name);
    EXPECT_EQ(entry->table, expected.table);
    EXPECT_EQ(entry->argWords, expected.words);
    EXPECT_NE(entry->function, nullptr);
    // Compares addresses, not contents: looking up by name and by ordinal must reach the same
    // entry object.
    EXPECT_EQ(win16::FindExportByName(plugin.module(), expected.name), entry);
  }
}

// The static table the module is built from says the same as the module the loader opened.
TEST_F(PluginTest, LoadedExportsFollowTheEntryTable) {
  const zorvante::Plugin& plugin = Load();
  for (const kerva::EntryDef& def : kerva::kEntries) {
    SCOPED_TRACE(def.name);
    const win16::ExportEntry* entry = win16::FindExport(plugin.module(), static_cast<std::uint16_t>(def.ordinal));
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, def.name);
    EXPECT_EQ(entry->table, def.table);
    EXPECT_EQ(entry->argWords, def.argWords);
  }
}

TEST_F(PluginTest, ConstantEntriesAnswerTheirConstantWhateverTheirArguments) {
  zorvante::Plugin& plugin = Load();
  // The values sit at the edges of a 16-bit word. Cast to int16_t for WEP they become 0, 1, -32768
  // and -1.
  for (std::uint16_t word : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{0x8000}, std::uint16_t{0xFFFF}}) {
    SCOPED_TRACE(word);
    auto* wep = plugin.Entry<host::WepProc>(host::Entry::kWep);
    auto* getFilePref = plugin.Entry<host::XGetFilePrefProc>(host::Entry::kXGetFilePref);
    auto* setFilePref = plugin.Entry<host::XSetFilePrefProc>(host::Entry::kXSetFilePref);
    auto* open = plugin.Entry<host::XOpenProc>(host::Entry::kXOpen);
    auto* quiet = plugin.Entry<host::XQuietProc>(host::Entry::kXQuiet);
    auto* close = plugin.Entry<host::XCloseProc>(host::Entry::kXClose);
    auto* getAudio = plugin.Entry<host::XGetAudioProc>(host::Entry::kXGetAudio);
    // Entry gives null when the argument words do not match, so all seven pointers are checked
    // before the first call.
    ASSERT_TRUE(wep && getFilePref && setFilePref && open && quiet && close && getAudio);

    EXPECT_EQ(wep(static_cast<std::int16_t>(word)), 1);
    EXPECT_EQ(getFilePref(word, word, word), 0);
    EXPECT_EQ(setFilePref(word, word, word), 0);
    EXPECT_EQ(open(word), 0);
    EXPECT_EQ(quiet(word), 0);
    EXPECT_EQ(close(word), 0);
    EXPECT_EQ(getAudio(word, word, word, word, word), 1);
  }
  // Read once after the four rounds, so a service call logged by one of the 28 entry calls above
  // shows up here.
  EXPECT_TRUE(host_.calls().empty()) << "a constant entry called a host service";
}

// An entry asked for with other argument words than it removes is not handed out.
TEST_F(PluginTest, EntriesResolveOnlyWithTheirOwnArgumentWords) {
  const zorvante::Plugin& plugin = Load();
  // XOPEN takes 1 word and XGETAUDIO 5, so this pair of lines tries too few words and then too
  // many. The next two ask for 1 against 3 and 5 against 9.
  EXPECT_EQ(plugin.Entry<host::XOpenProc>(host::Entry::kXGetAudio), nullptr);
  EXPECT_EQ(plugin.Entry<host::XGetAudioProc>(host::Entry::kXOpen), nullptr);
  EXPECT_EQ(plugin.Entry<host::XOpenProc>(host::Entry::kXGetInfo), nullptr);
  EXPECT_EQ(plugin.Entry<host::XGetAudioProc>(host::Entry::kXGetVideo), nullptr);
  // The same two entries resolve with their own types, which shows that the nulls above came from
  // the word count and not from a missing entry.
  EXPECT_NE(plugin.Entry<host::XGetInfoProc>(host::Entry::kXGetInfo), nullptr);
  EXPECT_NE(plugin.Entry<host::XGetVideoProc>(host::Entry::kXGetVideo), nullptr);
}

TEST_F(PluginTest, StartupSetsUpTheHeapAndUnlocksTheDataSegment) {
  Load();
  const win16::faults::Counters& counters = win16::faults::Get();
  EXPECT_EQ(counters.localInitCalls, 1u);
  EXPECT_EQ(counters.unlockSegmentCalls, 1u);
  // In Win16, UnlockSegment takes 0xFFFF to mean the caller's current data segment.
  EXPECT_EQ(counters.lastUnlockedSegment, 0xFFFF);
}

TEST_F(PluginTest, FailingLocalInitFailsTheLoad) {
  win16::faults::Plan plan;
  plan.localInitFails = true;
  win16::faults::Set(plan);
  std::string error;
  // Calls Plugin::Load directly because the fixture's Load() reports a failure and throws when no
  // plug-in comes back.
  EXPECT_FALSE(zorvante::Plugin::Load(host_, KERVA_PLUGIN_PATH, &error).has_value());
  EXPECT_NE(error.find("cannot load plug-in " KERVA_PLUGIN_PATH ": "), std::string::npos) << error;
  EXPECT_NE(error.find("start-up"), std::string::npos) << error;
  EXPECT_EQ(win16::GetModuleHandle("KERVA"), 0);
  // The unlock count stands in for LibMain: zero shows that start-up stopped before reaching it.
  EXPECT_EQ(win16::faults::Get().unlockSegmentCalls, 0u) << "LibMain ran after LocalInit failed";

  // The plan stays in force until cleared. Loading again afterwards shows that the failed attempt
  // left nothing behind that blocks a new one.
  win16::faults::Clear();
  Load();
  EXPECT_NE(win16::GetModuleHandle("KERVA"), 0);
}

TEST_F(PluginTest, UnloadDropsTheModuleAndAllowsAReload) {
  const win16::HMODULE module = Load().module();
  ASSERT_NE(module, 0);
  ASSERT_NE(win16::FindExportByName(module, "WEP"), nullptr);

  // Moving from an optional leaves it engaged, holding a moved-from Plugin. The reset on the next
  // line therefore really runs that object's destructor, which must leave the module loaded.
  std::optional<zorvante::Plugin> moved = std::move(plugin_);
  plugin_.reset();
  EXPECT_EQ(win16::GetModuleHandle("KERVA"), module) << "a moved-from plug-in unloaded the module";
  // This destroys the real owner, so now the name must be gone and the old handle must no longer
  // give a descriptor.
  moved.reset();
  EXPECT_EQ(win16::GetModuleHandle("KERVA"), 0);
  EXPECT_EQ(win16::GetModuleDescriptor(module), nullptr);

  Load();
  // Compared with the new plug-in's own handle, since a reload need not give the earlier value
  // again.
  EXPECT_EQ(win16::GetModuleHandle("KERVA"), plugin_->module());
}

TEST_F(PluginTest, LoadBuildsTheHostFileTypeTableFromXref) {
  Load();
  const host::HandleField& field = host_.globals().fileTypeTable;
  ASSERT_FALSE(field.empty());
  const auto* table = host::Deref<host::FileTypeTable>(field.get());
  // lastIndex is the index of the last entry, not a count: 1 means two entries, hence the <= in
  // the loop below.
  ASSERT_EQ(table->lastIndex, 1);

  // Optionals keep "not found" apart from flags that are zero, and the search by type code makes
  // no assumption about the order of the entries.
  std::optional<std::uint16_t> still;
  std::optional<std::uint16_t> sequence;
  for (int i = 0; i <= table->lastIndex; ++i) {
    if (table->entry(i)->typeCode == host::kTypeStill) still = table->entry(i)->flags;
    if (table->entry(i)->typeCode == host::kTypeSequence) sequence = table->entry(i)->flags;
  }
  ASSERT_TRUE(still && sequence);
  EXPECT_EQ(*still & host::kSequenceFlag, 0);
  EXPECT_NE(*sequence & host::kSequenceFlag, 0);
}

TEST_F(PluginTest, MissingModuleFileIsReportedWithItsPath) {
  std::string error;
  EXPECT_FALSE(zorvante::Plugin::Load(host_, "/nonexistent/kerva.qlx", &error).has_value());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // reason after the colon is left open.
  EXPECT_EQ(error.rfind("cannot load plug-in /nonexistent/kerva.qlx: ", 0), 0u) << error;
}

// The layers linked into the module are built with default visibility; only the descriptor may
// reach the module's dynamic symbol table.
TEST(PluginSymbols, TheDescriptorIsTheOnlyExport) {
  // RTLD_NOW resolves the module's references at once, so a missing one fails here. RTLD_LOCAL
  // keeps its symbols out of the global scope.
  void* module = dlopen(KERVA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_NE(dlsym(module, win16::kDescriptorSymbol), nullptr);
  // Mangled names include the parameter types: the first is kerva::WEP(short). When one of these
  // signatures changes, its string must change too, because an outdated name gives null whatever
  // the visibility.
  for (const char* internal : {"_ZN5kerva3WEPEs", "_ZN5kerva7LibMainEtttPKc", "_ZN4host11ImportTableEv",
                               "_ZN5kerva8XGETINFOEtPN4host10ImportInfoE"}) {
    SCOPED_TRACE(internal);
    EXPECT_EQ(dlsym(module, internal), nullptr);
  }
  dlclose(module);
}

}  // namespace
