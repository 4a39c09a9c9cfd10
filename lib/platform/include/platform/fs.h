#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>

#include "platform/lock_wait.h"
namespace platform::fs {
// The per-user data root ($XDG_DATA_HOME, else ~/.local/share); empty when unknown.
std::filesystem::path local_app_data();
std::filesystem::path temp_dir();
// True for the errors that mean "there is nothing there".
bool is_not_found(const std::error_code& ec);
// Renames over an existing file; across file systems it copies and syncs first.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, int* err = nullptr);

// Holds a folder's advisory lock (shared by every copy of the program and
// every thread: each holder opens the folder itself) while a file in it is
// read, changed and replaced, so two copies writing one file at once take
// turns. The wait for another holder is the bounded, told one of
// lock_wait.h. A folder that cannot be opened or locked at all gives no lock
// and the outcome Unlockable: the caller goes on without one, as it did
// before. Busy and Ending give no lock either: the caller does not write.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder, const std::function<void()>& before_waiting = {});
  FolderLock(const std::filesystem::path& folder, const LockWait& wait);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();
  bool held() const { return fd_ >= 0; }
  LockOutcome outcome() const { return outcome_; }
  // Held, or no lock to be had: the caller may go on.
  bool may_write() const { return outcome_ == LockOutcome::Held || outcome_ == LockOutcome::Unlockable; }

 private:
  int fd_ = -1;
  LockOutcome outcome_ = LockOutcome::Unlockable;
};
}  // namespace platform::fs
