// The UI core's hot paths: looking up a resource id in a context's slot
// table, asking the registry for a context's flag, and one arrow key on a
// laid-out settings-like tree of 500 elements.
#include <benchmark/benchmark.h>

#include <RmlUi/Core.h>

#include <vector>

#include "kit/counting_new.h"
#include "ui/programconfig.h"
#include "ui/slot_map.h"
#include "ui/ui_context.h"

namespace {
// Ids spread over two pages, some of them stale, looked up in a fixed order.
void ResourceIdLookup(benchmark::State& state) {
  ui::SlotMap<int> map;
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 6000; ++i) ids.push_back(map.take(i));
  for (int i = 0; i < 6000; i += 7) map.free(ids[std::size_t(i)]);
  std::size_t next = 0;
  counting_new::CountAllocations counted;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.get(ids[next]));
    next = next + 1 == ids.size() ? 0 : next + 1;
  }
  state.counters["allocations"] = double(counted.allocations());
}
BENCHMARK(ResourceIdLookup);

struct Library {
  Library() {
    ui::programconfig::set_program_name("bench");
    Rml::Initialise();
    context = Rml::CreateContext("main", {1920, 1080});
  }
  ~Library() {
    ui::destroy_all_contexts();
    Rml::Shutdown();
  }
  Rml::Context* context;
};

void ContextFlagLookup(benchmark::State& state) {
  Library library;
  ui::ContextId id = ui::create_context();
  counting_new::CountAllocations counted;
  for (auto _ : state) benchmark::DoNotOptimize(id.captures_input());
  state.counters["allocations"] = double(counted.allocations());
}
BENCHMARK(ContextFlagLookup);

// 45 option rows in a vertical list, each a horizontal row of a label, a
// three-button choice group and a decoration: 496 elements.
void ArrowKeyOnSettingsTree(benchmark::State& state) {
  Library library;
  ui::ContextId id = ui::create_context();
  id.get_document()->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
  id.open();
  ui::Document* root = id.get_root_element();
  ui::Element* body = id.make_div(root);
  body->set_overflow_y(ui::Overflow::Auto);
  body->set_height(900, ui::Unit::Px);
  body->set_as_navigation_container(ui::NavigationType::Vertical);
  std::vector<ui::Element*> firsts;
  for (int row = 0; row < 45; ++row) {
    ui::Element* line = id.make_div(body);
    line->set_display(ui::Display::Flex);
    line->set_flex_direction(ui::FlexDirection::Row);
    line->set_height(40, ui::Unit::Px);
    ui::Element* label = id.make_div(line);
    label->set_width(300, ui::Unit::Px);
    id.make_div(label);
    ui::Element* group = id.make_div(line);
    group->set_display(ui::Display::Flex);
    group->set_flex_direction(ui::FlexDirection::Row);
    group->set_as_navigation_container(ui::NavigationType::Horizontal);
    for (int b = 0; b < 3; ++b) {
      ui::Element* button = id.make_element(group, "button", ui::events_mask(ui::EventType::Focus), false);
      button->enable_focus();
      button->set_width(120, ui::Unit::Px);
      if (b == 0) firsts.push_back(button);
      id.make_div(button);
    }
    id.make_div(line);
  }
  state.counters["elements"] = 1 + 45 * 11;
  firsts[22]->focus();
  id.process_updates();
  id.close();
  library.context->Update();
  int key = Rml::Input::KI_DOWN;
  int steps = 0;
  for (auto _ : state) {
    library.context->ProcessKeyDown(Rml::Input::KeyIdentifier(key), 0);
    if (++steps == 10) {
      steps = 0;
      key = key == Rml::Input::KI_DOWN ? Rml::Input::KI_UP : Rml::Input::KI_DOWN;
    }
  }
  id.open();
  id.process_updates();
  id.close();
}
BENCHMARK(ArrowKeyOnSettingsTree)->Unit(benchmark::kMicrosecond);
}  // namespace
