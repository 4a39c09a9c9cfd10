#include "platform/http.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/fs.h"

namespace platform::http {
namespace {
constexpr std::size_t kChunk = 8192;

// Background request threads may still be inside a call while the process
// ends, so this is never destroyed.
struct CaOverride {
  std::mutex mutex;
  std::optional<std::filesystem::path> pem;
};
CaOverride& ca_override() {
  static CaOverride* o = new CaOverride;
  return *o;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// The URL as curl will use it, or null when it has no http(s) scheme or no
// host: such a URL must never reach the network.
Url checked_url(std::string_view text, bool& secure) {
  Url url(curl_url());
  if (!url) return nullptr;
  const std::string copy(text);
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return nullptr;
  char* scheme = nullptr;
  char* host = nullptr;
  bool good = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  if (good) {
    const std::string_view s(scheme);
    secure = s == "https";
    good = secure || s == "http";
  }
  curl_free(scheme);
  curl_free(host);
  return good ? std::move(url) : nullptr;
}

// curl's low-speed check averages over a few seconds, so a burst followed
// by silence would outlast the time-out; this ends any stretch without a
// byte in either direction at the time-out itself.
struct Idle {
  std::chrono::steady_clock::duration limit;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  curl_off_t seen = -1;
};

int check_idle(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* idle = static_cast<Idle*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (down + up != idle->seen) {
    idle->seen = down + up;
    idle->last = now;
    return 0;
  }
  return now - idle->last > idle->limit ? 1 : 0;
}

// Settings every request shares: agent, one time-out for every phase, and
// redirects that never leave TLS once the request started with it (the
// join-code token travels in the query).
Easy make_easy(CURLU* url, bool secure, std::chrono::seconds timeout, std::chrono::milliseconds deadline,
               Idle& idle) {
  global_init();
  Easy easy(curl_easy_init());
  if (!easy) return nullptr;
  CURL* c = easy.get();
  const long t = static_cast<long>(timeout.count());
  curl_easy_setopt(c, CURLOPT_CURLU, url);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Korvane");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, t);
  // Only a backstop behind the silence watch below, which is called about
  // once a second when nothing moves: at the same time the two raced, and a
  // silent server was said to be slow.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 2 * t + 1);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.count()));
  idle.limit = timeout;
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, check_idle);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &idle);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  CaOverride& o = ca_override();
  std::lock_guard lock(o.mutex);
  if (o.pem) curl_easy_setopt(c, CURLOPT_CAINFO, o.pem->c_str());  // curl copies the text
  return easy;
}

struct Sink {
  std::string* body;
  std::size_t cap;
  bool capped = false;  // the transfer ended here, at the cap
};

std::size_t append_chunk(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  // The test comes before each chunk: the chunk that crosses the cap is
  // kept whole, and the next one ends the transfer.
  if (sink->body->size() > sink->cap) {
    sink->capped = true;
    return 0;
  }
  sink->body->append(data, size * count);
  return size * count;
}

std::size_t write_file(char* data, std::size_t size, std::size_t count, void* user) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(user)) * size;
}

std::chrono::milliseconds deadline_for(std::chrono::seconds timeout, std::chrono::milliseconds deadline) {
  return deadline.count() > 0 ? deadline : std::chrono::milliseconds(timeout) * 6;
}

// Why a transfer that did not end well ended: curl's own sentence behind
// what it means for the answer.
std::string failure_text(CURLcode result, const char* detail) {
  const std::string why = detail[0] != '\0' ? detail : curl_easy_strerror(result);
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      return "no whole answer in time: " + why;
    case CURLE_ABORTED_BY_CALLBACK: return "nothing arrived for the whole time-out";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: return "the answer was cut short: " + why;
    default: return "the request failed: " + why;
  }
}
}  // namespace

Response get(std::string_view url_text, std::chrono::seconds timeout, std::size_t cap,
             std::chrono::milliseconds deadline) {
  Response r;
  bool secure = false;
  Url url = checked_url(url_text, secure);
  if (!url) {
    r.error = "not an http or https address with a host";
    return r;
  }
  Idle idle;
  deadline = deadline_for(timeout, deadline);
  Easy easy = make_easy(url.get(), secure, timeout, deadline, idle);
  if (!easy) {
    r.error = "no transfer could be set up";
    return r;
  }
  Sink sink{&r.body, cap};
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, append_chunk);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
  const CURLcode result = curl_easy_perform(easy.get());
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &r.status);
  curl_off_t announced = -1;
  curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  const std::size_t received = r.body.size();
  // The network splits data as it likes; the cut makes the length the same
  // as if it had come in 8 KiB pieces.
  const std::size_t limit = (cap / kChunk + 1) * kChunk;
  if (r.body.size() > limit) r.body.resize(limit);
  if (result == CURLE_WRITE_ERROR && sink.capped) {
    // Stopped here at the cap: as whole as this call takes answers.
  } else if (result != CURLE_OK) {
    r.error = failure_text(result, detail);
  } else if (announced >= 0 && received < static_cast<std::size_t>(announced)) {
    r.error = "the answer was cut short: " + std::to_string(received) + " of its " + std::to_string(announced) +
              " bytes arrived";
  }
  if (r.error.empty() && r.status != 200) r.error = "the answer's status was " + std::to_string(r.status);
  r.ok = r.error.empty();
  return r;
}

bool download(std::string_view url_text, const std::filesystem::path& file, std::chrono::seconds timeout) {
  bool secure = false;
  Url url = checked_url(url_text, secure);
  if (!url) return false;
  Idle idle;
  Easy easy = make_easy(url.get(), secure, timeout, deadline_for(timeout, {}), idle);
  if (!easy) return false;
  std::filesystem::path part = file;
  part += ".part";
  std::FILE* out = std::fopen(part.c_str(), "wbe");
  if (!out) return false;
  curl_easy_setopt(easy.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, write_file);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, out);
  const CURLcode result = curl_easy_perform(easy.get());
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  const bool written = std::fflush(out) == 0;
  const bool closed = std::fclose(out) == 0;
  std::error_code ec;
  if (result != CURLE_OK || status != 200 || !written || !closed || !fs::replace_file(part, file)) {
    std::filesystem::remove(part, ec);
    return false;
  }
  return true;
}

void set_ca_file_for_tests(std::optional<std::filesystem::path> pem) {
  CaOverride& o = ca_override();
  std::lock_guard lock(o.mutex);
  o.pem = std::move(pem);
}
}  // namespace platform::http
