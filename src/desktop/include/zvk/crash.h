#pragma once
// The crash report: which game function a fatal fault lies in, the N64
// address it touched, the host and game stacks, the game's registers and
// players, "crash_log.txt" and a dump of the game's RAM in "crash_rdram.bin".
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/translated.h"

namespace zvk::crash {

struct HostRange {
  std::uint64_t host;
  std::uint32_t n64_address;
  std::uint32_t mips_size;
};

// Once, at start-up, with the translated-function section table.
void install(std::span<runtime::SectionEntry> sections, std::size_t section_count);
// The game's initialisation hands over the emulated RAM's base.
void set_rdram(std::uint8_t* base);
// What runs before a silent end, so that a requested restart still happens.
void set_restart(void (*restart)());

// The report, written to a file descriptor. Uses the state below for the
// game-function table, the RAM, the thread name, the frames and registers.
void write_log(int fd, const char* summary, std::uintptr_t exception_address, std::uintptr_t module_base,
               bool has_fault_address, std::uintptr_t fault_address, bool is_write, std::uintptr_t stack_pointer,
               std::size_t stack_word_count);

// The process-wide state behind those calls; tests fill it directly.
struct State {
  std::vector<HostRange> host_ranges;  // sorted by host
  const char* crash_log_path = "crash_log.txt";
  const char* crash_rdram_path = "crash_rdram.bin";
  std::uint8_t* rdram = nullptr;
  std::uint64_t saved_registers[16] = {};
  bool registers_saved = false;
  char thread_name[128] = {};
  std::uintptr_t stack_frames[32] = {};
  int stack_frame_count = 0;
};
State& state();
void reset_for_tests();

}  // namespace zvk::crash
