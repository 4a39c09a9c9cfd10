// The installer lock: whether a file's lock can be taken tells a live
// holder from an ended one, and nothing in the lock's place (a link, a
// folder, a pipe) is followed, blocked on or taken for a lock.
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "kit/temp_folder.h"

namespace {
namespace fs = std::filesystem;
using platform::fs::FileLock;

TEST(FileLock, ALockIsHeldWhileItsHolderLivesAndNothingElseIsTakenForOne) {
  kit::TempFolder tmp;
  const fs::path lock = tmp / "holder.lock";
  FileLock holder;
  ASSERT_TRUE(holder.create(lock));
  EXPECT_FALSE(FileLock().create(lock)) << "never made over a name";
  struct Case {
    const char* what;
    std::function<fs::path()> make;
    FileLock::Probe want;
  };
  const Case cases[] = {
      {"nothing there", [&] { return tmp / "none.lock"; }, FileLock::Probe::Missing},
      {"a lock held", [&] { return lock; }, FileLock::Probe::Held},
      {"a link to a lock held", [&] {
         fs::create_symlink(lock, tmp / "link.lock");
         return tmp / "link.lock";
       }, FileLock::Probe::Failed},
      {"a folder", [&] {
         fs::create_directory(tmp / "folder.lock");
         return tmp / "folder.lock";
       }, FileLock::Probe::Failed},
      {"a pipe, which must not block", [&] {
         EXPECT_EQ(mkfifo((tmp / "pipe.lock").c_str(), 0600), 0);
         return tmp / "pipe.lock";
       }, FileLock::Probe::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileLock probe;
    EXPECT_EQ(probe.take_if_free(c.make()), c.want);
    EXPECT_EQ(probe.held(), c.want == FileLock::Probe::Taken);
  }
  holder.release();
  FileLock after;
  EXPECT_EQ(after.take_if_free(lock), FileLock::Probe::Taken) << "a holder that let go";
}

// However the holder ends, killed included, the kernel lets go of its lock.
TEST(FileLock, AKilledHoldersLockCanBeTaken) {
  kit::TempFolder tmp;
  const fs::path lock = tmp / "child.lock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    FileLock mine;
    const char c = mine.create(lock) ? 1 : 0;
    (void)!write(ready[1], &c, 1);
    for (;;) pause();
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 1);
  EXPECT_EQ(FileLock().take_if_free(lock), FileLock::Probe::Held);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(FileLock().take_if_free(lock), FileLock::Probe::Taken);
  close(ready[0]);
  close(ready[1]);
}

// A file put in another's place is another file, even at the same size
// and time; a file written in place is changed.
TEST(FileIdentity, AFileReplacedUnderItsNameIsAnotherFile) {
  kit::TempFolder tmp;
  const fs::path p = tmp / "x.zmod";
  kit::write_file(p, "one");
  const platform::fs::FileIdentity first = platform::fs::identify(p);
  EXPECT_EQ(first.kind, platform::fs::FileIdentity::Kind::Regular);
  EXPECT_EQ(first.size, 3u);
  EXPECT_EQ(platform::fs::identify(p), first);
  kit::write_file(tmp / "y", "two");
  fs::last_write_time(tmp / "y", fs::last_write_time(p));
  fs::rename(tmp / "y", p);
  EXPECT_NE(platform::fs::identify(p), first);
  EXPECT_EQ(platform::fs::identify(tmp / "none").kind, platform::fs::FileIdentity::Kind::Missing);
  fs::create_symlink(p, tmp / "link");
  EXPECT_EQ(platform::fs::identify(tmp / "link").kind, platform::fs::FileIdentity::Kind::Other) << "a link, not followed";
}

}  // namespace
