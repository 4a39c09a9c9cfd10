#pragma once
// A file written where nothing was: made new, never over an existing name
// and never through a link, so that a link planted in a folder the program
// writes to (the mods folder) cannot send its bytes elsewhere.
#include <cstddef>
#include <filesystem>

namespace platform::fs {

class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  // False when the name exists already (a link included) or the file cannot
  // be made; error() is the errno.
  bool create(const std::filesystem::path& path);
  // Writes all of it; false on the first failure (a full disk: ENOSPC).
  bool write(const void* data, std::size_t size);
  // Its data on the disk, then closed; false when either fails. Without
  // `sync` only closed: the caller forces a whole batch to the disk at once.
  bool finish(bool sync = true);
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace platform::fs
