#include "written_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/error.h"

namespace platform::fs {
namespace {
void set(int* err, int value) {
  if (err) *err = value;
}

// What stands at the name, in the words of the line that says so, or null
// when it may be written through. A second name of a file elsewhere (a hard
// link) would carry the bytes there: the program's own names never have one.
const char* foreign_kind(const struct stat& st, NameOwner owner) {
  if (S_ISREG(st.st_mode))
    return owner == NameOwner::Program && st.st_nlink > 1 ? "a second name of another file" : nullptr;
  if (S_ISLNK(st.st_mode)) return "a link";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a named pipe";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "something other than a file";
}

int refusal_errno(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (S_ISREG(st.st_mode)) return EMLINK;
  return ENXIO;
}

// A name that is swapped again and again while it is looked at is given up
// after a few rounds rather than chased.
constexpr int kRounds = 4;
}  // namespace

namespace detail {
int open_written_name(const std::filesystem::path& path, NameOwner owner, int* err, std::string* why) {
  int last = EBUSY;
  const char* refused = nullptr;
  for (int round = 0; round < kRounds; ++round) {
    struct stat st{};
    const char* foreign = ::lstat(path.c_str(), &st) == 0 ? foreign_kind(st, owner) : nullptr;
    if (foreign == nullptr) {
      // O_NONBLOCK: should a pipe or device take the name after the look,
      // the open returns at once (ENXIO without a reader) instead of waiting.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
      if (fd < 0) {
        last = errno;
        if (last == ELOOP || last == ENXIO || last == EISDIR) continue;  // swapped since the look: look again
        set(err, last);
        if (why) *why = error_text(last);
        return -1;
      }
      struct stat held{};
      if (::fstat(fd, &held) == 0 && foreign_kind(held, owner) == nullptr) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return fd;
      }
      ::close(fd);
      last = ENXIO;
      continue;
    }
    last = refusal_errno(st);
    refused = foreign;
    // A folder may hold anything and is never removed; a user's name is
    // the user's.
    if (S_ISDIR(st.st_mode) || owner == NameOwner::User) break;
    // Removing a link or a pipe removes only the name: what it led to stays.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      last = errno;
      refused = nullptr;
      std::fprintf(stderr, "[ZVK] %s is %s, not a file this program wrote, and can't be removed: %s\n",
                   path.c_str(), foreign, error_text(last).c_str());
      break;
    }
    std::fprintf(stderr, "[ZVK] %s was %s, not a file this program wrote: removed, and the file made anew\n",
                 path.c_str(), foreign);
  }
  set(err, last);
  if (why) *why = refused != nullptr ? std::string("it's ") + refused + ", not a file" : error_text(last);
  return -1;
}
}  // namespace detail

bool prepare_written_name(const std::filesystem::path& path, NameOwner owner, int* err) {
  const int fd = detail::open_written_name(path, owner, err, nullptr);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::FILE* open_written_stream(const std::filesystem::path& path, NameOwner owner, std::string* why) {
  const int fd = detail::open_written_name(path, owner, nullptr, why);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::ftruncate(fd, 0) == 0 ? ::fdopen(fd, "wb") : nullptr;
  if (stream == nullptr) {
    if (why) *why = error_text(errno);
    ::close(fd);
  }
  return stream;
}
}  // namespace platform::fs
