// Host faults over the whole fixture set: each allocation failing in turn, HostOpenFile and the
// system's OpenFile failing in turn, frame files vanishing or changing between XGETINFO and
// XGETVIDEO, reads that stop after every byte count of small files, and moving memory. Each case
// must give the code its fault documents and leave nothing behind: the session checks every entry
// call for open files, the free-handle count, blocks, the file record and guard bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "road.h"
#include "tga/sequence.h"
#include "tgawriter/tga_writer.h"
#include "win16/faults.h"

namespace {

using kerva_fuzz::Dest;
using kerva_fuzz::Fixture;
using kerva_fuzz::RoadOptions;
using kerva_fuzz::Session;

constexpr std::uint8_t kOk = host::kResultOk;
constexpr std::uint8_t kBadFile = host::kResultBadFile;
constexpr std::uint8_t kBadType = host::kResultBadType;
constexpr std::uint8_t kNoResource = host::kResultNoResource;
constexpr std::int32_t kFrame = tga::kFrameTime;

const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> set = kerva_fuzz::FixtureSet();
  return set;
}

// One small fixture of each format and packet option is cut after every byte.
constexpr std::size_t kSmallFile = 256;
bool CutAfterEveryByte(const Fixture& fixture) {
  return fixture.bytes.size() <= kSmallFile && fixture.name.find("-5x3-bl") != std::string::npos &&
         fixture.name.find("-cut") == std::string::npos;
}

// One entry call of the scenario and the service calls it made.
struct Step {
  std::uint8_t code = 0;
  std::size_t firstCall = 0;
  std::size_t endCall = 0;
};

// XGETINFO of the still and of the sequence, XGETVIDEO of the still (frame 0) and of the
// sequence's frame 1 (its own file).
struct Scenario {
  Step infoStill, infoSequence, videoStill, videoFrame1;
  std::vector<std::uint8_t> stillPicture, frame1Picture;
};

template <class Call>
Step Run(Session& session, Call call) {
  Step step;
  step.firstCall = session.host().calls().size();
  step.code = call();
  step.endCall = session.host().calls().size();
  return step;
}

Scenario RunScenario(Session& session) {
  Scenario s;
  s.infoStill = Run(session, [&] { return session.Info(session.still()); });
  s.infoSequence = Run(session, [&] { return session.Info(session.sequence()); });
  s.videoStill = Run(session, [&] { return session.Video(session.still(), 0, Dest::kSame, &s.stillPicture); });
  s.videoFrame1 =
      Run(session, [&] { return session.Video(session.sequence(), kFrame, Dest::kSmaller, &s.frame1Picture); });
  return s;
}

// True when a call of service in the step gave a failure (a null block, a negative handle).
bool Failed(Session& session, const Step& step, host::Service service) {
  const auto& calls = session.host().calls();
  for (std::size_t i = step.firstCall; i < step.endCall && i < calls.size(); ++i)
    if (calls[i].service == service && calls[i].result <= 0) return true;
  return false;
}

std::size_t CountCalls(Session& session, host::Service service) {
  const auto& calls = session.host().calls();
  return static_cast<std::size_t>(std::count_if(
      calls.begin(), calls.end(), [&](const zorvante::ServiceCall& call) { return call.service == service; }));
}

Scenario Baseline(const Fixture& fixture, bool moving) {
  Session session(fixture.bytes, RoadOptions{2, moving, 0});
  Scenario s = RunScenario(session);
  EXPECT_FALSE(session.violation()) << *session.violation();
  return s;
}

// What a video step gives when its file's import may have failed.
std::uint8_t VideoAfter(const Step& info, std::uint8_t baseline) { return info.code == kOk ? baseline : kBadFile; }

class FaultMatrix : public ::testing::TestWithParam<bool> {
 protected:
  RoadOptions Options(int frames = 2) const { return RoadOptions{frames, GetParam(), 0}; }
  void Count(int cases) { RecordProperty("cases", cases); }
};

