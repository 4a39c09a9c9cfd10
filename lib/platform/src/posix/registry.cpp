/*
 * Answers registry-style lookups from Steam's text file under the home folder, and lists the usual
 * Steam folders. registry_value turns a backslash-separated key into a path of section names and
 * gives it to a fresh Reader, which walks the nested sections; user_u32 then parses the text as a
 * number. The file is read again at each lookup, so nothing is cached.
 */
#include "platform/registry.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/fs.h"

namespace platform {
namespace {
std::filesystem::path home() {
  const char* h = std::getenv("HOME");
  return h != nullptr && h[0] == '/' ? std::filesystem::path(h) : std::filesystem::path();
}

// Changes ASCII letters only, whatever the locale, so UTF-8 bytes pass unharmed.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The text key-value format: "name" "value" pairs and "name" { ... }
// sections, quotes optional, backslash escapes inside quotes, // comments.
class Reader {
 public:
  explicit Reader(std::string text) : text_(std::move(text)) {}
  // Finds the value at a path of section names and a value name.
  std::optional<std::string> find(const std::vector<std::string>& path) {
    // pos_ is not rewound, so a Reader serves a single find.
    return find_in(path, 0, 0);
  }

 private:
  enum class Token { Text, Open, Close, End };
  Token next(std::string& out) {
    for (;;) {
      while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      if (pos_ + 1 < text_.size() && text_[pos_] == '/' && text_[pos_ + 1] == '/') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
        continue;
      }
      break;
    }
    if (pos_ >= text_.size()) return Token::End;
    char c = text_[pos_];
    if (c == '{') return ++pos_, Token::Open;
    if (c == '}') return ++pos_, Token::Close;
    out.clear();
    if (c == '"') {
      ++pos_;
      while (pos_ < text_.size() && text_[pos_] != '"') {
        // A backslash is dropped and the next character taken as it is: two backslashes give one,
        // and an escaped quote doesn't end the text.
        if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
        out.push_back(text_[pos_++]);
      }
      // Without a closing quote this leaves pos_ one past the end, which is why the end test in
      // next() is >= and not ==.
      ++pos_;
    } else {
      while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) && text_[pos_] != '{' &&
             text_[pos_] != '}')
        out.push_back(text_[pos_++]);
    }
    return Token::Text;
  }
  // Reads the members of one section; depth bounds damaged files.
  std::optional<std::string> find_in(const std::vector<std::string>& path, std::size_t at, int depth) {
    if (depth > 64) return std::nullopt;
    std::optional<std::string> found;
    std::string name, value;
    for (;;) {
      Token t = next(name);
      if (t == Token::End || t == Token::Close) return found;
      if (t != Token::Text) return found;
      Token v = next(value);
      if (v == Token::Open) {
        bool wanted = !found && at + 1 < path.size() && lower(name) == lower(path[at]);
        std::optional<std::string> inner = wanted ? find_in(path, at + 1, depth + 1) : skip(depth + 1);
        if (wanted && inner) found = inner;
      } else if (v == Token::Text) {
        if (!found && at + 1 == path.size() && lower(name) == lower(path[at])) found = value;
      } else {
        return found;
      }
    }
  }
  // With an empty path no name can match, so this only moves pos_ past the section and its nested
  // ones.
  std::optional<std::string> skip(int depth) { return find_in({}, 0, depth); }

  std::string text_;
  std::size_t pos_ = 0;
};

std::optional<std::string> registry_value(std::string_view key, std::string_view value) {
  std::filesystem::path file = home() / ".steam" / "registry.vdf";
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  std::vector<std::string> path{"Registry", "HKCU"};
  std::string k(key);
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = k.find('\\', start);
    // For the key Software\Valve the path becomes Registry, HKCU, Software, Valve and then the
    // value name. At the last part slash is npos, and substr stops at the end of the string.
    path.push_back(k.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  path.emplace_back(value);
  return Reader(s.str()).find(path);
}

// Takes decimal or 0x-prefixed hex and the whole text must be used: "0x1F" gives 31, while "12a"
// and "4294967296" give nullopt.
std::optional<std::uint32_t> parse_u32(const std::string& text) {
  if (text.empty()) return std::nullopt;
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = text.c_str() + (hex ? 2 : 0);
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it, so an old error would look like a new
  // one.
  errno = 0;
  unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
  if (errno != 0 || end == digits || *end != '\0' || digits[0] == '-' || v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}
}  // namespace

namespace registry {
std::optional<std::string> user_string(std::string_view key, std::string_view value) {
  return registry_value(key, value);
}

std::optional<std::uint32_t> user_u32(std::string_view key, std::string_view value) {
  std::optional<std::string> text = registry_value(key, value);
  // A value that is present but no number gives nullopt; the pid file is read only when the
  // registry has no value.
  if (text) return parse_u32(*text);
  if (lower(key) == lower("Software\\Valve\\Steam\\ActiveProcess") && lower(value) == "pid") {
    std::ifstream in(home() / ".steam" / "steam.pid");
    std::string line;
    if (in && std::getline(in, line)) {
      while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
      return parse_u32(line);
    }
  }
  return std::nullopt;
}
}  // namespace registry

namespace steam {
std::vector<std::filesystem::path> default_folders() {
  std::filesystem::path h = home();
  if (h.empty()) return {};
  std::filesystem::path steam = h / ".steam" / "steam";
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(steam, ec);
  // The link is resolved where possible, else its plain path is used. Both entries may name the
  // same folder, and neither is sure to exist.
  return {ec ? steam : canonical, h / ".local" / "share" / "Steam"};
}
}  // namespace steam
}  // namespace platform
