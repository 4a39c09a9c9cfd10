#pragma once
// Another process holding a file's or folder's advisory lock, as a stopped or
// stuck copy of the program would: a forked child takes the lock, says so,
// and keeps it until let_go() or the end of the object.
#include <filesystem>

namespace kit {
class OtherHolder {
 public:
  // Returns once the child holds the lock (a failed fork or lock fails the
  // test that asked).
  explicit OtherHolder(const std::filesystem::path& locked);
  ~OtherHolder();
  OtherHolder(const OtherHolder&) = delete;
  OtherHolder& operator=(const OtherHolder&) = delete;
  // The child lets go and ends; returns once it has.
  void let_go();

 private:
  int pid_ = -1;
  int release_fd_ = -1;
};
}  // namespace kit
