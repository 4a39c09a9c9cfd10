#include "zvk/renderer_context.h"

#include "ui/renderer/render_app_context.h"
#include "zvk/game/hooks.h"
#include "zvk/game/own_view.h"
#include "zvk/neighbours.h"

namespace zvk {
ZvkRendererContext::ZvkRendererContext(std::uint8_t* rdram, std::unique_ptr<n64os::renderer::RendererContext> inner)
    : rdram_(rdram), inner_(std::move(inner)) {}

ZvkRendererContext::~ZvkRendererContext() = default;

void ZvkRendererContext::run_display_list(const n64os::OSTask& task) {
  zvk::input::frame_log_to_renderer();
  zvk::dl_patch::append_to_frame(rdram_, task.data_ptr);
  if (zvk::netplay::is_active()) zvk::own_view::process_frame(rdram_, task.data_ptr, static_cast<int>(zvk::netplay::local_player()));
  inner_->run_display_list(task);
}

void ZvkRendererContext::present_vi_frame() {
  // Only while the lockstep holds the game for a peer: a paused refresh
  // presents the last present request again, and the VI frames of a running
  // session are what make new ones, so refreshing paused for the whole
  // session would show the picture from before it began (a black window)
  // until the end.
  if (zvk::netplay::is_waiting()) {
    if (auto* app = dynamic_cast<ui::renderer::RenderAppContext*>(inner_.get())) {
      app->refresh_screen_paused();
      return;
    }
  }
  inner_->present_vi_frame();
}
}  // namespace zvk
