#include "controls/game_input.h"

#include <atomic>

#include <SDL2/SDL_keyboard.h>

#include <array>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace controls {
namespace {

const std::array<std::string, game_input_count>& json_keys() {
  static const std::array<std::string, game_input_count> keys = {
    "Y_AXIS_POS", "Y_AXIS_NEG", "X_AXIS_NEG", "X_AXIS_POS", "A",         "B",           "Z",
    "L",          "R",          "START",      "C_UP",       "C_DOWN",    "C_LEFT",      "C_RIGHT",
    "DPAD_UP",    "DPAD_DOWN",  "DPAD_LEFT",  "DPAD_RIGHT", "TOGGLE_MENU", "ACCEPT_MENU", "BACK_MENU",
    "APPLY_MENU", "TAB_LEFT_MENU", "TAB_RIGHT_MENU", "OPEN_CHAT",
  };
  return keys;
}

const std::array<std::string, game_input_count>& display_names() {
  static const std::array<std::string, game_input_count> names = {
    "Up",           "Down",          "Left",       "Right",      "A",
    "B",            "Z",             "L",          "R",          "Start",
    "C Up",         "C Down",        "C Left",     "C Right",    "D-Pad Up",
    "D-Pad Down",   "D-Pad Left",    "D-Pad Right", "Toggle Menu", "Accept (Menu)",
    "Back (Menu)",  "Apply (Menu)",  "Tab Left (Menu)", "Tab Right (Menu)", "Chat",
  };
  return names;
}

std::array<std::string, game_input_count> initial_descriptions() {
  std::array<std::string, game_input_count> d{};
  d[TOGGLE_MENU] = "Open or close this configuration menu from in game.";
  d[ACCEPT_MENU] =
      "In the runtime interface, performs the action for the currently highlighted item. Like pressing a button, or "
      "toggling a switch.";
  d[BACK_MENU] = "In the runtime interface, returns to the header or backs out to a previous menu.";
  d[APPLY_MENU] =
      "In the runtime interface, if changes are made to a configuration that requires applying your settings, this "
      "will apply the current changes.";
  d[TAB_LEFT_MENU] = "In the runtime interface, switches the active tab to the one on the left of the current tab.";
  d[TAB_RIGHT_MENU] = "In the runtime interface, switches the active tab to the one on the right of the current tab.";
  return d;
}

// Descriptions may be replaced during start-up registration while the UI
// thread could already read them; a small lock keeps the texts whole.
struct Descriptions {
  std::mutex mutex;
  std::array<std::string, game_input_count> texts = initial_descriptions();
};
Descriptions& descriptions() {
  static Descriptions d;
  return d;
}

void check_input(int input) {
  if (input < 0 || input >= game_input_count) throw std::out_of_range("game input out of range");
}

std::string utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

std::unordered_map<int, std::string> build_key_names() {
  std::unordered_map<int, std::string> m;
  for (int i = 0; i < 26; ++i) m[4 + i] = utf8(0xFF21 + i);   // fullwidth A..Z
  for (int i = 0; i < 9; ++i) m[30 + i] = utf8(0xFF11 + i);   // fullwidth 1..9
  m[39] = utf8(0xFF10);                                        // fullwidth 0
  for (int i = 0; i < 12; ++i) m[58 + i] = utf8(0x2460 + i);  // circled 1..12 for F1..F12
  for (int i = 0; i < 12; ++i) m[104 + i] = "F" + std::to_string(13 + i);
  m[79] = utf8(0x23F5);
  m[80] = utf8(0x23F4);
  m[81] = utf8(0x23F7);
  m[82] = utf8(0x23F6);
  m[40] = utf8(0x242E);
  m[41] = utf8(0x242F);
  m[42] = utf8(0x242D);
  m[43] = utf8(0x242B);
  m[44] = utf8(0x243A);
  m[57] = utf8(0x242C);
  m[70] = utf8(0x2430);
  m[71] = utf8(0x2431);
  m[72] = utf8(0x2432);
  m[73] = utf8(0x2434);
  m[74] = utf8(0x2435);
  m[75] = utf8(0x2436);
  m[76] = utf8(0x2437);
  m[77] = utf8(0x2438);
  m[78] = utf8(0x2439);
  m[83] = utf8(0x2433);
  m[225] = "L" + utf8(0x2429);
  m[229] = "R" + utf8(0x2429);
  return m;
}

// Built on first use (at the latest during static initialisation, through
// the reference below), read-only afterwards.
const std::unordered_map<int, std::string>& key_name_table() {
  static const std::unordered_map<int, std::string> table = build_key_names();
  return table;
}
const std::unordered_map<int, std::string>& key_name_map = key_name_table();

// Places SDL leaves unnamed that keyboards sold in Europe and Japan have:
// named as their caps or their keyboards' manuals name them.
constexpr std::pair<int, std::string_view> kUnnamedPlaces[] = {
    {SDL_SCANCODE_NONUSBACKSLASH, "<>"},  {SDL_SCANCODE_INTERNATIONAL1, "Ro"},
    {SDL_SCANCODE_INTERNATIONAL2, "Kana"}, {SDL_SCANCODE_INTERNATIONAL3, "Yen"},
    {SDL_SCANCODE_INTERNATIONAL4, "Henkan"}, {SDL_SCANCODE_INTERNATIONAL5, "Muhenkan"},
    {SDL_SCANCODE_INTERNATIONAL6, "Num ,"}, {SDL_SCANCODE_INTERNATIONAL7, "Intl 7"},
    {SDL_SCANCODE_INTERNATIONAL8, "Intl 8"}, {SDL_SCANCODE_INTERNATIONAL9, "Intl 9"},
    {SDL_SCANCODE_LANG1, "Han/Yeong"},     {SDL_SCANCODE_LANG2, "Hanja"},
    {SDL_SCANCODE_LANG3, "Katakana"},      {SDL_SCANCODE_LANG4, "Hiragana"},
    {SDL_SCANCODE_LANG5, "Zenkaku"},       {SDL_SCANCODE_LANG6, "Lang 6"},
    {SDL_SCANCODE_LANG7, "Lang 7"},        {SDL_SCANCODE_LANG8, "Lang 8"},
    {SDL_SCANCODE_LANG9, "Lang 9"},
};

// Every key SDL can report has a name: the glyph above where the prompt
// font has one, else SDL's own English name of the key's place on the
// keyboard, shortened to fit a key cap ("Left Ctrl" is "L Ctrl", "Keypad 0"
// is "Num 0"). A place neither SDL nor the list above names is called by
// its number.
std::string text_key_name(int scancode) {
  for (auto [place, cap] : kUnnamedPlaces)
    if (place == scancode) return std::string(cap);
  std::string name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
  if (name.empty()) return "Key " + std::to_string(scancode);
  static constexpr std::pair<std::string_view, std::string_view> kShort[] = {
      {"Left ", "L "}, {"Right ", "R "}, {"Keypad ", "Num "}};
  for (auto [from, to] : kShort)
    if (name.rfind(from, 0) == 0) return std::string(to) + name.substr(from.size());
  return name;
}

const std::vector<std::string>& text_key_table() {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t(SDL_NUM_SCANCODES);
    for (int i = 1; i < SDL_NUM_SCANCODES; ++i) t[std::size_t(i)] = text_key_name(i);
    return t;
  }();
  return table;
}

