// What the program says about a numbered sequence beyond what the plug-in counts: a still whose
// name goes on in numbered files, a clip that ends although files follow (a gap, a number that
// would need another digit), frames of another size.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "program_test.h"

namespace {

using kerva_cli_test::Marked;
using kerva_cli_test::Outcome;
using kerva_cli_test::ProgramTest;

// Writes small numbered TGA files into the test's folder, runs the program's commands over them
// and compares what they say about the sequence. Frames makes files of one size, and a test adds
// one of another size with Write. Hints and warnings are expected on standard error, while info
// with --sequence or --json-lines reports on standard output. One test counts file opens with
// OpenWatch, which has to start after the files are written and be emptied between runs.
class SequenceHintsTest : public ProgramTest {
 protected:
  void Frames(const std::vector<std::string>& names, std::uint16_t width = 4, std::uint16_t height = 3) {
    for (const std::string& name : names) Write(name, Marked(width, height));
  }
};

TEST_F(SequenceHintsTest, EachCommandSaysWhatTheNamesHoldOnStandardError) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::string first;
    bool sequence;
    std::string says;  // on standard error, from every command
  } cases[] = {
      {"a still that starts a sequence",
       {"CLIP001.TGA", "CLIP002.TGA", "CLIP003.TGA"},
       "CLIP001.TGA",
       false,
       "zorvante: hint: CLIP001.TGA looks like the first frame of a numbered sequence of 3 frames: add --sequence\n"},
      {"a still that stops at a gap",
       {"G1.TGA", "G2.TGA", "G4.TGA"},
       "G1.TGA",
       false,
       "zorvante: hint: G1.TGA looks like the first frame of a numbered sequence of 2 frames: add --sequence\n"},
      {"a widened number",
       {"F8.TGA", "F9.TGA", "F10.TGA", "F11.TGA"},
       "F8.TGA",
       true,
       "F8.TGA: the clip ends after frame 1 (F9.TGA): its number has 1 digit and cannot grow into F10.TGA, which "
       "follows\n"},
      {"a gap",
       {"S01.TGA", "S02.TGA", "s05.tga", "S07.TGA"},
       "S01.TGA",
       true,
       "S01.TGA: the clip ends after frame 1 (S02.TGA): S03.TGA is missing; the next file that exists is s05.tga\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, since names left by the case before could be taken
    // for neighbours of this one's files.
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
    Frames(c.files);
    const std::string first = Path(c.first).string();
    std::vector<std::vector<std::string>> commands = {{"info", first},
                                                      {"export", first, "-o", Path("out").string()},
                                                      {"sheet", first, "-o", Path("sheet.png").string()},
                                                      {"play", first}};
    // render is tried only on the cases that open a still, where the hint is expected.
    if (!c.sequence) commands.push_back({"render", first, "-o", Path("one.png").string()});
    for (auto& args : commands) {
      if (c.sequence) args.push_back("--sequence");
      SCOPED_TRACE(args[0]);
      const Outcome outcome = Run(args);
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      // info on a sequence gives the clip's end as a line of its summary. The text after the first
      // ": " is what both forms share: "S01.TGA: the clip ends..." is cut at 7 + 2 = 9, which
      // leaves "the clip ends...".
      if (args[0] == "info" && c.sequence) {
        EXPECT_NE(outcome.out.find("  clip end   " + c.says.substr(c.says.find(": ") + 2)), std::string::npos)
            << outcome.out;
      } else {
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
      }
    }
  }
}

TEST_F(SequenceHintsTest, FramesOfAnotherSizeAreNamedAndQuietKeepsWarnings) {
  Frames({"M0.TGA", "M1.TGA", "M3.TGA"});
  // Fills the number left out above, so the run M0 to M3 has no gap and the odd size falls on
  // frame 2, counted from 0.
  Write("M2.TGA", Marked(8, 5));
  const std::string warning = "zorvante: warning: " + Path("M0.TGA").string() +
                              ": frame 2 (M2.TGA) is 8x5, not 4x3 like frame 0: it is drawn scaled\n";
  for (const char* command : {"export", "sheet", "play"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, Path("M0.TGA").string(), "--sequence", "-q"};
    // play is given no output; sheet gets a picture file and export the path "out".
    if (std::string(command) != "play")
      args.insert(args.end(), {"-o", Path(std::string(command) == "sheet" ? "s.png" : "out").string()});
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "") << "-q leaves no summary";
    // Equality, not a search: the warning has to come once and with nothing around it, even under
    // -q.
    EXPECT_EQ(outcome.err, warning);
  }
  // In JSON the same sentence stands in the otherSizes array, without the "zorvante: warning:"
  // prefix and the path.
  const Outcome info = Run({"info", Path("M0.TGA").string(), "--sequence", "--json-lines"});
  EXPECT_NE(info.out.find("\"otherSizes\":[\"frame 2 (M2.TGA) is 8x5, not 4x3 like frame 0: it is drawn scaled\"]"),
            std::string::npos)
      << info.out;

  // Without --sequence, -q leaves out the hint as well.
  const Outcome quiet = Run({"-q", "export", Path("M0.TGA").string(), "-o", Path("out").string()});
  EXPECT_EQ(quiet.status, 0);
  // Joining the two streams checks in one comparison that both are empty.
  EXPECT_EQ(quiet.out + quiet.err, "");
}

