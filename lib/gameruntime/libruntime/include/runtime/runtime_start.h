#pragma once
// The runtime's front door: the application hands over its callback sets and
// the main thread, and gets it back once the game has ended and every runtime
// thread has been joined.
#include <cstdint>

#include "n64os/audio.h"
#include "n64os/errors.h"
#include "n64os/gfx.h"
#include "n64os/renderer.h"
#include "n64os/threads.h"
#include "n64os/vi.h"
#include "runtime/controllers.h"
#include "runtime/game_registry.h"
#include "runtime/rsp.h"

namespace runtime {

struct StartupInfo {
  int argc = 0;
  const char* const* argv = nullptr;
  SemVer program_version;
  n64os::renderer::WindowHandle window;
  MicrocodeLookup microcode_lookup;
  n64os::renderer::RendererCallbacks renderer_callbacks;
  n64os::AudioCallbacks audio_callbacks;
  InputCallbacks input_callbacks;
  n64os::GfxCallbacks gfx_callbacks;
  n64os::EventCallbacks event_callbacks;
  n64os::ErrorCallback* error_callback = nullptr;
  n64os::ThreadNameCallback* thread_name_callback = nullptr;
  // One per host-message kind: 0 timer, 1 SP, 2 SI, 3 event 6, 4 VI, 5 PI, 6 DP.
  bool keep_when_full[7] = {true, true, true, false, false, false, true};
};

// Runs the whole program life on the calling (main) thread; returns after
// shutdown, when every thread the runtime started has been joined.
void runtime_start(const StartupInfo& info);

}  // namespace runtime

namespace n64os {
void preinit(const RspCallbacks& rsp, const renderer::RendererCallbacks& renderer, const AudioCallbacks& audio,
             const runtime::InputCallbacks& input, const EventCallbacks& events, ErrorCallback* error,
             ThreadNameCallback* thread_name);
// On the game start thread: it becomes a game thread, then the graphics, SP
// task, VI, timer and joiner threads start and the audio rate is set.
void init(std::uint8_t* rdram, renderer::WindowHandle window);
}  // namespace n64os
