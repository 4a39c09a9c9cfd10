#pragma once
// The renderer behind the runtime's renderer interface. The graphics thread
// creates it through the program's factory and drives the renderer
// application through it: one call per graphics task, VI update, settings
// change and blank frame, and a final stop. It maps the runtime's graphics
// settings onto the renderer's own and carries the mods' texture-pack
// switches into the renderer.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "n64os/renderer.h"
#include "render/application.h"
#include "render/texture_pack_loader.h"
#include "zvk/render_app_seams.h"

namespace ui::renderer {

using PresentationMode = render::EnhancementConfiguration::PresentationMode;

// The settings record onto the renderer's settings; neither the graphics API
// nor developer mode (both wait for the next start).
void write_graphics_config(const n64os::renderer::GraphicsConfig& config, render::UserConfiguration& user);

// The runtime's code of a renderer API: D3D12 1, Vulkan 2, Metal 3,
// Automatic 0; none for a value the runtime does not know.
std::optional<std::uint32_t> runtime_api_code(render::UserConfiguration::GraphicsAPI api);

// The scale the game's HUD placement reads: the manual multiplier, or the
// window's height in units of 240 lines, rounded up.
float render_scale_for(const render::UserConfiguration& user, std::uint32_t swap_chain_height);

// Texture-pack switches: the mods whose packs are on, and those that their
// own configuration option switched off.
struct TexturePackSets {
  std::set<std::string> enabled;
  std::set<std::string> secondary_disabled;
};
// Any thread; they take effect at the start of the next display list.
void queue_texture_pack_enable(const std::string& mod_id);
void queue_texture_pack_disable(const std::string& mod_id);
void queue_texture_pack_secondary_enable(const std::string& mod_id);
void queue_texture_pack_secondary_disable(const std::string& mod_id);
void queue_texture_pack_update();
// Applies every queued action to the sets. None queued: nothing. Otherwise
// the mod ids to load, in the mods' load order (a later pack wins), ids
// of no open mod last in byte-wise order (empty: unload every pack).
std::optional<std::vector<std::string>> drain_texture_pack_actions(TexturePackSets& sets);

// Whether the option is a mod's texture-pack switch: a boolean or a
// two-valued enumeration with the special id. A wrong shape is reported in
// a message box when asked to.
bool check_texture_pack_option(const runtime::mods::ConfigOption& option, bool show_errors);

// Highest antialiasing level of the device (0 none .. 3 8x).
int get_max_msaa_level();

class RenderAppContext : public n64os::renderer::RendererContext {
 public:
  RenderAppContext(std::uint8_t* rdram, n64os::renderer::WindowHandle window, PresentationMode presentation_mode,
                   bool developer_mode,
                   render::RenderInterfaceOpeners openers = render::defaultRenderInterfaceOpeners());
  ~RenderAppContext() override;

  bool is_ready() override { return app_ != nullptr; }
  bool apply_config(const n64os::renderer::GraphicsConfig& old_config,
                    const n64os::renderer::GraphicsConfig& new_config) override;
  void request_immediate_present() override;
  void run_display_list(const n64os::OSTask& task) override;
  void show_blank_frame(std::uint32_t framebuffer) override;
  void present_vi_frame() override;
  void stop() override;
  std::int32_t display_refresh_rate() override;
  float render_scale() override;

  // Shows the last frame again while the debugger's pause flag is raised.
  void refresh_screen_paused();
  // Hands the packs' new choice, if any, to the loader: they load beside
  // the frames.
  void process_texture_pack_actions();
  // Until the choices handed over so far are loaded (for tests and tools).
  void wait_for_texture_packs();

  render::Application* application() { return app_.get(); }

 private:
  std::uint32_t shared_refresh_rate();

  std::unique_ptr<render::Application> app_;
  // Made at the first choice; gone before the application.
  std::unique_ptr<render::TexturePackLoader> pack_loader_;
  TexturePackSets texture_packs_;
  std::uint32_t last_refresh_rate_ = 0;
};

std::unique_ptr<RenderAppContext> create_render_app_context(std::uint8_t* rdram,
                                                            n64os::renderer::WindowHandle window,
                                                            PresentationMode presentation_mode, bool developer_mode);
}  // namespace ui::renderer
