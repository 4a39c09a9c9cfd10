#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>
namespace platform::fs {
// The per-user data root ($XDG_DATA_HOME, else ~/.local/share); empty when unknown.
std::filesystem::path local_app_data();
std::filesystem::path temp_dir();
// True for the errors that mean "there is nothing there".
bool is_not_found(const std::error_code& ec);
// Renames over an existing file; across file systems it copies and syncs first.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, int* err = nullptr);

// Holds a folder's advisory lock (shared by every copy of the program and
// every thread: each holder opens the folder itself) while a file in it is
// read, changed and replaced, so two copies writing one file at once take
// turns. A folder that cannot be opened or locked gives no lock; the caller
// goes on without one, as it did before. When another holder has it,
// before_waiting runs once before the wait, so the caller can say why it
// stands still.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder, const std::function<void()>& before_waiting = {});
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A whole file mapped read-only, kept until destruction. A failed step
// prints "<call> failed with error N." to standard error; an empty file
// cannot be mapped and fails like any other.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
  bool open(const std::filesystem::path& path);
  const std::byte* data() const { return data_; }
  std::int64_t size() const { return size_; }

 private:
  void close();
  int fd_ = -1;
  const std::byte* data_ = nullptr;
  std::int64_t size_ = 0;
};
}  // namespace platform::fs
