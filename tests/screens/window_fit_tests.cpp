// The launcher and every settings tab as the program builds them, laid out
// at the window sizes players use: no box reaches past the parent that holds
// it (unless that parent scrolls), and no two texts are drawn over each
// other.
#include <gtest/gtest.h>

#include <RmlUi/Core/CpuRenderInterface.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "controls/player_assignment.h"
#include "kit/build_path.h"
#include "kit/registered_game.h"
#include "runtime/game_start.h"
#include "settings_fixture.h"
#include "ui/config/modal.h"
#include "ui/config/tabs.h"
#include "ui/config_page_controls.h"
#include "ui/not_saved.h"
#include "ui/prompt.h"
#include "ui/styling.h"
#include "ui/ui_state.h"
#include "ui_fixture.h"
#include "zvk/config/settings_startup.h"
#include "zvk/launcher.h"

namespace {
using settings_fixture::World;

struct Rect {
  float x0, y0, x1, y1;
  bool empty() const { return x1 - x0 < 0.5f || y1 - y0 < 0.5f; }
  Rect cut(const Rect& o) const { return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)}; }
};
Rect border_box(Rml::Element* e) {
  const Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Border);
  return {e->GetAbsoluteLeft(), e->GetAbsoluteTop(), e->GetAbsoluteLeft() + size.x, e->GetAbsoluteTop() + size.y};
}
Rect content_box(Rml::Element* e) {
  const Rml::Vector2f at = e->GetAbsoluteOffset(Rml::BoxArea::Content);
  const Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Content);
  return {at.x, at.y, at.x + size.x, at.y + size.y};
}
bool scrolls(Rml::Element* e) {
  const auto& cv = e->GetComputedValues();
  auto s = [](Rml::Style::Overflow o) { return o == Rml::Style::Overflow::Auto || o == Rml::Style::Overflow::Scroll; };
  return s(cv.overflow_x()) || s(cv.overflow_y());
}
bool clips(Rml::Element* e) {
  const auto& cv = e->GetComputedValues();
  return cv.overflow_x() != Rml::Style::Overflow::Visible || cv.overflow_y() != Rml::Style::Overflow::Visible;
}
bool is_text(Rml::Element* e) { return e->GetTagName() == "#text"; }
bool is_scrollbar(Rml::Element* e) {
  return e->GetTagName() == "scrollbarvertical" || e->GetTagName() == "scrollbarhorizontal";
}
std::string name_of(Rml::Element* e) {
  if (is_text(e)) return "\"" + e->GetParentNode()->GetInnerRML() + "\"";
  std::string n = e->GetTagName();
  if (!e->GetId().empty()) n += "#" + e->GetId();
  const std::string classes = e->GetClassNames();
  if (!classes.empty()) n += "." + classes;
  return n;
}
// What a player would see as broken in one document.
class FitCheck {
 public:
  // `within_window`: every box must also stay inside the window, as the
  // settings' do (the launcher's art bleeds past it by design).
  FitCheck(std::string where, bool within_window) : where_(std::move(where)), within_window_(within_window) {}

  void walk(Rml::Element* e, Rect view) {
    const auto& cv = e->GetComputedValues();
    if (!is_text(e) && (cv.display() == Rml::Style::Display::None || cv.visibility() == Rml::Style::Visibility::Hidden))
      return;
    const Rect box = border_box(e);
    const Rect seen = box.cut(view);
    if (is_text(e)) {
      if (!seen.empty()) texts_.push_back({e, seen});
      return;
    }
    if (window_.x1 == 0) window_ = view;
    // Outside every box that clips, nothing may reach past the window.
    constexpr float kEdge = 0.5f;
    const bool unclipped = view.x0 <= window_.x0 && view.y0 <= window_.y0 && view.x1 >= window_.x1 && view.y1 >= window_.y1;
    if (within_window_ && unclipped && !box.empty() &&
        (box.x0 < window_.x0 - kEdge || box.y0 < window_.y0 - kEdge || box.x1 > window_.x1 + kEdge || box.y1 > window_.y1 + kEdge))
      report() << name_of(e) << " [" << box.x0 << "," << box.y0 << " " << box.x1 << "," << box.y1 << "] past the window\n";
    if (e->GetId().rfind("Slider-", 0) == 0) check_track(e, view);
    Rect inner = clips(e) ? view.cut(content_box(e)) : view;
    // The padding box is what a clipping box shows; the content box is what
    // its children are placed in.
    if (clips(e)) {
      const Rect pad = {box.x0 + e->GetBox().GetEdge(Rml::BoxArea::Border, Rml::BoxEdge::Left),
                        box.y0 + e->GetBox().GetEdge(Rml::BoxArea::Border, Rml::BoxEdge::Top),
                        box.x1 - e->GetBox().GetEdge(Rml::BoxArea::Border, Rml::BoxEdge::Right),
                        box.y1 - e->GetBox().GetEdge(Rml::BoxArea::Border, Rml::BoxEdge::Bottom)};
      inner = view.cut(pad);
    }
    // A box moved by a transform (centred by a translate, say) is drawn
    // elsewhere than its layout box: its place is its owner's to check.
    const bool holds = !scrolls(e) && !seen.empty();
    const Rect room = content_box(e);
    for (int i = 0; i < e->GetNumChildren(true); ++i) {
      Rml::Element* c = e->GetChild(i);
      if (is_scrollbar(c)) continue;
      // Rings, knobs and underlines may reach past their owner by design:
      // what must stay inside is what carries words.
      if (holds && visible(c) && carries_text(c) && !moved(c)) {
        const Rect b = border_box(c);
        constexpr float kSlack = 0.5f;
        if (!(b.empty()) && (b.x0 < room.x0 - kSlack || b.y0 < room.y0 - kSlack || b.x1 > room.x1 + kSlack || b.y1 > room.y1 + kSlack))
          report() << name_of(c) << " [" << b.x0 << "," << b.y0 << " " << b.x1 << "," << b.y1 << "] past "
                   << name_of(e) << " [" << room.x0 << "," << room.y0 << " " << room.x1 << "," << room.y1 << "]\n";
      }
      walk(c, inner);
    }
  }
  void check_texts() {
    for (size_t i = 0; i < texts_.size(); ++i)
      for (size_t j = i + 1; j < texts_.size(); ++j)
        if (!texts_[i].seen.cut(texts_[j].seen).empty())
          report() << name_of(texts_[i].e) << " over " << name_of(texts_[j].e) << "\n";
  }
  std::string faults() const { return out_.str(); }

