/*
 * Drives a session's join-code client against a local HTTP server and a local STUN responder. The
 * fixture points the client's environment variables at both, so a Getting learns its public
 * address over UDP, then sends it with the local one in a host or join request. That work runs in
 * the background: tests wait for its done flag and read the outcome under its mutex. Close, list
 * and poll requests are judged by the exact target received, by what the service then answers, or
 * by no connection being made at all.
 */
#include "zvk/netplay/join_code.h"

#include <gtest/gtest.h>

#include "kit/http_server.h"
#include "kit/join_code_service.h"
#include "kit/stun_servers.h"
#include "kit/temp_folder.h"
#include "platform/time.h"
#include "zvk/netplay/session.h"

namespace np = zvk::netplay;
using Bytes = std::vector<std::uint8_t>;

namespace {
// A STUN server that answers at once with 198.51.100.9:5000, so that each
// Getting is quick and its public address known.
Bytes quick_answer(const Bytes& r) {
  // Keeps just the request's 20-byte header, so its transaction ID (bytes 8 to 19) comes back
  // unchanged and the client can match the answer. The request must be at least that long.
  Bytes a(r.begin(), r.begin() + 20);
  a[0] = a[1] = 0x01;
  // The length counts what follows the header: 4 bytes of attribute header and 8 of value.
  a[3] = 12;
  // A MAPPED-ADDRESS attribute: type 1, length 8, family 1 for IPv4, then the port in network
  // order, 0x1388 = 5000, and the four address bytes.
  const Bytes attr{0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x13, 0x88, 198, 51, 100, 9};
  a.insert(a.end(), attr.begin(), attr.end());
  return a;
}

// Member order matters: the responder and server come before what reads their addresses, and the
// session comes last, so it is destroyed first, while both are still up.
struct JoinCodeTest : testing::Test {
  kit::EnvOverride no_proxy{"no_proxy", "127.0.0.1"};
  kit::UdpResponder stun{[](const Bytes& r) { return std::vector<Bytes>{quick_answer(r)}; }};
  kit::EnvOverride stun_env{"KORVANE_STUN", stun.host_port()};
  kit::HttpServer server;
  std::optional<kit::EnvOverride> matchmaker;
  np::Session s;

  JoinCodeTest() {
    // The extra slashes put the trimming in every request's path: a host request must ask for
    // /svc/host, not /svc///host.
    matchmaker.emplace("KORVANE_MATCHMAKER", server.base_url() + "/svc//");
    s.build_hash = 0x0a1b2c3d;
    s.version_text = "1.4.2 (3fa9c01)";
    s.session_socket = platform::net::Socket::udp();
    s.session_socket.bind(*platform::net::ipv4("127.0.0.1", 0));
    s.session_socket.set_nonblocking();
    platform::net::set_local_ipv4_for_tests("192.168.1.20");
  }
  // The override belongs to the process, not the session, so left in place it would leak into
  // later tests.
  ~JoinCodeTest() override { platform::net::set_local_ipv4_for_tests(std::nullopt); }

  // The colon is already escaped, since this goes into expected query strings.
  std::string local() const { return "192.168.1.20%3A" + std::to_string(kit::port_of(s.session_socket)); }

  // Waits for the current Getting's outcome.
  void wait_done() {
    // About 15 seconds at most. The lock is released before each sleep so that the working thread
    // can set its result.
    for (int i = 0; i < 1500; ++i) {
      {
        std::lock_guard lock(s.getting_request->mutex);
        if (s.getting_request->done) return;
      }
      platform::time::sleep_ms(10);
    }
    FAIL() << "the Getting never finished";
  }
  template <class F>
  bool eventually(F f) {
    for (int i = 0; i < 1500 && !f(); ++i) platform::time::sleep_ms(10);
    // The condition runs once more after the loop, so it must bear repeated calls and stay true
    // once it has been.
    return f();
  }
};
}  // namespace

