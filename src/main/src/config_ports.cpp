/*
 * Joins the settings, input, game, netplay and chat code through small port objects, so that the
 * code holding a port needs no direct call into the module behind it. The port classes keep no
 * state: a call goes straight to the module that owns the data, and its answer is read afresh.
 * Three connect functions do the wiring, two of them by handing over functions instead of port
 * objects. The program's main function runs them before it creates the settings tabs and long
 * before the runtime starts, so wiring must not depend on a tab or a running game.
 */
#include "zvk/config_ports.h"

#include <atomic>
#include <bit>

#include "controls/player_assignment.h"
#include "controls/services.h"
#include "n64os/renderer.h"
#include "n64os/vi.h"
#include "render/inspector.h"
#include "ui/assign_players_modal.h"
#include "ui/config/tabs.h"
#include "ui/config_page_controls.h"
#include "ui/services.h"
#include "zvk/config/neighbours.h"
#include "zvk/menu_cursor.h"
#include "zvk/game/input.h"
#include "zvk/netplay/chat.h"
#include "zvk/netplay/lockstep.h"
#include "zvk/netplay/session.h"
#include "zvk/netplay/settings.h"
#include "zvk/game/crosshair.h"
#include "zvk/game/audio_output.h"
#include "zvk/game/hooks.h"
#include "zvk/game/music.h"
#include "zvk/game/neighbours.h"
#include "zvk/pak/pak.h"
#include "render/post_effects.h"

