#include "platform/http.h"

#include <gtest/gtest.h>

#include "kit/http_server.h"
#include "kit/temp_folder.h"
#include "platform/time.h"

namespace http = platform::http;
using namespace std::chrono_literals;

namespace {
// Loopback must never go through a proxy from the environment.
struct HttpTest : testing::Test {
  kit::EnvOverride no_proxy{"no_proxy", "127.0.0.1"};
  kit::TempFolder folder;
};

std::string bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}
}  // namespace

TEST_F(HttpTest, StatusDecidesAndBodyComesWhatever) {
  kit::HttpServer server;
  for (int status : {200, 204, 404, 500}) {
    SCOPED_TRACE(status);
    server.reply_with({status, status == 204 ? "" : "said " + std::to_string(status)});
    http::Response r = http::get(server.base_url() + "/x", 5s);
    EXPECT_EQ(r.ok, status == 200);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, status == 204 ? "" : "said " + std::to_string(status));
  }
}

TEST_F(HttpTest, RequestCarriesAgentRootPathAndQueryAsGiven) {
  kit::HttpServer server([](const kit::HttpRequest&) { return kit::HttpReply{200, "ok"}; });
  ASSERT_TRUE(http::get(server.base_url(), 5s).ok);
  ASSERT_TRUE(http::get(server.base_url() + "/list?v=0a1b2c3d&name=My%20game%26x%3D1&e=%C3%A9", 5s).ok);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/");
  EXPECT_EQ(seen[0].header("User-Agent"), "Korvane");
  EXPECT_EQ(seen[1].target, "/list?v=0a1b2c3d&name=My%20game%26x%3D1&e=%C3%A9");
}

TEST_F(HttpTest, BodyIsCutAtTheFirstChunkPastTheCap) {
  kit::HttpServer server;
  struct Case {
    std::size_t length, chunk, kept;
  } cases[] = {
      {70'000, 8192, 65'536},   // eight whole chunks, then the test stops it
      {70'000, 0, 65'536},      // however the network splits it
      {70'000, 1000, 65'536},
      {65'535, 8192, 65'535},   // at the cap comes whole
      {65'536, 4096, 65'536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " in " << c.chunk);
    const std::string body = bytes(c.length);
    server.reply_with({200, body, {}, c.chunk, c.chunk ? 1ms : 0ms});
    http::Response r = http::get(server.base_url() + "/big", 10s);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body.size(), c.kept);
    EXPECT_EQ(r.body, body.substr(0, c.kept));
  }
}

TEST_F(HttpTest, UrlsWithoutSchemeOrHostNeverReachTheNetwork) {
  kit::HttpServer server;
  server.reply_with({200, "ok"});
  const std::string port = std::to_string(server.port());
  const std::string urls[] = {"127.0.0.1:" + port + "/x", "//127.0.0.1:" + port + "/x", "http:///x", "/x?y=1", "",
                              "ftp://127.0.0.1:" + port + "/x", "file:///etc/hostname"};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    http::Response r = http::get(url, 2s);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 0);
  }
  platform::time::sleep_ms(100);
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpTest, HttpsUsesTlsOnItsPortAndVerifiesThePeer) {
  const kit::TlsIdentity id = kit::make_tls_identity(folder.path());
  kit::HttpServer server({}, &id);
  server.reply_with({200, "secret"});
  ASSERT_EQ(server.base_url().substr(0, 8), "https://");

  // Not trusted: the system's store knows nothing of this authority.
  http::set_ca_file_for_tests(std::nullopt);
  EXPECT_FALSE(http::get(server.base_url() + "/t", 5s).ok);
  EXPECT_TRUE(server.requests().empty());

  http::set_ca_file_for_tests(id.cert_file);
  http::Response r = http::get(server.base_url() + "/t", 5s);
  http::set_ca_file_for_tests(std::nullopt);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "secret");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/t");
}

