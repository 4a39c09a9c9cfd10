/*
 * Follows port mappings from the first request to their removal, against a scripted router on the
 * loopback address. start_mapping works in the background, so tests poll status_text or wait for a
 * number of requests before they look; map_port_with does the same work on the calling thread with
 * given candidates. An attempt reads the router's description, adds the mapping and asks for the
 * outside address, and leaving or exiting deletes what was added. Attempts carry a generation, so
 * that one overtaken by a later start or stop can clean up after itself. That state belongs to the
 * module and is shared by the tests, hence the fixture's resets.
 */
#include "zvk/netplay/upnp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "kit/http_server.h"
#include "kit/temp_folder.h"
#include "platform/time.h"
#include "zvk/netplay/upnp_texts.h"

namespace up = zvk::upnp;
using namespace std::chrono_literals;

namespace {
const std::string kType = "urn:schemas-upnp-org:service:WANIPConnection:1";

std::string description(const std::string& control_url) {
  return "<root><device><serviceList><service><serviceType>" + kType + "</serviceType><controlURL>" +
         control_url + "</controlURL></service></serviceList></device></root>";
}

// A router on 127.0.0.1: its description names the control endpoint /ctl,
// whose answers the test scripts per action (and, for AddPortMapping, per
// lease).
class FakeRouter {
 public:
  FakeRouter() {
    // The handler keeps a pointer to this object, so a FakeRouter must stay where it was built.
    server_.set_handler([this](const kit::HttpRequest& r) { return answer(r); });
  }
  std::string description_url() const { return server_.base_url() + "/desc.xml"; }
  std::string control_url() const { return server_.base_url() + "/ctl"; }
  void set_description(std::string text) {
    std::lock_guard lock(mutex_);
    description_ = std::move(text);
  }
  // Leases are matched by their text in the request, such as "7200", or "0" for a mapping without
  // expiry.
  void refuse_lease(const std::string& lease) {
    std::lock_guard lock(mutex_);
    refused_leases_[lease] = true;
  }
  void set_outside_address(std::string text) {
    std::lock_guard lock(mutex_);
    outside_ = std::move(text);
  }
  // AddPortMapping for this port is answered only after `hold` is released.
  void hold_add_for(std::uint16_t port) { held_port_ = port; }
  void release_hold() { released_ = true; }

  std::vector<kit::HttpRequest> requests() const { return server_.requests(); }
  // Gives one entry per request in order of arrival: "GET /desc.xml", "AddPortMapping 40000/7200".
  // An action without a port keeps its trailing blank, as in "GetExternalIPAddress ".
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const kit::HttpRequest& r : server_.requests())
      out.push_back(r.method == "GET" ? "GET " + r.target : action_of(r) + " " + argument(r));
    return out;
  }
  bool wait_for_requests(std::size_t n) const { return server_.wait_for_requests(n, 10s); }

 private:
  static std::string action_of(const kit::HttpRequest& r) {
    const std::string soap = r.header("SOAPAction");
    const std::size_t hash = soap.find('#');
    // The header value is quoted, so the name runs from after the hash to before the closing
    // quote. For "t#Add" with its quotes, size 7 and hash 2 give substr(3, 3), which is Add.
    return hash == std::string::npos ? soap : soap.substr(hash + 1, soap.size() - hash - 2);
  }
  // The port and lease a request names, for the action lists.
  static std::string argument(const kit::HttpRequest& r) {
    std::string out = up::xml_value(r.body, "NewExternalPort");
    const std::string lease = up::xml_value(r.body, "NewLeaseDuration");
    // DeletePortMapping names a port but no lease, so its entry has no slash.
    return lease.empty() ? out : out + "/" + lease;
  }
  kit::HttpReply answer(const kit::HttpRequest& r) {
    std::unique_lock lock(mutex_);
    // An empty description_ means the standard one, built at request time because it contains the
    // server's own address.
    if (r.method == "GET") return {200, description_.empty() ? description(control_url()) : description_};
    const std::string action = action_of(r);
    if (action == "AddPortMapping") {
      if (held_port_ != 0 && up::xml_value(r.body, "NewExternalPort") == std::to_string(held_port_)) {
        // The lock is dropped during the hold. Otherwise the requests of a second attempt would
        // block here too, and the test of a stale attempt could never see the second one finish.
        lock.unlock();
        while (!released_) std::this_thread::sleep_for(5ms);
        lock.lock();
      }
      // operator[] adds an entry for a lease not seen before, so this lookup writes to the map and
      // needs the lock.
      if (refused_leases_[up::xml_value(r.body, "NewLeaseDuration")]) return {500, "<s:Fault/>"};
      return {200, "<u:AddPortMappingResponse/>"};
    }
    if (action == "GetExternalIPAddress")
      return {200, "<NewExternalIPAddress>" + outside_ + "</NewExternalIPAddress>"};
    // Other actions, DeletePortMapping among them, succeed with an empty body.
    return {200, ""};
  }

  mutable std::mutex mutex_;
  std::string description_, outside_ = "203.0.113.5";
  std::map<std::string, bool> refused_leases_;
  // Atomic because the test's thread sets these two without the mutex while a handler may be
  // reading them.
  std::atomic<std::uint16_t> held_port_{0};
  std::atomic<bool> released_{false};
  // Declared last and so destroyed first, while the mutex and the fields used by answer() still
  // exist.
  kit::HttpServer server_;
};

