#pragma once
// What the program's options need of their neighbours: the input layer
// (controls::), netplay's shared settings, the Controller Pak session state,
// the runtime's deterministic time, the match's weapon rule and the UI's info
// prompt. Each is one small interface whose members carry the neighbour's own
// function names; start-up installs adapters over the real functions, and
// until then (and in tests) the fakes below answer.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zvk::config {

// controls:: of the input layer.
class ControlsPort {
 public:
  virtual ~ControlsPort() = default;
  virtual bool is_single_player() = 0;
  virtual void set_single_player(bool on) = 0;
  virtual std::uint32_t max_player_count() = 0;
  virtual void set_players_changed_callback(std::function<void()> callback) = 0;
  virtual std::uint64_t assigned_player_count() = 0;
  virtual bool is_assigning_players() = 0;
  virtual std::vector<std::string> describe_player_assignment() = 0;
  virtual bool restore_player_assignment(const std::vector<std::string>& entries) = 0;
};

// A stand-in with the input layer's rules for assignment texts: "keyboard",
// or "pad:" GUID ":" the count of earlier connected pads with the same GUID.
class FakeControls : public ControlsPort {
 public:
  bool single_player = true;
  bool assigning = false;
  std::vector<std::string> connected_guids;  // in connection order
  std::vector<std::string> assigned;         // one device text per player
  std::function<void()> players_changed;
  int restore_calls = 0;

  bool is_single_player() override { return single_player; }
  void set_single_player(bool on) override { single_player = on; }
  std::uint32_t max_player_count() override { return single_player ? 1 : 4; }
  void set_players_changed_callback(std::function<void()> callback) override { players_changed = std::move(callback); }
  std::uint64_t assigned_player_count() override { return assigned.size(); }
  bool is_assigning_players() override { return assigning; }
  std::vector<std::string> describe_player_assignment() override { return assigned; }
  bool restore_player_assignment(const std::vector<std::string>& entries) override;
  // The input layer commits an assignment and tells whoever listens.
  void commit_assignment(std::vector<std::string> devices);
};

// Netplay's shared settings words that the getters read.
struct SharedSettingsWords {
  std::uint32_t flags = 0;        // bit i: row i of the switch table
  std::uint32_t weapon_rule = 0;  // below 6
  std::uint32_t look_spring = 0;  // bit p: player p
  float field_of_view = 90.0f;    // degrees
};

// zvk::netplay:: and zvk::pak:: session state.
class SessionPort {
 public:
  virtual ~SessionPort() = default;
  virtual const SharedSettingsWords* active_settings() = 0;  // nullptr outside a session's settings
  virtual bool is_active() = 0;
  virtual bool has_session_pak(int port) = 0;
};

class FakeSession : public SessionPort {
 public:
  bool active = false;
  bool settings_applied = false;
  SharedSettingsWords words;
  std::uint32_t session_paks = 0;  // bit per port

  const SharedSettingsWords* active_settings() override { return settings_applied ? &words : nullptr; }
  bool is_active() override { return active; }
  bool has_session_pak(int port) override { return port >= 0 && port < 32 && (session_paks >> port & 1u) != 0; }
};

// The runtime and the game rule hooks.
class GamePort {
 public:
  virtual ~GamePort() = default;
  virtual bool deterministic_time_enabled() = 0;  // n64os::
  virtual bool weapon_rule_in_effect() = 0;       // zvk::hooks::
  virtual void open_music_folder() = 0;           // zvk::music::open_folder
  virtual std::string crosshair_preview_html() = 0;  // zvk::crosshair::preview_html
  virtual void choose_crosshair_image() = 0;         // zvk::crosshair::choose_image
};

class FakeGame : public GamePort {
 public:
  bool deterministic = false;
  bool rule_in_effect = false;
  int music_folder_opened = 0;
  int crosshair_images_chosen = 0;
  std::string preview_html = "<img src=\"?/zvk/crosshair_preview/0\"/>";
  bool deterministic_time_enabled() override { return deterministic; }
  bool weapon_rule_in_effect() override { return rule_in_effect; }
  void open_music_folder() override { ++music_folder_opened; }
  std::string crosshair_preview_html() override { return preview_html; }
  void choose_crosshair_image() override { ++crosshair_images_chosen; }
};

// ui::open_info_prompt of the UI framework.
class PromptPort {
 public:
  virtual ~PromptPort() = default;
  virtual void open_info_prompt(const std::string& header, const std::string& text, const std::string& button,
                                std::function<void()> action, int button_style) = 0;
};

class FakePrompts : public PromptPort {
 public:
  struct Prompt {
    std::string header, text, button;
    int style;
  };
  std::vector<Prompt> shown;
  void open_info_prompt(const std::string& header, const std::string& text, const std::string& button,
                        std::function<void()>, int button_style) override {
    shown.push_back({header, text, button, button_style});
  }
};

// The ports in use; each starts as its fake. Set during start-up only.
namespace detail {
extern SessionPort* session_port;
}
ControlsPort& controls();
// Inline: every option read asks it.
inline SessionPort& session() { return *detail::session_port; }
GamePort& game();
PromptPort& prompts();
void set_controls_port(ControlsPort* port);  // nullptr: the built-in fake
void set_session_port(SessionPort* port);
void set_game_port(GamePort* port);
void set_prompt_port(PromptPort* port);
}  // namespace zvk::config
