/*
 * Lets a test watch and steer the graphics thread. The test points g_log at its own RendererLog
 * and sets the behaviour fields, create() makes the Renderer, and the recorded calls are appended
 * under the log's mutex. g_log must be set before create() and the log must outlive the renderer,
 * which reads it through the global on each recorded call.
 */
#pragma once
// A renderer context that records what the graphics thread asks of it.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "n64os/gfx.h"
#include "n64os/renderer.h"

namespace fake {

struct RendererLog {
  std::mutex mutex;
  std::vector<std::string> events;  // "task", "present", "blank", "config", "stop"
  std::vector<n64os::OSTask> tasks;
  std::vector<std::uint32_t> blank_frames;
  std::vector<std::array<std::uint32_t, 14>> presented;
  std::vector<std::pair<std::int32_t, std::int32_t>> configs;  // (old ar, new ar) per apply_config
  bool developer_mode = false;
  // Atomic, so a test can wait for a count without taking the mutex.
  std::atomic<int> task_count{0};
  std::atomic<int> config_count{0};
  // Behaviour of the next context.
  bool ready = true;
  std::int32_t status = 0;
  std::int32_t api = 2;
  // With 2, the first two calls return false and the third returns true. Refused calls are logged
  // and counted as well.
  int refuse_configs = 0;  // how many apply_config calls to refuse first

  // Returns a copy, because the graphics thread may append more events once the lock is released.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
};

inline RendererLog* g_log = nullptr;

class Renderer final : public n64os::renderer::RendererContext {
 public:
  Renderer() {
    // Status and API are taken once, at construction, so later changes to the log reach only the
    // next context; ready is read on each call.
    setup_status_ = g_log->status;
    graphics_api_ = g_log->api;
  }
  bool is_ready() override { return g_log->ready; }
  bool apply_config(const n64os::renderer::GraphicsConfig& o, const n64os::renderer::GraphicsConfig& n) override {
    std::lock_guard lock(g_log->mutex);
    g_log->events.push_back("config");
    g_log->configs.emplace_back(o.ar_option, n.ar_option);
    g_log->config_count.fetch_add(1);
    if (g_log->refuse_configs > 0) {
      --g_log->refuse_configs;
      return false;
    }
    return true;
  }
  void request_immediate_present() override {}
  void run_display_list(const n64os::OSTask& task) override {
    std::lock_guard lock(g_log->mutex);
    g_log->events.push_back("task");
    g_log->tasks.push_back(task);
    g_log->task_count.fetch_add(1);
  }
  void show_blank_frame(std::uint32_t fb) override {
    std::lock_guard lock(g_log->mutex);
    g_log->events.push_back("blank");
    g_log->blank_frames.push_back(fb);
  }
  void present_vi_frame() override {
    std::lock_guard lock(g_log->mutex);
    g_log->events.push_back("present");
    // Copies the 14 registers at the moment of presenting, as the live block can change
    // afterwards.
    std::array<std::uint32_t, 14> regs;
    std::copy(n64os::vi_register_block(), n64os::vi_register_block() + 14, regs.begin());
    g_log->presented.push_back(regs);
  }
  void stop() override {
    std::lock_guard lock(g_log->mutex);
    g_log->events.push_back("stop");
  }
  std::int32_t display_refresh_rate() override { return 75; }
  float render_scale() override { return 2.0f; }
};

inline void create(std::unique_ptr<n64os::renderer::RendererContext>& out, std::uint8_t*,
                   n64os::renderer::WindowHandle, bool developer_mode) {
  g_log->developer_mode = developer_mode;
  out = std::make_unique<Renderer>();
}

}  // namespace fake
