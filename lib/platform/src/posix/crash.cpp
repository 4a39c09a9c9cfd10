#include "platform/crash.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/init.h"
#include "platform/message_box.h"
#include "platform/thread.h"
#include "process_state.h"

extern char** environ;

namespace platform::crash {
namespace {
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Held back while a report is written; a stop signal during it is dropped,
// since the process is ending anyway.
constexpr int kStopSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};

Handler g_handler = nullptr;
std::size_t g_reserve = 65536;
std::atomic<bool> g_installed{false};
// The thread that is handling the first fault (0: none yet).
std::atomic<long> g_handling_thread{0};
char g_exe[4096];
char g_exception_type[256];
char g_exception_message[512];
std::atomic<bool> g_exception_noted{false};
std::atomic<bool> g_pure_call{false};

// Gives the alternate stack back when its thread ends.
struct AltStack {
  void* map = nullptr;
  std::size_t size = 0;
  ~AltStack() {
    if (map == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(map, size);
  }
};
thread_local AltStack t_alt_stack;
thread_local bool t_prepared = false;
thread_local std::uintptr_t t_stack_low = 0;
thread_local std::uintptr_t t_stack_high = 0;

Fault g_fault;
posix_spawn_file_actions_t g_notice_actions;
posix_spawnattr_t g_notice_attr;
bool g_notice_spawn_ready = false;

long current_tid() { return static_cast<long>(syscall(SYS_gettid)); }

void copy_text(char* out, std::size_t cap, const char* text) {
  std::size_t n = 0;
  if (text != nullptr)
    for (; text[n] != '\0' && n + 1 < cap; ++n) out[n] = text[n];
  // Never end inside a UTF-8 sequence.
  if (text != nullptr && text[n] != '\0')
    while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
  out[n] = '\0';
}

void record_stack_bounds() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0) {
    t_stack_low = reinterpret_cast<std::uintptr_t>(low);
    t_stack_high = t_stack_low + size;
  }
  pthread_attr_destroy(&attr);
}

// kill, sigqueue and tgkill from another process; an abort or raise here
// carries this process's own id.
bool sent_from_outside(const siginfo_t* info) {
  const bool user = info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL;
  return user && info->si_pid != getpid();
}

Kind kind_of(int signal, const siginfo_t* info) {
  if (sent_from_outside(info)) {
    switch (signal) {
      case SIGSEGV: return Kind::AccessViolation;
      case SIGBUS: return Kind::InPageError;
      case SIGILL: return Kind::IllegalInstruction;
      case SIGFPE: return Kind::IntegerDivideByZero;
      default: return Kind::Abort;
    }
  }
  switch (signal) {
    case SIGSEGV: {
      // A fault just below the thread's stack is the stack running out.
      auto a = reinterpret_cast<std::uintptr_t>(info->si_addr);
      if (t_stack_low != 0 && a < t_stack_low + 4096 && a + (1u << 20) >= t_stack_low) return Kind::StackOverflow;
      return Kind::AccessViolation;
    }
    case SIGBUS: return Kind::InPageError;
    case SIGILL: return Kind::IllegalInstruction;
    case SIGFPE:
      return info->si_code == FPE_INTDIV ? Kind::IntegerDivideByZero : Kind::UncaughtException;
    default:
      if (g_pure_call.load()) return Kind::PureCall;
      if (g_exception_noted.load()) return Kind::UncaughtException;
      return Kind::Abort;
  }
}

