#include "platform/safe_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/file_sync.h"
#include "platform/fs.h"
#include "platform/lock_wait.h"
#include "platform/new_file.h"

namespace platform::fs {
namespace {
std::filesystem::path with_suffix(const std::filesystem::path& file, const char* suffix) {
  std::filesystem::path p = file;
  p += suffix;
  return p;
}

void set(int* err, int value) {
  if (err) *err = value;
}

void set(CommitStep* failed, CommitStep step) {
  if (failed) *failed = step;
}

struct Hooks {
  std::mutex mutex;
  SaveListener listener;
  std::function<int(const std::filesystem::path&)> fault;
};
Hooks& hooks() {
  static Hooks h;
  return h;
}

int injected_fault(const std::filesystem::path& path) {
  std::function<int(const std::filesystem::path&)> fault;
  {
    std::lock_guard lock(hooks().mutex);
    fault = hooks().fault;
  }
  return fault ? fault(path) : 0;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The bytes into an open file, forced to disk; false with the errno when
// that (or a disk the tests make fail) fails.
bool write_and_sync(int fd, const std::filesystem::path& path, const char* data, std::size_t size, int* err) {
  bool ok = write_all(fd, data, size) && ::fsync(fd) == 0;
  if (!ok) set(err, errno);
  if (const int fault = ok ? injected_fault(path) : 0; fault != 0) {
    ok = false;
    set(err, fault);
  }
  return ok;
}

// Another writer of the same file holds its staged name only while it
// writes the bytes: longer than this, it is stuck.
constexpr std::chrono::milliseconds kStagedLockWait{5000};

// Opens "<file>.temp" as its one writer: two copies of the program (or two
// threads) writing one file take turns on it, so neither truncates or
// renames away the other's staged bytes. The lock is on the staged file
// itself; once its holder renames it into place, a writer that waited holds
// the lock of what is now the file and opens the name afresh. A writer that
// died leaves no lock, and its leftover is reused. -1 with the errno when
// the name cannot be opened (a folder in its way), EWOULDBLOCK when another
// writer keeps it locked past the wait.
int open_staging_alone(const std::filesystem::path& temp, int* err) {
  for (;;) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      set(err, errno);
      return -1;
    }
    // A writer that stopped or hangs halfway keeps its lock: this one gives
    // up in a while and the write fails, to be tried again later.
    const LockOutcome turn = wait_for_lock(fd, temp, LockWait{kStagedLockWait, {}, {}});
    if (turn == LockOutcome::Busy || turn == LockOutcome::Ending) {
      ::close(fd);
      set(err, EWOULDBLOCK);
      return -1;
    }
    struct stat held{}, named{};
    // Without a lock to be had (a file system without them) it writes as
    // before.
    const bool locked = turn == LockOutcome::Held && ::fstat(fd, &held) == 0;
    if (!locked ||
        (::stat(temp.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)) {
      if (::ftruncate(fd, 0) == 0) return fd;
      set(err, errno);
      ::close(fd);
      return -1;
    }
    ::close(fd);  // renamed into place (or removed) by the writer before
  }
}

bool is_regular(const std::filesystem::path& path, int* err) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    set(err, errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    set(err, EISDIR);
    return false;
  }
  return true;
}

bool exists_at(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// Streams `size` bytes from `in` into a file made new at `to` (never through
// a link), so memory stays at one buffer whatever the size.
bool copy_new(int in, std::int64_t size, const std::filesystem::path& to, int* err) {
  ::unlink(to.c_str());
  NewFile out;
  if (!out.create(to)) {
    set(err, out.error());
    return false;
  }
  static constexpr std::size_t kBuffer = 65536;
  auto buf = std::make_unique<char[]>(kBuffer);
  for (std::int64_t done = 0; done < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - done, kBuffer));
    ssize_t n = ::pread(in, buf.get(), want, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // shorter now than when it was looked at: keep what there is
    if (!out.write(buf.get(), static_cast<std::size_t>(n))) {
      set(err, out.error());
      return false;
    }
    done += n;
  }
  if (const int fault = injected_fault(to); fault != 0) {
    set(err, fault);
    return false;
  }
  if (!out.finish()) {
    set(err, out.error());
    return false;
  }
  return true;
}

// The old file's bytes are copied rather than renamed, so the target never
// disappears between the two renames; the copy is staged under a name of
// this writer's own beside "<file>.bak", so "<file>.bak" is never seen half
// written, and two writers of one file never share a staged copy. Only a
// whole copy replaces the backup.
bool keep_backup(const std::filesystem::path& file, const WholeCopy& whole, int* err) {
  int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in < 0) {
    set(err, errno);
    return false;
  }
  struct stat st{};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Swapped for something else since it was looked at: nothing to keep.
    ::close(in);
    return true;
  }
  const std::filesystem::path backup = backup_path(file);
  const auto size = static_cast<std::int64_t>(st.st_size);
  if (size > whole.max_bytes || (size < whole.min_bytes && exists_at(backup))) {
    ::close(in);
    if (size > whole.max_bytes)
      std::fprintf(stderr, "[ZVK] %s is %lld bytes, more than such a file holds: it is not kept as a backup\n",
                   file.c_str(), static_cast<long long>(size));
    else
      std::fprintf(stderr, "[ZVK] %s is %lld bytes, less than a whole copy: %s keeps the last whole one\n",
                   file.c_str(), static_cast<long long>(size), backup.c_str());
    return true;
  }
  static std::atomic<std::uint64_t> staged{0};
  const std::string own = ".bak." + std::to_string(::getpid()) + "-" + std::to_string(staged.fetch_add(1)) + ".temp";
  const std::filesystem::path staging = with_suffix(file, own.c_str());
  const bool copied = copy_new(in, size, staging, err);
  ::close(in);
  if (!copied || !replace_file(staging, backup, err)) {
    ::unlink(staging.c_str());
    return false;
  }
  return true;
}
}  // namespace

