#include "kit/other_holder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace kit {
OtherHolder::OtherHolder(const std::filesystem::path& locked) {
  int held[2], release[2];
  if (::pipe2(held, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipes for the holder";
    return;
  }
  const std::string name = locked.string();
  pid_ = ::fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "no fork for the holder";
    return;
  }
  if (pid_ == 0) {
    // Only system calls in the child: the parent may have other threads.
    // Its own copy of the release end would keep the pipe open for ever.
    ::close(release[1]);
    ::close(held[0]);
    // Nor may it keep a descriptor of the parent's that holds this very
    // lock at the fork (a writer thread just finishing): it would wait on
    // itself for ever.
    const int low = std::min(held[1], release[0]), high = std::max(held[1], release[0]);
    ::close_range(3, low - 1, 0);
    ::close_range(low + 1, high - 1, 0);
    ::close_range(high + 1, ~0U, 0);
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!::write(held[1], &ok, 1);
    char c;
    while (::read(release[0], &c, 1) < 0) {
    }
    // Not _exit: the sanitizers hook it with their leak check, which can
    // hang on a lock another thread of the parent held at the fork.
    ::syscall(SYS_exit_group, 0);
  }
  ::close(held[1]);
  ::close(release[0]);
  release_fd_ = release[1];
  char ok = 'n';
  while (::read(held[0], &ok, 1) < 0) {
  }
  ::close(held[0]);
  if (ok != 'y') ADD_FAILURE() << "the other process could not lock " << name;
}

void OtherHolder::let_go() {
  if (release_fd_ >= 0) ::close(release_fd_);
  release_fd_ = -1;
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

OtherHolder::~OtherHolder() { let_go(); }
}  // namespace kit
