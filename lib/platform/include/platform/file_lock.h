#pragma once
// An advisory lock on one file, the kind the folder lock takes: the kernel
// drops it when its holder ends, however it ends, so whether it can be
// taken tells a live holder from a dead one across process namespaces and
// reboots, where a process id tells nothing.
#include <cstdint>
#include <filesystem>

namespace platform::fs {

class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock() { release(); }

  // Makes the file new (never through a link, never over a name) and holds
  // its lock; false with error() when it cannot.
  bool create(const std::filesystem::path& path);
  enum class Probe { Taken, Held, Missing, Failed };
  // Takes the lock of an existing plain file without waiting: Taken (now
  // held here), Held (by someone else), Missing, or Failed (a link, a
  // folder, no access).
  Probe take_if_free(const std::filesystem::path& path);
  bool held() const { return fd_ >= 0; }
  void release();
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// What stands at a name, without following a link: enough to tell whether
// it is still the very file seen before (a file replaced under the same name
// is another file, even at the same size and time).
struct FileIdentity {
  enum class Kind { Missing, Regular, Other } kind = Kind::Missing;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identify(const std::filesystem::path& path);

}  // namespace platform::fs