 private:
  // A slider's track (the bar the knob runs along) keeps a length a pointer
  // can use, in sight, and its line at least a pixel thick: a thinner one
  // covers no pixel's centre in some places and is not drawn at all there.
  void check_track(Rml::Element* slider, Rect view) {
    Rml::Element* track = slider->GetNumChildren() > 1 ? slider->GetChild(1) : nullptr;
    const float least = 24.0f * slider->GetOwnerDocument()->GetContext()->GetDensityIndependentPixelRatio();
    const Rect seen = track ? border_box(track).cut(view) : Rect{0, 0, 0, 0};
    if (!track || seen.x1 - seen.x0 < least)
      report() << name_of(slider) << " has no track to speak of (" << (seen.x1 - seen.x0) << " px)\n";
    Rml::Element* line = track && track->GetNumChildren() > 0 ? track->GetChild(0) : nullptr;
    const float thick = line ? line->GetBox().GetSize(Rml::BoxArea::Border).y : 0.0f;
    if (line && thick < 1.0f) report() << name_of(slider) << "'s track line is " << thick << " px thick\n";
  }
  Rect window_{0, 0, 0, 0};
  struct Text { Rml::Element* e; Rect seen; };
  static bool carries_text(Rml::Element* e) {
    if (is_text(e)) return true;
    if (!visible(e)) return false;
    for (int i = 0; i < e->GetNumChildren(true); ++i)
      if (carries_text(e->GetChild(i))) return true;
    return false;
  }
  static bool moved(Rml::Element* c) { return !is_text(c) && c->GetLocalProperty(Rml::PropertyId::Transform) != nullptr; }
  static bool visible(Rml::Element* c) {
    if (is_text(c)) return true;
    const auto& cv = c->GetComputedValues();
    return cv.display() != Rml::Style::Display::None && cv.visibility() != Rml::Style::Visibility::Hidden;
  }
  std::ostream& report() { return out_ << where_ << ": "; }
  std::string where_;
  bool within_window_;
  std::vector<Text> texts_;
  std::ostringstream out_;
};

constexpr const char* kGameId = "zvk.n64.us.1.0";

