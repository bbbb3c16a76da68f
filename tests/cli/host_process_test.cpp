// The zorvante program as a careless user or an attacker meets it: one row a case (what is set up,
// the command, its exit status, every file there afterwards byte for byte, the lines on standard
// error). Commands run in bash with ZV set to the program and its plug-in, so that a row can limit
// the process (ulimit), redirect or close its streams, pipe it, signal it or run it as another user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "program_test.h"
#include "sanitizers.h"

namespace {

namespace fs = std::filesystem;
using kerva_cli_test::Decoded;
using kerva_cli_test::Marked;
using kerva_cli_test::ProgramTest;

// Runs a table of shell scripts against the program, each in a fresh folder, and compares what is
// left with what was there. One test walks kRows: a row's setup writes its files, Snapshot records
// the tree, Bash runs the script, and the exit status, standard error, part of standard output and
// a second Snapshot are held against the row. The helpers before the table make pictures and
// script fragments, or serve as a row's own last check. Bash captures into the same folder under
// this name, so Snapshot has to pass it over.
constexpr const char* kCapture = ".capture";

using kerva_test::kAddressSanitizer;

using kerva_test::ReadFileText;

// What is at each path below a folder: a regular file's bytes, or the kind of anything else.
using Tree = std::map<std::string, std::string>;

// Walks the folder and maps each relative path to its content, so that two calls can be compared
// entry by entry. File system errors go into the error code and are not thrown.
Tree Snapshot(const fs::path& root) {
  Tree tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string name = it->path().lexically_relative(root).string();
    if (name.rfind(kCapture, 0) == 0) continue;
    struct stat info {};
    // lstat describes a link itself and not its target. A path that has gone since the iterator
    // saw it is left out.
    if (lstat(it->path().c_str(), &info) != 0) continue;
    if (S_ISREG(info.st_mode)) {
      tree[name] = ReadFileText(it->path());
    } else if (S_ISDIR(info.st_mode)) {
      tree[name] = "<folder>";
    } else if (S_ISLNK(info.st_mode)) {
      tree[name] = "<link to " + fs::read_symlink(it->path(), error).string() + ">";
      // A link to a folder is recorded as a link and not entered, so a file outside the tree never
      // counts as part of it.
      if (it->is_directory(error)) it.disable_recursion_pending();
    } else {
      // Other kinds are recorded by type alone. Opening a FIFO to read it would wait for a writer
      // and hang the test.
      tree[name] = S_ISFIFO(info.st_mode) ? "<fifo>" : S_ISCHR(info.st_mode) ? "<character device>" : "<other>";
    }
  }
  return tree;
}

// A final newline adds no empty line, and an empty text gives no lines, which is what a row with
// an empty err list is compared with.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using Ran = kerva_test::Outcome;

// What a row's files must be afterwards: a picture of this size and channel count, or a custom test.
struct Picture {
  // This struct hides the writer's type of the same name in this namespace, so pictures to be
  // written are spelled tgawriter::Picture below.
  int width;
  int height;
  int channels;
};

// Chooses the reader by extension: .png goes to the PNG reader, and any other name is taken for a
// Netpbm file.
std::optional<Decoded> ReadPicture(const fs::path& path) {
  return path.extension() == ".png" ? kerva_cli_test::ReadPng(path) : kerva_cli_test::ReadNetpbm(path);
}

// Path and Write are made public again because the setups are lambdas and free functions outside
// the class that reach the fixture through a reference.
class HostProcessTest : public ProgramTest {
 public:
  using ProgramTest::Path;
  using ProgramTest::Write;

  // Runs a row's script in the test's folder. Scripts use $ZV unquoted, so that bash splits it
  // into program, option and plug-in path; neither path may therefore hold a space. LC_ALL=C keeps
  // the system's error texts in the English the rows expect.
  Ran Bash(const std::string& script) {
    const std::vector<std::string> environment = {
        fmt::format("ZV={} --plugin {}", KERVA_ZORVANTE_PATH, KERVA_PLUGIN_PATH),
        fmt::format("ZORVANTE={}", KERVA_ZORVANTE_PATH), "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C"};
    // A row that hangs ends after four minutes (a guard, never a measure: a loaded machine may
    // take long) with the status of timeout (124), and fails.
    kerva_test::ProcessOptions options;
    options.capture = directory_ / kCapture;
    options.directory = directory_;
    options.environment = &environment;
    options.searchPath = true;
    options.closeOthers = true;
    // With pipefail a pipeline ends with the last failing status in it, so the program's 8 is seen
    // although head after it ends with 0. After 240 seconds timeout sends SIGTERM, and five
    // seconds later SIGKILL.
    return kerva_test::RunProcess({"timeout", "-k", "5", "240", "bash", "-c", "set -o pipefail\n" + script}, options);
  }

  // The folder and the files below it open to every user (for rows run as nobody).
  void OpenToAll() {
    std::error_code error;
    fs::permissions(directory_, fs::perms::all, error);
    // Folders alone are opened; the files keep their own modes. A folder has to exist before this
    // call to be included, as the row run as nobody does with its output folder.
    for (const auto& entry : fs::recursive_directory_iterator(directory_, error))
      if (entry.is_directory() && entry.path().filename() != kCapture)
        fs::permissions(entry.path(), fs::perms::all, error);
  }

  // Numbers start at 00, and k also goes to Marked, so that the frames of one clip differ.
  void WriteSequence(const std::string& folder, const std::string& stem, const std::string& extension, int frames) {
    for (int k = 0; k < frames; ++k)
      Write(fmt::format("{}/{}{:02}{}", folder, stem, k, extension), Marked(40, 30, static_cast<std::uint32_t>(k)));
  }
};

// One case of the table. The fields are given by position in kRows, so a new field or another
// order here means changing every row.
struct Row {
  const char* name;
  std::function<std::string(HostProcessTest&)> setup;  // gives why the row cannot run here, or ""
  std::string script;
  // From 128 up the run was stopped by a signal, as 128 plus its number: 130 for SIGINT (2), 143
  // for SIGTERM (15). The test reads err differently on the two sides of 128.
  int status;
  // Below status 128 there must be exactly as many lines as parts, matched in order, so an empty
  // list means silence. From 128 up all parts are looked for in the last line, and an empty list
  // checks nothing.
  std::vector<std::string> err;  // each line of standard error, by a part of it
  std::string out;               // a part of standard output ("" : anything)
  // Files that are new or changed afterwards: a picture, or absent (nullopt). Every other file must
  // be there as it was set up, byte for byte, and nothing else may be.
  std::map<std::string, std::optional<Picture>> changed;
  // Folders whose files the row tests itself (it varies with timing).
  std::function<void(const fs::path& root, const Ran& ran)> more;
};

unsigned ModeOf(const fs::path& path) {
  struct stat info {};
  // The mask keeps the permission, set-id and sticky bits. A missing file gives 0, which cannot
  // equal the 0640 that the rows expect.
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777u : 0u;
}

// Gives its answer in the form of a setup's result, so a setup can return it directly as the
// reason to skip.
std::string NeedsRoot() { return geteuid() == 0 ? "" : "needs root"; }

// An export of 2000x2000 frames, stopped once its second file is there: far more frames than every
// worker can finish before the signal arrives, however fast the machine.
constexpr int kBigFrames = 400;
std::string StopExport(const char* signal) {
  // Waiting for the second file makes sure that the signal meets an export at work. Bash without
  // job control starts background commands with SIGINT ignored, so the INT row passes only if the
  // program sets its own handling. The final wait hands the program's status to the script; if
  // B001.png never came, the loop would last until the timeout in Bash.
  return fmt::format(
      "$ZV export big/B000.TGA --sequence --size 2000x2000 --out out & pid=$!\n"
      "while [ ! -e out/B001.png ]; do sleep 0.02; done\n"
      "kill -{} $pid; wait $pid",
      signal);
}

void StoppedExportLeftWholeFiles(const fs::path& root, const Ran& ran) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(root / "out")) {
    SCOPED_TRACE(entry.path().string());
    // A leading dot marks a temporary file, and none may be left by a stopped run.
    EXPECT_NE(entry.path().filename().string()[0], '.');
    const auto picture = kerva_cli_test::ReadPng(entry.path());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 2000);
    ++files;
  }
  // The script saw B001.png before it sent the signal, so two files are the least. All 400 would
  // mean that the export had finished and nothing was stopped.
  EXPECT_GE(files, 2);
  EXPECT_LT(files, kBigFrames);
  // The number in the summary must equal the number of files found, so a stopped run may neither
  // claim a lost frame nor leave out a written one.
  EXPECT_NE(ran.out.find(fmt::format("exported {} of {} frames", files, kBigFrames)), std::string::npos) << ran.out;
}

