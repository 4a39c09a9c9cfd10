/*
 * Holds an exclusive lock on a file for as long as the descriptor in fd_ stays open; closing it
 * gives the lock up. Both ways of taking a lock drop any earlier one first and store the
 * descriptor only once it is locked, so fd_ is -1 after a failure. A failed open or lock leaves
 * its errno in error_.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "try_lock.h"

namespace platform::fs {
FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    error_ = other.error_;
    other.fd_ = -1;
  }
  return *this;
}

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FileLock::create(const std::filesystem::path& path) {
  release();
  error_ = 0;
  // O_EXCL fails with EEXIST on a name already there, a link included, so success means this call
  // made the file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  // Nobody else can hold a file this call just made, unless a stranger
  // raced in between: then it is theirs.
  if (const int e = detail::try_lock(fd); e != 0) {
    error_ = e;
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

FileLock::Probe FileLock::take_if_free(const std::filesystem::path& path) {
  release();
  error_ = 0;
  // Without O_NONBLOCK, opening a FIFO nobody writes to would hang here, before its kind is looked
  // at.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return errno == ENOENT ? Probe::Missing : Probe::Failed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Probe::Failed;
  }
  if (const int e = detail::try_lock(fd); e != 0) {
    error_ = e;
    ::close(fd);
    return e == EWOULDBLOCK ? Probe::Held : Probe::Failed;
  }
  fd_ = fd;
  return Probe::Taken;
}

FileIdentity identify(const std::filesystem::path& path) {
  struct stat st {};
  // lstat looks at a link itself, so a link to a regular file comes out as Other.
  if (::lstat(path.c_str(), &st) != 0) return {};
  FileIdentity id;
  id.kind = S_ISREG(st.st_mode) ? FileIdentity::Kind::Regular : FileIdentity::Kind::Other;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

}  // namespace platform::fs
