// The chat line: its keys, the local rate limit, the history, and the move
// of older versions' chat keys.
#include "zvk/netplay/chat.h"

#include <SDL_clipboard.h>
#include <SDL_keyboard.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "chat_state.h"
#include "controls/controls_file.h"
#include "controls/default_bindings.h"
#include "controls/devices.h"
#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "platform/safe_write.h"
#include "platform/shell.h"
#include "platform/time.h"
#include "zvk/netplay/names.h"
#include "zvk/netplay/pump.h"
#include "zvk/netplay/session.h"

#ifndef ZVK_STEAM_KEYBOARD_URL
#define ZVK_STEAM_KEYBOARD_URL "steam://open/keyboard"
#endif

namespace zvk::chat {
namespace {
constexpr std::int64_t kSecond = 1'000'000'000;
// Times here are monotonic nanoseconds, so a change of the wall clock can neither lengthen nor
// shorten the window.
constexpr std::int64_t kRateWindow = 30 * kSecond;
constexpr std::size_t kLinesPerWindow = 10;
constexpr int kReturn = SDL_SCANCODE_RETURN;     // 40
constexpr int kKeypadEnter = SDL_SCANCODE_KP_ENTER;  // 88
constexpr int kEscape = SDL_SCANCODE_ESCAPE;     // 41
constexpr int kBackspace = SDL_SCANCODE_BACKSPACE;  // 42
constexpr int kControllerB = SDL_CONTROLLER_BUTTON_B;
constexpr std::uint16_t kCtrl = KMOD_LCTRL | KMOD_RCTRL;
const char kMarkerName[] = "chat_keys_v2";
const char kMarkerText[] = "Chat keys moved to Enter and T, none on controllers.\n";

// Space to tilde of ASCII only. A byte of a multi-byte UTF-8 character fails whether char is
// signed or not, being either negative or above 0x7E.
bool printable(char c) { return c >= 0x20 && c <= 0x7E; }

// Unprintable bytes are skipped without using up room, and whatever passes the length limit is
// dropped. The caller holds the chat mutex, as for every helper here that takes a ChatState.
void append_text(std::string& line, std::string_view text) {
  for (char c : text) {
    if (line.size() >= kMaxLineLength) return;
    if (printable(c)) line.push_back(c);
  }
}

// The typed text stays in s.line, so a line closed by a menu shows it again at the next opening;
// callers that want it gone clear it themselves.
void close_line(ChatState& s) {
  s.open = false;
  s.opener = 0;
}

void open_line(ChatState& s, int opener, bool from_controller) {
  s.open = true;
  s.opener = opener;
  // SDL_TEXTINPUT events, the only source of typed characters here, come only while text input is
  // started.
  SDL_StartTextInput();
  // On a Steam Deck a controller-opened line has no keyboard unless the
  // Steam client shows its own.
  if (from_controller && (std::getenv("SteamDeck") != nullptr || std::getenv("SteamGameId") != nullptr))
    platform::shell::open_url(ZVK_STEAM_KEYBOARD_URL);
}

// A negative sender marks a notice, which gets no name. The entry is stamped under the mutex, so
// history times never run backwards; the overlay's fading relies on that order.
void add_line(ChatState& s, std::int32_t sender, std::string text) {
  ChatLine entry;
  entry.sender = sender;
  entry.text = std::move(text);
  entry.time = platform::time::monotonic_ns();
  if (sender < 0) {
    // One notice stands at the end at most: a repeat replaces it.
    if (!s.history.empty() && s.history.back().sender < 0) s.history.pop_back();
  } else {
    entry.name = netplay::player_name(static_cast<std::uint32_t>(sender));
    // The callback runs with the chat mutex held, so it must not call anything here that takes the
    // mutex again. The name is fixed now and later renames don't touch the history.
    std::string profile = s.profile_name ? s.profile_name(static_cast<std::uint32_t>(sender)) : std::string();
    if (!profile.empty()) entry.name += " (" + profile + ")";
  }
  s.history.push_back(std::move(entry));
  while (s.history.size() > kMaxHistory) s.history.pop_front();
  ++s.revision;
}

// Sanitizes, checks the rate, queues for the peers, then shows the line locally. Blank text just
// closes the line; text held back by the rate limit stays in the open line for another try.
void send_line(ChatState& s) {
  std::string t = sanitize_text(s.line);
  if (t.empty()) {
    s.line.clear();
    close_line(s);
    return;
  }
  // The queue is oldest first, so dropping expired times from its front leaves just the sends of
  // the last 30 seconds.
  const std::int64_t now = platform::time::monotonic_ns();
  while (!s.send_times.empty() && now - s.send_times.front() >= kRateWindow) s.send_times.pop_front();
  if (s.send_times.size() >= kLinesPerWindow) {
    // The wait until the oldest send leaves the window, in whole seconds and never 0. Sent 12.5 s
    // ago, it has 17.5 s left, which gives 17 + 1 = 18.
    const std::int64_t n = (s.send_times.front() + kRateWindow - now) / kSecond + 1;
    add_line(s, -1, "Too many messages. Wait " + std::to_string(n) + (n == 1 ? " second." : " seconds."));
    return;
  }
  // The outgoing queue's own mutex is taken inside, always after ours.
  if (netplay::queue_chat(t)) {
    // Only a line the queue accepted counts towards the limit, so trying with nobody there costs
    // nothing.
    s.send_times.push_back(now);
    add_line(s, static_cast<std::int32_t>(netplay::local_player()), std::move(t));
  } else {
    add_line(s, -1, "Nobody to send it to.");
  }
  s.line.clear();
  close_line(s);
}

// One press empties the text and the next closes the line, so a single Escape or B never does
// both.
void clear_or_close(ChatState& s) {
  if (!s.line.empty())
    s.line.clear();
  else
    close_line(s);
}

void paste(ChatState& s) {
  if (!SDL_HasClipboardText()) return;
  char* text = SDL_GetClipboardText();
  if (text == nullptr) return;
  std::string pasted(text);
  // SDL owns the allocation and wants it back through SDL_free; the text was copied just before.
  SDL_free(text);
  // append_text would drop these and join the words around them: "one\ntwo" becomes "one two". Of
  // a "\r\n" only one space remains, since the "\r" is dropped.
  for (char& c : pasted)
    if (c == '\n' || c == '\t') c = ' ';
  append_text(s.line, pasted);
}

// The profiles whose Chat bindings count: the single-player ones, or player
// 0's in multiplayer mode.
void chat_profiles(int (&out)[2]) {
  if (controls::is_single_player()) {
    out[0] = controls::find_profile("keyboard_sp");
    out[1] = controls::find_profile("controller_sp");
  } else {
    out[0] = controls::player_profile(0, controls::Keyboard);
    out[1] = controls::player_profile(0, controls::Controller);
  }
}

bool is_key_press(const SDL_Event& e) {
  return e.type == SDL_KEYDOWN || e.type == SDL_TEXTINPUT || e.type == SDL_CONTROLLERBUTTONDOWN;
}

// Returns true when the chat has used up the event. While the line is open that includes keys with
// no meaning here, so typing doesn't also steer something else.
bool handle_open(ChatState& s, const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN: {
      // A menu takes over the keyboard: the line closes and the key goes on to the menu.
      if (controls::is_menu_open()) {
        close_line(s);
        return false;
      }
      const int code = e.key.keysym.scancode;
      if (code == SDL_SCANCODE_V && (e.key.keysym.mod & kCtrl) != 0) {
        // Key repeats are let through here and for Backspace, but not for Enter and Escape: the
        // repeats of a held Enter that opened the line would otherwise send it at once.
        paste(s);
      } else if ((code == kReturn || code == kKeypadEnter) && e.key.repeat == 0) {
        send_line(s);
      } else if (code == kEscape && e.key.repeat == 0) {
        clear_or_close(s);
      } else if (code == kBackspace) {
        // One byte is one character, because only printable ASCII ever enters the line.
        if (!s.line.empty()) s.line.pop_back();
      }
      return true;
    }
    case SDL_KEYUP:
      // An opener that types nothing, such as Return, is forgotten at its release. Otherwise the
      // first real letter would be swallowed in its place.
      if (static_cast<int>(e.key.keysym.scancode) == s.opener) s.opener = 0;
      return true;
    case SDL_TEXTINPUT: {
      const std::string_view text(e.text.text);
      // The opening key's own letter, also when the line kept its text
      // from before: it would otherwise land at the end of that text.
      if (s.opener != 0 && text.size() == 1) {
        s.opener = 0;
      } else {
        append_text(s.line, text);
      }
      return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
      // Tested before the chat binding, so a Chat action bound to B still clears or closes an open
      // line and never sends it.
      if (e.cbutton.button == kControllerB)
        clear_or_close(s);
      else if (is_chat_key({controls::InputType::ControllerButton, e.cbutton.button}))
        send_line(s);
      return true;
    // Button releases are not in this list and pass through, so a button held since before the
    // line opened doesn't stay stuck down elsewhere.
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEWHEEL:
      return true;
    default:
      return false;
  }
}

bool handle_closed(ChatState& s, const SDL_Event& e, int availability) {
  if (e.type == SDL_KEYDOWN) {
    const int code = e.key.keysym.scancode;
    const bool enter = code == kReturn || code == kKeypadEnter;
    // Enter opens the line only at level 2; at level 1 another bound key, such as T, is needed.
    // Repeats don't count, so a key held from before can't open it.
    if ((!enter || availability == 2) && e.key.repeat == 0 && !controls::is_menu_open() &&
        is_chat_key({controls::InputType::Keyboard, code})) {
      open_line(s, code, false);
      return true;
    }
    return false;
  }
  if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    if (!controls::is_menu_open() && is_chat_key({controls::InputType::ControllerButton, e.cbutton.button})) {
      // Opener 0, since a controller button produces no character to swallow.
      open_line(s, 0, true);
      return true;
    }
  }
  return false;
}
}  // namespace

