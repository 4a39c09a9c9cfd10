#pragma once
// A fresh document library with its "main" context (which the UI's start-up
// will own later) and the program name that titles error boxes. Every
// context made in a test is destroyed in TearDown, so each test's first
// context is again 0x00100000.
#include <gtest/gtest.h>

#include <RmlUi/Core.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/fake_clock.h"
#include "ui/programconfig.h"
#include "ui/ui_context.h"

namespace uitest {

inline const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class UiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::programconfig::set_program_name("Korvane: Skarnel PC");
    Rml::Initialise();
    ASSERT_TRUE(Rml::LoadFontFace(kFont));
    library = Rml::CreateContext("main", {1280, 720});
    ASSERT_NE(library, nullptr);
  }
  void TearDown() override {
    ui::close_current_context();
    ui::destroy_all_contexts();
    Rml::Shutdown();
    ui::programconfig::reset_for_tests();
  }
  // A context opened on this thread, its document shown.
  ui::ContextId open_shown_context() {
    ui::ContextId id = ui::create_context();
    id.get_document()->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
    id.open();
    return id;
  }

  kit::FakeClock clock;
  Rml::Context* library = nullptr;
};

// The same with one context open and shown for the whole test.
class ShownContextFixture : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    id = open_shown_context();
    root = id.get_root_element();
  }
  ui::ContextId id;
  ui::Document* root = nullptr;
};

// Records what it receives; optionally takes key presses for itself.
class Probe : public ui::Element {
 public:
  Probe(ui::ResourceId id, ui::Element* parent, std::uint32_t mask, std::vector<std::string>* log, bool consume = false)
      : Element(id, parent, mask, "div", false), log(log), consume(consume) {}
  bool consume_rml_event(Rml::Event&) override { return consume; }
  void process_event(const ui::Event& event) override;
  std::string_view get_type_name() override { return "Probe"; }

  std::vector<std::string>* log;
  bool consume;
  std::function<void()> on_update;
};

inline void Probe::process_event(const ui::Event& e) {
  using ui::EventType;
  std::string text;
  switch (e.type) {
    case EventType::Click: text = "click"; break;
    case EventType::Focus: text = std::get<ui::EventFocus>(e.data).active ? "focus" : "blur"; break;
    case EventType::Hover: text = std::get<ui::EventHover>(e.data).active ? "hover" : "unhover"; break;
    case EventType::Enable: text = std::get<ui::EventEnable>(e.data).active ? "enable" : "disable"; break;
    case EventType::Drag: text = "drag" + std::to_string(int(std::get<ui::EventDrag>(e.data).phase)); break;
    case EventType::Text: text = "text:" + std::get<ui::EventText>(e.data).text; break;
    case EventType::Update: text = "update"; break;
    case EventType::Navigate: text = "navigate" + std::to_string(int(std::get<ui::EventNavigate>(e.data).direction)); break;
    case EventType::MouseButton: {
      const auto& m = std::get<ui::EventMouseButton>(e.data);
      text = "mouse" + std::to_string(m.button) + (m.pressed ? "down" : "up") + "@" + std::to_string(int(m.x)) + "," +
             std::to_string(int(m.y));
      break;
    }
    case EventType::MenuAction: text = "menu" + std::to_string(int(std::get<ui::EventMenuAction>(e.data).action)); break;
  }
  log->push_back(text);
  if (e.type == EventType::Update && on_update) on_update();
}

}  // namespace uitest
