#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/game_memory.h"
#include "kit/io_counts.h"
#include "kit/planted.h"
#include "kit/resident_peak.h"
#include "kit/temp_folder.h"
#include "n64os/errors.h"
#include "n64os/message_queue.h"
#include "platform/safe_write.h"
#include "runtime/config/safe_write.h"
#include "runtime/game_registry.h"
#include "runtime/pi.h"
#include "runtime/run_state.h"

namespace {
constexpr std::uint32_t kQueue = 0x80030000u, kRam = 0x80100000u, kSram = 0x08000000u;

class Save : public ::testing::Test {
 protected:
  kit::TempFolder folder;
  kit::GameMemory mem;
  std::uint8_t* rdram = mem.rdram();
  void SetUp() override {
    runtime::reset_save_for_tests();
    n64os::reset_host_messages_for_tests();
    runtime::set_data_folder(folder.path());
    runtime::set_save_type(3);
    n64os::mq_init(rdram, kQueue, kQueue + 0x40, 64);
  }
  void TearDown() override {
    // Whatever the test left pending reaches its own file, not the next test's.
    runtime::flush_save_now();
    runtime::reset_save_for_tests();
    n64os::reset_host_messages_for_tests();
  }
  std::filesystem::path save_path() const { return folder.path() / "saves" / "game.bin"; }
  void write_bytes(std::uint32_t offset, std::uint8_t value, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) mem.set_u8(kRam + i, value);
    runtime::do_dma(rdram, kQueue, kRam, kSram + offset, count, 1);
  }
};
}  // namespace