// Waits for the attempt's sentence.
std::string settled_status() {
  // After ten seconds an empty string is returned, which the caller's comparison then reports as a
  // failure.
  const std::int64_t end = platform::time::monotonic_ns() + 10'000'000'000;
  while (platform::time::monotonic_ns() < end) {
    if (std::string s = up::status_text(); !s.empty()) return s;
    std::this_thread::sleep_for(5ms);
  }
  return {};
}

// Each test begins with no attempt and no mapping of an earlier one.
class Upnp : public ::testing::Test {
 protected:
  void SetUp() override { up::stop_mapping(); }
  void TearDown() override { up::unmap_at_exit(); }
  void point_at(const FakeRouter& router) { env_.emplace("KORVANE_UPNP", router.description_url()); }
  // Optional because the address is known only once a test has made its router. As a member of the
  // fixture, the override lasts through TearDown.
  std::optional<kit::EnvOverride> env_;
};
}  // namespace

TEST_F(Upnp, HostingMapsThePortAndLeavingRemovesIt) {
  FakeRouter router;
  point_at(router);
  up::start_mapping(40000, "192.168.1.20");
  EXPECT_EQ(settled_status(), "Your router opened UDP port 40000 for this game (UPnP).");
  // These three requests are a complete successful attempt; later tests count on that number.
  ASSERT_EQ(router.actions(), (std::vector<std::string>{"GET /desc.xml", "AddPortMapping 40000/7200",
                                                        "GetExternalIPAddress "}));
  // Index 1 is the AddPortMapping, after the description at 0.
  const kit::HttpRequest add = router.requests()[1];
  const std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:AddPortMapping xmlns:u=\"" +
      kType +
      "\"><NewRemoteHost></NewRemoteHost><NewExternalPort>40000</NewExternalPort><NewProtocol>UDP</NewProtocol>"
      "<NewInternalPort>40000</NewInternalPort><NewInternalClient>192.168.1.20</NewInternalClient><NewEnabled>1"
      "</NewEnabled><NewPortMappingDescription>Korvane netplay</NewPortMappingDescription><NewLeaseDuration>7200"
      "</NewLeaseDuration></u:AddPortMapping></s:Body></s:Envelope>";
  EXPECT_EQ(add.body, body);
  EXPECT_EQ(add.header("SOAPAction"), "\"" + kType + "#AddPortMapping\"");
  EXPECT_EQ(add.header("Content-Type"), "text/xml; charset=\"utf-8\"");

  up::stop_mapping();
  // The status is cleared by the time stop_mapping returns, but the removal may still be on its
  // way, so the test waits for the fourth request before reading it.
  EXPECT_EQ(up::status_text(), "");
  ASSERT_TRUE(router.wait_for_requests(4));
  EXPECT_EQ(router.actions().back(), "DeletePortMapping 40000");
  EXPECT_EQ(router.requests().back().body,
            up::soap_body("DeletePortMapping", kType,
                          "<NewRemoteHost></NewRemoteHost><NewExternalPort>40000</NewExternalPort>"
                          "<NewProtocol>UDP</NewProtocol>"));
}

