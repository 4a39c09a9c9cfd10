#include "platform/safe_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file_sync.h"
#include "platform/fs.h"
#include "platform/lock_wait.h"
#include "platform/new_file.h"
#include "platform/process.h"
#include "unread_file.h"
#include "written_name.h"

namespace platform::fs {
namespace {
std::filesystem::path folder_of(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// "<file><suffix>" where that fits the folder's name limit, which is every
// name older builds could make and read. A longer one (a mod's settings
// under an id near the longest allowed) starts with the file's name
// shortened to fit, as kept names are: with the whole name it could never
// be made, and the write or backup beside it would fail at every save.
std::filesystem::path beside(const std::filesystem::path& file, std::string_view suffix) {
  const std::string name = file.filename().string();
  const std::string stem = detail::fitted_stem(name, suffix.size(), detail::name_limit(folder_of(file)));
  // Not even a shortened name fits (a folder with a tiny limit): the whole
  // one, which fails as it did.
  std::filesystem::path p = stem.empty() || stem == name ? file : file.parent_path() / stem;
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
}  // namespace

int detail::injected_fault(const std::filesystem::path& path) {
  std::function<int(const std::filesystem::path&)> fault;
  {
    std::lock_guard lock(hooks().mutex);
    fault = hooks().fault;
  }
  return fault ? fault(path) : 0;
}

namespace {
using detail::injected_fault;
using detail::left_alone_errno;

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
// no regular file can be had at the name (a folder in its way; a link or
// pipe there is removed first, never written through), EWOULDBLOCK when
// another writer keeps it locked past the wait.
int open_staging_alone(const std::filesystem::path& temp, int* err) {
  for (;;) {
    int fd = detail::open_written_name(temp, NameOwner::Program, err, nullptr);
    if (fd < 0) return -1;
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

// The name itself, not what a link there leads to: a link is no file of
// the program's to keep or to put in place.
bool is_regular(const std::filesystem::path& path, int* err) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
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

// A write over a file left alone fails as a read-only folder's does.
bool refuse_left_alone(const std::filesystem::path& named, const std::filesystem::path& target, int* err,
                       CommitStep* failed) {
  int e = left_alone_errno(named);
  if (e == 0 && target != named) e = left_alone_errno(target);
  if (e == 0) return false;
  set(err, e);
  set(failed, CommitStep::LeftUnread);
  return true;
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

// The staged backup copies this process is making, so that a leftover of
// an earlier process that had this one's id (a container's first process
// has the same id every run) is told from a copy under way.
class InFlight {
 public:
  void add(const std::filesystem::path& p) {
    std::lock_guard lock(mutex_);
    names_.insert(p.filename().string());
  }
  void remove(const std::filesystem::path& p) {
    std::lock_guard lock(mutex_);
    names_.erase(p.filename().string());
  }
  bool holds(const std::string& name) {
    std::lock_guard lock(mutex_);
    return names_.count(name) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> names_;
};
InFlight& in_flight() {
  static InFlight f;
  return f;
}

// A staged copy is "<stem>.bak.<id>-<n>.temp": the stem is the file's name,
// shortened where the longest process id (10 digits) and counter (20)
// would pass the folder's limit, so one file's copies share one stem.
constexpr std::string_view kStagedMark = ".bak.";
constexpr std::size_t kLongestStagedEnd = kStagedMark.size() + 10 + 1 + 20 + std::string_view(".temp").size();

std::string staged_stem(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  const std::string stem = detail::fitted_stem(name, kLongestStagedEnd, detail::name_limit(folder_of(file)));
  return stem.empty() ? name : stem;
}

// The writer id in "<prefix><id>-<n>.temp", or 0 when the name is not of
// that form.
std::int64_t staged_copy_writer(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kEnd = ".temp";
  if (name.size() <= prefix.size() + kEnd.size() || !name.starts_with(prefix) || !name.ends_with(kEnd)) return 0;
  const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - kEnd.size());
  const std::size_t dash = middle.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == middle.size()) return 0;
  const auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(middle.substr(0, dash)) || !digits(middle.substr(dash + 1))) return 0;
  return std::stoll(std::string(middle.substr(0, dash)));
}

// A writer killed between staging its copy of the old file and renaming it
// to "<file>.bak" leaves the copy behind, one more each time. Those of
// writers that have ended go at the next write of the file; a live writer
// renames or removes its own. Costs one walk of the file's folder.
void remove_ended_writers_copies(const std::filesystem::path& file) {
  const std::filesystem::path folder = folder_of(file);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  // Copies of a long name staged by older builds, with its whole name
  // before the mark, count as well.
  const std::string prefixes[] = {staged_stem(file) + std::string(kStagedMark),
                                  file.filename().string() + std::string(kStagedMark)};
  const std::int64_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    std::int64_t writer = 0;
    for (const std::string& prefix : prefixes)
      if (writer == 0) writer = staged_copy_writer(name, prefix);
    if (writer == 0) continue;
    if (writer == self ? in_flight().holds(name) : platform::process::alive(writer)) continue;
    // Only a file or a link goes; a folder of that name is no leftover of ours.
    if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0)
      std::fprintf(stderr, "[ZVK] Removed %s, left by a write that never ended\n", (folder / name).c_str());
  }
  ::closedir(dir);
}

// The old file's bytes are copied rather than renamed, so the target never
// disappears between the two renames; the copy is staged under a name of
// this writer's own beside "<file>.bak", so "<file>.bak" is never seen half
// written, and two writers of one file never share a staged copy. Only a
// whole copy replaces the backup.
bool keep_backup(const std::filesystem::path& file, const WholeCopy& whole, int* err) {
  remove_ended_writers_copies(file);
  // A backup the player broke and that could not be moved stays theirs.
  if (const int left = left_alone_errno(backup_path(file)); left != 0) {
    set(err, left);
    return false;
  }
  int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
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
  const bool damaged = size < whole.min_bytes || !whole.replaced_is_whole;
  if (size > whole.max_bytes || (damaged && exists_at(backup))) {
    ::close(in);
    if (size > whole.max_bytes)
      std::fprintf(stderr, "[ZVK] %s is %lld bytes, more than such a file holds: it is not kept as a backup\n",
                   file.c_str(), static_cast<long long>(size));
    else if (size < whole.min_bytes)
      std::fprintf(stderr, "[ZVK] %s is %lld bytes, less than a whole copy: %s keeps the last whole one\n",
                   file.c_str(), static_cast<long long>(size), backup.c_str());
    else
      std::fprintf(stderr, "[ZVK] %s is damaged: %s keeps the last whole copy\n", file.c_str(), backup.c_str());
    return true;
  }
  static std::atomic<std::uint64_t> staged{0};
  const std::string own = std::string(kStagedMark) + std::to_string(::getpid()) + "-" +
                          std::to_string(staged.fetch_add(1)) + ".temp";
  const std::filesystem::path staging = file.parent_path() / (staged_stem(file) + own);
  in_flight().add(staging);
  const bool copied = copy_new(in, size, staging, err);
  ::close(in);
  // The rename below takes the name, never what a link there leads to.
  struct stat there{};
  const bool was_link = ::lstat(backup.c_str(), &there) == 0 && S_ISLNK(there.st_mode);
  const bool kept = copied && replace_file(staging, backup, err);
  if (kept && was_link)
    std::fprintf(stderr, "[ZVK] %s was a link, not a file this program wrote: the backup took its place\n",
                 backup.c_str());
  if (!kept) ::unlink(staging.c_str());
  in_flight().remove(staging);
  return kept;
}
}  // namespace

std::filesystem::path fitted_file(const std::filesystem::path& folder, std::string_view name) {
  const std::string whole(name);
  const std::size_t limit = detail::name_limit(folder);
  std::string fitted = whole.size() <= limit ? whole : detail::fitted_stem(whole, std::string_view(".temp").size(), limit);
  if (fitted.empty()) return {};
  return folder / std::filesystem::path(std::u8string(fitted.begin(), fitted.end()));
}

std::filesystem::path temp_path(const std::filesystem::path& file) { return beside(file, ".temp"); }
std::filesystem::path backup_path(const std::filesystem::path& file) { return beside(file, ".bak"); }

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
  // file's place makes the rename below fail and is left alone. A backup
  // that can't be made (a folder at its name, a full disk) costs the write
  // nothing: the new file is what the player wants kept.
  int backup_err = 0;
  if (is_regular(file, nullptr) && !keep_backup(file, whole, &backup_err))
    std::fprintf(stderr, "[ZVK] %s is written without a new backup: %s could not be made (%s)\n", file.c_str(),
                 backup_path(file).c_str(), error_text(backup_err != 0 ? backup_err : EIO).c_str());
  if (!replace_file(temp, file, err)) {
    set(failed, CommitStep::Rename);
    return false;
  }
  // Make the rename itself durable; the file is already whole either way.
  sync_folder(folder_of(file));
  return true;
}

bool commit_temp(const std::filesystem::path& file, int* err, CommitStep* failed) {
  std::filesystem::path target;
  if (!written_target(file, target, err)) {
    set(failed, CommitStep::Link);
    return false;
  }
  if (refuse_left_alone(file, target, err, failed)) return false;
  return commit_temp_keeping(target, WholeCopy{}, err, failed);
}

namespace {
// What stands behind a link, in the words of the line refusing it; null
// when it may be written through.
const char* unwritable_behind_link(const struct stat& link, const struct stat* to) {
  if (to == nullptr) return "which leads to nothing there is";
  if (S_ISDIR(to->st_mode)) return "a folder";
  if (!S_ISREG(to->st_mode)) return "something other than a file";
  if (to->st_uid != ::geteuid() || link.st_uid != ::geteuid()) return "a file of another user";
  return nullptr;
}

int link_refusal_errno(const struct stat* to) {
  if (to == nullptr) return ENOENT;
  if (S_ISDIR(to->st_mode)) return EISDIR;
  if (!S_ISREG(to->st_mode)) return ENXIO;
  return EACCES;
}

// The target, or false with the refusal's words and errno.
bool resolve_link(const std::filesystem::path& file, std::filesystem::path& target, const char** refused,
                  int* why) {
  target = file;
  struct stat link{};
  if (::lstat(file.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
  struct stat to{};
  const bool reached = ::stat(file.c_str(), &to) == 0;
  *refused = unwritable_behind_link(link, reached ? &to : nullptr);
  *why = link_refusal_errno(reached ? &to : nullptr);
  if (*refused != nullptr) return false;
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(file, ec);
  if (ec) {
    *refused = "which can't be followed";
    *why = ec.value();
    return false;
  }
  target = std::move(real);
  return true;
}
}  // namespace

bool written_target(const std::filesystem::path& file, std::filesystem::path& target, int* err) {
  const char* refused = nullptr;
  int why = 0;
  if (resolve_link(file, target, &refused, &why)) return true;
  std::error_code ec;
  const std::filesystem::path to = std::filesystem::read_symlink(file, ec);
  std::fprintf(stderr, "[ZVK] %s is a link to %s, %s: it is neither written through nor replaced\n", file.c_str(),
               ec ? "?" : to.c_str(), refused);
  set(err, why);
  target = file;
  return false;
}

std::filesystem::path written_file(const std::filesystem::path& file) {
  std::filesystem::path target;
  const char* refused = nullptr;
  int why = 0;
  return resolve_link(file, target, &refused, &why) ? target : file;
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

bool safe_write(const std::filesystem::path& named, std::string_view bytes, const WholeCopy& whole, int* err,
                CommitStep* failed) {
  std::filesystem::path file;
  if (!written_target(named, file, err)) {
    set(failed, CommitStep::Link);
    return false;
  }
  if (refuse_left_alone(named, file, err, failed)) return false;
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
