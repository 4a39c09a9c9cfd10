#include "platform/unread_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "unread_file.h"

namespace platform::fs {
namespace {
void set(int* err, int value) {
  if (err) *err = value;
}

struct Told {
  std::mutex mutex;
  UnreadListener listener;
};
Told& told() {
  static Told t;
  return t;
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
}  // namespace

int detail::left_alone_errno(const std::filesystem::path& file) {
  std::lock_guard lock(left_alone().mutex);
  auto it = left_alone().files.find(left_alone_key(file));
  if (it == left_alone().files.end()) return 0;
  struct stat st{};
  if (::lstat(file.c_str(), &st) == 0 && same_file(it->second, st)) return it->second.err;
  left_alone().files.erase(it);
  return 0;
}

namespace {
// SHA-256 of the name: the mark must tell apart any two names a modder
// could make, and a short plain hash is a search of minutes (two ids that
// differ past the cut shared one backup that way).
std::array<std::uint32_t, 8> sha256(std::string_view text) {
  static constexpr std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string padded(text);
  padded.push_back(static_cast<char>(0x80));
  while (padded.size() % 64 != 56) padded.push_back('\0');
  const std::uint64_t bits = static_cast<std::uint64_t>(text.size()) * 8;
  for (int i = 7; i >= 0; --i) padded.push_back(static_cast<char>(bits >> (8 * i)));
  const auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t block = 0; block < padded.size(); block += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      for (int b = 0; b < 4; ++b) w[i] = w[i] << 8 | static_cast<unsigned char>(padded[block + 4 * i + b]);
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::array<std::uint32_t, 8> v = h;
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
      const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
      const std::uint32_t t1 = v[7] + s1 + choice + k[i] + w[i];
      const std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
      const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      for (int j = 7; j > 0; --j) v[j] = v[j - 1];
      v[4] += t1;
      v[0] = t1 + s0 + majority;
    }
    for (int j = 0; j < 8; ++j) h[j] += v[j];
  }
  return h;
}

// "~" and 96 bits of the whole name's hash in hex: a pair of names that
// share it takes some 2^48 tries to find.
std::string name_mark(std::string_view name) {
  const std::array<std::uint32_t, 8> h = sha256(name);
  char mark[32] = {};
  std::snprintf(mark, sizeof mark, "~%08x%08x%08x", static_cast<unsigned>(h[0]), static_cast<unsigned>(h[1]),
                static_cast<unsigned>(h[2]));
  return mark;
}

}  // namespace

std::string detail::fitted_stem(const std::string& name, std::size_t longest_suffix, std::size_t limit) {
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

std::size_t detail::name_limit(const std::filesystem::path& folder) {
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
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

bool left_unread(const std::filesystem::path& file) { return detail::left_alone_errno(file) != 0; }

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
  const std::string stem = detail::fitted_stem(name, kUnreadMark.size() + stamp.size() + 1 + kCounterDigits,
                                     limit > 0 ? static_cast<std::size_t>(limit) : 255);
  if (stem.empty()) {
    set(err, ENAMETOOLONG);
    return {};
  }
  const KeptBefore before = kept_before(folder.get(), name, stem, stamp);
  for (std::uint64_t n = before.next;; ++n) {
    std::string kept = stem + std::string(kUnreadMark) + stamp;
    if (n > 1) kept += "-" + std::to_string(n);
    int e = detail::injected_fault(folder_path / kept);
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
    // Taken since the walk (another copy of the program): the next one, up
    // to a counter no folder can reach.
    if (e != EEXIST || n == UINT64_MAX) {
      set(err, e);
      return {};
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
  std::lock_guard lock(told().mutex);
  told().listener = std::move(listener);
}

void report_unread(const UnreadFile& unread) {
  UnreadListener listener;
  {
    std::lock_guard lock(told().mutex);
    listener = told().listener;
  }
  if (listener) listener(unread);
}
}  // namespace platform::fs