const std::unordered_set<int>& disabled_input_set() {
  static const std::unordered_set<int> set;
  return set;
}

constexpr char32_t button_glyphs[21] = {
    0x21A7, 0x21A6, 0x21A4, 0x21A5, 0x21FA, 0x21F9, 0x21FB, 0x21BA, 0x21BB, 0x2198, 0x2199,
    0x219F, 0x21A1, 0x219E, 0x21A0, 0x21E5, 0x2276, 0x2277, 0x2278, 0x2279, 0x21E7,
};
// Indexed by SDL axis: positive direction, negative direction.
constexpr char32_t axis_glyphs[6][2] = {
    {0x21C0, 0x21BC}, {0x21C2, 0x21BE}, {0x21C1, 0x21BD}, {0x21C3, 0x21BF}, {0x2196, 0x21DC}, {0x2197, 0x21DD},
};

// A cap shows its letter as a capital where the script has one.
char32_t cap_letter(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // Latin-1: ö is Ö, ß stays
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;  // Greek
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;              // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

// What the layout prints on a key, when it prints a character there; 0
// for keys that do something (Return, Space, the arrows, F1).
char32_t printed_character(std::int32_t keycode) {
  if ((keycode & SDLK_SCANCODE_MASK) != 0) return 0;
  if (keycode <= 0x20 || keycode == 0x7F || (keycode >= 0x80 && keycode < 0xA0) || keycode > 0x10FFFF) return 0;
  return cap_letter(char32_t(keycode));
}

}  // namespace