// How many times each file of a folder was opened while a run went on, by its name.
class OpenWatch {
 public:
  // IN_NONBLOCK lets Take stop when the queue is empty, as read then returns -1 instead of
  // waiting. IN_CLOEXEC keeps the descriptor out of programs started while the watch is alive.
  explicit OpenWatch(const std::filesystem::path& folder) : watch_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(watch_, 0);
    // A watch on a folder also reports opens of the files in it, each with the file's name, so one
    // watch covers the whole sequence.
    EXPECT_GE(inotify_add_watch(watch_, folder.c_str(), IN_OPEN), 0);
  }
  ~OpenWatch() { close(watch_); }
  // The descriptor is closed in the destructor, so a copy would close it a second time.
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // Reading takes the events off the queue, so each call counts only the opens since the call
  // before.
  std::map<std::string, int> Take() {
    std::map<std::string, int> opens;
    // The buffer is read as inotify_event records, so it needs their alignment. One read can
    // return several records.
    alignas(inotify_event) char events[16384];
    for (ssize_t got = 0; (got = read(watch_, events, sizeof events)) > 0;)
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        // An event with no name is about the folder itself and is not counted.
        if (event->len != 0) ++opens[event->name];
        // Records vary in length: len counts the name with its padding, so the next record starts
        // that far after the fixed part.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    return opens;
  }

 private:
  int watch_;
};

// The frames are counted without opening their files, and the look for frames of another size
// reads each file once (info), or takes the header the host read to draw the frame (play: the
// host's look before the draw and the plug-in's own open, no third); a frame drawn once the strip
// was widened is read by the look itself.
TEST_F(SequenceHintsTest, FrameFilesAreOpenedOnceToImportAndNoMoreThanTwiceToPlay) {
  Frames({"M0.TGA", "M1.TGA", "M3.TGA", "M4.TGA"});
  Write("M2.TGA", Marked(8, 5));
  const std::string warning = "frame 2 (M2.TGA) is 8x5, not 4x3 like frame 0: it is drawn scaled";
  // Started only now, so that writing the frames above does not count as opening them.
  OpenWatch watch(directory_);
  const Outcome info = Run({"info", Path("M0.TGA").string(), "--sequence"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find(warning), std::string::npos) << info.out;
  // Emptying the queue here keeps the opens made by info out of the count for play.
  const std::map<std::string, int> imported = watch.Take();
  for (const char* name : {"M1.TGA", "M2.TGA", "M3.TGA", "M4.TGA"}) {
    SCOPED_TRACE(name);
    // A file that was never opened has no entry and counts as 0; at alone would throw on it.
    EXPECT_EQ(imported.contains(name) ? imported.at(name) : 0, 1);
  }

  const Outcome play = Run({"play", Path("M0.TGA").string(), "--sequence", "-q"});
  EXPECT_EQ(play.status, 0) << play.err;
  EXPECT_EQ(play.err, "zorvante: warning: " + Path("M0.TGA").string() + ": " + warning + "\n");
  const std::map<std::string, int> played = watch.Take();
  for (const char* name : {"M1.TGA", "M2.TGA", "M3.TGA", "M4.TGA"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(played.contains(name) ? played.at(name) : 0, 2);
  }
}

TEST_F(SequenceHintsTest, NamesThatGoNowhereGetNoHint) {
  // Three ways to have no next frame: ONLY7 has no ONLY8 beside it, PLAIN has no number to step,
  // and N1 is followed by N3, so its run would be one frame long.
  Frames({"ONLY7.TGA", "PLAIN.TGA", "N1.TGA", "N3.TGA"});
  for (const char* name : {"ONLY7.TGA", "PLAIN.TGA", "N1.TGA"}) {
    SCOPED_TRACE(name);
    const Outcome outcome = Run({"info", "--json-lines", Path(name).string()});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find("\"hint\":null,\"clipEnd\":null,\"otherSizes\":[]"), std::string::npos) << outcome.out;
  }
  // The same N1 opened as a sequence does report the gap: the clip holds frame 0 alone and N3 is
  // named as the next file.
  const Outcome sequence = Run({"info", "--sequence", Path("N1.TGA").string(), "--json-lines"});
  EXPECT_NE(
      sequence.out.find("\"clipEnd\":\"the clip ends after frame 0 (N1.TGA): N2.TGA is missing; the next file that "
                        "exists is N3.TGA\""),
      std::string::npos)
      << sequence.out;
}

}  // namespace