TEST_F(JoinCodeTest, BaseUrlLosesTrailingSlashesAndASlashAloneMeansNoService) {
  EXPECT_EQ(np::matchmaker_url(), server.base_url() + "/svc");
  kit::EnvOverride slash("KORVANE_MATCHMAKER", "/");
  EXPECT_EQ(np::matchmaker_url(), "");
  np::request_public_list(s);
  std::vector<np::PublicGame> list;
  EXPECT_EQ(np::public_games(s, list), 0);
  s.current_code = "ABC123";
  s.code_token = "tok";
  np::close_code(s);
  EXPECT_EQ(s.current_code, "");
  // A request sent by mistake would go out in the background, so it gets time to show up before
  // connections are counted.
  platform::time::sleep_ms(100);
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(JoinCodeTest, TargetsAreExact) {
  server.reply_with({200, "ABC123 tok\r\n"});
  s.public_game = true;
  s.public_name = "My game & co";
  testing::internal::CaptureStderr();
  np::start_getting(s, true, "");
  wait_done();
  s.public_game = false;
  np::start_getting(s, false, "XYZ789");
  wait_done();
  const std::string log = testing::internal::GetCapturedStderr();
  s.current_code = "ABC123";
  s.code_token = "t/k";
  np::close_code(s);
  np::request_public_list(s);
  ASSERT_TRUE(server.wait_for_requests(4, std::chrono::seconds(10)));
  const std::string addr = "addr=198.51.100.9%3A5000&local=" + local() + "&v=0a1b2c3d&vn=1.4.2%20%283fa9c01%29";
  std::vector<std::string> targets;
  for (const auto& r : server.requests()) targets.push_back(r.target);
  // The two Gettings were waited for in turn, so their order is fixed. Close and list run side by
  // side and may arrive either way round, so only those are sorted.
  std::sort(targets.begin() + 2, targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/svc/host?" + addr + "&public=1&name=My%20game%20%26%20co",
                         "/svc/join?code=XYZ789&" + addr,
                         "/svc/close?code=ABC123&token=t%2Fk",
                         "/svc/list?v=0a1b2c3d",
                     }));
  EXPECT_NE(log.find("[NET] join code service: answered (hosting, us 198.51.100.9:5000 / 192.168.1.20:" +
                     std::to_string(kit::port_of(s.session_socket)) + ")\n"),
            std::string::npos)
      << log;
}

TEST_F(JoinCodeTest, OutcomesOfALookup) {
  struct Case {
    int status;
    const char* body;
    bool ok;
    std::string error;
  } cases[] = {
      {409, "full", false, "That game is full."},
      {404, "no game", false, "No game with that join code. Check it with the host (codes last 15 minutes)."},
      {409, "version 1.2 (beta)", false,
       "The host has Korvane 1.2 (beta); you have 1.4.2 (3fa9c01). Everyone needs the same one."},
      {409, "version <b>", false, "The host has Korvane b; you have 1.4.2 (3fa9c01). Everyone needs the same one."},
      {409, "version", false, "The host has a different version of Korvane. Everyone needs the same one."},
      {500, "", false, "Couldn't reach the join code service. Check your internet connection, or join by address."},
      {200, "full", true, ""},  // an address list with no address in it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server.reply_with({c.status, c.body});
    np::start_getting(s, false, "XYZ789");
    wait_done();
    std::lock_guard lock(s.getting_request->mutex);
    // Success here follows the status, not the body: "full" fails with 409 but passes with 200.
    EXPECT_EQ(s.getting_request->ok, c.ok);
    // The answer is kept as received; only the error text is cleaned, so "version <b>" stays whole
    // here and shows as "b" there.
    EXPECT_EQ(s.getting_request->answer, c.body);
    EXPECT_EQ(s.getting_request->error_text, c.error);
  }
}

TEST_F(JoinCodeTest, TimeoutGivesTheUnreachableText) {
  EXPECT_EQ(np::getting_error_text(s, ""), np::getting_error_text(s, "anything else"));
  // The stalled server is reached through a Getting whose request is let
  // go: the test ends with it still running.
  server.reply_with({200, "", {}, 0, std::chrono::milliseconds(0), std::chrono::milliseconds(0), true});
  np::start_getting(s, true, "");
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(10)));
  // The session gives up its reference in mid-request, so the running thread has to keep the
  // Getting alive by itself.
  s.getting_request.reset();
}

TEST_F(JoinCodeTest, StunFinishesBeforeTheRequestGoesOut) {
  std::shared_ptr<np::Getting> seen;
  std::atomic<bool> finished_first{false};
  server.set_handler([&](const kit::HttpRequest&) {
    std::lock_guard lock(seen->mutex);
    // Sampled while the request is being answered. STUN has to be over by then, because the
    // request carries the public address it found.
    finished_first = seen->stun_finished && !seen->done;
    return kit::HttpReply{200, "ABC123 tok"};
  });
  np::start_getting(s, true, "");
  seen = s.getting_request;
  wait_done();
  EXPECT_TRUE(finished_first);
}

TEST_F(JoinCodeTest, AThreadThatCannotStartFailsAtOnce) {
  np::fail_thread_starts_for_tests(true);
  np::start_getting(s, true, "");
  auto list = np::start_asking(server.base_url() + "/x");
  np::fail_thread_starts_for_tests(false);
  {
    std::lock_guard lock(s.getting_request->mutex);
    // Leaving a lobby waits for this flag, so it must be set even when no thread ever ran.
    EXPECT_TRUE(s.getting_request->stun_finished);
    EXPECT_TRUE(s.getting_request->done);
    EXPECT_FALSE(s.getting_request->ok);
    EXPECT_EQ(s.getting_request->error_text,
              "Couldn't reach the join code service. Check your internet connection, or join by address.");
  }
  std::lock_guard lock(list->mutex);
  EXPECT_TRUE(list->done);
  EXPECT_FALSE(list->ok);
}

