/*
 * Hands out codes for hosted games and passes joiners' addresses to the hosts, answering HTTP
 * requests from a table in memory. A host calls /host for a code and a token and then polls with
 * both; /join leaves the joiner's addresses with the game until the next /poll carries them off.
 * Requests are answered under one mutex because the server calls the handler from several worker
 * threads.
 */
#include "kit/join_code_service.h"

#include <cstdlib>

namespace kit {
namespace {
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a slash. A '%' without two hex digits after it stays as it
      // is, and so does '+'.
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> query_of(std::string_view target) {
  std::map<std::string, std::string> q;
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return q;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // A key without '=' gets an empty value, and a repeated key keeps its last one.
    q[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
  }
  return q;
}

// "a b" of the addresses that are not "-".
std::string addresses(const std::string& a, const std::string& b) {
  std::string out;
  for (const std::string* x : {&a, &b})
    if (*x != "-" && !x->empty()) out += (out.empty() ? "" : " ") + *x;
  return out;
}
}  // namespace

JoinCodeService::JoinCodeService() : server_([this](const HttpRequest& r) { return handle(r); }) {}

bool JoinCodeService::has_code(const std::string& code) const {
  std::lock_guard lock(mutex_);
  return games_.count(code) != 0;
}

HttpReply JoinCodeService::handle(const HttpRequest& request) {
  const std::string path = request.target.substr(0, request.target.find('?'));
  auto q = query_of(request.target);
  std::lock_guard lock(mutex_);
  if (path == "/host") {
    ++next_;
    char code[7];
    // K, five digits and the terminator fill the seven bytes. The count wraps at 100000, after
    // which a new game replaces an old one of the same code.
    std::snprintf(code, sizeof code, "K%05u", next_ % 100000);
    Game g;
    g.token = "tok" + std::to_string(next_ * 7919);
    g.addr = q["addr"];
    g.local = q["local"];
    g.tag = q["v"];
    g.version = q["vn"];
    g.is_public = q["public"] == "1";
    g.name = q["name"];
    games_[code] = g;
    return {200, std::string(code) + " " + g.token + "\r\n"};
  }
  auto it = games_.find(q["code"]);
  if (path == "/join") {
    if (it == games_.end()) return {404, "no game"};
    Game& g = it->second;
    // A parameter the request lacks reads as an empty string here, so it matches only a game whose
    // tag is empty too.
    if (g.tag != q["v"]) return {409, "version " + g.version};
    // players is the number the host last sent with /poll; joining does not raise it.
    if (g.players >= 4) return {409, "full"};
    const std::string joiner = addresses(q["addr"], q["local"]);
    if (!joiner.empty()) g.waiting_joiners.push_back(joiner);
    return {200, addresses(g.addr, g.local)};
  }
  if (path == "/poll" || path == "/close") {
    if (it == games_.end()) return {404, "no game"};
    if (it->second.token != q["token"]) return {403, "not yours"};
    if (path == "/close") {
      games_.erase(it);
      return {200, "closed"};
    }
    Game& g = it->second;
    g.players = std::atoi(q["players"].c_str());
    if (g.waiting_joiners.empty()) return {200, "waiting"};
    std::string out;
    for (const std::string& j : g.waiting_joiners) out += (out.empty() ? "" : "\n") + j;
    // Each joiner is reported to the host once.
    g.waiting_joiners.clear();
    return {200, out};
  }
  if (path == "/list") {
    std::string out;
    for (const auto& [code, g] : games_)
      if (g.is_public && g.tag == q["v"]) out += code + "\t" + std::to_string(g.players) + "\t" + g.name + "\n";
    return {200, out};
  }
  return {404, "unknown"};
}
}  // namespace kit
