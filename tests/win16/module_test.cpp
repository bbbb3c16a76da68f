/*
 * Runs the win16 module loader against shared modules built for the tests, with the test program
 * itself playing the host they import from. A test registers a table of host functions under the
 * host's name, then loads a module file; the loader binds the module's imports to that table and
 * runs its start-up, which calls back into the functions here. Those functions record their
 * arguments in namespace-level variables, which the fixture resets before a test and the test
 * reads afterwards. The host has to be registered before a load, since imports bind during it, and
 * is freed after the modules that call into it.
 */
#include "win16/module.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module/test_module.h"
#include "temp_dir.h"
#include "win16/dos_path.h"
#include "win16/faults.h"
#include "win16/win16.h"

namespace {

using namespace win16;
using win16_test::TempDir;

struct StartupCall {
  std::uint16_t instance;
  std::uint16_t dataSegment;
  std::uint16_t heapSize;
};

// The host functions are reached through plain function pointers and so have no fixture object to
// write to; they record here instead. SetUp empties both lists and puts the result back to 1.
std::vector<StartupCall> startupCalls;
std::vector<std::int16_t> wepCalls;
std::uint16_t startupResult = 1;

std::int16_t HostTwice(std::int16_t value) { return static_cast<std::int16_t>(value * 2); }
// Has the ordinal and the name of HostTwice in kMismatchedExports, so the count of argument words
// is the one thing that tells the loader the two apart.
std::int16_t HostTwiceLong(std::int32_t value) { return static_cast<std::int16_t>(value * 2); }
// The value returned goes to the module's start-up: a test sets startupResult to 0 to make the
// load fail with kStartupFailed.
std::uint16_t HostStartup(std::uint16_t instance, std::uint16_t dataSegment, std::uint16_t heapSize) {
  startupCalls.push_back({instance, dataSegment, heapSize});
  return startupResult;
}
std::int16_t HostNoteWep(std::int16_t exitKind) {
  wepCalls.push_back(exitKind);
  return 1;
}

// The argument words come from the function's own type, so a table entry cannot disagree with the
// function it names: one 32-bit argument counts as two words. The cast drops that type, and a
// caller has to cast back to the exact type before calling, as BindImportsIsAllOrNothing does.
template <class F>
ExportEntry Export(std::uint16_t ordinal, const char* name, F* function) {
  return {ordinal, name, NameTable::kNonresident, kArgWords<F>, reinterpret_cast<FarProc>(function)};
}

// The fourth entry offers a function named WEP that records into wepCalls like HostNoteWep.
// InProcessModuleIsUnregisteredWithoutWep depends on it: were it called when the host is freed,
// the list would not stay empty.
const std::array<ExportEntry, 4> kHostExports = {
    Export(testmod::kHostTwice, "HostTwice", &HostTwice),
    Export(testmod::kHostStartup, "HostStartup", &HostStartup),
    Export(testmod::kHostNoteWep, "HostNoteWep", &HostNoteWep),
    Export(4, "WEP", &HostNoteWep),
};
// HostTwice declared with a 32-bit argument: two words where the module pushes one.
const std::array<ExportEntry, 3> kMismatchedExports = {
    Export(testmod::kHostTwice, "HostTwice", &HostTwiceLong),
    Export(testmod::kHostStartup, "HostStartup", &HostStartup),
    Export(testmod::kHostNoteWep, "HostNoteWep", &HostNoteWep),
};
// Lacks HostNoteWep, ordinal 3, so a module's imports resolve in part and then fail.
const std::array<ExportEntry, 2> kIncompleteExports = {
    Export(testmod::kHostTwice, "HostTwice", &HostTwice),
    Export(testmod::kHostStartup, "HostStartup", &HostStartup),
};

// The span refers to the caller's table without copying it; the tables passed in this program are
// namespace-level constants and outlive every registration.
ModuleDescriptor HostDescriptor(std::span<const ExportEntry> exports) {
  return {kDescriptorVersion, testmod::kHostModule, "the test program", 0, exports, {}, {}, nullptr};
}

class ModuleTest : public ::testing::Test {
 protected:
  // Faults and counters belong to the process, not to a test. Without ResetCounters the check for
  // exactly one LocalInit call would also count loads of earlier tests.
  void SetUp() override {
    faults::Clear();
    faults::ResetCounters();
    startupCalls.clear();
    wepCalls.clear();
    startupResult = 1;
  }
  // Loaded modules go before the host, because freeing one runs its WEP, which calls the host's
  // HostNoteWep. ResetDrives undoes the mapping of D: that a test may have made.
  void TearDown() override {
    for (HMODULE module : loaded) FreeModule(module);
    if (host != 0) FreeModule(host);
    faults::Clear();
    ResetDrives();
  }

