#pragma once
// A fresh emulator state over a synthetic RDRAM (kit::GameMemory), with the
// F3DEX2 family's RSP masks, and writers for N64 records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "kit/game_memory.h"
#include "render/emulator_state.h"

namespace hletest {

inline render::RSPMicrocodeSettings f3dex2Settings() {
  render::RSPMicrocodeSettings s;
  s.cullBothMask = 0x600;
  s.cullFrontMask = 0x200;
  s.matrixProjectionMask = 0x4;
  s.matrixLoadMask = 0x2;
  s.matrixPushMask = 0x1;
  s.shadingSmoothMask = 0x200000;
  return s;
}

class HleTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kRAM = 8u << 20;  // an expanded console's RDRAM
  // G_MTX parameter bits of the F3DEX2 family.
  static constexpr std::uint8_t kPush = 0x1, kLoad = 0x2, kProjection = 0x4;

  HleTest() : state(memory.rdram(), &mi, [this](render::EmulatorState&) { ++interruptChecks; }, kRAM) {
    rsp().configureForMicrocode(f3dex2Settings());
  }

  render::RSP& rsp() { return *state.rsp; }
  render::RDP& rdp() { return *state.rdp; }
  render::Workload& work() { return state.workload(); }

  // RDRAM address -> game address of the same byte.
  void word(std::uint32_t address, std::uint32_t value) { memory.set_u32(0x80000000u | address, value); }
  void half(std::uint32_t address, std::uint16_t value) { memory.set_u16(0x80000000u | address, value); }
  void byte(std::uint32_t address, std::uint8_t value) { memory.set_u8(0x80000000u | address, value); }

  // An N64 s15.16 matrix (row by row) at address.
  void fixedMatrix(std::uint32_t address, const float (&m)[16]) {
    for (int i = 0; i < 16; i += 2) {
      auto a = static_cast<std::int32_t>(std::lround(double(m[i]) * 65536.0));
      auto b = static_cast<std::int32_t>(std::lround(double(m[i + 1]) * 65536.0));
      word(address + 2 * i, (std::uint32_t(a) & 0xFFFF0000u) | (std::uint32_t(b) >> 16));
      word(address + 32 + 2 * i, (std::uint32_t(a) << 16) | (std::uint32_t(b) & 0xFFFFu));
    }
  }
  void identity(std::uint32_t address) {
    fixedMatrix(address, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  }
  void vertex(std::uint32_t address, std::int16_t x, std::int16_t y, std::int16_t z, std::int16_t s = 0,
              std::int16_t t = 0, std::uint32_t rgba = 0xFFFFFFFFu) {
    half(address + 0, std::uint16_t(x));
    half(address + 2, std::uint16_t(y));
    half(address + 4, std::uint16_t(z));
    half(address + 6, 0);
    half(address + 8, std::uint16_t(s));
    half(address + 10, std::uint16_t(t));
    word(address + 12, rgba);
  }
  void viewport(std::uint32_t address, std::int16_t sx, std::int16_t sy, std::int16_t sz, std::int16_t tx,
                std::int16_t ty, std::int16_t tz) {
    const std::int16_t v[8] = {sx, sy, sz, 0, tx, ty, tz, 0};
    for (int i = 0; i < 8; ++i) half(address + 2 * i, std::uint16_t(v[i]));
  }

  // Identity modelview and projection, a 320x240 viewport, a colour image:
  // vertex (x, y) lands on screen pixel (160 + 160 x, 120 - 120 y).
  void simpleScene() {
    identity(0x1000);
    rsp().loadFixedMatrix(0x1000, kLoad | kProjection);
    rsp().loadFixedMatrix(0x1000, kLoad);
    viewport(0x1100, 640, 480, 511, 640, 480, 511);
    rsp().loadViewport(0x1100);
    rdp().setColorImage(0, 2, 320, 0x100000);
  }

  kit::GameMemory memory;
  std::uint32_t mi = 0;
  int interruptChecks = 0;
  render::EmulatorState state;
};

}  // namespace hletest
