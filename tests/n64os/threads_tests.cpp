// Game-thread scenarios written in the translated-code scheme: each entry
// function is registered under a game address and logs its steps into game
// memory; the order of the log is the order in which threads held the
// processor.
#include <atomic>
#include <cstring>
#include <thread>

#include "scenario.h"

using scenario::create;
using scenario::log_step;
using scenario::make_queue;
using scenario::queue_record;
using scenario::thread_record;
using V = std::vector<std::uint32_t>;

namespace {
constexpr std::uint32_t kOut = 0x80050000u;  // where receives store their message

// A thread that logs 100 x its id and ends; the last one of a scenario finishes it.
void log_and_end(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  log_step(rdram, 100u * static_cast<std::uint32_t>(n64os::thread_get_id(rdram, 0)));
  if (ctx->r4 == 1) scenario::Stage::finish();
}

void block_forever(std::uint8_t* rdram) { n64os::mq_receive(rdram, queue_record(9), 0, 1); }

class Threads : public scenario::Stage {
 protected:
  void SetUp() override {
    Stage::SetUp();
    make_queue(rdram, 9, 1);  // a queue nothing ever sends to
  }
  void boot_with(std::int32_t priority, runtime::GuestFunction* main) {
    run_boot([=](std::uint8_t* r) {
      create(r, 1, priority, main);
      n64os::thread_start(r, thread_record(1));
    });
    ASSERT_TRUE(wait_done());
  }
};
}  // namespace

TEST_F(Threads, StartOrderFollowsPriorityAndEqualPrioritiesRunLatestFirst) {
  boot_with(50, [](std::uint8_t* rdram, runtime::CpuContext*) {
    create(rdram, 2, 10, log_and_end, 1);
    create(rdram, 3, 30, log_and_end);
    create(rdram, 4, 20, log_and_end);
    create(rdram, 5, 20, log_and_end);
    for (int n = 2; n <= 5; ++n) n64os::thread_start(rdram, thread_record(n));
    log_step(rdram, 101);
    block_forever(rdram);
  });
  EXPECT_EQ(steps(), (V{101, 300, 500, 400, 200}));
}

TEST_F(Threads, OnlyAStrictlyHigherPriorityPreemptsAtStart) {
  boot_with(10, [](std::uint8_t* rdram, runtime::CpuContext*) {
    create(rdram, 2, 10, log_and_end, 1);
    n64os::thread_start(rdram, thread_record(2));
    log_step(rdram, 101);  // equal priority: the start returned first
    create(rdram, 3, 11, log_and_end);
    n64os::thread_start(rdram, thread_record(3));
    log_step(rdram, 102);  // thread 3 ran and ended before the start returned
    block_forever(rdram);
  });
  EXPECT_EQ(steps(), (V{101, 300, 102, 200}));
}

TEST_F(Threads, RaisingAndLoweringPriorities) {
  boot_with(10, [](std::uint8_t* rdram, runtime::CpuContext*) {
    create(rdram, 2, 5, log_and_end);
    n64os::thread_start(rdram, thread_record(2));
    n64os::thread_set_priority(rdram, thread_record(2), 20);  // outranks the caller: switches at once
    log_step(rdram, 101);
    create(rdram, 3, 8, log_and_end);
    n64os::thread_start(rdram, thread_record(3));
    n64os::thread_set_priority(rdram, 0, 12);  // raising the caller never switches
    n64os::thread_set_priority(rdram, 0, 12);
    log_step(rdram, 102);
    n64os::thread_set_priority(rdram, 0, 5);  // below the head: switches at once
    log_step(rdram, 103);
    EXPECT_EQ(n64os::thread_get_priority(rdram, 0), 5);
    EXPECT_EQ(n64os::thread_get_id(rdram, 0), 1);
    scenario::Stage::finish();
    block_forever(rdram);
  });
  EXPECT_EQ(steps(), (V{200, 101, 102, 300, 103}));
}

TEST_F(Threads, BlockingSendToAFullQueueWaitsForRoom) {
  boot_with(30, [](std::uint8_t* rdram, runtime::CpuContext*) {
    make_queue(rdram, 0, 1);
    create(rdram, 2, 20, [](std::uint8_t* r, runtime::CpuContext*) {
      EXPECT_EQ(n64os::mq_send(r, queue_record(0), 1, 1), 0);
      log_step(r, 201);
      EXPECT_EQ(n64os::mq_send(r, queue_record(0), 2, 1), 0);  // full: waits for room
      log_step(r, 202);
    });
    create(rdram, 3, 10, [](std::uint8_t* r, runtime::CpuContext*) {
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(n64os::mq_receive(r, queue_record(0), kOut, 1), 0);
        log_step(r, 300 + runtime::load_u32(r, kOut));
      }
      scenario::Stage::finish();
    });
    n64os::thread_start(rdram, thread_record(2));
    n64os::thread_start(rdram, thread_record(3));
    block_forever(rdram);
  });
  // The receive makes the sender runnable and, as it outranks the receiver,
  // switches to it before the receive returns.
  EXPECT_EQ(steps(), (V{201, 202, 301, 302}));
}

