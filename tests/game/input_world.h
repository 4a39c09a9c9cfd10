#pragma once
// The input layer over the input library with a fake keyboard (the
// program's own default bindings, single-player mode), a fresh emulated RAM
// and the netplay and chat ports replaced by fakes. KORVANE_INPUTPLAY and
// KORVANE_INPUTREC are unset unless a test sets them.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "controls/controls_file.h"
#include "controls/devices.h"
#include "controls/player_assignment.h"
#include "controls/testing.h"
#include "kit/game_memory.h"
#include "kit/game_records.h"
#include "kit/temp_folder.h"
#include "zvk/game/game_state.h"
#include "zvk/game/hooks.h"
#include "zvk/game/input.h"
#include "zvk/game/neighbours.h"

namespace input_world {
constexpr std::uint32_t kGameMode = 0x801407B8u;
constexpr std::uint32_t kMenuOpen = 0x801407D4u;
constexpr std::uint32_t kScreenWidth = 0x8014B510u;
constexpr std::uint32_t kMatchMode = 25;
constexpr int kKeyA = 8;       // E: N64 A
constexpr int kKeyB = 42;      // Backspace: N64 B
constexpr int kKeyStart = 40;  // Return
constexpr int kKeyUp = 82;     // stick up

struct Pad {
  bool present = false;
  std::uint16_t buttons = 0;
  float x = 0.0f, y = 0.0f;
  friend bool operator==(const Pad&, const Pad&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const Pad& p) {
  return os << "{" << p.present << ", 0x" << std::hex << p.buttons << std::dec << ", " << p.x << ", " << p.y << "}";
}

class InputWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    zvk::hooks::reset_for_tests();
    zvk::dl_patch::reset_for_tests();
    zvk::input::reset_for_tests();
    controls::testing::reset_all();
    zvk::game::set_netplay_port(&net);
    zvk::game::set_chat_port(&chat);
    zvk::input::set_default_keys();
    zvk::input::set_default_buttons();
    controls::load_controls_config(folder / "controls.json");
    controls::set_single_player(true);
    controls::set_keyboard_source([this] { return controls::KeyboardState{keys.data(), 512, 0}; });
  }
  void TearDown() override {
    zvk::input::reset_for_tests();
    controls::testing::reset_all();
    zvk::game::set_netplay_port(nullptr);
    zvk::game::set_chat_port(nullptr);
    zvk::hooks::reset_for_tests();
    zvk::dl_patch::reset_for_tests();
  }

  void key(int scancode, bool down = true) { keys[static_cast<std::size_t>(scancode)] = down ? 1 : 0; }
  void know_memory() { zvk::input::set_game_memory(memory.rdram()); }
  // A match in play: records 0-3 linked, the last frame drew a view.
  kit::PlayerRecords& match() {
    know_memory();
    memory.set_u32(kGameMode, kMatchMode);
    zvk::dl_patch::set_drew_player_for_tests(true);
    records.link({0, 1, 2, 3});
    return records;
  }
  static Pad read(std::uint32_t port) {
    Pad p;
    p.present = read_pad(port, &p.buttons, &p.x, &p.y);
    return p;
  }
  // One read sweep as the runtime makes it.
  static std::array<Pad, 4> sweep() {
    begin_pad_poll();
    return {read(0), read(1), read(2), read(3)};
  }

  kit::EnvOverride no_replay{"KORVANE_INPUTPLAY", std::nullopt};
  kit::EnvOverride no_record{"KORVANE_INPUTREC", std::nullopt};
  kit::TempFolder folder;
  kit::GameMemory memory;
  kit::PlayerRecords records{memory};
  zvk::game::FakeNetplay net;
  zvk::game::FakeChat chat;
  std::array<std::uint8_t, 512> keys{};
};
}  // namespace input_world
