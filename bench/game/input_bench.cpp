// One read sweep of four ports through the runtime's input callbacks with
// four controllers plugged in (goal: under 10 us; the input library's own
// part is about 3 us).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "controls/controls_file.h"
#include "controls/devices.h"
#include "controls/player_assignment.h"
#include "controls/testing.h"
#include "kit/temp_folder.h"
#include "zvk/game/input.h"

namespace {
// Builds four virtual SDL game controllers, registers them with the controls layer beside a
// keyboard with no key held, and times one poll followed by a read of each port. Events are not
// pumped between sweeps, so the figure covers the reads alone.
void BM_ReadSweepFourControllers(benchmark::State& state) {
  if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  kit::TempFolder folder;
  controls::testing::reset_all();
  zvk::input::reset_for_tests();
  zvk::input::set_default_keys();
  zvk::input::set_default_buttons();
  controls::load_controls_config(folder / "controls.json");
  // Static because the keyboard source hands out a pointer to it, and a lambda can use it without
  // a capture.
  static std::uint8_t keys[512] = {};
  controls::set_keyboard_source([] { return controls::KeyboardState{keys, 512, 0}; });
  std::vector<int> devices;
  for (int i = 0; i < 4; ++i) {
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                          SDL_CONTROLLER_BUTTON_MAX, 0);
    SDL_GameController* pad = index >= 0 ? SDL_GameControllerOpen(index) : nullptr;
    if (!pad) {
      state.SkipWithError(SDL_GetError());
      return;
    }
    devices.push_back(index);
    // Registered under the instance ID, which stays with the pad, while a device index shifts as
    // others are detached.
    controls::add_open_controller(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)), pad);
  }
  std::uint16_t buttons = 0;
  float x = 0, y = 0;
  for (auto _ : state) {
    begin_pad_poll();
    for (std::uint32_t port = 0; port < 4; ++port) benchmark::DoNotOptimize(read_pad(port, &buttons, &x, &y));
  }
  controls::testing::reset_all();
  // Last index first: detaching 0 of 0 to 3 would renumber the rest 0 to 2 and leave index 3
  // pointing at nothing.
  for (auto it = devices.rbegin(); it != devices.rend(); ++it) SDL_JoystickDetachVirtual(*it);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}
BENCHMARK(BM_ReadSweepFourControllers)->Unit(benchmark::kMicrosecond);
}  // namespace