// The n-th allocation of the plug-in fails, for n = 0, 1, ... until the scenario makes fewer.
// The image record's HostAllocHandle failing gives 3 and imports nothing; a colour-map buffer
// failing changes no code.
TEST_P(FaultMatrix, EachAllocationFailingInTurn) {
  int cases = 0;
  for (const Fixture& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.name);
    const Scenario baseline = Baseline(fixture, GetParam());
    for (std::uint32_t n = 0;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      Session session(fixture.bytes, Options());
      const std::uint32_t start = session.host().memory().allocations();
      session.host().memory().FailAllocationAt(n);
      const Scenario s = RunScenario(session);
      ASSERT_FALSE(session.violation()) << *session.violation();
      if (session.host().memory().allocations() - start <= n) break;
      ++cases;
      const auto infoCode = [&](const Step& step, std::uint8_t base) {
        return Failed(session, step, host::Service::kHostAllocHandle) ? kNoResource : base;
      };
      EXPECT_EQ(s.infoStill.code, infoCode(s.infoStill, baseline.infoStill.code));
      EXPECT_EQ(s.infoSequence.code, infoCode(s.infoSequence, baseline.infoSequence.code));
      EXPECT_EQ(s.videoStill.code, VideoAfter(s.infoStill, baseline.videoStill.code));
      EXPECT_EQ(s.videoFrame1.code, VideoAfter(s.infoSequence, baseline.videoFrame1.code));
    }
  }
  Count(cases);
}

// HostOpenFile fails for its n-th call: XGETINFO gives 3, XGETVIDEO 1, and nothing is closed
// that was not opened.
TEST_P(FaultMatrix, HostOpenFileFailingInTurn) {
  int cases = 0;
  for (const Fixture& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.name);
    const Scenario baseline = Baseline(fixture, GetParam());
    for (std::uint32_t n = 0;; ++n) {
      SCOPED_TRACE("open " + std::to_string(n));
      Session session(fixture.bytes, Options());
      session.host().FailOpenAt(n);
      const Scenario s = RunScenario(session);
      ASSERT_FALSE(session.violation()) << *session.violation();
      if (CountCalls(session, host::Service::kHostOpenFile) <= n) break;
      ++cases;
      const auto failed = [&](const Step& step) { return Failed(session, step, host::Service::kHostOpenFile); };
      EXPECT_EQ(s.infoStill.code, failed(s.infoStill) ? kNoResource : baseline.infoStill.code);
      EXPECT_EQ(s.infoSequence.code, failed(s.infoSequence) ? kNoResource : baseline.infoSequence.code);
      EXPECT_EQ(s.videoStill.code, failed(s.videoStill) ? kBadFile : VideoAfter(s.infoStill, baseline.videoStill.code));
      EXPECT_EQ(s.videoFrame1.code,
                failed(s.videoFrame1) ? kBadFile : VideoAfter(s.infoSequence, baseline.videoFrame1.code));
    }
  }
  Count(cases);
}

// The system's OpenFile fails for its n-th call: the host's own opens, the sequence's frame count
// and the frame file. A frame that cannot be counted shortens the duration; one that cannot be
// opened gives 1. The same when the open runs out of memory: no exception comes out of the
// plug-in's entries.
TEST_P(FaultMatrix, SystemOpenFailingInTurn) {
  using Planned = std::optional<std::uint32_t> win16::faults::Plan::*;
  const std::pair<const char*, Planned> kFailures[] = {
      {"refused", &win16::faults::Plan::failOpenAt},
      {"out of memory", &win16::faults::Plan::openOutOfMemoryAt},
  };
  int cases = 0;
  for (const auto& [failure, planned] : kFailures)
    for (const Fixture& fixture : Fixtures()) {
      SCOPED_TRACE(failure);
      SCOPED_TRACE(fixture.name);
      const Scenario baseline = Baseline(fixture, GetParam());
      for (std::uint32_t n = 0;; ++n) {
        SCOPED_TRACE("system open " + std::to_string(n));
        Session session(fixture.bytes, Options());
        win16::faults::ResetCounters();
        win16::faults::Plan plan;
        plan.*planned = n;
        win16::faults::Set(plan);
        const Scenario s = RunScenario(session);
        const std::uint32_t opens = win16::faults::Get().openCalls;
        win16::faults::Clear();
        ASSERT_FALSE(session.violation()) << *session.violation();
        if (opens <= n) break;
        ++cases;
        const auto failed = [&](const Step& step) { return Failed(session, step, host::Service::kHostOpenFile); };
        EXPECT_EQ(s.infoStill.code, failed(s.infoStill) ? kNoResource : baseline.infoStill.code);
        EXPECT_EQ(s.infoSequence.code, failed(s.infoSequence) ? kNoResource : baseline.infoSequence.code);
        EXPECT_EQ(s.videoStill.code,
                  failed(s.videoStill) ? kBadFile : VideoAfter(s.infoStill, baseline.videoStill.code));
        const std::uint8_t frame1 = VideoAfter(s.infoSequence, baseline.videoFrame1.code);
        EXPECT_TRUE(s.videoFrame1.code == frame1 || s.videoFrame1.code == kBadFile) << int{s.videoFrame1.code};
        if (failed(s.videoFrame1)) {
          EXPECT_EQ(s.videoFrame1.code, kBadFile);
        }
      }
    }
  Count(cases);
}

