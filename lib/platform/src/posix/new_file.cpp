#include "platform/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::fs {

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool NewFile::create(const std::filesystem::path& path) {
  // O_EXCL fails on any existing name, a dangling link too; O_NOFOLLOW
  // says so as well where O_EXCL alone would not be enough.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0) error_ = errno;
  return fd_ >= 0;
}

bool NewFile::write(const void* data, std::size_t size) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool NewFile::finish(bool sync) {
  if (fd_ < 0) return false;
  int rc = 0;
  if (sync) {
    do rc = ::fsync(fd_);
    while (rc != 0 && errno == EINTR);
  }
  bool ok = rc == 0 || errno == EINVAL || errno == EROFS;
  if (!ok) error_ = errno;
  if (::close(fd_) != 0 && ok) {
    ok = false;
    error_ = errno;
  }
  fd_ = -1;
  return ok;
}

}  // namespace platform::fs