ChatState& chat_state() {
  static auto* s = new ChatState;  // outlives threads that may still call
  return *s;
}

// Length is cut before trimming, so leading spaces count towards the limit. "  hi\tyou " becomes
// "hiyou": the tab is removed, not turned into a space.
std::string sanitize_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (out.size() >= kMaxLineLength) break;
    if (printable(c)) out.push_back(c);
  }
  const std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = out.find_last_not_of(' ');
  return out.substr(first, last - first + 1);
}

// Looks the bindings up at every call, so a rebinding counts at once. Unbound slots have type 0
// and are passed over, or an empty field would match them.
bool is_chat_key(controls::InputField field) {
  int profiles[2];
  chat_profiles(profiles);
  for (int p : profiles) {
    if (p < 0) continue;
    for (int slot = 0; slot < 2; ++slot) {
      const controls::InputField b = controls::profile_binding(p, controls::OPEN_CHAT, slot);
      if (b.type != 0 && b == field) return true;
    }
  }
  return false;
}

void register_chat_input() {
  controls::set_input_description(controls::OPEN_CHAT,
                                  "Netplay: opens the chat line. Enter sends, Escape clears it and then closes it.");
  controls::set_default_keyboard_mapping(
      controls::OPEN_CHAT, {{controls::InputType::Keyboard, kReturn}, {controls::InputType::Keyboard, SDL_SCANCODE_T}});
}

