#include "platform/stop_signals.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace {
// Signal handlers are process-wide: each case runs in a child of its own
// and reports through its exit status.
int run_child(void (*body)()) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

int signal_under_test = 0;

void signal_twice() {
  platform::stop_signals::install();
  raise(signal_under_test);
  // Only noted: the program goes on to end through its own loop.
  if (platform::stop_signals::requested() != signal_under_test) _exit(1);
  raise(signal_under_test);
  _exit(2);
}

void ignored_hangup() {
  std::signal(SIGHUP, SIG_IGN);
  platform::stop_signals::install();
  raise(SIGHUP);
  _exit(platform::stop_signals::requested() == 0 ? 0 : 1);
}
}  // namespace

TEST(StopSignals, TheFirstIsNotedAndASecondEndsTheProcess) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer takes the signals over and holds one raised inside a
  // handler until a later call of its own; in a child of a process with
  // threads it never lets the second through.
  GTEST_SKIP() << "ThreadSanitizer holds a signal raised inside a handler";
#endif
  for (int signal : {SIGINT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(platform::stop_signals::name(signal));
    signal_under_test = signal;
    const int status = run_child(signal_twice);
    ASSERT_FALSE(WIFEXITED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
  }
}

TEST(StopSignals, ASignalStartedIgnoredStaysIgnored) {
  const int status = run_child(ignored_hangup);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
