#include "render/display_list_interpreter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "gbi_walk.h"

namespace render {
namespace {

// Length in 8-byte words of each raw RDP command: triangles are 4 words of
// edges plus 8 of shade (bit 2), 8 of texture (bit 1) and 2 of depth
// (bit 0); texture rectangles are 2 words; everything else 1.
std::uint32_t rawCommandLength(std::uint32_t opcode) {
  if (opcode >= 0x08 && opcode <= 0x0F)
    return 4 + ((opcode & 4u) ? 8 : 0) + ((opcode & 2u) ? 8 : 0) + ((opcode & 1u) ? 2 : 0);
  if (opcode == 0x24 || opcode == 0x25) return 2;
  return 1;
}

std::uint32_t opcodeOfRaw(const std::uint8_t* command) {
  std::uint32_t word0;
  std::memcpy(&word0, command, sizeof(word0));
  return (word0 >> 24) & 0x3Fu;
}

}  // namespace

DisplayListInterpreter::DisplayListInterpreter() : extendedFunction(registry.getExtendedFunction()) {}

void DisplayListInterpreter::setupMicrocode(std::uint32_t textAddress, std::uint32_t dataAddress, bool keepState) {
  if (state == nullptr) return;
  if (!keepState) state->submitDrawCall();
  textAddress &= 0xFFFFF8u;
  dataAddress &= 0xFFFFF8u;
  if (textAddress != lastTextAddress || dataAddress != lastDataAddress) {
    currentGBI = registry.detect(state->rdram(), state->rdramSize(), textAddress, dataAddress);
    if (currentGBI != nullptr) state->rsp().configureForMicrocode(*currentGBI);
    lastTextAddress = textAddress;
    lastDataAddress = dataAddress;
    skipNoticePrinted = false;
  }
  if (currentGBI != nullptr) {
    if (GBIResetFunction reset = currentGBI->resetFunctions[keepState ? 0 : 1]) reset(state);
  }
}

bool DisplayListInterpreter::walkable() {
  if (currentGBI != nullptr && currentGBI->family != GBIFamily::Unsupported) return true;
  // Without a table of its own (none detected, or a catalogued microcode the
  // renderer has no handlers for) a list cannot be followed; it is skipped,
  // and the interrupt its full sync would have raised is raised here so the
  // game does not wait for it. The caller raises the SP interrupt.
  if (!skipNoticePrinted) {
    std::fprintf(stderr, currentGBI == nullptr
                             ? "No recognised microcode; display lists are skipped.\n"
                             : "The microcode has no command table of its own; display lists are skipped.\n");
    skipNoticePrinted = true;
  }
  state->raiseDPInterrupt();
  return false;
}

void DisplayListInterpreter::runDisplayList(std::uint32_t address, DisplayListCommand* command) {
  if (state == nullptr) return;
  state->beginDisplayListTiming();
  state->recordDisplayListStart(address);
  state->checkRDRAMChanges();
  if (walkable()) {
    walkEnd = state->rdram() + state->rdramSize();
    std::uint64_t budget = maxWalkCommands;
    DisplayListCommand* cursor = command;
    while (cursor != nullptr) {
      if (!gbi_walk::commandInside(state, cursor, walkEnd)) {
        gbi_walk::reportOutside(state, cursor);
        break;
      }
      if (budget-- == 0) {
        std::fprintf(stderr, "Display list at 0x%X ran more than %" PRIu64 " commands; the display list ends.\n",
                     address, maxWalkCommands);
        break;
      }
      const std::uint8_t opcode = cursor->opcode();
      // Looked up anew for every command: a microcode load switches the
      // table for the very next one.
      GBIFunction handler = (extendedOpcode != 0 && opcode == extendedOpcode)
                                ? extendedFunction
                                : (currentGBI != nullptr ? currentGBI->functions[opcode] : nullptr);
      if (handler != nullptr) handler(state, &cursor);
      if (cursor == nullptr) break;
      ++cursor;
    }
    walkEnd = nullptr;
    // A walk that was cut short leaves return addresses behind; they must
    // not steer the next list.
    while (state->displayListDepth() > 0) state->popDisplayList();
  }
  state->endDisplayListTiming();
}

void DisplayListInterpreter::runRDPCommands(std::uint32_t address, const std::uint8_t* begin,
                                            const std::uint8_t* end) {
  if (state == nullptr) return;
  state->beginDisplayListTiming();
  state->recordDisplayListStart(address);
  state->checkRDRAMChanges();
  GBI* table = registry.getRDPCommandTable();
  GBIRawCarry& carry = state->rdp().rawCommandCarry();
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(state->rdram());
  const std::uintptr_t top = base + state->rdramSize();
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end);

