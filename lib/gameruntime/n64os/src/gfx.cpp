// The graphics thread, the SP task thread and the renderer interface's
// runtime side.
#include "n64os/gfx.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <variant>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include "n64os/errors.h"
#include "n64os/message_queue.h"
#include "n64os/threads.h"
#include "runtime/controllers.h"
#include "runtime/run_state.h"
#include "runtime/translated.h"

namespace n64os {
namespace {

// The record is copied at submission, so later writes to it in game memory do not reach the
// waiting display list.
struct SpTaskAction {
  OSTask task;
};
struct ScreenUpdateAction {
  ViRegisters registers;
};
// Carries no settings: the configuration is read when the item is handled, so an item that waited
// applies the newest one.
struct UpdateConfigAction {};
struct DummyWorkloadAction {
  std::uint32_t framebuffer;
};
using WorkItem = std::variant<SpTaskAction, ScreenUpdateAction, UpdateConfigAction, DummyWorkloadAction>;

struct Gfx {
  moodycamel::BlockingConcurrentQueue<WorkItem> workload{192};
  // Pointers into game memory, not copies. A null pointer tells the SP task thread to end.
  moodycamel::BlockingConcurrentQueue<const OSTask*> tasks{192};
  std::mutex callbacks_mutex;  // guards the two callback sets
  renderer::RendererCallbacks renderer_callbacks;
  RspCallbacks rsp_callbacks;
  std::mutex config_mutex;  // guards config and override
  renderer::GraphicsConfig config;
  std::optional<std::int32_t> ar_override;
  std::atomic<std::int32_t> refresh_rate{60};
  std::atomic<float> render_scale{1.0f};
  std::atomic<std::int32_t> setup_status{0};
  std::atomic<std::uint32_t> api{0};
  // A blank frame waits in the queue: the retraces before the game starts
  // add none until the graphics thread took it. A renderer slower than the
  // retraces (a software driver) would otherwise pile up one per retrace
  // for as long as the launcher shows, and the game's first frames would
  // wait behind all of them.
  std::atomic<bool> blank_frame_queued{false};
  // Screen updates in the queue. The VI queues one per retrace whatever the
  // renderer's pace; a renderer slower than that (a software driver on a
  // busy machine) would let them gather without end, in memory and in
  // delay, so a retrace that finds the bound reached queues none: the
  // renderer shows the later frame at the next retrace after it caught up.
  std::atomic<std::int32_t> screen_updates_waiting{0};
  std::thread gfx_thread, task_thread;
  // Holds the graphics thread, once it has seen the exit request, until the renderer may be
  // stopped.
  platform::Semaphore shutdown_signal{0, 10000};
};

Gfx& gfx() {
  static Gfx g;
  return g;
}

// Copies the set under the mutex and lets go of it before the caller invokes anything, so a slow
// callback does not block registration.
renderer::RendererCallbacks renderer_callbacks() {
  std::lock_guard lock(gfx().callbacks_mutex);
  return gfx().renderer_callbacks;
}
RspCallbacks rsp_callbacks() {
  std::lock_guard lock(gfx().callbacks_mutex);
  return gfx().rsp_callbacks;
}

// Runs one work item on the graphics thread. The applied argument is the configuration the
// renderer last accepted and lives as long as the thread's loop.
void handle(renderer::RendererContext& ctx, renderer::GraphicsConfig& applied, WorkItem& item) {
  Gfx& g = gfx();
  if (auto* t = std::get_if<SpTaskAction>(&item)) {
    runtime::controller_task_hook();
    ctx.run_display_list(t->task);
    // A graphics task reports both SP and DP completion, after the renderer has returned from the
    // list. The task stays counted as submitted until both messages are posted.
    post_event_message(4, kSpMessage);
    post_event_message(9, kDpMessage);
    finish_submitted_task();
  } else if (auto* s = std::get_if<ScreenUpdateAction>(&item)) {
    // Lowered before presenting, so the bound covers updates still waiting and not the one being
    // shown.
    g.screen_updates_waiting.fetch_sub(1);
    // The renderer reads its VI registers from this block, so it must be filled before
    // present_vi_frame.
    std::memcpy(vi_register_block(), s->registers.data(), sizeof(std::uint32_t) * s->registers.size());
    ctx.present_vi_frame();
    g.refresh_rate.store(ctx.display_refresh_rate());
    g.render_scale.store(ctx.render_scale());
  } else if (std::holds_alternative<UpdateConfigAction>(item)) {
    renderer::GraphicsConfig fresh = renderer::current_graphics_config();
    // A refused change leaves applied as it was, so the next attempt is again compared with the
    // settings really in force.
    if (ctx.apply_config(applied, fresh)) applied = fresh;
  } else if (auto* d = std::get_if<DummyWorkloadAction>(&item)) {
    // Cleared before the frame is shown, so a retrace during a slow present can already queue the
    // next one.
    g.blank_frame_queued.store(false);
    ctx.show_blank_frame(d->framebuffer);
  }
}

// Creates the context, handles work until exit is requested, then destroys the context on this
// same thread. Every path releases started exactly once, since start_runtime_threads blocks on it,
// and a failure stores its status before that release.
void gfx_thread_proc(std::uint8_t* rdram, platform::Semaphore* started, renderer::WindowHandle window) {
  name_host_thread("Gfx Thread");
  check_host_priority(1);
  Gfx& g = gfx();
  renderer::GraphicsConfig applied = renderer::current_graphics_config();
  std::unique_ptr<renderer::RendererContext> ctx;
  try {
    ctx = renderer::create_render_context(rdram, window, applied.developer_mode);
  } catch (const std::exception& e) {
    // An exception leaving a thread's function would terminate the process. Caught here, it leaves
    // ctx null and becomes a set-up failure below.
    std::fprintf(stderr, "[ZVK] the renderer context could not be created: %s\n", e.what());
  }
  if (!ctx) {
    g.setup_status.store(renderer::kSetupApiFailed);
    started->release();
    return;
  }
  // Stored before the readiness check so that the startup error can name the API that failed.
  g.api.store(static_cast<std::uint32_t>(ctx->active_graphics_api()));
  if (!ctx->is_ready()) {
    g.setup_status.store(ctx->setup_status());
    started->release();
    return;
  }
  // The ready callback and the RSP set-up both finish before started is released, hence before the
  // VI thread produces its first retrace.
  if (auto ready = event_callbacks().renderer_ready) ready();
  run_rsp_init();
  started->release();
  WorkItem item;
  while (!runtime::exit_requested()) {
    // The wait is limited to 1 ms so that an empty queue cannot hide the exit request. Items still
    // queued at exit are left for discard_gfx_work.
    if (g.workload.wait_dequeue_timed(item, std::chrono::milliseconds(1))) handle(*ctx, applied, item);
  }
  g.shutdown_signal.acquire();
  ctx->stop();
  ctx.reset();
}

// Runs the tasks that are not graphics, one at a time, until it takes a null pointer. Each posts
// only the SP message, and a task that cannot be run ends the process.
void task_thread_func(std::uint8_t* rdram, platform::Semaphore* started) {
  name_host_thread("SP Task Thread");
  check_host_priority(1);
  started->release();
  Gfx& g = gfx();
  for (;;) {
    const OSTask* task = nullptr;
    g.tasks.wait_dequeue(task);
    if (!task) return;
    if (!run_rsp_callback(rdram, task)) {
      std::fprintf(stderr, "Failed to execute task type: %u\n", task->type);
      exit_with_status("lib\\gameruntime\\n64os\\src\\events", 380, "task_thread_func", 1);
    }
    post_event_message(4, kSpMessage);
    finish_submitted_task();
  }
}

}  // namespace

void set_rsp_callbacks(const RspCallbacks& callbacks) {
  std::lock_guard lock(gfx().callbacks_mutex);
  gfx().rsp_callbacks = callbacks;
}

void run_rsp_init() {
  if (auto init = rsp_callbacks().init) init();
}

// False both when no callback is registered and when the callback reports failure; the task thread
// treats the two alike.
bool run_rsp_callback(std::uint8_t* rdram, const OSTask* task) {
  auto run = rsp_callbacks().run_task;
  return run && run(rdram, task);
}

void submit_rsp_task(std::uint8_t* rdram, std::uint32_t task) {
  // Counted before it is queued, as the worker may finish the task before enqueue returns.
  add_submitted_task();
  // Graphics tasks are copied into the workload, while other types are queued by address, so their
  // record must stay intact until the task thread has run it.
  const auto* record = reinterpret_cast<const OSTask*>(runtime::host_address(rdram, task));
  if (record->type == kGraphicsTask)
    gfx().workload.enqueue(SpTaskAction{*record});
  else
    gfx().tasks.enqueue(record);
}

void queue_config_update() { gfx().workload.enqueue(UpdateConfigAction{}); }
void queue_screen_update(const ViRegisters& registers) {
  Gfx& g = gfx();
  // The add reserves a place before the test, so callers racing each other cannot pass the bound
  // together. A caller that finds it reached gives its place back and drops the update.
  if (g.screen_updates_waiting.fetch_add(1) >= kScreenUpdatesWaiting) {
    g.screen_updates_waiting.fetch_sub(1);
    return;
  }
  g.workload.enqueue(ScreenUpdateAction{registers});
}
void queue_blank_frame(std::uint32_t framebuffer) {
  // exchange returns the old value, so only the call that turns false into true queues a frame.
  // Until that one is taken, further calls are dropped along with their framebuffer.
  if (gfx().blank_frame_queued.exchange(true)) return;
  gfx().workload.enqueue(DummyWorkloadAction{framebuffer});
}

// A status outside the four failures gives an empty reason.
std::string startup_error_reason(std::int32_t status, std::int32_t api) {
  const std::string s = "\nPlease make sure your GPU drivers and your OS are up to date.";
  std::string name = renderer::graphics_api_name(api);
  switch (status) {
    case renderer::kSetupMissingLibraries:
      return "Failed to load dynamic libraries. Make sure the DLLs are next to the program's executable.";
    case renderer::kSetupApiUnsupported:
      return name + " is not supported on this platform. Please select a different graphics API.";
    case renderer::kSetupApiFailed: return "Unable to initialize " + name + "." + s;
    case renderer::kSetupNoDevice: return "Unable to find compatible graphics device." + s;
    default: return "";
  }
}

void show_startup_error(std::int32_t status, std::int32_t api) {
  show_error("An error has been encountered on startup: " + startup_error_reason(status, api));
}

// Starts the graphics and task threads and waits for both. The semaphores live on this stack and
// the threads hold pointers to them, so returning earlier would leave those dangling.
void start_runtime_threads(std::uint8_t* rdram, renderer::WindowHandle window) {
  Gfx& g = gfx();
  platform::Semaphore gfx_started{0, 10000}, task_started{0, 10000};
  g.gfx_thread = std::thread(gfx_thread_proc, rdram, &gfx_started, window);
  g.task_thread = std::thread(task_thread_func, rdram, &task_started);
  gfx_started.acquire();
  task_started.acquire();
  // Read only after the graphics thread's release, when its status and API are final.
  std::int32_t status = g.setup_status.load();
  if (status == renderer::kSetupOk) {
    start_vi_thread();
    return;
  }
  show_startup_error(status, static_cast<std::int32_t>(g.api.load()));
  // Nothing could catch a runtime error thrown here on the game start
  // thread; end the run with the error status instead.
  exit_with_status("lib\\gameruntime\\n64os\\src\\gfx", __LINE__, "start_runtime_threads", 1);
}

// Blocks until the graphics thread ends, which after a successful start needs both the exit
// request and a release of the shutdown signal. The joinable checks let it be called when the
// threads were never started.
void join_runtime_threads() {
  Gfx& g = gfx();
  if (g.gfx_thread.joinable()) g.gfx_thread.join();
  join_vi_thread();
  if (g.task_thread.joinable()) {
    g.tasks.enqueue(nullptr);
    g.task_thread.join();
  }
}

platform::Semaphore& runtime_shutdown_signal() { return gfx().shutdown_signal; }

std::int32_t display_refresh_rate() { return gfx().refresh_rate.load(); }
float resolution_scale() { return gfx().render_scale.load(); }
std::int32_t renderer_setup_status() { return gfx().setup_status.load(); }
std::uint32_t renderer_graphics_api() { return gfx().api.load(); }

// Empties both queues and brings the counters that describe them back in step, so a following run
// starts with its full allowance of screen updates.
void discard_gfx_work() {
  Gfx& g = gfx();
  WorkItem item;
  while (g.workload.try_dequeue(item)) {
    if (std::holds_alternative<ScreenUpdateAction>(item)) g.screen_updates_waiting.fetch_sub(1);
  }
  const OSTask* t;
  while (g.tasks.try_dequeue(t)) {
  }
  // A leftover permit would let the next run's graphics thread pass its shutdown wait at once.
  while (g.shutdown_signal.try_acquire()) {
  }
  g.blank_frame_queued.store(false);
}

// Registered callbacks are kept; queues, published values, configuration and override go back to
// their defaults.
void reset_gfx_for_tests() {
  Gfx& g = gfx();
  discard_gfx_work();
  g.refresh_rate.store(60);
  g.render_scale.store(1.0f);
  g.setup_status.store(0);
  g.api.store(0);
  std::lock_guard lock(g.config_mutex);
  g.config = renderer::GraphicsConfig{};
  g.ar_override.reset();
}

// Stands in for the graphics thread: it adjusts the same counters as handle for each frame taken.
// Task and configuration items are removed too, but not returned.
QueuedFrames take_queued_frames_for_tests() {
  QueuedFrames out;
  WorkItem item;
  while (gfx().workload.try_dequeue(item)) {
    if (auto* s = std::get_if<ScreenUpdateAction>(&item)) {
      gfx().screen_updates_waiting.fetch_sub(1);
      out.screen_updates.push_back(s->registers);
    }
    if (auto* d = std::get_if<DummyWorkloadAction>(&item)) {
      gfx().blank_frame_queued.store(false);
      out.blank_frames.push_back(d->framebuffer);
    }
  }
  return out;
}

namespace renderer {

void set_callbacks(const RendererCallbacks& callbacks) {
  std::lock_guard lock(gfx().callbacks_mutex);
  gfx().renderer_callbacks = callbacks;
}

// Ends the process when no factory is registered. The result may still be null if the factory
// leaves out empty, which the graphics thread reports as a failed API.
std::unique_ptr<RendererContext> create_render_context(std::uint8_t* rdram, WindowHandle window, bool developer_mode) {
  auto create = renderer_callbacks().create_render_context;
  if (!create) {
    show_error("[Error] The mandatory render callback `create_render_context` was not registered");
    exit_with_status("lib\\gameruntime\\n64os\\src\\renderer_context", 17, "create_render_context", 1);
  }
  std::unique_ptr<RendererContext> out;
  create(out, rdram, window, developer_mode);
  return out;
}

std::string graphics_api_name(std::int32_t api) {
  // A registered callback takes precedence over the built-in names, even if it leaves the string
  // empty.
  if (auto name = renderer_callbacks().graphics_api_name) {
    std::string out;
    name(out, api);
    return out;
  }
  switch (api) {
    case 0: return "Auto";
    case 1: return "D3D12";
    case 2: return "Vulkan";
    case 3: return "Metal";
    default: return "[Unknown graphics API]";
  }
}

void update_graphics_config(const GraphicsConfig& config) {
  {
    std::lock_guard lock(gfx().config_mutex);
    gfx().config = config;
    // The override outlasts new settings: with an override of 2, a config holding 0 is stored with
    // 2.
    if (gfx().ar_override) gfx().config.ar_option = *gfx().ar_override;
  }
  queue_config_update();
}

void set_aspect_ratio_override(std::optional<std::int32_t> ar_option) {
  {
    std::lock_guard lock(gfx().config_mutex);
    gfx().ar_override = ar_option;
    // Lifting the override queues nothing and leaves the stored option as it is until
    // update_graphics_config replaces it.
    if (!ar_option) return;
    gfx().config.ar_option = *ar_option;
  }
  queue_config_update();
}

// Returns a copy taken under the lock, so the graphics thread can compare and apply it while newer
// settings are stored.
GraphicsConfig current_graphics_config() {
  std::lock_guard lock(gfx().config_mutex);
  return gfx().config;
}

}  // namespace renderer
}  // namespace n64os
