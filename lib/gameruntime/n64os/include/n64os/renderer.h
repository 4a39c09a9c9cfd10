#pragma once
// The interface between the runtime and the renderer. The application
// implements RendererContext; the "Gfx Thread" owns the context from its
// creation to the thread's end and is the only thread that calls it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "n64os/gfx_task.h"

namespace n64os::renderer {

// The window handle record: the host window and the thread that owns it.
// Both unset (null, 0xFFFFFFFF) means the runtime asks for a window.
struct WindowHandle {
  void* window = nullptr;
  std::uint32_t thread_id = 0xFFFFFFFFu;
};

// Each 32-bit value is the index of the chosen value of a graphics option.
class GraphicsConfig {
 public:
  virtual ~GraphicsConfig() = default;
  bool developer_mode = false;
  std::int32_t res_option = 0;
  std::int32_t wm_option = 0;
  std::int32_t hr_option = 0;
  std::int32_t api_option = 0;
  std::int32_t ar_option = 0;
  std::int32_t msaa_option = 0;
  std::int32_t rr_option = 0;
  std::int32_t hpfb_option = 0;
  std::int32_t rr_manual_value = 0;
  std::int32_t ds_option = 0;
};

// Set-up status values.
enum SetupStatus : std::int32_t {
  kSetupOk = 0,
  kSetupMissingLibraries = 1,
  kSetupApiUnsupported = 2,
  kSetupApiFailed = 3,
  kSetupNoDevice = 4,
};

class RendererContext {
 public:
  virtual ~RendererContext() = default;
  virtual bool is_ready() = 0;
  virtual std::int32_t setup_status() { return setup_status_; }
  virtual std::int32_t active_graphics_api() { return graphics_api_; }
  // True when the renderer took the change.
  virtual bool apply_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) = 0;
  virtual void request_immediate_present() = 0;
  virtual void run_display_list(const OSTask& task) = 0;
  virtual void show_blank_frame(std::uint32_t framebuffer) = 0;
  // The presented VI register block has been written for this frame.
  virtual void present_vi_frame() = 0;
  virtual void stop() = 0;
  virtual std::int32_t display_refresh_rate() = 0;
  virtual float render_scale() = 0;

 protected:
  std::int32_t setup_status_ = kSetupOk;
  std::int32_t graphics_api_ = 0;
};

struct RendererCallbacks {
  // Mandatory: the application's new context through the out argument.
  void (*create_render_context)(std::unique_ptr<RendererContext>& out, std::uint8_t* rdram, WindowHandle window,
                                bool developer_mode) = nullptr;
  void (*graphics_api_name)(std::string& out, std::int32_t api) = nullptr;
};
void set_callbacks(const RendererCallbacks& callbacks);

std::unique_ptr<RendererContext> create_render_context(std::uint8_t* rdram, WindowHandle window, bool developer_mode);
std::string graphics_api_name(std::int32_t api);

void update_graphics_config(const GraphicsConfig& config);
void set_aspect_ratio_override(std::optional<std::int32_t> ar_option);
GraphicsConfig current_graphics_config();

}  // namespace n64os::renderer
