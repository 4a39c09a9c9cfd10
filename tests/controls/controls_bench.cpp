// One controller read sweep as the game makes it: a poll, then the pad of
// each of four ports, with four virtual controllers assigned to four players.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "controls/controls_file.h"
#include "controls/devices.h"
#include "controls/player_assignment.h"
#include "controls/testing.h"
#include "controls_fixture.h"

namespace {

// Everything above the state loop is setup and stays out of the measured time. The timed part is
// one poll and four pad reads.
void ReadSweepFourPorts(benchmark::State& state) {
  SDL_Init(SDL_INIT_GAMECONTROLLER);
  controls::testing::reset_all();
  controls::Services services;
  services.joystick_deadzone = [] { return 10.0; };
  controls::set_services(services);
  // A path with no file behind it keeps the bindings the same from run to run, whatever the
  // machine has saved.
  controls::load_controls_config("/nonexistent/controls.json");
  std::vector<std::unique_ptr<ctltest::VirtualPad>> pads;
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i) {
    // The product number differs per pad, 0x100 to 0x103, so the GUID texts built below can tell
    // the four apart.
    pads.push_back(std::make_unique<ctltest::VirtualPad>("Bench Pad", 0x1234, static_cast<std::uint16_t>(0x100 + i)));
    pads.back()->plug();
    // The axis runs from 8000 to 32000, which still fits in 16 signed bits.
    pads.back()->set_axis(0, static_cast<std::int16_t>(8000 * (i + 1)));
    pads.back()->set_button(i, true);
    controls::remember_controller_profile(controls::controller_identity(pads.back()->handle()), 1);
  }
  for (int i = 0; i < 4; ++i) texts.push_back("pad:" + controls::controller_guid_text(pads[static_cast<std::size_t>(i)]->handle()) + ":0");
  if (!controls::restore_player_assignment(texts)) state.SkipWithError("assignment failed");

  std::uint16_t buttons = 0;
  float x = 0, y = 0;
  for (auto _ : state) {
    controls::poll_inputs();
    for (int port = 0; port < 4; ++port) {
      controls::read_player_pad(port, buttons, x, y);
      benchmark::DoNotOptimize(buttons);
      benchmark::DoNotOptimize(x);
    }
  }
  // The controls state is reset while the virtual pads still exist.
  controls::testing::reset_all();
  pads.clear();
}
BENCHMARK(ReadSweepFourPorts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