// Frame files that change on the disk after the sequence was imported (three frames counted).
struct DiskChange {
  const char* name;
  int frame;              // the file changed
  std::int32_t time;      // the fetch made afterwards
  std::uint8_t expected;  // its code
  enum Kind { kRemove, kCut, kType, kWidth } kind;
  std::size_t length = 0;  // kCut: bytes kept
};

constexpr DiskChange kDiskChanges[] = {
    {"frame 1 removed", 1, kFrame, kBadFile, DiskChange::kRemove},
    {"frame 1 emptied", 1, kFrame, kNoResource, DiskChange::kCut, 0},
    {"frame 1 cut to 17 bytes", 1, kFrame, kNoResource, DiskChange::kCut, 17},
    {"frame 1 cut to its header", 1, kFrame, kOk, DiskChange::kCut, 18},
    {"frame 1 of image type 0", 1, kFrame, kBadType, DiskChange::kType},
    {"frame 1 wider than 2048", 1, kFrame, kBadFile, DiskChange::kWidth},
    {"frame 2 removed", 2, 2 * kFrame, kBadFile, DiskChange::kRemove},
    {"frame 2 removed, frame 1 drawn", 2, kFrame, kOk, DiskChange::kRemove},
    {"frame 0 removed", 0, 0, kBadFile, DiskChange::kRemove},
    {"frame 0 removed, frame 1 asked for", 0, kFrame, kBadFile, DiskChange::kRemove},
};

TEST_P(FaultMatrix, FrameFilesChangingAfterImport) {
  int cases = 0;
  for (const Fixture& fixture : Fixtures()) {
    if (kerva_fuzz::ExpectedInfoCode(fixture.bytes) != kOk) continue;
    SCOPED_TRACE(fixture.name);
    for (const DiskChange& change : kDiskChanges) {
      SCOPED_TRACE(change.name);
      Session session(fixture.bytes, Options(3));
      ASSERT_EQ(session.Info(session.sequence()), kOk);
      ASSERT_EQ(session.lastInfo().duration, 3u * kFrame);
      const std::filesystem::path path = session.FramePath(change.frame);
      std::vector<std::uint8_t> bytes = fixture.bytes;
      std::error_code error;
      switch (change.kind) {
        case DiskChange::kRemove:
          std::filesystem::remove(path, error);
          break;
        case DiskChange::kCut:
          bytes = tgawriter::CutShort(bytes, change.length);
          break;
        case DiskChange::kType:
          bytes[tgawriter::kOffsetImageType] = 0;
          break;
        case DiskChange::kWidth:
          tgawriter::PutLe16(bytes, tgawriter::kOffsetWidth, 2049);
          break;
      }
      if (change.kind != DiskChange::kRemove) {
        ASSERT_TRUE(tgawriter::WriteFile(path, bytes));
      }
      ++cases;
      EXPECT_EQ(session.Video(session.sequence(), change.time, Dest::kSame), change.expected);
      // A failed frame leaves the image record as it was, so frame 0 still draws.
      if (change.frame != 0) {
        EXPECT_EQ(session.Video(session.sequence(), 0, Dest::kOne), kOk);
      }
      EXPECT_FALSE(session.violation()) << *session.violation();
    }
  }
  Count(cases);
}

