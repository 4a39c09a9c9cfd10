// Recording the pad reads, replaying them, and the frame-time log over the
// injected clock.
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "input_world.h"
#include "kit/fake_clock.h"
#include "kit/planted.h"
#include "kit/temp_folder.h"

namespace {
using namespace input_world;
using zvk::input::PlayerInput;

std::string text_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_records(const std::filesystem::path& path, const std::vector<std::array<std::uint32_t, 8>>& records) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& r : records) out.write(reinterpret_cast<const char*>(r.data()), 32);
}

std::uint32_t bits(float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

class Recording : public InputWorld {
 protected:
  // Three sweeps of changing keys.
  std::vector<std::array<Pad, 4>> play_keys() {
    std::vector<std::array<Pad, 4>> out;
    key(kKeyA);
    out.push_back(sweep());
    key(kKeyUp);
    key(kKeyB);
    out.push_back(sweep());
    key(kKeyA, false);
    out.push_back(sweep());
    return out;
  }
  std::filesystem::path file = folder / "input.rec";
};

TEST_F(Recording, AReplayHandsOutTheRecordedReadsInOrder) {
  std::vector<std::array<Pad, 4>> recorded;
  {
    kit::EnvOverride rec("KORVANE_INPUTREC", file.string());
    recorded = play_keys();
  }
  EXPECT_EQ(std::filesystem::file_size(file), 3u * 4u * 32u);
  zvk::input::reset_for_tests();
  keys.fill(0);
  kit::EnvOverride play("KORVANE_INPUTPLAY", file.string());
  kit::EnvOverride rec("KORVANE_INPUTREC", (folder / "second.rec").string());
  ::testing::internal::CaptureStderr();
  for (const std::array<Pad, 4>& expected : recorded) EXPECT_EQ(sweep(), expected);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(zvk::input::is_replaying());
  EXPECT_FALSE(std::filesystem::exists(folder / "second.rec"));  // the replay wins
  EXPECT_EQ(recorded[1][0], (Pad{true, 0xC000, 0.0f, 1.0f}));
}

TEST_F(Recording, AShortReplayReportsEachMismatchAndItsEndOnce) {
  write_records(file, {{0, 1, 0x8000, 0, 0, 0, 0, 0}, {1, 1, 0x4000, 0, 0, 0, 0, 0}});
  kit::EnvOverride play("KORVANE_INPUTPLAY", file.string());
  ::testing::internal::CaptureStderr();
  std::array<Pad, 4> first = sweep();
  std::array<Pad, 4> second = sweep();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first[0], (Pad{true, 0x8000, 0, 0}));
  EXPECT_EQ(first[1], (Pad{true, 0x4000, 0, 0}));
  EXPECT_EQ(first[2], Pad{});  // past the end: port 0 present and empty, the rest absent
  EXPECT_EQ(first[3], Pad{});
  EXPECT_EQ(second, (std::array<Pad, 4>{Pad{true, 0, 0, 0}, Pad{}, Pad{}, Pad{}}));
  EXPECT_EQ(err, "[ZVK] input replay: end of the recording\n");
}

TEST_F(Recording, RecordsForOtherPortsAreReportedAndStillUsed) {
  write_records(file, {{0, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 0, 0, 0, 0, 0}, {1, 1, 3, 0, 0, 0, 0, 0}});
  kit::EnvOverride play("KORVANE_INPUTPLAY", file.string());
  ::testing::internal::CaptureStderr();
  std::array<Pad, 4> pads = sweep();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(pads[1].buttons, 2);
  EXPECT_EQ(pads[2].buttons, 3);
  EXPECT_FALSE(pads[3].present);
  // One line a run, not one a read: a recording of other ports mismatches
  // at nearly every read.
  EXPECT_EQ(err,
            "[ZVK] input replay: read for port 1, recorded port 0 (further mismatches not said)\n"
            "[ZVK] input replay: end of the recording\n");
}

