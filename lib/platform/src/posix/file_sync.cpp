#include "platform/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::fs {
namespace {
bool sync_path(const std::filesystem::path& p, int flags, int* err) {
  int fd = open(p.empty() ? "." : p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = errno;
    return false;
  }
  int rc;
  do rc = fsync(fd);
  while (rc != 0 && errno == EINTR);
  // Some file systems cannot sync a folder; that is no reason to fail a save.
  bool ok = rc == 0 || errno == EINVAL || errno == EROFS;
  if (!ok && err) *err = errno;
  close(fd);
  return ok;
}
}  // namespace

bool sync_file(const std::filesystem::path& file, int* err) { return sync_path(file, O_RDONLY, err); }

bool sync_folder(const std::filesystem::path& folder, int* err) {
  return sync_path(folder, O_RDONLY | O_DIRECTORY, err);
}
}  // namespace platform::fs