TEST_F(Threads, JamAndReceiveIntoAddressZero) {
  boot_with(10, [](std::uint8_t* rdram, runtime::CpuContext*) {
    make_queue(rdram, 0, 3);
    EXPECT_EQ(n64os::mq_send(rdram, queue_record(0), 1, 0), 0);
    EXPECT_EQ(n64os::mq_send(rdram, queue_record(0), 2, 0), 0);
    EXPECT_EQ(n64os::mq_jam(rdram, queue_record(0), 9, 0), 0);
    // First index 0: the jam writes slot capacity - 1 and makes it the first.
    EXPECT_EQ(runtime::load_u32(rdram, queue_record(0) + n64os::mq_field::kFirst), 2u);
    EXPECT_EQ(runtime::load_u32(rdram, scenario::queue_array(0) + 8), 9u);
    EXPECT_EQ(n64os::mq_send(rdram, queue_record(0), 3, 0), -1);  // full, not blocking
    runtime::store_u32(rdram, kOut, 0xAAAA);
    EXPECT_EQ(n64os::mq_receive(rdram, queue_record(0), 0, 0), 0);  // the jammed 9, discarded
    EXPECT_EQ(runtime::load_u32(rdram, kOut), 0xAAAAu);
    for (std::uint32_t want : {1u, 2u}) {
      EXPECT_EQ(n64os::mq_receive(rdram, queue_record(0), kOut, 0), 0);
      EXPECT_EQ(runtime::load_u32(rdram, kOut), want);
    }
    runtime::store_u32(rdram, kOut, 0xBBBB);
    EXPECT_EQ(n64os::mq_receive(rdram, queue_record(0), kOut, 0), -1);  // empty
    EXPECT_EQ(runtime::load_u32(rdram, kOut), 0xBBBBu);
    EXPECT_EQ(n64os::mq_receive(rdram, queue_record(0), kOut, 2), -1);  // only mode 1 blocks
    scenario::Stage::finish();
    block_forever(rdram);
  });
}

TEST_F(Threads, DestroyingAWaitingThreadAndOneNeverStarted) {
  boot_with(10, [](std::uint8_t* rdram, runtime::CpuContext*) {
    make_queue(rdram, 0, 2);
    create(rdram, 2, 20, [](std::uint8_t* r, runtime::CpuContext*) {
      log_step(r, 201);
      n64os::mq_receive(r, queue_record(0), kOut, 1);
      log_step(r, 202);  // never: destroyed while it waits
    });
    n64os::thread_start(rdram, thread_record(2));
    EXPECT_EQ(n64os::thread_list_head(rdram, queue_record(0)), thread_record(2));
    n64os::thread_destroy(rdram, thread_record(2));
    EXPECT_TRUE(n64os::thread_list_empty(rdram, queue_record(0)));
    EXPECT_EQ(n64os::mq_send(rdram, queue_record(0), 5, 0), 0);
    EXPECT_EQ(runtime::load_u32(rdram, queue_record(0) + n64os::mq_field::kCount), 1u);
    n64os::thread_destroy(rdram, thread_record(2));  // already ended: nothing more
    create(rdram, 3, 30, log_and_end);
    n64os::thread_destroy(rdram, thread_record(3));  // never started
    log_step(rdram, 101);
    scenario::Stage::finish();
    block_forever(rdram);
  });
  EXPECT_EQ(steps(), (V{201, 101}));
}

// The sync test and netplay hash game memory, thread records included, so
// a record must hold the same bytes in every run and on every peer.
TEST_F(Threads, RecordsHoldCreationOrderHandlesRatherThanHostAddresses) {
  boot_with(10, [](std::uint8_t* rdram, runtime::CpuContext*) {
    auto handle = [&](int n) {
      std::uint64_t h;
      std::memcpy(&h, runtime::host_address(rdram, thread_record(n) + n64os::thread_field::kContext), sizeof h);
      return h;
    };
    create(rdram, 2, 5, log_and_end);
    create(rdram, 3, 5, log_and_end);
    EXPECT_NE(handle(2), 0u);
    EXPECT_LT(handle(2), 1u << 20) << "a small count, not an address";
    EXPECT_EQ(handle(3), handle(2) + 1);
    n64os::thread_destroy(rdram, thread_record(2));
    n64os::thread_destroy(rdram, thread_record(3));
    EXPECT_EQ(handle(2), 0u);
    EXPECT_EQ(handle(3), 0u);
    scenario::Stage::finish();
    block_forever(rdram);
  });
}