  void RegisterHost(std::span<const ExportEntry> exports) {
    hostDescriptor = HostDescriptor(exports);
    host = RegisterModule(hostDescriptor);
    ASSERT_NE(host, 0);
  }
  // Notes the module so that TearDown frees it. A test that frees a module itself calls LoadModule
  // directly instead; a refused load gives module 0 and is not noted.
  LoadResult Load(const std::string& path) {
    LoadResult result = LoadModule(path);
    if (result.module != 0) loaded.push_back(result.module);
    return result;
  }

  // A member rather than a local of RegisterHost, so that the descriptor handed to RegisterModule
  // lives until TearDown has ended the registration.
  ModuleDescriptor hostDescriptor{};
  HMODULE host = 0;
  std::vector<HMODULE> loaded;
};

// Follows one good load from end to end: the name, the start-up's arguments, the exports, and the
// lookups that must fail.
TEST_F(ModuleTest, LoadBindsImportsByOrdinalAndRunsTheStartup) {
  RegisterHost(kHostExports);
  const LoadResult result = Load(TEST_MODULE_GOOD);
  ASSERT_EQ(result.error, LoadError::kNone) << result.detail;
  ASSERT_NE(result.module, 0);
  // Asked for in lower case here and in capitals by other tests: module names are found regardless
  // of case.
  EXPECT_EQ(GetModuleHandle("testmod"), result.module);
  EXPECT_STREQ(GetModuleDescriptor(result.module)->description, "testmod.mod");

  ASSERT_EQ(startupCalls.size(), 1u);
  EXPECT_NE(startupCalls[0].instance, 0);
  EXPECT_NE(startupCalls[0].dataSegment, 0);
  EXPECT_EQ(startupCalls[0].heapSize, testmod::kHeapSize);
  EXPECT_EQ(faults::Get().localInitCalls, 1u) << "the module's LocalInit reaches the one shared stand-in";

  auto* quadruple = GetProcAddress<testmod::QuadrupleProc>(result.module, testmod::kQuadruple);
  ASSERT_NE(quadruple, nullptr);
  EXPECT_EQ(quadruple(5), 20);
  EXPECT_EQ(FindExportByName(result.module, "quadruple"), FindExport(result.module, testmod::kQuadruple));
  // The same ordinal asked for with a 32-bit argument, so with another count of argument words:
  // the lookup gives null instead of a pointer that would be called with the wrong arguments.
  EXPECT_EQ((GetProcAddress<std::int16_t(std::int32_t)>(result.module, testmod::kQuadruple)), nullptr);
  EXPECT_EQ(FindExport(result.module, 0), nullptr);
  EXPECT_EQ(FindExport(result.module, 99), nullptr);
}

TEST_F(ModuleTest, EachModuleGetsItsOwnSelectors) {
  RegisterHost(kHostExports);
  ASSERT_EQ(Load(TEST_MODULE_GOOD).error, LoadError::kNone);
  ASSERT_EQ(Load(TEST_MODULE_OTHER).error, LoadError::kNone);
  // One start-up call per load, in load order, so entry 0 belongs to the first module and entry 1
  // to the other.
  ASSERT_EQ(startupCalls.size(), 2u);
  EXPECT_NE(startupCalls[0].dataSegment, startupCalls[1].dataSegment);
  EXPECT_NE(startupCalls[0].instance, startupCalls[1].instance);
  for (const StartupCall& call : startupCalls) EXPECT_NE(call.dataSegment, 0xFFFF);
}

TEST_F(ModuleTest, ResourcesAreFoundByTypeNameAndId) {
  RegisterHost(kHostExports);
  const HMODULE module = Load(TEST_MODULE_GOOD).module;
  ASSERT_NE(module, 0);
  struct Case {
    const char* type;
    std::uint16_t id;
    std::vector<std::uint8_t> bytes;  // empty: not found
  };
  // The type matches regardless of case, but one differing letter (XRFF for XREF), an id one
  // higher or a null type finds nothing.
  const Case cases[] = {
      {"TYPE", testmod::kResourceId, {testmod::kTypeBytes.begin(), testmod::kTypeBytes.end()}},
      {"type", testmod::kResourceId, {testmod::kTypeBytes.begin(), testmod::kTypeBytes.end()}},
      {"XREF", testmod::kResourceId, {testmod::kXrefBytes.begin(), testmod::kXrefBytes.end()}},
      {"TYPE", testmod::kOtherResourceId, {testmod::kOtherTypeBytes.begin(), testmod::kOtherTypeBytes.end()}},
      {"TYPE", testmod::kResourceId + 1, {}},
      {"XRFF", testmod::kResourceId, {}},
      {nullptr, testmod::kResourceId, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.type ? c.type : "null") << " " << c.id);
    const auto resource = FindResource(module, c.type, c.id);
    // A case with no expected bytes stands for a lookup that must fail, so presence and a
    // non-empty list have to agree before the contents are compared.
    ASSERT_EQ(resource.has_value(), !c.bytes.empty());
    if (!resource) continue;
    EXPECT_EQ(std::vector<std::uint8_t>(resource->bytes.begin(), resource->bytes.end()), c.bytes);
    EXPECT_EQ(resource->flags, kResourceMoveable | kResourcePure | kResourceDiscardable);
  }
  EXPECT_EQ(FindResource(0, "TYPE", testmod::kResourceId), std::nullopt);
}