// Writes 400 small files, B000 to B399. The sources are just 64x48; the heavy work in the rows
// comes from the --size they ask for.
void SetUpBig(HostProcessTest& t) {
  for (int k = 0; k < kBigFrames; ++k)
    t.Write(fmt::format("big/B{:03}.TGA", k), Marked(64, 48, static_cast<std::uint32_t>(k)));
}

// Options for 32-bit pixels with 8 alpha bits, where the extension area says what the alpha bytes
// mean. The rows use 0 for alpha to be ignored, 3 for alpha to be kept and 4 for colours already
// multiplied by it.
tgawriter::Options WithAttributes(std::uint8_t type) {
  tgawriter::Options options;
  options.pixelDepth = 32;
  options.alphaBits = 8;
  tgawriter::Extension extension;
  extension.attributesType = type;
  options.extension = extension;
  return options;
}

// A picture that PNG cannot compress much: far more than a pipe holds.
tgawriter::Picture Noise(std::uint16_t width, std::uint16_t height) {
  tgawriter::Picture picture = tgawriter::Picture::Filled(width, height, 0);
  std::uint32_t state = 12345;
  for (std::uint32_t& pixel : picture.pixels) {
    // A linear congruential generator that relies on unsigned wrap-around at 32 bits. The fixed
    // start gives the same picture on every call, which lets a row compare two runs.
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after few steps, so they are dropped. The shift also
    // leaves the top byte 0, so the value fits in 24 bits.
    pixel = state >> 8;
  }
  return picture;
}

tgawriter::Picture HalfAlpha() {
  tgawriter::Picture picture = Marked(8, 6);
  // Clears the top bit of each colour and sets alpha to 0x80, for example 0xFFC08040 becomes
  // 0x80400040. No colour then exceeds 127, below the alpha of 128, so the pixels are also valid
  // as premultiplied ones.
  for (std::uint32_t& pixel : picture.pixels) pixel = (pixel & 0x007F7F7F) | 0x80000000u;
  return picture;
}

// The files of an export folder: every one a whole picture, no temporary file, and their names
// B000.png, B001.png, ... with no gap. Gives how many.
int FramesWithoutAGap(const fs::path& folder, char stem) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Sorting puts the k-th name beside the number k. A dot sorts before letters, so a leftover
  // temporary file would come first and shift all the others.
  std::sort(names.begin(), names.end());
  for (std::size_t k = 0; k < names.size(); ++k) {
    SCOPED_TRACE(names[k]);
    EXPECT_NE(names[k][0], '.') << "a temporary file is left";
    // With B000, B001 and B003 present, k = 2 expects B002.png and finds B003.png, so the trace
    // names the file just after the gap.
    EXPECT_EQ(names[k], fmt::format("{}{:03}.png", stem, k)) << "a gap before it";
    EXPECT_TRUE(kerva_cli_test::ReadPng(folder / names[k])) << "not a whole picture";
  }
  // The count is returned even when a check above has failed, and callers compare it with the
  // number they expect.
  return static_cast<int>(names.size());
}

// Export runs stopped in the middle write nothing else into the row's folder but what they say:
// the shell lines that check a run against a run with -j 1 leave their own files removed.
void SetUpNoise(HostProcessTest& t, int frames) {
  // Each frame holds 256 * 256 * 3 = 196608 bytes of pixels that hardly compress, so about ten of
  // them fill a 2 MB disk.
  for (int k = 0; k < frames; ++k) t.Write(fmt::format("n/N{:03}.TGA", k), Noise(256, 256));
}

// A reader of the FIFO f that takes the first bytes written there (into the file first) and reads
// no more, so that the writer is stopped by a signal while its output waits on a full pipe.
constexpr const char* kStalledReader = "(head -c 1 >first; exec sleep 50) <f & reader=$!\n";

// Prints why a check in a row's script failed and ends with 99.
constexpr const char* kCheckFailed = "fail() { echo \"zorvante: check failed: $*\" >&2; exit 99; }\n";

// A colour-mapped picture with 32-bit map entries whose alpha bytes differ, seed moving the pixels.
void WriteMapAlpha(HostProcessTest& t, const std::string& name, std::uint32_t seed = 0) {
  tgawriter::Options options;
  options.imageType = 1;
  options.pixelDepth = 8;
  // The pixels are 8-bit indexes, and the alpha sits in the 32-bit map entries. An output without
  // a fourth channel therefore shows that the map's alpha was not read.
  options.mapEntrySize = 32;
  constexpr int kEntries = 16;
  // Entry k has blue k * 15 and alpha 255 - k * 15: entry 0 is 0 and 255, entry 15 is 225 and 30.
  // Both stay within a byte for 16 entries.
  for (int k = 0; k < kEntries; ++k)
    options.colourMap.push_back(
        tgawriter::Bgra(static_cast<std::uint8_t>(k * 15), 0x40, 0x20, static_cast<std::uint8_t>(255 - k * 15)));
  tgawriter::Picture picture = tgawriter::Picture::Filled(40, 30, 0);
  // Indexes run 0 to 15 over and over. A seed of 1 starts the picture at index 1, so frames with
  // different seeds below 16 differ although their maps are equal.
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = (i + seed) % kEntries;
  t.Write(name, picture, options);
}

// Every render of the racing row ended (none hung), and each that succeeded wrote its alpha.
void RacedRendersEndedWithAlpha(const fs::path& root, const Ran&) {
  const std::string statuses = ReadFileText(root / "out/statuses");
  const std::vector<std::string> each = Lines(statuses);
  // The script adds one status for each of its 40 renders, so fewer lines mean that the loop was
  // broken off.
  EXPECT_EQ(each.size(), 40u) << statuses;
  int succeeded = 0;
  for (std::size_t i = 0; i < each.size(); ++i) {
    SCOPED_TRACE(fmt::format("render {}", i + 1));
    // Either the render met a file (0) or it met something that is no regular file (3). A render
    // that hung would be ended by timeout with 124 and fail here.
    EXPECT_TRUE(each[i] == "0" || each[i] == "3") << each[i];
    if (each[i] != "0") continue;
    ++succeeded;
    // The script counts its renders from 1 and the vector from 0, so status i belongs to file o(i
    // + 1).
    const auto picture = kerva_cli_test::ReadPng(root / fmt::format("out/o{}.png", i + 1));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->channels, 4);
  }
  // How many renders found a file depends on timing, so the number is printed and not checked.
  std::cout << "renders that found a file: " << succeeded << " of " << each.size() << "\n";
}

// A 64x50 24-bit picture (9618 bytes) cut after 5000: 25 whole rows of 192 bytes from the bottom,
// the 26th in part.
std::vector<std::uint8_t> CutPicture(std::size_t bytes = 5000, const tgawriter::Options& options = {}) {
  // Encodes the whole picture first and then cuts it, so the header still promises all 50 rows.
  return tgawriter::CutShort(tgawriter::EncodeTga(Marked(64, 50), options), bytes);
}

// The rows of the cut picture that its data holds are drawn, those past it black.
void CutRowsAreBlack(const fs::path& root, const Ran&) {
  const auto picture = kerva_cli_test::ReadPng(root / "c.png");
  ASSERT_TRUE(picture);
  // Samples are never negative, so a sum of 0 proves that the whole row is black.
  const auto rowSum = [&](int y) {
    int sum = 0;
    for (int x = 0; x < picture->width; ++x)
      for (std::uint8_t sample : picture->at(x, y)) sum += sample;
    return sum;
  };
  // The 25 whole rows from the bottom are 25 to 49 counted from the top. Row 24 is the one held in
  // part and may be either, so both loops pass it by; rows 0 to 23 have no data at all.
  for (int y = 0; y < 24; ++y) EXPECT_EQ(rowSum(y), 0) << "row " << y << " from the top";
  for (int y = 25; y < 50; ++y) EXPECT_GT(rowSum(y), 0) << "row " << y << " from the top";
}

// Statuses and failure lines of runs under address-space limits: memory ran out, or it did not.
void OutOfMemoryIsSaidSo(const fs::path& root, const Ran&) {
  const std::string err = ReadFileText(root / "out/err");
  // With little memory a file may be read in part or not at all. These texts would blame the file
  // for what was a lack of memory.
  EXPECT_EQ(err.find("is not a file type table"), std::string::npos) << err;
  EXPECT_EQ(err.find("not a module file"), std::string::npos) << err;
  // The limits climb from too small to enough, so success (0) and out of memory (6) are both
  // right. 127 is how the dynamic loader ends a process whose libraries it cannot load, before the
  // program's own code runs.
  for (const std::string& status : Lines(ReadFileText(root / "out/statuses")))
    EXPECT_TRUE(status == "0" || status == "6" || status == "127") << status << "\n" << err;
}

