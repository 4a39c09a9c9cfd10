#include "platform/thread.h"

#include "platform/crash.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform::thread {
namespace {
thread_local char t_name[128] = "";

// Linux keeps 15 bytes of a thread name; cutting inside a UTF-8 sequence
// would leave an invalid name in /proc and in debuggers.
std::size_t utf8_cut(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s.size();
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}
}  // namespace

void set_current_name(std::string_view utf8) {
  std::size_t full = utf8_cut(utf8, sizeof t_name - 1);
  std::memcpy(t_name, utf8.data(), full);
  t_name[full] = '\0';
  char os_name[16];
  std::size_t n = utf8_cut(utf8, 15);
  std::memcpy(os_name, utf8.data(), n);
  os_name[n] = '\0';
  pthread_setname_np(pthread_self(), os_name);
  // Named threads are ours: give them room to report their own overflow.
  crash::prepare_thread();
}

const char* current_name() { return t_name; }

std::uint64_t current_id() { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }

bool set_current_priority(int level) {
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  if (level == 0) {
    sched_param p{};
    return pthread_setschedparam(pthread_self(), SCHED_IDLE, &p) == 0;
  }
  // A thread once set to idle must leave that policy before a nice value
  // means anything to it again.
  int policy = 0;
  sched_param p{};
  if (pthread_getschedparam(pthread_self(), &policy, &p) == 0 && policy == SCHED_IDLE) {
    p.sched_priority = 0;
    if (pthread_setschedparam(pthread_self(), SCHED_OTHER, &p) != 0) return false;
  }
  static constexpr int kNice[] = {0, 10, 5, 0, -5, -10};
  int nice_value = level > 5 || level < 0 ? 0 : kNice[level];
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_value) == 0;
}

unsigned hardware_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}
}  // namespace platform::thread
