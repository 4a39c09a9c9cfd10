/*
 * Gives callers the installed port for rendering, menu cursor, netplay, chat or overlay, with a
 * built-in fake standing behind each.
 */
#include "zvk/game/neighbours.h"

namespace zvk::game {
namespace {
struct Ports {
  FakeRender fake_render;
  FakeMenuCursor fake_menu_cursor;
  FakeNetplay fake_netplay;
  FakeChat fake_chat;
  FakeOverlay fake_overlay;
  RenderPort* render = &fake_render;
  MenuCursorPort* menu_cursor = &fake_menu_cursor;
  NetplayPort* netplay = &fake_netplay;
  ChatPort* chat = &fake_chat;
  OverlayPort* overlay = &fake_overlay;
};
// Built on the first call, so it also works during another file's static initialisation.
Ports& ports() {
  static Ports p;
  return p;
}
}  // namespace

RenderPort& render() { return *ports().render; }
MenuCursorPort& menu_cursor() { return *ports().menu_cursor; }
NetplayPort& netplay() { return *ports().netplay; }
ChatPort& chat() { return *ports().chat; }
OverlayPort& overlay() { return *ports().overlay; }
// Null brings the fake back, so the accessor has something to dereference. The pointer is kept
// without ownership: the port must outlive its use.
void set_render_port(RenderPort* port) { ports().render = port ? port : &ports().fake_render; }
void set_menu_cursor_port(MenuCursorPort* port) {
  ports().menu_cursor = port ? port : &ports().fake_menu_cursor;
}
void set_netplay_port(NetplayPort* port) { ports().netplay = port ? port : &ports().fake_netplay; }
void set_chat_port(ChatPort* port) { ports().chat = port ? port : &ports().fake_chat; }
void set_overlay_port(OverlayPort* port) { ports().overlay = port ? port : &ports().fake_overlay; }
}  // namespace zvk::game
