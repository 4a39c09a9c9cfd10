#pragma once
// The port's renderer context: the renderer's own context, with the port's
// work added to every display list before the renderer reads it.
#include <cstdint>
#include <memory>

#include "n64os/renderer.h"

namespace zvk {
class ZvkRendererContext final : public n64os::renderer::RendererContext {
 public:
  // Takes the renderer's context, never null.
  ZvkRendererContext(std::uint8_t* rdram, std::unique_ptr<n64os::renderer::RendererContext> inner);
  ~ZvkRendererContext() override;

  bool is_ready() override { return inner_->is_ready(); }
  std::int32_t setup_status() override { return inner_->setup_status(); }
  std::int32_t active_graphics_api() override { return inner_->active_graphics_api(); }
  bool apply_config(const n64os::renderer::GraphicsConfig& old_config,
                    const n64os::renderer::GraphicsConfig& new_config) override {
    return inner_->apply_config(old_config, new_config);
  }
  void request_immediate_present() override { inner_->request_immediate_present(); }
  // Patches first, then the own view, then the renderer: the own view
  // rewrites the list with the patches already in it.
  void run_display_list(const n64os::OSTask& task) override;
  void show_blank_frame(std::uint32_t framebuffer) override { inner_->show_blank_frame(framebuffer); }
  // During a netplay session the renderer shows its last picture again.
  void present_vi_frame() override;
  void stop() override { inner_->stop(); }
  std::int32_t display_refresh_rate() override { return inner_->display_refresh_rate(); }
  float render_scale() override { return inner_->render_scale(); }

 private:
  std::uint8_t* rdram_;
  std::unique_ptr<n64os::renderer::RendererContext> inner_;
};
}  // namespace zvk