// The writer waits for a pause in the game's writes: a burst, here written
// back to back, reaches the file once, after its last write, whole.
TEST_F(Save, ABurstOfWritesBecomesOneFileWriteAfterTheLast) {
  runtime::init_save(rdram, "game");
  const std::uint64_t before = runtime::save_file_writes();
  for (int i = 0; i < 20; ++i) write_bytes(static_cast<std::uint32_t>(i) * 4, static_cast<std::uint8_t>(i + 1), 4);
  const std::uint64_t at_the_last = runtime::save_file_writes();
  EXPECT_EQ(at_the_last, before) << "nothing is written while the burst goes on";
  // A safety net only: the write comes about 10 ms after the last.
  for (int i = 0; i < 20000 && runtime::save_file_writes() == at_the_last; ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  ASSERT_EQ(runtime::save_file_writes(), before + 1);
  // The writer has nothing left: writing again would change no byte.
  runtime::flush_save_now();
  EXPECT_EQ(runtime::save_file_writes(), before + 1) << "one write for the whole burst";
  std::string file = kit::read_file(save_path());
  ASSERT_EQ(file.size(), 32768u);
  EXPECT_EQ(file[0], 1);
  EXPECT_EQ(file[79], 20);
}

TEST_F(Save, SaveMemoryRoundTripsThroughDmaAndClipsAtItsEnd) {
  runtime::init_save(rdram, "game");
  write_bytes(0x10, 0x5A, 3);
  mem.set_u32(0x80200000, 0xFFFFFFFF);
  runtime::do_dma(rdram, kQueue, 0x80200000, kSram + 0x10, 4, 0);
  EXPECT_EQ(mem.u32(0x80200000), 0x5A5A5A00u);
  testing::internal::CaptureStderr();
  write_bytes(32768 - 2, 0x77, 8);  // six bytes past the end are dropped
  mem.set_u32(0x80200000, 0xFFFFFFFF);
  mem.set_u32(0x80200004, 0xFFFFFFFF);
  runtime::do_dma(rdram, kQueue, 0x80200000, kSram + 32768 - 2, 8, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(mem.u32(0x80200000), 0x77770000u);
  EXPECT_EQ(mem.u32(0x80200004), 0u);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(runtime::save_buffer_copy().size(), 32768u);
}

// The Save Writer writes whatever stands at the save's staged name, never
// waiting on it (the close joins this thread) and never through it.
TEST_F(Save, WhatStandsAtTheStagedNameIsNeitherWaitedOnNorWrittenThrough) {
  runtime::init_save(rdram, "game");
  std::uint8_t value = 0x40;
  kit::check_planted_kinds(
      runtime::temp_output_path(save_path()), kit::Whose::Program, save_path().string(),
      [&] {
        write_bytes(0, ++value, 4);
        return runtime::write_save_file();
      },
      [&](kit::Planted kind, const kit::ChildRun&) {
        EXPECT_FALSE(std::filesystem::is_symlink(save_path()));
        if (kind != kit::Planted::Folder) {
          EXPECT_EQ(kit::read_file(save_path()).at(0), static_cast<char>(value + 1));
        }
        ++value;
      });
}

// A game of no save memory still finds whatever file stands at its save's
// name, and reads it into nothing.
TEST_F(Save, WithNoSaveMemoryAFileAtTheSavesNameIsReadIntoNothing) {
  runtime::set_save_type(0);
  std::filesystem::create_directories(save_path().parent_path());
  kit::write_file(save_path(), "a save of another game");
  runtime::init_save(rdram, "game");
  EXPECT_TRUE(runtime::save_buffer_copy().empty());
  EXPECT_EQ(kit::read_file(save_path()), "a save of another game");
}

TEST_F(Save, CommitKeepsTheOldFileAsBackupAndReadersFallBackToIt) {
  std::filesystem::path p = folder / "file.bin";
  // No P yet: the commit creates P and no backup.
  ASSERT_TRUE(runtime::write_file_safely(p, "first"));
  EXPECT_EQ(kit::read_file(p), "first");
  EXPECT_FALSE(std::filesystem::exists(folder / "file.bin.bak"));
  EXPECT_FALSE(std::filesystem::exists(folder / "file.bin.temp"));
  ASSERT_TRUE(runtime::write_file_safely(p, "second"));
  EXPECT_EQ(kit::read_file(folder / "file.bin.bak"), "first");
  EXPECT_EQ(kit::read_file(p), "second");

  // The save reader: a missing file reads its backup, a short (damaged) one too.
  std::filesystem::create_directories(save_path().parent_path());
  std::string whole(32768, '\x42');
  kit::write_file(save_path().string() + ".bak", whole);
  runtime::init_save(rdram, "game");
  EXPECT_EQ(runtime::save_buffer_copy()[100], 0x42);
  kit::write_file(save_path(), "short");
  runtime::read_save_file();
  EXPECT_EQ(runtime::save_buffer_copy()[0], 0x42);
  // Neither file: zeroed save memory.
  std::filesystem::remove(save_path());
  std::filesystem::remove(save_path().string() + ".bak");
  runtime::read_save_file();
  EXPECT_EQ(runtime::save_buffer_copy()[100], 0);
}

// The next write after a short save was read from its whole backup: the
// backup stays that whole copy, and only a whole file takes its place later.
TEST_F(Save, AShortSaveNeverPushesTheWholeBackupOut) {
  std::filesystem::create_directories(save_path().parent_path());
  const std::string whole(32768, '\x42');
  const std::filesystem::path bak = save_path().string() + ".bak";
  kit::write_file(bak, whole);
  kit::write_file(save_path(), std::string(1000, '\x11'));
  runtime::init_save(rdram, "game");
  ASSERT_EQ(runtime::save_buffer_copy()[100], 0x42);
  testing::internal::CaptureStderr();
  write_bytes(0, 7, 4);
  runtime::flush_save_now();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "[ZVK] " + save_path().string() + " is 1000 bytes, less than a whole copy: " + bak.string() +
                      " keeps the last whole one\n");
  EXPECT_EQ(kit::read_file(bak), whole);
  std::string file = kit::read_file(save_path());
  ASSERT_EQ(file.size(), 32768u);
  EXPECT_EQ(file[3], 7);
  EXPECT_EQ(file[100], 0x42);
  write_bytes(0, 8, 4);
  runtime::flush_save_now();
  EXPECT_EQ(kit::read_file(bak), file);
}

// A huge file in the save's place (1 GiB, sparse): the start reads the
// backup, and the next write neither reads nor copies the huge file.
TEST_F(Save, AHugeFileInTheSavesPlaceIsNeverReadOrCopied) {
  std::filesystem::create_directories(save_path().parent_path());
  const std::string whole(32768, '\x42');
  const std::filesystem::path bak = save_path().string() + ".bak";
  kit::write_file(bak, whole);
  kit::write_file(save_path(), "");
  std::filesystem::resize_file(save_path(), std::uintmax_t{1} << 30);
  const kit::ResidentPeak peak;
  const kit::IoSince io;
  testing::internal::CaptureStderr();
  runtime::init_save(rdram, "game");
  write_bytes(0, 7, 4);
  runtime::flush_save_now();
  const std::uint64_t read = io.read(), written = io.written();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(save_path().string() + " is 1073741824 bytes, more than such a file holds: it is not kept "
                                             "as a backup\n"),
            std::string::npos)
      << said;
  EXPECT_LT(read, std::uint64_t{1} << 20);
  EXPECT_LT(written, std::uint64_t{1} << 20);
  EXPECT_LT(peak.growth(), kit::kResidentCostPerByte * (std::uint64_t{32} << 20));
  EXPECT_EQ(kit::read_file(bak), whole);
  const std::string file = kit::read_file(save_path());
  ASSERT_EQ(file.size(), 32768u);
  EXPECT_EQ(file[3], 7);
  EXPECT_EQ(file[100], 0x42);
}

