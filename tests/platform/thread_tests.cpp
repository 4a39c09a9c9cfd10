#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace {
std::string os_name_of(std::uint64_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string s;
  std::getline(in, s);
  return s;
}
}  // namespace

TEST(ThreadName, LongNamesAreCutForTheOsButKeptWhole) {
  struct Case {
    std::string name, os;
  };
  // "Render Stream Worker" is 20 bytes; "é" is two bytes and must not be split.
  const std::vector<Case> cases = {
      {"Gfx Thread", "Gfx Thread"},
      {"Render Stream Worker", "Render Stream W"},
      {"Game Thread 12345", "Game Thread 123"},
      {"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},
  };
  for (const Case& c : cases) {
    std::string full, os;
    std::thread t([&] {
      platform::thread::set_current_name(c.name);
      full = platform::thread::current_name();
      os = os_name_of(platform::thread::current_id());
    });
    t.join();
    EXPECT_EQ(full, c.name);
    EXPECT_EQ(os, c.os) << c.name;
  }
}

TEST(ThreadPriority, LowLevelsApplyAndHighLevelsNeedPrivilege) {
  std::thread t([] {
    EXPECT_TRUE(platform::thread::set_current_priority(1));
    errno = 0;
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(platform::thread::current_id())), 10);
    // 4 and 5 ask for negative nice values; as root they apply, otherwise the
    // call reports false and nothing changes. Either answer is consistent.
    bool raised = platform::thread::set_current_priority(5);
    int now = getpriority(PRIO_PROCESS, static_cast<id_t>(platform::thread::current_id()));
    EXPECT_EQ(raised, now == -10);
  });
  t.join();
  std::thread idle([] {
    ASSERT_TRUE(platform::thread::set_current_priority(0));
    EXPECT_EQ(sched_getscheduler(0), SCHED_IDLE);
    // Leaving idle must restore the normal policy, not just a nice value.
    EXPECT_TRUE(platform::thread::set_current_priority(3));
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
  });
  idle.join();
  EXPECT_GE(platform::thread::hardware_threads(), 1u);
}

TEST(Semaphore, CountsAcrossThreads) {
  platform::Semaphore sem(0, 100);
  constexpr int kItems = 20000;
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i) sem.release();
  });
  for (int i = 0; i < kItems; ++i) sem.acquire();
  producer.join();
  EXPECT_FALSE(sem.try_acquire());
}

TEST(Semaphore, TimedWaitTimesOutAndThenStillCountsRight) {
  platform::Semaphore sem(0, 0);
  EXPECT_FALSE(sem.acquire_for(std::chrono::milliseconds(20)));
  // The timed-out waiter must not have eaten a later release.
  sem.release(2);
  EXPECT_TRUE(sem.try_acquire());
  EXPECT_TRUE(sem.acquire_for(std::chrono::milliseconds(0)));
  EXPECT_FALSE(sem.try_acquire());
}

TEST(Semaphore, ReleaseWakesSleepers) {
  platform::Semaphore sem(0, 0);
  std::vector<std::thread> waiters;
  std::atomic<int> woke{0};
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      sem.acquire();
      woke.fetch_add(1);
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sem.release(4);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke.load(), 4);
}
