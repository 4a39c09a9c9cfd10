// The chat overlay in the lower left corner of the game picture: recent
// lines, and the line being typed while it is open.
#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "chat_state.h"
#include "controls/devices.h"
#include "platform/time.h"
#include "ui/basic_elements.h"
#include "ui/theme.h"
#include "ui/ui_context.h"
#include "ui/ui_state.h"

namespace zvk::chat {
namespace {
// One nanosecond short of twelve seconds because the test is "greater than": a line aged exactly
// 12 s is already gone.
constexpr std::int64_t kFadeAfter = 11'999'999'999;  // a line older than 12 s leaves the closed overlay
// Also the number of labels made, so it must not be less than kLinesClosed.
constexpr std::size_t kLinesOpen = 10;
constexpr std::size_t kLinesClosed = 6;
constexpr ui::Typography kTextRow = 5;

// Has no lock of its own, so drawing and resetting must not overlap. The element pointers are
// filled once by create and used by every later drawing.
struct Overlay {
  ui::ContextId context = ui::no_context;
  ui::Container* panel = nullptr;
  std::array<ui::Label*, kLinesOpen> lines{};
  ui::Label* input = nullptr;
  // What the last drawing showed.
  bool drawn = false;
  bool open = false;
  std::string input_text;
  std::vector<std::string> shown;
};

Overlay& overlay() {
  static auto* o = new Overlay;
  return *o;
}

// Makes every element once, hidden; drawing then only changes texts and visibility. In the column
// the input label comes last and so sits below the history.
void create(Overlay& o) {
  o.context = ui::create_context();
  // The overlay only shows; keys and mouse stay with the game, and typing reaches the line through
  // handle_key.
  o.context.set_captures_input(false);
  o.context.set_captures_mouse(false);
  o.context.open();
  ui::Element* root = o.context.get_root_element();
  root->set_width(100, ui::Unit::Percent);
  root->set_height(100, ui::Unit::Percent);
  ui::Container* panel =
      ui::create_container_element(o.context, root, ui::FlexDirection::Column, ui::JustifyContent::FlexEnd);
  panel->set_position(ui::Position::Absolute);
  panel->set_left(1.5f, ui::Unit::Percent);
  // Fixed by its lower edge, so more lines make the panel grow upwards.
  panel->set_bottom(24, ui::Unit::Percent);
  panel->set_width(34, ui::Unit::Percent);
  panel->set_padding(8);
  panel->set_gap(2);
  panel->set_border_radius(8);
  panel->set_display(ui::Display::None);
  o.panel = panel;
  for (ui::Label*& line : o.lines) {
    line = ui::create_label_element(o.context, panel, "", kTextRow);
    line->set_white_space(ui::WhiteSpace::Normal);
    line->set_display(ui::Display::None);
  }
  o.input = ui::create_label_element(o.context, panel, "", kTextRow);
  o.input->set_white_space(ui::WhiteSpace::Normal);
  o.input->set_color(ui::ThemeColor::Primary);
  o.input->set_display(ui::Display::None);
  o.context.close();
  ui::show_context(o.context);
}
}  // namespace

// Copies what is to be shown under the chat mutex and makes the UI calls after releasing it, so
// key handling never waits for the UI.
void draw_overlay() {
  ChatState& s = chat_state();
  bool open = false;
  std::string input_text;
  std::vector<std::string> shown;
  {
    std::lock_guard lock(s.mutex);
    // A menu can open or the chat become unavailable without a key event, so the line is closed
    // here as well.
    if (s.open && (controls::is_menu_open() || s.availability.load() == 0)) {
      s.open = false;
      s.opener = 0;
    }
    open = s.open;
    const std::size_t most = open ? kLinesOpen : kLinesClosed;
    const std::int64_t now = platform::time::monotonic_ns();
    // Walks from the newest line back, so the limit keeps the latest ones and the first line that
    // is too old ends the search.
    for (auto it = s.history.rbegin(); it != s.history.rend() && shown.size() < most; ++it) {
      if (!open && now - it->time > kFadeAfter) break;
      shown.push_back(it->sender < 0 ? it->text : it->name + ": " + it->text);
    }
    if (open) {
      input_text = "Say: " + s.line + "_";
      // The count appears from 225 characters on, as "(225/255)".
      if (s.line.size() > 224) input_text += "  (" + std::to_string(s.line.size()) + "/255)";
    }
  }
  // Collected newest first, shown oldest on top.
  std::reverse(shown.begin(), shown.end());
  Overlay& o = overlay();
  // Every sweep lands here: an unchanged picture costs no UI call.
  if (o.drawn && o.open == open && o.input_text == input_text && o.shown == shown) return;
  if (o.context.is_none()) {
    if (shown.empty() && !open) return;
    // A session can be playing before the UI has started (netplay from the
    // environment); making a context then would throw on the game thread.
    {
      std::lock_guard lock(ui::ui_state_mutex());
      if (ui::ui_state == nullptr) return;
    }
    create(o);
  }
  // Leaves before the picture is recorded as drawn, so a hidden context is tried again at the next
  // call.
  if (!ui::is_context_shown(o.context)) return;
  o.drawn = true;
  o.open = open;
  o.input_text = input_text;
  o.shown = shown;
  // Another context may be open on entry; it is set aside here and opened again at the end.
  const ui::ContextId previous = ui::close_current_context();
  o.context.open();
  if (!shown.empty() || open) {
    o.panel->set_display(ui::Display::Flex);
    o.panel->set_background_color(ui::ThemeColor::ModalOverlay, open ? 200 : 110);
    // Goes over all labels, not just the used ones, so lines of a longer earlier picture are
    // hidden.
    for (std::size_t i = 0; i < o.lines.size(); ++i) {
      if (i < shown.size()) {
        o.lines[i]->set_text(shown[i]);  // peers' texts are text, never markup
        o.lines[i]->set_display(ui::Display::Block);
      } else {
        o.lines[i]->set_display(ui::Display::None);
      }
    }
    if (open) {
      o.input->set_text(input_text);
      o.input->set_display(ui::Display::Block);
    } else {
      o.input->set_display(ui::Display::None);
    }
  } else {
    o.panel->set_display(ui::Display::None);
  }
  o.context.close();
  if (!previous.is_none()) previous.open();
}

// Drops the pointers without destroying the elements; the next drawing with content creates new
// ones.
void reset_overlay() {
  Overlay& o = overlay();
  o = Overlay{};
}

namespace testing {
std::uint32_t overlay_context_id() { return overlay().context.id; }
}  // namespace testing
}  // namespace zvk::chat
