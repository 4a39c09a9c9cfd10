/*
 * Runs a small HTTP or HTTPS server on a loopback port for tests and records what it was asked.
 * The constructor listens and starts a thread that accepts connections; each accepted connection
 * gets a worker that reads one request, records it, asks the current handler for a reply and
 * writes that back in the way the reply demands. Sockets have short timeouts so that loops can
 * look at stop_ between waits. mutex_ guards the request list, the handler and the worker list. A
 * TLS server is built from an identity such as make_tls_identity returns.
 */
#include "kit/http_server.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "platform/time.h"

namespace kit {
namespace {
using platform::net::Socket;
constexpr std::chrono::milliseconds kTick{50};
// Reading stops once this much has arrived; what is there by then is still parsed.
constexpr std::size_t kMaxRequest = 1 << 20;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

std::string pem_of(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied out before the caller frees
  // the BIO.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is given as both issuer and subject because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  // X509_add_ext stores a copy, which is why the extension is freed here; -1 appends it after
  // those already present.
  X509_add_ext(cert, e, -1);
  X509_EXTENSION_free(e);
}

// Plain bytes or TLS over memory buffers, so that every byte still goes
// through the platform socket.
class Channel {
 public:
  Channel(Socket& socket, SSL_CTX* ctx, const std::atomic<bool>& stop) : socket_(socket), stop_(stop) {
    if (!ctx) return;
    ssl_ = SSL_new(ctx);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    // This hands both buffers to ssl_, so they must not be freed separately.
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
  }
  ~Channel() {
    if (ssl_) SSL_free(ssl_);  // frees both buffers
  }

  bool handshake() {
    if (!ssl_) return true;
    for (;;) {
      const int r = SSL_do_handshake(ssl_);
      // Flushed before the result is looked at: the client answers only once it has our bytes, and
      // a finished handshake may still have its last message in out_.
      flush();
      if (r == 1) return true;
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ || !fill()) return false;
    }
  }

  // Bytes read, 0 when the peer closed, -1 when nothing came in one tick.
  long read(char* buffer, std::size_t size) {
    if (!ssl_) return socket_.receive(std::as_writable_bytes(std::span(buffer, size)));
    for (;;) {
      const int r = SSL_read(ssl_, buffer, static_cast<int>(size));
      if (r > 0) return r;
      const int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_ZERO_RETURN) return 0;
      // Any other TLS error is reported like a close, so the caller stops reading.
      if (e != SSL_ERROR_WANT_READ) return 0;
      const long got = pull();
      // A tick without data passes up as a negative value, which lets read_request check stop and
      // its deadline before trying again.
      if (got <= 0) return got;
    }
  }

  bool write(std::string_view bytes) {
    if (ssl_) {
      // An empty write skips SSL_write, whose result for zero bytes would count as a failure here.
      if (!bytes.empty() && SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) <= 0) return false;
      return flush();
    }
    return send_all(bytes);
  }

 private:
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const long n = socket_.send(std::as_bytes(std::span(bytes.data(), bytes.size())));
      if (n <= 0) return false;
      // A socket may take only part of the bytes, so the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool flush() {
    char buffer[16384];
    int n;
    while ((n = BIO_read(out_, buffer, sizeof buffer)) > 0)
      if (!send_all(std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
    return true;
  }
  long pull() {
    char buffer[16384];
    const long n = socket_.receive(std::as_writable_bytes(std::span(buffer)));
    if (n > 0) BIO_write(in_, buffer, static_cast<int>(n));
    return n;
  }
  bool fill() {
    // Waits at most ten seconds for the peer, in socket timeouts, so that a silent client cannot
    // hold the worker for good.
    const std::int64_t deadline = platform::time::monotonic_ns() + 10'000'000'000;
    while (!stop_ && platform::time::monotonic_ns() < deadline) {
      const long n = pull();
      if (n > 0) return true;
      if (n == 0) return false;
    }
    return false;
  }

  Socket& socket_;
  const std::atomic<bool>& stop_;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
};