// Only a regular file is replayed: a named pipe with no writer is never
// opened (its open would hold the game thread), and a folder or a missing
// file is named for what it is, once; the pads then read as without a replay.
TEST_F(Recording, AReplayThatIsNoFileIsNamedAndNeverOpened) {
  const std::filesystem::path play_file = folder / "play.rec";
  struct Case {
    const char* name;
    std::function<void()> place;
    std::string why;
  };
  const Case cases[] = {
      {"fifo", [&] { kit::place_non_file(play_file, kit::NonFile::Fifo); }, "it's a named pipe, not a file"},
      {"folder", [&] { kit::place_non_file(play_file, kit::NonFile::Folder); }, "it's a folder, not a file"},
      {"missing", [&] { std::filesystem::remove_all(play_file); }, "there is no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zvk::input::reset_for_tests();
    c.place();
    kit::EnvOverride play("KORVANE_INPUTPLAY", play_file.string());
    ::testing::internal::CaptureStderr();
    key(kKeyA);
    const std::array<Pad, 4> pads = sweep();
    sweep();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[ZVK] input replay: can't read " + play_file.string() + ": " + c.why + "\n");
    EXPECT_FALSE(zvk::input::is_replaying());
    EXPECT_TRUE(pads[0].present);
    EXPECT_NE(pads[0].buttons, 0) << "the keyboard plays, not a replay";
    key(kKeyA, false);
  }
}

TEST_F(Recording, AReplayedRecordIsSanitized) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  write_records(file, {{0, 1, 0xABCD1234u, bits(nan), bits(1e30f), 3, bits(-1e30f), bits(INFINITY)},
                       {1, 1, 0, bits(-0.25f), bits(-7.0f), 0, bits(6.0f), bits(-6.5f)}});
  kit::EnvOverride play("KORVANE_INPUTPLAY", file.string());
  std::uint16_t buttons = 0;
  float x = 9, y = 9;
  PlayerInput aim;
  ASSERT_TRUE(zvk::input::replay_read(0, buttons, x, y, aim));
  EXPECT_EQ(buttons, 0x1234);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 1.0f);
  EXPECT_EQ(aim.aim_flags, 3u);
  EXPECT_EQ(aim.aim_x, -6.3f);
  EXPECT_EQ(aim.aim_y, 0.0f);
  ASSERT_TRUE(zvk::input::replay_read(1, buttons, x, y, aim));
  EXPECT_EQ(x, -0.25f);
  EXPECT_EQ(y, -1.0f);
  EXPECT_EQ(aim.aim_x, 6.0f);
  EXPECT_EQ(aim.aim_y, -6.3f);
}

TEST_F(Recording, AFileThatCannotBeOpenedIsReportedOnce) {
  kit::EnvOverride rec("KORVANE_INPUTREC", (folder / "missing" / "x.rec").string());
  ::testing::internal::CaptureStderr();
  sweep();
  sweep();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ZVK] input record: can't write " +
                                                        (folder / "missing" / "x.rec").string() +
                                                        ": No such file or directory\n");
}

// The recording's path is the user's: a named pipe there (whose open would
// hold the game thread until a reader came), a folder or a link is named
// for what it is and left as it stands, and the pads play as without a
// recording.
TEST_F(Recording, ARecordingPathThatIsNoFileIsNamedAndNeverWrittenThrough) {
  kit::check_planted_kinds(file, kit::Whose::User, "[ZVK] input record: can't write " + file.string() + ": it's ", [&] {
    zvk::input::reset_for_tests();
    kit::EnvOverride rec("KORVANE_INPUTREC", file.string());
    key(kKeyA);
    const std::array<Pad, 4> pads = sweep();
    key(kKeyA, false);
    // Recorded, or the keyboard did not play: either is a fault.
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(file)) || pads[0].buttons == 0;
  });
}

// The frame-time log: frames are told apart by the display-list write
// pointer moving to the other buffer.
class FrameLog : public InputWorld {
 protected:
  static constexpr std::uint32_t kWritePointer = 0x8010A574u;
  void frame(double ms) {
    clock.advance(static_cast<std::int64_t>(std::llround(ms * 1e6)));
    buffer ^= 1;
    memory.set_u32(kWritePointer, buffer ? 0x806E9010u : 0x806D2010u);
    zvk::input::frame_log();
  }
  std::string log() {
    zvk::input::reset_for_tests();  // closes the file
    return text_of(folder / "frametimes.log");
  }
  kit::FakeClock clock{0};
  kit::WorkingFolder here{folder.path()};
  int buffer = 0;
};

TEST_F(FrameLog, SlowFramesAndTheTenSecondSummaryAreWritten) {
  kit::EnvOverride on("KORVANE_FRAMELOG", "1");
  know_memory();
  memory.set_u32(0x801408A8u, 77);
  frame(0);       // opens the log
  frame(24.0);    // not slow
  frame(24.1);    // slow
  zvk::input::frame_log_to_renderer();
  clock.advance(30'000'000);
  zvk::input::frame_log_to_renderer();
  frame(10000.0 - 48.1 - 30.0);  // ends the window
  EXPECT_EQ(log(),
            "      48.1  game frame   24.1 ms  retraces 77\n"
            "      78.1  to renderer   30.0 ms\n"
            "   10000.0  game frame 9951.9 ms  retraces 77\n"
            "   10000.0  -- 3 frames (2 to renderer), 2 over 24 ms, slowest 9951.9 ms, slowest to renderer 30.0 ms\n");
}

TEST_F(FrameLog, ZeroLeavesItOff) {
  kit::EnvOverride off("KORVANE_FRAMELOG", "0");
  know_memory();
  frame(0);
  frame(30);
  zvk::input::frame_log_to_renderer();
  EXPECT_FALSE(std::filesystem::exists(folder / "frametimes.log"));
}

TEST_F(FrameLog, AWritePointerStillInTheSameBufferIsTheSameFrame) {
  kit::EnvOverride on("KORVANE_FRAMELOG", "yes");
  know_memory();
  frame(0);
  clock.advance(100'000'000);
  memory.set_u32(kWritePointer, 0x806E9100u);  // further along the same buffer
  zvk::input::frame_log();
  frame(10.0);
  EXPECT_EQ(log(), "     110.0  game frame  110.0 ms  retraces 0\n");
}
}  // namespace
