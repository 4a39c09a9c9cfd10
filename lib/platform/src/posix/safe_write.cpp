#include "platform/safe_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file_sync.h"
#include "platform/fs.h"
#include "platform/lock_wait.h"
#include "platform/new_file.h"
#include "platform/process.h"
#include "written_name.h"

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
  UnreadListener unread;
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

// The files that could not be set aside, as they were then: each is left
// as it is, and no write replaces it while it is that same file. The
// player mending it (or anything else taking its name) ends that.
struct LeftAlone {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec modified{};
  int err = 0;
};
struct LeftAloneFiles {
  std::mutex mutex;
  std::map<std::string, LeftAlone> files;
};
LeftAloneFiles& left_alone() {
  static LeftAloneFiles f;
  return f;
}

std::string left_alone_key(const std::filesystem::path& file) { return file.lexically_normal().string(); }

bool same_file(const LeftAlone& was, const struct stat& st) {
  return was.dev == st.st_dev && was.ino == st.st_ino && was.size == st.st_size &&
         was.modified.tv_sec == st.st_mtim.tv_sec && was.modified.tv_nsec == st.st_mtim.tv_nsec;
}

// Gives whether the same file was left alone before with the same errno.
bool leave_alone(const std::filesystem::path& file, int err) {
  struct stat st{};
  if (::lstat(file.c_str(), &st) != 0) return false;
  std::lock_guard lock(left_alone().mutex);
  LeftAlone& entry = left_alone().files[left_alone_key(file)];
  const bool again = same_file(entry, st) && entry.err == err;
  entry = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, err};
  return again;
}

void stop_leaving_alone(const std::filesystem::path& file) {
  std::lock_guard lock(left_alone().mutex);
  left_alone().files.erase(left_alone_key(file));
}

// The errno a write of `file` fails with while the file left alone is still
// the one at its name; 0 once it is not.
int left_alone_errno(const std::filesystem::path& file) {
  std::lock_guard lock(left_alone().mutex);
  auto it = left_alone().files.find(left_alone_key(file));
  if (it == left_alone().files.end()) return 0;
  struct stat st{};
  if (::lstat(file.c_str(), &st) == 0 && same_file(it->second, st)) return it->second.err;
  left_alone().files.erase(it);
  return 0;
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

// The writer id in "<file>.bak.<id>-<n>.temp", or 0 when the name is not
// of that form.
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
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const std::string prefix = file.filename().string() + ".bak.";
  const std::int64_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const std::int64_t writer = staged_copy_writer(name, prefix);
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
  const std::string own = ".bak." + std::to_string(::getpid()) + "-" + std::to_string(staged.fetch_add(1)) + ".temp";
  const std::filesystem::path staging = with_suffix(file, own.c_str());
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
  std::filesystem::path folder = file.parent_path();
  sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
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

namespace {
// Moves `from` to `to` in one folder unless something is at `to` already
// (EEXIST).
bool move_unless_taken(int folder, const std::string& from, const std::string& to, int* err) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    set(err, errno);
    return false;
  }
  // A file system without the no-replace rename: a second name, then the
  // first one goes; without second names either, a look before the rename.
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
    ::unlinkat(folder, from.c_str(), 0);
    return true;
  }
  struct stat st{};
  if (errno == EEXIST || ::fstatat(folder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    set(err, EEXIST);
    return false;
  }
  if (::renameat(folder, from.c_str(), folder, to.c_str()) == 0) return true;
  set(err, errno);
  return false;
}

constexpr std::string_view kUnreadMark = ".unread-";
// A kept name's counter in decimal: any count of copies a folder can hold.
constexpr std::size_t kCounterDigits = 20;

std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stamp;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Eight hex digits of the whole name, so two long names alike at their
// start keep kept names of their own.
std::string name_mark(std::string_view name) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  char mark[16] = {};
  std::snprintf(mark, sizeof mark, "~%08x", static_cast<unsigned>((h >> 32) ^ h));
  return mark;
}

