#pragma once
// What the netplay modal shows and does, apart from its elements: the
// entries, the checks behind Host and Join, the lobby followed once per
// frame, the start of the session and the public game list. The modal's
// elements mirror `view()`; everything here runs on the UI thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "zvk/screens/online_fields.h"

namespace zvk::online_menu {

// The element states the modal mirrors.
struct OnlineView {
  std::string version_notice;  // shown once it is not empty
  std::string error_line;
  std::string status_line;
  std::string code_title;  // shown while not empty
  std::string lobby_info;  // shown while not empty
  bool form_enabled = true;  // Host, Join, delay, Unlock, Public, name input
  bool lobby_shown = false;  // else the form and its public area
  bool start_shown = true;
  bool start_enabled = false;
  std::string delay_label = "Auto";
  std::string unlock_label = "Unlock Everything: On";
  std::string public_label = "Public: Off";
  PublicPage list;
};

// What the lobby asks of the rest of the program.
struct OnlineShell {
  std::function<bool()> prompt_open;
  // header, text, confirm label, cancel label, confirm action, cancel action
  std::function<void(const std::string&, const std::string&, const std::string&, const std::string&,
                     std::function<void()>, std::function<void()>)>
      choice_prompt;
  std::function<bool()> modal_open;
  std::function<void()> close_modal;
  std::function<void()> enter_netplay_mode;
  std::function<void(const std::string& game_id)> launch_game;
  std::function<void()> hide_all_contexts;
  std::function<bool()> service_configured;  // a join-code service is built in
};

class OnlineLobby {
 public:
  OnlineLobby(std::filesystem::path file, OnlineShell shell);

  // Reads the file once; later calls keep what was typed.
  void load();
  const OnlineEntries& entries() const { return entries_; }
  const OnlineView& view() const { return view_; }
  std::string game_id;
  bool starting() const { return starting_; }
  bool joined() const { return joined_; }

  void set_player_name(std::string text) { entries_.player_name = std::move(text); }
  void set_port_text(std::string text) { entries_.port_text = std::move(text); }
  void set_game_name(std::string text) { entries_.game_name = std::move(text); }
  void set_join_text(std::string text) { entries_.join_text = std::move(text); }
  void press_delay();
  void press_unlock();
  void press_public();

  void start_hosting();
  void start_joining();
  void press_start();
  void press_cancel();
  // The modal's close handler.
  void closed();
  // Once per UI frame while the modal exists; does nothing unless it is open.
  void update();

  void press_refresh();
  void press_previous();
  void press_next();
  void press_entry(std::size_t i);
  // How many times the public list was rewritten.
  std::uint64_t list_redraws() const { return list_redraws_; }

  void show_form(bool form);

 private:
  void save();
  void set_labels();
  void host_lobby_texts();
  void open_join_prompt();
  void start_game();
  void public_list_step();

  std::filesystem::path file_;
  OnlineShell shell_;
  OnlineEntries entries_;
  OnlineView view_;
  bool loaded_ = false;
  std::string host_info_;
  bool joined_ = false;
  bool starting_ = false;
  bool version_notice_shown_ = false;
  std::size_t page_ = 0;
  std::string shown_key_;
  std::int64_t last_request_ = 0;
  bool requested_once_ = false;
  std::uint64_t list_redraws_ = 0;
};

// The delay's text with netplay's read-sweep length.
std::string input_delay_text(std::uint32_t delay);

}  // namespace zvk::online_menu
