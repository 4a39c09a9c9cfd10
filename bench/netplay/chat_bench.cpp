// The chat overlay's redraw when nothing changed: it runs on the game
// thread at every read sweep of a session.
#include <benchmark/benchmark.h>

#include <RmlUi/Core.h>

#include "platform/time.h"
#include "ui/ui_context.h"
#include "ui/ui_state.h"
#include "zvk/netplay/chat.h"

namespace {
// Time stands still, so the lines never fade while the benchmark runs.
struct StillClock final : platform::time::TestClock {
  std::int64_t now_ns() override { return 1'000'000'000; }
  void sleep_ns(std::int64_t) override {}
};

void BM_DrawOverlayUnchanged(benchmark::State& state) {
  StillClock clock;
  platform::time::set_test_clock(&clock);
  Rml::Initialise();
  Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ui::UIState ui_record;
  ui_record.context = Rml::CreateContext("main", {1280, 720});
  ui::ui_state = &ui_record;
  zvk::chat::testing::reset();
  zvk::chat::set_chat_available(2);
  for (int i = 0; i < 6; ++i) zvk::chat::receive_line(1, "a line of ordinary length, number " + std::to_string(i));
  zvk::chat::draw_overlay();
  if (!ui::is_context_shown(ui::ContextId{zvk::chat::testing::overlay_context_id()}))
    state.SkipWithError("the overlay was not drawn");
  for (auto _ : state) zvk::chat::draw_overlay();
  ui::ui_state = nullptr;
  ui::reset_ui_state_for_tests();
  ui::destroy_all_contexts();
  zvk::chat::testing::reset();
  Rml::Shutdown();
  platform::time::set_test_clock(nullptr);
}
BENCHMARK(BM_DrawOverlayUnchanged);
}  // namespace
