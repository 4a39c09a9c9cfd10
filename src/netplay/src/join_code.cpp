/*
 * Talks to the join code service over HTTP: a host registers for a code, a joiner turns a code
 * into addresses, and anyone can fetch the list of public games. Each request blocks, so it runs
 * on a detached thread that reports through a shared Getting or Asking object, under that object's
 * own mutex, with a done flag that the session's side polls. Those threads work on copies and
 * never touch the Session, so the session can drop its pointer while a request is still under way.
 */
#include "zvk/netplay/join_code.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/net.h"
#include "zvk/http.h"
#include "zvk/netplay/session.h"
#include "zvk/netplay/stun.h"

#ifndef ZVK_MATCHMAKER_URL
#define ZVK_MATCHMAKER_URL ""
#endif
#ifndef ZVK_RELEASE_PAGE
#define ZVK_RELEASE_PAGE ""
#endif

namespace zvk::netplay {
namespace {
constexpr int kTimeout = 10;  // seconds, every request
constexpr std::size_t kMaxRows = 20;
constexpr std::size_t kMaxName = 24;
constexpr const char* kUnreachable =
    "Couldn't reach the join code service. Check your internet connection, or join by address.";

// Trivially destructible: read only by the threads that start requests.
std::atomic<bool> g_fail_thread_starts{false};

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Starts a detached thread; false when the system gives none.
template <class F>
bool start_detached(F&& body) {
  if (g_fail_thread_starts) return false;
  try {
    std::thread(std::forward<F>(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Everything the Getting thread uses, held by value.
struct GettingJob {
  // Shared with the session, and freed by whichever side lets go last.
  std::shared_ptr<Getting> getting;
  platform::net::Socket socket;  // a second handle on the session socket
  std::string base, tag, code, public_part, version;
  bool hosting = false;
};

// Puts the port of the bound socket behind this machine's own IPv4 address: the socket's text is
// cut from its last colon on, colon included. A dash stands for "unknown", so the query always
// carries a value.
std::string local_text(const platform::net::Socket& socket) {
  const std::string ip = platform::net::local_ipv4();
  auto own = socket.local_address();
  if (ip.empty() || !own) return "-";
  const std::string t = platform::net::text(*own);
  if (t.empty()) return "-";
  return ip + t.substr(t.rfind(':'));
}

std::string mismatch_text(std::string_view host_version, std::string_view own_version) {
  // A build that sent no version text still gets a sentence that reads.
  const std::string host = host_version.empty() ? std::string("another version of Korvane")
                                                : "Korvane " + std::string(host_version);
  std::string text = "The host has " + host + "; you have " + std::string(own_version) + ".";
  // Without a release page the sentence ends where the address would stand.
  if (std::string_view(ZVK_RELEASE_PAGE).empty()) return text + " Everyone needs the same one.";
  return text + " Everyone needs the same one: whoever has the older one can get the latest at " + ZVK_RELEASE_PAGE +
         ".";
}

// Matches the start of the reply in order and ignores what follows. An empty or unknown body ends
// as kUnreachable.
std::string error_text_for(std::string_view body, std::string_view version_text) {
  if (starts_with(body, "version")) {
    // "version" takes seven characters and a separator the eighth, so nine is the shortest body
    // that carries a version text. "version 1.2" gives "1.2".
    if (body.size() >= 9) return mismatch_text(clean_version_text(body.substr(8)), version_text);
    return "The host has a different version of Korvane. Everyone needs the same one.";
  }
  if (starts_with(body, "no game")) return "No game with that join code. Check it with the host (codes last 15 minutes).";
  if (starts_with(body, "full")) return "That game is full.";
  return kUnreachable;
}

void run_getting(GettingJob job) {
  // STUN has to run on the session's own port. The duplicate handle is closed before stun_finished
  // is set, because from then on the lobby reads the socket and leave may close it.
  const std::string a = discover_public_address(job.socket);
  const std::string l = local_text(job.socket);
  job.socket.close();
  {
    std::lock_guard lock(job.getting->mutex);
    // Set well before done: the socket is free again while the HTTP request may still take up to
    // kTimeout seconds.
    job.getting->stun_finished = true;
  }
  const std::string query = "addr=" + http::url_encode(a) + "&local=" + http::url_encode(l) + "&v=" + job.tag +
                            "&vn=" + http::url_encode(job.version);
  // public_part goes in as it is, since start_getting has already encoded the name in it.
  const std::string url = job.hosting ? job.base + "/host?" + query + job.public_part
                                      : job.base + "/join?code=" + http::url_encode(job.code) + "&" + query;
  std::string body;
  const bool ok = http::get(url, body, kTimeout);
  Getting& g = *job.getting;
  std::lock_guard lock(g.mutex);
  g.done = true;
  g.ok = ok;
  // Has to read the body before the next line moves it away.
  g.error_text = ok ? std::string() : error_text_for(body, job.version);
  g.answer = std::move(body);
  log_format("join code service: %s (%s, us %s / %s)", ok ? "answered" : "no", job.hosting ? "hosting" : "joining",
             a.c_str(), l.c_str());
}

// Keeps only letters, digits and the marks listed. The limit counts kept characters, so dropped
// ones use up none of the 24.
std::string clean_list_name(std::string_view raw) {
  static constexpr std::string_view kMarks = " '!?.,:()_-";
  std::string name;
  for (char c : raw) {
    if (name.size() >= kMaxName) break;
    if (is_alnum(c) || kMarks.find(c) != std::string_view::npos) name += c;
  }
  return name;
}
}  // namespace

std::string matchmaker_url() {
  const char* v = std::getenv("KORVANE_MATCHMAKER");
  // A variable that is set but empty falls back to the built-in address. Trailing slashes go
  // because callers append paths such as "/host"; an empty result means that no service is set up.
  std::string url = v && *v ? v : ZVK_MATCHMAKER_URL;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string build_tag(const Session& s) {
  char tag[9];
  // Padded to eight digits, so 0x1f becomes "0000001f"; the ninth byte holds the terminator.
  std::snprintf(tag, sizeof tag, "%08x", s.build_hash);
  return tag;
}

std::string version_mismatch_text(const Session& s, std::string_view host_version) {
  return mismatch_text(host_version, s.version_text);
}

std::string getting_error_text(const Session& s, std::string_view body) { return error_text_for(body, s.version_text); }

void start_getting(Session& s, bool hosting, std::string code) {
  auto getting = std::make_shared<Getting>();
  s.getting_request = getting;
  GettingJob job;
  job.getting = getting;
  // The thread gets a handle of its own, which it can close without closing the session's.
  job.socket = s.session_socket.duplicate();
  job.base = matchmaker_url();
  job.tag = build_tag(s);
  job.hosting = hosting;
  job.code = hosting ? std::string() : std::move(code);
  if (hosting && s.public_game) job.public_part = "&public=1&name=" + http::url_encode(s.public_name);
  job.version = s.version_text;
  if (!start_detached([job = std::move(job)]() mutable { run_getting(std::move(job)); })) {
    // Nobody will ever answer: the lobby and leave must not wait for it.
    std::lock_guard lock(getting->mutex);
    getting->stun_finished = getting->done = true;
    getting->error_text = kUnreachable;
  }
}

// Never returns null. If no thread starts, the result is marked done at once, so a caller polling
// it doesn't wait forever. The thread keeps its own reference, so a caller may also ignore the
// result, as close_code does.
std::shared_ptr<Asking> start_asking(std::string url) {
  auto asking = std::make_shared<Asking>();
  const bool started = start_detached([asking, url = std::move(url)] {
    std::string body;
    const bool ok = http::get(url, body, kTimeout);
    std::lock_guard lock(asking->mutex);
    asking->done = true;
    asking->ok = ok;
    asking->answer = std::move(body);
  });
  if (!started) {
    std::lock_guard lock(asking->mutex);
    asking->done = true;
  }
  return asking;
}

void request_public_list(Session& s) {
  const std::string base = matchmaker_url();
  // One list request at a time: a second call changes nothing until public_games has collected the
  // first.
  if (base.empty() || s.list_request) return;
  s.list_request = start_asking(base + "/list?v=" + build_tag(s));
  // 1 means waiting; public_games later sets 2 for a list received or 3 for a failure.
  s.list_status = 1;
}
void request_public_list() { request_public_list(default_session()); }

// Reads one game per line as code, tab, player count, tab, name. "ABC123\t2\tFriday" has its tabs
// at 6 and 8 and gives code ABC123, 2 players, name Friday. Lines that don't fit are skipped and
// don't count towards kMaxRows.
std::vector<PublicGame> parse_public_list(std::string_view answer) {
  std::vector<PublicGame> rows;
  while (!answer.empty() && rows.size() < kMaxRows) {
    const std::size_t end = answer.find('\n');
    const std::string_view line = answer.substr(0, end);
    // Without the test a last line with no newline would never end the loop: npos + 1 wraps to 0
    // and would yield the same text again.
    answer = end == std::string_view::npos ? std::string_view() : answer.substr(end + 1);
    const std::size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    const std::size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    PublicGame g;
    g.code = std::string(line.substr(0, t1));
    // Text that isn't a number becomes 0, which the range check below drops.
    g.players = std::atoi(std::string(line.substr(t1 + 1, t2 - t1 - 1)).c_str());
    g.name = clean_list_name(line.substr(t2 + 1));
    bool letter = false, good = g.code.size() == 6;
    for (char c : g.code) {
      good = good && is_alnum(c);
      letter = letter || is_letter(c);
    }
    if (good && letter && g.players >= 1 && g.players <= 3) rows.push_back(std::move(g));
  }
  return rows;
}

std::int32_t public_games(Session& s, std::vector<PublicGame>& list) {
  if (s.list_request) {
    bool done, ok = false;
    std::string answer;
    {
      std::lock_guard lock(s.list_request->mutex);
      done = s.list_request->done;
      if (done) {
        ok = s.list_request->ok;
        answer = s.list_request->answer;
      }
    }
    if (done) {
      // Done after the lock's scope has ended: this may be the last reference, and a mutex must
      // not be destroyed while it is held.
      s.list_request.reset();
      s.public_list = ok ? parse_public_list(answer) : std::vector<PublicGame>();
      s.list_status = ok ? 2 : 3;
    }
  }
  list = s.public_list;
  return s.list_status;
}
std::int32_t public_games(std::vector<PublicGame>& list) { return public_games(default_session(), list); }

std::string join_code() {
  Session& s = default_session();
  std::lock_guard lock(s.lobby_mutex);
  return s.current_code;
}
std::string join_code_status() {
  Session& s = default_session();
  std::lock_guard lock(s.lobby_mutex);
  return s.code_status;
}

// Nobody waits for the reply to the close request. Clearing the code also stops the host's
// polling, and a second call finds no code and sends nothing.
void close_code(Session& s) {
  if (!s.current_code.empty()) {
    const std::string base = matchmaker_url();
    if (!base.empty())
      start_asking(base + "/close?code=" + s.current_code + "&token=" + http::url_encode(s.code_token));
  }
  s.current_code.clear();
  s.code_token.clear();
  s.poll_request.reset();
}

void fail_thread_starts_for_tests(bool fail) { g_fail_thread_starts = fail; }
}  // namespace zvk::netplay
