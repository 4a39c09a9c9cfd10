#pragma once
// An HTTP/1.x server on 127.0.0.1 for client tests: each request is recorded
// byte for byte and answered by a handler with a scripted reply (status,
// body, chunks and pauses, a stall, or raw bytes). With a TLS identity it
// speaks HTTPS only. Each connection has its own thread; the destructor ends
// them all, stalled ones included.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace kit {
struct HttpRequest {
  std::string raw;  // request line, header lines and body as they arrived
  std::string method, target, body;
  // The value of a header field (name matched without case), trimmed;
  // empty when absent.
  std::string header(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::vector<std::string> headers;    // extra lines, without the line end
  std::size_t chunk = 0;               // bytes per send; 0 sends the body at once
  std::chrono::milliseconds pause{0};  // between chunks
  std::chrono::milliseconds delay{0};  // before the status line
  bool stall = false;                  // read the request, then never answer
  std::optional<std::string> raw;      // sent as it stands in place of all the above
};

// A self-signed certificate for 127.0.0.1 (also its own authority), with
// its PEM file written into `folder` for the client to trust.
struct TlsIdentity {
  std::filesystem::path cert_file;
  std::string cert_pem, key_pem;
};
TlsIdentity make_tls_identity(const std::filesystem::path& folder);

class HttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;
  explicit HttpServer(Handler handler = {}, const TlsIdentity* tls = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with a TLS identity), no slash.
  std::string base_url() const;
  void set_handler(Handler handler);
  // Every reply the same.
  void reply_with(HttpReply reply);

  std::vector<HttpRequest> requests() const;
  int connections() const { return connections_.load(); }
  // Waits until at least n requests are recorded; false at the time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct Tls;
  void accept_loop();
  void serve(platform::net::Socket socket);

  std::unique_ptr<Tls> tls_;
  platform::net::Socket listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Handler handler_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};
}  // namespace kit
