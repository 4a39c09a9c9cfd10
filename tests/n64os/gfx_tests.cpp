#include "fake_renderer.h"
#include "n64os/errors.h"
#include "n64os/gfx.h"
#include "runtime/run_state.h"
#include "scenario.h"

using scenario::drain_queue;
using scenario::make_queue;
using scenario::queue_record;

namespace {
constexpr std::uint32_t kTask = 0x80045000u;

std::atomic<int> g_rsp_runs{0};
std::atomic<int> g_rsp_inits{0};
std::atomic<std::uint32_t> g_rsp_type{0};
bool g_rsp_result = true;
std::atomic<int> g_retraces{0};
bool run_task(std::uint8_t*, const n64os::OSTask* task) {
  g_rsp_type = task->type;
  g_rsp_runs.fetch_add(1);
  return g_rsp_result;
}
void init_tables() { g_rsp_inits.fetch_add(1); }

template <class F>
bool eventually(F f) {
  for (int i = 0; i < 5000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class Gfx : public scenario::Stage {
 protected:
  fake::RendererLog log;
  bool started = false;
  void SetUp() override {
    Stage::SetUp();
    fake::g_log = &log;
    g_rsp_runs = 0;
    g_rsp_inits = 0;
    g_rsp_result = true;
    n64os::renderer::set_callbacks({fake::create, nullptr});
    n64os::set_rsp_callbacks({init_tables, run_task});
  }
  void start() {
    n64os::start_runtime_threads(rdram, {});
    started = true;
  }
  void stop_threads() {
    if (!started) return;
    runtime::exit_flag().fetch_or(1);
    n64os::runtime_shutdown_signal().release();
    n64os::join_runtime_threads();
    runtime::exit_flag().fetch_and(static_cast<std::uint8_t>(~1u));
    started = false;
  }
  void TearDown() override {
    stop_threads();
    n64os::renderer::set_callbacks({});
    n64os::set_rsp_callbacks({});
    Stage::TearDown();
    fake::g_log = nullptr;
  }
  void write_task(std::uint32_t type, std::uint32_t address = kTask) {
    n64os::OSTask t{};
    t.type = type;
    t.data_ptr = 0x80100000u;
    std::memcpy(runtime::host_address(rdram, address), &t, sizeof t);
  }
};
}  // namespace

TEST_F(Gfx, AGraphicsTaskReachesTheRendererAndPostsSpThenDp) {
  start();
  EXPECT_EQ(g_rsp_inits.load(), 1);  // after the renderer was ready
  make_queue(rdram, 0, 8);
  n64os::set_event_message(4, queue_record(0), 0x44);
  n64os::set_event_message(9, queue_record(0), 0x99);
  write_task(1);
  n64os::submit_rsp_task(rdram, kTask);
  write_task(0xDEAD);  // the game may reuse its record at once
  ASSERT_TRUE(eventually([&] { return log.task_count.load() == 1; }));
  stop_threads();
  EXPECT_EQ(log.tasks[0].type, 1u);
  EXPECT_EQ(log.tasks[0].data_ptr, 0x80100000u);
  EXPECT_EQ(g_rsp_runs.load(), 0);
  EXPECT_EQ(drain_queue(rdram, queue_record(0)), (std::vector<std::uint32_t>{0x44, 0x99}));
  EXPECT_EQ(log.snapshot().back(), "stop");
}

TEST_F(Gfx, AnAudioTaskRunsOnlyTheMicrocodeCallback) {
  start();
  make_queue(rdram, 0, 8);
  n64os::set_event_message(4, queue_record(0), 0x44);
  n64os::set_event_message(9, queue_record(0), 0x99);
  write_task(2);
  n64os::submit_rsp_task(rdram, kTask);
  ASSERT_TRUE(eventually([&] { return g_rsp_runs.load() == 1; }));
  stop_threads();
  EXPECT_EQ(g_rsp_type.load(), 2u);
  EXPECT_EQ(log.task_count.load(), 0);
  EXPECT_EQ(drain_queue(rdram, queue_record(0)), (std::vector<std::uint32_t>{0x44}));
}

TEST_F(Gfx, ScreenUpdatesPresentThePresentedBlockAndPublishValues) {
  start();  // the VI thread runs: idle frames at 60 Hz before any game starts
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(log.mutex);
    return log.presented.size() >= 3 && log.blank_frames.size() >= 2;
  }));
  stop_threads();
  EXPECT_EQ(n64os::display_refresh_rate(), 75);
  EXPECT_EQ(n64os::resolution_scale(), 2.0f);
  // Which idle framebuffer the second shows depends on how many retraces
  // passed while the first was drawn (one blank frame waits at most); their
  // alternation one retrace at a time is the VI tests' to show.
  EXPECT_EQ(log.blank_frames[0], 0x80700000u);
  for (std::uint32_t framebuffer : log.blank_frames)
    EXPECT_TRUE(framebuffer == 0x80700000u || framebuffer == 0x80725800u) << std::hex << framebuffer;
  // The idle mode: 320 wide, origin 0x280 into the idle framebuffer.
  EXPECT_EQ(log.presented.back()[n64os::kViWidth], 320u);
}

