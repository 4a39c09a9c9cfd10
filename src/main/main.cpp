// Program entry: everything that must happen before the game can start, in
// one fixed order, then the runtime keeps the main thread until the game
// ends. Settings tabs exist before the settings files load; per-run
// settings apply after them; the help text needs every tab.
#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "controls/player_assignment.h"
#include "controls/rumble.h"
#include "game/translated_game.h"
#include "n64os/errors.h"
#include "n64os/vi.h"
#include "platform/console.h"
#include "platform/dialogs.h"
#include "platform/init.h"
#include "platform/lock_wait.h"
#include "platform/process.h"
#include "platform/stop_signals.h"
#include "rhi/render_interface.h"
#include "runtime/config/config.h"
#include "runtime/game_registry.h"
#include "runtime/mods.h"
#include "runtime/runtime_start.h"
#include "runtime/sections.h"
#include "ui/config/tabs.h"
#include "ui/drop_files.h"
#include "ui/renderer/texture_pack_mods.h"
#include "ui/services.h"
#include "zvk/game/hooks.h"
#include "zvk/add_to_steam.h"
#include "zvk/app_callbacks.h"
#include "zvk/launcher.h"
#include "zvk/cli/cli.h"
#include "zvk/config/getters.h"
#include "zvk/config/options.h"
#include "zvk/config/presets.h"
#include "zvk/config_ports.h"
#include "zvk/data_folder.h"
#include "zvk/game/audio_output.h"
#include "zvk/game/music.h"
#include "zvk/neighbours.h"
#include "zvk/not_saved.h"
#include "zvk/program.h"
#include "zvk/restart.h"

namespace {
void show(const std::string& text) { zvk::cli::show_message(zvk::program_name, text); }

void register_translated_code() {
  runtime::register_section_tables(translated_game::section_table(), translated_game::total_section_count(),
                                   translated_game::section_values());
  zvk::crash::set_restart(zvk::restart::restart_after_crash);
  zvk::crash::install(translated_game::section_table(), 2);
}

// The data folder as the UI's lookup gives it, made ready for the ROM and
// the settings files. A folder we cannot find or make ends the run: a
// relative stand-in would scatter the user's files wherever we were started.
std::filesystem::path prepare_data_folder() {
  std::filesystem::path folder;
  try {
    folder = ui::app_folder_path();
  } catch (const std::filesystem::filesystem_error& e) {
    zvk::exit_error("Korvane can't tell where to keep its files: %s", e.what());
  }
  if (folder.empty() || !folder.is_absolute())
    zvk::exit_error(
        "Korvane can't find your user folder (%s), so it has nowhere to keep its settings, saves and ROM.\n\n"
        "Set HOME or XDG_DATA_HOME, or put a file named portable.txt in the folder you start Korvane from to keep "
        "everything there.",
        folder.empty() ? "no home folder is known" : "the home folder is not an absolute path");
  // The folders the start needs in it too: a data folder that is read-only
  // (a mount, a copied disc) is told here, not as a failure half-way in.
  for (const std::filesystem::path& needed : {folder, folder / "mods", folder / "mod_config"}) {
    std::error_code ec;
    std::filesystem::create_directories(needed, ec);
    if (ec) {
      std::string detail = needed.string() + ": " + ec.message();
      zvk::exit_error("Korvane can't create its data folder %s", detail.c_str());
    }
  }
  return folder;
}

void relaunch_for_netplay() {
  std::filesystem::path program = platform::process::launch_path();
  if (program.empty()) return;
  platform::process::SpawnResult r =
      platform::process::spawn({program, {"--netplay"}, {"KORVANE_NETPLAY", "KORVANE_AUTOSTART"}});
  if (r.ok) platform::process::allow_foreground(r.pid);
}
}  // namespace