void migrate_chat_keys(const std::filesystem::path& data_folder) {
  const std::filesystem::path marker = data_folder / kMarkerName;
  std::error_code ec;
  // An existing marker ends the move here. If its status can't be read, the move goes ahead.
  if (std::filesystem::status(marker, ec).type() != std::filesystem::file_type::not_found && !ec) return;
  using controls::InputField;
  using controls::InputType;
  const InputField old_keys[2] = {{InputType::Keyboard, kReturn}, {InputType::Keyboard, SDL_SCANCODE_Y}};
  const InputField old_button[2] = {{InputType::ControllerButton, SDL_CONTROLLER_BUTTON_Y}, {}};
  for (int p = 0; p < controls::profile_count(); ++p) {
    const int device = controls::profile_device(p);
    const InputField b0 = controls::profile_binding(p, controls::OPEN_CHAT, 0);
    const InputField b1 = controls::profile_binding(p, controls::OPEN_CHAT, 1);
    const InputField(&old)[2] = device == controls::Keyboard ? old_keys : old_button;
    // Both slots must hold the old pair in the old order. A keyboard profile with Return and U was
    // changed by its user and keeps its keys.
    if (b0 == old[0] && b1 == old[1]) controls::reset_input_bindings(p, device, controls::OPEN_CHAT);
  }
  // Saved before the marker is written: if the program stops in between, the move runs again
  // instead of being lost.
  controls::save_controls_config(data_folder / "controls.json");
  // Without the marker the move would run again at every start and undo a
  // user's own choice of Return and Y; say so rather than fail quietly.
  int err = 0;
  if (!platform::fs::safe_write(marker, kMarkerText, &err))
    std::fprintf(stderr, "[ZVK] Could not write %s (error %d); the chat keys will be moved again next time.\n",
                 marker.string().c_str(), err);
}