TEST_F(HttpTest, RedirectsNeverLeaveTls) {
  kit::HttpServer plain;
  plain.reply_with({200, "plain"});
  kit::HttpServer elsewhere;
  elsewhere.reply_with({302, "", {"Location: " + plain.base_url() + "/landed"}});
  // Plain to plain is followed.
  http::Response followed = http::get(elsewhere.base_url() + "/go", 5s);
  EXPECT_TRUE(followed.ok);
  EXPECT_EQ(followed.body, "plain");
  ASSERT_EQ(plain.requests().size(), 1u);

  const kit::TlsIdentity id = kit::make_tls_identity(folder.path());
  kit::HttpServer secure({}, &id);
  secure.reply_with({302, "", {"Location: " + plain.base_url() + "/leak?token=abc"}});
  http::set_ca_file_for_tests(id.cert_file);
  http::Response r = http::get(secure.base_url() + "/poll?token=abc", 5s);
  http::set_ca_file_for_tests(std::nullopt);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(plain.requests().size(), 1u);  // the token never went out in the clear
}

TEST_F(HttpTest, StalledServerFailsAtTheTimeout) {
  kit::HttpServer server;
  for (bool headers_first : {false, true}) {
    SCOPED_TRACE(headers_first);
    // Silent from the start, or silent after the header and a few bytes.
    if (headers_first)
      server.reply_with({200, std::string(10, 'x') + std::string(10, 'y'), {}, 10, 5000ms});
    else
      server.reply_with({200, "late", {}, 0, 0ms, 0ms, true});
    http::Response r = http::get(server.base_url() + "/slow", 1s);
    // A 200 cut short is no answer; what had come is still there. The
    // request ends by its silence watch, not by the server's late bytes.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, headers_first ? 200 : 0);
    EXPECT_EQ(r.body, headers_first ? std::string(10, 'x') : "");
    EXPECT_EQ(r.error, "nothing arrived for the whole time-out");
  }
}

// A 200 whose body ends before the length it announced, by the network or
// by the request's deadline, is not taken as the answer; the reason is in
// the error and what had come in the body. A body without a length ends
// where the connection does.
TEST_F(HttpTest, AReplyCutShortIsNoAnswer) {
  kit::HttpServer server;
  const std::string part = "{\"tag_name\":\"v1.1";
  struct Case {
    const char* name;
    kit::HttpReply reply;
    std::chrono::milliseconds deadline;
    bool ok;
    const char* error;
    std::string body;
  };
  kit::HttpReply trickle{200, bytes(200), {}, 1, 20ms};  // four seconds, a byte at a time
  const Case cases[] = {
      {"closed early", {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n" + part}, 0ms, false,
       "the answer was cut short: ", part},
      {"chunks cut", {.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + part.substr(0, 16) +
                                 "\r\n"},
       0ms, false, "the answer was cut short: ", part.substr(0, 16)},
      {"past the deadline", trickle, 300ms, false, "no whole answer in time: ", ""},
      {"no length, closed", {.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + part}, 0ms, true, "", part},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply_with(c.reply);
    http::Response r = http::get(server.base_url() + "/latest", 5s, 65535, c.deadline);
    EXPECT_EQ(r.ok, c.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
    EXPECT_EQ(r.error.empty(), c.ok);
    if (c.deadline.count() == 0) EXPECT_EQ(r.body, c.body);
    else EXPECT_LT(r.body.size(), 200u);
  }
  server.reply_with({404, "gone"});
  EXPECT_EQ(http::get(server.base_url(), 5s).error, "the answer's status was 404");
}

TEST_F(HttpTest, DownloadIsAllOrNothing) {
  kit::HttpServer server;
  const auto file = folder / "art.png";
  kit::write_file(file, "old");

  server.reply_with({404, "missing"});
  EXPECT_FALSE(http::download(server.base_url() + "/art.png", file, 5s));
  EXPECT_EQ(kit::read_file(file), "old");
  EXPECT_FALSE(std::filesystem::exists(folder / "art.png.part"));

  // Cut off by the time-out half way: the old file stays.
  server.reply_with({200, bytes(5000), {}, 1000, 3000ms});
  EXPECT_FALSE(http::download(server.base_url() + "/art.png", file, 1s));
  EXPECT_EQ(kit::read_file(file), "old");
  EXPECT_FALSE(std::filesystem::exists(folder / "art.png.part"));

  const std::string whole = bytes(200'000);  // no cap on downloads
  server.reply_with({200, whole, {}, 65536, 1ms});
  EXPECT_TRUE(http::download(server.base_url() + "/art.png", file, 5s));
  EXPECT_EQ(kit::read_file(file), whole);
  EXPECT_FALSE(std::filesystem::exists(folder / "art.png.part"));

  EXPECT_FALSE(http::download("art.png", folder / "other.png", 5s));
  EXPECT_FALSE(std::filesystem::exists(folder / "other.png"));
}