// What a file's kept names start with, before ".unread-": its own name
// where the longest kept name fits the folder's limit, else as much of its
// start as fits (whole characters), its mark and its extension, so the
// player still knows it. Empty when not even that fits.
std::string kept_stem(const std::string& name, std::size_t longest_suffix, std::size_t limit) {
  if (name.size() + longest_suffix <= limit) return name;
  const std::string mark = name_mark(name);
  if (longest_suffix + mark.size() > limit) return {};
  const std::size_t room = limit - longest_suffix - mark.size();
  std::string ext = std::filesystem::path(name).extension().string();
  if (ext.size() * 2 > room) ext.clear();
  const std::string_view start = std::string_view(name).substr(0, name.size() - ext.size());
  std::size_t keep = std::min(start.size(), room - ext.size());
  while (keep > 0 && keep < start.size() && (static_cast<unsigned char>(start[keep]) & 0xC0) == 0x80) --keep;
  return std::string(start.substr(0, keep)) + mark + ext;
}

// The kept names of one file in its folder, and the counter its next one
// at `stamp` takes.
struct KeptBefore {
  std::vector<std::string> names;
  std::uint64_t next = 1;  // 1: the name with no counter
};

// What follows "<stem>.unread-" in a kept name: a stamp, and a counter
// after a second dash. Gives whether it is of that form.
bool kept_rest(std::string_view rest, std::string_view& stamp, std::uint64_t& counter) {
  const std::size_t dash = rest.find('-', rest.find('-') + 1);
  stamp = rest.substr(0, dash);
  counter = 1;
  const std::size_t first = stamp.find('-');
  if (first == std::string_view::npos || !all_digits(stamp.substr(0, first)) || !all_digits(stamp.substr(first + 1)))
    return false;
  if (dash == std::string_view::npos) return true;
  const std::string_view n = rest.substr(dash + 1);
  // Past any counter the program gives: a name of someone else's.
  if (!all_digits(n) || n.size() > kCounterDigits) return false;
  const auto [end, fault] = std::from_chars(n.data(), n.data() + n.size(), counter);
  return fault == std::errc() && end == n.data() + n.size() && counter != UINT64_MAX;
}

// One walk of the folder. A name of an earlier form (the whole file name
// before ".unread-", where it is shortened now) counts as well.
KeptBefore kept_before(int folder, const std::string& name, const std::string& stem, const std::string& stamp) {
  KeptBefore found;
  const int walked = ::dup(folder);
  DIR* dir = walked >= 0 ? ::fdopendir(walked) : nullptr;
  if (dir == nullptr) {
    if (walked >= 0) ::close(walked);
    return found;
  }
  const std::string prefixes[] = {stem + std::string(kUnreadMark), name + std::string(kUnreadMark)};
  std::uint64_t highest = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view seen = entry->d_name;
    for (const std::string& prefix : prefixes) {
      if (!seen.starts_with(prefix)) continue;
      std::string_view at;
      std::uint64_t counter = 0;
      if (!kept_rest(seen.substr(prefix.size()), at, counter)) continue;
      found.names.emplace_back(seen);
      if (prefix == prefixes[0] && at == stamp) highest = std::max(highest, counter);
      break;
    }
  }
  ::closedir(dir);
  found.next = highest + 1;
  std::sort(found.names.begin(), found.names.end());
  return found;
}

// A regular file of the folder, opened for reading: never through a link,
// never waiting on a pipe. -1 otherwise.
int open_regular(int folder, const std::string& name, struct stat& st) {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool same_bytes(int a, int b, std::int64_t size) {
  static constexpr std::size_t kChunk = 65536;
  auto x = std::make_unique<char[]>(kChunk), y = std::make_unique<char[]>(kChunk);
  for (std::int64_t done = 0; done < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - done, kChunk));
    const ssize_t n = ::pread(a, x.get(), want, static_cast<off_t>(done));
    const ssize_t m = ::pread(b, y.get(), want, static_cast<off_t>(done));
    if (n <= 0 || n != m || std::memcmp(x.get(), y.get(), static_cast<std::size_t>(n)) != 0) return false;
    done += n;
  }
  return true;
}

// The earlier kept copy (of those named) whose bytes equal `kept`'s; only
// those of its size are read.
std::string earlier_copy(int folder, const std::string& kept, const std::vector<std::string>& earlier) {
  struct stat mine{};
  const int fd = open_regular(folder, kept, mine);
  if (fd < 0) return {};
  std::string same;
  for (const std::string& name : earlier) {
    struct stat st{};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size != mine.st_size)
      continue;
    const int other = open_regular(folder, name, st);
    if (other < 0) continue;
    const bool equal = st.st_size == mine.st_size && same_bytes(fd, other, mine.st_size);
    ::close(other);
    if (equal) {
      same = name;
      break;
    }
  }
  ::close(fd);
  return same;
}