TEST_F(ModuleTest, FreeModuleCallsWepThenDropsTheModule) {
  RegisterHost(kHostExports);
  // LoadModule and not Load: this test frees the module itself, and the fixture must not hold the
  // handle as well.
  const HMODULE module = LoadModule(TEST_MODULE_GOOD).module;
  ASSERT_NE(module, 0);
  EXPECT_TRUE(wepCalls.empty());
  EXPECT_TRUE(FreeModule(module));
  // Exactly one WEP call, with the argument 0. A second FreeModule of the same handle gives false
  // below.
  EXPECT_EQ(wepCalls, std::vector<std::int16_t>{0});
  EXPECT_EQ(GetModuleHandle("TESTMOD"), 0);
  EXPECT_EQ(GetModuleDescriptor(module), nullptr);
  EXPECT_FALSE(FreeModule(module));

  const LoadResult again = Load(TEST_MODULE_GOOD);
  EXPECT_EQ(again.error, LoadError::kNone) << "a freed module loads again";
}

// The host was registered from a descriptor, not loaded from a file, so freeing it drops the name
// without calling the WEP its table exports.
TEST_F(ModuleTest, InProcessModuleIsUnregisteredWithoutWep) {
  RegisterHost(kHostExports);
  ModuleDescriptor sameName = HostDescriptor(kIncompleteExports);
  sameName.name = "TESTHOST";
  EXPECT_EQ(RegisterModule(sameName), 0) << "names are unique regardless of case";
  EXPECT_TRUE(FreeModule(host));
  // Tells TearDown that the host is gone already.
  host = 0;
  EXPECT_TRUE(wepCalls.empty());
  EXPECT_EQ(GetModuleHandle(testmod::kHostModule), 0);
}

struct BadImports {
  const char* label;
  std::span<const ExportEntry> hostExports;  // empty: no host module registered
  LoadError error;
  // Part of the expected detail text, not the whole of it.
  const char* detail;
};

