#pragma once
// What the player's keyboard layout has at a key that types no character
// of its own: a dead key, whose cap is the accent it puts on the next
// letter, or a key the layout names (Zenkaku/Hankaku on a Japanese
// keyboard). SDL reports such keys as the US key of that place ("=" for
// the German acute, "`" for Zenkaku/Hankaku), so the layout itself is
// asked. Keys are SDL scancodes (USB usages); only the keys of the main
// block that print characters on some layout are looked at.
#include <cstdint>
#include <string>

namespace platform::keyboard {

struct KeyLabel {
  enum class Kind { Plain, Dead, Named };
  Kind kind = Kind::Plain;
  char32_t accent = 0;  // Dead: the accent as the layout shows it alone
  std::string name;     // Named: the key's name in words
};

// The label of the key under the layout in force; Kind::Plain for a key
// that types a character (SDL's key code names it then), for a key outside
// the main block, and where the layout cannot be read (no display). Safe
// from any thread; the layout is read once and kept until layout_changed().
KeyLabel key_label(int scancode);

// The layout was switched or remapped (SDL's keymap-changed event): the
// next key_label reads it again.
void layout_changed();

}  // namespace platform::keyboard
