/*
 * Turns what the player typed or saved into checked values, and values back into text for the file
 * and the screen. The file has eight lines known only by their position: parse_online_text reads
 * them and online_file_text writes them, so the two must change together. Names are reduced to a
 * small set of characters, while ports and join texts end in either a usable value or a sentence
 * for the player. make_public_page lays out the list of games, four to a page. Nothing here keeps
 * state between calls.
 */
#include "zvk/screens/online_fields.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <span>

#include "platform/input_file.h"
#include "platform/safe_write.h"

namespace zvk::online_menu {
namespace {

// Plain ASCII only: the bytes of a multi-byte UTF-8 character all fail, so such a character
// disappears whole.
bool listed_character(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  for (char l : std::string_view(" '!?.,:()_-"))
    if (c == l) return true;
  return false;
}

// The text is resized before reading, so after a false result its content must not be used.
bool read_file(const std::filesystem::path& path, std::string& text) {
  platform::fs::InputFile file;
  if (!file.open(path)) return false;
  text.assign(static_cast<std::size_t>(file.size()), '\0');
  return file.read_all(std::as_writable_bytes(std::span(text.data(), text.size())));
}

// atoi's reading: optional sign, leading digits, nothing else counts.
long leading_number(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
  long value = 0;
  // Capping at every digit also keeps a very long run of digits from overflowing: the largest
  // value in between is 1000 * 10 + 9.
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 + (line[i] - '0');
    if (value > 1000) value = 1000;  // anything this large is clamped to 8 anyway
  }
  return negative ? -value : value;
}

}  // namespace

// Lines that are absent leave their fields as they were, so a shorter file still loads. An empty
// line is ignored for the port, delay, game name and unlock fields, but does clear the join text
// and the player name.
void parse_online_text(std::string_view text, OnlineEntries& e) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A newline at the very end adds no empty line, since start has then reached the size.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // A file written on Windows or edited there ends its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  auto has = [&](std::size_t n) { return lines.size() >= n; };
  if (has(1) && !lines[0].empty()) e.port_text = lines[0];
  if (has(2)) e.join_text = lines[1];
  if (has(3) && !lines[2].empty()) {
    const long d = leading_number(lines[2]);
    // "7" gives 7 and "12" gives 8, while "-3" and "abc" both give 0, which is shown as Auto.
    e.input_delay = d < 1 ? 0 : d > 8 ? 8 : static_cast<std::uint32_t>(d);
  }
  if (has(4)) e.public_game = lines[3] == "1";
  if (has(5) && !lines[4].empty()) e.game_name = lines[4];
  if (has(6)) e.player_name = lines[5];
  if (has(7)) e.saved_flag = lines[6] == "1";
  // Anything but "0" turns this on, whereas the two flags above need exactly "1".
  if (has(8) && !lines[7].empty()) e.unlock_everything = lines[7] != "0";
}

void read_online_file(const std::filesystem::path& path, OnlineEntries& entries) {
  std::string text;
  // The backup is tried only when the file itself can't be read; if both fail, the entries stay
  // unchanged.
  if (!read_file(path, text) && !read_file(platform::fs::backup_path(path), text)) return;
  parse_online_text(text, entries);
}

std::string online_file_text(const OnlineEntries& e) {
  std::string out;
  for (const std::string& line :
       {e.port_text, e.join_text, std::to_string(e.input_delay), std::string(e.public_game ? "1" : "0"), e.game_name,
        e.player_name, std::string(e.saved_flag ? "1" : "0"), std::string(e.unlock_everything ? "1" : "0")}) {
    out += line;
    out += '\n';
  }
  return out;
}