// Something other than a file at the save's path is never opened (a named
// pipe would hang the game's start): one line, then the backup or zeroed
// save memory, as for a missing file.
TEST_F(Save, SomethingOtherThanAFileAtTheSavePathIsRefusedInOneLine) {
  std::filesystem::create_directories(save_path().parent_path());
  for (kit::NonFile kind : kit::kNonFiles) {
    for (bool with_backup : {false, true}) {
      SCOPED_TRACE(std::string(kit::name_of(kind)) + (with_backup ? ", with a backup" : ""));
      kit::place_non_file(save_path(), kind);
      std::filesystem::remove(save_path().string() + ".bak");
      if (with_backup) kit::write_file(save_path().string() + ".bak", std::string(32768, '\x42'));
      testing::internal::CaptureStderr();
      runtime::init_save(rdram, "game");
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(runtime::save_buffer_copy()[100], with_backup ? 0x42 : 0);
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_NE(err.find("game.bin: it's " + std::string(kit::name_of(kind)) + ", not a file"), std::string::npos)
          << err;
    }
  }
}

// A full disk: the save is not lost. The player hears of it through the
// write's report (never a box that would hold the writer and the close that
// joins it), nothing half-written stays beside the file, and once there is
// room the same bytes are written.
TEST_F(Save, AFailedWriteIsReportedKeptAndWrittenOnceThereIsRoom) {
  runtime::init_save(rdram, "game");
  struct Report {
    std::filesystem::path file;
    int err;
    bool temp_left;  // looked at as the write reports: writes take turns
  };
  std::mutex reports_mutex;
  std::vector<Report> reports;
  platform::fs::set_save_listener([&](const std::filesystem::path& file, int err) {
    const bool temp_left = std::filesystem::exists(runtime::temp_output_path(file));
    std::lock_guard lock(reports_mutex);
    reports.push_back({file, err, temp_left});
  });
  platform::fs::set_write_fault_for_tests([](const std::filesystem::path&) { return ENOSPC; });
  write_bytes(0, 7, 4);
  runtime::flush_save_now();
  platform::fs::set_write_fault_for_tests({});
  {
    std::lock_guard lock(reports_mutex);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().file, save_path());
    EXPECT_EQ(reports.front().err, ENOSPC);
    EXPECT_FALSE(reports.front().temp_left);
  }
  runtime::flush_save_now();
  platform::fs::set_save_listener({});
  const std::string file = kit::read_file(save_path());
  ASSERT_EQ(file.size(), 32768u);
  EXPECT_EQ(file[3], 7);
  std::lock_guard lock(reports_mutex);
  EXPECT_EQ(reports.back().err, 0) << "the write once there is room reports too";
}

TEST_F(Save, SwitchFlushesToTheOldFileFirst) {
  runtime::init_save(rdram, "game");
  write_bytes(0, 0x11, 4);
  runtime::switch_save_file("", "other");
  EXPECT_EQ(runtime::save_file_path(), folder.path() / "saves" / "other.bin");
  EXPECT_EQ(kit::read_file(save_path())[0], 0x11);
  EXPECT_EQ(runtime::save_buffer_copy()[0], 0);  // the new file does not exist yet
  runtime::switch_save_file("mods", "x");
  EXPECT_EQ(runtime::save_file_path(), folder.path() / "saves" / "mods" / "x.bin");
}

