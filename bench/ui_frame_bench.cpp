// One UI frame of a settings page: the context's update pass, the document
// update (styles and layout) and the render, for a page of option rows of
// all four kinds, about 500 elements with their focus rings. Beside it, a
// page of 60 lines of text changed every frame, in Latin and in the scripts
// the shipped face lacks (drawn from the installed fonts), of one length. Each case runs
// with a render interface that records nothing (the UI's own cost) and,
// where a Vulkan device opens, through the UI's Vulkan render interface.
#include <benchmark/benchmark.h>

#include <RmlUi/Core.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "null_render.h"
#include "platform/system_fonts.h"
#include "platform/time.h"
#include "runtime/config/config.h"
#include "ui/config_option.h"
#include "ui/programconfig.h"
#include "ui/rml_render_interface.h"
#include "ui/ui_context.h"
#include "ui_gpu.h"

namespace {
constexpr int kWidth = 1280, kHeight = 720;
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

int count_elements(ui::Element* e) {
  int n = 1;
  for (ui::Element* child : e->get_children()) n += count_elements(child);
  return n;
}

// A scrolling page of 84 rows (21 of each kind) inside a modal frame.
struct SettingsPage {
  explicit SettingsPage(Rml::RenderInterface* render) {
    ui::programconfig::set_program_name("bench");
    Rml::Initialise();
    Rml::LoadFontFace(kFont);
    library = Rml::CreateContext("main", {kWidth, kHeight}, render);
    for (int i = 0; i < 21; ++i) {
      const std::string n = std::to_string(i);
      config.define_enum_option("enum" + n, "Choice " + n, "", {{0, "a", "Low"}, {1, "b", "Mid"}, {2, "c", "High"}}, 1);
      config.define_number_option("number" + n, "Amount " + n, "", 0, 100, 1, 0, i % 2 == 0, 50);
      config.define_bool_option("bool" + n, "Switch " + n, "", i % 2 == 0);
      config.define_string_option("string" + n, "Name " + n, "", "text " + n);
    }
    id = ui::create_context();
    id.get_document()->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
    id.open();
    ui::Element* modal = id.make_div(id.get_root_element());
    modal->set_width(1200, ui::Unit::Px);
    modal->set_height(680, ui::Unit::Px);
    modal->set_overflow_y(ui::Overflow::Auto);
    modal->set_background_color(ui::ThemeColor::Background1);
    modal->set_as_navigation_container(ui::NavigationType::Vertical);
    auto on_change = [this](const std::string& who, runtime::config::OptionValue v) { config.set_value(who, v); };
    auto on_hover = [](const std::string&) {};
    for (std::size_t index = 0; index < config.option_count(); ++index) {
      const auto& def = config.option_at(index);
      ui::ConfigOptionElement* row = nullptr;
      switch (def.kind) {
        case runtime::config::OptionKind::Enum:
          row = id.make<ui::ConfigOptionEnum>(modal, def.id, index, &config, on_change, on_hover);
          break;
        case runtime::config::OptionKind::Number: {
          auto* number = id.make<ui::ConfigOptionNumber>(modal, def.id, index, &config, on_change, on_hover);
          sliders.push_back(number->get_slider());
          row = number;
          break;
        }
        case runtime::config::OptionKind::Bool:
          row = id.make<ui::ConfigOptionBool>(modal, def.id, index, &config, on_change, on_hover);
          break;
        default: row = id.make<ui::ConfigOptionString>(modal, def.id, index, &config, on_change, on_hover); break;
      }
      row->update_disabled();
      row->update_hidden();
      paintable.push_back(row->get_name_label());
    }
    for (ui::Slider* s : sliders) paintable.push_back(s->get_handle());
    paintable.resize(100);
    elements = count_elements(modal);
    sliders.front()->focus();  // one pulsing focus, as on a real page
    id.close();
    for (int i = 0; i < 3; ++i) frame(nullptr);
  }
  ~SettingsPage() {
    ui::destroy_all_contexts();
    Rml::Shutdown();
  }
  void frame(bench::UiGpu* gpu, const std::function<void()>& change = {}) {
    id.open();
    if (change) change();
    id.process_updates();
    id.close();
    library->Update();
    if (gpu) gpu->begin();
    library->Render();
    if (gpu) gpu->end();
  }