  // Handlers get a copy of the pointer: the length table, not the handler,
  // moves the walk on. A command that does not start on a word boundary (a
  // range may begin where the last one stopped) is read from an aligned copy.
  auto dispatch = [&](const std::uint8_t* command, std::uint32_t length) {
    GBIFunction handler = table->functions[opcodeOfRaw(command)];
    if (handler == nullptr) return;
    alignas(8) std::uint8_t aligned[sizeof(carry.buffer)];
    if ((reinterpret_cast<std::uintptr_t>(command) & 7u) != 0) {
      std::memcpy(aligned, command, length);
      command = aligned;
    }
    auto* copy = reinterpret_cast<DisplayListCommand*>(const_cast<std::uint8_t*>(command));
    handler(state, &copy);
  };

  if (begin == nullptr || end == nullptr || from >= to) {
    state->endDisplayListTiming();
    return;
  }
  if (from < base || to > top) {
    std::fprintf(stderr, "Raw RDP commands at 0x%X lie outside RDRAM (0x%X bytes); skipped.\n", address,
                 state->rdramSize());
    state->endDisplayListTiming();
    return;
  }

  if (carry.missing > 0) {
    for (;;) {
      const std::uint32_t take =
          static_cast<std::uint32_t>(std::min<std::uintptr_t>(to - reinterpret_cast<std::uintptr_t>(begin),
                                                              carry.missing));
      std::memcpy(carry.buffer + carry.held, begin, take);
      begin += take;
      carry.held += take;
      carry.missing -= take;
      if (carry.missing > 0) {
        state->endDisplayListTiming();
        return;
      }
      // A piece shorter than the opcode word was held as one word; now the
      // opcode tells the real length.
      const std::uint32_t length = rawCommandLength(opcodeOfRaw(carry.buffer)) * 8u;
      if (carry.held < length) {
        carry.missing = length - carry.held;
        continue;
      }
      carry.held = 0;
      dispatch(carry.buffer, length);
      break;
    }
  }

  walkEnd = end;
  std::uint64_t budget = maxWalkCommands;
  const std::uint8_t* cursor = begin;
  while (cursor != nullptr && reinterpret_cast<std::uintptr_t>(cursor) < to) {
    if (budget-- == 0) {
      std::fprintf(stderr, "Raw RDP commands at 0x%X ran more than %" PRIu64 " commands; the list ends.\n", address,
                   maxWalkCommands);
      break;
    }
    const std::uint32_t left = static_cast<std::uint32_t>(std::min<std::uintptr_t>(
        to - reinterpret_cast<std::uintptr_t>(cursor), sizeof(carry.buffer)));
    const std::uint32_t opcode = left >= 4 ? opcodeOfRaw(cursor) : 0;
    if (left >= 8 && extendedOpcode != 0 && opcode == extendedOpcode &&
        (reinterpret_cast<std::uintptr_t>(cursor) & 3u) == 0) {
      // The extended command moves the list's own cursor and counts as one
      // word.
      auto* command = reinterpret_cast<DisplayListCommand*>(const_cast<std::uint8_t*>(cursor));
      extendedFunction(state, &command);
      if (command == nullptr) break;
      cursor = reinterpret_cast<const std::uint8_t*>(command + 1);
      continue;
    }
    const std::uint32_t length = left >= 4 ? rawCommandLength(opcode) * 8u : 8u;
    if (left < length) {
      // Cut by the end of this range: keep what is here until a later range
      // brings the rest.
      std::memcpy(carry.buffer, cursor, left);
      carry.held = left;
      carry.missing = length - left;
      break;
    }
    dispatch(cursor, length);
    cursor += length;
  }
  walkEnd = nullptr;
  state->endDisplayListTiming();
}

}  // namespace render