// A mod may name its save file with as many bytes as a file name has: the
// name with its ending is shortened to fit, and the save is written there
// and read back after a switch away; two such names differing at their end
// keep files of their own.
TEST_F(Save, AModsLongestSaveNameIsWrittenAndReadBack) {
  runtime::init_save(rdram, "game");
  const std::string first = std::string(254, 's') + "1", second = std::string(254, 's') + "2";
  runtime::switch_save_file("mod", first);
  const std::filesystem::path first_file = runtime::save_file_path();
  EXPECT_LE(first_file.filename().string().size(), 255u);
  write_bytes(0, 0x21, 4);
  runtime::switch_save_file("mod", second);
  EXPECT_NE(runtime::save_file_path(), first_file);
  write_bytes(0, 0x22, 4);
  runtime::switch_save_file("mod", first);
  EXPECT_EQ(runtime::save_file_path(), first_file);
  EXPECT_EQ(runtime::save_buffer_copy()[0], 0x21);
  EXPECT_EQ(kit::read_file(first_file)[0], 0x21);
  runtime::switch_save_file("mod", second);
  EXPECT_EQ(runtime::save_buffer_copy()[0], 0x22);
}

// CPU time (user and system, in clock ticks) of this process's thread
// with the given name, read from /proc; -1 when there is none.
long thread_cpu_ticks(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = kit::read_file(task.path() / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm != name) continue;
    const std::string stat = kit::read_file(task.path() / "stat");
    // The fields after the parenthesised name: state is field 3, utime 14, stime 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
  }
  return -1;
}

TEST_F(Save, AnIdleWriterSleepsInsteadOfSpinning) {
  runtime::init_save(rdram, "game");
  write_bytes(0, 0x33, 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const long before = thread_cpu_ticks("Save Writer");
  ASSERT_GE(before, 0) << "the writer thread is named";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long used = thread_cpu_ticks("Save Writer") - before;
  // A second is sysconf(_SC_CLK_TCK) ticks (100 here); a writer waiting for
  // work stays far below a tenth of it, even under the sanitizers.
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 10) << "ticks of CPU in one idle second";
  EXPECT_EQ(kit::read_file(save_path())[0], 0x33);
}

TEST_F(Save, TheWriterFlushesBeforeItIsJoined) {
  runtime::init_save(rdram, "game");
  write_bytes(0, 0x22, 4);
  runtime::exit_flag().fetch_or(1);
  runtime::join_save_writer();
  runtime::exit_flag().fetch_and(static_cast<std::uint8_t>(~1u));
  EXPECT_EQ(kit::read_file(save_path())[0], 0x22);
}

TEST_F(Save, FatalExitsStillWriteThePendingSave) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death-test child runs this test again from the start: it must write
  // into the parent's folder, which it learns from the environment.
  std::filesystem::path dir = folder.path();
  if (const char* d = std::getenv("ZVK_FATAL_SAVE_DIR")) dir = d;
  kit::EnvOverride env("ZVK_FATAL_SAVE_DIR", dir.string());
  runtime::set_data_folder(dir);
  runtime::init_save(rdram, "game");
  EXPECT_EXIT(
      {
        write_bytes(0, 0x33, 4);
        n64os::exit_with_status("test", 1, "fatal", 1);
      },
      testing::ExitedWithCode(1), "");
  ASSERT_TRUE(std::filesystem::exists(dir / "saves" / "game.bin"));
  EXPECT_EQ(kit::read_file(dir / "saves" / "game.bin")[0], 0x33);
}

// A process killed at any moment of a save leaves a whole file to read: the
// file or its backup.
TEST_F(Save, KillingTheProcessMidSaveNeverLeavesAnUnreadableSave) {
  std::mt19937 rng(12345);
  std::filesystem::path p = folder / "saves" / "kill.bin";
  std::filesystem::create_directories(p.parent_path());
  for (int round = 0; round < 50; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string data(32768, '\0');
      for (unsigned k = 0;; ++k) {
        std::fill(data.begin(), data.end(), static_cast<char>('A' + k % 26));
        runtime::write_file_safely(p, data);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 8000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::ifstream in;
    runtime::open_input_or_bak(in, p, std::ios::binary);
    if (!in.is_open()) continue;  // killed before the first commit
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(got.size(), 32768u) << "round " << round;
    EXPECT_EQ(std::count(got.begin(), got.end(), got[0]), 32768) << "round " << round;
  }
}
