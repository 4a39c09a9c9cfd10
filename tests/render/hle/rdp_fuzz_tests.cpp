// Random RDP command words over the state. The RDRAM is a heap block of
// exactly the emulated size, so AddressSanitizer sees any read past it.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "render/emulator_state.h"

namespace {

std::uint32_t bits(std::uint32_t w, int lo, int count) { return (w >> lo) & ((1u << count) - 1u); }

void dispatch(render::EmulatorState& s, std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3,
              std::mt19937& rng) {
  render::RDP& r = *s.rdp;
  switch (bits(w0, 24, 6)) {
    case 0x3D: r.setTextureImage(bits(w0, 21, 3), bits(w0, 19, 2), bits(w0, 0, 12) + 1, w1); break;
    case 0x35:
      r.setTile(bits(w1, 24, 3), bits(w0, 21, 3), bits(w0, 19, 2), bits(w0, 9, 9), bits(w0, 0, 9), bits(w1, 20, 4),
                bits(w1, 18, 2), bits(w1, 8, 2), bits(w1, 14, 4), bits(w1, 4, 4), bits(w1, 10, 4), bits(w1, 0, 4));
      break;
    case 0x32: r.setTileSize(bits(w1, 24, 3), bits(w0, 12, 12), bits(w0, 0, 12), bits(w1, 12, 12), bits(w1, 0, 12)); break;
    case 0x34: r.loadTile(bits(w1, 24, 3), bits(w0, 12, 12), bits(w0, 0, 12), bits(w1, 12, 12), bits(w1, 0, 12)); break;
    case 0x33: r.loadBlock(bits(w1, 24, 3), bits(w0, 12, 12), bits(w0, 0, 12), bits(w1, 12, 12), bits(w1, 0, 12)); break;
    case 0x30: r.loadTLUT(bits(w1, 24, 3), bits(w0, 12, 12), bits(w0, 0, 12), bits(w1, 12, 12), bits(w1, 0, 12)); break;
    case 0x3F: r.setColorImage(bits(w0, 21, 3), bits(w0, 19, 2), bits(w0, 0, 12) + 1, w1); break;
    case 0x3E: r.setDepthImage(w1); break;
    case 0x3C: r.setCombine(w0 | (std::uint64_t(w1) << 32)); break;
    case 0x3B: r.setEnvColor(w1); break;
    case 0x39: r.setBlendColor(w1); break;
    case 0x38: r.setFogColor(w1); break;
    case 0x3A: r.setPrimColor(bits(w0, 0, 8), bits(w0, 8, 5), w1); break;
    case 0x37: r.setFillColor(w1); break;
    case 0x2F: r.setOtherMode(bits(w0, 0, 24), w1); break;
    case 0x2E: r.setPrimDepth(bits(w1, 16, 16), bits(w1, 0, 16)); break;
    case 0x2D: r.setScissor(bits(w1, 24, 2), bits(w0, 12, 12), bits(w0, 0, 12), bits(w1, 12, 12), bits(w1, 0, 12)); break;
    case 0x2C:
      r.setConvert(bits(w0, 13, 9), bits(w0, 4, 9), (bits(w0, 0, 4) << 5) | bits(w1, 27, 5), bits(w1, 18, 9),
                   bits(w1, 9, 9), bits(w1, 0, 9));
      break;
    case 0x2B: r.setKeyR(bits(w1, 8, 8), bits(w1, 0, 8), bits(w1, 16, 12)); break;
    case 0x2A: r.setKeyGB(bits(w1, 24, 8), bits(w1, 16, 8), bits(w0, 12, 12), bits(w1, 8, 8), bits(w1, 0, 8)); break;
    case 0x36: r.fillRect(bits(w1, 12, 12), bits(w1, 0, 12), bits(w0, 12, 12), bits(w0, 0, 12)); break;
    case 0x24:
    case 0x25:
      r.texRect(bits(w1, 12, 12), bits(w1, 0, 12), bits(w0, 12, 12), bits(w0, 0, 12), bits(w1, 24, 3),
                std::int16_t(bits(w2, 16, 16)), std::int16_t(bits(w2, 0, 16)), std::int16_t(bits(w3, 16, 16)),
                std::int16_t(bits(w3, 0, 16)), bits(w0, 24, 6) == 0x25);
      break;
    case 0x08: {
      std::uniform_real_distribution<float> coord(-2000.0f, 2000.0f);
      float positions[12], texcoords[6], colors[12];
      for (float& f : positions) f = coord(rng);
      for (float& f : texcoords) f = coord(rng);
      for (float& f : colors) f = coord(rng);
      r.drawTriangle(1, positions, texcoords, colors, bits(w1, 24, 3), bits(w1, 27, 3));
      break;
    }
    case 0x29: {  // full sync: replay loads, hash tiles, start the next workload
      render::Workload& w = s.workload();
      std::uint32_t load = 0, tile = 0;
      for (std::uint32_t p = 0; p < w.framebufferPairCount; ++p)
        s.processPairTextures(w, w.framebufferPairs[p], load, tile);
      s.submitDrawCall();
      s.flushFramebufferPair(5);
      w.reset();
      r.resetExtended();
      break;
    }
    default: {
      // Extended alignment and stacks with random values.
      render::RectAlign a;
      a.originLeft = std::uint16_t(w2);
      a.originRight = std::uint16_t(w2 >> 16);
      a.offsetUlx = std::int32_t(w3);
      a.offsetLrx = -std::int32_t(w3);
      switch (w1 & 7u) {
        case 0: r.setRectAlign(a); break;
        case 1: r.setRectAutoAlign(w2 & 1u); break;
        case 2: r.pushScissor(); break;
        case 3: r.popScissor(); break;
        case 4: r.pushCombine(); r.pushPrimColor(); break;
        case 5: r.popCombine(); r.popPrimColor(); break;
        case 6: r.fillRectAligned(std::int32_t(w2 & 0xFFFF), std::int32_t(w3 & 0xFFFF), std::int32_t(w2), std::int32_t(w3), a); break;
        default: r.setScissorAligned(0, std::int32_t(w2), std::int32_t(w3), std::int32_t(w2 >> 4), std::int32_t(w3 >> 4), a); break;
      }
    }
  }
}

TEST(RdpFuzz, RandomCommandWordsStayInBounds) {
  constexpr std::size_t kRAM = 1u << 20;
  std::vector<std::uint8_t> rdram(kRAM);
  std::mt19937 rng(12345);
  for (auto& b : rdram) b = static_cast<std::uint8_t>(rng());
  std::uint32_t mi = 0;
  for (int round = 0; round < 4; ++round) {
    render::EmulatorState state(rdram.data(), &mi, nullptr, kRAM);
    state.setExtendedAddressing(round & 1);
    static const std::uint8_t opcodes[] = {0x3D, 0x35, 0x32, 0x34, 0x33, 0x30, 0x3F, 0x3E, 0x3C, 0x3B, 0x39, 0x38,
                                           0x3A, 0x37, 0x2F, 0x2E, 0x2D, 0x2C, 0x2B, 0x2A, 0x36, 0x24, 0x25, 0x08,
                                           0x29, 0x00};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof opcodes - 1);
    for (int i = 0; i < 4000; ++i) {
      std::uint32_t w0 = rng(), w1 = rng(), w2 = rng(), w3 = rng();
      // Mostly real opcodes, with addresses biased toward the end of RAM.
      w0 = (w0 & 0xC0FFFFFFu) | (std::uint32_t(opcodes[pick(rng)]) << 24);
      if (rng() % 4 == 0) w1 = static_cast<std::uint32_t>(kRAM - (rng() % 4096));
      dispatch(state, w0, w1, w2, w3, rng);
    }
    SUCCEED();
  }
}

}  // namespace
