/*
 * Carries the operations of display list handlers over to an EmulatorState and, when one is
 * attached, the interpreter. Return addresses change between command and byte pointers on the way
 * in and out, and the extended opcode is written to both objects so that they agree. The Rsp part
 * turns a GBI record into microcode settings and passes branches on.
 */
#include "render/emulator_state_host.h"

#include <algorithm>

namespace render {

// The interpreter may be null, so each use of it here is guarded.
EmulatorStateHost::EmulatorStateHost(EmulatorState& state, DisplayListInterpreter* interpreter)
    : state(state), interp(interpreter), rspOps(state), rdpOps(state) {}

// The cap is a multiple of 8 that fits the return type; a reservation of exactly 4 GiB would
// otherwise be truncated to 0.
std::uint32_t EmulatorStateHost::rdramSize() const {
  // RDRAM addresses are 32-bit; a larger reservation is still walked only
  // within the first 4 GiB.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(state.rdramSize, 0xFFFFFFF8ull));
}

void EmulatorStateHost::recordDisplayListStart(std::uint32_t address) {
  state.displayListAddress = address;
  ++state.displayListCounter;
}

void EmulatorStateHost::pushDisplayList(DisplayListCommand* returnAddress) {
  state.pushDisplayList(reinterpret_cast<const std::uint8_t*>(returnAddress));
}

// The const_cast only takes off the const that pushDisplayList added.
DisplayListCommand* EmulatorStateHost::popDisplayList() {
  return reinterpret_cast<DisplayListCommand*>(const_cast<std::uint8_t*>(state.popDisplayList()));
}

void EmulatorStateHost::fullSync() {
  state.fullSync();
  // The full sync ends the extended commands; the interpreter keeps its own
  // copy of the opcode.
  state.clearInterpreterExtendedOpcode();
  if (interp != nullptr) interp->setExtendedCommandOpcode(0);
}

void EmulatorStateHost::setInterpreterExtendedOpcode(std::uint8_t opcode) {
  state.setInterpreterExtendedOpcode(opcode);
  if (interp != nullptr) interp->setExtendedCommandOpcode(opcode);
}

// The masks are read from the record because their bit values differ between microcode families.
// The settings are a snapshot, so this must run again after detection changes the record's flags.
void EmulatorStateHost::Rsp::configureForMicrocode(const GBI& gbi) {
  RSPMicrocodeSettings settings;
  settings.noNearClipping = gbi.flagNoN;
  settings.pointLighting = gbi.pointLighting;
  settings.cullBothMask = gbi.constant(GBIConstant::G_CULL_BOTH);
  settings.cullFrontMask = gbi.constant(GBIConstant::G_CULL_FRONT);
  settings.matrixProjectionMask = gbi.constant(GBIConstant::G_MTX_PROJECTION);
  settings.matrixLoadMask = gbi.constant(GBIConstant::G_MTX_LOAD);
  settings.matrixPushMask = gbi.constant(GBIConstant::G_MTX_PUSH);
  settings.shadingSmoothMask = gbi.constant(GBIConstant::G_SHADING_SMOOTH);
  s.rsp->configureForMicrocode(settings);
}

void EmulatorStateHost::Rsp::branchZ(std::uint32_t a, std::uint32_t v, std::uint32_t t, DisplayListCommand** c) {
  const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(*c);
  // The call works on the local `p`; writing it back afterwards is what lets a taken branch move
  // the caller's cursor.
  s.rsp->branchZ(a, v, t, p);
  *c = reinterpret_cast<DisplayListCommand*>(const_cast<std::uint8_t*>(p));
}

void EmulatorStateHost::Rsp::branchW(std::uint32_t a, std::uint32_t v, std::uint32_t t, DisplayListCommand** c) {
  const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(*c);
  s.rsp->branchW(a, v, t, p);
  *c = reinterpret_cast<DisplayListCommand*>(const_cast<std::uint8_t*>(p));
}

}  // namespace render