void set_chat_available(int level) { chat_state().availability.store(level); }

bool is_chat_open() {
  ChatState& s = chat_state();
  std::lock_guard lock(s.mutex);
  return s.open;
}

// The N64 buttons that share an input with Chat and are held through it right now. If Chat and A
// sit on one pressed button, the result holds A's bit.
std::uint16_t buttons_on_chat_keys() {
  int profiles[2];
  chat_profiles(profiles);
  std::uint16_t bits = 0;
  for (int p : profiles) {
    if (p < 0) continue;
    for (int slot = 0; slot < 2; ++slot) {
      const controls::InputField chat = controls::profile_binding(p, controls::OPEN_CHAT, slot);
      if (chat.type == 0 || !controls::is_input_pressed(0, chat)) continue;
      // Counts on the N64 inputs being numbered without gaps from A to DPAD_RIGHT.
      for (int input = controls::A; input <= controls::DPAD_RIGHT; ++input) {
        if (controls::profile_binding(p, input, 0).get() == chat || controls::profile_binding(p, input, 1).get() == chat)
          bits |= controls::n64_button_bit(input);
      }
    }
  }
  return bits;
}

// One lock covers the whole event, so the overlay never sees half a change. Without a session the
// line closes and every event passes.
bool handle_key(const SDL_Event& event) {
  ChatState& s = chat_state();
  std::lock_guard lock(s.mutex);
  if (!netplay::is_active()) {
    close_line(s);
    return false;
  }
  const int availability = s.availability.load();
  if (availability == 0) {
    if (!s.open) return false;
    close_line(s);
    // The press that finds the chat gone was meant for the line, so it is swallowed; other events
    // pass.
    return is_key_press(event);
  }
  return s.open ? handle_open(s, event) : handle_closed(s, event, availability);
}

// Peers' text gets the same filter as local text, and only authors 0 to 3 are taken. The local
// rate limit doesn't apply.
void receive_line(std::uint32_t author, const std::string& text) {
  std::string t = sanitize_text(text);
  if (t.empty() || author > 3) return;
  ChatState& s = chat_state();
  std::lock_guard lock(s.mutex);
  add_line(s, static_cast<std::int32_t>(author), std::move(t));
}

void set_profile_name_source(std::function<std::string(std::uint32_t)> source) {
  ChatState& s = chat_state();
  std::lock_guard lock(s.mutex);
  s.profile_name = std::move(source);
}

namespace testing {
void reset() {
  ChatState& s = chat_state();
  {
    std::lock_guard lock(s.mutex);
    s.open = false;
    s.opener = 0;
    s.line.clear();
    s.send_times.clear();
    s.history.clear();
    s.profile_name = nullptr;
    ++s.revision;
  }
  s.availability.store(0);
  // Done after the chat mutex is released; the overlay's record is not guarded by it.
  reset_overlay();
}
// A copy made under the lock, so the caller can read it while other threads add lines.
std::deque<ChatLine> history() {
  ChatState& s = chat_state();
  std::lock_guard lock(s.mutex);
  return s.history;
}
std::string line() {
  ChatState& s = chat_state();
  std::lock_guard lock(s.mutex);
  return s.line;
}
}  // namespace testing

}  // namespace zvk::chat
