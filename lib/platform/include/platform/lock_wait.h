#pragma once
// Waiting for a lock another program holds. Another copy of the program may
// be stopped or stuck while it holds the data folder (or Steam's list, or a
// file being replaced), so every wait is bounded, says at once on standard
// error what it waits for, tells the player through the listener when it
// lasts, and ends within a moment once the program is ending (a close, a stop
// signal), so neither the close nor SIGTERM is held by it.
//
// A thread that must never wait (the UI's) asks for a job to run under a
// folder's lock instead: it runs at once when the lock is free, else on the
// one lock-waiting thread when it comes free. A wait that runs out gives up
// only its wait: the player is told, and the write stays pending until the
// folder is free or the program ends.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform::fs {
// The longest a writer waits before it gives up and says so.
inline constexpr std::chrono::milliseconds kLockWaitLimit{30000};
// A wait this long is told to the player, not only to standard error.
inline constexpr std::chrono::milliseconds kLongLockWait{2000};
// Once the program is ending, how long a wait (begun or new) may still take:
// a quick write of another copy is waited for, a stuck one is not.
inline constexpr std::chrono::milliseconds kEndingLockWait{1000};

struct LockWait {
  std::chrono::milliseconds limit = kLockWaitLimit;  // zero: one try, and no line
  // What waits for the lock, for the lines and the listener (a file that is
  // to be written); empty: the locked name itself.
  std::filesystem::path what;
  // Runs once when another holder has the lock, before the wait begins.
  std::function<void()> before_waiting;
};

// The usual wait of a writer of `file`; a single try, without a line, for
// a file that already waits for its lock (report_not_locked: the player was
// told, and it is tried again until it is written), unless the program is
// ending, when it gets the ending's last wait.
LockWait waiting_for(const std::filesystem::path& file, std::chrono::milliseconds limit = kLockWaitLimit);

enum class LockOutcome {
  Held,        // the lock is this caller's
  Busy,        // another holder kept it for the whole limit
  Ending,      // the program is ending, and the holder did not let go in time
  Unlockable,  // no lock can be had here (no such folder, no locks on this file system)
};

// Takes an exclusive advisory lock on an open descriptor (each holder opens
// the name itself, so threads of one process take turns as copies do).
// `locked` names what the descriptor stands for, for the lines.
LockOutcome wait_for_lock(int fd, const std::filesystem::path& locked, const LockWait& wait = {});

// The program is ending: waits from now on end within kEndingLockWait.
// A stop signal (stop_signals) counts the same without this call.
void end_lock_waits();
bool lock_waits_ending();

// A wait that has lasted kLongLockWait (`lasting` true), and its end
// (`lasting` false, with how it ended). Called on the waiting thread; the
// listener must be safe to call from any thread.
struct LockWaitNotice {
  std::filesystem::path locked, what;
  bool lasting = true;
  LockOutcome outcome = LockOutcome::Busy;
};
void set_lock_wait_listener(std::function<void(const LockWaitNotice&)> listener);

// A player's file not written because its lock stayed with another holder:
// told to the save listener (safe_write.h) with EWOULDBLOCK as its errno,
// and kept among the files still to be written until lock_wait_over names
// it. Its writer keeps its changes and writes them, the newest, once the
// folder is free.
void report_not_locked(const std::filesystem::path& file);
// The file was written, or failed for a reason of its own (told by its
// write): it waits for no lock any more.
void lock_wait_over(const std::filesystem::path& file);
// The files report_not_locked named and no write has settled, in the order
// they were first named.
std::vector<std::filesystem::path> files_waiting_for_locks();
// How often a write that waits for a folder tries it again.
inline constexpr std::chrono::milliseconds kLockRetry{100};

// Work for a folder's lock from a thread that must not wait.
struct LockedJob {
  std::filesystem::path folder;
  // A job queued under a key replaces the one already queued under it: the
  // later one carries the newer state.
  std::string key;
  LockWait wait;
  std::function<void()> run;  // with the folder's lock held (or no lock to be had)
  // Busy: its wait ran out; it stays queued and runs as soon as the folder
  // is free (or the newer job of its key does). Ending: the program ended
  // with the folder still held, and it was given up.
  std::function<void(LockOutcome)> not_run;
};
enum class JobRan { Now, Later };
// Runs the job at once when the lock is free (dropping one queued under its
// key, which is older); else queues it, with a line at once.
JobRan run_locked_or_later(LockedJob job);
// At the program's end: the last wait for the queued jobs, which end within
// kEndingLockWait once end_lock_waits was called. The files still waiting
// for their locks (files_waiting_for_locks) are named in one line and
// returned: what the player changed and the program could not write.
std::vector<std::filesystem::path> finish_locked_jobs();

// Tests: the program is not ending any more.
void reset_lock_waits_for_tests();
}  // namespace platform::fs