TEST_F(Threads, AThreadThatEndsWaitsForHostMessagesBeforeHandingOver) {
  run_boot([](std::uint8_t* r) {
    create(r, 1, 10, [](std::uint8_t* rdram, runtime::CpuContext*) {
      make_queue(rdram, 0, 2);
      create(rdram, 2, 5, [](std::uint8_t* r, runtime::CpuContext*) {
        log_step(r, 200);
        scenario::Stage::signal_ready();
      });
      n64os::thread_start(rdram, thread_record(2));
      n64os::mq_receive(rdram, queue_record(0), kOut, 1);  // thread 2 runs and ends
      log_step(rdram, 100 + runtime::load_u32(rdram, kOut));
      scenario::Stage::finish();
      block_forever(rdram);
    });
    n64os::thread_start(r, thread_record(1));
  });
  ASSERT_TRUE(wait_ready());
  // A send from a host thread that is no game thread goes through the host
  // messages; the ended thread delivers it and hands over to thread 1.
  EXPECT_EQ(n64os::mq_send(rdram, queue_record(0), 7, 0), 0);
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(steps(), (V{200, 107}));
}

TEST_F(Threads, HostMessagesKeptWhenTheirKindSaysSoAndNoSpinWhileTheyWait) {
  const bool keep[7] = {true, true, true, false, false, false, true};
  n64os::set_keep_when_full_kinds(keep);
  run_boot([](std::uint8_t* r) {
    create(r, 1, 10, [](std::uint8_t* rdram, runtime::CpuContext*) {
      make_queue(rdram, 0, 1);
      make_queue(rdram, 1, 1);
      n64os::mq_send(rdram, queue_record(0), 50, 0);  // queue 0 is full now
      log_step(rdram, 1);
      scenario::Stage::signal_ready();
      n64os::mq_receive(rdram, queue_record(1), kOut, 1);
      while (n64os::mq_receive(rdram, queue_record(0), kOut, 0) == 0) log_step(rdram, 100 + runtime::load_u32(rdram, kOut));
      scenario::Stage::finish();
      block_forever(rdram);
    });
    n64os::thread_start(r, thread_record(1));
  });
  ASSERT_TRUE(wait_ready());
  const std::uint64_t waits = n64os::host_message_waits();
  n64os::post_host_message(static_cast<std::int32_t>(queue_record(0)), 60, false, n64os::kTimerMessage);  // kept
  n64os::post_host_message(static_cast<std::int32_t>(queue_record(0)), 70, false, n64os::kViMessage);     // dropped
  n64os::post_host_message(static_cast<std::int32_t>(queue_record(0)), 80, false, n64os::kPiMessage);     // dropped
  // Time for a spin to show: even a starved one turns thousands of times.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // One wait per record taken and the one that blocks, on any machine.
  EXPECT_LE(n64os::host_message_waits() - waits, 4u) << "a kept message for a full queue must not be retried in a loop";
  n64os::post_host_message(static_cast<std::int32_t>(queue_record(1)), 1, false, n64os::kSiMessage);
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(steps(), (V{1, 150, 160}));
}

// A queue the game leaves unread gathers kept records for as long as it
// runs; each queue still gets its own in the order they came, and a backlog
// on one queue holds nothing up on another.
TEST_F(Threads, KeptRecordsOfTwoFullQueuesEachComeInTheirOrder) {
  const bool keep[7] = {true, true, true, false, false, false, true};
  n64os::set_keep_when_full_kinds(keep);
  constexpr std::uint32_t kBacklog = 2000;
  run_boot([](std::uint8_t* r) {
    create(r, 1, 10, [](std::uint8_t* rdram, runtime::CpuContext*) {
      make_queue(rdram, 0, 1);
      make_queue(rdram, 1, 1);
      make_queue(rdram, 2, 1);
      n64os::mq_send(rdram, queue_record(0), 0, 0);  // both full now
      n64os::mq_send(rdram, queue_record(1), 0, 0);
      scenario::Stage::signal_ready();
      // Every record posted before this one has been delivered or set aside.
      n64os::mq_receive(rdram, queue_record(2), kOut, 1);
      for (std::uint32_t q : {1u, 0u}) {
        std::uint32_t expected = 0, out_of_order = 0, taken = 0;
        while (n64os::mq_receive(rdram, queue_record(q), kOut, 0) == 0) {
          if (runtime::load_u32(rdram, kOut) != expected) ++out_of_order;
          expected = q * 100000 + ++taken;
        }
        log_step(rdram, taken);
        log_step(rdram, out_of_order);
      }
      scenario::Stage::finish();
      block_forever(rdram);
    });
    n64os::thread_start(r, thread_record(1));
  });
  ASSERT_TRUE(wait_ready());
  for (std::uint32_t i = 1; i <= kBacklog; ++i) {
    n64os::post_host_message(static_cast<std::int32_t>(queue_record(0)), i, false, n64os::kTimerMessage);
    n64os::post_host_message(static_cast<std::int32_t>(queue_record(1)), 100000 + i, false, n64os::kTimerMessage);
  }
  n64os::post_host_message(static_cast<std::int32_t>(queue_record(2)), 1, false, n64os::kSiMessage);
  ASSERT_TRUE(wait_done());
  // The message sent first, then the whole backlog, oldest first.
  EXPECT_EQ(steps(), (V{kBacklog + 1, 0, kBacklog + 1, 0}));
}

