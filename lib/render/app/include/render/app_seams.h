#pragma once
// A stand-in for the inspector, which set-up creates but which is built
// elsewhere. It keeps the name and the calls the application makes, and does
// no GPU work and starts no thread, so that set-up, the frame entry points
// and teardown run end to end until the real one replaces it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "render/buffer_upload.h"
#include "render/command_worker.h"
#include "render/fixed_pipeline_set.h"
#include "render/raster_pipeline.h"
#include "render/raster_shader_compiler.h"
#include "render/render_target_table.h"
#include "render/texture_cache.h"
#include "render/vi_registers.h"
#include "rhi/render_interface.h"

union SDL_Event;
struct SDL_Window;

namespace render {

class EmulatorState;

class Inspector {
 public:
  Inspector(rhi::RenderDevice*, rhi::RenderSwapChain*, std::uint32_t, SDL_Window* window)
      : window(window) {}
  void setIniPath(const std::filesystem::path& path) { iniPath = path; }
  bool handleSdlEvent(const SDL_Event&) { return consumesInput; }
  bool handleWindowMessage(std::uint32_t, std::uint64_t, std::uint64_t) { return consumesInput; }
  void drawToCommandList(rhi::RenderCommandList*) {}
  SDL_Window* window;
  std::filesystem::path iniPath;
  bool consumesInput = false;  // whether it wants the mouse and keyboard
};

}  // namespace render