// Reads one request: the header block, then a body of Content-Length.
std::optional<HttpRequest> read_request(Channel& channel, const std::atomic<bool>& stop) {
  HttpRequest r;
  std::size_t body_start = std::string::npos, body_length = 0;
  const std::int64_t deadline = platform::time::monotonic_ns() + 10'000'000'000;
  char buffer[4096];
  while (!stop && platform::time::monotonic_ns() < deadline && r.raw.size() < kMaxRequest) {
    // Until the blank line is found body_start is npos and this cannot end the loop. Without a
    // Content-Length body_length stays 0, and the request is complete as soon as its header block
    // is.
    if (body_start != std::string::npos && r.raw.size() >= body_start + body_length) break;
    const long n = channel.read(buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) continue;
    r.raw.append(buffer, static_cast<std::size_t>(n));
    if (body_start == std::string::npos) {
      const std::size_t end = r.raw.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      body_start = end + 4;
      const std::string head = lower(std::string_view(r.raw).substr(0, end));
      const std::size_t cl = head.find("\r\ncontent-length:");
      // 17 is the length of the text searched for, line break and colon included; strtoul skips
      // the spaces before the number.
      if (cl != std::string::npos) body_length = std::strtoul(head.c_str() + cl + 17, nullptr, 10);
    }
  }
  // Only a missing end of the header block yields no request. A body cut short by a close, the
  // deadline or a stop is returned as far as it came.
  if (body_start == std::string::npos) return std::nullopt;
  const std::size_t line_end = r.raw.find("\r\n");
  const std::string_view line = std::string_view(r.raw).substr(0, line_end);
  // For "GET /a HTTP/1.1" a is 3 and b is 6, so the target is the 2 characters from 4. Without a
  // first space the second search starts at npos and finds nothing, and method and target stay
  // empty.
  const std::size_t a = line.find(' '), b = line.find(' ', a == std::string::npos ? a : a + 1);
  if (a != std::string::npos) {
    r.method = std::string(line.substr(0, a));
    r.target = std::string(line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1));
  }
  r.body = r.raw.substr(std::min(body_start, r.raw.size()));
  return r;
}
}  // namespace

// Searches a lowercased copy but cuts the value from raw; lowercasing keeps the length, so
// positions agree. The leading line break keeps a name from matching inside another header, and
// the one added at the end closes the last header. The first of several equal names wins, and a
// missing header gives an empty string.
std::string HttpRequest::header(std::string_view name) const {
  const std::string wanted = "\r\n" + lower(name) + ":";
  const std::size_t end = raw.find("\r\n\r\n");
  const std::string head = lower(std::string_view(raw).substr(0, end)) + "\r\n";
  const std::size_t at = head.find(wanted);
  if (at == std::string::npos) return {};
  const std::size_t from = at + wanted.size();
  return trim(std::string_view(raw).substr(from, head.find("\r\n", from) - from));
}

TlsIdentity make_tls_identity(const std::filesystem::path& folder) {
  TlsIdentity id;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The field counts from zero: 2 means version 3, the version that has extensions.
  X509_set_version(cert, 2);
  // The shift drops the top bit so that the serial number is not negative where long has 32 bits.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(platform::net::random_u32() >> 1));
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1");
  // Signed last, because the signature covers the names, dates, key and extensions set above.
  X509_sign(cert, key, EVP_sha256());
  BIO* c = BIO_new(BIO_s_mem());
  BIO* k = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(c, cert);
  PEM_write_bio_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  id.cert_pem = pem_of(c);
  id.key_pem = pem_of(k);
  BIO_free(c);
  BIO_free(k);
  X509_free(cert);
  EVP_PKEY_free(key);
  id.cert_file = folder / "test-ca.pem";
  // The folder must exist already. Only the certificate goes to disk; the key is handed back in
  // memory.
  std::ofstream(id.cert_file, std::ios::binary) << id.cert_pem;
  return id;
}

struct HttpServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

