#include <atomic>
#include <initializer_list>

#include "kit/fake_clock.h"
#include "n64os/timers.h"
#include "scenario.h"

using scenario::create;
using scenario::log_step;
using scenario::make_queue;
using scenario::queue_record;
using scenario::thread_record;

namespace {
constexpr std::uint32_t kOut = 0x80050000u;
constexpr std::uint32_t kTimerA = 0x80070000u, kTimerB = 0x80070040u;
constexpr std::uint64_t kMs = n64os::kCountPerSecond / 1000;

// Receipt times in ms since the clock's start, by message.
struct Receipt {
  std::uint32_t message;
  double ms;
  std::uint64_t retraces;
};
std::vector<Receipt> g_receipts;
int g_expected = 0;

void receive_timer_messages(std::uint8_t* rdram) {
  for (int i = 0; i < g_expected; ++i) {
    n64os::mq_receive(rdram, queue_record(0), kOut, 1);
    g_receipts.push_back({runtime::load_u32(rdram, kOut), double(n64os::uptime_ns()) / 1e6, n64os::retrace_count()});
  }
}

// Ends the test's wait, then parks the game thread on a queue nobody posts to.
void finish_and_park(std::uint8_t* rdram) {
  scenario::Stage::finish();
  n64os::mq_receive(rdram, queue_record(9), 0, 1);
}

struct Arming {
  std::uint32_t timer;
  std::uint64_t countdown, interval;
  std::uint32_t message;
};

// A game thread's whole run: arms the timers in order onto queue 0, takes the
// expected messages, then parks.
void arm_and_receive(std::uint8_t* rdram, std::initializer_list<Arming> armings) {
  make_queue(rdram, 0, 8);
  for (const Arming& a : armings) n64os::arm_timer(rdram, a.timer, a.countdown, a.interval, queue_record(0), a.message);
  receive_timer_messages(rdram);
  finish_and_park(rdram);
}

class Timers : public scenario::Stage {
 protected:
  void SetUp() override {
    Stage::SetUp();
    g_receipts.clear();
    n64os::start_timer_thread(rdram);
    n64os::reset_timers_for_tests();
  }
  void TearDown() override {
    n64os::reset_timers_for_tests();
    Stage::TearDown();
  }
  void play(int expected, runtime::GuestFunction* main) {
    g_expected = expected;
    run_boot([=](std::uint8_t* r) {
      create(r, 1, 10, main);
      n64os::thread_start(r, thread_record(1));
    });
    ASSERT_TRUE(wait_done(std::chrono::milliseconds(10000)));
  }
};
}  // namespace

TEST(Clock, CounterConversionHasNoOverflow) {
  struct Case {
    std::int64_t ticks, frequency, ns;
  } cases[] = {
      {12345, 10000000, 1234500},
      {24000000, 24000000, 1000000000},
      {36000000, 24000000, 1500000000},
      // A day of ticks at 24 MHz overflows ticks x 10^9 in 64 bits.
      {24000000LL * 86400, 24000000, 86400LL * 1000000000},
      {3579545LL * 100000 + 1, 3579545, 100000LL * 1000000000 + 279},
  };
  for (const Case& c : cases) EXPECT_EQ(n64os::counter_to_ns(c.ticks, c.frequency), c.ns) << c.ticks;
}

TEST(Clock, CountFollowsRetracesUnderDeterministicTime) {
  n64os::reset_vi_for_tests();
  kit::FakeClock clock;
  n64os::set_deterministic_time(true);
  for (int i = 0; i < 3; ++i) n64os::deterministic_retrace();
  EXPECT_EQ(n64os::retrace_count(), 3u);
  EXPECT_EQ(n64os::count_since_start(), 3u * 781250u);
  EXPECT_EQ(n64os::game_time(), 3u * 781250u);
  n64os::set_deterministic_time(false);
  n64os::reset_vi_for_tests();
}