class WindowFit : public uitest::UiFixture {
 protected:
  void SetUp() override {
    // The documents name their icons as "assets/icons/...": the source tree carries them.
    previous_folder = std::filesystem::current_path();
    std::filesystem::current_path(kit::build_path(SCREENS_TEST_SOURCE_DIR) / ".." / "..");
    cpu = std::make_unique<Rml::CpuRenderInterface>(1920, 1080);
    Rml::SetRenderInterface(cpu->GetAdaptedInterface());
    UiFixture::SetUp();
    ui::register_color_element();
    ui::install_color_parser();
    // The program's own face, as its start-up loads it: the widths of its
    // words are what must fit.
    const std::string font = kit::build_path(ZVK_PRIMARY_FONT).string();
    ASSERT_TRUE(Rml::LoadFontFace(font)) << font;
    ui::register_primary_font("Exo2.ttf", "Exo 2");
    ui::init_styling("assets/ui.rcss");
    ui::ui_state = &state;
    world = std::make_unique<World>();
    runtime::reset_game_registry_for_tests();
    runtime::set_data_folder(world->folder.path());
    runtime::register_game(kit::grael_registration(rom, kGameId));
    runtime::reset_game_start_for_tests();
    zvk::config::create_settings_tabs();
    // The program's own Controls page, as its menu services install it,
    // for one player as the program starts without local multiplayer.
    controls::set_single_player(true);
    ui::config::set_controls_page_builder(ui::build_controls_page);
    ui::config::finalize();
    ui::set_launcher_setup_callback(launcher_init);
    ui::set_launcher_frame_callback(launcher_update);
    ui::init_launcher();
    ui::init_prompt_context();
    ui::config::init_modal();
  }
  void TearDown() override {
    reset_launcher_for_tests();
    ui::reset_launcher_for_tests();
    ui::config::reset_modal_for_tests();
    ui::reset_prompt_for_tests();
    ui::reset_not_saved_for_tests();
    UiFixture::TearDown();
    Rml::SetRenderInterface(nullptr);
    cpu.reset();
    ui::ui_state = nullptr;
    world.reset();
    runtime::reset_game_start_for_tests();
    runtime::reset_game_registry_for_tests();
    std::filesystem::current_path(previous_folder);
  }
  void resize(int w, int h) {
    library->SetDimensions({w, h});
    library->SetDensityIndependentPixelRatio(float(h) / 1080.0f);
  }
  // UI frames as the per-frame hook runs them.
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      const ui::ContextId launcher = ui::launcher_context_id();
      if (state.shown_contexts.empty()) ui::show_context(launcher);
      if (ui::is_context_shown(launcher)) ui::update_launcher();
      std::vector<ui::ContextId> shown;
      for (const ui::ShownContext& entry : state.shown_contexts) shown.push_back(entry.id);
      for (ui::ContextId id : shown) {
        id.open();
        id.process_updates();
        id.close();
      }
      library->Update();
    }
  }
  std::string faults_of(ui::ContextId id, const std::string& where, bool within_window) {
    Rml::ElementDocument* doc = id.get_document();
    FitCheck check(where, within_window);
    const Rml::Vector2i size = library->GetDimensions();
    check.walk(doc, {0, 0, float(size.x), float(size.y)});
    check.check_texts();
    return check.faults();
  }

  std::unique_ptr<Rml::CpuRenderInterface> cpu;
  std::filesystem::path previous_folder;
  ui::UIState state;
  std::unique_ptr<World> world;
  kit::RomBuilder rom{0x4000};
};

// The window shapes players use, 4:3, 5:4, near-square and 16:9, from a
// small window up to a full HD screen.
const struct { int w, h; } kSizes[] = {{640, 480},  {800, 600},  {1024, 768}, {1100, 1000}, {1280, 1024},
                                       {576, 324},  {640, 360},  {960, 540},  {1280, 720},  {1920, 1080}};
std::string at(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

TEST_F(WindowFit, LauncherFitsEveryWindow) {
  std::string faults;
  for (auto [w, h] : kSizes) {
    resize(w, h);
    frames(2);
    faults += faults_of(ui::launcher_context_id(), at(w, h) + " launcher", false);
  }
  EXPECT_EQ(faults, "");
}

TEST_F(WindowFit, SettingsTabsFitEveryWindow) {
  const char* tabs[] = {"general", "graphics", "controls", "sound", "enhancements", "unlocks", "cheats", "mods"};
  std::string faults;
  for (auto [w, h] : kSizes) {
    resize(w, h);
    for (const char* tab : tabs) {
      ui::config::select_tab(tab);
      ui::ContextId modal = ui::config::modal_context_id();
      modal.open();
      ui::config::open_modal();
      modal.close();
      frames(3);
      faults += faults_of(modal, at(w, h) + " " + tab, true);
    }
  }
  EXPECT_EQ(faults, "");
}

}  // namespace

namespace {
// A path has no spaces to break at: the message about a file the program
// could not write, with the long path a player's folder may have, must wrap
// inside its box, over the launcher as it first stands; a folder name
// longer than a line breaks between its characters.
TEST_F(WindowFit, ANotSavedMessageWithALongPathStaysInsideItsBoxInEveryWindow) {
  const std::string files[] = {
      "/home/a-player-with-a-long-name/.local/share/zvkport/portable-copy-on-the-desktop/controls.json",
      "/home/p/.local/share/zvkport/" + std::string(117, 'w') + "/controls.json",
      "/home/p/" + std::string(60, 'W') + std::string(57, 'i') + "/zvkport/controls.json",
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    ui::reset_not_saved_for_tests();
    ui::tell_not_saved(file, "Korvane couldn't save your controls to " + file +
                                 ": Is a directory.\n\nIt is kept while Korvane runs and saved again at the next change.");
    ASSERT_TRUE(ui::is_prompt_open());
    const ui::ContextId prompt = ui::get_prompt_parts_for_tests().context;
    std::string faults;
    for (auto [w, h] : kSizes) {
      resize(w, h);
      frames(2);
      faults += faults_of(prompt, at(w, h) + " not saved", true);
    }
    EXPECT_EQ(faults, "");
    ui::close_prompt();
  }
}
}  // namespace