HttpServer::HttpServer(Handler handler, const TlsIdentity* tls) : handler_(std::move(handler)) {
  if (tls) {
    tls_ = std::make_unique<Tls>();
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    BIO* c = BIO_new_mem_buf(tls->cert_pem.data(), static_cast<int>(tls->cert_pem.size()));
    BIO* k = BIO_new_mem_buf(tls->key_pem.data(), static_cast<int>(tls->key_pem.size()));
    X509* cert = PEM_read_bio_X509(c, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(k, nullptr, nullptr, nullptr);
    // The context takes its own references to certificate and key, so both are freed below.
    SSL_CTX_use_certificate(tls_->ctx, cert);
    SSL_CTX_use_PrivateKey(tls_->ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(c);
    BIO_free(k);
  }
  listener_ = Socket::tcp();
  // Port 0 lets the system choose a free port, which is read back from the bound address below.
  auto any = platform::net::ipv4("127.0.0.1", 0);
  if (!listener_.bind(*any) || !listener_.listen() || !listener_.set_timeouts(kTick, kTick)) {
    ADD_FAILURE() << "the test HTTP server could not listen";
    return;
  }
  auto own = listener_.local_address();
  const std::string text = own ? platform::net::text(*own) : std::string();
  // The port follows the last colon. With no address text rfind gives npos, npos + 1 wraps to 0,
  // and the empty string reads as port 0.
  port_ = static_cast<std::uint16_t>(std::atoi(text.c_str() + text.rfind(':') + 1));
  // Started last, once the TLS context and the port are set, since workers use the context. If
  // listening failed there is no thread, hence the joinable check in the destructor.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  stop_ = true;
  changed_.notify_all();
  // The acceptor ends first, so that no worker can be added after the list is taken. The workers
  // are joined outside the lock because serve takes mutex_ itself.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
}

std::string HttpServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void HttpServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void HttpServer::reply_with(HttpReply reply) {
  set_handler([reply](const HttpRequest&) { return reply; });
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void HttpServer::accept_loop() {
  while (!stop_) {
    Socket s = listener_.accept();
    if (!s.valid()) continue;
    // Counted before the handshake, so a client that refuses the certificate counts too.
    ++connections_;
    s.set_timeouts(kTick, std::chrono::milliseconds(5000));
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, socket = std::move(s)]() mutable { serve(std::move(socket)); });
  }
}

void HttpServer::serve(Socket socket) {
  Channel channel(socket, tls_ ? tls_->ctx : nullptr, stop_);
  if (!channel.handshake()) return;
  std::optional<HttpRequest> request = read_request(channel, stop_);
  if (!request) return;
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the handler runs, so a test can see the request even while its reply is
    // delayed or stalled. The handler is copied and called outside the lock, so it may call
    // set_handler or requests without a deadlock.
    requests_.push_back(*request);
    handler = handler_;
  }
  changed_.notify_all();
  HttpReply reply = handler ? handler(*request) : HttpReply{404, "no handler"};
  // Returns false when the server stops before the time is up, and the reply is then given up.
  auto wait = [&](std::chrono::milliseconds ms) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, ms, [&] { return stop_.load(); });
  };
  // A stall outranks everything else in the reply, and a delay comes before raw bytes as well as
  // before a normal answer. Raw bytes go out as they are, without status line, headers or chunks.
  if (reply.stall) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stop_.load(); });
    return;
  }
  if (reply.delay.count() > 0 && !wait(reply.delay)) return;
  if (reply.raw) {
    channel.write(*reply.raw);
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
  for (const std::string& h : reply.headers) head += h + "\r\n";
  head += "\r\n";
  if (!channel.write(head)) return;
  // Without a chunk size the body goes out in one step. Ten bytes in chunks of 4 go out as 4, 4
  // and 2, with the pause before the second and the third.
  const std::size_t step = reply.chunk ? reply.chunk : std::max<std::size_t>(reply.body.size(), 1);
  for (std::size_t at = 0; at < reply.body.size(); at += step) {
    if (at > 0 && reply.pause.count() > 0 && !wait(reply.pause)) return;
    if (!channel.write(std::string_view(reply.body).substr(at, step))) return;
  }
}
}  // namespace kit
