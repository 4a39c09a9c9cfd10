/*
 * Finds the user's data and temporary folders, locks a folder, and puts one file in another's
 * place. The folder answers come from the environment first, then from the password database or
 * /tmp. A folder lock lasts as long as its descriptor, and a replacement is a single rename unless
 * the two names lie on different file systems.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform::fs {
std::filesystem::path local_app_data() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME counts as unset and HOME is asked next: HOME=/home/a gives
  // /home/a/.local/share.
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    // A relative HOME would put the user's data wherever we happen to run:
    // that is no answer at all.
    if (home[0] != '/') return {};
    return std::filesystem::path(home) / ".local" / "share";
  }
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  // The strings in pw point into buf, so the path is built while buf still lives.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr && pw.pw_dir != nullptr)
    return std::filesystem::path(pw.pw_dir) / ".local" / "share";
  return {};
}

std::filesystem::path temp_dir() {
  const char* t = std::getenv("TMPDIR");
  if (t != nullptr && t[0] != '\0') return t;
  return "/tmp";
}

bool is_not_found(const std::error_code& ec) {
  return ec.category() == std::generic_category() || ec.category() == std::system_category()
             ? (ec.value() == ENOENT || ec.value() == ENOTDIR)
             : false;
}

namespace {
// Success is reported only after the fsync, so the caller renames a copy whose data has been
// handed to the disk.
bool copy_synced(const std::filesystem::path& from, const std::filesystem::path& to, int* err) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    if (err) *err = errno;
    return false;
  }
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    if (err) *err = errno;
    close(in);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t off = 0; off < n;) {
      // write may take less than it was given: with n 65536 and w 4096, the next round goes on at
      // buf + 4096 with 61440 bytes left.
      ssize_t w = write(out, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      off += w;
    }
    // The break on a write error leaves only the inner loop; this one stops the reading.
    if (!ok) break;
  }
  if (ok && fsync(out) != 0) ok = false;
  // errno is taken before the closes, which may overwrite it.
  if (!ok && err) *err = errno;
  close(out);
  close(in);
  return ok;
}
}  // namespace

FolderLock::FolderLock(const std::filesystem::path& folder, const std::function<void()>& before_waiting)
    : FolderLock(folder, LockWait{kLockWaitLimit, {}, before_waiting}) {}

FolderLock::FolderLock(const std::filesystem::path& folder, const LockWait& wait) {
  const std::filesystem::path named = folder.empty() ? std::filesystem::path(".") : folder;
  fd_ = ::open(named.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  outcome_ = wait_for_lock(fd_, named, wait);
  // Only a held lock keeps its descriptor, so fd_ >= 0 and holding the lock mean the same to the
  // destructor.
  if (outcome_ != LockOutcome::Held) {
    ::close(fd_);
    fd_ = -1;
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, int* err) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) {
    if (err) *err = errno;
    return false;
  }
  // Across file systems: copy beside the target, then rename there, so the
  // target is never seen half written.
  std::filesystem::path tmp = to;
  tmp += ".xdev";
  if (!copy_synced(from, tmp, err)) {
    unlink(tmp.c_str());
    return false;
  }
  if (std::rename(tmp.c_str(), to.c_str()) != 0) {
    if (err) *err = errno;
    unlink(tmp.c_str());
    return false;
  }
  // The target is already in place, so a source that can't be removed doesn't turn the success
  // into a failure.
  unlink(from.c_str());
  return true;
}

}  // namespace platform::fs
