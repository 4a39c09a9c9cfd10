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
#include "zvk/game/player_input.h"

union SDL_Event;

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
  // The latest snapshot while it is fresh; false when there is none.
  virtual bool latest_menu(menu_cursor::MenuSnapshot& out) = 0;
};

class FakeMenuCursor : public MenuCursorPort {
 public:
  int updates = 0;
  std::vector<menu_cursor::MenuSnapshot> published;
  void update() override { ++updates; }
  void publish_menu(const menu_cursor::MenuSnapshot& snapshot) override { published.push_back(snapshot); }
  bool latest_menu(menu_cursor::MenuSnapshot& out) override {
    if (published.empty()) return false;
    out = published.back();
    return true;
  }
};

// zvk::netplay:: of the session: the menu entries a session disables, and
// the lockstep that exchanges the players' inputs at each read sweep.
class NetplayPort {
 public:
  virtual ~NetplayPort() = default;
  virtual bool is_active() = 0;
  virtual std::int32_t player_count() = 0;
  virtual std::uint32_t local_player() = 0;
  virtual bool host_is_gone() = 0;
  // Sends this machine's input and fills all four entries with the sweep's
  // inputs of every player.
  virtual void sync_read_sweep(const input::PlayerInput& local, input::PlayerInput (&session)[4]) = 0;
};

// A lockstep whose peers send `peers`; the local entry is what the local
// machine handed in. Keeps every local input it was given.
class FakeNetplay : public NetplayPort {
 public:
  bool active = false;
  std::int32_t players = 2;
  std::uint32_t local = 0;
  bool host_gone = false;
  input::PlayerInput peers[4] = {};
  std::vector<input::PlayerInput> sent;
  bool is_active() override { return active; }
  std::int32_t player_count() override { return players; }
  std::uint32_t local_player() override { return local; }
  bool host_is_gone() override { return host_gone; }
  void sync_read_sweep(const input::PlayerInput& mine, input::PlayerInput (&session)[4]) override {
    sent.push_back(mine);
    for (int i = 0; i < 4; ++i) session[i] = peers[i];
    if (local < 4) session[local] = mine;
  }
};

// zvk::chat:: of netplay: the chat line over the game.
class ChatPort {
 public:
  virtual ~ChatPort() = default;
  // True when the chat line took the event.
  virtual bool handle_key(const SDL_Event& event) = 0;
  virtual void set_chat_available(int level) = 0;  // 2 in play, 1 in menus, 0 off
  virtual bool is_chat_open() = 0;
  // The N64 buttons whose bindings share a key with the chat input.
  virtual std::uint16_t buttons_on_chat_keys() = 0;
  virtual void register_chat_input() = 0;
};

class FakeChat : public ChatPort {
 public:
  bool takes_keys = false;
  bool open = false;
  std::uint16_t chat_buttons = 0;
  int available = -1;
  int registered = 0;
  int keys_seen = 0;
  bool handle_key(const SDL_Event&) override {
    ++keys_seen;
    return takes_keys;
  }
  void set_chat_available(int level) override { available = level; }
  bool is_chat_open() override { return open; }
  std::uint16_t buttons_on_chat_keys() override { return chat_buttons; }
  void register_chat_input() override { ++registered; }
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
ChatPort& chat();
OverlayPort& overlay();
void set_render_port(RenderPort* port);  // nullptr: the built-in fake
void set_menu_cursor_port(MenuCursorPort* port);
void set_netplay_port(NetplayPort* port);
void set_chat_port(ChatPort* port);
void set_overlay_port(OverlayPort* port);
}  // namespace zvk::game