TEST(Clock, WallCountIsMicrosecondsTimesFortySixPointEight) {
  kit::FakeClock clock;
  n64os::reset_clock_for_tests();
  clock.advance(1'000'000'000);
  EXPECT_EQ(n64os::count_since_start(), n64os::kCountPerSecond);
  clock.advance(999);  // below one microsecond: no count
  EXPECT_EQ(n64os::count_since_start(), n64os::kCountPerSecond);
  std::int64_t until = n64os::start_time() + 1'000'000'000 + 1'500'001;
  n64os::sleep_until(&until);  // rounded up to whole milliseconds
  EXPECT_EQ(clock.slept_ns(), 2'000'000);
  n64os::reset_clock_for_tests();
}

TEST_F(Timers, OneShotFiresOnceAndPeriodicCountsFromEachExpiry) {
  n64os::reset_clock_for_tests();
  play(5, [](std::uint8_t* rdram, runtime::CpuContext*) {
    arm_and_receive(rdram, {{kTimerA, 20 * kMs, 0, 1}, {kTimerB, 0, 30 * kMs, 2}});
  });
  ASSERT_EQ(g_receipts.size(), 5u);
  EXPECT_EQ(g_receipts[0].message, 1u);
  // Never early (by more than the 1 ms rounding); how late is the
  // machine's business, so there is no bound above.
  EXPECT_GE(g_receipts[0].ms, 19.0);
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(g_receipts[i].message, 2u);  // the one-shot never comes back
    // Each expiry counts from the one before, and may come 1 ms early:
    // receipts can only be later than that.
    EXPECT_GE(g_receipts[i].ms, i * 29.0) << i;
  }
}

TEST_F(Timers, RearmingAnArmedTimerReplacesItsDeadline) {
  n64os::reset_clock_for_tests();
  play(2, [](std::uint8_t* rdram, runtime::CpuContext*) {
    arm_and_receive(rdram, {{kTimerA, 10000 * kMs, 0, 7},
                            {kTimerB, 40 * kMs, 0, 4},
                            {kTimerA, 10 * kMs, 0, 3}});  // the last re-arms A while it is still armed
  });
  ASSERT_EQ(g_receipts.size(), 2u);
  // The re-armed deadline came first: had the old 10 s one stayed, B's
  // message would have come before any of A's.
  EXPECT_EQ(g_receipts[0].message, 3u);
  EXPECT_EQ(g_receipts[1].message, 4u);
  EXPECT_GE(g_receipts[1].ms, 39.0);
  // The old deadline is gone: nothing else fires.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(runtime::load_u32(rdram, queue_record(0) + n64os::mq_field::kCount), 0u);
}

TEST_F(Timers, DeterministicDeadlinesFollowRetracesAndEqualOnesFireInAddressOrder) {
  kit::FakeClock clock;  // retraces are paced by the clock: no real waiting
  n64os::set_deterministic_time(true);
  play(2, [](std::uint8_t* rdram, runtime::CpuContext*) {
    // Between retraces the count stands still, so both deadlines are equal.
    arm_and_receive(rdram, {{kTimerB, 2 * n64os::kCountPerRetrace, 0, 2},  //
                            {kTimerA, 2 * n64os::kCountPerRetrace, 0, 1}});
  });
  ASSERT_EQ(g_receipts.size(), 2u);
  EXPECT_EQ(g_receipts[0].message, 1u);
  EXPECT_EQ(g_receipts[1].message, 2u);
  // Two passes found nothing and made one retrace each; the timers came due
  // at the second.
  EXPECT_EQ(g_receipts[0].retraces, 2u);
  EXPECT_EQ(g_receipts[1].retraces, 2u);
  n64os::set_deterministic_time(false);
  n64os::reset_timers_for_tests();
}