TEST_F(Threads, ListOperations) {
  // Lists in game memory kept by hand, as the port's natives use them.
  const std::uint32_t list = 0x80060000u;
  runtime::store_u32(rdram, list, 0);
  struct {
    int n;
    std::int32_t priority;
  } order[] = {{1, 5}, {2, 9}, {3, 5}, {4, 1}};
  for (auto o : order) {
    runtime::store_u32(rdram, thread_record(o.n) + n64os::thread_field::kPriority, static_cast<std::uint32_t>(o.priority));
    n64os::thread_list_insert(rdram, list, thread_record(o.n));
  }
  EXPECT_EQ(runtime::load_u32(rdram, thread_record(3) + n64os::thread_field::kQueue), list);
  EXPECT_TRUE(n64os::thread_list_remove(rdram, list, thread_record(1)));
  EXPECT_FALSE(n64os::thread_list_remove(rdram, list, thread_record(1)));
  EXPECT_FALSE(n64os::thread_list_remove(rdram, 0, thread_record(2)));
  std::vector<std::uint32_t> popped;
  while (!n64os::thread_list_empty(rdram, list)) popped.push_back(n64os::thread_list_pop(rdram, list));
  EXPECT_EQ(popped, (V{thread_record(2), thread_record(3), thread_record(4)}));
  EXPECT_EQ(runtime::load_u32(rdram, thread_record(2) + n64os::thread_field::kQueue), 0u);
  // Game address 0 lies in the reservation's no-access part: a pop that
  // followed the empty head would fault here.
  EXPECT_EQ(n64os::thread_list_pop(rdram, list), 0u);
  EXPECT_EQ(runtime::load_u32(rdram, list), 0u);
  EXPECT_EQ(n64os::thread_list_pop(rdram, n64os::kRunQueue), 0u);
}

// While the program ends, the thread still running may make a thread
// runnable that the shutdown has ended already (a message it took just
// before the end, for one that waited for it) and hand over to it: that
// thread's context must still be there, and the runner ends at its wait.
namespace {
std::atomic<bool> g_send_now{false};
}

TEST_F(Threads, HandingOverToAThreadTheShutdownEndedReachesItsContext) {
  g_send_now = false;
  run_boot([](std::uint8_t* r) {
    make_queue(r, 0, 1);
    create(r, 1, 20, [](std::uint8_t* rdram, runtime::CpuContext*) {
      create(rdram, 2, 10, [](std::uint8_t* rd, runtime::CpuContext*) {
        scenario::Stage::signal_ready();
        while (!g_send_now.load()) std::this_thread::yield();
        // The delivery of a message taken before the end: thread 1 is
        // runnable and outranks this one.
        n64os::mq_put(rd, queue_record(0), 7, false, false);
        n64os::preempt_check(rd);
        log_step(rd, 299);  // never: the shutdown ends this thread in its wait
      });
      n64os::thread_start(rdram, thread_record(2));
      n64os::mq_receive(rdram, queue_record(0), kOut, 1);
      log_step(rdram, 199);  // never: ended by the shutdown while it waits
    });
    n64os::thread_start(r, thread_record(1));
  });
  ASSERT_TRUE(wait_ready());
  std::thread ending([] { n64os::join_joiner_thread(); });
  // Thread 1 has ended and is retired; thread 2 still runs.
  while (n64os::unended_game_threads() != 1) std::this_thread::yield();
  g_send_now = true;
  ending.join();
  EXPECT_EQ(n64os::live_game_threads(), 0);
  EXPECT_EQ(steps(), V{});
}

TEST(HostPriority, LevelsAboveFourAreRefused) {
  EXPECT_NO_THROW(n64os::check_host_priority(4));
  EXPECT_THROW(n64os::check_host_priority(5), std::runtime_error);
}

TEST_F(Threads, YieldForeverOutsideAGameThreadParksUntilShutdown) {
  std::atomic<bool> ended{false};
  std::thread t([&] {
    try {
      n64os::yield_forever(rdram);
    } catch (const n64os::thread_terminated&) {
      ended = true;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ended.load());
  n64os::release_parked_threads();
  t.join();
  EXPECT_TRUE(ended.load());
}
