#pragma once
// Walks display lists (8-byte commands through the current microcode's
// table) and raw RDP command lists (commands with lengths of their own
// through the RDP table). Runs on the graphics thread only.
//
// Lists come from the game, the port's patches and mods, so a walk trusts
// none of them: every command pointer must lie inside RDRAM, the return stack
// has a fixed depth and a walk a bounded number of commands. A walk that
// breaks one of these ends with one line on standard error.
#include <cstddef>
#include <cstdint>

#include "render/gbi.h"

namespace render {

// Deepest nesting of display-list calls (the microcodes themselves stop at
// 10 to 18 levels).
constexpr std::size_t kMaxDisplayListDepth = 64;
// Commands one walk may run, calls included: far above any real frame, low
// enough that a list that branches to itself gives up within a frame or two.
constexpr std::uint64_t kDefaultMaxWalkCommands = 1ull << 22;

class DisplayListInterpreter {
 public:
  DisplayListInterpreter();
  DisplayListInterpreter(const DisplayListInterpreter&) = delete;
  DisplayListInterpreter& operator=(const DisplayListInterpreter&) = delete;

  void setEmulatorState(GBIHost* state) { this->state = state; }

  // Detects the microcode when its masked addresses changed, then runs the
  // table's reset for a task start (keepState true) or a mid-task load.
  void setupMicrocode(std::uint32_t textAddress, std::uint32_t dataAddress, bool keepState);
  void runDisplayList(std::uint32_t address, DisplayListCommand* command);
  void runRDPCommands(std::uint32_t address, const std::uint8_t* begin, const std::uint8_t* end);

  GBIRegistry& gbiRegistry() { return registry; }
  GBI* currentMicrocode() const { return currentGBI; }
  std::uint8_t extendedCommandOpcode() const { return extendedOpcode; }
  void setExtendedCommandOpcode(std::uint8_t opcode) { extendedOpcode = opcode; }

  void setMaxWalkCommands(std::uint64_t count) { maxWalkCommands = count; }

  // Bounds of the walk in progress: where a handler may read further
  // commands (the end of RDRAM, or the end of a raw list).
  const std::uint8_t* walkLimit() const { return walkEnd; }

 private:
  bool walkable();

  GBIHost* state = nullptr;
  GBIRegistry registry;
  GBI* currentGBI = nullptr;
  std::uint8_t extendedOpcode = 0;
  GBIFunction extendedFunction = nullptr;
  std::uint32_t lastTextAddress = 0;
  std::uint32_t lastDataAddress = 0;

  std::uint64_t maxWalkCommands = kDefaultMaxWalkCommands;
  const std::uint8_t* walkEnd = nullptr;
  // One notice per microcode for lists that are skipped.
  bool skipNoticePrinted = false;
};

}  // namespace render