void on_signal(int signal, siginfo_t* info, void* context) {
  long self = current_tid();
  long expected = 0;
  if (!g_handling_thread.compare_exchange_strong(expected, self)) {
    // A fault inside the handler itself: nothing more can be reported.
    if (expected == self) end_reported();
    // Another thread is writing the report and will end the process.
    for (;;) pause();
  }
  // This thread holds the others back through the handler's mask; a stop
  // signal sent to the process would reach another thread, whose handler
  // could end the process in the middle of the report.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int s : kStopSignals) sigaction(s, &ignore, nullptr);
  auto* uc = static_cast<ucontext_t*>(context);
  const greg_t* g = uc->uc_mcontext.gregs;
  Fault& f = g_fault;
  f.kind = kind_of(signal, info);
  f.pc = static_cast<std::uintptr_t>(g[REG_RIP]);
  f.sp = static_cast<std::uintptr_t>(g[REG_RSP]);
  f.stack_top = t_stack_high;
  f.signal = signal;
  f.sent = sent_from_outside(info);
  f.sender = f.sent ? static_cast<long>(info->si_pid) : 0;
  // A sent signal's si_addr holds the sender's ids, not an address.
  f.has_address = (signal == SIGSEGV || signal == SIGBUS) && !f.sent;
  f.address = f.has_address ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
  f.is_write = f.has_address && (g[REG_ERR] & 2) != 0;
  const int order[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                         REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  for (int i = 0; i < 16; ++i) f.regs[i] = static_cast<std::uint64_t>(g[order[i]]);
  f.thread_name = thread::current_name();
  // The walk starts inside this handler; the frames before the faulting
  // instruction are ours and are dropped.
  void* raw[64];
  int n = backtrace(raw, 64);
  int first = -1;
  for (int i = 0; i < n; ++i)
    if (reinterpret_cast<std::uintptr_t>(raw[i]) == f.pc) {
      first = i;
      break;
    }
  f.frame_count = 0;
  if (first < 0) {
    f.frames[f.frame_count++] = f.pc;
  } else {
    for (int i = first; i < n && f.frame_count < 32; ++i) f.frames[f.frame_count++] = reinterpret_cast<std::uintptr_t>(raw[i]);
  }
  bool noted = g_exception_noted.load() && f.kind == Kind::UncaughtException;
  f.exception_type = noted ? g_exception_type : nullptr;
  f.exception_message = noted ? g_exception_message : nullptr;
  if (g_handler != nullptr) g_handler(f);
  end_reported();
}
}  // namespace

