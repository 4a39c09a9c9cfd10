#include "kit/planted.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "kit/temp_folder.h"

namespace kit {
const char* name_of(Planted kind) {
  switch (kind) {
    case Planted::Fifo: return "a named pipe";
    case Planted::Folder: return "a folder";
    case Planted::Link: return "a link";
  }
  return "?";
}

void plant(const std::filesystem::path& p, Planted kind, const std::filesystem::path& victim) {
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
  switch (kind) {
    case Planted::Fifo: ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p; break;
    case Planted::Folder:
      std::filesystem::create_directories(p / "inside");
      write_file(p / "inside" / "note.txt", "not the program's");
      break;
    case Planted::Link:
      write_file(victim, kVictimBytes);
      std::filesystem::create_symlink(victim, p);
      break;
  }
}

ChildRun run_in_child(int seconds, const std::function<bool()>& step) {
  ChildRun run;
  int out[2];
  if (::pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return run;
  }
  if (pid == 0) {
    ::close(out[0]);
    ::dup2(out[1], STDERR_FILENO);
    const bool ok = step();
    std::fflush(stderr);
    ::_exit(ok ? 0 : 1);  // no exit handlers: they belong to the parent
  }
  ::close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;  // the child closed its end: it ended
    run.err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    // Still running at the deadline, or it closed its standard error and
    // went on: give it a moment, then end it.
    ::usleep(200000);
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return run;
    }
  }
  run.ended = WIFEXITED(status);
  run.exit_code = run.ended ? WEXITSTATUS(status) : -1;
  return run;
}
}  // namespace kit
