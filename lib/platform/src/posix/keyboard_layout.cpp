#include "platform/keyboard_layout.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XKBstr.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string_view>

#include "../keyboard_keys.h"

namespace platform::keyboard {
namespace {

using detail::kPlaces;

// The accents of X's dead keys (XK_dead_grave on), as the layouts print
// them on their caps: the spacing forms.
constexpr char32_t kDeadAccents[] = {
    U'`',    0x00B4, U'^',    U'~',    0x00AF, 0x02D8, 0x02D9, 0x00A8, 0x02DA, 0x02DD, 0x02C7,
    0x00B8,  0x02DB, 0x037A, 0x309B, 0x309C, U'.',   U',',    U',',    U'/',    0x1FBF, 0x1FFE,
};
constexpr unsigned long kDeadFirst = 0xFE50;

// Keys that type nothing, by the names their keyboards print.
constexpr std::pair<unsigned long, std::string_view> kNamed[] = {
    {0xFF2A, "Zenkaku/Hankaku"}, {0xFF30, "Eisu"},      {0xFF27, "Kana"},      {0xFF23, "Henkan"},
    {0xFF22, "Muhenkan"},        {0xFF21, "Kanji"},     {0xFF20, "Compose"},   {0xFE03, "AltGr"},
    {0xFF7E, "AltGr"},           {0xFFE5, "Caps Lock"}, {0xFF08, "Backspace"}, {0xFF31, "Han/Yeong"},
    {0xFF34, "Hanja"},           {0xFF09, "Tab"},       {0xFF0D, "Return"},    {0xFFE1, "Shift"},
    {0xFFE3, "Ctrl"},            {0xFFE9, "Alt"},       {0xFFEB, "Super"},
};

KeyLabel label_of(unsigned long keysym) {
  KeyLabel label;
  if (keysym >= kDeadFirst && keysym - kDeadFirst < std::size(kDeadAccents)) {
    label.kind = KeyLabel::Kind::Dead;
    label.accent = kDeadAccents[keysym - kDeadFirst];
    return label;
  }
  // X's keysyms from 0xFE00 to 0xFFFF do something rather than type (but
  // the keypad's, which are not in the main block).
  if (keysym < 0xFE00 || keysym > 0xFFFF) return label;
  label.kind = KeyLabel::Kind::Named;
  for (auto [sym, name] : kNamed)
    if (sym == keysym) {
      label.name = name;
      return label;
    }
  const char* name = XKeysymToString(keysym);
  if (name == nullptr) return KeyLabel{};
  label.name = name;
  for (char& c : label.name)
    if (c == '_') c = ' ';
  return label;
}

struct Layout {
  std::mutex mutex;
  bool read = false;
  std::array<KeyLabel, std::size(kPlaces)> labels;
};
Layout& layout() {
  static Layout l;
  return l;
}

// Each place's key under the server's XKB names (their aliases taken too),
// and what the layout's group in force has there at its first level.
void read_layout(std::array<KeyLabel, std::size(kPlaces)>& labels) {
  labels.fill(KeyLabel{});
  int event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
  // A connection of its own, opened for the one reading: nothing of SDL's
  // is shared, and a switched layout is read fresh.
  Display* display = XkbOpenDisplay(nullptr, &event, &error, &major, &minor, &reason);
  if (display == nullptr) return;
  XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
  XkbStateRec state{};
  if (xkb != nullptr && XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success &&
      xkb->names != nullptr && xkb->names->keys != nullptr && XkbGetState(display, XkbUseCoreKbd, &state) == Success) {
    auto named = [&](const char* name) -> unsigned {
      for (unsigned kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc)
        if (std::strncmp(xkb->names->keys[kc].name, name, XkbKeyNameLength) == 0) return kc;
      return 0;
    };
    auto code_of = [&](const char* name) -> unsigned {
      if (const unsigned kc = named(name); kc != 0) return kc;
      if (xkb->names->key_aliases != nullptr)
        for (int a = 0; a < xkb->names->num_key_aliases; ++a)
          if (std::strncmp(xkb->names->key_aliases[a].alias, name, XkbKeyNameLength) == 0)
            return named(xkb->names->key_aliases[a].real);
      return 0;
    };
    for (std::size_t i = 0; i < std::size(kPlaces); ++i)
      if (const unsigned kc = code_of(kPlaces[i].xkb); kc != 0)
        labels[i] = label_of(XkbKeycodeToKeysym(display, static_cast<KeyCode>(kc), state.group, 0));
  }
  if (xkb != nullptr) XkbFreeKeyboard(xkb, 0, True);
  XCloseDisplay(display);
}

}  // namespace

KeyLabel key_label(int scancode) {
  Layout& l = layout();
  std::lock_guard lock(l.mutex);
  if (!l.read) {
    read_layout(l.labels);
    l.read = true;
  }
  for (std::size_t i = 0; i < std::size(kPlaces); ++i)
    if (kPlaces[i].scancode == scancode) return l.labels[i];
  return {};
}

void layout_changed() {
  Layout& l = layout();
  std::lock_guard lock(l.mutex);
  l.read = false;
}

}  // namespace platform::keyboard
