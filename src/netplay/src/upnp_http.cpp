/*
 * Sends one HTTP/1.0 request over a fresh TCP connection and hands back the status and body,
 * blocking the calling thread. A true result from http_request means just that a response could be
 * split into header and body, so callers must check the status themselves. soap_call does so for
 * control requests and accepts nothing but 200.
 */
#include "zvk/netplay/upnp_http.h"

#include <array>
#include <chrono>
#include <cstdlib>

#include "platform/net.h"
#include "platform/time.h"
#include "zvk/netplay/upnp_texts.h"

namespace zvk::upnp {
namespace {
constexpr std::chrono::milliseconds kSocketTimeout{3000};
// Counts the headers too. Reading stops with the first piece that passes this size.
constexpr std::size_t kMaxResponse = 262143;
// Ten seconds, checked between reads, so a last read can add up to its own timeout.
constexpr std::int64_t kReceiveLimit = 10'000'000'000;
}  // namespace

bool http_request(std::string_view url, std::string_view method, std::string_view extra_headers,
                  std::string_view body, std::string& response_body, int& status) {
  // Cleared first, so an early failure leaves no result of an earlier request behind.
  response_body.clear();
  status = 0;
  UrlParts parts;
  if (!parse_url(url, parts)) return false;
  const auto found = platform::net::resolve(parts.host, parts.port, platform::net::Type::Stream, false);
  if (found.empty()) return false;
  platform::net::Socket socket = platform::net::Socket::tcp();
  if (!socket.valid() || !socket.set_timeouts(kSocketTimeout, kSocketTimeout) || !socket.connect(found.front()))
    return false;
  // Content-Length follows extra_headers directly, so these must be empty or end in a line break.
  // HTTP/1.0 with a closed connection lets the end of the stream mark the end of the body.
  const std::string request = std::string(method) + " " + parts.path + " HTTP/1.0\r\nHost: " + parts.host + ":" +
                              parts.port + "\r\n" + std::string(extra_headers) +
                              "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                              std::string(body);
  if (socket.send(std::as_bytes(std::span(request.data(), request.size()))) != static_cast<long>(request.size()))
    return false;
  const std::int64_t sent = platform::time::monotonic_ns();
  std::string response;
  std::array<std::byte, 2048> piece;
  while (response.size() <= kMaxResponse && platform::time::monotonic_ns() - sent <= kReceiveLimit) {
    const long n = socket.receive(piece);
    if (n <= 0) break;  // closed, failed or timed out
    response.append(reinterpret_cast<const char*>(piece.data()), static_cast<std::size_t>(n));
  }
  socket.close();
  // A response cut at the cap is no answer at all.
  if (response.size() > kMaxResponse) return false;
  const std::size_t space = response.find(' ');
  const std::size_t end = response.find("\r\n\r\n");
  if (response.empty() || space == std::string::npos || end == std::string::npos) return false;
  // In "HTTP/1.1 200 OK" the number after the first space gives 200. Text without digits there
  // gives 0.
  status = std::atoi(response.c_str() + space + 1);
  response_body = response.substr(end + 4);
  return true;
}

// On a refusal, such as status 500, the result is false but response still holds the body.
bool soap_call(std::string_view control_url, std::string_view service_type, std::string_view action,
               std::string_view arguments, std::string& response) {
  int status = 0;
  return http_request(control_url, "POST", soap_headers(action, service_type),
                      soap_body(action, service_type, arguments), response, status) &&
         status == 200;
}
}  // namespace zvk::upnp
