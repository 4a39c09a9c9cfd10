/*
 * Builds the launcher page and keeps it running. launcher_init has build_art queue the pictures
 * and stack them as layers, then adds the list of options; launcher_update moves those layers and
 * acts on pending requests: raising the window, opening netplay, booting and autostarting the
 * game. All of it shares the one static State, so set_art_pictures has to come before
 * launcher_init, and build_art before there is anything to move. launcher_update also takes a null
 * menu, and then leaves the page and its countdowns alone.
 */
#include "zvk/launcher.h"

#include <SDL2/SDL_video.h>
#include <stb/stb_image.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>

#include "platform/test_status.h"
#include "platform/time.h"
#include "runtime/game_registry.h"
#include "runtime/game_start.h"
#include "ui/mod_menu.h"
#include "ui/prompt.h"
#include "ui/ui_hooks.h"
#include "ui/ui_state.h"
#include "zvk/add_to_steam.h"
#include "zvk/cli/cli.h"
#include "zvk/config/getters.h"
#include "zvk/config/options.h"
#include "zvk/config/presets.h"
#include "zvk/game/crosshair.h"
#include "zvk/game/crosshair_image.h"
#include "zvk/netplay/session.h"

namespace zvk::launcher {
namespace {
// Seconds in which a strip travels the width of one picture. With pictures of equal width the
// front one moves 420/150 = 2.8 times as fast as the back one, which gives an impression of depth.
constexpr double kBackPeriod = 420, kFrontPeriod = 150;

// Touched on the present thread only, except the netplay flag (set by main
// before the UI starts) and the boot and assignment flags (also read on the
// main thread while the UI does not run; never both at once).
struct State {
  // Filled by build_art; animate_art tests each pointer it uses, so it may run before there are
  // any layers.
  ArtLayers layers;
  std::int64_t art_start_ns = 0;
  // The fixed seed makes the grain jump through the same sequence of offsets in every run.
  std::mt19937 jitter{1234};
  // Frames with a page left until the window is raised; it rests at 0 afterwards.
  int foreground_countdown = 10;
  // Counts down only on frames with a page while a netplay request is pending.
  int netplay_countdown = 30;
  std::atomic<bool> netplay_requested{false};
  std::atomic<bool> boot_handled{false};
  // Counts calls of launcher_update upwards while autostart is asked for; -1 means that it has
  // acted.
  std::atomic<int> autostart_counter{0};
  std::atomic<bool> assignment_restored{false};
  ArtPictures pictures;
  std::function<void()> raise_window;
};
State& state() {
  static State s;
  return s;
}

// Keeps the top 24 bits and divides by 2^24, which a double holds exactly, so the result lies in
// [0, 1): 0x80000000 gives 0.5 and 0xFFFFFFFF gives 16777215/16777216, never 1.
double unit_from(std::uint32_t u) { return double(u >> 8) * (1.0 / 16777216.0); }

// Makes a strip as high as its parent whose width follows from its pictures. animate_art relies on
// the two halves being the same picture when it jumps back from -50 percent to 0.
ui::Element* make_layer(ui::ContextId context, ui::Element* parent, const char* picture) {
  ui::Element* layer = context.make_div(parent);
  layer->set_position(ui::Position::Absolute);
  layer->set_top(0);
  layer->set_left(0);
  layer->set_height(100, ui::Unit::Percent);
  layer->set_width_auto();
  layer->set_display(ui::Display::Flex);
  layer->set_flex_direction(ui::FlexDirection::Row);
  // Two pictures side by side: moved by half its width the strip looks the same.
  for (int i = 0; i < 2; ++i) {
    ui::Image* image = zvk::crosshair::make_image(context, layer, picture);
    image->set_height(100, ui::Unit::Percent);
    image->set_width_auto();
    // Otherwise a row narrower than the two pictures together could squeeze them out of
    // proportion.
    image->set_flex_shrink(0);
  }
  return layer;
}

// Stretches the picture over the whole parent on both axes without keeping its proportions, which
// is what lets the scanlines picture be a single pixel wide.
ui::Image* make_cover(ui::ContextId context, ui::Element* parent, const char* picture) {
  ui::Image* image = zvk::crosshair::make_image(context, parent, picture);
  image->set_position(ui::Position::Absolute);
  image->set_top(0);
  image->set_left(0);
  image->set_width(100, ui::Unit::Percent);
  image->set_height(100, ui::Unit::Percent);
  return image;
}

// A picture that was not supplied queues nothing. The bytes are copied into a vector, so the span
// need only stay valid during this call.
void register_file(const char* name, std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) ui::queue_image_from_file_bytes(name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// At least one game must be registered, since front() is undefined on an empty list. The empty
// second argument is passed on as it is.
void start_base_game() {
  runtime::launch_game(runtime::registered_games().front()->game_id, "");
  ui::hide_all_contexts();
}

void raise_window() {
  // A callback set by a test takes the place of the SDL call altogether.
  if (state().raise_window) return state().raise_window();
  // The window manager decides focus here: asking to be raised is all a
  // program can do.
  const auto& window = ui::menu_services().program_window;
  if (SDL_Window* w = window ? window() : nullptr) SDL_RaiseWindow(w);
}
}  // namespace

// One column of 1080 black pixels in which only the alpha differs: rows 0 and 1 get 12, row 2 gets
// 82, and the pattern repeats every three rows. make_cover stretches it sideways into full lines.
std::vector<std::uint8_t> scanlines_picture() {
  std::vector<std::uint8_t> rgba(1080 * 4, 0);
  for (int r = 0; r < 1080; ++r) rgba[std::size_t(r) * 4 + 3] = r % 3 == 2 ? 82 : 12;
  return rgba;
}

// Each random x becomes a white or black speck whose alpha grows with the square of its distance
// from 0.5. For x = 0.75, d is 0.5 and alpha is 0.25 * 0.06 * 255 = 3.8, stored as 4; the largest
// alpha is 15. The fixed seed gives the same picture on every call.
std::vector<std::uint8_t> grain_picture() {
  std::mt19937 generator(99);
  std::vector<std::uint8_t> rgba(960 * 540 * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const double x = unit_from(generator());
    const std::uint8_t c = x > 0.5 ? 255 : 0;
    rgba[i] = rgba[i + 1] = rgba[i + 2] = c;
    const double d = 2 * std::fabs(x - 0.5);
    rgba[i + 3] = std::uint8_t(std::lround(d * d * 0.06 * 255));
  }
  return rgba;
}

void set_art_pictures(ArtPictures pictures) { state().pictures = pictures; }
void set_netplay_requested(bool requested) { state().netplay_requested.store(requested); }
// The variable only has to exist: any value counts, even an empty one or "0".
bool starts_game_by_itself() { return zvk::cli::options().boot || std::getenv("KORVANE_AUTOSTART") != nullptr; }
ArtLayers art_layers() { return state().layers; }
void set_raise_window_for_tests(std::function<void()> raise) { state().raise_window = std::move(raise); }

// Adds to the background from back to front: back strip, front strip, shade, scanlines, grain. The
// logo is made on the menu itself instead.
void build_art(ui::LauncherMenu* menu) {
  State& s = state();
  const ui::ContextId context = ui::get_current_context();
  const ArtPictures& art = s.pictures;
  if (!art.back_jpeg.empty()) {
    int w = 0, h = 0, channels = 0;
    // The last argument makes stb deliver four channels whatever the file holds, which the size w
    // * h * 4 below depends on. Data that does not decode gives null, and then no picture is
    // queued under this name.
    stbi_uc* pixels = stbi_load_from_memory(art.back_jpeg.data(), int(art.back_jpeg.size()), &w, &h, &channels, 4);
    if (pixels != nullptr) {
      ui::queue_image_from_rgba32("?/zvk/launcher_back", std::vector<std::uint8_t>(pixels, pixels + std::size_t(w) * h * 4),
                                  std::uint32_t(w), std::uint32_t(h));
      // The vector above has its own copy of the pixels, so stb's buffer can be released here.
      stbi_image_free(pixels);
    }
  }
  register_file("?/zvk/launcher_front", art.front_png);
  register_file("?/zvk/launcher_shade", art.shade_png);

  ui::Element* background = menu->background;
  // Clips the strips, which may be wider than the page, and the grain, which reaches beyond each
  // edge.
  background->set_overflow(ui::Overflow::Hidden);
  s.layers.back = make_layer(context, background, "?/zvk/launcher_back");
  s.layers.front = make_layer(context, background, "?/zvk/launcher_front");
  make_cover(context, background, "?/zvk/launcher_shade");

  ui::queue_image_from_rgba32("?/zvk/launcher_scanlines", scanlines_picture(), 1, 1080);
  ui::queue_image_from_rgba32("?/zvk/launcher_grain", grain_picture(), 960, 540);
  make_cover(context, background, "?/zvk/launcher_scanlines");
  ui::Image* grain = zvk::crosshair::make_image(context, background, "?/zvk/launcher_grain");
  grain->set_position(ui::Position::Absolute);
  // The grain sticks out by 10 percent of the page on each side. animate_art shifts it by at most
  // 8 percent of its own size, which is 8 * 1.2 = 9.6 percent of the page, so its edge never comes
  // into view.
  grain->set_top(-10, ui::Unit::Percent);
  grain->set_left(-10, ui::Unit::Percent);
  grain->set_width(120, ui::Unit::Percent);
  grain->set_height(120, ui::Unit::Percent);
  s.layers.grain = grain;

  register_file("?/zvk/launcher_logo", art.logo_png);
  menu->remove_default_title();
  ui::Image* logo = zvk::crosshair::make_image(context, menu, "?/zvk/launcher_logo");
  logo->set_position(ui::Position::Absolute);
  logo->set_top(19, ui::Unit::Percent);
  logo->set_left(50, ui::Unit::Percent);
  // Moves the logo back by half its own size, so that 19 and 50 percent describe its centre and
  // not its corner.
  logo->set_translate(-50, -50, ui::Unit::Percent);
  logo->set_height(26, ui::Unit::Percent);
  logo->set_width_auto();
  logo->set_pointer_events(ui::PointerEvents::None);
  s.layers.logo = logo;
  // The strips start from offset 0 at this moment, since animate_art measures its time from here.
  s.art_start_ns = platform::time::monotonic_ns();
}

// Positions come from the time passed and not from a frame count, so the strips keep their speed
// at any frame rate.
void animate_art() {
  State& s = state();
  // Under a whole-program test the art stands still, so that what the window
  // shows can be compared with a picture.
  if (platform::test_status::enabled()) return;
  const double t = double(platform::time::monotonic_ns() - s.art_start_ns) / 1e9;
  auto frac = [](double v) { return v - std::floor(v); };
  // At t = 105 the fraction is 0.25 and the strip stands at -12.5 percent, a quarter of one
  // picture. At t = 420 it returns from almost -50 to 0, where the second picture's place is taken
  // by the identical first one.
  if (s.layers.back) s.layers.back->set_translate(float(-50 * frac(t / kBackPeriod)), 0, ui::Unit::Percent);
  if (s.layers.front) s.layers.front->set_translate(float(-50 * frac(t / kFrontPeriod)), 0, ui::Unit::Percent);
  if (s.layers.grain) {
    // A new offset in [-8, 8) percent is drawn for each axis on every call, which makes the grain
    // flicker.
    const float dy = float(unit_from(s.jitter()) * 16 - 8);
    const float dx = float(unit_from(s.jitter()) * 16 - 8);
    s.layers.grain->set_translate(dx, dy, ui::Unit::Percent);
  }
}
}  // namespace zvk::launcher

namespace zvk::presets {
void add_launcher_option(ui::GameOptionsMenu* menu) {
  ui::GameOption* option = menu->add_game_option(launcher_title(), {});
  // Set after the option exists because the callback needs the option's own pointer to change its
  // title.
  option->set_callback([option] { option->set_title(toggle_from_launcher()); });
  option->label->set_font_size(28);
  option->set_padding_top(4);
  option->set_padding_bottom(12);
}
}  // namespace zvk::presets

using zvk::launcher::state;

// Needs a registered game, and pictures set beforehand if the art is to show.
void launcher_init(ui::LauncherMenu* menu) {
  zvk::launcher::build_art(menu);
  if (zvk::netplay::is_active()) zvk::online_menu::enter_netplay_mode();
  zvk::crosshair::register_images();
  const runtime::RegisteredGame& game = *runtime::registered_games().front();
  ui::GameOptionsMenu* options = menu->init_game_options_menu(game.game_id, game.mod_game_id, game.display_name,
                                                              game.launcher_data, ui::GameOptionsMenuLayout::Center);
  options->set_bottom(17, ui::Unit::Percent);
  options->set_width(436.99496f);
  ui::update_game_mod_id(game.mod_game_id);
  auto padded = [](ui::GameOption* option) {
    option->set_padding_top(11);
    option->set_padding_bottom(11);
  };
  // The Netplay callback runs long after this function has returned, so it captures its own copy
  // of the id.
  const std::string game_id = game.game_id;
  padded(options->add_start_game_or_load_rom_option("Load ROM", "Start Game"));
  padded(options->add_game_option("Netplay", [game_id] { zvk::online_menu::open(game_id); }));
  padded(options->add_settings_option("Settings"));
  zvk::presets::add_launcher_option(options);
  padded(options->add_game_option("Add to Steam", [] { on_add_to_steam(); }));
  padded(options->add_exit_option("Exit"));
}

void launcher_update(ui::LauncherMenu* menu) {
  auto& s = state();
  // No page: the main thread's call while the renderer's frame does not run
  // the UI; only the requests that need no page act.
  const bool with_ui = menu != nullptr;
  if (with_ui) {
    zvk::launcher::animate_art();
    zvk::online_menu::update();
    // Raises the window on the tenth frame with a page. The first test stops the count at 0, so it
    // does not happen again.
    if (s.foreground_countdown > 0 && --s.foreground_countdown == 0) zvk::launcher::raise_window();
    if (s.netplay_requested.load()) {
      // Starting from 30, the request is acted on in the 30th frame after it is seen. The count
      // then stays at 0 or below, so a later request acts on its first frame.
      if (s.netplay_countdown-- <= 1) {
        s.netplay_requested.store(false);
        const zvk::cli::Options& options = zvk::cli::options();
        const std::string game_id = runtime::registered_games().front()->game_id;
        // A join code wins over hosting when both options are given; with neither, the online page
        // just opens.
        if (!options.join_code.empty())
          zvk::online_menu::open_and_join(game_id, options.join_code);
        else if (options.host)
          zvk::online_menu::open_and_host(game_id);
        else
          zvk::online_menu::open(game_id);
      }
    }
  }
  const std::string game_id = runtime::registered_games().front()->game_id;
  // Verified is what the runtime found at its start: a ROM loaded during the
  // run does not count here.
  const bool verified = runtime::has_verified_rom(game_id);
  // exchange lets only one call ever get through, and the order of the tests leaves the flag
  // untouched when boot was not asked for.
  if (zvk::cli::options().boot && !s.boot_handled.exchange(true)) {
    if (verified)
      zvk::launcher::start_base_game();
    else
      ui::open_info_prompt("Start Game", "There's no ROM yet: pick Load ROM, or start with --rom FILE.", "OK", {}, 5);
  }
  if (s.autostart_counter.load() >= 0 && std::getenv("KORVANE_AUTOSTART") != nullptr) {
    // Counted without a ROM too, so that a test learns when the autostart
    // would have acted (what was verified at the start does not change).
    if (s.autostart_counter.fetch_add(1) >= 60) {
      s.autostart_counter.store(-1);
      if (verified)
        zvk::launcher::start_base_game();
      else
        platform::test_status::say("autostart: no ROM, the launcher stays");
    }
  }
  // Tried again on each call until loading reports success, and only while local multiplayer is
  // on.
  if (!s.assignment_restored.load() && zvk::config::local_multiplayer())
    s.assignment_restored.store(zvk::config::load_player_assignment());
  if (with_ui) zvk::add_to_steam::show_pending_result();
}

// Repeats the initial values of State by hand, so a field added there needs its line here too.
void reset_launcher_for_tests() {
  auto& s = state();
  s.layers = {};
  s.art_start_ns = 0;
  s.jitter.seed(1234);
  s.foreground_countdown = 10;
  s.netplay_countdown = 30;
  s.netplay_requested.store(false);
  s.boot_handled.store(false);
  s.autostart_counter.store(0);
  s.assignment_restored.store(false);
  s.pictures = {};
  s.raise_window = {};
}