class FolderFd {
 public:
  explicit FolderFd(const std::filesystem::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool left_unread(const std::filesystem::path& file) { return left_alone_errno(file) != 0; }

std::filesystem::path keep_unread(const std::filesystem::path& file, int* err, bool* kept_before_now) {
  if (kept_before_now) *kept_before_now = false;
  std::filesystem::path folder_path = file.parent_path();
  if (folder_path.empty()) folder_path = ".";
  const FolderFd folder(folder_path);
  if (folder.get() < 0) {
    set(err, errno);
    return {};
  }
  // Names within the folder: a deep folder's whole path may pass the path
  // limit where its names do not.
  const std::string name = file.filename().string();
  errno = 0;
  const long limit = ::fpathconf(folder.get(), _PC_NAME_MAX);
  const std::string stamp = local_stamp();
  const std::string stem = kept_stem(name, kUnreadMark.size() + stamp.size() + 1 + kCounterDigits,
                                     limit > 0 ? static_cast<std::size_t>(limit) : 255);
  if (stem.empty()) {
    set(err, ENAMETOOLONG);
    return {};
  }
  const KeptBefore before = kept_before(folder.get(), name, stem, stamp);
  bool wrapped = false;
  for (std::uint64_t n = before.next;; ++n) {
    std::string kept = stem + std::string(kUnreadMark) + stamp;
    if (n > 1) kept += "-" + std::to_string(n);
    int e = injected_fault(folder_path / kept);
    if (e == 0 && move_unless_taken(folder.get(), name, kept, &e)) {
      ::fsync(folder.get());
      // Bytes kept once already (a file broken the same way before each
      // start) are not kept twice.
      const std::string same = earlier_copy(folder.get(), kept, before.names);
      if (!same.empty() && ::unlinkat(folder.get(), kept.c_str(), 0) == 0) {
        if (kept_before_now) *kept_before_now = true;
        return folder_path / same;
      }
      return folder_path / kept;
    }
    // Taken since the walk (another copy of the program): the next one.
    // Past the last counter, the first free one from the start.
    if (e != EEXIST || (n == UINT64_MAX && wrapped)) {
      set(err, e);
      return {};
    }
    if (n == UINT64_MAX) {
      wrapped = true;
      n = 1;
    }
  }
}

UnreadFile set_aside_unread(const std::filesystem::path& file, const std::string& why, UsedInstead instead,
                            const std::string& instead_words) {
  UnreadFile unread{file, {}, why, instead};
  int err = 0;
  unread.kept = keep_unread(file, &err, &unread.kept_before);
  if (!unread.kept.empty()) {
    stop_leaving_alone(file);
    std::fprintf(stderr, "[ZVK] %s %s: kept as %s, %swhich nothing the program writes touches; %s\n", file.c_str(),
                 why.c_str(), unread.kept.c_str(),
                 unread.kept_before ? "where the same bytes were set aside before and " : "",
                 instead_words.c_str());
    report_unread(unread);
    return unread;
  }
  unread.unmoved_err = err != 0 ? err : EIO;
  // Found so again (by the write after the load): said once.
  if (leave_alone(file, unread.unmoved_err)) return unread;
  std::fprintf(stderr, "[ZVK] %s %s, and it can't be set aside (%s): it is left as it is, and nothing is written "
               "over it%s%s\n", file.c_str(), why.c_str(), error_text(unread.unmoved_err).c_str(),
               instead == UsedInstead::Held ? "" : "; ", instead == UsedInstead::Held ? "" : instead_words.c_str());
  report_unread(unread);
  return unread;
}

void set_unread_listener(UnreadListener listener) {
  std::lock_guard lock(hooks().mutex);
  hooks().unread = std::move(listener);
}

void report_unread(const UnreadFile& unread) {
  UnreadListener listener;
  {
    std::lock_guard lock(hooks().mutex);
    listener = hooks().unread;
  }
  if (listener) listener(unread);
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
