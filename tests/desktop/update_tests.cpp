// The update check: reading versions and tags, and whole checks against a
// loopback release service.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kit/http_server.h"
#include "kit/temp_folder.h"
#include "zvk/update.h"

namespace {
using zvk::update::is_newer;
using zvk::update::tag_from;
using zvk::update::version_list;

TEST(VersionList, ReadsUpToFourNumbersOfAtMostSixDigits) {
  struct Case {
    const char* text;
    std::vector<int> list;
  };
  const Case cases[] = {
      {"1.2.3-beta", {1, 2, 3}}, {"v0.1.10", {0, 1, 10}}, {"1.2.3.4.5", {1, 2, 3, 4}},
      {"1234567.1", {123456}},   {"release", {}},         {"", {}},
      {"1..2", {1}},             {"x7.8", {7, 8}},
  };
  for (const Case& c : cases) EXPECT_EQ(version_list(c.text), c.list) << c.text;
}

TEST(VersionList, ComparesElementByElementWithMissingOnesAsZero) {
  struct Case {
    const char* tag;
    const char* running;
    bool newer;
  };
  const Case cases[] = {
      {"v1.2.10", "1.2.9", true}, {"1.2", "1.2.0", false},  {"1.2.0", "1.2", false},
      {"1.3.0-rc1", "1.2.9", true}, {"0.9", "1.0.0", false}, {"1.2.0.1", "1.2", true},
      {"abc", "1.0.0", false},    {"2.0", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_newer(c.tag, c.running), c.newer) << c.tag << " vs " << c.running;
}

TEST(ReleaseTag, IsTheTopLevelMembersValue) {
  struct Case {
    const char* body;
    const char* tag;
  };
  const Case cases[] = {
      {R"({"id": 5, "tag_name": "v1.2.3", "name": "x"})", "v1.2.3"},
      {R"({"tag_name": "v1.2.3-abcdefghijklmnopqrstuvwxyz"})", "v1.2.3-abcdefghijklmnopq"},
      {R"({"tag_name": "v1 .2/3!"})", "v1.23"},  // other characters are skipped
      // A nested "tag_name" (the author's, an asset's) is not the release's,
      // wherever it stands.
      {R"({"author": {"tag_name": "v9.9.9"}, "tag_name": "v1.0.6"})", "v1.0.6"},
      {R"({"tag_name": "v1.0.6", "assets": [{"tag_name": "v9.9.9"}]})", "v1.0.6"},
      {R"({"assets": [{"tag_name": "v9.9.9"}], "tag_name": "v1.0.6"})", "v1.0.6"},
      {R"({"author": {"tag_name": "v9.9.9"}})", ""},
      {R"([{"tag_name": "v9.9.9"}])", ""},
      {R"({"name": "tag_name", "tag": "v9.9.9"})", ""},  // a value, not a member's name
      {R"({"tag_name": 7, "x": "v9.9.9"})", ""},          // not a text
      {R"({"tag_name": "v1.0.6", "tag_name": "v9.9.9"})", "v1.0.6"},
      // Anything but one whole document: nothing.
      {R"({"tag_name": v9.9})", ""},
      {R"({"tag_name":)", ""},
      {R"({"tag_name": "v1.1)", ""},  // its closing quote never came
      {R"({"tag_name": "v1.1"})", "v1.1"},
      {R"({"tag_name": "v1.1", "name")", ""},
      {R"({"tag_name": "v1.1"} {"tag_name": "v9.9"})", ""},
      {R"(xx "tag_name" "v9.9")", ""},
      {R"("tag")", ""},
      {R"({"name": "v1.2.3"})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tag_from(c.body), c.tag) << c.body;
}

// A release answer as the service gives one: long notes and many assets of
// about 2 KB each (their uploader carrying a "tag_name" of its own), the
// release's own tag first or last, grown to at least `bytes`.
std::string release_answer(std::size_t bytes, const std::string& tag, bool tag_first) {
  std::string text = "{";
  if (tag_first) text += R"("tag_name": ")" + tag + R"(", )";
  text += R"("body": ")" + std::string(2000, 'n') + R"(", "assets": [)";
  const std::string label(1900, 'l');
  for (int i = 0; text.size() + 200 < bytes; ++i)
    text += std::string(i == 0 ? "" : ", ") + R"({"id": )" + std::to_string(i) + R"(, "label": ")" + label +
            R"(", "uploader": {"login": "bot", "tag_name": "v9.9.9"}})";
  text += "]";
  if (!tag_first) text += R"(, "tag_name": ")" + tag + R"(")";
  return text + "}";
}

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override { zvk::update::reset_for_tests(); }
  void TearDown() override { zvk::update::reset_for_tests(); }
  std::string check(const kit::HttpServer& server, const std::string& running) {
    kit::EnvOverride url("KORVANE_RELEASES", server.base_url() + "/latest");
    zvk::update::check_thread(running);
    return zvk::update::newest_version();
  }
};

