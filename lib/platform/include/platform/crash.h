#pragma once
// The last-chance handler for fatal faults: SIGSEGV, SIGBUS, SIGILL, SIGFPE
// and SIGABRT (which also carries uncaught exceptions and pure-virtual calls).
// The handler runs once, on the faulting thread, inside the signal: it must
// not allocate, lock or throw; the helpers below are safe there. While it
// runs, every other fatal and stop signal waits, so the report is whole.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::crash {

enum class Kind : std::uint32_t {
  AccessViolation = 0xC0000005,
  InPageError = 0xC0000006,
  IllegalInstruction = 0xC000001D,
  IntegerDivideByZero = 0xC0000094,
  StackOverflow = 0xC00000FD,
  Abort = 0xE05A5601,
  InvalidParameter = 0xE05A5602,
  PureCall = 0xE05A5603,
  UncaughtException = 0xE06D7363,
};

struct Fault {
  Kind kind;
  std::uintptr_t pc, sp, stack_top, address;  // stack_top 0: unknown
  bool has_address, is_write;
  std::uint64_t regs[16];  // RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8-R15
  const char* thread_name;
  std::uintptr_t frames[32];  // most recent first
  int frame_count;
  const char* exception_type;     // null unless an uncaught exception was noted
  const char* exception_message;  // likewise
  int signal;                     // SIGSEGV and the others
  // Sent by another process (kill, sigqueue) rather than raised by a fault
  // or an abort here: no address comes with it, only the sender's id.
  bool sent;
  long sender;
};

// Called once, for the first fault of the process. When it returns, the
// process ends through the signal's default action (end_reported).
using Handler = void (*)(const Fault&);

// Installs the handler for the whole process and gives the calling thread
// an alternate stack of `reserve` bytes, so that a stack overflow there
// still leaves room to report it.
void install(Handler handler, std::size_t reserve = 65536);
// The same alternate stack for the calling thread (thread::set_current_name
// calls it); does nothing before install.
void prepare_thread();
// Main's terminate handler, before it aborts: the mangled type name
// ("St13runtime_error") and what() of the exception nobody caught.
void note_uncaught_exception(const char* type, const char* what);
// The box that tells the user; drawn by a fresh copy of the program, since
// the dying one can draw nothing. Headless: the standard-error line
// "[ZVK] crash notice: <title>: <text>".
void show_notice(std::string_view title, std::string_view text);
// Ends the process the way the fault would have without a handler.
[[noreturn]] void end_reported();

// Signal-safe helpers for the handler.
struct Module {
  char file[260];  // full path; empty when unknown
  std::uintptr_t base;
};
// The loaded module that holds an address.
bool module_at(std::uintptr_t address, Module& out);
// A file made new for writing: whatever had the name (a link too) is
// removed first, and the name is never followed. -1 when it cannot be.
int create_file(const char* path);
// "SIGSEGV" and the others the handler takes; "a signal" for the rest.
const char* signal_name(int signal);
bool write_bytes(int fd, const void* data, std::size_t size);
void close_file(int fd);
inline constexpr int standard_error = 2;

// Serves the notice child: when ZVK_CRASH_NOTICE=1 this process only shows
// the box named by its arguments and ends. Called by platform::init.
void serve_notice_child(int argc, char** argv);
// Marks the coming abort as a pure virtual call (the runtime's hook).
void detail_note_pure_call();

}  // namespace platform::crash
