#pragma once
// What the game hooks need of subsystems outside the game integration: the
// renderer's screen-filter and bloom modes and the menu cursor's per-frame
// step. Each is one small interface whose members carry the neighbour's own
// function names; start-up installs adapters over the real functions, and
// until then (and in tests) the recording fakes below answer.
#include <cstdint>
#include <vector>

#include "zvk/game/menu_snapshot.h"

namespace zvk::game {

// render:: of the renderer core.
class RenderPort {
 public:
  virtual ~RenderPort() = default;
  virtual void setScreenFilterMode(std::uint32_t mode) = 0;
  virtual void setBloomMode(std::uint32_t mode) = 0;
};

// Keeps the last mode of each kind and how often it was set (it is set every
// frame, so nothing grows).
class FakeRender : public RenderPort {
 public:
  std::uint32_t screen_filter_mode = 0;
  std::uint32_t bloom_mode = 0;
  int calls = 0;
  void setScreenFilterMode(std::uint32_t mode) override {
    screen_filter_mode = mode;
    ++calls;
  }
  void setBloomMode(std::uint32_t mode) override {
    bloom_mode = mode;
    ++calls;
  }
};

// zvk::menu_cursor:: of the menus.
class MenuCursorPort {
 public:
  virtual ~MenuCursorPort() = default;
  virtual void update() = 0;
  virtual void publish_menu(const menu_cursor::MenuSnapshot& snapshot) = 0;
};

class FakeMenuCursor : public MenuCursorPort {
 public:
  int updates = 0;
  std::vector<menu_cursor::MenuSnapshot> published;
  void update() override { ++updates; }
  void publish_menu(const menu_cursor::MenuSnapshot& snapshot) override { published.push_back(snapshot); }
};

// zvk::netplay:: of the session, for the menu entries a session disables.
class NetplayPort {
 public:
  virtual ~NetplayPort() = default;
  virtual bool is_active() = 0;
  virtual std::int32_t player_count() = 0;
};

class FakeNetplay : public NetplayPort {
 public:
  bool active = false;
  std::int32_t players = 2;
  bool is_active() override { return active; }
  std::int32_t player_count() override { return players; }
};

// The ports in use; each starts as its fake. Set during start-up only.
RenderPort& render();
MenuCursorPort& menu_cursor();
NetplayPort& netplay();
void set_render_port(RenderPort* port);  // nullptr: the built-in fake
void set_menu_cursor_port(MenuCursorPort* port);
void set_netplay_port(NetplayPort* port);
}  // namespace zvk::game
