#include "ui/renderer/render_app_context.h"

#include <SDL2/SDL.h>

#include <atomic>

#include "zvk/app_callbacks.h"

namespace ui::renderer {
namespace {
std::atomic<bool> g_clear_requested{false};
}

RenderAppContext::RenderAppContext(std::uint8_t*, n64os::renderer::WindowHandle, int start_parameter, bool)
    : start_parameter_(start_parameter) {
  setup_status_ = n64os::renderer::kSetupOk;
  graphics_api_ = 0;
  g_clear_requested.store(true);
}

void RenderAppContext::show_blank_frame(std::uint32_t) { g_clear_requested.store(true); }
void RenderAppContext::present_vi_frame() { g_clear_requested.store(true); }
void RenderAppContext::refresh_screen_paused() { g_clear_requested.store(true); }

std::unique_ptr<RenderAppContext> create_render_app_context(std::uint8_t* rdram,
                                                            n64os::renderer::WindowHandle window,
                                                            int start_parameter, bool developer_mode) {
  return std::make_unique<RenderAppContext>(rdram, window, start_parameter, developer_mode);
}

void draw_requested_clear() {
  if (zvk::program_window == nullptr || !g_clear_requested.exchange(false)) return;
  SDL_Surface* surface = SDL_GetWindowSurface(zvk::program_window);
  if (surface == nullptr) return;
  SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
  SDL_UpdateWindowSurface(zvk::program_window);
}
}  // namespace ui::renderer
