/*
 * Runs the small HTTP client and the SOAP call on top of it against a local server, checking the
 * exact bytes sent and which responses count as a success. http_request reports whether a usable
 * response arrived and hands back its status separately, while soap_call also requires status 200.
 * The failure cases cover damaged and oversized responses, addresses that can't be used and a peer
 * that stays silent.
 */
#include "zvk/netplay/upnp_http.h"

#include <gtest/gtest.h>

#include "kit/http_server.h"
#include "platform/time.h"
#include "zvk/netplay/upnp_texts.h"

namespace up = zvk::upnp;

TEST(UpnpHttp, SoapRequestGoesOutByteForByte) {
  kit::HttpServer igd;
  igd.reply_with({200, "<NewExternalIPAddress>203.0.113.5</NewExternalIPAddress>"});
  const std::string type = "urn:schemas-upnp-org:service:WANIPConnection:1";
  std::string response;
  ASSERT_TRUE(up::soap_call(igd.base_url() + "/ctl/IPConn", type, "GetExternalIPAddress", "", response));
  EXPECT_EQ(up::xml_value(response, "NewExternalIPAddress"), "203.0.113.5");
  const std::string body = up::soap_body("GetExternalIPAddress", type, "");
  ASSERT_EQ(igd.requests().size(), 1u);
  // The raw request is compared whole, so header order counts too. Content-Length is the size of
  // the body in bytes, and the Host header includes the port.
  EXPECT_EQ(igd.requests()[0].raw, "POST /ctl/IPConn HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(igd.port()) +
                                       "\r\n" + up::soap_headers("GetExternalIPAddress", type) +
                                       "Content-Length: " + std::to_string(body.size()) +
                                       "\r\nConnection: close\r\n\r\n" + body);
}

TEST(UpnpHttp, StatusIsReadAndOnly200MakesASoapSuccess) {
  kit::HttpServer igd;
  igd.reply_with({500, "<s:Fault/>"});
  std::string body;
  int status = 0;
  // A 500 is still a complete response, so the call returns true and leaves the judgement to the
  // caller.
  EXPECT_TRUE(up::http_request(igd.base_url() + "/d.xml", "GET", "", "", body, status));
  EXPECT_EQ(status, 500);
  EXPECT_EQ(body, "<s:Fault/>");
  EXPECT_EQ(igd.requests()[0].raw,
            "GET /d.xml HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(igd.port()) +
                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  // The server still replies with 500 here, which soap_call must turn into a failure.
  EXPECT_FALSE(up::soap_call(igd.base_url() + "/c", "t", "AddPortMapping", "", body));
}

TEST(UpnpHttp, BrokenOrHugeResponsesFail) {
  kit::HttpServer igd;
  // The header in the large cases is 19 characters, so the accepted one is 262,143 bytes in all,
  // one short of 256 KiB. The limit therefore applies to header and body together.
  struct Case {
    const char* what;
    kit::HttpReply reply;
    bool ok;
  } cases[] = {
      {"no header end", {.raw = std::string("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r")}, false},
      {"no space", {.raw = std::string("HTTP/1.0\r\n\r\nbody")}, false},
      {"nothing", {.raw = std::string()}, false},
      {"just under the cap", {.raw = "HTTP/1.0 200 OK\r\n\r\n" + std::string(262'143 - 19, 'x')}, true},
      {"over 256 KiB", {.raw = "HTTP/1.0 200 OK\r\n\r\n" + std::string(300'000, 'x')}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    igd.reply_with(c.reply);
    std::string body;
    int status = 0;
    EXPECT_EQ(up::http_request(igd.base_url() + "/d.xml", "GET", "", "", body, status), c.ok);
  }
  std::string body;
  int status = 0;
  // Only the scheme is at fault here; the next call has a valid address, but on a port where no
  // listener is expected.
  EXPECT_FALSE(up::http_request("https://127.0.0.1/d.xml", "GET", "", "", body, status));
  EXPECT_FALSE(up::http_request("http://127.0.0.1:1/d.xml", "GET", "", "", body, status));
}

TEST(UpnpHttp, SilentPeerEndsAtTheSocketTimeout) {
  kit::HttpServer igd;
  igd.reply_with({.stall = true});
  // This test really waits, since a timeout in the socket can't be moved by a fake clock.
  const std::int64_t start = platform::time::monotonic_ns();
  std::string body;
  int status = 0;
  EXPECT_FALSE(up::http_request(igd.base_url() + "/d.xml", "GET", "", "", body, status));
  const double waited = static_cast<double>(platform::time::monotonic_ns() - start) / 1e9;
  // The bounds leave a little room below three seconds and more above, for a slow machine.
  EXPECT_GE(waited, 2.9);
  EXPECT_LT(waited, 5.0);
}
