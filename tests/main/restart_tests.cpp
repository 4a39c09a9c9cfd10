/*
 * Exercises the restart path from a kept command line to the spawned process. A request, made
 * directly or through the UI's restart handler, only marks the restart as wanted; restart_now then
 * turns it into a single spawn, however often it is called. Most cases put a hook in place of the
 * real spawn and inspect what it received, while the last starts a real child. The request, the
 * hook and the UI handler outlive a test, so the fixture resets them around each case.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kit/build_path.h"
#include "kit/temp_folder.h"
#include "platform/init.h"
#include "platform/process.h"
#include "runtime/game_start.h"
#include "runtime/run_state.h"
#include "ui/services.h"
#include "zvk/restart.h"

namespace {
using platform::process::SpawnRequest;
using platform::process::SpawnResult;

// Keeps the command line the restart copies, as main's platform::init does.
void keep_command_line(std::vector<std::string> args) {
  std::vector<char*> argv;
  static std::string self = "zvk";
  argv.push_back(self.data());
  for (std::string& a : args) argv.push_back(a.data());
  platform::init(static_cast<int>(argv.size()), argv.data());
}

class Restart : public ::testing::Test {
 protected:
  void SetUp() override {
    zvk::restart::reset_for_tests();
    runtime::reset_game_start_for_tests();
    ui::reset_for_tests();
  }
  void TearDown() override {
    // The hooks capture locals of the test body by reference, and those are gone by now, so the
    // hook must not stay installed for a later spawn.
    platform::process::set_spawn_hook(nullptr);
    zvk::restart::reset_for_tests();
    runtime::reset_game_start_for_tests();
    ui::reset_for_tests();
  }
};
}  // namespace

TEST_F(Restart, ConfirmedTwiceAndReachedTwiceStartsOneProcessWithTheSameArguments) {
  // Spaces, quotes and an empty last argument would change if the arguments were joined and split
  // again on the way.
  const std::vector<std::string> args = {"--rom", "/home/p/My Games/Grael \"USA\".z64", "--boot", "--msaa=4x", ""};
  keep_command_line(args);
  std::vector<SpawnRequest> spawned;
  platform::process::set_spawn_hook([&](const SpawnRequest& r) {
    spawned.push_back(r);
    return SpawnResult{true, 0, 77};
  });
  zvk::restart::install(0, nullptr);
  ASSERT_TRUE(ui::has_restart_handler());
  ui::run_restart_handler();
  ui::run_restart_handler();
  EXPECT_TRUE(runtime::exit_requested()) << "the action ends the run";
  zvk::restart::restart_now();
  zvk::restart::restart_now();  // the crash handler after main's own call
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0].program, platform::process::launch_path());
  EXPECT_EQ(spawned[0].args, args);
  EXPECT_TRUE(spawned[0].unset_env.empty());
}

TEST_F(Restart, NothingStartsWhenNoRestartWasAsked) {
  int spawns = 0;
  platform::process::set_spawn_hook([&](const SpawnRequest&) {
    ++spawns;
    return SpawnResult{true, 0, 1};
  });
  zvk::restart::restart_now();
  EXPECT_EQ(spawns, 0);
}

TEST_F(Restart, RacingCallersStillStartOneProcess) {
  // Atomic because the hook runs on whichever of the eight threads gets to spawn.
  std::atomic<int> spawns{0};
  platform::process::set_spawn_hook([&](const SpawnRequest&) {
    spawns.fetch_add(1);
    return SpawnResult{true, 0, 1};
  });
  zvk::restart::request();
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back(zvk::restart::restart_now);
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(spawns.load(), 1);
}

TEST_F(Restart, TheNewProcessRunsAndGetsTheArguments) {
  kit::TempFolder dir;
  // The launch path follows APPIMAGE: here it is the probe, which writes its
  // arguments to the file named first.
  kit::EnvOverride appimage("APPIMAGE", kit::build_path(ZVK_SPAWN_PROBE).string());
  std::string report = (dir / "marker").string();
  keep_command_line({report, "two words", "'single' \"double\""});
  zvk::restart::request();
  zvk::restart::restart_now();
  // Waits at most 500 times 10 ms, about 5 seconds. The file's existence does not yet mean that it
  // is fully written.
  for (int i = 0; i < 500 && !std::filesystem::exists(dir / "marker"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Reap the child so that it does not linger; its output is complete once it ended.
  int status = 0;
  // Blocks until a child ends and returns -1 once none is left, which ends the loop.
  while (waitpid(-1, &status, 0) > 0) {
  }
  EXPECT_EQ(kit::read_file(dir / "marker"), "arg:two words\narg:'single' \"double\"\n");
}
