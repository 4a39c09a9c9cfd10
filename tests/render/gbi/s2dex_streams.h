#pragma once
// Random S2DEX and S2DEX2 command streams over random background and
// object-texture records, for the fuzz tests of the fake and the real host.
#include <cstdint>
#include <random>
#include <vector>

namespace gbitest {

struct S2dexStream {
  std::vector<std::uint32_t> words;  // command words, G_ENDDL last
};

// Records are 0x400 bytes of random words at recordBase; commands point into
// them (8-byte aligned), past the end of RDRAM, or anywhere.
inline S2dexStream randomS2dexStream(std::mt19937& rng, bool version2, std::uint32_t recordBase,
                                     std::uint32_t rdramSize, std::uint32_t commands) {
  const std::uint8_t bg1 = version2 ? 0x09 : 0x01, bgCopy = version2 ? 0x0A : 0x02;
  const std::uint8_t obj = version2 ? 0x05 : 0xC1, renderMode = version2 ? 0x0B : 0xB1;
  const std::uint8_t otherModeH = version2 ? 0xE3 : 0xBA, end = version2 ? 0xDF : 0xB8;
  const std::uint32_t cycleTypeBits = version2 ? 0x0A01 : 0x1402;  // shift 20, length 2
  S2dexStream s;
  for (std::uint32_t i = 0; i < commands; ++i) {
    std::uint32_t w0 = 0, w1 = 0;
    const std::uint32_t target = rng() % 8 == 0 ? rdramSize - 8 * (rng() % 5) : recordBase + (rng() % 0x80) * 8;
    switch (rng() % 7) {
      case 0: w0 = std::uint32_t(bg1) << 24, w1 = target; break;
      case 1: w0 = std::uint32_t(bgCopy) << 24, w1 = target; break;
      case 2: w0 = (std::uint32_t(obj + rng() % 4) << 24) | (rng() & 0xFF), w1 = target; break;
      case 3: w0 = std::uint32_t(renderMode) << 24, w1 = rng(); break;
      case 4: w0 = 0xED000000u | (rng() & 0xFFFFFF), w1 = rng() & 0x03FFFFFF; break;  // scissor
      case 5: w0 = (std::uint32_t(otherModeH) << 24) | cycleTypeBits, w1 = (rng() % 4) << 20; break;  // cycle type
      default: w0 = std::uint32_t(bg1 + rng() % 2) << 24, w1 = rng(); break;
    }
    s.words.push_back(w0);
    s.words.push_back(w1);
  }
  s.words.push_back(std::uint32_t(end) << 24);
  s.words.push_back(0);
  return s;
}

}  // namespace gbitest
