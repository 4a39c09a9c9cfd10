#pragma once
// What the game hooks need of subsystems outside the game integration: the
// renderer's screen-filter and bloom modes and the menu cursor's per-frame
// step. Each is one small interface whose members carry the neighbour's own
// function names; start-up installs adapters over the real functions, and
// until then (and in tests) the recording fakes below answer.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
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

// The UI framework's calls of the crosshair overlay (ui::): a context over
// the game with image elements, the image queue and the info prompt.
class OverlayPort {
 public:
  virtual ~OverlayPort() = default;
  virtual void queue_image(const std::string& name, std::span<const std::uint8_t> rgba, std::uint32_t width,
                           std::uint32_t height) = 0;
  // A shown context that takes no input, with `elements` hidden image
  // elements, each centred on its position.
  virtual void create_overlay(int elements) = 0;
  virtual bool overlay_shown() = 0;
  virtual bool input_captured() = 0;  // a menu is open
  virtual void window_pixel_size(int& width, int& height) = 0;
  virtual void open() = 0;  // around the element calls
  virtual void close() = 0;
  virtual void set_source(int element, const std::string& source) = 0;
  // Position in percent of the window, size in dp.
  virtual void place(int element, float left, float top, float width, float height, float opacity) = 0;
  virtual void set_shown(int element, bool shown) = 0;
  virtual std::filesystem::path app_folder() = 0;
  virtual void info_prompt(const std::string& header, const std::string& text, const std::string& button) = 0;
};

class FakeOverlay : public OverlayPort {
 public:
  struct Image {
    std::string name;
    std::vector<std::uint8_t> rgba;
    std::uint32_t width, height;
  };
  struct Element {
    std::string source;
    float left = 0, top = 0, width = 0, height = 0, opacity = 0;
    bool shown = false;
  };
  struct Prompt {
    std::string header, text, button;
  };
  std::vector<Image> images;
  int created = 0;
  bool shown = false, captured = false, is_open = false;
  int width = 1920, height = 1080;
  Element elements[4];
  std::filesystem::path folder;
  std::vector<Prompt> prompts;

  void queue_image(const std::string& name, std::span<const std::uint8_t> rgba, std::uint32_t w,
                   std::uint32_t h) override {
    images.push_back({name, {rgba.begin(), rgba.end()}, w, h});
  }
  void create_overlay(int) override {
    ++created;
    shown = true;
  }
  bool overlay_shown() override { return shown; }
  bool input_captured() override { return captured; }
  void window_pixel_size(int& w, int& h) override {
    w = width;
    h = height;
  }
  void open() override { is_open = true; }
  void close() override { is_open = false; }
  void set_source(int e, const std::string& source) override { elements[e].source = source; }
  void place(int e, float l, float t, float w, float h, float o) override {
    Element& x = elements[e];
    x.left = l, x.top = t, x.width = w, x.height = h, x.opacity = o;
  }
  void set_shown(int e, bool on) override { elements[e].shown = on; }
  std::filesystem::path app_folder() override { return folder; }
  void info_prompt(const std::string& header, const std::string& text, const std::string& button) override {
    prompts.push_back({header, text, button});
  }
};

// The ports in use; each starts as its fake. Set during start-up only.
RenderPort& render();
MenuCursorPort& menu_cursor();
NetplayPort& netplay();
OverlayPort& overlay();
void set_render_port(RenderPort* port);  // nullptr: the built-in fake
void set_menu_cursor_port(MenuCursorPort* port);
void set_netplay_port(NetplayPort* port);
void set_overlay_port(OverlayPort* port);
}  // namespace zvk::game