  runtime::config::Config config{"Bench", "bench", false};
  Rml::Context* library = nullptr;
  ui::ContextId id;
  std::vector<ui::Slider*> sliders;
  std::vector<ui::Element*> paintable;
  int elements = 0;
};

enum class Change { None, Colours, SliderMoves };

void run(benchmark::State& state, bool vulkan, Change change) {
  bench::NullRender null_render;
  std::unique_ptr<bench::UiGpu> gpu;
  Rml::RenderInterface* render = null_render.GetAdaptedInterface();
  if (vulkan) {
    gpu = std::make_unique<bench::UiGpu>(kWidth, kHeight);
    if (gpu->ui.get_rml_interface() == nullptr) {
      state.SkipWithError("no Vulkan device");
      return;
    }
    render = gpu->ui.get_rml_interface();
  }
  SettingsPage page(render);
  bool flip = false;
  std::function<void()> step;
  if (change == Change::Colours) {
    step = [&] {
      flip = !flip;
      for (ui::Element* e : page.paintable) e->set_color(flip ? ui::ThemeColor::Text : ui::ThemeColor::TextDim);
    };
  } else if (change == Change::SliderMoves) {
    step = [&] {
      flip = !flip;
      for (ui::Slider* s : page.sliders) s->set_value(flip ? 20 : 80);
    };
  }
  for (int i = 0; i < 3; ++i) page.frame(gpu.get(), step);
  const std::int64_t t0 = platform::time::monotonic_ns();
  for (auto _ : state) page.frame(gpu.get(), step);
  const double seconds = double(platform::time::monotonic_ns() - t0) / 1e9;
  // The frame as a player waits for it, held against its goal by tools/bench.
  state.counters["ms_per_frame"] = seconds * 1e3 / double(state.iterations());
  state.counters["elements"] = page.elements;
  state.counters["changed"] = change == Change::Colours ? 100 : change == Change::SliderMoves ? 2 * 21 : 0;
}

// 40 code points each; the two of a kind alternate, so every frame lays out
// and draws text again.
constexpr const char* kLatinTexts[] = {"Lantern lights the corridors all night 1",
                                       "Anvil rings in the hall of the old forge"};
constexpr const char* kFallbackTexts[] = {
    "暗い廊下を照らすランタン🔦✨夜の灯り한국어中文字体の見本です。🌙ひかりと星の光。",
    "古い鍛冶場の広間に響く金床⚒🔥音の記録한글文字列の試験です。⭐あかりと月の影よ。"};

void text_frame(benchmark::State& state, const char* const (&texts)[2]) {
  bench::NullRender null_render;
  Rml::SetFontFallbackSource(platform::fonts::faces_for);
  Rml::Initialise();
  Rml::LoadFontFace(kFont);
  Rml::Context* context = Rml::CreateContext("main", {kWidth, kHeight}, null_render.GetAdaptedInterface());
  Rml::ElementDocument* doc = context->CreateDocument("body");
  std::vector<Rml::Element*> lines;
  for (int i = 0; i < 60; ++i) {
    Rml::ElementPtr p = doc->CreateElement("p");
    p->SetProperty(Rml::PropertyId::Display, Rml::Property(1, Rml::Unit::KEYWORD));
    p->SetProperty(Rml::PropertyId::FontSize, Rml::Property(11.f, Rml::Unit::PX));
    lines.push_back(doc->AppendChild(std::move(p)));
  }
  doc->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
  int flip = 0;
  auto frame = [&] {
    flip ^= 1;
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i]->SetInnerRML(texts[(i + std::size_t(flip)) % 2]);
    context->Update();
    context->Render();
  };
  for (int i = 0; i < 3; ++i) frame();  // every glyph found and in its atlas
  const std::int64_t t0 = platform::time::monotonic_ns();
  for (auto _ : state) frame();
  const double seconds = double(platform::time::monotonic_ns() - t0) / 1e9;
  state.counters["ms_per_frame"] = seconds * 1e3 / double(state.iterations());
  state.counters["missing"] = double(Rml::GetMissingGlyphs().size());
  Rml::Shutdown();
  Rml::SetFontFallbackSource(nullptr);
}

// A focused 200 px text input holding 10,000 characters (letters, or
// letters each with a combining accent), its caret at the end, where the
// text is scrolled to, or at the start: a frame should cost what is in view
// either way.
void LongInputFrame(benchmark::State& state) {
  bench::NullRender null_render;
  Rml::Initialise();
  Rml::LoadFontFace(kFont);
  Rml::Context* context = Rml::CreateContext("main", {kWidth, kHeight}, null_render.GetAdaptedInterface());
  Rml::ElementDocument* doc = context->CreateDocument("body");
  Rml::ElementPtr made = doc->CreateElement("input");
  made->SetProperty(Rml::PropertyId::Width, Rml::Property(200.f, Rml::Unit::PX));
  made->SetProperty(Rml::PropertyId::FontSize, Rml::Property(16.f, Rml::Unit::PX));
  auto* input = dynamic_cast<Rml::ElementFormControlInput*>(doc->AppendChild(std::move(made)));
  doc->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
  std::string text;
  for (int i = 0; i < 10000; ++i) text += state.range(0) ? "e\u0301" : "a";
  input->SetValue(text);
  input->Focus();
  if (!state.range(1)) input->SetSelectionRange(0, 0);
  for (int i = 0; i < 3; ++i) {  // laid out, its glyphs in the atlas
    context->Update();
    context->Render();
  }
  for (auto _ : state) {
    context->Update();
    context->Render();
  }
  Rml::Shutdown();
}

void FrameUnchanged(benchmark::State& s) { run(s, false, Change::None); }
void FrameHundredChangedColours(benchmark::State& s) { run(s, false, Change::Colours); }
void FrameSliderMoves(benchmark::State& s) { run(s, false, Change::SliderMoves); }
void VulkanFrameUnchanged(benchmark::State& s) { run(s, true, Change::None); }
void VulkanFrameHundredChangedColours(benchmark::State& s) { run(s, true, Change::Colours); }
void VulkanFrameSliderMoves(benchmark::State& s) { run(s, true, Change::SliderMoves); }
void TextFrameLatin(benchmark::State& s) { text_frame(s, kLatinTexts); }
void TextFrameFallback(benchmark::State& s) { text_frame(s, kFallbackTexts); }
BENCHMARK(FrameUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameHundredChangedColours)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameSliderMoves)->Unit(benchmark::kMicrosecond);
BENCHMARK(VulkanFrameUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(VulkanFrameHundredChangedColours)->Unit(benchmark::kMicrosecond);
BENCHMARK(VulkanFrameSliderMoves)->Unit(benchmark::kMicrosecond);
BENCHMARK(TextFrameLatin)->Unit(benchmark::kMicrosecond);
BENCHMARK(TextFrameFallback)->Unit(benchmark::kMicrosecond);
BENCHMARK(LongInputFrame)->ArgNames({"accented", "at_end"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