TEST_F(JoinCodeTest, PublicListIsAskedOnceAndTakenIn) {
  std::string answer;
  for (int i = 0; i < 25; ++i) answer += "GAME" + std::to_string(10 + i) + "\t2\tGame " + std::to_string(i) + "\n";
  // The 300 ms delay keeps the first request unanswered while the second is made, which must then
  // send nothing.
  server.reply_with({200, answer, {}, 0, std::chrono::milliseconds(0), std::chrono::milliseconds(300)});
  np::request_public_list(s);
  np::request_public_list(s);
  std::vector<np::PublicGame> list;
  EXPECT_EQ(np::public_games(s, list), 1);
  ASSERT_TRUE(eventually([&] { return np::public_games(s, list) == 2; }));
  EXPECT_EQ(list.size(), 20u);
  // Codes run from GAME10 to GAME34, but only the first 20 rows are kept, so the last is 10 + 19 =
  // 29.
  EXPECT_EQ(list[19].code, "GAME29");
  EXPECT_EQ(server.requests().size(), 1u);

  // The body holds a valid row on purpose: with a 500 it must be ignored, and the earlier list
  // emptied.
  server.reply_with({500, "GAME10\t2\tx\n"});
  np::request_public_list(s);
  ASSERT_TRUE(eventually([&] { return np::public_games(s, list) == 3; }));
  EXPECT_TRUE(list.empty());
}

TEST(PublicList, SkipsMalformedRowsAndCleansNames) {
  // Kept rows have two tabs, one to three players and a six-character code of letters and digits
  // with at least one letter. Names lose characters such as < and >, are cut to 24, and may be
  // empty.
  const auto rows = np::parse_public_list(
      "ABC123\t0\tnobody\n"
      "ABC123\t4\tfull\n"
      "ABC12\t2\tshort code\n"
      "123456\t2\tno letter\n"
      "ABC123\t2 one tab\n"
      "AB-123\t2\tmark in code\n"
      "ABC123\t3\tMy game <1>!\n"
      "xyz789\t1\tA name that is far longer than twenty-four\r\n"
      "\n"
      "QRS456\t2\t\n");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].code, "ABC123");
  EXPECT_EQ(rows[0].players, 3);
  EXPECT_EQ(rows[0].name, "My game 1!");
  EXPECT_EQ(rows[1].code, "xyz789");
  EXPECT_EQ(rows[1].name, "A name that is far longe");
  EXPECT_EQ(rows[2].name, "");
}

TEST_F(JoinCodeTest, CloseOnAJoinerSendsNothing) {
  // A joiner may have a request pending but holds no code of its own, so closing drops the request
  // and has nothing to tell the service.
  s.poll_request = std::make_shared<np::Asking>();
  np::close_code(s);
  EXPECT_FALSE(s.poll_request);
  platform::time::sleep_ms(100);
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(JoinCodeTest, FakeServiceJoinsAPeerByCode) {
  kit::JoinCodeService service;
  kit::EnvOverride url("KORVANE_MATCHMAKER", service.base_url());
  np::start_getting(s, true, "");
  wait_done();
  std::string code, token;
  {
    std::lock_guard lock(s.getting_request->mutex);
    ASSERT_TRUE(s.getting_request->ok);
    const std::string& a = s.getting_request->answer;
    code = a.substr(0, a.find(' '));
    token = a.substr(a.find(' ') + 1);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  }
  EXPECT_EQ(code.size(), 6u);
  // The session looks up its own code, so the addresses it gets back are the ones it registered.
  np::start_getting(s, false, code);
  wait_done();
  {
    std::lock_guard lock(s.getting_request->mutex);
    ASSERT_TRUE(s.getting_request->ok);
    EXPECT_EQ(s.getting_request->answer,
              "198.51.100.9:5000 192.168.1.20:" + std::to_string(kit::port_of(s.session_socket)));
  }
  // The host's side of the exchange: the poll returns the addresses of whoever looked the code up,
  // here the same session again.
  auto poll = np::start_asking(service.base_url() + "/poll?code=" + code + "&token=" + token + "&players=1");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(poll->mutex);
    return poll->done;
  }));
  std::lock_guard poll_lock(poll->mutex);
  EXPECT_EQ(poll->answer, "198.51.100.9:5000 192.168.1.20:" + std::to_string(kit::port_of(s.session_socket)));
  s.current_code = code;
  s.code_token = token;
  np::close_code(s);
  // The close request runs in the background, so the lookup below has to wait until the service
  // has dropped the code.
  ASSERT_TRUE(eventually([&] { return !service.has_code(code); }));
  np::start_getting(s, false, code);
  wait_done();
  std::lock_guard lock(s.getting_request->mutex);
  EXPECT_EQ(s.getting_request->answer, "no game");
}
