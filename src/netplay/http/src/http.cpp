/*
 * Percent-encodes query text and wraps the platform's GET, splitting its response into a body and
 * a success flag.
 */
#include "zvk/http.h"

#include <chrono>

#include "platform/http.h"

namespace zvk::http {
std::string url_encode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so a byte above 127 can't give a negative table index: 0xE9 splits into 14 and 9,
    // written %E9.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

bool get(std::string_view url, std::string& body, int timeout_seconds, std::size_t cap) {
  // Cleared before the request, so url must not view this string.
  body.clear();
  platform::http::Response r = platform::http::get(url, std::chrono::seconds(timeout_seconds), cap);
  body = std::move(r.body);
  return r.ok;
}
}  // namespace zvk::http