std::filesystem::path temp_path(const std::filesystem::path& file) { return with_suffix(file, ".temp"); }
std::filesystem::path backup_path(const std::filesystem::path& file) { return with_suffix(file, ".bak"); }

// The staged file into place, the old one kept as its backup when it is a
// whole copy by the caller's bounds.
static bool commit_temp_keeping(const std::filesystem::path& file, const WholeCopy& whole, int* err,
                                CommitStep* failed) {
  set(failed, CommitStep::None);
  const std::filesystem::path temp = temp_path(file);
  int missing = 0;
  if (!is_regular(temp, &missing)) {
    set(err, missing);
    set(failed, CommitStep::TempMissing);
    return false;
  }
  if (!sync_file(temp, err)) {
    set(failed, CommitStep::FlushTemp);
    return false;
  }
  // Only a regular file has contents worth keeping; anything else in the
  // file's place makes the rename below fail and is left alone.
  if (is_regular(file, nullptr) && !keep_backup(file, whole, err)) {
    set(failed, CommitStep::Backup);
    return false;
  }
  if (!replace_file(temp, file, err)) {
    set(failed, CommitStep::Rename);
    return false;
  }
  // Make the rename itself durable; the file is already whole either way.
  std::filesystem::path folder = file.parent_path();
  sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
  return true;
}

bool commit_temp(const std::filesystem::path& file, int* err, CommitStep* failed) {
  return commit_temp_keeping(file, WholeCopy{}, err, failed);
}

void set_save_listener(SaveListener listener) {
  std::lock_guard lock(hooks().mutex);
  hooks().listener = std::move(listener);
}

void report_save(const std::filesystem::path& file, int err) {
  SaveListener listener;
  {
    std::lock_guard lock(hooks().mutex);
    listener = hooks().listener;
  }
  if (listener) listener(file, err);
}

void set_write_fault_for_tests(std::function<int(const std::filesystem::path& written)> fault) {
  std::lock_guard lock(hooks().mutex);
  hooks().fault = std::move(fault);
}

bool safe_write(const std::filesystem::path& file, std::string_view bytes, int* err, CommitStep* failed) {
  return safe_write(file, bytes, WholeCopy{}, err, failed);
}

bool safe_write(const std::filesystem::path& file, std::string_view bytes, const WholeCopy& whole, int* err,
                CommitStep* failed) {
  const std::filesystem::path temp = temp_path(file);
  const int fd = open_staging_alone(temp, err);
  // Held until the staged file is in place (or removed): closing it lets
  // the next writer of this file go on.
  bool ok = fd >= 0 && write_and_sync(fd, temp, bytes.data(), bytes.size(), err);
  if (!ok) set(failed, CommitStep::WriteTemp);
  ok = ok && commit_temp_keeping(file, whole, err, failed);
  if (!ok && fd >= 0) ::unlink(temp.c_str());
  if (fd >= 0) ::close(fd);  // the bytes were forced to disk before the rename
  return ok;
}
}  // namespace platform::fs