std::string key_cap_text(int scancode, std::int32_t keycode, const platform::keyboard::KeyLabel& label) {
  if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return "UNKNOWN";
  if (const char32_t c = printed_character(keycode); c != 0) {
    // The prompt font's letters and digits are the keyboard's own caps.
    if (c >= U'A' && c <= U'Z') return utf8(0xFF21 + (c - U'A'));
    if (c >= U'1' && c <= U'9') return utf8(0xFF11 + (c - U'1'));
    if (c == U'0') return utf8(0xFF10);
    return utf8(c);
  }
  // SDL calls these by the US key of their place: a German player would
  // look for "=" where the layout has its acute accent.
  if (label.kind == platform::keyboard::KeyLabel::Kind::Dead) return utf8(label.accent);
  if (label.kind == platform::keyboard::KeyLabel::Kind::Named) return label.name;
  const auto& names = key_name_table();
  if (auto it = names.find(scancode); it != names.end()) return it->second;
  return text_key_table()[std::size_t(scancode)];
}

namespace {
std::atomic<std::uint32_t> caps_generation{0};
}  // namespace

std::uint32_t key_caps_generation() { return caps_generation.load(std::memory_order_acquire); }
void key_caps_changed() {
  platform::keyboard::layout_changed();
  caps_generation.fetch_add(1, std::memory_order_acq_rel);
}

std::string InputField::to_string() const {
  switch (type) {
    case static_cast<std::uint32_t>(InputType::None):
      return {};
    case static_cast<std::uint32_t>(InputType::Keyboard):
      // The binding keeps the key's place; its cap is what the player's
      // layout prints there now (on a German keyboard the place of the US
      // Z reads Y, that of ; reads Ö).
      if (id <= 0 || id >= SDL_NUM_SCANCODES) return "UNKNOWN";
      return key_cap_text(id, SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(id)),
                          platform::keyboard::key_label(id));
    case static_cast<std::uint32_t>(InputType::ControllerButton):
      if (id < 0 || id > 20) return "UNKNOWN";
      return utf8(button_glyphs[id]);
    case static_cast<std::uint32_t>(InputType::ControllerAxis): {
      if (id == 0 || id < -6 || id > 6) return "UNKNOWN";
      int axis = (id > 0 ? id : -id) - 1;
      return utf8(axis_glyphs[axis][id > 0 ? 0 : 1]);
    }
    default:
      return "UNKNOWN";
  }
}

const std::string& input_display_name(int input) {
  check_input(input);
  return display_names()[static_cast<std::size_t>(input)];
}

std::string input_description(int input) {
  check_input(input);
  auto& d = descriptions();
  std::lock_guard lock(d.mutex);
  return d.texts[static_cast<std::size_t>(input)];
}

void set_input_description(int input, std::string text) {
  check_input(input);
  auto& d = descriptions();
  std::lock_guard lock(d.mutex);
  d.texts[static_cast<std::size_t>(input)] = std::move(text);
}

const std::string& input_json_key(int input) {
  check_input(input);
  return json_keys()[static_cast<std::size_t>(input)];
}

bool drawn_in_prompt_font(std::string_view text) {
  // The font holds the capitals, the digits and the space besides its glyphs,
  // which all lie above U+2000: a lead byte of E2 or more starts one. Its
  // capitals are drawn at the glyphs' size, so a name in plain letters
  // ("F13", "L GUI") goes to the text font with the other names, and only
  // a text with a glyph in it ("L" and the Shift arrow) is the font's.
  bool glyph = false;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      if (c >= 0xC0 && c < 0xE2) return false;
      glyph = glyph || c >= 0xE2;
      continue;
    }
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')) return false;
  }
  return glyph;
}

bool is_input_disabled(int input) { return disabled_input_set().count(input) != 0; }
bool is_clearable_input(int input) { return input != TOGGLE_MENU && input != ACCEPT_MENU; }
bool is_menu_input(int input) { return input >= TOGGLE_MENU && input <= TAB_RIGHT_MENU; }

const std::unordered_set<int>& disabled_inputs() { return disabled_input_set(); }
const std::unordered_map<int, std::string>& key_names() { return key_name_table(); }

}  // namespace controls
