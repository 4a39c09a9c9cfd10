/*
 * Checks which descriptors count as having a reader, and how the standard streams move to a log
 * file. The redirecting tests run in a forked child, so the test runner keeps its own stdout and
 * stderr. The child reports through its exit code, and the parent then reads the file it left
 * behind.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/temp_folder.h"
#include "platform/console.h"

namespace {
// Runs body in a child whose standard streams body may redirect; the exit
// code says whether its checks held.
int in_child(void (*body)(const char*), const char* arg) {
  // Text still buffered here would be copied into the child and could end up in the log it writes.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    body(arg);
    // Skips the exit handlers and the flushing of stdio, so the log test passes only if the text
    // reached the file as it was written.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which no exit code can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST(Console, SomeoneReadsTerminalsPipesAndFilesOnly) {
  kit::TempFolder dir;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int file = open((dir / "log").c_str(), O_WRONLY | O_CREAT, 0644);
  int null_dev = open("/dev/null", O_WRONLY);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int pty = posix_openpt(O_RDWR | O_NOCTTY);
  // Last, so that no later open takes its number again.
  int closed = dup(file);
  close(closed);
  struct Case {
    const char* what;
    int fd;
    bool reader;
  } cases[] = {
      {"pipe", p[1], true},      {"regular file", file, true}, {"/dev/null", null_dev, false},
      {"socket", sv[0], false},  {"closed", closed, false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::console::has_reader(c.fd), c.reader) << c.what;
  // Where no pseudo-terminal can be opened, only this check is left out.
  if (pty >= 0) {
    EXPECT_TRUE(platform::console::has_reader(pty)) << "terminal";
    close(pty);
  }
  for (int fd : {p[0], p[1], file, null_dev, sv[0], sv[1]}) close(fd);
}

TEST(Console, LogKeepsBothStreamsInWritingOrderAndTruncatesOldRuns) {
  kit::TempFolder dir;
  std::string log = (dir / "zvk_log.txt").string();
  // Longer than the new text, so that without truncation its tail would show in the comparison.
  kit::write_file(log, "a much longer line left over from the previous run\n");
  int rc = in_child(
      [](const char* file) {
        if (!platform::console::redirect_to_log(file)) _exit(10);
        std::fputs("err 1\n", stderr);
        std::fputs("out 1\n", stdout);
        std::fputs("err 2\n", stderr);
        std::fputs("out 2\n", stdout);
      },
      log.c_str());
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(kit::read_file(log), "err 1\nout 1\nerr 2\nout 2\n");
}

TEST(Console, UnopenableLogLeavesTheStreamsWhereTheyWere) {
  kit::TempFolder dir;
  std::string kept = (dir / "kept").string();
  int rc = in_child(
      [](const char* file) {
        // Points stderr at a known file first; text written after the failed redirect must still
        // land there.
        int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
        if (platform::console::redirect_to_log("/nonexistent/folder/zvk_log.txt")) _exit(10);
        std::fputs("still here\n", stderr);
      },
      kept.c_str());
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(kit::read_file(kept), "still here\n");
}