bool save_online_file(const std::filesystem::path& path, const OnlineEntries& entries) {
  return platform::fs::safe_write(path, online_file_text(entries));
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // strtol's reading with base 10: leading blanks and a sign are accepted,
  // but the whole text must be the number.
  const std::string s(text);
  if (s.empty()) return std::nullopt;
  // strtol sets errno on overflow but never clears it, so an old ERANGE would make a good number
  // look bad.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(s.c_str(), &end, 10);
  if (end == s.c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
  // Also makes the cast below lossless. "7777" passes, while "80" and "7777x" are refused.
  if (value < 1024 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Drops leading spaces and shortens runs of them, so "  My  Game! " becomes "My Game!". The limit
// of 24 counts the characters kept; the trailing space is cut afterwards, and a name with nothing
// left becomes the default.
std::string clean_game_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (!listed_character(c) || out.size() >= 24) continue;
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out.empty() ? std::string(kDefaultGameName) : out;
}

// Unlike clean_game_name it leaves spaces as they are, and it can return an empty name.
std::string filter_public_name(std::string_view name) {
  std::string out;
  for (char c : name)
    if (listed_character(c) && out.size() < 24) out += c;
  return out;
}

JoinTarget parse_join_text(std::string_view join_text, std::string_view port_text,
                           bool (*is_code)(std::string_view)) {
  std::string_view text = join_text;
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // The error returns below set only the sentence, so they rely on a new target starting out as
  // Kind::Error, which is what start_joining tests.
  JoinTarget target;
  // Tested before anything else, so a text that reads as a code is never taken for a host name.
  if (is_code(text)) {
    target.kind = JoinTarget::Kind::Code;
    target.code = std::string(text);
    return target;
  }
  std::string_view host = text;
  std::string_view port = port_text;
  // Exactly one colon splits the text: "myhost:7777" gives host and port and overrides the port
  // field. With two or more, as in an IPv6 address, the whole text is the host and the port comes
  // from the field.
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) {
    target.error = kEmptyHostSentence;
    return target;
  }
  const auto number = parse_port(port);
  if (!number) {
    target.error = kPortSentence;
    return target;
  }
  target.kind = JoinTarget::Kind::Address;
  target.host = std::string(host);
  target.port = *number;
  return target;
}

std::string input_delay_text(std::uint32_t d, float ms_per_read_sweep) {
  if (d == 0) return "Auto";
  // Three reads at 16.7 ms each are 50.1 ms, shown as "3 reads (about 50 ms)".
  const long ms = std::lround(static_cast<double>(ms_per_read_sweep) * d);
  return std::to_string(d) + (d == 1 ? " read" : " reads") + " (about " + std::to_string(ms) + " ms)";
}

std::string settings_on_one_line(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // The last line is also handled when no newline follows it: end becomes the size, and start then
  // passes it, which ends the loop. Blank lines add no comma.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (!line.empty()) {
      if (!out.empty()) out += ", ";
      out += line;
    }
    start = end + 1;
  }
  return out.empty() ? "the defaults" : out;
}

// State 2 means that the list has arrived and 3 that fetching it failed; other values read as
// still looking. An unconfigured service outranks them all.
PublicPage make_public_page(std::int32_t state, const std::vector<PublicGameView>& games, std::size_t page,
                            bool service_configured) {
  PublicPage p;
  const std::size_t n = games.size();
  if (!service_configured)
    p.status = "Public games aren't set up in this build.";
  else if (state == 2 && n == 0)
    p.status = "None open right now. Host one with Public on.";
  else if (state == 3)
    p.status = "Couldn't get the list. Check your internet connection.";
  else if (state != 2)
    p.status = "Looking...";
  // Rounds up: 9 games give 12 / 4 = 3 pages.
  const std::size_t full = (n + 3) / 4;
  p.pages = full < 1 ? 1 : full;
  // Brings a page past the end back to the last one, so page 5 of 9 games becomes index 2. With no
  // games full - 1 would wrap around, so that case is settled first.
  p.page = n == 0 ? 0 : (page < full - 1 ? page : full - 1);
  // Collects the status, the page and the games, so that a caller can compare keys to tell whether
  // the list has changed.
  p.key = p.status + "#" + std::to_string(p.page);
  // Separated fields, so that a name and a count that run together ("a" 12,
  // "a1" 2) still make different keys.
  for (const auto& g : games) p.key += "|" + g.code + "\t" + g.name + "\t" + std::to_string(g.players);
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t index = p.page * 4 + i;
    // Slots beyond the last game keep an empty code, which press_entry takes as nothing to join.
    if (index >= n) continue;
    p.entry_codes[i] = games[index].code;
    p.entry_texts[i] = games[index].name + " (" + std::to_string(games[index].players) + "/4)";
  }
  p.pager_shown = p.pages >= 2;
  p.page_label = "Page " + std::to_string(p.page + 1) + " of " + std::to_string(p.pages);
  p.previous_enabled = p.page > 0;
  p.next_enabled = p.page + 1 < p.pages;
  return p;
}

}  // namespace zvk::online_menu
