// The menu snapshot's publish and read (no allocation, under 100 ns each),
// one launcher frame of the art's motion (under 100 us), and the whole
// launcher frame with the program's own art.
#include <benchmark/benchmark.h>

#include <RmlUi/Core.h>

#include "kit/counting_new.h"
#include "null_render.h"
#include "platform/time.h"
#include "ui/launcher.h"
#include "ui/programconfig.h"
#include "ui/ui_state.h"
#include "zvk/launcher.h"
#include "zvk/menu_cursor.h"

// The netplay modal's entries the launcher names; the program links its own.
namespace zvk::online_menu {
void open(const std::string&) {}
void open_and_host(const std::string&) {}
void open_and_join(const std::string&, const std::string&) {}
void update() {}
void enter_netplay_mode() {}
}  // namespace zvk::online_menu

namespace {
namespace mc = zvk::menu_cursor;

mc::MenuSnapshot full_menu() {
  mc::MenuSnapshot s;
  s.item_count = s.selectable_count = mc::MenuSnapshot::kMaxItems;
  for (int i = 0; i < s.item_count; ++i) s.items[std::size_t(i)].element = 0x80100000u + std::uint32_t(i) * 16;
  return s;
}

void BM_SnapshotPublish(benchmark::State& state) {
  const mc::MenuSnapshot s = full_menu();
  counting_new::CountAllocations counted;
  for (auto _ : state) {
    mc::publish_menu(s);
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] = double(counted.allocations());
}
BENCHMARK(BM_SnapshotPublish);

void BM_SnapshotRead(benchmark::State& state) {
  mc::publish_menu(full_menu());
  mc::MenuSnapshot out;
  counting_new::CountAllocations counted;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mc::latest_menu(out));
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] = double(counted.allocations());
}
BENCHMARK(BM_SnapshotRead);

void BM_LauncherArtFrame(benchmark::State& state) {
  ui::programconfig::set_program_name("bench");
  Rml::Initialise();
  Rml::CreateContext("main", {1920, 1080});
  ui::UIState ui_state;
  ui::ui_state = &ui_state;
  {
    ui::ContextId context = ui::create_context();
    context.open();
    auto* page = context.make<ui::LauncherMenu>(context.get_root_element(), context);
    zvk::launcher::build_art(page);
    for (auto _ : state) zvk::launcher::animate_art();
    context.close();
  }
  ui::destroy_all_contexts();
  Rml::Shutdown();
  ui::ui_state = nullptr;
}
BENCHMARK(BM_LauncherArtFrame)->Unit(benchmark::kMicrosecond);

// One launcher frame as the player gets it: the art's motion, the page's
// updates, the document's styles and layout and its render (through a
// render interface that records nothing), over the program's own pictures.
void BM_LauncherFrame(benchmark::State& state) {
  ui::programconfig::set_program_name("bench");
  bench::NullRender render;
  // The library loads pictures through its global interface.
  Rml::SetRenderInterface(render.GetAdaptedInterface());
  Rml::Initialise();
  Rml::Context* library = Rml::CreateContext("main", {1920, 1080});
  ui::UIState ui_state;
  ui::ui_state = &ui_state;
  zvk::launcher::set_art_pictures(zvk::launcher::built_in_art());
  {
    ui::ContextId context = ui::create_context();
    context.get_document()->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
    context.open();
    auto* page = context.make<ui::LauncherMenu>(context.get_root_element(), context);
    zvk::launcher::build_art(page);
    context.close();
    auto frame = [&] {
      context.open();
      zvk::launcher::animate_art();
      context.process_updates();
      context.close();
      library->Update();
      library->Render();
    };
    for (int i = 0; i < 3; ++i) frame();
    const std::int64_t t0 = platform::time::monotonic_ns();
    for (auto _ : state) frame();
    state.counters["ms_per_frame"] = double(platform::time::monotonic_ns() - t0) / 1e6 / double(state.iterations());
  }
  ui::destroy_all_contexts();
  Rml::Shutdown();
  Rml::SetRenderInterface(nullptr);
  ui::ui_state = nullptr;
  zvk::launcher::set_art_pictures({});
}
BENCHMARK(BM_LauncherFrame)->Unit(benchmark::kMicrosecond);
}  // namespace
