/*
 * Turns a fatal fault into a report. install() builds a sorted table of the translated functions'
 * host addresses and registers on_fault(), which copies the fault's details into the shared State
 * and sorts out the faults that get no report. For the rest, write_log() runs twice, to standard
 * error and to the log file, and a RAM dump follows. install() and set_rdram() must have run
 * before the fault for the report to name game functions and N64 addresses.
 */
#include "zvk/crash.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/crash.h"
#include "platform/process.h"
#include "platform/vm.h"
#include "runtime/run_state.h"

namespace zvk::crash {
namespace {
State g_state;
void (*g_restart)() = nullptr;
// Paths after an "APPIMAGE" folder prefix; fixed storage, read in the handler.
std::string g_log_path;
std::string g_rdram_path;

constexpr std::uint64_t kRamWindow = 0x20000000;  // the emulated RAM's reach
// 8 MiB, the same span as the range 0x80000000 to 0x807FFFFF that the checks below accept.
constexpr std::uint32_t kDumpBytes = 0x800000;
constexpr const char* kNoticeTitle = "Korvane: Skarnel PC";
constexpr const char* kNoticeText =
    "The game crashed. Details were saved to crash_log.txt in the game's folder -- please include that file when "
    "reporting the problem.";

// Formats into a fixed buffer and writes each piece at once: the report is
// made inside a signal, where nothing may allocate.
void put(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));
void put(int fd, const char* format, ...) {
  // Static, so it takes no room on the signal's stack, but only one thread at a time may use it.
  static char line[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length the text needed, not what fitted: for a piece of 1500 characters,
  // 1023 bytes are written.
  platform::crash::write_bytes(fd, line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
}

// The game function whose translated code may hold an address.
const HostRange* game_function_at(std::uintptr_t address) {
  const std::vector<HostRange>& r = g_state.host_ranges;
  // Finds the first function that starts above the address. The one before it is the last that
  // starts at or below it, which is the only candidate.
  auto it = std::upper_bound(r.begin(), r.end(), static_cast<std::uint64_t>(address),
                             [](std::uint64_t a, const HostRange& h) { return a < h.host; });
  if (it == r.begin()) return nullptr;
  --it;
  // The table has no host sizes, so this is a rough upper bound: a function of 0x100 MIPS bytes
  // reaches 256 * 64 + 65536 = 81920 host bytes. Without it, any address above the last function
  // would count as part of it.
  std::uint64_t reach = static_cast<std::uint64_t>(it->mips_size) * 64 + 65536;
  return address - it->host <= reach ? &*it : nullptr;
}

// Checks nothing itself: write_log() makes sure the RAM is set, and write_players() checks each
// player's address before reading through it.
std::uint32_t ram_word(std::uint32_t game_address) {
  return runtime::load_u32(g_state.rdram, game_address);
}

const char* exception_name(platform::crash::Kind kind) {
  using K = platform::crash::Kind;
  switch (kind) {
    case K::AccessViolation: return "access violation";
    case K::InPageError: return "in-page error";
    case K::IllegalInstruction: return "illegal instruction";
    case K::IntegerDivideByZero: return "integer divide by zero";
    case K::StackOverflow: return "stack overflow";
    case K::Abort: return "abort() called";
    case K::InvalidParameter: return "invalid parameter to a C runtime function";
    case K::PureCall: return "pure virtual function called";
    // UncaughtException ends up here too. on_fault() adds the exception's type and message to the
    // summary.
    default: return "unhandled exception";
  }
}

bool in_ram_window(std::uintptr_t address, std::uint64_t size) {
  auto base = reinterpret_cast<std::uintptr_t>(g_state.rdram);
  // The base is compared first so that the subtraction can't wrap. With no RAM set, no address is
  // inside.
  return g_state.rdram != nullptr && address >= base && address - base < size;
}

std::uint32_t n64_address(std::uintptr_t address) {
  // The offset into the RAM is moved up to 0x80000000 and cut to 32 bits: base + 0x13EF84 gives
  // 0x8013EF84.
  return static_cast<std::uint32_t>(address - reinterpret_cast<std::uintptr_t>(g_state.rdram) + 0x80000000u);
}

// The probes below read whatever memory the registers and the stack point
// at (checked readable first); the address sanitizer's red zones are not
// the report's business.
__attribute__((no_sanitize("address"))) void write_context_registers(int fd) {
  static const char* const names[32] = {"zr", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                         "t3", "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                         "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
  // One of the host registers may still point at the game's register context. Nothing tells which,
  // so each is tried, and the first whose memory looks right is printed.
  for (std::uint64_t value : g_state.saved_registers) {
    if (value == 0 || value % 8 != 0) continue;
    const void* p = reinterpret_cast<const void*>(value);
    // Must come before any read through the pointer, which could fault again inside the handler.
    // 544 bytes more than cover the 32 words of 8 bytes read below.
    if (platform::vm::readable_bytes_at(p) < 544) continue;
    const auto* words = static_cast<const std::uint64_t*>(p);
    // Register 0 is always zero on MIPS, so any other value means this isn't a register context.
    if (words[0] != 0) continue;
    std::uint64_t sp = words[29];
    // The game's stack pointer must lie in the 8 MiB of RAM, in sign-extended form:
    // 0xFFFFFFFF80123450 passes, 0x0000000080123450 doesn't.
    if (sp < 0xFFFFFFFF80000000ull || sp > 0xFFFFFFFF807FFFFFull) continue;
    put(fd, "Game registers:\n");
    for (int i = 0; i < 32; ++i)
      put(fd, "  %s %08X%s", names[i], static_cast<unsigned>(words[i] & 0xFFFFFFFFu), i % 4 == 3 ? "\n" : "");
    return;
  }
}

// Follows a linked list in game memory from its head at 0x8013EF84 until a null link. The limit of
// 8 ends the walk if a damaged list loops.
void write_players(int fd) {
  put(fd, "Players:");
  std::uint32_t p = ram_word(0x8013EF84u);
  for (int count = 0; p != 0 && count < 8; ++count) {
    // Added in 64 bits so that a bad pointer can't wrap past the check: in 32 bits, 0xFFFFF000 +
    // 0x16E0 would become 0x6E0 and pass as below the limit.
    std::uint64_t port_at = static_cast<std::uint64_t>(p) + 0x5D4;
    std::uint64_t next_at = static_cast<std::uint64_t>(p) + 0x16E0;
    if (p % 4 != 0 || port_at < 0x80000000u || next_at > 0x807FFFFFu) {
      put(fd, " 0x%08X (bad)", p);
      break;
    }
    put(fd, " 0x%08X (port %d)", p, static_cast<int>(ram_word(static_cast<std::uint32_t>(port_at))));
    p = ram_word(static_cast<std::uint32_t>(next_at));
  }
  put(fd, "\n");
}

// Treats each stack word as a possible return address, so leftovers of finished calls can show up
// as well. The caller must pass a count of words that are readable.
__attribute__((no_sanitize("address"))) void write_stack_functions(int fd, std::uintptr_t stack_pointer,
                                                                   std::size_t stack_word_count) {
  const auto* words = reinterpret_cast<const std::uint64_t*>(stack_pointer);
  const HostRange* last = nullptr;
  int written = 0;
  for (std::size_t i = 0; i < stack_word_count && written < 24; ++i) {
    const HostRange* r = game_function_at(static_cast<std::uintptr_t>(words[i]));
    // Only repeats in a row are dropped: A, A, B, A is written as A, B, A.
    if (r == nullptr || r == last) continue;
    put(fd, "  func_%08X\n", r->n64_address);
    last = r;
    ++written;
  }
}

// The first fault of the process, inside its signal.
void on_fault(const platform::crash::Fault& f) {
  using K = platform::crash::Kind;
  State& s = g_state;
  std::memcpy(s.saved_registers, f.regs, sizeof s.saved_registers);
  s.registers_saved = true;
  if (f.thread_name != nullptr) {
    std::strncpy(s.thread_name, f.thread_name, sizeof s.thread_name - 1);
    // strncpy adds no terminator when the name fills the space, so the last byte is set by hand.
    s.thread_name[sizeof s.thread_name - 1] = '\0';
  }
  s.stack_frame_count = std::min(f.frame_count, 32);
  for (int i = 0; i < s.stack_frame_count; ++i) s.stack_frames[i] = f.frames[i];

  platform::crash::Module module{};
  bool have_module = platform::crash::module_at(f.pc, module);
  const char* module_name = have_module && module.file[0] != '\0' ? module.file : "unknown module";

  static char message[512];
  message[0] = '\0';
  if (f.kind == K::UncaughtException && f.exception_type != nullptr)
    std::snprintf(message, sizeof message, "C++ exception %s: %s",
                  f.exception_type[0] != '\0' ? f.exception_type : "(unknown type)",
                  f.exception_message != nullptr && f.exception_message[0] != '\0' ? f.exception_message
                                                                                    : "(no message)");
  // A signal another process sent is no fault of ours: it is named as such.
  static char name[128];
  if (f.sent)
    std::snprintf(name, sizeof name, "%s sent by process %ld", platform::crash::signal_name(f.signal), f.sender);
  else
    std::snprintf(name, sizeof name, "%s", exception_name(f.kind));
  static char summary[1024];
  std::snprintf(summary, sizeof summary, "%s (code 0x%08lX, in %s)%s%s", name,
                static_cast<unsigned long>(f.kind), module_name, message[0] != '\0' ? "\n" : "", message);

  bool memory_fault = f.kind == K::AccessViolation || f.kind == K::InPageError || f.kind == K::StackOverflow;
  bool has_address = memory_fault && f.has_address;
  // Tested before the RAM window, so that a game memory fault during shutdown also ends quietly.
  // The calls that end the process here and below must not return, or a full report would follow.
  if (runtime::exit_requested()) {
    // Threads torn down during the end of a run fault on their way out;
    // that is not a crash worth a report.
    if (g_restart != nullptr) g_restart();
    platform::process::terminate_now(0);
  }
  // This window is smaller than the 4 GiB one in write_log(): a fault 0x40000000 past the base
  // gets a full report, which shows it as N64 address 0xC0000000.
  if (has_address && in_ram_window(f.address, kRamWindow)) {
    // Faults in the emulated RAM are the game's own bugs and are not
    // reported, but they are not a clean end either.
    put(platform::crash::standard_error, "[ZVK] Game memory fault: %s at N64 address 0x%08X\n", summary,
        n64_address(f.address));
    if (g_restart != nullptr) g_restart();
    platform::crash::end_reported();
  }

  std::size_t stack_words = 0;
  // At most 65536 bytes, or 8192 words, are scanned. With an unknown stack top, or a stack pointer
  // not below it, the count stays 0.
  if (f.stack_top != 0 && f.sp < f.stack_top) stack_words = std::min<std::uintptr_t>(f.stack_top - f.sp, 65536) / 8;
  // After an overflow the stack pointer lies in the guard page.
  stack_words = std::min(stack_words, platform::vm::readable_bytes_at(reinterpret_cast<const void*>(f.sp)) / 8);

  // Without a module the base is 0, so the report's fault offset is then the full address.
  std::uintptr_t base = have_module ? module.base : 0;
  // Standard error comes first, so there is a report even if the log file can't be created.
  write_log(platform::crash::standard_error, summary, f.pc, base, has_address, f.address, f.is_write, f.sp,
            stack_words);
  int log = platform::crash::create_file(s.crash_log_path);
  if (log >= 0) {
    write_log(log, summary, f.pc, base, has_address, f.address, f.is_write, f.sp, stack_words);
    platform::crash::close_file(log);
  }
  if (s.rdram != nullptr) {
    int dump = platform::crash::create_file(s.crash_rdram_path);
    if (dump >= 0) {
      platform::crash::write_bytes(dump, s.rdram, kDumpBytes);
      platform::crash::close_file(dump);
    }
  }
  platform::crash::show_notice(kNoticeTitle, kNoticeText);
}
}  // namespace

State& state() { return g_state; }

void reset_for_tests() {
  g_state = State{};
  g_restart = nullptr;
}

// The memory must stay mapped while faults are handled, since on_fault() dumps 8 MiB from here.
void set_rdram(std::uint8_t* base) { g_state.rdram = base; }
// Called from inside the fault handler, so it may only do what is allowed in a signal. Null means
// no restart.
void set_restart(void (*restart)()) { g_restart = restart; }

void install(std::span<runtime::SectionEntry> sections, std::size_t section_count) {
  State& s = g_state;
  s.host_ranges.clear();
  for (std::size_t i = 0; i < section_count && i < sections.size(); ++i) {
    const runtime::SectionEntry& section = sections[i];
    for (std::size_t k = 0; k < section.num_funcs; ++k) {
      const runtime::FunctionEntry& fn = section.funcs[k];
      auto host = reinterpret_cast<std::uintptr_t>(fn.func);
      // A function reached through a relative jump is found under its
      // target, where the fault will be.
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(fn.func);
      // 0xE9 is the x86 jump with a 32-bit displacement, counted from the end of its 5 bytes: a
      // jump at 0x1000 with displacement 0x200 leads to 0x1205. Only one jump is followed.
      if (bytes != nullptr && bytes[0] == 0xE9) {
        std::int32_t displacement;
        // The displacement starts one byte into the code and may be unaligned, hence the copy.
        std::memcpy(&displacement, bytes + 1, 4);
        host = host + 5 + static_cast<std::intptr_t>(displacement);
      }
      s.host_ranges.push_back({host, section.ram_addr + fn.offset, fn.size});
    }
  }
  // game_function_at() does a binary search, which needs this order.
  std::sort(s.host_ranges.begin(), s.host_ranges.end(),
            [](const HostRange& a, const HostRange& b) { return a.host < b.host; });
  // AppImage's runtime sets this to the image's own path: "/opt/games/a.AppImage" puts the log at
  // "/opt/games/crash_log.txt". A value without a slash gives plain file names.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr) {
    std::string value = appimage;
    std::size_t slash = value.rfind('/');
    std::string prefix = slash == std::string::npos ? std::string() : value.substr(0, slash + 1);
    g_log_path = prefix + "crash_log.txt";
    g_rdram_path = prefix + "crash_rdram.bin";
    // The State only points into these strings, so they must not change while a fault can still be
    // handled.
    s.crash_log_path = g_log_path.c_str();
    s.crash_rdram_path = g_rdram_path.c_str();
  }
  // Registered last, so the handler can't meet a half-built table or unset paths.
  platform::crash::install(on_fault);
}

void write_log(int fd, const char* summary, std::uintptr_t exception_address, std::uintptr_t module_base,
               bool has_fault_address, std::uintptr_t fault_address, bool is_write, std::uintptr_t stack_pointer,
               std::size_t stack_word_count) {
  State& s = g_state;
  put(fd, "Korvane (Grael Skarnel PC) crashed.\n");
  put(fd, "Exception: %s\n", summary);
  put(fd, "Fault offset: 0x%llx\n", static_cast<unsigned long long>(exception_address - module_base));
  if (const HostRange* r = game_function_at(exception_address))
    put(fd, "In game function: func_%08X (+0x%llx host bytes)\n", r->n64_address,
        static_cast<unsigned long long>(exception_address - r->host));
  else
    put(fd, "Not in a recompiled game function.\n");
  if (has_fault_address) {
    const char* verb = is_write ? "Writing" : "Reading";
    if (in_ram_window(fault_address, 1ull << 32))
      put(fd, "%s N64 address 0x%08X\n", verb, n64_address(fault_address));
    else
      put(fd, "%s host address 0x%llx (outside N64 memory)\n", verb, static_cast<unsigned long long>(fault_address));
  }
  if (s.thread_name[0] != '\0') put(fd, "Thread: %s\n", s.thread_name);
  if (s.stack_frame_count > 0) {
    put(fd, "Host call stack (most recent first):\n");
    for (int i = 0; i < s.stack_frame_count; ++i) {
      platform::crash::Module m{};
      std::uintptr_t a = s.stack_frames[i];
      if (platform::crash::module_at(a, m) && m.file[0] != '\0') {
        const char* name = std::strrchr(m.file, '/');
        put(fd, "  %s+0x%llx\n", name != nullptr ? name + 1 : m.file, static_cast<unsigned long long>(a - m.base));
      } else {
        put(fd, "  0x%llx\n", static_cast<unsigned long long>(a));
      }
    }
  }
  // The parts from here on read memory the fault may have damaged. What came before has already
  // been written out, so a second fault here wouldn't lose it.
  if (s.registers_saved) write_context_registers(fd);
  if (s.rdram != nullptr) write_players(fd);
  put(fd, "Game functions on the stack (most recent first, best effort):\n");
  write_stack_functions(fd, stack_pointer, stack_word_count);
}

}  // namespace zvk::crash