namespace zvk {
namespace {
class InputLayer final : public config::ControlsPort {
 public:
  bool is_single_player() override { return controls::is_single_player(); }
  void set_single_player(bool on) override { controls::set_single_player(on); }
  std::uint32_t max_player_count() override { return static_cast<std::uint32_t>(controls::max_player_count()); }
  // The callback is moved on to the controls module, so this object holds no copy and a later call
  // hands over a new one.
  void set_players_changed_callback(std::function<void()> callback) override {
    controls::set_players_changed_callback(std::move(callback));
  }
  std::uint64_t assigned_player_count() override { return controls::assigned_player_count(); }
  bool is_assigning_players() override { return controls::is_assigning_players(); }
  std::vector<std::string> describe_player_assignment() override { return controls::describe_player_assignment(); }
  bool restore_player_assignment(const std::vector<std::string>& entries) override {
    return controls::restore_player_assignment(entries);
  }
};

// One port in front of several modules: the clock comes from n64os, the weapon rule from the
// hooks, and the rest from music and crosshair.
class Runtime final : public config::GamePort {
 public:
  bool deterministic_time_enabled() override { return n64os::deterministic_time_enabled(); }
  bool weapon_rule_in_effect() override { return hooks::weapon_rule_in_effect(); }
  void open_music_folder() override { music::open_folder(); }
  std::string crosshair_preview_html() override { return crosshair::preview_html(); }
  void choose_crosshair_image() override { crosshair::choose_image(); }
};

// Netplay's session and its shared settings; which ports hold a session pak
// is the Controller Pak layer's to say.
class SessionState final : public config::SessionPort {
 public:
  // The port is looked up on each call, not kept, so the answer follows whatever options_port()
  // gives at that moment.
  const config::SharedSettingsWords* active_settings() override { return netplay::options_port().active_settings(); }
  bool is_active() override { return netplay::options_port().is_active(); }
  bool has_session_pak(int port) override { return pak::has_session_pak(port); }
};

// The renderer's output modes. Until the renderer core takes them they are
// only kept here; any thread may ask for the last ones.
// The game's screen-filter and bloom choices go straight to the post effects,
// which keep them in atomics for the present thread.
class RendererModes final : public game::RenderPort {
 public:
  // The port speaks unsigned and the post effects signed: small mode numbers pass unchanged, but
  // one above 2147483647 would arrive negative.
  void setScreenFilterMode(std::uint32_t mode) override { render::setScreenFilterMode(static_cast<std::int32_t>(mode)); }
  void setBloomMode(std::uint32_t mode) override { render::setBloomMode(static_cast<std::int32_t>(mode)); }
};

// The menus' cursor over the game's menus, with the snapshot store it reads.
class MenuCursor final : public game::MenuCursorPort {
 public:
  void update() override { menu_cursor::update(); }
  void publish_menu(const menu_cursor::MenuSnapshot& snapshot) override { menu_cursor::publish_menu(snapshot); }
  bool latest_menu(menu_cursor::MenuSnapshot& out) override { return menu_cursor::latest_menu(out); }
};

// Netplay as the game's own code sees it. This asks the netplay functions directly, while the
// settings' port above goes through options_port().
class GameSession final : public game::NetplayPort {
 public:
  bool is_active() override { return netplay::is_active(); }
  std::int32_t player_count() override { return netplay::player_count(); }
  std::uint32_t local_player() override { return netplay::local_player(); }
  bool host_is_gone() override { return netplay::host_is_gone(); }
  // The game's record and the wire's are the same 28 bytes.
  void sync_read_sweep(const input::PlayerInput& local, input::PlayerInput (&session)[4]) override {
    // One slot for each of the four controller ports, in the wire's record type. The sweep has to
    // fill all four, since all are copied back below whatever the player count is.
    netplay::InputEntry all[4];
    // bit_cast copies the bytes as they are and compiles only while both records have the same
    // size, so a field added to just one of them stops the build here instead of shifting the
    // data.
    netplay::sync_read_sweep(std::bit_cast<netplay::InputEntry>(local), all);
    for (int i = 0; i < 4; ++i) session[i] = std::bit_cast<input::PlayerInput>(all[i]);
  }
};

// The game side reaches netplay's chat line through this.
class GameChat final : public game::ChatPort {
 public:
  bool handle_key(const SDL_Event& event) override { return chat::handle_key(event); }
  void set_chat_available(int level) override { chat::set_chat_available(level); }
  bool is_chat_open() override { return chat::is_chat_open(); }
  std::uint16_t buttons_on_chat_keys() override { return chat::buttons_on_chat_keys(); }
  void register_chat_input() override { chat::register_chat_input(); }
};
}  // namespace

void connect_option_ports() {
  // The setters receive bare addresses, so the port objects are static: as plain locals they would
  // be gone when this function returns, leaving the ports dangling.
  static InputLayer input;
  static Runtime game;
  static SessionState session;
  config::set_controls_port(&input);
  config::set_game_port(&game);
  config::set_session_port(&session);
  // The game hooks' neighbours, from the same start-up step.
  static RendererModes renderer;
  static MenuCursor menu_cursor;
  game::set_render_port(&renderer);
  game::set_menu_cursor_port(&menu_cursor);
  static GameSession game_session;
  game::set_netplay_port(&game_session);
  // A reference, so the assignments below land in the default session's own table; a copy would be
  // filled and then lost.
  netplay::GameCalls& calls = netplay::default_session().game;
  calls.hash_game_memory = sync_test::hash_game_memory;
  // The braces widen the mode code to 32 bits and refuse to compile if its type could ever lose a
  // value on the way.
  calls.game_mode_code = [] { return std::uint32_t{sync_test::game_mode_code()}; };
  calls.audio_stall_fill = audio_stall_fill;
  calls.resend_screen_update = n64os::resend_screen_update;
  static GameChat game_chat;
  game::set_chat_port(&game_chat);
  chat::set_profile_name_source([](std::uint32_t player) { return input::profile_name(player); });
  connect_crosshair_overlay();
}

void connect_graphics_settings() {
  // Fields are copied one by one between two separate structs. A setting added to both still has
  // to be added here, or the renderer never receives the chosen value.
  ui::config::set_graphics_values_sink([](const ui::config::GraphicsValues& v) {
    n64os::renderer::GraphicsConfig c;
    c.developer_mode = v.developer_mode;
    c.res_option = v.res_option;
    c.wm_option = v.wm_option;
    c.hr_option = v.hr_option;
    c.api_option = v.api_option;
    c.ar_option = v.ar_option;
    c.msaa_option = v.msaa_option;
    c.rr_option = v.rr_option;
    c.hpfb_option = v.hpfb_option;
    c.rr_manual_value = v.rr_manual_value;
    c.ds_option = v.ds_option;
    n64os::renderer::update_graphics_config(c);
  });
}

void connect_controls_services() {
  controls::Services s;
  // The functions themselves are stored, not their results: at this point in the start the tabs
  // that hold these options do not exist yet, so the values can only be asked for later.
  s.has_rumble_strength_option = ui::config::has_rumble_strength_option;
  s.rumble_strength = ui::config::rumble_strength;
  s.has_mouse_sensitivity_option = ui::config::has_mouse_sensitivity_option;
  s.mouse_sensitivity = ui::config::mouse_sensitivity;
  s.joystick_deadzone = ui::config::joystick_deadzone;
  s.is_input_captured = ui::is_input_captured;
  s.queue_event = ui::queue_event;
  s.is_mouse_active = ui::is_mouse_active;
  s.is_inspector_shown = render::Inspector::anyShown;
  s.switch_to_mouse_input = ui::switch_to_mouse_input;
  s.open_quit_game_prompt = ui::open_quit_game_prompt;
  s.drop_files = ui::drop_files;
  s.toggle_window_mode = ui::config::toggle_window_mode;
  s.queue_mod_menu_update = ui::queue_mod_menu_update;
  s.close_assign_players_modal = ui::close_assign_players_modal;
  s.request_controls_rerender = ui::request_controls_rerender;
  // The table is handed over complete in one call; s has been moved from afterwards, so further
  // entries belong above this line.
  controls::set_services(std::move(s));
}
}  // namespace zvk
