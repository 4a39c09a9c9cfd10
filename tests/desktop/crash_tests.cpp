// The crash report, from real faults in forked children and from the log
// writer alone over a fake machine state.
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "kit/counting_new.h"
#include "kit/game_memory.h"
#include "kit/temp_folder.h"
#include "platform/crash.h"
#include "platform/init.h"
#include "platform/process.h"
#include "platform/stop_signals.h"
#include "platform/thread.h"
#include "platform/vm.h"
#include "runtime/game_start.h"
#include "runtime/run_state.h"
#include "zvk/crash.h"

namespace {
// Reads the bytes unchanged, which the binary memory dump needs. A file that cannot be opened
// gives an empty string.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a child left behind: its status, standard error and the two files.
struct ChildRun {
  // The raw value from waitpid, to be taken apart with the WIF macros. After a timeout it
  // describes the SIGKILL sent by the parent, so timed_out tells that case from a real death.
  int status = 0;
  std::string stderr_text, log;
  bool has_log = false, has_dump = false, timed_out = false;
  std::string dump;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Runs `body` in a forked child inside a fresh working folder, headless,
// with the crash report installed over `sections`.
ChildRun run_child(const std::function<void()>& body, std::span<runtime::SectionEntry> sections = {},
                   const char* appimage = nullptr, const std::string& subfolder = "") {
  // The folder is removed when this function returns, so everything a test wants to look at is
  // read into the result first.
  kit::TempFolder folder;
  std::filesystem::path err = folder / "stderr.txt";
  if (!subfolder.empty()) std::filesystem::create_directories(folder / subfolder);
  // Buffered output would be copied into the child by the fork and could then be printed twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Exit code 90 tells a failed set-up apart from a crash and from a body that returned
    // normally.
    if (chdir(folder.path().c_str()) != 0) _exit(90);
    std::freopen(err.c_str(), "w", stderr);
    // Without buffering, the text reaches the file at once and is not lost when the child dies by
    // a signal.
    setvbuf(stderr, nullptr, _IONBF, 0);
    // The variable is set or removed in the child, so the tests' own environment stays as it was
    // and a value inherited from the shell cannot move the files.
    if (appimage != nullptr) setenv("APPIMAGE", appimage, 1);
    else unsetenv("APPIMAGE");
    platform::set_headless_for_tests(true);
    // The fork copied whatever crash state earlier tests left in the parent, so it is cleared
    // before the handlers are installed.
    zvk::crash::reset_for_tests();
    zvk::crash::install(sections, sections.size());
    body();
    // A body that returns must end the child here. Going back to the caller would make the child
    // carry on with the rest of the test suite.
    _exit(0);
  }
  ChildRun r;
  // A handler that deadlocks would hang the suite: the bound is a safety
  // net far above any normal report.
  for (int waited_ms = 0; waitpid(pid, &r.status, WNOHANG) == 0; waited_ms += 10) {
    if (waited_ms >= 60000) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this wait ends soon, and it collects the child so that no
      // zombie is left.
      waitpid(pid, &r.status, 0);
      r.timed_out = true;
      break;
    }
    usleep(10000);
  }
  std::filesystem::path log = folder / subfolder / "crash_log.txt";
  std::filesystem::path dump = folder / subfolder / "crash_rdram.bin";
  r.stderr_text = read_text(err);
  r.has_log = std::filesystem::exists(log);
  r.has_dump = std::filesystem::exists(dump);
  if (r.has_log) r.log = read_text(log);
  if (r.has_dump) r.dump = read_text(dump);
  return r;
}

