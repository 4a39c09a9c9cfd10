#include "platform/lock_wait.h"

#include <sys/file.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/safe_write.h"
#include "platform/stop_signals.h"
#include "platform/thread.h"
#include "try_lock.h"

namespace platform::fs {
namespace detail {
int try_lock(int fd) {
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}
}  // namespace detail

namespace {
using detail::try_lock;

// The real clock, whatever clock a test sets for the game: a lock is held
// by another process, which no test clock moves.
std::int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void sleep_ns(std::int64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

constexpr std::int64_t ns_of(std::chrono::milliseconds ms) { return std::int64_t{ms.count()} * 1'000'000; }

std::atomic<std::int64_t> ending_since{0};

// When the end began; 0 while the program is not ending.
std::int64_t ending_at() {
  std::int64_t at = ending_since.load(std::memory_order_acquire);
  if (at == 0 && stop_signals::requested() != 0) {
    end_lock_waits();
    at = ending_since.load(std::memory_order_acquire);
  }
  return at;
}

std::mutex& listener_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(const LockWaitNotice&)>& listener() {
  static std::function<void(const LockWaitNotice&)> l;
  return l;
}

void tell(const LockWaitNotice& notice) {
  std::function<void(const LockWaitNotice&)> copy;
  {
    std::lock_guard lock(listener_mutex());
    copy = listener();
  }
  if (copy) copy(notice);
}

double seconds(std::int64_t ns) { return static_cast<double>(ns) / 1e9; }

// Another copy writing the same file holds it for a few milliseconds: only
// a wait longer than that is worth a line, and it still comes at once to
// whoever reads it.
constexpr std::chrono::milliseconds kSayAfter{100};

void say_waiting(const std::filesystem::path& locked, const std::filesystem::path& what,
                 std::chrono::milliseconds limit) {
  const double most = seconds(ns_of(limit));
  const std::string waiter = what == locked ? "; waiting for it" : ": " + what.string() + " waits for it";
  std::fprintf(stderr, "[ZVK] %s is locked by another program (another copy of Korvane?)%s, %g s at most\n",
               locked.c_str(), waiter.c_str(), most);
}
}  // namespace

LockOutcome wait_for_lock(int fd, const std::filesystem::path& locked, const LockWait& wait) {
  int e = try_lock(fd);
  if (e == 0) return LockOutcome::Held;
  if (e != EWOULDBLOCK) return LockOutcome::Unlockable;
  if (wait.limit.count() <= 0) return ending_at() != 0 ? LockOutcome::Ending : LockOutcome::Busy;
  if (wait.before_waiting) wait.before_waiting();
  const std::filesystem::path& what = wait.what.empty() ? locked : wait.what;
  const std::int64_t start = now_ns();
  const std::int64_t deadline = start + ns_of(wait.limit);
  LockWaitNotice notice{locked, what, true, LockOutcome::Busy};
  bool told = false, said = false;
  // Short sleeps first, for a holder that is only writing a file; at most
  // 50 ms, so the end of the wait is seen at once.
  std::int64_t pause = 1'000'000;
  for (;;) {
    const std::int64_t ending = ending_at();
    const bool ending_first = ending != 0 && ending + ns_of(kEndingLockWait) < deadline;
    const std::int64_t end = ending_first ? ending + ns_of(kEndingLockWait) : deadline;
    const std::int64_t now = now_ns();
    if (!said && now - start >= ns_of(kSayAfter)) {
      said = true;
      say_waiting(locked, what, wait.limit);
    }
    if (!told && now - start >= ns_of(kLongLockWait)) {
      told = true;
      tell(notice);
    }
    if (now >= end) {
      notice.outcome = ending_first ? LockOutcome::Ending : LockOutcome::Busy;
      break;
    }
    sleep_ns(std::min(pause, end - now));
    pause = std::min<std::int64_t>(pause * 2, 50'000'000);
    e = try_lock(fd);
    if (e != EWOULDBLOCK) {
      notice.outcome = e == 0 ? LockOutcome::Held : LockOutcome::Unlockable;
      break;
    }
  }
  const double waited = seconds(now_ns() - start);
  const bool given_up = notice.outcome == LockOutcome::Busy || notice.outcome == LockOutcome::Ending;
  if (!said && given_up) say_waiting(locked, what, wait.limit);
  switch (notice.outcome) {
    case LockOutcome::Held:
      if (said)
        std::fprintf(stderr, "[ZVK] %s is free again after %.1f s\n", locked.c_str(), waited);
      break;
    case LockOutcome::Busy:
      std::fprintf(stderr, "[ZVK] %s was still locked after %.1f s: %s gave up waiting for it\n", locked.c_str(),
                   waited, what.c_str());
      break;
    case LockOutcome::Ending:
      std::fprintf(stderr, "[ZVK] the program is ending: %s stopped waiting for %s\n", what.c_str(), locked.c_str());
      break;
    case LockOutcome::Unlockable:
      break;
  }
  if (told) {
    notice.lasting = false;
    tell(notice);
  }
  return notice.outcome;
}

void end_lock_waits() {
  std::int64_t none = 0;
  ending_since.compare_exchange_strong(none, now_ns(), std::memory_order_acq_rel);
}

bool lock_waits_ending() { return ending_at() != 0; }

void set_lock_wait_listener(std::function<void(const LockWaitNotice&)> l) {
  std::lock_guard lock(listener_mutex());
  listener() = std::move(l);
}

namespace {
// The files whose writes wait for a lock, first named first.
struct Waiting {
  std::mutex mutex;
  std::vector<std::filesystem::path> files;
};
Waiting& waiting() {
  static Waiting* w = new Waiting;
  return *w;
}

bool is_waiting(const std::filesystem::path& file) {
  Waiting& w = waiting();
  std::lock_guard guard(w.mutex);
  return std::find(w.files.begin(), w.files.end(), file) != w.files.end();
}
}  // namespace

LockWait waiting_for(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  if (is_waiting(file) && !lock_waits_ending()) limit = std::chrono::milliseconds(0);
  return {limit, file, {}};
}

void report_not_locked(const std::filesystem::path& file) {
  {
    Waiting& w = waiting();
    std::lock_guard guard(w.mutex);
    if (std::find(w.files.begin(), w.files.end(), file) == w.files.end()) w.files.push_back(file);
  }
  report_save(file, EWOULDBLOCK);
}

void lock_wait_over(const std::filesystem::path& file) {
  Waiting& w = waiting();
  std::lock_guard guard(w.mutex);
  w.files.erase(std::remove(w.files.begin(), w.files.end(), file), w.files.end());
}

std::vector<std::filesystem::path> files_waiting_for_locks() {
  Waiting& w = waiting();
  std::lock_guard guard(w.mutex);
  return w.files;
}

namespace {
struct Jobs {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<LockedJob> queue;
  // The folders a whole wait ran out on: their jobs are tried again, once
  // a turn each, without waiting.
  std::vector<std::filesystem::path> held;
  // The keys whose writers heard that their job waits on.
  std::vector<std::string> told;
  bool thread_started = false;
  bool running_one = false;
};
// Never destroyed: the thread may still wait when statics go.
Jobs& jobs() {
  static Jobs* j = new Jobs;
  return *j;
}

std::deque<LockedJob>::iterator queued(Jobs& j, const std::string& key) {
  return std::find_if(j.queue.begin(), j.queue.end(), [&](const LockedJob& q) { return q.key == key; });
}

template <typename T>
bool has(const std::vector<T>& list, const T& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}
template <typename T>
void drop(std::vector<T>& list, const T& item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

const std::filesystem::path& what_of(const LockedJob& job) {
  return job.wait.what.empty() ? job.folder : job.wait.what;
}

std::deque<LockedJob>::iterator first_on_a_free_folder(Jobs& j) {
  return std::find_if(j.queue.begin(), j.queue.end(), [&](const LockedJob& q) { return !has(j.held, q.folder); });
}

// A job is taken from the queue only once its lock is held: a newer one
// queued under its key meanwhile is the one run, and one the asking thread
// ran itself (holding the lock) is gone by then. The first job of a folder
// gets the whole wait, with its lines; once that ran out, the folder's jobs
// are told they wait on and are tried in turn, quietly, a moment apart, so
// that none stands behind another's wait, until the folder is free or the
// program ends, when each gets the ending's last wait.
void lock_waiting_thread() {
  thread::set_current_name("Lock Wait");
  Jobs& j = jobs();
  std::unique_lock guard(j.mutex);
  for (;;) {
    j.changed.wait(guard, [&] { return !j.queue.empty(); });
    auto next = first_on_a_free_folder(j);
    if (next == j.queue.end() && !lock_waits_ending()) {
      const std::size_t before = j.queue.size();
      j.changed.wait_for(guard, kLockRetry, [&] { return j.queue.size() != before || lock_waits_ending(); });
      if (j.queue.empty()) continue;
      next = first_on_a_free_folder(j);
    }
    if (next == j.queue.end()) next = j.queue.begin();
    const std::filesystem::path folder = next->folder;
    const std::string key = next->key;
    const bool first = !has(j.held, folder);
    LockWait wait = next->wait;
    if (!first && !lock_waits_ending())
      wait.limit = std::chrono::milliseconds(0);
    else if (wait.limit.count() <= 0)
      wait.limit = kLockWaitLimit;
    j.running_one = true;
    guard.unlock();
    {
      const FolderLock lock(folder, wait);
      guard.lock();
      auto it = queued(j, key);
      if (it != j.queue.end() && lock.outcome() != LockOutcome::Busy) {
        LockedJob job = std::move(*it);
        j.queue.erase(it);
        drop(j.told, key);
        guard.unlock();
        if (lock.may_write()) {
          if (!first)
            std::fprintf(stderr, "[ZVK] %s is free again: %s is written now\n", folder.c_str(), what_of(job).c_str());
          job.run();
          lock_wait_over(what_of(job));
        } else if (job.not_run) {
          job.not_run(lock.outcome());
        }
        guard.lock();
        if (lock.may_write()) drop(j.held, folder);
      } else if (it != j.queue.end()) {
        if (first) j.held.push_back(folder);
        std::vector<LockedJob> tell;
        for (const LockedJob& q : j.queue)
          if (q.folder == folder && !has(j.told, q.key)) {
            j.told.push_back(q.key);
            tell.push_back({q.folder, q.key, q.wait, {}, q.not_run});
          }
        // Behind the others, for the next turn.
        LockedJob job = std::move(*it);
        j.queue.erase(it);
        j.queue.push_back(std::move(job));
        guard.unlock();
        for (const LockedJob& t : tell)
          if (t.not_run) t.not_run(LockOutcome::Busy);
        guard.lock();
        // One the asking thread ran meanwhile, the folder free again, was
        // written: it waits no more, whatever the tell said.
        for (const LockedJob& t : tell)
          if (queued(j, t.key) == j.queue.end()) lock_wait_over(what_of(t));
      }
    }
    j.running_one = false;
    j.changed.notify_all();
  }
}
}  // namespace

JobRan run_locked_or_later(LockedJob job) {
  {
    const FolderLock lock(job.folder, LockWait{std::chrono::milliseconds(0), job.wait.what, {}});
    if (lock.may_write()) {
      {
        std::lock_guard guard(jobs().mutex);
        if (auto it = queued(jobs(), job.key); it != jobs().queue.end()) jobs().queue.erase(it);
        drop(jobs().told, job.key);
      }
      job.run();
      lock_wait_over(what_of(job));
      return JobRan::Now;
    }
  }
  std::fprintf(stderr,
               "[ZVK] %s is locked by another program (another copy of Korvane?): %s is written once it is free\n",
               job.folder.c_str(), what_of(job).c_str());
  Jobs& j = jobs();
  std::lock_guard guard(j.mutex);
  if (auto it = queued(j, job.key); it != j.queue.end())
    *it = std::move(job);
  else
    j.queue.push_back(std::move(job));
  if (!j.thread_started) {
    j.thread_started = true;
    std::thread(lock_waiting_thread).detach();
  }
  j.changed.notify_all();
  return JobRan::Later;
}

std::vector<std::filesystem::path> finish_locked_jobs() {
  end_lock_waits();
  {
    Jobs& j = jobs();
    std::unique_lock guard(j.mutex);
    // Each wait ends within the ending's allowance; the bound only keeps a
    // job that hangs in its own work from holding the end.
    j.changed.wait_for(guard, std::chrono::seconds(10), [&] { return j.queue.empty() && !j.running_one; });
  }
  std::vector<std::filesystem::path> left = files_waiting_for_locks();
  if (!left.empty()) {
    std::string names;
    for (const std::filesystem::path& file : left) names += (names.empty() ? "" : ", ") + file.string();
    std::fprintf(stderr,
                 "[ZVK] not saved: another program (another copy of Korvane?) kept the folder locked to the end: %s\n",
                 names.c_str());
  }
  return left;
}

void reset_lock_waits_for_tests() {
  ending_since.store(0, std::memory_order_release);
  std::lock_guard guard(waiting().mutex);
  waiting().files.clear();
}
}  // namespace platform::fs