void install(Handler handler, std::size_t reserve) {
  g_handler = handler;
  g_reserve = reserve;
  ssize_t n = readlink("/proc/self/exe", g_exe, sizeof g_exe - 1);
  g_exe[n > 0 ? n : 0] = '\0';
  // The first backtrace loads the unwinder, which must not happen inside
  // the signal.
  void* warm[2];
  (void)backtrace(warm, 2);
  if (!g_notice_spawn_ready) {
    detail::init_child_spawn(&g_notice_actions, &g_notice_attr);
    g_notice_spawn_ready = true;
  }
  struct sigaction action {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
  for (int s : kSignals) sigaction(s, &action, nullptr);
  g_installed.store(true);
  prepare_thread();
}

void prepare_thread() {
  if (!g_installed.load() || t_prepared) return;
  std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t size = (g_reserve + page - 1) / page * page + page;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (p == MAP_FAILED) return;
  // The lowest page stays a guard, so an overflow of the handler itself
  // faults instead of writing over a neighbour.
  mprotect(p, page, PROT_NONE);
  stack_t st{};
  st.ss_sp = static_cast<char*>(p) + page;
  st.ss_size = size - page;
  if (sigaltstack(&st, nullptr) != 0) {
    munmap(p, size);
    return;
  }
  t_alt_stack.map = p;
  t_alt_stack.size = size;
  record_stack_bounds();
  t_prepared = true;
}

void detail_note_pure_call() { g_pure_call.store(true); }

void note_uncaught_exception(const char* type, const char* what) {
  copy_text(g_exception_type, sizeof g_exception_type, type);
  copy_text(g_exception_message, sizeof g_exception_message, what);
  g_exception_noted.store(true);
}

void show_notice(std::string_view title, std::string_view text) {
  if (headless()) {
    const char head[] = "[ZVK] crash notice: ";
    write_bytes(standard_error, head, sizeof head - 1);
    write_bytes(standard_error, title.data(), title.size());
    write_bytes(standard_error, ": ", 2);
    write_bytes(standard_error, text.data(), text.size());
    write_bytes(standard_error, "\n", 1);
    return;
  }
  if (g_exe[0] == '\0') return;
  static char title_buf[256], text_buf[1024];
  std::size_t a = title.size() < sizeof title_buf - 1 ? title.size() : sizeof title_buf - 1;
  std::memcpy(title_buf, title.data(), a);
  title_buf[a] = '\0';
  std::size_t b = text.size() < sizeof text_buf - 1 ? text.size() : sizeof text_buf - 1;
  std::memcpy(text_buf, text.data(), b);
  text_buf[b] = '\0';
  static char notice_var[] = "ZVK_CRASH_NOTICE=1";
  static char* envp[1024];
  std::size_t k = 0;
  for (char** e = environ; e != nullptr && *e != nullptr && k + 2 < 1024; ++e)
    if (std::strncmp(*e, "ZVK_CRASH_NOTICE=", 17) != 0) envp[k++] = *e;
  envp[k++] = notice_var;
  envp[k] = nullptr;
  char* argv[] = {g_exe, title_buf, text_buf, nullptr};
  // Not fork: its handlers take the allocator's locks, which the crashed
  // thread may hold. The spawn set-up was made at install; the child gets
  // the default signal actions and an empty mask from it.
  if (!g_notice_spawn_ready) return;
  pid_t child = 0;
  (void)posix_spawn(&child, g_exe, &g_notice_actions, &g_notice_attr, argv, envp);
}

void end_reported() {
  // Whatever brought us here ends the process through the default action;
  // a handler that was only reporting (an abort) gets a plain abort signal.
  for (int s : kSignals) signal(s, SIG_DFL);
  sigset_t all;
  sigemptyset(&all);
  for (int s : kSignals) sigaddset(&all, s);
  sigprocmask(SIG_UNBLOCK, &all, nullptr);
  int s = SIGABRT;
  switch (g_fault.kind) {
    case Kind::AccessViolation:
    case Kind::StackOverflow: s = SIGSEGV; break;
    case Kind::InPageError: s = SIGBUS; break;
    case Kind::IllegalInstruction: s = SIGILL; break;
    case Kind::IntegerDivideByZero: s = SIGFPE; break;
    default: break;
  }
  if (g_fault.sent) s = g_fault.signal;  // ended the way the sender asked
  raise(s);
  _exit(128 + s);
}

bool module_at(std::uintptr_t address, Module& out) {
  out.file[0] = '\0';
  out.base = 0;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_fbase == nullptr) return false;
  out.base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  // The main program's map has no name of its own.
  const char* name = info.dli_fname != nullptr && info.dli_fname[0] != '\0' ? info.dli_fname : nullptr;
  if (name == nullptr) name = g_exe;
  copy_text(out.file, sizeof out.file, name);
  return true;
}

int create_file(const char* path) {
  // A link planted at the name is removed, never written through.
  ::unlink(path);
  return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "a signal";
  }
}

bool write_bytes(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void close_file(int fd) { ::close(fd); }

void serve_notice_child(int argc, char** argv) {
  const char* v = std::getenv("ZVK_CRASH_NOTICE");
  if (v == nullptr || std::strcmp(v, "1") != 0) return;
  // A message box's child names its program, and ends with it; a crash's
  // notice names none: its program is gone by the time the player reads it.
  // SDL's X11 box forks once more and draws in that process: it ends with
  // this one the same way.
  if (argc > 4) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(getppid()) != argv[4]) _exit(0);
    static pid_t box_process = 0;
    box_process = getpid();
    pthread_atfork(nullptr, nullptr, [] {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != box_process) _exit(0);
    });
  }
  const bool shown =
      show_box_here(argc > 3 ? box_icon_named(argv[3]) : BoxIcon::Error, argc > 1 ? argv[1] : "", argc > 2 ? argv[2] : "");
  _exit(shown ? 0 : box_not_shown_status);
}

}  // namespace platform::crash

// A pure virtual call ends in abort; the flag lets the report name it.
extern "C" void __cxa_pure_virtual() {
  platform::crash::detail_note_pure_call();
  std::abort();
}