// True only for a death by that very signal. A handler that exits with a code instead does not
// pass.
bool died_by(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

// Through a variable the compiler cannot see through, so the store stays.
int* volatile g_null = nullptr;
// Kept out of line so that the faulting instruction lies inside this function's own code; the jump
// stub test registers this address as a game function.
__attribute__((noinline)) void write_null() { *static_cast<volatile int*>(g_null) = 1; }
__attribute__((noinline)) void read_at(std::uintptr_t a) { (void)*reinterpret_cast<volatile int*>(a); }
// The volatile copies make the processor do the division at run time; with plain values the
// compiler could work on 1 / 0 itself.
__attribute__((noinline)) int divide(int a, int b) {
  volatile int x = a, y = b;
  return x / y;
}
volatile bool g_forever = true;
volatile int g_sink = 0;
// Uses at least 512 bytes of stack per call. The volatile flag hides that the recursion has no
// end, and adding pad[0] after the inner call prevents it from being turned into a loop.
__attribute__((noinline)) int recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  return (g_forever ? recurse(depth + 1) : 0) + pad[0];
}

// A relative-jump stub in front of a function, as a linker places them.
struct Stub {
  unsigned char bytes[8];
};
// Builds an x86 near jump, whose 32-bit distance is counted from the end of its five bytes. For a
// stub at 0x1000 and a target at 0x2000 it is 0x2000 - 0x1005 = 0xFFB. The target must lie within
// 2 GB of the stub, and the result is valid only at the address passed as `at`.
Stub stub_to(std::uintptr_t target, const Stub* at) {
  Stub s{{0xE9, 0, 0, 0, 0, 0xCC, 0xCC, 0xCC}};
  auto d = static_cast<std::int32_t>(static_cast<std::intptr_t>(target) - static_cast<std::intptr_t>(
                                                                                reinterpret_cast<std::uintptr_t>(at) + 5));
  std::memcpy(s.bytes + 1, &d, 4);
  return s;
}
// A global lies near the program's code, which keeps the jump distance within 32 bits; a stub on
// the stack or heap might be too far away.
Stub g_stub;

constexpr const char* kNoticeLine =
    "[ZVK] crash notice: Korvane: Skarnel PC: The game crashed. Details were saved to crash_log.txt in the game's "
    "folder -- please include that file when reporting the problem.\n";

class CrashChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "the sanitizers own the crash signals";
  }
};

