/*
 * Shows the game's crosshair images on a UI context of their own, reached through the overlay
 * port. create_overlay notes how many elements are wanted and tries to build them; while the UI
 * can't make a context, overlay_shown tries again at each call. The elements are then addressed by
 * index, so set_source, place and set_shown need a context that was made.
 * connect_crosshair_overlay registers one static object, so the port stays valid until the program
 * ends.
 */
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/basic_elements.h"
#include "ui/program_folders.h"
#include "ui/prompt.h"
#include "ui/ui_context.h"
#include "ui/ui_hooks.h"
#include "ui/ui_state.h"
#include "zvk/config_ports.h"
#include "zvk/game/crosshair_image.h"
#include "zvk/game/neighbours.h"

namespace zvk {
namespace {
// The crosshair overlay over the UI framework: one context over the game
// that takes no input, with image elements centred on their positions.
class UiOverlay final : public game::OverlayPort {
 public:
  void queue_image(const std::string& name, std::span<const std::uint8_t> rgba, std::uint32_t width,
                   std::uint32_t height) override {
    // The pixels are copied into a vector here, so the caller may reuse its buffer as soon as this
    // returns.
    ui::queue_image_from_rgba32(name, std::vector<std::uint8_t>(rgba.begin(), rgba.end()), width, height);
  }
  void create_overlay(int count) override {
    // Kept before the attempt, so that a later try from overlay_shown knows the count.
    wanted = count;
    try_create();
  }
  // The game may ask before the UI has started (it starts with the
  // launcher); the context is made at the first frame that can have one.
  bool overlay_shown() override {
    if (context.is_none() && !try_create()) return false;
    return ui::is_context_shown(context);
  }
  bool input_captured() override { return ui::is_input_captured(); }
  void window_pixel_size(int& width, int& height) override { ui::get_window_pixel_size(&width, &height); }
  void open() override { context.open(); }
  void close() override { context.close(); }
  void set_source(int element, const std::string& source) override { at(element)->set_src(source); }
  void place(int element, float left, float top, float width, float height, float opacity) override {
    ui::Element* e = at(element);
    // Positions are percentages of the full-size root, while sizes are in dp.
    e->set_left(left, ui::Unit::Percent);
    e->set_top(top, ui::Unit::Percent);
    e->set_width(width, ui::Unit::Dp);
    e->set_height(height, ui::Unit::Dp);
    e->set_opacity(opacity);
  }
  void set_shown(int element, bool shown) override {
    at(element)->set_display(shown ? ui::Display::Block : ui::Display::None);
  }
  std::filesystem::path app_folder() override { return ui::app_folder_path(); }
  void info_prompt(const std::string& header, const std::string& text, const std::string& button) override {
    ui::open_info_prompt(header, text, button, [] {}, ui::ButtonStyle{5});
  }

 private:
  bool try_create() {
    // An existing context is kept as it is, even if the count has changed since. A count of 0
    // makes none.
    if (!context.is_none() || wanted == 0) return !context.is_none();
    ui::ContextId made;
    try {
      made = ui::create_context();
    } catch (const std::runtime_error&) {
      return false;  // no UI yet
    }
    made.open();
    made.set_captures_input(false);
    made.set_captures_mouse(false);
    ui::Element* root = made.get_root_element();
    root->set_width(100.0f, ui::Unit::Percent);
    root->set_height(100.0f, ui::Unit::Percent);
    elements.clear();
    for (int i = 0; i < wanted; ++i) {
      ui::Image* image = crosshair::make_image(made, root, {});
      image->set_position(ui::Position::Absolute);
      // Percentages here are of the image's own size: a 32 dp wide image moves 16 dp left, so its
      // middle lies on "left".
      image->set_translate(-50.0f, -50.0f, ui::Unit::Percent);
      image->set_display(ui::Display::None);
      elements.push_back(image);
    }
    made.close();
    ui::show_context(made);
    // Set last, so a context that is not none has all its elements.
    context = made;
    return true;
  }
  // Throws std::out_of_range for an index without an element, which includes negative ones and
  // every index before the context is made.
  ui::Element* at(int element) { return elements.at(static_cast<std::size_t>(element)); }
  int wanted = 0;
  ui::ContextId context;
  std::vector<ui::Element*> elements;
};
}  // namespace

void connect_crosshair_overlay() {
  static UiOverlay overlay;
  game::set_overlay_port(&overlay);
}
}  // namespace zvk
