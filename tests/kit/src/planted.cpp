/*
 * Checks how a write behaves when a pipe, a folder or a link already sits at its path. For each
 * kind, check_planted_kinds() plants the obstacle, runs the write in a forked child, and judges it
 * by exit code, standard error and what is left on disk. The child is there because opening a pipe
 * can block for ever; a deadline turns that into a failed check instead of a stuck test.
 */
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

// Whatever was at p goes first; remove_all deletes a link itself and not its target. A failed
// ASSERT returns only from this function, so the caller carries on.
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
      // The known bytes let the caller see afterwards whether a write went through the link.
      write_file(victim, kVictimBytes);
      std::filesystem::create_symlink(victim, p);
      break;
  }
}

// Only standard error and the exit code come back: true from step becomes 0, false becomes 1.
// Changes that step makes to variables stay in the child's copy of memory.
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
    // _exit does not flush stdio, so buffered text has to be pushed into the pipe here.
    std::fflush(stderr);
    ::_exit(ok ? 0 : 1);  // no exit handlers: they belong to the parent
  }
  ::close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buf[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    // A timeout and an interrupted poll both land here; the next round works out the time left
    // again and stops once it is used up.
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
      // The status of a killed child is not recorded, so ended and exit_code keep their initial
      // values.
      return run;
    }
  }
  run.ended = WIFEXITED(status);
  run.exit_code = run.ended ? WEXITSTATUS(status) : -1;
  return run;
}

void check_planted_kinds(const std::filesystem::path& name, Whose whose, const std::string& named,
                         const std::function<bool()>& write,
                         const std::function<void(Planted, const ChildRun&)>& after) {
  namespace fs = std::filesystem;
  for (const Planted kind : kPlantedKinds) {
    SCOPED_TRACE(name_of(kind));
    TempFolder outside;
    const fs::path victim = outside / "victim";
    plant(name, kind, victim);
    const ChildRun run = run_in_child(10, write);
    // This leaves the whole function: the remaining kinds are not tried and the planted object
    // stays at name.
    ASSERT_TRUE(run.ended) << "the write hung or crashed\n" << run.err;
    if (kind == Planted::Link) {
      EXPECT_EQ(read_file(victim), kVictimBytes) << "written through the link";
    }
    // For example, a program-owned pipe or link must be replaced and the write succeed, while a
    // folder must make it fail whoever owns the name.
    const bool gives_way = whose == Whose::Program && kind != Planted::Folder;
    EXPECT_EQ(run.exit_code == 0, gives_way) << run.err;
    EXPECT_NE(run.err.find(named), std::string::npos) << "no line names " << named << "\n" << run.err;
    if (kind == Planted::Folder) {
      EXPECT_TRUE(fs::exists(name / "inside" / "note.txt")) << "a folder's contents are kept";
    }
    if (kind == Planted::Fifo) {
      // symlink_status looks at the entry itself; following a link would describe the victim
      // instead.
      EXPECT_EQ(fs::is_fifo(fs::symlink_status(name)), !gives_way);
    }
    if (kind == Planted::Link) {
      EXPECT_EQ(fs::is_symlink(fs::symlink_status(name)), !gives_way);
    }
    // Runs before the clean-up, so the callback can still inspect what the write left at name.
    if (after) after(kind, run);
    std::error_code ec;
    fs::remove_all(name, ec);
  }
}
}  // namespace kit
