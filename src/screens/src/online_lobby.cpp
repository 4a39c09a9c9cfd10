/*
 * Runs the logic behind the online page: button presses change entries_ or act on the netplay
 * session, and the outcome goes into view_ as texts and flags. update is meant to be called again
 * and again; it polls the session and goes on to the public list, the lobby texts, the join
 * prompt, an error or the start of the game. start_hosting and start_joining lead from the form to
 * the lobby, and show_form(true) leads back. Once start_game has set starting_, update and closed
 * do nothing more, so closing the page does not end the session.
 */
#include "zvk/screens/online_lobby.h"

#include "platform/time.h"
#include "zvk/netplay/join_code.h"
#include "zvk/netplay/lobby.h"
#include "zvk/netplay/queries.h"
#include "zvk/netplay/session.h"
#include "zvk/netplay/settings.h"
#include "zvk/netplay/socket.h"
#include "zvk/netplay/upnp.h"
#include "zvk/update.h"

namespace zvk::online_menu {
namespace {
constexpr std::int64_t kListInterval = 15'000'000'000;  // ns between automatic list requests

bool is_join_code(std::string_view text) { return zvk::netplay::is_join_code(text); }
}  // namespace

std::string input_delay_text(std::uint32_t delay) {
  return input_delay_text(delay, zvk::netplay::ms_per_read_sweep());
}

OnlineLobby::OnlineLobby(std::filesystem::path file, OnlineShell shell)
    : file_(std::move(file)), shell_(std::move(shell)) {
  // Until the first update the list shows "Looking..."; the labels come from default entries until
  // load() has run.
  view_.list = make_public_page(0, {}, 0, true);
  set_labels();
}

void OnlineLobby::load() {
  // Read only once, because a second reading would overwrite what the player has changed since.
  // The flag is set first, so a file that can't be read is not tried again either.
  if (loaded_) return;
  loaded_ = true;
  read_online_file(file_, entries_);
  set_labels();
}

void OnlineLobby::save() { save_online_file(file_, entries_); }

void OnlineLobby::set_labels() {
  view_.delay_label = input_delay_text(entries_.input_delay);
  view_.unlock_label = entries_.unlock_everything ? "Unlock Everything: On" : "Unlock Everything: Off";
  view_.public_label = entries_.public_game ? "Public: On" : "Public: Off";
}

void OnlineLobby::press_delay() {
  // Steps through 0 to 8 and back to 0, which is Auto; this is the same range that
  // parse_online_text allows.
  entries_.input_delay = (entries_.input_delay + 1) % 9;
  set_labels();
  save();
}

void OnlineLobby::press_unlock() {
  entries_.unlock_everything = !entries_.unlock_everything;
  set_labels();
  save();
}

void OnlineLobby::press_public() {
  entries_.public_game = !entries_.public_game;
  set_labels();
  save();
}

// Leaves error_line alone, so an error set just before returning to the form stays readable;
// callers that want it gone clear it themselves.
void OnlineLobby::show_form(bool form) {
  view_.form_enabled = form;
  if (form) {
    view_.start_enabled = false;
    joined_ = false;
  }
  // The lobby texts are cleared only on a real change from lobby to form, not on repeated calls.
  if (view_.lobby_shown != !form) {
    view_.lobby_shown = !form;
    if (form) {
      view_.code_title.clear();
      view_.status_line.clear();
      view_.lobby_info.clear();
    }
  }
}

void OnlineLobby::start_hosting() {
  // A bad port returns before save(), so it is not written to the file from here.
  const auto port = parse_port(entries_.port_text);
  if (!port) {
    view_.error_line = kPortSentence;
    return;
  }
  save();
  // Netplay gets all the player's choices before host() is called. If host() fails, the form stays
  // up with its error.
  zvk::netplay::set_nickname(entries_.player_name);
  zvk::netplay::set_input_delay(entries_.input_delay);
  zvk::netplay::set_public_game(entries_.public_game, clean_game_name(entries_.game_name));
  zvk::netplay::set_saved_flag(entries_.saved_flag);
  zvk::netplay::set_unlock_all(entries_.unlock_everything);
  std::string error;
  if (!zvk::netplay::host(*port, error)) {
    view_.error_line = error;
    return;
  }
  // Put together once per hosting; host_lobby_texts appends it to the changing lines on every
  // update.
  host_info_.clear();
  const std::string address = zvk::netplay::local_address();
  if (!address.empty()) host_info_ += "Same network: join " + address + ":" + entries_.port_text + "\n";
  host_info_ += "Over the internet without the code: your public IP, UDP port " + entries_.port_text +
                " forwarded to this PC\n";
  host_info_ += "Input delay: ";
  host_info_ += entries_.input_delay == 0 ? std::string("Auto (from the pings when you start)")
                                          : input_delay_text(entries_.input_delay);
  host_info_ += "\n";
  zvk::netplay::SharedSettings packed{};
  zvk::netplay::pack_settings(packed);
  host_info_ += "Settings for everyone: " + settings_on_one_line(zvk::netplay::settings_text(packed));
  show_form(false);
  view_.start_shown = true;
}

void OnlineLobby::start_joining() {
  zvk::netplay::set_nickname(entries_.player_name);
  const JoinTarget target = parse_join_text(entries_.join_text, entries_.port_text, &is_join_code);
  if (target.kind == JoinTarget::Kind::Error) {
    view_.error_line = target.error;
    return;
  }
  save();
  std::string error;
  // Both routes leave the form only after the join call has succeeded, and both hide the start
  // button, which belongs to the host.
  if (target.kind == JoinTarget::Kind::Code) {
    if (!zvk::netplay::join(target.code, error)) {
      view_.error_line = error;
      return;
    }
    show_form(false);
    view_.start_shown = false;
    view_.status_line = "Looking up join code " + target.code + "...";
    return;
  }
  if (!zvk::netplay::join_address(target.host, target.port, error)) {
    view_.error_line = error;
    return;
  }
  show_form(false);
  view_.start_shown = false;
  view_.status_line = "Contacting " + target.host + " on port " + std::to_string(target.port) + "...";
}

void OnlineLobby::host_lobby_texts() {
  std::string status = "Player 1: you (host)";
  const auto players = zvk::netplay::lobby_players();
  int ready = 0;
  // The player list leaves out the host, so the entry at index 0 is shown as Player 2.
  for (std::size_t n = 1; n <= players.size(); ++n) {
    const auto& p = players[n - 1];
    status += "\nPlayer " + std::to_string(n + 1) + ": " + (p.name.empty() ? "" : p.name + ", ") +
              (p.ready ? "ready" : "getting ready...");
    if (p.ready) ++ready;
  }
  if (players.empty()) status += "\nWaiting for players to join (up to 3)...";
  view_.status_line = status;
  // One ready guest is enough; the others may still be getting ready.
  view_.start_enabled = ready > 0;
  const std::string code = zvk::netplay::join_code();
  view_.code_title = code.empty() ? std::string() : "Join code: " + code;
  std::string info;
  const std::string code_status = zvk::netplay::join_code_status();
  // The code's status is shown only while there is no code yet.
  if (code.empty() && !code_status.empty()) info += code_status + "\n";
  const std::string upnp = zvk::upnp::status_text();
  if (!upnp.empty()) info += upnp + "\n";
  view_.lobby_info = info + host_info_;
  // Assigned on every update, so an empty text also removes an earlier message.
  view_.error_line = zvk::netplay::refused_join_text();
}

void OnlineLobby::open_join_prompt() {
  view_.status_line = "The host answered.";
  // 0 stands for Auto; any other number is the delay that the host chose.
  const std::int32_t r = zvk::netplay::requested_input_delay();
  const std::string delay = r != 0 ? input_delay_text(static_cast<std::uint32_t>(r)) + ", the host's choice"
                                   : std::string("Auto (set from the ping as you join)");
  const std::string text = "Input delay: " + delay + "\n\nThe host's settings, used for every player:\n" +
                           zvk::netplay::session_settings_text();
  // The answers run later and use this, so the lobby must outlive the prompt. Join reports ready
  // and sets joined_, which switches update to the waiting text; Cancel ends the session and goes
  // back to the form.
  shell_.choice_prompt(
      "Join Netplay Game", text, "Join", "Cancel",
      [this] {
        zvk::netplay::send_ready();
        joined_ = true;
      },
      [this] {
        zvk::netplay::leave();
        show_form(true);
        view_.error_line.clear();
      });
}

void OnlineLobby::update() {
  // With the page closed nothing is polled at all.
  if (starting_ || !shell_.modal_open()) return;
  if (!version_notice_shown_) {
    const std::string newest = zvk::update::newest_version();
    if (!newest.empty()) {
      // Set only once a version is known, so each update asks again until there is an answer.
      version_notice_shown_ = true;
      const std::string page = ZVK_RELEASE_PAGE;
      view_.version_notice = "A newer Korvane is out (" + newest + "; you have " + zvk::update::current_version() +
                             "). Everyone in a game needs the same version: get it at " +
                             (page.empty() ? std::string("the program's release page.") : page);
    }
  }
  // 0 is no session, 1 the lobby, 2 a host's answer awaiting the player's decision, 3 a failure
  // and 4 the start of the match. Other numbers are ignored.
  switch (static_cast<std::uint32_t>(zvk::netplay::poll_lobby())) {
    case 0:
      public_list_step();
      break;
    case 1:
      if (zvk::netplay::local_player() == 0)
        host_lobby_texts();
      else if (zvk::netplay::seat_given_away())
        view_.status_line = "The host gave your seat to another player. Asking for one that comes free...";
      else if (joined_)
        view_.status_line = "You're in. Waiting for the host to start...";
      break;
    case 2:
      // State 2 can last for many updates while the player reads, and each of them would otherwise
      // open another prompt.
      if (!shell_.prompt_open()) open_join_prompt();
      break;
    case 3:
      joined_ = false;
      // Fetched before leave() ends the session that the text belongs to.
      view_.error_line = zvk::netplay::error_text();
      zvk::netplay::leave();
      show_form(true);
      break;
    case 4:
      start_game();
      break;
    default:
      break;
  }
}

// The host's way into the game; guests get there through state 4 in update. If the session refuses
// to start, the lobby stays as it is.
void OnlineLobby::press_start() {
  if (zvk::netplay::start_session()) start_game();
}

void OnlineLobby::press_cancel() {
  zvk::netplay::leave();
  show_form(true);
  view_.error_line.clear();
}

void OnlineLobby::closed() {
  // Closing the page during a start must not leave the session that the game is about to use.
  if (starting_) return;
  view_.code_title.clear();
  zvk::netplay::leave();
  show_form(true);
  view_.error_line.clear();
}

void OnlineLobby::start_game() {
  // Set before close_modal, which may lead to closed(), where this flag keeps the session alive.
  starting_ = true;
  zvk::netplay::begin_match();
  shell_.enter_netplay_mode();
  if (shell_.modal_open()) shell_.close_modal();
  shell_.launch_game(game_id);
  shell_.hide_all_contexts();
}

void OnlineLobby::public_list_step() {
  const std::int64_t now = platform::time::monotonic_ns();
  // The first request goes out at once, later ones every 15 seconds. The answer is looked at on
  // every update, so a list shows as soon as it arrives.
  if (!requested_once_ || now - last_request_ >= kListInterval) {
    zvk::netplay::request_public_list();
    last_request_ = now;
    requested_once_ = true;
  }
  std::vector<zvk::netplay::PublicGame> games;
  const std::int32_t state = zvk::netplay::public_games(games);
  std::vector<PublicGameView> shown;
  shown.reserve(games.size());
  // The names come from the network: kept to the listed characters even
  // when the service passes something else along.
  for (const auto& g : games) shown.push_back({g.code, g.players, filter_public_name(g.name)});
  PublicPage page = make_public_page(state, shown, page_, shell_.service_configured());
  // Takes back the corrected page, so a page pressed past the end, or lost as games closed, does
  // not linger.
  page_ = page.page;
  // An unchanged key means that the list shown is still right, so view_ is left alone and no
  // redraw is counted.
  if (page.key == shown_key_) return;
  shown_key_ = page.key;
  view_.list = std::move(page);
  ++list_redraws_;
}

void OnlineLobby::press_refresh() {
  zvk::netplay::request_public_list();
  // Restarts the 15 seconds, so an automatic request does not follow right behind this one.
  last_request_ = platform::time::monotonic_ns();
}

void OnlineLobby::press_previous() {
  if (page_ == 0) return;
  --page_;
  // An empty key matches no page, so the next list step is sure to update the view.
  shown_key_.clear();
}

void OnlineLobby::press_next() {
  // Needs no upper limit here, as make_public_page brings the number back to the last page.
  ++page_;
  shown_key_.clear();
}

void OnlineLobby::press_entry(std::size_t i) {
  // Ignores slots outside the page and slots without a game. Otherwise the code replaces the
  // player's join text and goes the same way as a typed one.
  if (i >= view_.list.entry_codes.size() || view_.list.entry_codes[i].empty()) return;
  entries_.join_text = view_.list.entry_codes[i];
  start_joining();
}

}  // namespace zvk::online_menu
