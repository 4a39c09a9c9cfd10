#pragma once
// Blocking HTTP(S) GET for short service answers and all-or-nothing file
// downloads. Every call has its own connection; nothing is kept between
// calls, so any thread may call at any time.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {
struct Response {
  // Status 200 and the answer whole, or stopped at the cap. A 200 whose
  // body the network or the deadline cut short is not an answer.
  bool ok = false;
  long status = 0;  // 0 when no answer arrived
  std::string body;  // what arrived, whatever the outcome
  std::string error;  // why ok is false; empty when it is true
};

// User agent "Korvane"; `timeout` bounds the connect and any stretch in
// which less than a byte a second arrives, and `deadline` the whole request
// (zero: six times the timeout), however slowly the bytes trickle in. The
// body keeps whole network chunks while it holds at most `cap` bytes and is
// then cut to the first multiple of 8192 above `cap`, however the data was
// split. A URL without an http or https scheme and a host fails with no
// traffic at all.
Response get(std::string_view url, std::chrono::seconds timeout, std::size_t cap = 65535,
             std::chrono::milliseconds deadline = {});

// Fetches into "<file>.part" and renames it over `file` only after a
// complete 200 answer; on any failure the part file is removed and `file`
// stays as it was.
bool download(std::string_view url, const std::filesystem::path& file, std::chrono::seconds timeout);

// Tests trust their own certificate authority (a PEM file) through this;
// nullopt goes back to the system's store.
void set_ca_file_for_tests(std::optional<std::filesystem::path> pem);
}  // namespace platform::http
