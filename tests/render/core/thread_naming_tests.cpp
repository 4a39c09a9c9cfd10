/*
 * Checks thread names, priorities and the millisecond sleep against the running Linux system.
 * Names are read back from the process's task list, priorities from the scheduler. Threads under
 * test are started for the purpose, so a changed name or priority ends with them and does not leak
 * into later tests.
 */
#include "render/thread_naming.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "render/timing.h"

namespace {
// Reads the name of every thread in this process; getline drops the trailing newline, so names
// compare directly.
std::set<std::string> taskNames() {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

TEST(ThreadNaming, RendererNamesAppearInTheTaskList) {
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::vector<std::thread> threads;
  // One promise per thread tells the test that this thread has set its name.
  std::vector<std::promise<void>> named(render::kRendererThreadNames.size());
  for (std::size_t i = 0; i < render::kRendererThreadNames.size(); ++i) {
    // Linux keeps at most 15 characters of a thread name, so a longer one would not be found
    // unchanged.
    EXPECT_LE(render::kRendererThreadNames[i].size(), 15u);
    // The index is copied because the loop moves on while the thread runs; the other variables
    // outlive the threads.
    threads.emplace_back([&, i] {
      render::nameCurrentThread(render::kRendererThreadNames[i]);
      named[i].set_value();
      go.wait();
    });
  }
  // The list is read after all threads are named and before release, because a finished thread
  // disappears from it. Release must come before the joins, or they would wait for ever.
  for (auto& p : named) p.get_future().wait();
  std::set<std::string> names = taskNames();
  release.set_value();
  for (auto& t : threads) t.join();
  for (std::string_view name : render::kRendererThreadNames) EXPECT_TRUE(names.count(std::string(name))) << name;
}

int ownNice() {
  errno = 0;
  // On Linux the nice value belongs to a thread, so the thread id is passed, not the process id.
  return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

TEST(ThreadPriority, LevelsMapOntoSchedulingOrReportNotSet) {
  struct Case {
    int level;
    int nice;
  } cases[] = {{1, 10}, {2, 5}, {3, 0}, {6, 0}, {-1, 0}};
  // Levels 6 and -1 get the same nice value 0 as level 3 and still report success.
  for (const Case& c : cases) {
    std::thread([&] {
      EXPECT_TRUE(render::applyThreadPriority(c.level)) << c.level;
      EXPECT_EQ(ownNice(), c.nice) << c.level;
    }).join();
  }
  std::thread([] {
    EXPECT_TRUE(render::applyThreadPriority(render::kIdlePriority));
    EXPECT_EQ(sched_getscheduler(0), SCHED_IDLE);
  }).join();
  // Raising above normal needs privileges: either it works or it says so,
  // and a refusal leaves the thread at its normal priority.
  std::thread([] {
    bool set = render::applyThreadPriority(5);
    EXPECT_EQ(ownNice(), set ? -10 : 0);
  }).join();
}

TEST(ThreadNaming, SleepMillisecondsSleeps) {
  render::MonotonicTime start = render::MonotonicTime::now();
  render::sleepMilliseconds(2);
  EXPECT_GE(render::MonotonicTime::microsecondsSince(start), 2000);
}
}  // namespace