namespace {
// Deterministic time with timer, SP and SI records kept when their queue is
// full; queue 0 has room for eight, queue 1 holds one and is full.
void keep_beside_a_full_queue(std::uint8_t* rdram) {
  n64os::set_deterministic_time(true);
  const bool keep[7] = {true, true, true, false, false, false, true};
  n64os::set_keep_when_full_kinds(keep);
  make_queue(rdram, 0, 8);
  make_queue(rdram, 1, 1);
  runtime::store_u32(rdram, queue_record(1) + n64os::mq_field::kCount, 1);
}
}  // namespace

TEST_F(Timers, DeterministicPassDeliversByKindPriority) {
  kit::FakeClock clock;
  keep_beside_a_full_queue(rdram);
  auto q0 = static_cast<std::int32_t>(queue_record(0)), q1 = static_cast<std::int32_t>(queue_record(1));
  n64os::post_host_message(q0, 4, false, n64os::kViMessage);
  n64os::post_host_message(q0, 0, false, n64os::kTimerMessage);
  n64os::post_host_message(q1, 40, false, n64os::kTimerMessage);  // full: kept for a later pass
  n64os::post_host_message(q1, 41, false, n64os::kViMessage);     // full: lost
  n64os::post_host_message(q0, 5, false, n64os::kPiMessage);
  n64os::post_host_message(q0, 2, false, n64os::kSiMessage);
  g_expected = 4;
  play(4, [](std::uint8_t* rdram, runtime::CpuContext*) {
    receive_timer_messages(rdram);
    // Room in queue 1: the kept timer message arrives with the next pass.
    runtime::store_u32(rdram, queue_record(1) + n64os::mq_field::kCount, 0);
    n64os::mq_receive(rdram, queue_record(1), kOut, 1);
    log_step(rdram, runtime::load_u32(rdram, kOut));
    EXPECT_EQ(n64os::mq_receive(rdram, queue_record(1), kOut, 0), -1);
    finish_and_park(rdram);
  });
  std::vector<std::uint32_t> order;
  for (const Receipt& r : g_receipts) order.push_back(r.message);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{5, 2, 4, 0}));  // PI, SI, VI, timer
  EXPECT_EQ(g_receipts[0].retraces, 0u);                        // a pass with messages makes no retrace
  EXPECT_EQ(steps(), (std::vector<std::uint32_t>{40}));
  n64os::set_deterministic_time(false);
}

// Kept records of a full queue come, one pass at a time as room opens, by
// kind first and in the order they came within a kind, across the passes
// that kept them: the order both peers of a session must agree on.
TEST_F(Timers, DeterministicKeptRecordsComeByKindThenArrivalAsRoomOpens) {
  kit::FakeClock clock;
  keep_beside_a_full_queue(rdram);
  auto q0 = static_cast<std::int32_t>(queue_record(0)), q1 = static_cast<std::int32_t>(queue_record(1));
  n64os::post_host_message(q1, 10, false, n64os::kTimerMessage);
  n64os::post_host_message(q1, 11, false, n64os::kSiMessage);
  n64os::post_host_message(q0, 0, false, n64os::kTimerMessage);
  g_expected = 1;
  play(1, [](std::uint8_t* rdram, runtime::CpuContext*) {
    receive_timer_messages(rdram);  // the first pass kept 10 and 11
    auto q1 = static_cast<std::int32_t>(queue_record(1));
    // Kept by a later pass: an older timer record still comes before them.
    n64os::post_host_message(q1, 12, false, n64os::kTimerMessage);
    n64os::post_host_message(q1, 13, false, n64os::kSpMessage);
    for (int i = 0; i < 4; ++i) {
      runtime::store_u32(rdram, queue_record(1) + n64os::mq_field::kCount, 0);  // room for one
      n64os::mq_receive(rdram, queue_record(1), kOut, 1);
      log_step(rdram, runtime::load_u32(rdram, kOut));
    }
    finish_and_park(rdram);
  });
  EXPECT_EQ(steps(), (std::vector<std::uint32_t>{11, 13, 10, 12}));  // SI, SP, then the timers oldest first
  n64os::set_deterministic_time(false);
}
