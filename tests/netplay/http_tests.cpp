/*
 * Checks percent-encoding and the HTTP GET helper against a local server: encoding leaves only
 * unreserved characters alone, and a GET overwrites the caller's body buffer whether it succeeds,
 * is refused or never gets sent.
 */
#include "zvk/http.h"

#include <gtest/gtest.h>

#include "kit/http_server.h"
#include "kit/temp_folder.h"

TEST(HttpEncode, KeepsUnreservedAndEscapesEveryOtherByte) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {" ", "%20"},
      {"&", "%26"},
      {"=", "%3D"},
      {"+", "%2B"},
      {"/", "%2F"},
      {"\xC3\xA9", "%C3%A9"},  // é, each byte apart
      {"\n\x7F\xFF", "%0A%7F%FF"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"1.2 (beta)", "1.2%20%28beta%29"},
      {"10.0.0.2:47000", "10.0.0.2%3A47000"},
  };
  for (const Case& c : cases) EXPECT_EQ(zvk::http::url_encode(c.in), c.out) << c.in;
  // The explicit length 3 keeps the zero byte inside the view; built from the bare literal, it
  // would stop after "a".
  EXPECT_EQ(zvk::http::url_encode(std::string_view("a\0b", 3)), "a%00b");
}

TEST(HttpGet, TrueOnlyFor200AndBodyReplacedEitherWay) {
  // Keeps a proxy named in the environment from taking the loopback requests.
  kit::EnvOverride no_proxy("no_proxy", "127.0.0.1");
  kit::HttpServer server;
  std::string body = "stale";
  server.reply_with({200, "ABC123 tok"});
  EXPECT_TRUE(zvk::http::get(server.base_url() + "/host?addr=-", body, 10));
  EXPECT_EQ(body, "ABC123 tok");
  server.reply_with({409, "full"});
  EXPECT_FALSE(zvk::http::get(server.base_url() + "/join?code=ABC123", body, 10));
  EXPECT_EQ(body, "full");
  body = "stale";
  EXPECT_FALSE(zvk::http::get("not a url", body, 10));
  EXPECT_EQ(body, "");
}
