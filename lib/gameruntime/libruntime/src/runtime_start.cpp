#include "runtime/runtime_start.h"

#include <cstdio>
#include <thread>

#include "n64os/gfx.h"
#include "n64os/message_queue.h"
#include "n64os/timers.h"
#include "n64os/vi.h"
#include "platform/time.h"
#include "platform/vm.h"
#include "runtime/game_start.h"
#include "runtime/mods.h"
#include "runtime/pi.h"
#include "runtime/run_state.h"

namespace n64os {

void preinit(const RspCallbacks& rsp, const renderer::RendererCallbacks& renderer, const AudioCallbacks& audio,
             const runtime::InputCallbacks& input, const EventCallbacks& events, ErrorCallback* error,
             ThreadNameCallback* thread_name) {
  set_rsp_callbacks(rsp);
  renderer::set_callbacks(renderer);
  set_audio_callbacks(audio);
  runtime::set_input_callbacks(input);
  set_event_callbacks(events);
  set_error_callback(error);
  set_thread_name_callback(thread_name);
}

void init(std::uint8_t* rdram, renderer::WindowHandle window) {
  mark_game_thread();
  start_runtime_threads(rdram, window);
  start_timer_thread(rdram);
  init_audio();
  start_joiner_thread();
}

}  // namespace n64os

namespace runtime {
namespace {

constexpr std::size_t kReservation = 0x100000000ull;
constexpr std::size_t kGameRam = 0x20000000ull;

void game_start_thread_proc(std::uint8_t* rdram, n64os::renderer::WindowHandle window) {
  n64os::name_host_thread("Game Start Thread");
  n64os::init(rdram, window);
  CpuContext ctx{};
  while (!game_entry(rdram, &ctx)) {
    ctx = CpuContext{};
  }
}

}  // namespace

void runtime_start(const StartupInfo& info) {
  // A run begins unasked to end and with no launch, whatever an earlier run
  // in this process left. The flag is not cleared when a run ends: a fault
  // during the rest of the program's close must still count as one at exit.
  exit_flag().store(0, std::memory_order_release);
  start_state().store(0, std::memory_order_release);
  set_program_version(info.program_version);
  for (const RegisteredGame* g : registered_games()) {
    if (check_stored_rom(*g)) add_verified_rom(g->game_id);
  }
  set_microcode_lookup(info.microcode_lookup);
  n64os::preinit({rsp_init_tables, run_rsp_task}, info.renderer_callbacks, info.audio_callbacks, info.input_callbacks,
                 info.event_callbacks, info.error_callback, info.thread_name_callback);

  std::uintptr_t start_value = info.gfx_callbacks.start_graphics ? info.gfx_callbacks.start_graphics() : 0;
  n64os::renderer::WindowHandle window = info.window;
  if (window.window == nullptr && window.thread_id == 0xFFFFFFFFu && info.gfx_callbacks.create_window)
    window = info.gfx_callbacks.create_window(start_value);

  n64os::set_keep_when_full_kinds(info.keep_when_full);

  mods::init_mod_folders();
  mods::open_all_mods();

  void* memory = platform::vm::reserve(kReservation + 2 * kWindowGuard);
  auto* rdram = memory ? static_cast<std::uint8_t*>(memory) + kWindowGuard : nullptr;
  if (memory != nullptr && !platform::vm::protect(rdram, kGameRam, platform::vm::Read | platform::vm::Write)) {
    platform::vm::release(memory, kReservation + 2 * kWindowGuard);
    memory = nullptr;
  }
  if (memory == nullptr) {
    n64os::show_error("Failed to allocate memory!");
    return;
  }
  mods::export_heap_functions();
  mods::export_config_functions();
  mods::export_hook_return_functions();

  std::thread game_start(game_start_thread_proc, rdram, window);
  command_line_game_options(info.argc, info.argv);

  while (!exit_requested()) {
    platform::time::sleep_ms(1);
    if (info.gfx_callbacks.event_pump) info.gfx_callbacks.event_pump(start_value);
  }

  n64os::runtime_shutdown_signal().release();
  // Game threads parked waiting to run, and the game start thread's endless
  // wait, end by unwinding; otherwise the joins below never finish.
  n64os::release_parked_threads();
  game_start.join();
  n64os::join_runtime_threads();
  n64os::join_joiner_thread();
  join_save_writer();
  // The timer thread lives on: it must not write a timer record in game
  // memory that is about to be released.
  n64os::stop_all_timers();
  // What the stopped threads left behind points into this run's game memory.
  n64os::discard_host_messages();
  n64os::discard_gfx_work();
  n64os::reset_vi_after_run();

  if (!platform::vm::release(memory, kReservation + 2 * kWindowGuard)) std::printf("Failed to free rdram\n");
}

}  // namespace runtime