TEST_F(Upnp, LeasesOutsideAddressesAndTheFallback) {
  struct Case {
    const char* what;
    std::vector<std::string> refused;
    std::string outside;
    std::vector<std::string> adds;
    std::string status, log;
  } cases[] = {
      {"no expiry when 7200 is refused", {"7200"}, "203.0.113.5", {"40000/7200", "40000/0"},
       "Your router opened UDP port 40000 for this game (UPnP).", "outside address 203.0.113.5"},
      {"both refused", {"7200", "0"}, "203.0.113.5", {"40000/7200", "40000/0"}, up::kNotOpened,
       "wouldn't forward UDP port 40000"},
      {"behind a provider's router", {}, "100.64.0.1", {"40000/7200"},
       "Your router opened UDP port 40000 for this game (UPnP), but it's behind another router or your internet "
       "provider's (its outside address is 100.64.0.1): players over the internet may still not get through.",
       "(outside address 100.64.0.1)"},
      {"no IPv4 outside address", {}, "2001:db8::1", {"40000/7200"},
       "Your router opened UDP port 40000 for this game (UPnP).", "(outside address unknown)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the status and mapping of the case before, which would otherwise still be there.
    up::stop_mapping();
    FakeRouter router;
    for (const std::string& lease : c.refused) router.refuse_lease(lease);
    router.set_outside_address(c.outside);
    ::testing::internal::CaptureStderr();
    // Runs on this thread, so status and log are complete when it returns. The generation is read
    // after stop_mapping, which makes this attempt the current one.
    up::map_port_with({up::generation(), 40000, "192.168.1.20"}, {router.description_url()});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(up::status_text(), c.status);
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    // "AddPortMapping " with its blank is 15 characters, so substr(15) leaves port and lease.
    // Their order matters: 7200 is tried first, and 0 only after a refusal.
    std::vector<std::string> adds;
    for (const std::string& a : router.actions())
      if (a.rfind("AddPortMapping ", 0) == 0) adds.push_back(a.substr(15));
    EXPECT_EQ(adds, c.adds);
  }
}

TEST_F(Upnp, ARefusingOrUnusableRouterGivesWayToTheNextCandidate) {
  FakeRouter refusing, elsewhere, good;
  // Both leases have to be refused, or the retry without expiry would succeed on this router.
  refusing.refuse_lease("7200");
  refusing.refuse_lease("0");
  // A first WAN service on another host gives the candidate up, even though
  // a later one would fit.
  elsewhere.set_description("<service><serviceType>" + kType +
                            "</serviceType><controlURL>http://10.9.9.9/ctl</controlURL></service><service>"
                            "<serviceType>" + kType + "</serviceType><controlURL>/ctl</controlURL></service>");
  up::map_port_with({up::generation(), 40001, "192.168.1.20"},
                    {refusing.description_url(), elsewhere.description_url(), good.description_url()});
  EXPECT_EQ(up::status_text(), "Your router opened UDP port 40001 for this game (UPnP).");
  // The description was fetched but no action followed, although the second service in it points
  // back to this router.
  EXPECT_EQ(elsewhere.actions(), (std::vector<std::string>{"GET /desc.xml"}));
  EXPECT_EQ(good.actions().size(), 3u);
}

// Counts its reads; each is a second after the last, so a search for
// routers, which reads the clock to bound its wait, ends at once.
struct CountingClock final : platform::time::TestClock {
  // Atomic so that a read from a background thread would be counted as well.
  std::atomic<std::int64_t> reads{0};
  // The first read gives one second, the second gives two, and so on.
  std::int64_t now_ns() override { return ++reads * 1'000'000'000; }
  void sleep_ns(std::int64_t) override {}
};

TEST_F(Upnp, WithoutAddressOrRouterSettingNothingIsTried) {
  CountingClock clock;
  // The module is handed a pointer to a local object, so it has to be cleared before the test
  // ends.
  platform::time::set_test_clock(&clock);
  EXPECT_TRUE(up::find_candidates("").empty());
  platform::time::set_test_clock(nullptr);
  EXPECT_EQ(clock.reads.load(), 0) << "a search for routers was made";
  // With no local address and no router named in the environment, the attempt must still settle on
  // a sentence instead of leaving the status empty.
  up::start_mapping(40002, "");
  EXPECT_EQ(settled_status(), up::kNotOpened);
}

TEST_F(Upnp, AStaleAttemptRemovesItsOwnMappingAndShowsNothing) {
  FakeRouter router;
  point_at(router);
  // Set before the attempt starts, or its request could be answered before the hold is in place.
  router.hold_add_for(40003);
  up::start_mapping(40003, "192.168.1.20");
  ASSERT_TRUE(router.wait_for_requests(2));  // the first AddPortMapping is held
  up::start_mapping(40004, "192.168.1.20");  // hosted again
  // The second attempt completes while the first is still held, so neither waits for the other.
  EXPECT_EQ(settled_status(), "Your router opened UDP port 40004 for this game (UPnP).");
  // Seven requests follow from this: description and add for 40003, three for the complete attempt
  // on 40004, then the first attempt's address query and its removal.
  router.release_hold();
  // The first attempt's mapping goes by itself; the second stays.
  ASSERT_TRUE(router.wait_for_requests(7));
  const std::vector<std::string> actions = router.actions();
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "DeletePortMapping 40003"), 1);
  // A removal aimed at whichever mapping is current would close the port now in use.
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "DeletePortMapping 40004"), 0);
  EXPECT_EQ(up::status_text(), "Your router opened UDP port 40004 for this game (UPnP).");
}

