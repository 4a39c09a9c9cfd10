#pragma once
// One blocking GET for short text answers from web services, and the
// encoder that builds their query strings. No state between calls: any
// thread may call, none should call from the UI thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace zvk::http {
// Letters, digits and "-._~" stay; every other byte becomes %XX in upper
// case (a space is %20, never "+"; each byte of a UTF-8 sequence apart).
std::string url_encode(std::string_view text);

// True exactly when the server answered 200. `body` holds what arrived
// whatever the status (cut a little past `cap` bytes, near 64 KiB by
// default); a URL without scheme or host is false with no traffic.
bool get(std::string_view url, std::string& body, int timeout_seconds, std::size_t cap = 65535);
}  // namespace zvk::http
