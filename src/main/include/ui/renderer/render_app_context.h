#pragma once
// The renderer's own context over the program window. Until the renderer
// lands this one draws nothing of the game: each screen update clears the
// window through SDL, so that a run shows its window.
#include <cstdint>
#include <memory>

#include "n64os/renderer.h"

namespace ui::renderer {
class RenderAppContext : public n64os::renderer::RendererContext {
 public:
  RenderAppContext(std::uint8_t* rdram, n64os::renderer::WindowHandle window, int start_parameter,
                   bool developer_mode);
  bool is_ready() override { return true; }
  bool apply_config(const n64os::renderer::GraphicsConfig&, const n64os::renderer::GraphicsConfig&) override {
    return true;
  }
  void request_immediate_present() override { immediate_present_ = start_parameter_; }
  void run_display_list(const n64os::OSTask&) override {}
  void show_blank_frame(std::uint32_t framebuffer) override;
  void present_vi_frame() override;
  void stop() override {}
  std::int32_t display_refresh_rate() override { return 60; }
  float render_scale() override { return 1.0f; }
  // Presents the last picture again (netplay pauses the game's frames).
  void refresh_screen_paused();

 private:
  int start_parameter_ = 0;
  int immediate_present_ = 0;
};

std::unique_ptr<RenderAppContext> create_render_app_context(std::uint8_t* rdram,
                                                            n64os::renderer::WindowHandle window,
                                                            int start_parameter, bool developer_mode);

// Main thread: clears the program window when a screen update asked for it
// since the last call. SDL's window surface belongs to the thread that pumps
// the window's events, so the graphics thread only leaves the request.
void draw_requested_clear();
}  // namespace ui::renderer
