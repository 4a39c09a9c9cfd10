#pragma once
// The game hooks over a fresh emulated RAM and the program's real options
// (loaded from an empty data folder), with the renderer and the menu cursor
// replaced by recording fakes.
#include <gtest/gtest.h>

#include "kit/game_memory.h"
#include "kit/game_records.h"
#include "settings_fixture.h"
#include "zvk/config/settings_startup.h"
#include "zvk/game/game_state.h"
#include "zvk/game/hooks.h"
#include "zvk/game/neighbours.h"

namespace game_world {
constexpr std::uint32_t kGameMode = 0x801407B8u;
constexpr std::uint32_t kMenuOpen = 0x801407D4u;
constexpr std::uint32_t kScreenWidth = 0x8014B510u;
constexpr std::uint32_t kUnlockWord = 0x80140208u;
constexpr std::uint32_t kMatchMode = 25;  // any mode that is not a menu's

struct GameWorld {
  settings_fixture::World settings;
  kit::GameMemory memory;
  zvk::game::FakeRender render;
  zvk::game::FakeMenuCursor menu_cursor;

  GameWorld() {
    zvk::config::load_settings();
    zvk::hooks::reset_for_tests();
    zvk::reverb::reset_for_tests();
    zvk::game::set_render_port(&render);
    zvk::game::set_menu_cursor_port(&menu_cursor);
  }
  ~GameWorld() {
    zvk::game::set_render_port(nullptr);
    zvk::game::set_menu_cursor_port(nullptr);
    zvk::hooks::reset_for_tests();
    zvk::reverb::reset_for_tests();
  }
  std::uint8_t* rdram() const { return memory.rdram(); }

  // Options as the user sets them; the graphics section waits for
  // confirmation, so its changes are confirmed at once.
  static void set(const char* section, const char* id, runtime::config::OptionValue value) {
    runtime::config::Config& c = settings_fixture::World::cfg(section);
    c.set_value(id, std::move(value));
    if (c.requires_confirmation()) c.commit_pending_option(id);
  }
  void frame(std::uint32_t mode) {
    memory.set_u32(kGameMode, mode);
    zvk::hooks::apply_settings_to_game(rdram());
  }
};
}  // namespace game_world