TEST_F(ModuleTest, ImportsThatDoNotBindRefuseTheLoad) {
  // The detail names the import as module, dot, ordinal, with the module's name spelled as the
  // import spells it. That is why the case of the letters differs between these entries.
  const BadImports cases[] = {
      {"argument words differ", kMismatchedExports, LoadError::kImportMismatch, "TestHost.1"},
      {"ordinal missing", kIncompleteExports, LoadError::kUnresolvedImport, "testhost.3 not found"},
      {"module missing", {}, LoadError::kUnresolvedImport, "TestHost.1 not found"},
  };
  for (const BadImports& c : cases) {
    SCOPED_TRACE(c.label);
    startupCalls.clear();
    if (!c.hostExports.empty()) RegisterHost(c.hostExports);
    const LoadResult result = Load(TEST_MODULE_GOOD);
    EXPECT_EQ(result.module, 0);
    EXPECT_EQ(result.error, c.error);
    EXPECT_NE(result.detail.find(c.detail), std::string::npos) << result.detail;
    EXPECT_EQ(GetModuleHandle("TESTMOD"), 0);
    EXPECT_TRUE(startupCalls.empty());
    // Names are unique, so the host of this case has to go before the next case registers its own
    // under the same name.
    if (host != 0) FreeModule(host);
    host = 0;
  }
}

TEST_F(ModuleTest, FailingStartupRefusesTheLoad) {
  RegisterHost(kHostExports);
  struct Case {
    const char* label;
    bool localInitFails;
    std::uint16_t startupResult;
  };
  // In the second case the host's start-up function would give 1, so the failing LocalInit alone
  // has to refuse the load.
  for (const Case& c : {Case{"start-up gives 0", false, 0}, Case{"LocalInit gives 0", true, 1}}) {
    SCOPED_TRACE(c.label);
    faults::Plan plan;
    plan.localInitFails = c.localInitFails;
    faults::Set(plan);
    startupResult = c.startupResult;
    const LoadResult result = Load(TEST_MODULE_GOOD);
    EXPECT_EQ(result.module, 0);
    EXPECT_EQ(result.error, LoadError::kStartupFailed);
    EXPECT_EQ(GetModuleHandle("TESTMOD"), 0);
    // A module whose start-up failed gets no WEP call; it is dropped as if it had not been loaded.
    EXPECT_TRUE(wepCalls.empty());
  }
  // With both causes removed the same file loads, which shows that the refused loads left nothing
  // behind under its name.
  faults::Clear();
  startupResult = 1;
  EXPECT_EQ(Load(TEST_MODULE_GOOD).error, LoadError::kNone);
}

TEST_F(ModuleTest, SecondModuleOfTheSameNameIsRefused) {
  RegisterHost(kHostExports);
  const HMODULE first = Load(TEST_MODULE_GOOD).module;
  ASSERT_NE(first, 0);
  // The same file again, so the same module name. The result is 0 and Load notes nothing, which
  // leaves TearDown one module to free.
  const LoadResult second = Load(TEST_MODULE_GOOD);
  EXPECT_EQ(second.error, LoadError::kDuplicateName);
  EXPECT_EQ(second.module, 0);
  auto* quadruple = GetProcAddress<testmod::QuadrupleProc>(first, testmod::kQuadruple);
  ASSERT_NE(quadruple, nullptr);
  EXPECT_EQ(quadruple(3), 12) << "the refused load leaves the first one working";
}