TEST_F(Gfx, ARefusedConfigurationIsComparedAgainWithTheSameAppliedOne) {
  log.refuse_configs = 1;
  start();
  n64os::renderer::GraphicsConfig c;
  for (std::int32_t ar : {1, 2, 3}) {
    c.ar_option = ar;
    n64os::renderer::update_graphics_config(c);
    ASSERT_TRUE(eventually([&] { return log.config_count.load() == ar; }));
  }
  stop_threads();
  using P = std::pair<std::int32_t, std::int32_t>;
  EXPECT_EQ(log.configs, (std::vector<P>{{0, 1}, {0, 2}, {2, 3}}));
}

TEST_F(Gfx, AspectRatioOverride) {
  n64os::renderer::GraphicsConfig c;
  c.ar_option = 1;
  n64os::renderer::update_graphics_config(c);
  n64os::renderer::set_aspect_ratio_override(4);
  EXPECT_EQ(n64os::renderer::current_graphics_config().ar_option, 4);
  c.ar_option = 2;
  n64os::renderer::update_graphics_config(c);
  EXPECT_EQ(n64os::renderer::current_graphics_config().ar_option, 4);  // the override stands
  n64os::renderer::set_aspect_ratio_override(std::nullopt);
  EXPECT_EQ(n64os::renderer::current_graphics_config().ar_option, 4);  // until the next update
  n64os::renderer::update_graphics_config(c);
  EXPECT_EQ(n64os::renderer::current_graphics_config().ar_option, 2);
}

TEST(GfxTexts, ApiNamesAndStartupReasons) {
  n64os::renderer::set_callbacks({});
  EXPECT_EQ(n64os::renderer::graphics_api_name(0), "Auto");
  EXPECT_EQ(n64os::renderer::graphics_api_name(1), "D3D12");
  EXPECT_EQ(n64os::renderer::graphics_api_name(2), "Vulkan");
  EXPECT_EQ(n64os::renderer::graphics_api_name(3), "Metal");
  EXPECT_EQ(n64os::renderer::graphics_api_name(9), "[Unknown graphics API]");
  const std::string s = "\nPlease make sure your GPU drivers and your OS are up to date.";
  EXPECT_EQ(n64os::startup_error_reason(1, 2),
            "Failed to load dynamic libraries. Make sure the DLLs are next to the program's executable.");
  EXPECT_EQ(n64os::startup_error_reason(2, 1), "D3D12 is not supported on this platform. Please select a different graphics API.");
  EXPECT_EQ(n64os::startup_error_reason(3, 2), "Unable to initialize Vulkan." + s);
  EXPECT_EQ(n64os::startup_error_reason(4, 2), "Unable to find compatible graphics device." + s);
  EXPECT_EQ(n64os::startup_error_reason(7, 2), "");
}