// Every file's reads stop after n bytes, for every n up to the size of a small file: from
// the start (a header cut short gives 1, pixel data cut short still draws) and only after the
// import (a sequence frame's header cut short gives 3).
TEST_P(FaultMatrix, ReadsStoppingAfterEveryByteCount) {
  int cases = 0;
  for (const Fixture& fixture : Fixtures()) {
    if (!CutAfterEveryByte(fixture)) continue;
    SCOPED_TRACE(fixture.name);
    const Scenario baseline = Baseline(fixture, GetParam());
    for (std::size_t n = 0; n <= fixture.bytes.size(); ++n) {
      SCOPED_TRACE("reads stop after " + std::to_string(n) + " bytes");
      const bool headerRead = n >= static_cast<std::size_t>(tgawriter::kHeaderBytes);
      win16::faults::Plan plan;
      plan.readLimit = static_cast<std::int64_t>(n);
      {
        Session session(fixture.bytes, Options());
        win16::faults::Set(plan);
        const Scenario s = RunScenario(session);
        win16::faults::Clear();
        ASSERT_FALSE(session.violation()) << *session.violation();
        EXPECT_EQ(s.infoStill.code, headerRead ? baseline.infoStill.code : kBadFile);
        EXPECT_EQ(s.infoSequence.code, headerRead ? baseline.infoSequence.code : kBadFile);
        EXPECT_EQ(s.videoStill.code, VideoAfter(s.infoStill, baseline.videoStill.code));
        EXPECT_EQ(s.videoFrame1.code, VideoAfter(s.infoSequence, baseline.videoFrame1.code));
        if (n == fixture.bytes.size()) {
          EXPECT_EQ(s.stillPicture, baseline.stillPicture);
          EXPECT_EQ(s.frame1Picture, baseline.frame1Picture);
        }
      }
      {
        Session session(fixture.bytes, Options());
        const std::uint8_t imported = session.Info(session.sequence());
        win16::faults::Set(plan);
        const std::uint8_t frame1 = session.Video(session.sequence(), kFrame, Dest::kOne);
        const std::uint8_t frame0 = session.Video(session.sequence(), 0, Dest::kOne);
        win16::faults::Clear();
        ASSERT_FALSE(session.violation()) << *session.violation();
        // Every frame of a sequence, frame 0 too, is drawn from its own header, read again.
        if (imported == kOk) {
          EXPECT_EQ(frame1, headerRead ? kOk : kNoResource);
          EXPECT_EQ(frame0, headerRead ? kOk : kNoResource);
        }
      }
      cases += 2;
    }
  }
  Count(cases);
}

// Moving memory changes nothing that the plug-in gives: codes and pictures are those of fixed
// memory (and the session finds no stale address through ASan and the poisoned old copies).
TEST(FaultMatrixMoving, MovingMemoryDrawsTheSame) {
  int cases = 0;
  for (const Fixture& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.name);
    const Scenario fixed = Baseline(fixture, false);
    const Scenario moving = Baseline(fixture, true);
    EXPECT_EQ(moving.infoStill.code, fixed.infoStill.code);
    EXPECT_EQ(moving.infoSequence.code, fixed.infoSequence.code);
    EXPECT_EQ(moving.videoStill.code, fixed.videoStill.code);
    EXPECT_EQ(moving.videoFrame1.code, fixed.videoFrame1.code);
    EXPECT_EQ(moving.stillPicture, fixed.stillPicture);
    EXPECT_EQ(moving.frame1Picture, fixed.frame1Picture);
    ++cases;
  }
  RecordProperty("cases", cases);
}

std::string MemoryName(const ::testing::TestParamInfo<bool>& param) { return param.param ? "Moving" : "Fixed"; }

INSTANTIATE_TEST_SUITE_P(Memory, FaultMatrix, ::testing::Bool(), MemoryName);

}  // namespace
