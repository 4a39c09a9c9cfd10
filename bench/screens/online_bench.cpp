#include <benchmark/benchmark.h>

#include <RmlUi/Core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "runtime/game_registry.h"
#include "ui/prompt.h"
#include "ui/ui_context.h"
#include "ui/ui_state.h"
#include "zvk/screens/online_menu.h"

namespace om = zvk::online_menu;

namespace {

struct Ui {
  Ui() {
    Rml::Initialise();
    Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    library = Rml::CreateContext("main", {1280, 720});
    state.context = library;
    ui::ui_state = &state;
    ui::init_prompt_context();
    folder = std::filesystem::temp_directory_path() / "zvk_online_bench";
    std::filesystem::create_directories(folder);
    runtime::set_data_folder(folder);
    runtime::add_verified_rom("bench.game");
  }
  Rml::Context* library = nullptr;
  ui::UIState state;
  std::filesystem::path folder;
};
Ui& ui_once() {
  static Ui u;
  return u;
}

// The longest show_notice call while another thread draws UI frames back to
// back: under the UI lock, the handed-over text, the banner's queued changes,
// then the library's update of every document.
void BM_ShowNoticeWhileDrawing(benchmark::State& st) {
  ui_once();
  om::show_notice("start", 0);
  {
    std::lock_guard lock(ui::ui_state_mutex());
    om::update_notice();
  }
  const ui::ContextId banner{om::notice_parts_for_tests().context};
  std::atomic<bool> stop{false};
  std::thread drawer([&] {
    while (!stop) {
      std::lock_guard lock(ui::ui_state_mutex());
      om::update_notice();
      banner.open();
      banner.process_updates();
      banner.close();
      ui_once().library->Update();
    }
  });
  double worst_ms = 0;
  int i = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    om::show_notice(i++ % 2 ? "Waiting for player 2..." : "Player 3 is gone.\nThe others play on.", 10);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    worst_ms = std::max(worst_ms, ms);
  }
  stop = true;
  drawer.join();
  st.counters["worst_ms"] = worst_ms;
}
BENCHMARK(BM_ShowNoticeWhileDrawing)->Iterations(5000)->UseRealTime();

// One idle frame of the open modal: the lobby poll and the public list's
// redraw check, with nothing changed.
void BM_IdleModalFrame(benchmark::State& st) {
  ui_once();
  const ui::ContextId launcher = ui::create_context();
  launcher.open();
  om::open("bench.game");
  for (auto _ : st) om::update();
  launcher.close();
}
BENCHMARK(BM_IdleModalFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