int main(int argc, char** argv) {
  platform::init(argc, argv);
  // Before any SDL set-up: SDL would turn these signals into a close
  // request, which a running game answers with the quit prompt.
  platform::stop_signals::install();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Nobody reads our standard error (a desktop start): keep a log instead.
  if (!platform::console::has_own()) platform::console::redirect_to_log("zvk_log.txt");
  std::set_terminate(zvk::terminate_handler);

  std::string error;
  if (!zvk::cli::parse(argc, argv, error)) {
    show(error + "\n(--help lists them)");
    return 2;
  }
  const zvk::cli::Options& options = zvk::cli::options();
  zvk::netplay_from_command_line.store(options.netplay || options.host || !options.join_code.empty());
  zvk::launcher::set_netplay_requested(zvk::netplay_from_command_line.load());
  zvk::launcher::set_art_pictures(zvk::launcher::built_in_art());

  runtime::SemVer version;
  if (!runtime::SemVer::parse(zvk::version_text, version)) {
    std::fprintf(stderr, "Invalid version string: %s\n", zvk::version_text);
    return 1;
  }
  runtime::config::set_runtime_version_text(zvk::version_text);

  register_translated_code();
  zvk::theme::adjust_colors();
  if (const char* sync = std::getenv("KORVANE_SYNCTEST"); sync != nullptr && sync[0] != '\0')
    n64os::set_deterministic_time(true);
  (void)platform::dialogs::init();
  ui::programconfig::set_program_name(std::string(zvk::program_name));
  ui::programconfig::set_program_id(zvk::program_id);
  // Errors before the runtime starts reach the user's box too.
  n64os::set_error_callback(ui::message_box);
  zvk::data_folder::choose();

  // --help prints the help alone: no sound is needed for it, and a machine
  // without a sound device would mix the sound library's lines into it.
  if (!options.help) {
    SDL_InitSubSystem(SDL_INIT_AUDIO);
    if (!open_sound_device(44100)) std::fprintf(stderr, "Continuing without sound.\n");
  }
  ui::register_primary_font("Exo2.ttf", "Exo 2");

  std::filesystem::path data_folder = prepare_data_folder();
  runtime::set_data_folder(data_folder);
  runtime::config::set_data_folder(data_folder);
  zvk::tell_player_of_failed_writes(data_folder);
  std::fprintf(stderr, "[ZVK] data folder: %s (%s)\n", data_folder.c_str(), zvk::data_folder::description().c_str());
  zvk::music::init();

  for (const runtime::RegisteredGame& game : zvk::registered_games()) runtime::register_game(game);
  // Before the runtime's start opens the mods: packs are mods.
  ui::renderer::register_texture_pack_mods();
  if (!options.rom_path.empty()) {
    std::string why;
    int result = runtime::import_rom_file(std::filesystem::u8path(options.rom_path),
                                          zvk::registered_games().front().game_id, &why);
    if (result != runtime::kRomOk) {
      show(zvk::rom_import_message(options.rom_path, result, why));
      return 1;
    }
    std::fprintf(stderr, "[ZVK] ROM loaded from %s\n", options.rom_path.c_str());
  }

  zvk::connect_option_ports();
  zvk::connect_controls_services();
  zvk::connect_graphics_settings();
  controls::set_single_player(true);
  zvk::input::set_default_keys();
  zvk::input::set_default_buttons();

  runtime::config::Config& general = ui::config::create_general_tab({true, false, true}, "General");
  zvk::config::add_general_options(general);
  ui::config::set_extra_options_after_aspect_ratio(zvk::config::add_field_of_view_option);
  ui::config::set_extra_options_after_msaa(zvk::config::add_bloom_option);
  zvk::config::add_graphics_options(ui::config::create_graphics_tab("Graphics"));
  ui::config::create_controls_tab("Controls");
  ui::config::create_sound_tab("Sound");
  zvk::config::add_extra_tabs();
  zvk::online_menu::add_netplay_tab();
  ui::config::create_mods_tab("Mods");
  // Before finalize can write the graphics file with its defaults.
  zvk::presets::first_run();
  ui::config::finalize();
  rhi::deviceLostHandler = gpu_lost_message;
  zvk::presets::apply_on_first_run();

  if (options.help) {
    show(zvk::cli::help_text(std::string(zvk::program_name) + " " + zvk::version_text));
    return 0;
  }
  if (!zvk::cli::apply_settings(error)) {
    show(error + "\n(--help lists them)");
    return 2;
  }
  zvk::input::migrate_controller_layout(runtime::data_folder());
  zvk::chat::migrate_chat_keys(runtime::data_folder());
  if (zvk::config::local_multiplayer()) {
    controls::set_single_player(false);
    controls::set_players_changed_callback(zvk::config::save_player_assignment);
  }
  zvk::restart::install(argc, argv);
  ui::install_menu_services();
  zvk::update::set_current_version(zvk::version_text);
  zvk::netplay::start(zvk::netplay::build_identity(zvk::version_text));

  {
    runtime::StartupInfo info;
    info.argc = argc;
    info.argv = argv;
    info.program_version = version;
    info.microcode_lookup.get_rsp_microcode = microcode_for_task;
    info.renderer_callbacks.create_render_context = make_render_context;
    info.audio_callbacks = {submit_audio, audio_backlog, change_audio_rate};
    info.input_callbacks = {begin_pad_poll, read_pad, nullptr, pad_device_info};
    info.input_callbacks.rumble = [](std::uint32_t port, bool on) { controls::set_rumble(static_cast<int>(port), on); };
    info.gfx_callbacks = {start_graphics, open_window, pump_window_events};
    info.event_callbacks.per_retrace = controls::update_rumble;
    info.error_callback = ui::message_box;
    info.thread_name_callback = game_thread_name;
    runtime::runtime_start(info);
  }

  // Bounded: a stalled disk or another copy's folder lock must not keep a
  // closed window's process alive; the journal settles the rest.
  ui::end_installs(std::chrono::seconds(3));
  // The process ends by _Exit, which runs no destructor, or is replaced by a
  // restart that reads the files again: the mod list and settings still
  // waiting for their quiet period are written first.
  runtime::mods::stop_mod_save_thread();
  // Settings still waiting for a folder another copy holds get a last
  // moment; what is still not written then is named in one line.
  (void)platform::fs::finish_locked_jobs();
  // An Add to Steam still writing Steam's files finishes them first.
  zvk::add_to_steam::join_worker();
  // After the writes that could still say they were given up: the last
  // line tells whoever reads the log that the close went the normal way.
  std::fprintf(stderr, "[ZVK] closed normally\n");
  zvk::sync_test::close_file();
  platform::dialogs::shutdown();
  zvk::netplay::leave_at_exit();
  if (zvk::online_menu::relaunch_requested()) relaunch_for_netplay();
  zvk::restart::restart_now();
  std::fflush(stdout);
  std::fflush(stderr);
  // No static destructor runs after a normal run: threads the runtime left
  // (the timer thread) may still touch them.
  std::_Exit(0);
}