// Frames of a folder removed during an export are named by their host paths.
void VanishedFramesAreNamedByHostPath(const fs::path& root, const Ran& ran) {
  EXPECT_EQ(ran.status, 3) << ran.err;
  // The script sends the export's standard error into this file, so ran.err stays empty and the
  // row lists no lines.
  const std::string err = ReadFileText(root / "out/err");
  EXPECT_EQ(err.find("C:\\"), std::string::npos) << err;
  EXPECT_NE(err.find(fmt::format("frame ")), std::string::npos) << err;
  // The path must be the full one under the test's folder, and not the drive-letter form that the
  // check above rules out.
  EXPECT_NE(err.find((root / "big/B").string()), std::string::npos) << err;
}

// Each row starts in an empty folder and depends on no other. The setups run inside the test, not
// when this table is built. A row that starts more than one process, or keeps files of its own,
// has to wait for them and remove them before its script ends, since the second Snapshot follows
// at once.
const Row kRows[] = {
    {"a FIFO given as the picture",
     [](HostProcessTest& t) -> std::string { return mkfifo(t.Path("f.tga").c_str(), 0644) == 0 ? "" : "no FIFO"; },
     "$ZV info f.tga",
     3,
     {"f.tga: not a regular file (code 3)"},
     "",
     {},
     {}},
    {"a FIFO where a frame's file is",
     [](HostProcessTest& t) -> std::string {
       t.WriteSequence("seq", "S", ".TGA", 3);
       // mkfifo refuses a name that exists, so the frame has to go first. Counting then stops at
       // S00, which is why one frame of one is exported.
       fs::remove(t.Path("seq/S01.TGA"));
       return mkfifo(t.Path("seq/S01.TGA").c_str(), 0644) == 0 ? "" : "no FIFO";
     },
     "$ZV export seq/S00.TGA --sequence --out out",
     3,
     {"S01.TGA is there but not a regular file"},
     "exported 1 of 1 frame",
     {{"out", std::nullopt}, {"out/S00.png", Picture{40, 30, 3}}},
     {}},
    {"a character device as the output",
     [](HostProcessTest& t) -> std::string {
       t.Write("pic.tga", Marked(40, 30));
       // Creating a device node needs root, so other users leave here with the reason for
       // skipping.
       if (!NeedsRoot().empty()) return NeedsRoot();
       // Snapshot records the node as a character device. Were it replaced by a picture, the tree
       // would differ even if the status and the message were right.
       return mknod(t.Path("dev.png").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? "" : "mknod refused";
     },
     "$ZV render pic.tga --out dev.png",
     8,
     {"dev.png: not a regular file; only a regular file is replaced"},
     "",
     {},
     {}},
    {"an older file kept when the write fails (file size limit)",
     [](HostProcessTest& t) -> std::string {
       t.Write("pic.tga", Marked(40, 30));
       // Nothing is listed as changed, so these three bytes must still be there afterwards. The
       // limit of 4 is 4096 bytes in bash's units. Passing it also raises SIGXFSZ, which by
       // default ends a process, so status 8 requires the program to outlive the signal.
       t.Write("old.pam", std::vector<std::uint8_t>{'o', 'l', 'd'});
       return "";
     },
     "ulimit -f 4; $ZV render pic.tga --size 400x400 --out old.pam",
     8,
     {"old.pam: cannot write: File too large"},
     "",
     {},
     {}},
    {"an older file kept when the disk is full (a 48 KB tmpfs)",
     [](HostProcessTest& t) -> std::string {
       t.Write("pic.tga", Marked(40, 30));
       fs::create_directories(t.Path("small"));
       if (!NeedsRoot().empty()) return NeedsRoot();
       // The mount covers the folder made above, which is why that folder must exist first. A
       // refused mount, as in many containers, skips the row.
       if (system(fmt::format("mount -t tmpfs -o size=48k tmpfs {} 2>/dev/null", t.Path("small").string()).c_str()) !=
           0)
         return std::string("cannot mount a tmpfs here");
       // Written after the mount, since a file put there earlier would be hidden beneath it. The
       // script prints the file before it unmounts, so the "old" on standard output is the proof
       // that it was kept; by the second Snapshot it is gone with the disk.
       t.Write("small/old.pam", std::vector<std::uint8_t>{'o', 'l', 'd'});
       return std::string();
     },
     "$ZV render pic.tga --size 400x400 --out small/old.pam; s=$?; cat small/old.pam; umount small; exit $s",
     8,
     {"small/old.pam: cannot write: No space left on device"},
     "old",
     {{"small/old.pam", std::nullopt}},
     {}},
    {"a replaced file keeps its permissions",
     [](HostProcessTest& t) -> std::string {
       t.Write("pic.tga", Marked(40, 30));
       t.Write("old.png", std::vector<std::uint8_t>{'o', 'l', 'd'});
       // This is mode 0640. Under the common mask 022 a newly created file would get 0644, so
       // finding 0640 afterwards shows that the old file's mode was carried over.
       fs::permissions(t.Path("old.png"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
       return "";
     },
     "$ZV render pic.tga --out old.png",
     0,
     {},
     "rendered pic.tga",
     {{"old.png", Picture{40, 30, 3}}},
     [](const fs::path& root, const Ran&) { EXPECT_EQ(ModeOf(root / "old.png"), 0640u); }},
    {"a new file has the permissions the file mode mask leaves",
     [](HostProcessTest& t) -> std::string {
       // A new file is asked for with 0666, and the mask 027 takes away group write and everything
       // for others: 0666 without 027 is 0640.
       t.Write("pic.tga", Marked(40, 30));
       return "";
     },
     "umask 027; $ZV render pic.tga --out new.png",
     0,
     {},
     "",
     {{"new.png", Picture{40, 30, 3}}},
     [](const fs::path& root, const Ran&) { EXPECT_EQ(ModeOf(root / "new.png"), 0640u); }},
    {"the output is the input",
     [](HostProcessTest& t) -> std::string {
       // The refusal has to come before the output is opened for writing, since Snapshot demands
       // the input back byte for byte.
       t.Write("in.pam", Marked(40, 30));
       return "";
     },
     "$ZV render in.pam --out in.pam",
     2,
     {"in.pam: this is a file the command reads; write the output elsewhere"},
     "",
     {},
     {}},
    {"the output is the input under another letter case",
     [](HostProcessTest& t) -> std::string {
       // Just the lower-case name exists. The program finds it for IN.PAM, so the input has to be
       // compared with the output after that search, not as the two paths were typed.
       t.Write("in.pam", Marked(40, 30));
       return "";
     },
     "$ZV render IN.PAM --out in.pam",
     2,
     {"in.pam: this is a file the command reads"},
     "",
     {},
     {}},
    {"the output is a hard link to the input",
     [](HostProcessTest& t) -> std::string {
       t.Write("in.tga", Marked(40, 30));
       // Two names for one file: nothing in the paths shows that they are the same, so the refusal
       // has to rest on the file itself.
       return link(t.Path("in.tga").c_str(), t.Path("link.pam").c_str()) == 0 ? "" : "no hard links";
     },
     "$ZV render in.tga --out link.pam",
     2,
     {"link.pam: this is a file the command reads"},
     "",
     {},
     {}},
    {"standard output appended to the input",
     [](HostProcessTest& t) -> std::string {
       // The script appends with >> because a plain > would have the shell empty the input before
       // the program starts.
       t.Write("in.tga", Marked(40, 30));
       return "";
     },
     "$ZV render in.tga --out - >> in.tga",
     2,
     {"standard output is a file the command reads"},
     "",
     {},
     {}},
    {"a stream of frames sent into one of them",
     [](HostProcessTest& t) -> std::string {
       // Standard output is the third frame while the command names the first, so the check must
       // cover all the frames of the clip and not just the path given.
       t.WriteSequence("seq", "S", ".TGA", 3);
       return "";
     },
     "$ZV export seq/S00.TGA --sequence --out - --format y4m >> seq/S02.TGA",
     2,
     {"standard output is a file the command reads"},
     "",
     {},
     {}},
    {"an export into the folder of its frames",
     [](HostProcessTest& t) -> std::string {
       // The frames already end in .pam and the output takes its names from them, so S00.pam would
       // be written over itself.
       t.WriteSequence("seq", "S", ".pam", 3);
       return "";
     },
     "$ZV export seq/S00.pam --sequence --out seq --format pam",
     2,
     {"seq/S00.pam: this is a file the command reads"},
     "",
     {},
     {}},
    {"a file size limit during export",
     [](HostProcessTest& t) -> std::string {
       // Just the folder out is allowed for. A partial or temporary file inside it would be
       // reported as new, so a failed write has to clean up after itself.
       t.WriteSequence("seq", "S", ".TGA", 3);
       return "";
     },
     "ulimit -f 4; $ZV export seq/S00.TGA --sequence --size 200x200 --format pam --out out",
     8,
     {"out/S00.pam: cannot write: File too large"},
     "exported 0 of 3 frames",
     {{"out", std::nullopt}},
     {}},
    {"a reader that stops reading standard output",
     [](HostProcessTest& t) -> std::string {
       // The picture holds 512 * 512 * 3 = 786432 bytes of noise, far beyond the 65536 a Linux
       // pipe takes by default. The program is therefore still writing when head leaves, and must
       // report a broken pipe where SIGPIPE would by default end it with no message.
       t.Write("noise.tga", Noise(512, 512));
       return "";
     },
     "$ZV render noise.tga --out - | head -c 10 >/dev/null",
     8,
     {"standard output: cannot write the picture: Broken pipe"},
     "",
     {},
     {}},
    {"standard error full",
     [](HostProcessTest&) -> std::string { return ""; },
     "$ZV info /nonexistent.tga 2>/dev/full",
     3,
     {},
     "",
     {},
     {}},
    {"standard error closed",
     [](HostProcessTest&) -> std::string { return ""; },
     "$ZV info /nonexistent.tga 2>&-",
     3,
     {},
     "",
     {},
     {}},
    {"info's report not written",
     [](HostProcessTest& t) -> std::string {
       // Every write to /dev/full fails with "No space left on device". A lost report must count
       // as a failure even though the picture itself was read well.
       t.Write("pic.tga", Marked(40, 30));
       return "";
     },
     "$ZV info pic.tga >/dev/full",
     8,
     {"standard output: cannot write the report: No space left on device"},
     "",
     {},
     {}},
    {"info --json's report not written",
     [](HostProcessTest& t) -> std::string {
       t.Write("pic.tga", Marked(40, 30));
       return "";
     },
     "$ZV info --json pic.tga >/dev/full",
     8,
     {"standard output: cannot write the report"},
     "",
     {},
     {}},
    {"play's report not written",
     [](HostProcessTest& t) -> std::string {
       // The script closes standard output before the program starts, so writing there gives "Bad
       // file descriptor" and not a full device.
       t.Write("pic.tga", Marked(40, 30));
       return "";
     },
     "$ZV play pic.tga >&-",
     8,
     {"standard output: cannot write the report: Bad file descriptor"},
     "",
     {},
     {}},
    {"export's report not written",
     [](HostProcessTest& t) -> std::string {
       // The picture goes to a file and only the report is lost. Status 8 is still due, and
       // out/pic.png must be whole.
       t.Write("pic.tga", Marked(40, 30));
       return "";
     },
     "$ZV export pic.tga --out out >/dev/full",
     8,
     {"standard output: cannot write the report"},
     "",
     {{"out", std::nullopt}, {"out/pic.png", Picture{40, 30, 3}}},
     {}},
    {"resources' report not written",
     [](HostProcessTest&) -> std::string { return ""; },
     "$ZV resources >/dev/full",
     8,
     {"standard output: cannot write the report"},
     "",
     {},
     {}},
    {"out of memory",
     [](HostProcessTest& t) -> std::string {
       t.Write("pic.tga", Marked(40, 30));
       // The limit counts address space in KB, about 100 MB here. AddressSanitizer reserves far
       // more than that at start, so such a build could not even reach the code under test.
       return kAddressSanitizer ? "a virtual memory limit does not leave AddressSanitizer room to start" : "";
     },
     "ulimit -v 100000; $ZV sheet pic.tga --thumb 4000x4000 --out sheet.png",
     6,
     {"out of memory"},
     "",
     {},
     {}},
    {"a frame's file that cannot be opened (run as nobody)",
     [](HostProcessTest& t) -> std::string {
       t.WriteSequence("seq", "S", ".TGA", 3);
       // Made here and not by the export, because it has to be there for OpenToAll to let nobody
       // write into it.
       fs::create_directories(t.Path("out"));
       t.OpenToAll();
       // Root reads a file whatever its mode, so the missing permissions take effect only because
       // the script runs as nobody. Snapshot, run as root, can still read the file.
       fs::permissions(t.Path("seq/S01.TGA"), fs::perms::none);
       if (!NeedsRoot().empty()) return NeedsRoot();
       // A trial run of the same switch of user. Without it a machine that forbids the switch
       // would show a failure that has nothing to do with the program.
       return system("setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null") == 0
                  ? ""
                  : "setpriv cannot run as nobody";
     },
     "setpriv --reuid=nobody --regid=nogroup --clear-groups $ZV export seq/S00.TGA --sequence --out out",
     3,
     {"S01.TGA is there but cannot be opened: Permission denied"},
     "exported 1 of 1 frame",
     {{"out/S00.png", Picture{40, 30, 3}}},
     {}},
    {"no free descriptor while the frames are counted",
     [](HostProcessTest& t) -> std::string {
       // Standard input, output and error take three of the four descriptors, which leaves a
       // single one for everything the program opens.
       t.WriteSequence("seq", "S", ".TGA", 3);
       return kAddressSanitizer ? "AddressSanitizer holds descriptors of its own" : "";
     },
     "ulimit -n 4; $ZV export seq/S00.TGA --sequence --out out",
     3,
     {"S01.TGA is there but could not be opened when the frames were counted"},
     "exported 1 of 1 frame",
     {{"out", std::nullopt}, {"out/S00.png", Picture{40, 30, 3}}},
     {}},
    {"a path in other letter case than the files",
     [](HostProcessTest& t) -> std::string {
       // The folder, the stem and the extension all differ in case from the path in the script,
       // and the count of 3 shows that the later frames are found this way too.
       t.WriteSequence("seq", "s", ".tga", 3);
       return "";
     },
     "$ZV info SEQ/S00.TGA --sequence",
     0,
     {},
     "  frames     3\n",
     {},
     {}},
    {"the host reads the file that the plug-in resolves (premultiplied alpha)",
     [](HostProcessTest& t) -> std::string {
       t.Write("case/premul.tga", HalfAlpha(), WithAttributes(4));
       fs::create_directories(t.Path("ref"));
       // The reference is made under the file's exact name. The script then uses other letters and
       // compares the bytes, so premultiplied alpha has to be recognised under both spellings.
       const Ran ran = t.Bash("$ZV export case/premul.tga --out ref");
       // A reference that cannot be made skips the row with this reason; it does not fail the
       // test.
       return ran.status == 0 ? "" : "the reference cannot be made: " + ran.err;
     },
     "$ZV export case/PREMUL.TGA --out out && cmp out/PREMUL.png ref/premul.png",
     0,
     {},
     "",
     {{"out", std::nullopt}, {"out/PREMUL.png", Picture{8, 6, 4}}},
     {}},
    {"a colon in the frames' names",
     [](HostProcessTest& t) -> std::string {
       // The two files hold the same pixels and differ in attributes type alone: 3 keeps the
       // alpha, so a5.png has four channels, and 0 does not, so a6.png has three. Everything from
       // the dot on, colon included, gives way to .png.
       t.Write("c/a5.b:x", HalfAlpha(), WithAttributes(3));
       t.Write("c/a6.b:x", HalfAlpha(), WithAttributes(0));
       return "";
     },
     "$ZV export c/a5.b:x --sequence --out out",
     0,
     {},
     "exported 2 of 2 frames",
     {{"out", std::nullopt}, {"out/a5.png", Picture{8, 6, 4}}, {"out/a6.png", Picture{8, 6, 3}}},
     {}},
    {"16 exports of other sizes into one folder at once",
     [](HostProcessTest& t) -> std::string {
       // All 16 runs write out/pic.pam, run i at exactly 37i x 23i, and any of them may finish
       // last.
       t.Write("pic.tga", Marked(40, 30));
       return "";
     },
     "for i in $(seq 1 16); do $ZV export pic.tga --size $((i * 37))x$((i * 23))! --format pam --out out >/dev/null & "
     "pids=\"$pids $!\"; done\n"
     "s=0; for p in $pids; do wait $p || s=1; done; exit $s",
     0,
     {},
     "",
     {{"out", std::nullopt}},
     [](const fs::path& root, const Ran&) {
       const auto picture = kerva_cli_test::ReadNetpbm(root / "out/pic.pam");
       ASSERT_TRUE(picture) << "header and samples disagree";
       EXPECT_EQ(picture->width % 37, 0);
       // Width and height must come from the same run: 185 wide means i = 5, so 185 / 37 * 23 =
       // 115 high. A header from one run over the samples of another would fail here or in the
       // reader.
       EXPECT_EQ(picture->height, picture->width / 37 * 23);
       // Sixteen writers, one name: anything beyond one file is a temporary file left behind.
       EXPECT_EQ(std::distance(fs::directory_iterator(root / "out"), fs::directory_iterator()), 1);
     }},
    {"SIGINT during export",
     [](HostProcessTest& t) -> std::string {
       // The row expects 130 and, in the last line of standard error, the name of the output and
       // the signal.
       SetUpBig(t);
       return "";
     },
     StopExport("INT"),
     130,
     {"out", ": stopped by SIGINT"},
     "",
     {{"out", std::nullopt}},
     StoppedExportLeftWholeFiles},
    {"SIGTERM during export",
     [](HostProcessTest& t) -> std::string {
       // The same stop by SIGTERM, with 143. It shares the check of the SIGINT row, so the files
       // must be just as whole.
       SetUpBig(t);
       return "";
     },
     StopExport("TERM"),
     143,
     {"stopped by SIGTERM"},
     "",
     {{"out", std::nullopt}},
     StoppedExportLeftWholeFiles},
    {"a second SIGINT: the workers end with the program, and a later export owns the folder",
     [](HostProcessTest& t) -> std::string {
       SetUpBig(t);
       // Frames 0 to 30 from a single worker are what the script's second export has to match byte
       // for byte. They are made in setup, so Snapshot also demands that ref stays as it is.
       const Ran ran = t.Bash("$ZV export big/B000.TGA --sequence --size 64x64 --frames 0-30 -j 1 --out ref");
       return ran.status == 0 ? "" : "the reference cannot be made: " + ran.err;
     },
     std::string(kCheckFailed) +
         "$ZV export big/B000.TGA --sequence --size 2000x2000 --out out -j 6 >/dev/null 2>&1 & pid=$!\n"
         "while [ ! -e out/B001.png ]; do sleep 0.01; done\n"
         "workers=$(pgrep -P $pid)\n"
         "kill -INT $pid; sleep 0.05; kill -INT $pid; wait $pid; s=$?\n"
         "for w in $workers; do kill -0 $w 2>/dev/null && fail \"worker $w outlived the program\"; done\n"
         "$ZV export big/B000.TGA --sequence --size 64x64 --frames 0-30 --out out -j 6 >/dev/null || fail second\n"
         "sleep 0.3; exit $s",
     130,
     {},
     "",
     {{"out", std::nullopt}},
     [](const fs::path& root, const Ran&) {
       // The second export writes 31 frames. The first may have got further before its signals, so
       // more are allowed, though without a gap.
       EXPECT_GE(FramesWithoutAGap(root / "out", 'B'), 31);
       for (int k = 0; k <= 30; ++k) {
         const std::string name = fmt::format("B{:03}.png", k);
         // A worker that lived on would put a 2000x2000 frame over a 64x64 one. The script's pause
         // before it ends gives such a late write the time to show up here.
         EXPECT_EQ(ReadFileText(root / "out" / name), ReadFileText(root / "ref" / name)) << name << " is not -j 1's";
       }
     }},
    {"SIGINT during export -j 8: the frames before the first not written, as with -j 1, and the --frames that "
     "resumes",
     [](HostProcessTest& t) -> std::string {
       // The count of files is also the number of the first missing frame, as frames start at 0:
       // with 12 files, B011 is the last and --frames 12- resumes. The script checks that both
       // messages say so, resumes, and compares the frames up to ten past the join with a run of
       // one worker.
       SetUpBig(t);
       return "";
     },
     std::string(kCheckFailed) +
         "$ZV export big/B000.TGA --sequence --size 1000x1000 --out out -j 8 >run.out 2>run.err & pid=$!\n"
         "while [ ! -e out/B001.png ]; do sleep 0.01; done\n"
         "kill -INT $pid; wait $pid; s=$?\n"
         "k=$(ls out | wc -l); last=$(printf B%03d $((k - 1))); next=$(printf B%03d $k)\n"
         "grep -q \"^exported $k of 400 frames of [0-9]*x[0-9]* as PNG to out: B000.png to $last.png in \" run.out ||"
         " fail \"summary: $(cat run.out)\"\n"
         "grep -q \"export to out: stopped by SIGINT; not written from frame $k ($next.png) on: --frames $k- "
         "resumes$\" run.err || fail \"$(cat run.err)\"\n"
         "$ZV export big/B000.TGA --sequence --size 1000x1000 --frames 0-$((k + 9)) -j 1 --out ref >/dev/null ||"
         " fail reference\n"
         "$ZV export big/B000.TGA --sequence --size 1000x1000 --frames $k- -j 8 --out out >/dev/null || fail resume\n"
         "for n in $(seq 0 $((k + 9))); do f=$(printf B%03d.png $n); cmp -s out/$f ref/$f || fail \"$f is not -j "
         "1's\"; done\n"
         "rm -r run.out run.err ref; exit $s",
     130,
     {},
     "",
     {{"out", std::nullopt}},
     [](const fs::path& root, const Ran&) { EXPECT_EQ(FramesWithoutAGap(root / "out", 'B'), kBigFrames); }},
    {"a full disk during export -j 8 (a 2 MB tmpfs): the frames before the first not written, as with -j 1",
     [](HostProcessTest& t) -> std::string {
       // 40 frames of 196608 bytes come to 7864320, against a disk of 2 MB, so the export fails
       // partway whatever order the eight workers finish in.
       SetUpNoise(t, 40);
       fs::create_directories(t.Path("small"));
       if (!NeedsRoot().empty()) return NeedsRoot();
       if (system(fmt::format("mount -t tmpfs -o size=2m tmpfs {} 2>/dev/null", t.Path("small").string()).c_str()) != 0)
         return std::string("cannot mount a tmpfs here");
       // An empty string means that the row can run. The mount stays in place from here, and the
       // script's exit trap takes it down again, also when one of its checks fails.
       return std::string();
     },
     std::string(kCheckFailed) + "trap 'umount small 2>/dev/null' EXIT\n" +
         "$ZV export n/N000.TGA --sequence --out small/out -j 8 >/dev/null 2>run.err; s=$?\n"
         "k=$(ls small/out | wc -l); next=$(printf N%03d $k)\n"
         "[ -z \"$(ls -A small/out | grep '^\\.')\" ] || fail \"temporary files left: $(ls -A small/out)\"\n"
         "grep -q \"^zorvante: small/out/$next.png: cannot write: No space left on device; not written from frame $k "
         "($next.png) on: --frames $k- resumes$\" run.err || fail \"$(cat run.err)\"\n"
         "if [ $k -gt 0 ]; then\n"
         "  $ZV export n/N000.TGA --sequence --frames 0-$((k - 1)) -j 1 --out ref >/dev/null || fail reference\n"
         "  for n in $(seq 0 $((k - 1))); do f=$(printf N%03d.png $n); cmp -s small/out/$f ref/$f || fail \"$f\"; "
         "done\n"
         "fi\n"
         "rm -rf run.err ref; exit $s",
     8,
     {},
     "",
     {},
     {}},
    {"a stream's worker killed: the stream ends at the last frame in order, as -j 1 writes it",
     [](HostProcessTest& t) -> std::string {
       // The script waits for 1500000 bytes of output before it kills a worker, so the stream is
       // well under way. The frame number n in the message then sets the reference: frames 0 to n
       // - 1 drawn by one worker must equal the stream byte for byte.
       SetUpBig(t);
       return "";
     },
     std::string(kCheckFailed) +
         "$ZV -q export big/B000.TGA --sequence --size 500x500 --format pam --out - -j 8 >s.pam 2>run.err & pid=$!\n"
         "while [ \"$(stat -c %s s.pam 2>/dev/null || echo 0)\" -lt 1500000 ]; do sleep 0.01; done\n"
         "kill -KILL $(pgrep -P $pid | head -1); wait $pid; s=$?\n"
         "n=$(sed -n 's/.*not written from frame \\([0-9]*\\) on: --frames \\1- resumes$/\\1/p' run.err)\n"
         "[ -n \"$n\" ] || fail \"$(cat run.err)\"\n"
         "$ZV -q export big/B000.TGA --sequence --size 500x500 --format pam --out - --frames 0-$((n - 1)) -j 1 >r.pam"
         " || fail reference\n"
         "cmp -s s.pam r.pam || fail \"the stream is not the first $n frames\"\n"
         "cat run.err >&2; rm s.pam r.pam run.err; exit $s",
     1,
     {"the worker process drawing it was ended by signal 9 (Killed); not written from frame"},
     "",
     {},
     {}},
    {"a worker killed: no temporary file, the frames before its frame, as with -j 1",
     [](HostProcessTest& t) -> std::string {
       // One of the program's child processes is killed once two files are there. Frames beyond
       // the lost one may have been drawn by then, yet the folder must hold just those before it,
       // as one worker would have left it.
       SetUpBig(t);
       return "";
     },
     std::string(kCheckFailed) +
         "$ZV -q export big/B000.TGA --sequence --size 2000x2000 --out out -j 8 2>run.err & pid=$!\n"
         "while [ ! -e out/B001.png ]; do sleep 0.01; done\n"
         "kill -KILL $(pgrep -P $pid | head -1); wait $pid; s=$?\n"
         "k=$(ls out | wc -l); next=$(printf B%03d $k)\n"
         "grep -q \"^zorvante: frame $k: the worker process drawing it was ended by signal 9 (Killed); not written "
         "from frame $k ($next.png) on: --frames $k- resumes$\" run.err || fail \"$(cat run.err)\"\n"
         "$ZV export big/B000.TGA --sequence --size 2000x2000 --frames 0-$((k - 1)) -j 1 --out ref >/dev/null ||"
         " fail reference\n"
         "diff -r out ref >/dev/null || fail \"not what -j 1 writes\"\n"
         "cat run.err >&2; rm -r run.err ref; exit $s",
     1,
     {"the worker process drawing it was ended by signal 9 (Killed)"},
     "",
     {{"out", std::nullopt}},
     [](const fs::path& root, const Ran&) { EXPECT_GE(FramesWithoutAGap(root / "out", 'B'), 2); }},
    {"out of memory in the workers: one line and the status of -j 1",
     [](HostProcessTest& t) -> std::string {
       // The limit holds for each process and is inherited, so workers run out of memory on their
       // own. Several may fail, but the script demands the same single line and the same status as
       // with one worker.
       t.WriteSequence("seq", "S", ".TGA", 6);
       return kAddressSanitizer ? "a virtual memory limit does not leave AddressSanitizer room to start" : "";
     },
     std::string(kCheckFailed) +
         "(ulimit -v 200000; $ZV export seq/S00.TGA --sequence --size 8000x8000 -j 3 --out out) >/dev/null 2>e3;"
         " s=$?\n"
         "rm -rf out\n"
         "(ulimit -v 200000; $ZV export seq/S00.TGA --sequence --size 8000x8000 -j 1 --out out) >/dev/null 2>e1;"
         " [ $? = $s ] || fail \"-j 1 ends otherwise\"\n"
         "cmp -s e1 e3 || fail \"-j 1 says $(cat e1)\"\n"
         "cat e3 >&2; rm e1 e3; exit $s",
     6,
     {"out of memory"},
     "",
     {{"out", std::nullopt}},
     {}},
    {"a signal stops a stream whose reader has stopped reading",
     [](HostProcessTest& t) -> std::string {
       SetUpBig(t);
       // The reader takes one byte and then sleeps with the FIFO still open. The program thus
       // blocks on a full pipe and gets no broken-pipe error, and the signal has to end that wait.
       return mkfifo(t.Path("f").c_str(), 0644) == 0 ? "" : "no FIFO";
     },
     std::string(kStalledReader) +
         "$ZV -q export big/B000.TGA --sequence --size 500x500 --format pam --out - -j 4 >f & pid=$!\n"
         "while [ ! -s first ] && kill -0 $pid 2>/dev/null; do sleep 0.01; done\n"
         "kill -INT $pid; wait $pid; s=$?; kill $reader; rm first; exit $s",
     130,
     {"export to -: stopped by SIGINT"},
     "",
     {},
     {}},
    {"a signal stops render --out - whose reader has stopped reading",
     [](HostProcessTest& t) -> std::string {
       // The same stall for a single picture, enlarged so that its output is far more than the
       // pipe can take.
       t.Write("noise.tga", Noise(512, 512));
       return mkfifo(t.Path("f").c_str(), 0644) == 0 ? "" : "no FIFO";
     },
     std::string(kStalledReader) + "$ZV render noise.tga --size 4000x4000 --out - >f & pid=$!\n"
                                   "while [ ! -s first ] && kill -0 $pid 2>/dev/null; do sleep 0.01; done\n"
                                   "kill -TERM $pid; wait $pid; s=$?; kill $reader; rm first; exit $s",
     143,
     {"standard output: stopped by SIGTERM"},
     "",
     {},
     {}},
    {"32 descriptors for 15 workers: fewer workers, one warning, the files of -j 1",
     [](HostProcessTest& t) -> std::string {
       // The descriptor limit is set in a subshell, so the reference run after it is free of it.
       // Having too few descriptors must cost speed and one warning, but no frame.
       t.WriteSequence("seq", "S", ".TGA", 20);
       return "";
     },
     std::string(kCheckFailed) + "(ulimit -n 32; $ZV -q export seq/S00.TGA --sequence --out out -j 15); s=$?\n"
                                 "$ZV -q export seq/S00.TGA --sequence --out ref -j 1 || fail reference\n"
                                 "diff -r out ref >/dev/null || fail \"not what -j 1 writes\"\n"
                                 "rm -r ref; exit $s",
     0,
     {" frames drawn at once instead of 15: no more descriptors may be open (ulimit -n 32)"},
     "",
     {{"out", std::nullopt}},
     [](const fs::path& root, const Ran&) {
       EXPECT_EQ(std::distance(fs::directory_iterator(root / "out"), fs::directory_iterator()), 20);
     }},
    {"colour-map alpha with no temporary folder (TMPDIR missing), in workers",
     [](HostProcessTest& t) -> std::string {
       // Each frame shifts the indexes by k, so the four pictures differ. Their alpha has to
       // arrive although TMPDIR names a folder that does not exist.
       for (std::uint32_t k = 0; k < 4; ++k) WriteMapAlpha(t, fmt::format("map/M{:02}.TGA", k), k);
       return "";
     },
     "TMPDIR=/nonexistent $ZV export map/M00.TGA --sequence -j 3 --out out",
     0,
     {},
     "exported 4 of 4 frames",
     {{"out", std::nullopt},
      {"out/M00.png", Picture{40, 30, 4}},
      {"out/M01.png", Picture{40, 30, 4}},
      {"out/M02.png", Picture{40, 30, 4}},
      {"out/M03.png", Picture{40, 30, 4}}},
     {}},
    {"colour-map alpha with a read-only temporary folder",
     [](HostProcessTest& t) -> std::string {
       WriteMapAlpha(t, "map.tga");
       fs::create_directories(t.Path("tmp"));
       // The folder may be listed and entered, but an ordinary user can create no file in it.
       fs::permissions(t.Path("tmp"), fs::perms::owner_read | fs::perms::owner_exec);
       return "";
     },
     "TMPDIR=$PWD/tmp $ZV render map.tga --out m.png",
     0,
     {},
     "rendered map.tga",
     {{"m.png", Picture{40, 30, 4}}},
     {}},
    {"a 32-bit-map frame swapped between a file and a FIFO during renders",
     [](HostProcessTest& t) -> std::string {
       WriteMapAlpha(t, "seq/S00.TGA");
       WriteMapAlpha(t, "seq/S01.TGA", 1);
       // The same bytes as S01.TGA. The script copies this file back into place at the end, so
       // Snapshot finds the frame as it was set up.
       WriteMapAlpha(t, "spare.tga", 1);
       // Needed before the script starts, which appends its statuses to a file in this folder. The
       // swapping is done by renaming, so at any moment S01.TGA is either a whole picture or a
       // FIFO, never a half-written file.
       fs::create_directories(t.Path("out"));
       return "";
     },
     "(while [ ! -e stop ]; do cp spare.tga seq/n.tga; mv -f seq/n.tga seq/S01.TGA; mkfifo seq/p; "
     "mv -f seq/p seq/S01.TGA; done) 2>/dev/null & swapper=$!\n"
     "for i in $(seq 1 40); do timeout 60 $ZV render seq/S00.TGA --sequence --frame 1 --out out/o$i.png "
     ">/dev/null 2>&1; echo $? >> out/statuses; done\n"
     "touch stop; wait $swapper; rm stop; cp spare.tga seq/n.tga; mv -f seq/n.tga seq/S01.TGA; exit 0",
     0,
     {},
     "",
     {},
     RacedRendersEndedWithAlpha},
    {"a picture cut short inside its pixel data",
     [](HostProcessTest& t) -> std::string {
       // After the 18-byte header 4982 bytes are left: 25 rows of 192 take 4800, and the other 182
       // belong to row 26, the one the warning names. The picture is still written, and status 9
       // tells it from a clean run.
       t.Write("cut.tga", CutPicture());
       return "";
     },
     "$ZV render cut.tga --out c.png",
     9,
     {"warning: cut.tga: its pixel data ends in row 26 of 50 from the bottom: the rest of the picture is black"},
     "rendered cut.tga",
     {{"c.png", Picture{64, 50, 3}}},
     CutRowsAreBlack},
    {"info on a picture cut short",
     [](HostProcessTest& t) -> std::string {
       // The script ends with 1 if the first info succeeds. In the second, pipefail lets info's 9
       // through when grep finds the text, while a failed search gives grep's 1. Status 9 thus
       // proves the match, and the two runs explain the two warnings.
       t.Write("cut.tga", CutPicture());
       return "";
     },
     "$ZV info cut.tga && exit 1; s=$?; $ZV info --json-lines cut.tga | grep -F "
     "'\"damage\":{\"kind\":\"data ends\",\"row\":26,\"rows\":50,' && exit $s",
     9,
     {"warning: cut.tga: its pixel data ends in row 26 of 50", "warning: cut.tga: its pixel data ends in row 26 of 50"},
     "  damage     its pixel data ends in row 26 of 50 from the bottom: the rest of the picture is black\n",
     {},
     {}},
    {"a run-length picture cut short, exported by workers among whole frames",
     [](HostProcessTest& t) -> std::string {
       tgawriter::Options rle;
       // In run-length data the bytes per row depend on the pixels, so the expected line stops
       // just before the row number.
       rle.imageType = 10;
       // Frame 2 of four is cut after 2000 bytes. It still counts as exported at its full 64x50,
       // so one damaged frame changes the status but not the number of files.
       for (int k = 0; k < 4; ++k)
         t.Write(fmt::format("seq/S{:02}.TGA", k),
                 k == 2 ? CutPicture(2000, rle) : tgawriter::EncodeTga(Marked(64, 50), rle));
       return "";
     },
     "$ZV export seq/S00.TGA --sequence -j 3 --out out",
     9,
     {"seq/S02.TGA): its pixel data ends in row "},
     "exported 4 of 4 frames",
     {{"out", std::nullopt},
      {"out/S00.png", Picture{64, 50, 3}},
      {"out/S01.png", Picture{64, 50, 3}},
      {"out/S02.png", Picture{64, 50, 3}},
      {"out/S03.png", Picture{64, 50, 3}}},
     {}},
    {"a sheet with a frame cut short",
     [](HostProcessTest& t) -> std::string {
       t.WriteSequence("seq", "S", ".TGA", 3);
       // Replaces the middle frame, so it has to follow WriteSequence. A whole file has 18 + 40 *
       // 30 * 3 = 3618 bytes; 1000 of them hold eight rows and part of the ninth.
       t.Write("seq/S01.TGA", tgawriter::CutShort(tgawriter::EncodeTga(Marked(40, 30), {}), 1000));
       return "";
     },
     "$ZV sheet seq/S00.TGA --sequence --out sheet.png",
     9,
     {"warning: frame 1 ("},
     "sheet of 3 frames (3 drawn)",
     {{"sheet.png", std::nullopt}},
     {}},
    {"a depth that draws nothing (type 2, depth 13)",
     [](HostProcessTest& t) -> std::
                                string {
                                  tgawriter::Options options;
                                  // The header is complete and its size is valid, so this is no
                                  // failure to read: a black 8x6 picture is written, along with a
                                  // warning and status 9.
                                  options.pixelDepth = 13;
                                  t.Write("d13.tga", tgawriter::EncodeTga(Marked(8, 6), options));
                                  return "";
                                },
     "$ZV render d13.tga --out d.png",
     9,
     {"warning: d13.tga: the plug-in draws nothing of 13-bit pixels of image type 2: the picture is black"},
     "",
     {{"d.png", Picture{8, 6, 3}}},
     {}},
    {"a PNG renamed as a frame of a sequence",
     [](HostProcessTest& t) -> std::
                                string {
                                  t.WriteSequence("seq", "S", ".TGA", 3);
                                  // A PNG begins with the byte 0x89 and then the letters PNG. A
                                  // Targa header keeps its image type in the third byte, so the N
                                  // is read as type 78, which the expected message names.
                                  const Ran ran = t.Bash("$ZV render seq/S02.TGA --out p.png && mv p.png seq/S02.TGA");
                                  return ran.status == 0 ? "" : "the PNG cannot be made: " + ran.err;
                                },
     "$ZV export seq/S00.TGA --sequence --out out",
     4,
     {"seq/S02.TGA): not a Targa file this plug-in reads: image type 78 (code 2)"},
     "exported 2 of 3 frames",
     {{"out", std::nullopt}, {"out/S00.png", Picture{40, 30, 3}}, {"out/S01.png", Picture{40, 30, 3}}},
     {}},
    {"a frame too wide to be drawn gets no size warning",
     [](HostProcessTest& t) -> std::
                                string {
                                  t.WriteSequence("seq", "S", ".TGA", 3);
                                  // One pixel more than the 2048 the message gives as the limit.
                                  // Since one line of standard error is expected, a further
                                  // warning about the frame's size would fail the row; S02 after
                                  // it must still be written.
                                  t.Write("seq/S01.TGA", tgawriter::EncodeTga(Marked(2049, 2), {}));
                                  return "";
                                },
     "$ZV export seq/S00.TGA --sequence --out out",
     5,
     {"seq/S01.TGA): picture wider than 2048 pixels (width 2049)"},
     "exported 2 of 3 frames",
     {{"out", std::nullopt}, {"out/S00.png", Picture{40, 30, 3}}, {"out/S02.png", Picture{40, 30, 3}}},
     {}},
    {"a failure line with no hint before it",
     [](HostProcessTest& t) -> std::
                                string {
                                  // A second frame lies beside the picture, and the command does
                                  // not ask for a sequence. With one line expected, nothing may be
                                  // said about it before the failure.
                                  t.WriteSequence("seq", "S", ".TGA", 2);
                                  return "";
                                },
     "$ZV render seq/S00.TGA --out nodir/x.png",
     8,
     {"nodir/x.png: "},
     "",
     {},
     {}},
    {"a frame folder removed during an export",
     [](HostProcessTest& t) -> std::string {
       SetUpBig(t);
       // The shell opens out/err for the export's messages before the program starts, so the
       // folder cannot be left for the export to make.
       fs::create_directories(t.Path("out"));
       return "";
     },
     "$ZV export big/B000.TGA --sequence --size 2000x2000 --out out/f 2> out/err & pid=$!\n"
     "while [ ! -e out/f/B001.png ]; do sleep 0.02; done\n"
     "rm -rf big; wait $pid",
     3,
     {},
     "",
     [] {
       // The script deletes the whole source folder, so the folder and all 400 frames are taken
       // out of the comparison. This lambda is called on the spot, once, when the table is built.
       std::map<std::string, std::optional<Picture>> gone = {{"big", std::nullopt}};
       for (int k = 0; k < kBigFrames; ++k) gone[fmt::format("big/B{:03}.TGA", k)] = std::nullopt;
       return gone;
     }(),
     VanishedFramesAreNamedByHostPath},
    {"out of memory while the module loads",
     [](HostProcessTest& t) -> std::
                                string {
                                  t.Write("pic.tga", Marked(40, 30));
                                  // The script appends the statuses and messages of its 29 runs
                                  // here, with limits from 6800 to 9600 KB in steps of 100.
                                  fs::create_directories(t.Path("out"));
                                  return kAddressSanitizer
                                             ? "a virtual memory limit does not leave AddressSanitizer room to start"
                                             : "";
                                },
     "for v in $(seq 6800 100 9600); do (ulimit -v $v; $ZV info pic.tga >/dev/null 2>>out/err; echo $? >> "
     "out/statuses); done; exit 0",
     0,
     {},
     "",
     {},
     OutOfMemoryIsSaidSo},
    {"the plug-in module as the output",
     [](HostProcessTest& t) -> std::
                                string {
                                  t.Write("pic.tga", Marked(40, 30));
                                  const std::string module = ReadFileText(KERVA_PLUGIN_PATH);
                                  // One file is both the plug-in and the output. The script starts
                                  // $ZORVANTE because $ZV already carries a --plugin option of its
                                  // own.
                                  t.Write("mod.png", std::vector<std::uint8_t>(module.begin(), module.end()));
                                  return "";
                                },
     "$ZORVANTE --plugin mod.png render pic.tga --out mod.png",
     2,
     {"mod.png: this is a file the command reads"},
     "",
     {},
     {}},
    {"a 32-bit picture rendered to PPM says its alpha is dropped",
     [](HostProcessTest& t) -> std::
                                string {
                                  // The input has alpha and PPM cannot hold it. The result must
                                  // have three channels, and the loss has to be stated on standard
                                  // output with -v.
                                  t.Write("a.tga", HalfAlpha(), WithAttributes(3));
                                  return "";
                                },
     "$ZV render a.tga --out a.ppm -v",
     0,
     {},
     "as PPM RGB (its alpha dropped: PPM holds none",
     {{"a.ppm", Picture{8, 6, 3}}},
     {}},
    {"a module file cut short",
     [](HostProcessTest& t) -> std::
                                string {
                                  t.Write("pic.tga", Marked(40, 30));
                                  const std::string module = ReadFileText(KERVA_PLUGIN_PATH);
                                  // The module must be longer than 10000 bytes, or the end
                                  // iterator would lie past the string. The message repeats this
                                  // length, so the two numbers change together.
                                  t.Write("cut.qlx", std::vector<std::uint8_t>(module.begin(), module.begin() + 10000));
                                  return "";
                                },
     "$ZORVANTE --plugin cut.qlx info pic.tga",
     1,
     {"cannot load plug-in cut.qlx: not a module file: cut short: 10000 bytes"},
     "",
     {},
     {}},
    {"control characters in a name",
     [](HostProcessTest&) -> std::string { return ""; },
     "$ZV info $'a\\e[2Jb.tga'",
     3,
     {"a\\x1b[2Jb.tga: no such file"},
     "",
     {},
     {}},
    {"control characters in the names of a summary",
     [](HostProcessTest& t) -> std::
                                string {
                                  // The hex escape ends at the bracket, which is no hex digit, so
                                  // the name holds one raw escape byte. The file keeps that byte
                                  // in its name; grep -v drops lines with a raw escape, so the
                                  // expected text is found only if the summary spells it out.
                                  t.Write("a\x1b[2Jb.tga", Marked(40, 30));
                                  return "";
                                },
     "$ZV render $'a\\e[2Jb.tga' --out $'o\\e[2J.png' | grep -v $'\\e'",
     0,
     {},
     "rendered a\\x1b[2Jb.tga at 40x30 to o\\x1b[2J.png",
     {{"o\x1b[2J.png", Picture{40, 30, 3}}},
     {}},
    {"an empty path",
     [](HostProcessTest&) -> std::string { return ""; },
     "$ZV info ''",
     2,
     {"the picture's path is empty"},
     "",
     {},
     {}},
    {"a loop of symbolic links",
     [](HostProcessTest& t) -> std::
                                string {
                                  // Each link names the other, and the first may be made while its
                                  // target is still missing. Following either one never reaches a
                                  // file.
                                  return symlink("loop2.tga", t.Path("loop1.tga").c_str()) == 0 &&
                                                 symlink("loop1.tga", t.Path("loop2.tga").c_str()) == 0
                                             ? ""
                                             : "no symbolic links";
                                },
     "$ZV info loop1.tga",
     3,
     {"loop1.tga: a loop of symbolic links"},
     "",
     {},
     {}},
    {"a climb out of a folder that is not there",
     [](HostProcessTest& t) -> std::
                                string {
                                  // The picture is really there, so a program that merely struck
                                  // out "missing/.." from the text would find it. The failure is
                                  // due because the folder before the \"..\" does not exist.
                                  t.Write("pic.tga", Marked(40, 30));
                                  return "";
                                },
     "$ZV info missing/../pic.tga",
     3,
     {"missing is not a folder, so the \"..\" after it leads nowhere"},
     "",
     {},
     {}},
    {"--loops 0",
     [](HostProcessTest& t) -> std::
                                string {
                                  // The picture is valid, so status 2 can only come from the
                                  // option's value.
                                  t.Write("pic.tga", Marked(40, 30));
                                  return "";
                                },
     "$ZV play pic.tga --loops 0",
     2,
     {"--loops 0: expected a number of times, 1 or more"},
     "",
     {},
     {}},
    {"--frame ''",
     [](HostProcessTest& t) -> std::
                                string {
                                  // The empty value must be refused as such and not read as frame
                                  // 0, which would succeed for this picture.
                                  t.Write("pic.tga", Marked(40, 30));
                                  return "";
                                },
     "$ZV render pic.tga --frame '' --out a.png",
     2,
     {"--frame \"\": expected a frame number"},
     "",
     {},
     {}},
    {"--time beyond any time",
     [](HostProcessTest& t) -> std::
                                string {
                                  // The number is past what a 64-bit integer can hold, so it has
                                  // to be refused and not wrapped or cut to some valid time.
                                  t.Write("pic.tga", Marked(40, 30));
                                  return "";
                                },
     "$ZV render pic.tga --time 99999999999999999999 --out a.png",
     2,
     {"--time 99999999999999999999: expected a host time"},
     "",
     {},
     {}},
};

TEST_F(HostProcessTest, EveryCaseEndsWithItsStatusItsLinesAndNoFileLost) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // The framework has already called SetUp once for the test. Ending that and starting anew
    // gives each row an empty folder and leaves the calls paired for the framework's own TearDown.
    TearDown();
    SetUp();
    // A reason for skipping is printed and the next row goes on, so a machine without root or
    // mounts still runs the others.
    if (const std::string skip = row.setup(*this); !skip.empty()) {
      std::cout << "row not run here: " << row.name << ": " << skip << "\n";
      continue;
    }
    // Taken after the setup, so the row's own files are the starting point and the script alone
    // answers for differences.
    const Tree before = Snapshot(directory_);
    const Ran ran = Bash(row.script);
    EXPECT_EQ(ran.status, row.status) << ran.err;

    const std::vector<std::string> lines = Lines(ran.err);
    if (row.status < 128) {
      EXPECT_EQ(lines.size(), row.err.size()) << ran.err;
      // A wrong number of lines has been reported by now but does not stop the test, so the
      // shorter length keeps both indexes in range.
      for (std::size_t i = 0; i < std::min(lines.size(), row.err.size()); ++i) {
        // The fail function in the scripts prints this prefix too, so a failed check inside a
        // script shows up as an ordinary unexpected line, with status 99.
        EXPECT_EQ(lines[i].rfind("zorvante: ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(row.err[i]), std::string::npos) << lines[i];
      }
    } else {
      // A stopped run's last line says so; nothing else is on standard error but the progress line.
      if (!row.err.empty()) {
        // back() on an empty vector is undefined, so this has to stop the test before the loop.
        // With an empty row.err the loop body never runs.
        ASSERT_FALSE(lines.empty());
      }
      for (const std::string& part : row.err) EXPECT_NE(lines.back().find(part), std::string::npos) << lines.back();
    }
    EXPECT_EQ(ran.err.find('\x1b'), std::string::npos) << "a raw escape on standard error";
    if (!row.out.empty()) {
      EXPECT_NE(ran.out.find(row.out), std::string::npos) << ran.out;
    }

    Tree after = Snapshot(directory_);
    // Each entry handled here is erased from after, so that the last loop sees just what the row
    // did not announce.
    for (const auto& [name, picture] : row.changed) {
      SCOPED_TRACE(name);
      if (!picture) {
        // Without a picture the name is left out of both comparisons whatever is there. This
        // serves for a folder the run creates, a source it deletes, or a result whose size is not
        // stated.
        after.erase(name);
        continue;
      }
      // A failed assertion leaves the whole test, so the rows after this one are not run.
      ASSERT_TRUE(after.count(name)) << "missing";
      const auto decoded = ReadPicture(directory_ / name);
      ASSERT_TRUE(decoded) << "not a whole picture";
      EXPECT_EQ(decoded->width, picture->width);
      EXPECT_EQ(decoded->height, picture->height);
      EXPECT_EQ(decoded->channels, picture->channels);
      after.erase(name);
    }
    if (row.more) {
      row.more(directory_, ran);
      // Files below out/ have been judged by the row's own check, so they are dropped. The folder
      // out itself has no slash and stays, which is why such rows list it as changed or make it in
      // setup. Files put below out/ by a setup would be missed in the next loop, so setups place
      // theirs elsewhere.
      std::erase_if(after, [](const auto& entry) { return entry.first.rfind("out/", 0) == 0; });
    }
    for (const auto& [name, content] : before)
      if (row.changed.count(name) == 0) {
        // at throws for a missing name, so count has to come first; a deleted file then fails as a
        // changed one does.
        EXPECT_TRUE(after.count(name) && after.at(name) == content) << name << " changed";
      }
    // What is left in after was either there before or is a file nobody announced, such as a
    // temporary one.
    for (const auto& [name, content] : after) EXPECT_TRUE(before.count(name)) << name << " is new";
  }
}

}  // namespace
