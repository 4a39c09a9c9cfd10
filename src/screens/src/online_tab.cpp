// The Netplay tab of the settings modal and the notice banner.
#include <atomic>
#include <limits>
#include <mutex>

#include "platform/time.h"
#include "runtime/game_start.h"
#include "runtime/mods.h"
#include "ui/basic_elements.h"
#include "ui/config/tabs.h"
#include "ui/prompt.h"
#include "ui/ui_context.h"
#include "ui/ui_state.h"
#include "zvk/game/input.h"
#include "zvk/netplay/queries.h"
#include "zvk/netplay/session.h"
#include "zvk/netplay/settings.h"
#include "zvk/screens/online_elements.h"
#include "zvk/screens/online_fields.h"
#include "zvk/screens/online_lobby.h"
#include "zvk/screens/online_menu.h"

namespace zvk::online_menu {
namespace {

// Says that the coming exit should lead to a restart. It is atomic so that it can be read through
// `relaunch_requested` from another thread than the one that handles the button.
std::atomic<bool> relaunch_flag{false};

// Draws the players and the session as they are at the time of the call. Nothing here updates the
// elements later, so a changed ping or status shows only when the contents are made again.
void create_netplay_tab_contents(const ui::ContextId& context, ui::Element* parent) {
  auto* page = context.make<ui::Container>(parent, ui::FlexDirection::Column, ui::JustifyContent::FlexStart, 0u);
  page->set_padding(24);
  page->set_gap(16);
  page->set_width(100, ui::Unit::Percent);
  auto* row = context.make<ui::Container>(page, ui::FlexDirection::Row, ui::JustifyContent::FlexStart, 0u);
  row->set_gap(20);
  row->set_width(100, ui::Unit::Percent);
  row->set_flex_wrap(ui::FlexWrap::Wrap);
  row->set_align_items(ui::AlignItems::FlexStart);

  ui::Element* players = make_panel(context, row, "Players");
  // The players grow by 2 and the session by 1 from a basis of 0: of a row 1220 wide, less the gap
  // of 20, they get 800 and 400. Below 880, their minimum widths of 520 and 360 plus the gap, the
  // session wraps beneath.
  players->set_flex_with_basis(2, 1, 0, ui::Unit::Percent);
  players->set_min_width(520);
  for (const auto& card : zvk::netplay::player_cards()) {
    auto* box = context.make<ui::Container>(players, ui::FlexDirection::Column, ui::JustifyContent::FlexStart, 0u);
    box->set_gap(2);
    const std::string profile = zvk::input::profile_name(static_cast<std::uint32_t>(card.player));
    auto* title = context.make<ui::Label>(box, std::string_view(), ui::Typography{3});
    title->set_text(card_title(card.name, profile, card.is_host));
    if (card.this_computer) title->set_color(ui::ThemeColor{16});
    make_text_block(context, box, card_state(card.status, card.ping_ms, card.shown_address), 22, 9);
  }

  ui::Element* session = make_panel(context, row, "Session");
  session->set_flex_with_basis(1, 1, 0, ui::Unit::Percent);
  session->set_min_width(360);
  make_text_block(context, session, "Input delay: " + input_delay_text(zvk::netplay::input_delay()), 26, 7);
  // A null pointer means no settings are active, and the line is left out.
  if (const auto* settings = zvk::netplay::active_settings())
    make_text_block(context, session,
                    "Settings for everyone: " + settings_on_one_line(zvk::netplay::settings_text(*settings)), 22, 9);
  make_text_block(context, session, "Chat: T (and Enter in a match).", 22, 9);
  auto* leave = context.make<ui::Button>(session, std::string_view("Leave Game"), ui::ButtonStyle{5}, 72);
  leave->add_pressed_callback([] {
    ui::open_choice_prompt(
        "Leave this game?", "Korvane restarts on the Netplay screen. Anyone still in the game plays on without you.",
        "Leave", "Cancel",
        [] {
          // Set before the exit is requested, so code that runs because of the exit already sees
          // it.
          relaunch_flag.exchange(true);
          runtime::request_exit();
        },
        {}, ui::ButtonStyle{5}, ui::ButtonStyle{2}, ui::prompt_focus_cancel);
  });
  make_text_block(context, session, "Enhancements, Unlocks, Cheats and Mods come back after the session.", 22, 9);
}

// The banner's state. The game thread hands its text over in `wanted`; the
// UI thread puts it on screen in update_notice and notes it in `shown`. The
// mutex keeps the expiry, both texts and the element changes one step, and
// is never held while waiting for the UI.
struct Banner {
  std::mutex mutex;
  std::int64_t expiry = std::numeric_limits<std::int64_t>::max();
  std::string wanted;
  std::string shown;
  bool pending = false;
  ui::ContextId context;
  ui::Element* box = nullptr;
  ui::Element* label = nullptr;
};
Banner& banner() {
  static auto* b = new Banner;  // game threads may still call at exit
  return *b;
}

// Makes the banner's context and shows it; false when the UI has not
// started (or has stopped).
bool make_banner(Banner& b) {
  try {
    // Throwing here is how a UI that cannot take a context shows itself. Nothing in `b` has
    // changed by then, so the caller can try again later.
    b.context = ui::create_context();
  } catch (const std::exception&) {
    return false;
  }
  b.context.open();
  // The banner lies over the whole window, so it must not take the keys or the mouse from what is
  // beneath.
  b.context.set_captures_input(false);
  b.context.set_captures_mouse(false);
  ui::Element* root = b.context.get_root_element();
  root->set_width(100, ui::Unit::Percent);
  root->set_height(100, ui::Unit::Percent);
  b.box = b.context.make_div(root);
  b.box->set_position(ui::Position::Absolute);
  b.box->set_top(14, ui::Unit::Percent);
  b.box->set_left(50, ui::Unit::Percent);
  // `left` puts the box's left edge at the middle, and this moves it back by half its own width: a
  // box 400 wide shifts by 200, so it stays centred for texts of different lengths.
  b.box->set_translate(-50, 0, ui::Unit::Percent);
  b.box->set_padding(14);
  b.box->set_padding_left(24);
  b.box->set_padding_right(24);
  b.box->set_border_radius(12);
  b.box->set_background_color(ui::ThemeColor{4});
  b.box->set_display(ui::Display::None);
  b.label = b.context.make<ui::Label>(b.box, std::string_view(), ui::Typography{4});
  // Keeps the line breaks in a notice, which normal white space handling would turn into spaces.
  b.label->set_white_space(ui::WhiteSpace::PreLine);
  b.context.close();
  ui::show_context(b.context);
  return true;
}

}  // namespace

std::string card_title(const std::string& name, const std::string& profile, bool is_host) {
  std::string tag = profile;
  // With the name "Red", profile "Pad" and host this gives "Red (Pad, host)". Without a profile it
  // is "Red (host)", and with neither the brackets go too.
  if (is_host) tag += profile.empty() ? "host" : ", host";
  return tag.empty() ? name : name + " (" + tag + ")";
}

std::string card_state(const std::string& status, std::int32_t ping_ms, const std::string& address) {
  std::string out = status;
  // A negative ping means none is known and is left out, while 0 is shown. "Playing" with 35 and
  // no address gives "Playing, ping 35 ms".
  if (ping_ms >= 0) out += ", ping " + std::to_string(ping_ms) + " ms";
  if (!address.empty()) out += ", " + address;
  return out;
}

void add_netplay_tab() {
  ui::config::add_tab("Netplay", "netplay", &create_netplay_tab_contents);
  // The tab starts disabled, and `enter_netplay_mode` enables it when a session takes over.
  ui::config::set_tab_enabled("netplay", false);
}

void enter_netplay_mode() {
  runtime::mods::disable_all_mods();
  for (const char* id : {"enhancements", "unlocks", "cheats", "mods"}) ui::config::set_tab_enabled(id, false);
  ui::config::set_tab_enabled("netplay", true);
  ui::config::set_hotkey_tab("netplay");
  try {
    // Comes last because it can throw: by then the tabs and the hotkey are already set.
    ui::config::select_tab("general");
  } catch (const std::exception&) {
    // No General tab yet: the layout is set all the same.
  }
}

bool relaunch_requested() { return relaunch_flag.load(); }

void show_notice(std::string text, int seconds) {
  Banner& b = banner();
  std::lock_guard lock(b.mutex);
  // Less than 1 second means no time limit, as the clock does not reach the largest value. The
  // cast comes before the multiplication because 3 seconds in nanoseconds would already overflow a
  // 32-bit int. The time starts anew even when the text is the same.
  b.expiry = seconds >= 1 ? platform::time::monotonic_ns() + std::int64_t(seconds) * 1'000'000'000
                          : std::numeric_limits<std::int64_t>::max();
  set_notice_text(text);
}

// Takes no lock itself: `show_notice` and `expire_notice` call it with the mutex held, and one
// thread cannot lock a `std::mutex` twice. It leaves the expiry as it is.
void set_notice_text(const std::string& text) {
  Banner& b = banner();
  if (text == b.wanted) return;
  b.wanted = text;
  b.pending = true;
}

void expire_notice() {
  Banner& b = banner();
  std::lock_guard lock(b.mutex);
  // Only asks for an empty text. The box itself goes at the next `update_notice`, so this needs no
  // UI context.
  if (!b.wanted.empty() && platform::time::monotonic_ns() >= b.expiry) set_notice_text("");
}

void update_notice() {
  Banner& b = banner();
  std::lock_guard lock(b.mutex);
  if (!b.pending) return;
  b.pending = false;
  const std::string& text = b.wanted;
  // Several changes can fall between two frames. If the text went from A to B and back to A,
  // `pending` is set but there is nothing to draw.
  if (text == b.shown) return;
  ui::ContextSuspension suspended;
  if (b.context.is_none()) {
    // Before the UI has started there is nowhere to show it: the text waits
    // for the first frame that can make the banner.
    if (text.empty()) return;
    if (!make_banner(b)) {
      // Was cleared above, and is set again so that the next call retries with the text still in
      // `wanted`.
      b.pending = true;
      return;
    }
  }
  if (!ui::is_context_shown(b.context)) {
    // Every context was hidden: the notice is dropped.
    b.wanted = b.shown;
    return;
  }
  b.shown = text;
  b.context.open();
  if (!text.empty()) {
    b.label->set_text(text);
    b.box->set_display(ui::Display::Block);
  } else {
    // The label keeps its old text while hidden; the next notice replaces it before the box is
    // shown.
    b.box->set_display(ui::Display::None);
  }
  b.context.close();
}

NoticeParts notice_parts_for_tests() {
  Banner& b = banner();
  std::lock_guard lock(b.mutex);
  return {b.context.id, b.box, b.label, b.shown};
}

void reset_notice_for_tests() {
  Banner& b = banner();
  std::lock_guard lock(b.mutex);
  // Forgets the context without closing or destroying it. The next notice with a text then makes a
  // new banner.
  b.context = ui::ContextId{};
  b.box = b.label = nullptr;
  b.shown.clear();
  b.wanted.clear();
  b.pending = false;
  b.expiry = std::numeric_limits<std::int64_t>::max();
}

}  // namespace zvk::online_menu