TEST_F(Gfx, ARendererThatFailsToStartEndsTheRunWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  log.ready = false;
  log.status = 3;
  EXPECT_EXIT(n64os::start_runtime_threads(rdram, {}), testing::ExitedWithCode(1),
              "An error has been encountered on startup: Unable to initialize Vulkan.\nPlease make sure your GPU "
              "drivers and your OS are up to date.\nExiting with exit status '1'");
}

TEST_F(Gfx, MissingCreateCallbackAndFailingTasksAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  n64os::renderer::set_callbacks({});
  EXPECT_EXIT(n64os::renderer::create_render_context(rdram, {}, false), testing::ExitedWithCode(1),
              "\\[Error\\] The mandatory render callback `create_render_context` was not registered\nExiting with exit "
              "status '1'. Function create_render_context, at file lib.gameruntime.n64os.src.renderer_context:17");
  n64os::renderer::set_callbacks({fake::create, nullptr});
  EXPECT_EXIT(
      {
        g_rsp_result = false;
        start();
        write_task(2);
        n64os::submit_rsp_task(rdram, kTask);
        std::this_thread::sleep_for(std::chrono::seconds(5));
      },
      testing::ExitedWithCode(1), "Failed to execute task type: 2\nExiting with exit status '1'. Function task_thread_func");
}

TEST_F(Gfx, AtIntervalTwoTheViThreadSendsEverySecondRetraceAndRetracesNoFasterThanSixtyASecond) {
  make_queue(rdram, 0, 200);
  g_retraces = 0;
  n64os::set_event_callbacks({[] { g_retraces.fetch_add(1); }, nullptr});
  n64os::store_vi_mode(rdram, 0x80040000u);  // an all-zero mode record is enough to latch
  n64os::set_vi_event(queue_record(0), 7, 2);
  n64os::latch_vi_registers();
  runtime::start_state().store(1);
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::size_t before = drain_queue(rdram, queue_record(0)).size();
  int retraces_before = g_retraces.load();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(t0 + std::chrono::seconds(1));
  std::size_t in_window = drain_queue(rdram, queue_record(0)).size();
  int retraces = g_retraces.load() - retraces_before;
  // A loaded machine may wake the test late: judge the window it really had.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  stop_threads();
  runtime::start_state().store(0);
  n64os::set_event_callbacks({});
  EXPECT_GT(before, 0u);
  // Every second retrace sends the message.
  EXPECT_NEAR(double(in_window), retraces / 2.0, 1.0) << retraces << " retraces";
  // The VI thread keeps to the console's 60 Hz and skips the ticks it woke
  // too late for, so a loaded machine gives fewer retraces, never more: only
  // the ceiling is the runtime's to hold. (How close to 60 it keeps is a
  // speed of the machine, not a rule.)
  EXPECT_LE(double(retraces), 60.0 * seconds + 2.0) << retraces << " retraces in " << seconds << " s";
  EXPECT_GT(retraces, 0);
}

TEST_F(Gfx, DeterministicPassesWaitForSubmittedTasks) {
  start();
  n64os::set_deterministic_time(true);
  write_task(2);
  n64os::submit_rsp_task(rdram, kTask);
  // A task other than graphics is run from the game's own record, which the
  // game keeps until the task is done, so the second task has its own.
  constexpr std::uint32_t kSecondTask = kTask + 0x100u;
  write_task(1, kSecondTask);
  n64os::submit_rsp_task(rdram, kSecondTask);
  // Returns only once both tasks have run and posted their messages.
  n64os::wait_for_submitted_tasks();
  EXPECT_EQ(g_rsp_runs.load(), 1);
  EXPECT_EQ(log.task_count.load(), 1);
  n64os::set_deterministic_time(false);
}
