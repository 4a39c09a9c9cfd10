#pragma once
// The registers and memories a bridge lends the renderer, wired for the
// synthetic game's 320x240 16-bit picture in an SDL window: what the
// whole-frame benchmark and the whole-frame validation test both run on.
// It must outlive the application made from `core`.
#include <cstddef>
#include <cstdint>

#include "render/application.h"

struct SyntheticCore {
  std::uint32_t mi = 0, cells[24] = {};
  std::uint8_t header[64] = {}, dmem[4096] = {}, imem[4096] = {};
  // An NTSC mode showing `image`; vi[1] is the origin a frame may move.
  std::uint32_t vi[14] = {0x311E, 0, 320, 2, 0, 0x03E52239, 0x20D, 0xC15, 0x0C150C15,
                          0x006C02EC, 0x002501FF, 0x000E0204, 0x200, 0x400};
  render::Application::Core core;

  SyntheticCore(void* window, std::uint8_t* rdram, std::uint32_t image) {
    vi[1] = image + 0x280;
    core.window = window;
    core.header = header;
    core.rdram = rdram;
    core.dmem = dmem;
    core.imem = imem;
    core.miInterruptRegister = &mi;
    for (std::size_t i = 0; i < core.dpCommandRegisters.size(); ++i) core.dpCommandRegisters[i] = &cells[i];
    for (std::size_t i = 0; i < core.viRegisters.size(); ++i) core.viRegisters[i] = &vi[i];
    core.checkInterrupts = [] {};
  }
  SyntheticCore(const SyntheticCore&) = delete;
  SyntheticCore& operator=(const SyntheticCore&) = delete;
};
