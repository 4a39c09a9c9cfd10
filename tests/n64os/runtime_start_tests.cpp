// The whole program life on the test's thread: start, launch, shutdown.
// Every run must return: parked game threads and the game start thread's
// endless wait unwind at exit, and every runtime thread is joined.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "fake_renderer.h"
#include "kit/guest.h"
#include "kit/registered_game.h"
#include "kit/rom_builder.h"
#include "kit/temp_folder.h"
#include "n64os/message_queue.h"
#include "n64os/natives.h"
#include "n64os/threads.h"
#include "n64os/vi.h"
#include "runtime/controllers.h"
#include "runtime/game_start.h"
#include "runtime/mods.h"
#include "runtime/run_state.h"
#include "runtime/runtime_start.h"
#include "runtime/sections.h"

namespace {

std::atomic<int> g_pumps{0};
std::atomic<int> g_windows{0};
std::atomic<int> g_exit_after_pumps{5};
std::atomic<bool> g_parked{false};

// Asks for exit after a number of pumps, or with 0 once the game's worker
// thread is waiting.
void pump(std::uintptr_t) {
  int n = g_pumps.fetch_add(1) + 1;
  int limit = g_exit_after_pumps.load();
  if (limit > 0 ? n >= limit : g_parked.load()) runtime::request_exit();
}
n64os::renderer::WindowHandle make_window(std::uintptr_t) {
  g_windows.fetch_add(1);
  return {nullptr, 1};
}

constexpr std::uint32_t kWorkerEntry = 0x80600000u;
constexpr std::uint32_t kWorker = 0x80020000u;
constexpr std::uint32_t kQueue = 0x80030000u;

// A game thread that waits for a message nobody sends.
void worker(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  g_parked.store(true);
  kit::call_guest(receive_message_native, rdram, *ctx, {kQueue, 0, 1});
}

// The entry starts one thread that blocks for ever, then idles for ever, as
// the game's boot code does.
void parking_entry(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  runtime::set_function_at(kWorkerEntry, worker);
  ctx->r29 = static_cast<std::int32_t>(0x80500000u);
  kit::call_guest(create_message_queue_native, rdram, *ctx, {kQueue, kQueue + 0x40, 1});
  kit::call_guest(create_thread_native, rdram, *ctx, {kWorker, 3, kWorkerEntry, 0, 0x80401000u, 10});
  kit::call_guest(start_thread_native, rdram, *ctx, {kWorker});
  n64os::yield_forever(rdram);
}

class RuntimeStart : public ::testing::Test {
 protected:
  kit::TempFolder folder;
  kit::RomBuilder rom{0x4000};
  fake::RendererLog log;
  void SetUp() override {
    fake::g_log = &log;
    g_pumps = 0;
    g_windows = 0;
    g_parked = false;
    runtime::mods::reset_mods_for_tests();
    runtime::reset_game_registry_for_tests();
    runtime::reset_game_start_for_tests();
    runtime::reset_controllers_for_tests();
    n64os::reset_scheduler_for_tests();
    n64os::reset_host_messages_for_tests();
    n64os::reset_vi_for_tests();
    n64os::reset_gfx_for_tests();
    kit::use_data_folder(folder);
  }
  void TearDown() override {
    EXPECT_EQ(n64os::live_game_threads(), 0);
    runtime::reset_game_start_for_tests();
    runtime::reset_game_registry_for_tests();
    runtime::reset_controllers_for_tests();
    n64os::reset_scheduler_for_tests();
    n64os::reset_host_messages_for_tests();
    n64os::reset_vi_for_tests();
    n64os::reset_gfx_for_tests();
    runtime::mods::reset_mods_for_tests();
    fake::g_log = nullptr;
  }
  runtime::StartupInfo info(std::vector<const char*>& args) {
    runtime::StartupInfo i;
    i.argc = static_cast<int>(args.size());
    i.argv = args.data();
    i.renderer_callbacks.create_render_context = fake::create;
    i.gfx_callbacks.create_window = make_window;
    i.gfx_callbacks.event_pump = pump;
    return i;
  }
  void register_with_rom(runtime::GuestFunction* entry) {
    rom.name("GRAEL SKARNEL");
    runtime::RegisteredGame g = kit::grael_registration(rom, "grael");
    g.entry_address = static_cast<std::int32_t>(0x80000400u);
    g.entry_function = entry;
    runtime::register_game(g);
    ASSERT_EQ(kit::import_rom(folder, rom, "grael"), runtime::kRomOk);
  }
  // Runs runtime_start on its own thread and reports whether it returned in time.
  bool run(const runtime::StartupInfo& i) {
    auto done = std::async(std::launch::async, [&] { runtime::runtime_start(i); });
    return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }
};

TEST_F(RuntimeStart, ExitBeforeAnyLaunchEndsTheRunAndStopsTheRenderer) {
  g_exit_after_pumps = 5;
  std::vector<const char*> args{"prog"};
  ASSERT_TRUE(run(info(args)));
  EXPECT_GE(g_pumps.load(), 5);
  EXPECT_EQ(g_windows.load(), 1);
  auto events = log.snapshot();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "stop");
}

