#include "platform/safe_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs.h"

namespace platform::fs {
namespace {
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

bool write_synced(const std::filesystem::path& path, const char* data, std::size_t size, int* err) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (err) *err = errno;
    return false;
  }
  bool ok = write_all(fd, data, size) && ::fsync(fd) == 0;
  if (!ok && err) *err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    if (err) *err = errno;
  }
  return ok;
}

// The old file's bytes, copied rather than renamed, so the target never
// disappears between the two renames.
bool keep_backup(const std::filesystem::path& file, int* err) {
  int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    if (errno == ENOENT) return true;  // nothing to keep
    if (err) *err = errno;
    return false;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (err) *err = errno;
      ::close(in);
      return false;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(in);
  return write_synced(backup_path(file), bytes.data(), bytes.size(), err);
}

void sync_folder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}
}  // namespace

std::filesystem::path backup_path(const std::filesystem::path& file) {
  std::filesystem::path p = file;
  p += ".bak";
  return p;
}

bool safe_write(const std::filesystem::path& file, std::string_view bytes, int* err) {
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  if (!write_synced(tmp, bytes.data(), bytes.size(), err)) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (!keep_backup(file, err) || !replace_file(tmp, file, err)) {
    ::unlink(tmp.c_str());
    return false;
  }
  sync_folder(file);
  return true;
}
}  // namespace platform::fs
