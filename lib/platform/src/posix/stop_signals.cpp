#include "platform/stop_signals.h"

#include <atomic>
#include <csignal>

#include <pthread.h>
#include <unistd.h>

namespace platform::stop_signals {
namespace {
constexpr int kSignals[] = {SIGINT, SIGHUP, SIGTERM};
std::atomic<int> first_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written inside the signal handler");

void on_stop_signal(int signal) {
  int none = 0;
  if (first_signal.compare_exchange_strong(none, signal)) return;
  // Asked twice: the normal end is taking too long or hangs. The default
  // action ends the process the way the sender expects.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // The signal is blocked while its handler runs: let it through now.
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal);
  pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
  raise(signal);
  _exit(128 + signal);
}
}  // namespace

void install() {
  for (int signal : kSignals) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted waits resume: the flag is read by the main loop, not by
    // whatever call the signal happened to land in.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
  }
}

int requested() { return first_signal.load(); }

const char* name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}
}  // namespace platform::stop_signals