TEST_F(RuntimeStart, ParkedGameThreadsAreReleasedAtExit) {
  register_with_rom(parking_entry);
  g_exit_after_pumps = 0;  // exit once the worker waits
  std::vector<const char*> args{"prog", "--game", "zvk"};
  runtime::StartupInfo i = info(args);
  i.window = {reinterpret_cast<void*>(1), 7};  // already open: no window is created
  ASSERT_TRUE(run(i));
  EXPECT_TRUE(g_parked.load());
  EXPECT_EQ(g_windows.load(), 0);
  EXPECT_EQ(runtime::current_game_id(), "grael");
}

// Nothing is reset by hand between the runs: the first shutdown's wake
// records, exit request and launch must not reach the second run, whose
// game thread would otherwise end at its first OS call or never start.
TEST_F(RuntimeStart, ASecondRunInTheSameProcessStartsItsGameAgain) {
  register_with_rom(parking_entry);
  for (int run_number = 1; run_number <= 2; ++run_number) {
    g_parked = false;
    g_pumps = 0;
    g_exit_after_pumps = 0;
    std::vector<const char*> args{"prog", "--game", "zvk"};
    runtime::StartupInfo i = info(args);
    i.window = {reinterpret_cast<void*>(1), 7};
    ASSERT_TRUE(run(i)) << "run " << run_number;
    EXPECT_TRUE(g_parked.load()) << "run " << run_number;
    EXPECT_EQ(n64os::live_game_threads(), 0) << "run " << run_number;
  }
}

TEST_F(RuntimeStart, AnUnknownGameModeOnTheCommandLineLaunchesNothing) {
  register_with_rom(parking_entry);
  g_exit_after_pumps = 5;
  std::vector<const char*> args{"prog", "--game", "zvk", "--game-mode", "nope"};
  testing::internal::CaptureStderr();
  bool returned = run(info(args));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(returned);
  EXPECT_NE(err.find("Game mode \"nope\" is not available. Possible options are:\n"), std::string::npos) << err;
  EXPECT_FALSE(g_parked.load());
  EXPECT_EQ(runtime::start_state().load(), 2u) << "exit came before any launch";
  // The mod system was set up on the way: folders, list, exports.
  EXPECT_TRUE(std::filesystem::is_directory(folder / "data" / "mods"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "data" / "mod_config"));
  EXPECT_FALSE(std::filesystem::exists(folder / "data" / "mods.json")) << "nothing changed, nothing written";
  for (const char* name : {"runtime_alloc", "runtime_free", "runtime_get_save_file_path", "runtimehook_get_return_s32"})
    EXPECT_NE(runtime::find_runtime_export(name), nullptr) << name;
  for (const char* name : {"runtime_get_config_u32", "runtime_change_save_file", "runtime_is_dependency_met"})
    EXPECT_NE(runtime::find_runtime_export_with_mod(name), nullptr) << name;
}

// Two game-mode mods of the game in the mods folder, one enabled by the list.
TEST_F(RuntimeStart, TheGameModeOnTheCommandLineMustBeAnEnabledGameModeMod) {
  const std::filesystem::path data = folder / "data";
  for (const char* id : {"ctf", "koth"}) {
    std::filesystem::create_directories(data / "mods" / id);
    kit::write_file(data / "mods" / id / "mod.json",
                    std::string(R"({"game_id": "zvk", "id": ")") + id + R"(", "display_name": "Mode )" + id +
                        R"(", "version": "1.0.0", "authors": ["Ann"], "minimum_runtime_version": "0.1.0",
                            "custom_gamemode": true, "enabled_by_default": false})");
  }
  kit::write_file(data / "mods.json", R"({"enabled_mods": ["ctf"]})");
  struct Case {
    const char* mode;
    bool launched;
    const char* line;  // on standard error
  };
  const Case cases[] = {
      {"ctf", true, ""},
      {"koth", false, "Game mode \"koth\" is disabled. Please enable it on the mods menu first.\n"},
  };
  // One process, one registration, two runs: nothing is reset between them.
  register_with_rom(parking_entry);
  for (const Case& c : cases) {
    g_pumps = 0;
    g_parked = false;
    g_exit_after_pumps = c.launched ? 0 : 5;
    std::vector<const char*> args{"prog", "--game", "zvk", "--game-mode", c.mode};
    runtime::StartupInfo i = info(args);
    i.program_version = {1, 0, 0, ""};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool returned = run(i);
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(returned) << c.mode;
    EXPECT_EQ(g_parked.load(), c.launched) << c.mode << ": " << err;
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    if (c.launched) {
      EXPECT_EQ(runtime::current_game_mode_id(), "ctf");
    }
  }
}

}  // namespace
