#pragma once
// The netplay modal's entries and the checks its buttons make before they
// start anything: the saved file, the port, the listed game name, the join
// text, and the texts built from them. UI thread; no state of their own.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::online_menu {

// What "online.txt" keeps between runs, one line each in this order.
struct OnlineEntries {
  std::string port_text = "47000";
  std::string join_text;
  std::uint32_t input_delay = 0;  // 0 Auto, else 1 to 8 read sweeps
  bool public_game = false;
  std::string game_name = "Korvane game";
  std::string player_name;
  bool saved_flag = false;  // kept and written back; nothing shows it
  bool unlock_everything = true;
};

inline constexpr const char* kPortSentence = "The port must be a number from 1024 to 65535.";
inline constexpr const char* kEmptyHostSentence =
    "Type the host's join code, or their address (their IP address, and :port if it isn't the one above).";
inline constexpr const char* kDefaultGameName = "Korvane game";

// The eight lines. A missing or unreadable file (after its backup) or a
// short one leaves the entries it does not reach as they are.
void read_online_file(const std::filesystem::path& path, OnlineEntries& entries);
void parse_online_text(std::string_view text, OnlineEntries& entries);
std::string online_file_text(const OnlineEntries& entries);
// Through a temporary file with the old one kept as backup; false when the
// write failed (the file is then as it was).
bool save_online_file(const std::filesystem::path& path, const OnlineEntries& entries);

// A whole decimal number from 1024 to 65535, nothing after it.
std::optional<std::uint16_t> parse_port(std::string_view text);

// Listed characters only, single spaces, none at either end, at most 24;
// "Korvane game" when nothing is left.
std::string clean_game_name(std::string_view name);
// A public game's name as the service sent it, filtered again: listed
// characters only, at most 24.
std::string filter_public_name(std::string_view name);

// What the join field asks for.
struct JoinTarget {
  enum class Kind { Code, Address, Error } kind = Kind::Error;
  std::string code;   // Code
  std::string host;   // Address
  std::uint16_t port = 0;
  std::string error;  // Error: the sentence for the error line
};
// `is_code` is the join-code test (six letters or digits, one a letter).
JoinTarget parse_join_text(std::string_view join_text, std::string_view port_text,
                           bool (*is_code)(std::string_view));

// "Auto", "1 read (about 33 ms)", "3 reads (about 100 ms)".
std::string input_delay_text(std::uint32_t delay, float ms_per_read_sweep);
// The non-empty lines joined with ", "; "the defaults" when there are none.
std::string settings_on_one_line(std::string_view text);

// What one page of the public list shows.
struct PublicGameView {
  std::string code;
  std::int32_t players = 0;
  std::string name;
};
struct PublicPage {
  std::string status;  // empty: the status line hides
  std::size_t page = 0;
  std::size_t pages = 1;
  std::array<std::string, 4> entry_codes;   // empty: the entry hides
  std::array<std::string, 4> entry_texts;
  bool pager_shown = false;
  std::string page_label;
  bool previous_enabled = false;
  bool next_enabled = false;
  std::string key;  // what the page was made from; a change means a redraw
};
// `state` is the list's answer state (2 answered, 3 failed, else waiting);
// `page` is clamped to the last page. Without a service the status says so
// instead of waiting for ever.
PublicPage make_public_page(std::int32_t state, const std::vector<PublicGameView>& games, std::size_t page,
                            bool service_configured);

}  // namespace zvk::online_menu