TEST_F(Upnp, LeavingDuringTheAttemptLeavesNoStatusAndNoMapping) {
  FakeRouter router;
  point_at(router);
  router.hold_add_for(40005);
  up::start_mapping(40005, "192.168.1.20");
  ASSERT_TRUE(router.wait_for_requests(2));
  // Nothing has been confirmed as mapped yet, so the attempt itself has to notice the stop and
  // delete its mapping once the router answers.
  up::stop_mapping();
  router.release_hold();
  ASSERT_TRUE(router.wait_for_requests(4));  // its outside address, then the removal
  EXPECT_EQ(router.actions().back(), "DeletePortMapping 40005");
  // Gives a late status time to appear. Without the pause the check could pass simply because it
  // came too early.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(up::status_text(), "");
}

TEST_F(Upnp, AtExitTheMappingIsRemovedBeforeReturning) {
  FakeRouter router;
  point_at(router);
  up::start_mapping(40006, "192.168.1.20");
  ASSERT_FALSE(settled_status().empty());
  up::unmap_at_exit();
  // Checked without waiting, unlike after stop_mapping: the removal must be finished when the call
  // returns, since the process may end right after it.
  EXPECT_EQ(router.actions().back(), "DeletePortMapping 40006");
  up::unmap_at_exit();  // nothing recorded any more
  // Description, add, address and one removal make four; a second removal would be the fifth.
  EXPECT_EQ(router.requests().size(), 4u);
}

TEST(UpnpExit, ProgramEndsCleanlyWhileAnAttemptWaitsOnTheRouter) {
  // In this style the child process starts the program afresh and runs just this test up to the
  // statement, so threads and module state left by earlier tests don't carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A router that never answers its description: the attempt is in
        // its 3 s wait when the program ends. Made before the module's
        // state, the router is destroyed after it at exit, and closing its
        // connections wakes the attempt just then.
        static kit::HttpServer silent;
        silent.reply_with({.stall = true});
        kit::EnvOverride env("KORVANE_UPNP", silent.base_url() + "/desc.xml");
        up::start_mapping(40007, "192.168.1.20");
        silent.wait_for_requests(1, 10s);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