TEST_F(CrashChild, NullWriteIsReportedToBothPlacesWithTheNotice) {
  ChildRun r = run_child([] { write_null(); });
  EXPECT_TRUE(died_by(r.status, SIGSEGV)) << r.status << " " << r.stderr_text;
  ASSERT_TRUE(r.has_log);
  EXPECT_FALSE(r.has_dump);  // no RAM yet
  // Searching backwards from position 0 can match only at the start, so this checks that the log
  // begins with these lines.
  EXPECT_EQ(r.log.rfind("Korvane (Grael Skarnel PC) crashed.\nException: access violation (code 0xC0000005, in ", 0), 0u)
      << r.log;
  EXPECT_NE(r.log.find("\nWriting host address 0x0 (outside N64 memory)\n"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("\nNot in a recompiled game function.\n"), std::string::npos);
  EXPECT_NE(r.log.find("Host call stack (most recent first):\n  "), std::string::npos);
  EXPECT_EQ(r.log.find("Players:"), std::string::npos);
  // Standard error must hold the whole log word for word, not a shortened form.
  EXPECT_NE(r.stderr_text.find(r.log), std::string::npos);
  EXPECT_NE(r.stderr_text.find(kNoticeLine), std::string::npos) << r.stderr_text;
}

TEST_F(CrashChild, GameFunctionIsFoundThroughItsJumpStubAndOnlyWithinReach) {
  struct Case {
    std::uintptr_t target;
    std::uint32_t mips_size;
    const char* expected;
  };
  auto fn = reinterpret_cast<std::uintptr_t>(&write_null);
  // Both functions are registered with size 0x40. The first stub leads to the faulting function
  // itself; the second leads to 0x10000 + 0x40 * 64 + 0x1000 = 0x12000 bytes below it, which is
  // too far for a function of that size.
  const Case cases[] = {
      {fn, 0x40, "\nIn game function: func_80001000 (+0x"},
      // Registered far enough below the faulting code that it cannot hold it.
      {fn - 0x10000 - 0x40 * 64 - 0x1000, 0x40, "\nNot in a recompiled game function.\n"},
  };
  for (const Case& c : cases) {
    // Filled in before the fork. The child's copy sits at the same address, so the jump distance
    // stays right there.
    g_stub = stub_to(c.target, &g_stub);
    runtime::FunctionEntry entry{reinterpret_cast<runtime::GuestFunction*>(&g_stub), 0x1000, c.mips_size};
    // The reported name comes from the section's address plus the function's offset: 0x80000000 +
    // 0x1000 gives func_80001000.
    runtime::SectionEntry sections[1] = {{0x1000, 0x80000000u, 0x1000, &entry, 1, nullptr, 0, 0}};
    ChildRun r = run_child([] { write_null(); }, sections);
    EXPECT_NE(r.log.find(c.expected), std::string::npos) << r.log;
  }
}

TEST_F(CrashChild, RamFaultsBeyondTheWindowAreReportedWithTheirN64AddressAndTheDump) {
  ChildRun r = run_child([] {
    static kit::GameMemory memory;
    // Multiplying by an odd number gives every word a different value, so a dump that is shifted,
    // repeated or cut short would not match.
    for (std::uint32_t i = 0; i < 0x800000; i += 4) memory.set_u32(0x80000000u + i, i * 2654435761u);
    // Must come after the fill, which also covers this word and would leave a meaningless pointer
    // as the head of the player list.
    memory.set_u32(0x8013EF84u, 0);  // no players
    zvk::crash::set_rdram(memory.rdram());
    // 600 MiB is 0x25800000 bytes, so the report should name 0x80000000 + 0x25800000 = 0xA5800000.
    read_at(reinterpret_cast<std::uintptr_t>(memory.rdram()) + (600ull << 20));
  });
  EXPECT_TRUE(died_by(r.status, SIGSEGV));
  EXPECT_NE(r.log.find("\nReading N64 address 0xA5800000\n"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("\nPlayers:\n"), std::string::npos);
  ASSERT_EQ(r.dump.size(), 0x800000u);
  std::uint32_t word;
  std::memcpy(&word, r.dump.data() + 0x1234 * 4, 4);  // words in host order, as the RAM holds them
  // Word 0x1234 was filled when i was 0x1234 * 4, and the unsigned product wraps in the same way
  // here as it did there.
  EXPECT_EQ(word, 0x1234u * 4 * 2654435761u);
}

TEST_F(CrashChild, SummariesNameTheKindOfFailure) {
  struct Case {
    const char* name;
    std::function<void()> body;
    int signal;
    const char* summary;
  };
  const Case cases[] = {
      {"abort", [] { std::abort(); }, SIGABRT, "Exception: abort() called (code 0xE05A5601, in "},
      {"uncaught",
       [] {
         std::set_terminate([] {
           platform::crash::note_uncaught_exception("St13runtime_error", "x");
           std::abort();
         });
         // Thrown on its own thread because an exception that leaves a thread's function ends in
         // std::terminate. On the main thread gtest's handlers further up the stack could catch
         // it.
         std::thread([] { throw std::runtime_error("x"); }).join();
       },
       SIGABRT, ")\nC++ exception St13runtime_error: x\n"},
      {"divide", [] { g_sink = divide(1, 0); }, SIGFPE, "Exception: integer divide by zero (code 0xC0000094, in "},
      {"overflow",
       [] {
         // The crashing thread has used up its stack, so the report can be written only from a
         // separate signal stack. The thread is named so that its name can be looked for in the
         // log.
         std::thread t([] {
           platform::thread::set_current_name("Deep Thread");
           (void)recurse(0);
         });
         t.join();
       },
       SIGSEGV, "Exception: stack overflow (code 0xC00000FD, in "},
  };
  for (const Case& c : cases) {
    ChildRun r = run_child(c.body);
    EXPECT_TRUE(died_by(r.status, c.signal)) << c.name << " status " << r.status;
    EXPECT_NE(r.log.find(c.summary), std::string::npos) << c.name << "\n" << r.log << r.stderr_text;
    EXPECT_NE(r.stderr_text.find(kNoticeLine), std::string::npos) << c.name;
  }
  // Runs the overflow case once more, by its position in the table, to check the thread name.
  // Reordering the cases would break this.
  ChildRun overflow = run_child(cases[3].body);
  EXPECT_NE(overflow.log.find("\nThread: Deep Thread\n"), std::string::npos) << overflow.log;
}

TEST_F(CrashChild, TwoThreadsFaultingTogetherGiveOneReport) {
  ChildRun r = run_child([] {
    std::thread a([] { write_null(); });
    std::thread b([] { write_null(); });
    a.join();
    b.join();
  });
  EXPECT_TRUE(died_by(r.status, SIGSEGV));
  // The line break makes this text match the report's title and not the notice, where "crashed."
  // is followed by a space. One match therefore means one report.
  std::size_t first = r.stderr_text.find("crashed.\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(r.stderr_text.find("crashed.\n", first + 1), std::string::npos) << r.stderr_text;
}

// Once the report has begun, every other fatal or stop signal waits: those
// sent to the faulting thread and those sent to the process, as many as
// come. One report is written, whole.
TEST_F(CrashChild, SignalsDuringTheReportWaitForItsEnd) {
  ChildRun r = run_child([] {
    platform::stop_signals::install();
    // Static, so that the thread's lambda can use both ids without capturing them, and so that
    // they outlive the frame once the thread is detached.
    static const pid_t pid = getpid();
    static const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    std::thread([] {
      // The report goes to standard error first: once it has begun there,
      // signals come without a pause until the process ends.
      struct stat st {};
      // Spins without sleeping so that the first signals arrive as early in the report as
      // possible. The relative name works because the child's working folder holds the redirected
      // standard error.
      while (stat("stderr.txt", &st) != 0 || st.st_size == 0) {
      }
      for (;;) {
        // tgkill aims at the faulting thread itself, while kill leaves the kernel to choose any
        // thread that does not block the signal. Both routes have to be held off.
        syscall(SYS_tgkill, pid, tid, SIGABRT);
        syscall(SYS_tgkill, pid, tid, SIGTERM);
        kill(pid, SIGTERM);
        kill(pid, SIGABRT);
      }
    }).detach();
    write_null();
  });
  ASSERT_TRUE(r.has_log) << r.stderr_text;
  EXPECT_EQ(r.log.rfind("Korvane (Grael Skarnel PC) crashed.\nException: access violation (code 0xC0000005, in ", 0),
            0u)
      << r.log;
  EXPECT_NE(r.log.find("\nGame functions on the stack (most recent first, best effort):\n"), std::string::npos)
      << r.log;
  const std::size_t first = r.stderr_text.find("crashed.\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(r.stderr_text.find("crashed.\n", first + 1), std::string::npos) << r.stderr_text;
  // The log and the notice must follow each other with nothing between them, so output from
  // another handler in the middle would be noticed.
  EXPECT_NE(r.stderr_text.find(r.log + kNoticeLine), std::string::npos) << r.stderr_text;
}

// A signal another process sent names its sender, and carries no address
// (its si_addr holds the sender's ids); the process ends by that signal.
TEST_F(CrashChild, ASignalSentFromOutsideIsNamedAsSuch) {
  for (int signal : {SIGSEGV, SIGFPE, SIGABRT}) {
    SCOPED_TRACE(signal);
    static int g_signal = 0;
    // Assigned apart from the declaration because a static is initialised once, and each round
    // needs its own signal. The fork then copies the value into the child.
    g_signal = signal;
    ChildRun r = run_child([] {
      const pid_t target = getpid();
      // The grandchild sends the signal to the process that installed the handlers, so the sender
      // is truly another process, and it leaves through _exit without running the rest of the
      // test.
      if (fork() == 0) {
        kill(target, g_signal);
        _exit(0);
      }
      // The loop keeps the process alive until the signal ends it; a signal that is handled and
      // returned from only makes pause() return.
      for (;;) pause();
    });
    EXPECT_TRUE(died_by(r.status, signal)) << r.status;
    const std::string name = platform::crash::signal_name(signal);
    EXPECT_NE(r.log.find("\nException: " + name + " sent by process "), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find(" address "), std::string::npos) << r.log;
  }
}

// Links planted at the report's names are removed, never written through.
TEST_F(CrashChild, TheReportIsANewFileNeverALinksTarget) {
  // A separate folder owned by the parent, so the victim file is still there to read after the
  // child's own folder is gone.
  kit::TempFolder outside;
  static std::filesystem::path g_victim;
  g_victim = outside / "victim.txt";
  kit::write_file(g_victim, "keep");
  ChildRun r = run_child([] {
    static kit::GameMemory memory;
    zvk::crash::set_rdram(memory.rdram());
    std::filesystem::create_symlink(g_victim, "crash_log.txt");
    std::filesystem::create_symlink(g_victim, "crash_rdram.bin");
    write_null();
  });
  // Following either link would have replaced this text. The log and the full-sized dump checked
  // below show that real files were written under those names.
  EXPECT_EQ(kit::read_file(g_victim), "keep");
  EXPECT_EQ(r.log.rfind("Korvane (Grael Skarnel PC) crashed.\n", 0), 0u) << r.log;
  EXPECT_EQ(r.dump.size(), 0x800000u);
}

TEST_F(CrashChild, SilentAndMendedEnds) {
  ChildRun after_exit = run_child([] {
    // Once an exit has been requested, a fault during the shutdown is not worth reporting: the
    // process ends with status 0, writes no file and prints nothing.
    runtime::request_exit();
    write_null();
  });
  EXPECT_TRUE(WIFEXITED(after_exit.status) && WEXITSTATUS(after_exit.status) == 0) << after_exit.status;
  EXPECT_FALSE(after_exit.has_log);
  EXPECT_EQ(after_exit.stderr_text, "");

  // Inside the RAM window: the game's own fault, no files and no box, but
  // not a clean end either.
  ChildRun in_ram = run_child([] {
    static kit::GameMemory memory;
    zvk::crash::set_rdram(memory.rdram());
    // 511 MiB is 0x1FF00000 bytes, still inside the window, so the address to expect is
    // 0x9FF00000. Taking all access from that page makes the read fault there for certain.
    std::uint8_t* page = memory.rdram() + (511ull << 20);
    platform::vm::protect(page, platform::vm::page_size(), platform::vm::None);
    read_at(reinterpret_cast<std::uintptr_t>(page));
  });
  EXPECT_FALSE(WIFEXITED(in_ram.status) && WEXITSTATUS(in_ram.status) == 0) << in_ram.status;
  EXPECT_FALSE(in_ram.has_log);
  EXPECT_FALSE(in_ram.has_dump);
  EXPECT_EQ(in_ram.stderr_text.find("crash notice"), std::string::npos);
  std::string line = in_ram.stderr_text;
  // The one line on standard error is all that this kind of fault leaves behind.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_NE(line.find("access violation (code 0xC0000005"), std::string::npos) << line;
  EXPECT_NE(line.find("N64 address 0x9FF00000"), std::string::npos) << line;
}

// The crashed thread holds the allocator's lock (it faults inside
// malloc_stats, which prints while it holds the main arena's lock) and the
// program was ending with a restart asked for: the handler must not allocate,
// or it waits on that lock for ever.
FILE* g_real_stderr = nullptr;
// The write function of the stream that malloc_stats prints to, so it runs while the allocator's
// lock is held. The real stderr goes back first; otherwise printing through stderr during the
// crash handling could come back here and fault again.
ssize_t crash_while_printing(void*, const char*, std::size_t) {
  stderr = g_real_stderr;
  write_null();
  return 0;
}

TEST_F(CrashChild, ACrashHoldingTheAllocatorsLockStillRestartsAndEnds) {
  kit::TempFolder folder;
  const std::filesystem::path marker = folder / "restarted.txt";
  static std::string marker_text;
  marker_text = marker.string();
  ChildRun r = run_child([] {
    // A process that never had a second thread takes no allocator locks.
    std::thread([] {}).join();
    // The restart is prepared while allocation is still possible, so the handler only has to start
    // it.
    platform::process::prepare_restart({"/usr/bin/touch", {marker_text}, {}});
    zvk::crash::set_restart([] { (void)platform::process::restart_prepared(); });
    // With the exit already requested, the crash must end in status 0 and still run the restart.
    runtime::request_exit();
    FILE* crashing = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, crash_while_printing, nullptr, nullptr});
    // Without a buffer the first piece of text calls the write function at once. With one, the
    // fault could come later, after the lock had been released.
    setvbuf(crashing, nullptr, _IONBF, 0);
    g_real_stderr = stderr;
    stderr = crashing;
    malloc_stats();
  });
  // Checked first, since a handler waiting on the lock shows up as a timeout, and the status would
  // then say only that the parent killed the child.
  ASSERT_FALSE(r.timed_out) << "the handler hung";
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << " " << r.stderr_text;
  // The restarted program is a process of its own that may outlast the child, so its marker file
  // is waited for, up to 20 seconds.
  for (int waited_ms = 0; !std::filesystem::exists(marker) && waited_ms < 20000; waited_ms += 10) usleep(10000);
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the prepared restart did not run";
}

TEST(PreparedRestart, AllocatesNothingWhenItRuns) {
  // Preparing may allocate as much as it likes, so it stays outside the counted block.
  platform::process::prepare_restart({"/bin/true", {"--an argument"}, {"HOME"}});
  platform::process::SpawnResult r;
  unsigned long allocations = 0;
  {
    counting_new::CountAllocations scope;
    r = platform::process::restart_prepared();
    // Read before the checks, which may allocate themselves.
    allocations = scope.allocations();
  }
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(allocations, 0u);
  int status = 0;
  // The started program is a child of the test process. Waiting for it shows that it really ran
  // and ended well, and leaves no zombie.
  EXPECT_EQ(waitpid(static_cast<pid_t>(r.pid), &status, 0), static_cast<pid_t>(r.pid));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(CrashChild, AppImageFolderTakesTheFiles) {
  // The files go to the folder part of APPIMAGE, here "sub". A bare file name has no folder part,
  // so in the second run they land in the working folder.
  ChildRun inside = run_child([] { write_null(); }, {}, "sub/Korvane.AppImage", "sub");
  EXPECT_TRUE(inside.has_log);
  ChildRun plain = run_child([] { write_null(); }, {}, "Korvane.AppImage");
  EXPECT_TRUE(plain.has_log);
}

// ---- the report over a fake machine ----

class CrashLog : public ::testing::Test {
 protected:
  // The crash state belongs to the whole process, so it is cleared on both sides of each test to
  // keep registers, RAM and ranges from reaching the next one.
  void SetUp() override { zvk::crash::reset_for_tests(); }
  void TearDown() override { zvk::crash::reset_for_tests(); }
  // Writes a report without any crash and returns its text. The stack pointer and word count set
  // which words are searched for return addresses; the default of zero words searches none.
  std::string log(std::uintptr_t stack_pointer = 0, std::size_t words = 0) {
    std::FILE* f = std::tmpfile();
    zvk::crash::write_log(fileno(f), "test summary", 0x5000, 0x1000, false, 0, false, stack_pointer, words);
    std::fflush(f);
    // The report went through the descriptor, whose position is now at the end, so the stream has
    // to go back before it reads.
    std::rewind(f);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    std::fclose(f);
    return out;
  }
};

TEST_F(CrashLog, TheRegisterPointingAtAContextGivesTheGameRegisters) {
  alignas(8) static runtime::CpuContext ctx{};
  // Game registers hold 32-bit addresses sign-extended to 64 bits, and the log prints the low
  // half: 801FFF00.
  ctx.r29 = static_cast<std::int64_t>(0xFFFFFFFF801FFF00ull);
  ctx.r31 = static_cast<std::int64_t>(0xFFFFFFFF80001234ull);
  ctx.r4 = 0x7777;
  alignas(8) static runtime::CpuContext not_a_context{};  // its stack pointer is no game address
  zvk::crash::State& s = zvk::crash::state();
  s.saved_registers[0] = 12;  // not a multiple of 8
  // This one is aligned and readable, but its stack pointer is 0, so it has to be passed over in
  // favour of the real context in register 5.
  s.saved_registers[1] = reinterpret_cast<std::uint64_t>(&not_a_context);
  s.saved_registers[5] = reinterpret_cast<std::uint64_t>(&ctx);
  s.registers_saved = true;
  std::string out = log();
  EXPECT_NE(out.find("Game registers:\n  zr 00000000  at 00000000  v0 00000000  v1 00000000\n  a0 00007777"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  fp 00000000  ra 80001234\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  sp 801FFF00"), std::string::npos);
}

TEST_F(CrashLog, PlayerListStopsAtEightOrAtABadAddress) {
  kit::GameMemory memory;
  zvk::crash::set_rdram(memory.rdram());
  // Builds a linked list in game memory: the head pointer, then records 0x2000 apart, each with
  // its port at +0x5D4 and the next address at +0x16E0. The last record gets last_next, so a test
  // can end the list cleanly or lead it astray.
  auto chain = [&](int count, std::uint32_t last_next) {
    memory.set_u32(0x8013EF84u, 0x80200000u);
    for (int i = 0; i < count; ++i) {
      std::uint32_t p = 0x80200000u + static_cast<std::uint32_t>(i) * 0x2000;
      memory.set_u32(p + 0x5D4, static_cast<std::uint32_t>(i % 4));
      memory.set_u32(p + 0x16E0, i + 1 < count ? p + 0x2000 : last_next);
    }
  };
  // Nine records against a limit of eight. The last one printed has index 7: 0x80200000 + 7 *
  // 0x2000 = 0x8020E000, with port 7 % 4 = 3.
  chain(9, 0);
  std::string nine = log();
  EXPECT_NE(nine.find("Players: 0x80200000 (port 0) 0x80202000 (port 1)"), std::string::npos) << nine;
  EXPECT_NE(nine.find(" 0x8020E000 (port 3)\n"), std::string::npos) << nine;  // the eighth ends the line
  // The next field of such a record would lie at 0x807FF000 + 0x16E0 = 0x808006E0, past the end of
  // the 8 MiB at 0x80800000. The address is printed as bad and the walk stops without reading it.
  chain(2, 0x807FF000u);  // its record would run past the RAM
  std::string bad = log();
  EXPECT_NE(bad.find("Players: 0x80200000 (port 0) 0x80202000 (port 1) 0x807FF000 (bad)\n"), std::string::npos)
      << bad;
  memory.set_u32(0x8013EF84u, 0);
  EXPECT_NE(log().find("\nPlayers:\nGame functions"), std::string::npos);
}

TEST_F(CrashLog, StackFunctionsAreCappedAndRepeatsDropped) {
  zvk::crash::State& s = zvk::crash::state();
  // Host code ranges 1 MiB apart stand for game functions 0x10 apart, so stack word 0x200000
  // belongs to func_80001010.
  for (std::uint32_t i = 0; i < 30; ++i) s.host_ranges.push_back({0x100000u + i * 0x100000u, 0x80001000u + i * 0x10, 4});
  std::uint64_t stack[64] = {};
  int k = 0;
  stack[k++] = 0x100010;  // func 0, twice in a row: one line
  stack[k++] = 0x100020;
  stack[k++] = 42;        // not code
  for (std::uint32_t i = 1; i < 30; ++i) stack[k++] = 0x100000u + i * 0x100000u;
  // The array has 64 words and the loop fills 32; the zeros after them match no range.
  std::string out = log(reinterpret_cast<std::uintptr_t>(stack), 64);
  std::size_t head = out.find("Game functions on the stack (most recent first, best effort):\n");
  ASSERT_NE(head, std::string::npos);
  std::string tail = out.substr(head);
  // Thirty different functions are on the stack, but the list ends after 24, which with the
  // heading makes 25 lines.
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 1 + 24) << tail;
  EXPECT_NE(tail.find("\n  func_80001000\n  func_80001010\n"), std::string::npos) << tail;
  EXPECT_EQ(out.find("In game function"), std::string::npos);  // 0x5000 lies below every range
}
}  // namespace