// Stream-buffer iterators take the bytes as they are, without skipping white space. A file that
// cannot be opened gives an empty vector.
std::vector<std::uint8_t> ReadFileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ModuleTest, FilesThatAreNotModulesAreRefused) {
  TempDir dir;
  dir.Write("text.qlx", {'n', 'o', 't', ' ', 'E', 'L', 'F', '\n'});
  // A directory with a module's file name exists, so it must be refused as kNotAModule and not as
  // kFileNotFound.
  dir.MakeDirs("folder.qlx");
  // A module cut short would be mapped past its end and fault inside the system loader.
  const std::vector<std::uint8_t> good = ReadFileBytes(TEST_MODULE_GOOD);
  // Lengths from 64 bytes up to one byte short of the whole. Each copy is named for its length, as
  // in cut64.qlx, which is how the cases below find it. The module has to be longer than 1000
  // bytes for these ranges to lie inside it.
  for (const std::size_t cut : {std::size_t{64}, std::size_t{1000}, good.size() / 2, good.size() - 1})
    dir.Write("cut" + std::to_string(cut) + ".qlx", {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)});
  RegisterHost(kHostExports);
  struct Case {
    std::string path;
    LoadError error;
    const char* detail;
  };
  const Case cases[] = {
      {dir / "missing.qlx", LoadError::kFileNotFound, "missing.qlx"},
      {dir / "text.qlx", LoadError::kNotAModule, "text.qlx"},
      {dir / "folder.qlx", LoadError::kNotAModule, "folder.qlx"},
      {TEST_MODULE_NODESCRIPTOR, LoadError::kNotAModule, kDescriptorSymbol},
      {TEST_MODULE_BADVERSION, LoadError::kNotAModule, "version"},
      {dir / "cut64.qlx", LoadError::kNotAModule, "cut short: 64 bytes"},
      {dir / "cut1000.qlx", LoadError::kNotAModule, "cut short: 1000 bytes"},
      {dir / ("cut" + std::to_string(good.size() / 2) + ".qlx"), LoadError::kNotAModule, "cut short"},
      {dir / ("cut" + std::to_string(good.size() - 1) + ".qlx"), LoadError::kNotAModule, "cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const LoadResult result = Load(c.path);
    EXPECT_EQ(result.module, 0);
    EXPECT_EQ(result.error, c.error);
    EXPECT_NE(result.detail.find(c.detail), std::string::npos) << result.detail;
  }
  // Checked once for all the cases: none of the refused files got as far as running its start-up.
  EXPECT_TRUE(startupCalls.empty());
}

// The first import resolves and the second does not. A binder that wrote slots as it went would
// fill the first before it failed.
TEST_F(ModuleTest, BindImportsIsAllOrNothing) {
  RegisterHost(kIncompleteExports);
  FarProc twice = nullptr;
  FarProc noteWep = nullptr;
  const std::array<ImportEntry, 2> imports = {{
      {"TESTHOST", testmod::kHostTwice, kArgWords<testmod::HostTwiceProc>, &twice},
      {"TESTHOST", testmod::kHostNoteWep, kArgWords<testmod::HostNoteWepProc>, &noteWep},
  }};
  std::string detail;
  EXPECT_FALSE(BindImports(imports, &detail));
  EXPECT_NE(detail.find("TESTHOST.3 not found"), std::string::npos) << detail;
  EXPECT_EQ(twice, nullptr) << "a failed bind writes no slot";

  // The first import alone now binds, so its empty slot above was due to the other import's
  // failure.
  EXPECT_TRUE(BindImports(std::span(imports).first(1), &detail));
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(reinterpret_cast<testmod::HostTwiceProc*>(twice)(21), 42);
}

// The program opens the file and the module reads it, so both have to share one table of file
// handles.
TEST_F(ModuleTest, ModuleReadsAHandleTheProgramOpened) {
  TempDir dir;
  dir.Write("first.tga", {0x9C, 0x01});
  ASSERT_TRUE(MapDrive('D', dir.path()));
  RegisterHost(kHostExports);
  const HMODULE module = Load(TEST_MODULE_GOOD).module;
  ASSERT_NE(module, 0);
  auto* readFirst = GetProcAddress<testmod::ReadFirstProc>(module, testmod::kReadFirst);
  ASSERT_NE(readFirst, nullptr);

  OFSTRUCT record{};
  // The file was written as first.tga and is opened in capitals: the path lookup under the mapped
  // drive ignores case.
  const HFILE file = OpenFile("D:\\FIRST.TGA", &record, OF_READ);
  ASSERT_GE(file, 0);
  // 0x9C is above 127 and has to come back as 156, not as a negative number that could be taken
  // for a failure such as the -1 after the close.
  EXPECT_EQ(readFirst(file), 0x9C);
  EXPECT_EQ(_lclose(file), 0);
  EXPECT_EQ(readFirst(file), -1);
}

}  // namespace