TEST_F(UpdateCheck, TakesOnlyANewerTagFromAGoodAnswer) {
  kit::HttpServer server;
  struct Case {
    int status;
    const char* body;
    const char* newest;
  };
  const Case cases[] = {
      {200, R"({"tag_name": "v1.3.0-rc1"})", "1.3.0"},
      {200, R"({"tag_name": "v1.2.9"})", ""},
      {500, R"({"tag_name": "v9.0.0"})", ""},
      {200, R"({"name": "nothing to see"})", ""},
  };
  for (const Case& c : cases) {
    zvk::update::reset_for_tests();
    server.reply_with({c.status, c.body});
    EXPECT_EQ(check(server, "1.2.9"), c.newest) << c.body << " " << c.status;
  }
}

// An answer the network cut short is no answer: its tag may be cut too
// ("v1.1" of a real v1.10.0), so nothing is taken from it.
TEST_F(UpdateCheck, AnAnswerCutShortGivesNothing) {
  kit::HttpServer server;
  server.reply_with({.raw = "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n{\"tag_name\":\"v1.1"});
  EXPECT_EQ(check(server, "1.0.0"), "");
}

// HTTP cannot see every cut: a close with no length ends a body anywhere,
// and a body past the reader's cap is cut at a byte count. Only a whole
// JSON document answers, so a tag cut short ("v1.1" of a v1.10.0) is never
// taken; the same replies whole are.
TEST_F(UpdateCheck, ADocumentCutWhereHttpCannotSeeItGivesNothing) {
  const std::string close = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* what;
    kit::HttpReply reply;
    const char* running;
    const char* newest;
  };
  const Case cases[] = {
      {"closed mid-tag", {.raw = close + R"({"tag_name":"v1.1)"}, "1.0.5", ""},
      {"closed mid-document", {.raw = close + R"({"tag_name":"v1.1", "name")"}, "1.0.5", ""},
      {"closed whole", {.raw = close + R"({"tag_name":"v1.1"})"}, "1.0.5", "1.1"},
      {"past the cap", {200, release_answer(zvk::update::kMaxReleaseAnswerBytes + 65536, "v3.10.0", false)}, "3.2.0",
       ""},
  };
  kit::HttpServer server;
  for (const Case& c : cases) {
    zvk::update::reset_for_tests();
    server.reply_with(c.reply);
    EXPECT_EQ(check(server, c.running), c.newest) << c.what;
  }
}

// Real answers run to hundreds of KiB: one of 200 KiB gives its release's
// tag whether it comes first or last, never an uploader's nested one; so
// does one just under the cap, the largest an honest release makes.
TEST_F(UpdateCheck, ALongAnswerGivesItsTopLevelTag) {
  struct Case {
    std::size_t bytes;
    bool tag_first;
  };
  const Case cases[] = {
      {200 * 1024, true}, {200 * 1024, false}, {zvk::update::kMaxReleaseAnswerBytes - 4096, false}};
  kit::HttpServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + (c.tag_first ? " first" : " last"));
    const std::string body = release_answer(c.bytes, "v1.0.6", c.tag_first);
    ASSERT_GE(body.size(), c.bytes);
    ASSERT_LE(body.size(), zvk::update::kMaxReleaseAnswerBytes);
    zvk::update::reset_for_tests();
    server.reply_with({200, body});
    EXPECT_EQ(check(server, "1.0.5"), "1.0.6");
  }
}

TEST_F(UpdateCheck, OnlyTheFirstStartChecks) {
  kit::HttpServer server;
  server.reply_with({200, R"({"tag_name": "v2.0.0"})"});
  kit::EnvOverride url("KORVANE_RELEASES", server.base_url() + "/latest");
  zvk::update::set_current_version("1.0.0");
  zvk::update::start_check();
  zvk::update::start_check();
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(10)));
  for (int i = 0; i < 200 && zvk::update::newest_version().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(zvk::update::newest_version(), "2.0.0");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdateCheck, AnUntrustedCertificateGivesNothing) {
  kit::TempFolder folder;
  const kit::TlsIdentity id = kit::make_tls_identity(folder.path());
  kit::HttpServer server({}, &id);
  server.reply_with({200, R"({"tag_name": "v2.0.0"})"});
  EXPECT_EQ(check(server, "1.0.0"), "");
}

TEST_F(UpdateCheck, NoAddressMeansNoCheck) {
  kit::EnvOverride url("KORVANE_RELEASES", std::nullopt);
  zvk::update::check_thread("1.0.0");
  EXPECT_EQ(zvk::update::newest_version(), "");
}
}  // namespace
