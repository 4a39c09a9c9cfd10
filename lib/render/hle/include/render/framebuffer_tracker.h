#pragma once
// CPU side of framebuffer tracking as the RSP and RDP state need it: which
// RDRAM ranges hold framebuffers drawn by the renderer, their change flags,
// and which TMEM words were loaded from one. Tile copies and RDRAM uploads
// are GPU work and are answered as "none" here until the GPU side lands.
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "render/subpixel_rect.h"

namespace render {

struct Framebuffer {
  std::uint32_t address = 0;
  std::uint32_t endAddress = 0;
  std::uint8_t siz = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t maxHeight = 0;
  std::uint32_t validRows = 0;
  std::uint8_t lastFormat = 0;
  std::uint8_t lastWriteKind = 0;  // 1 colour, 2 depth
  SubpixelRect drawArea;
  bool widthChanged = false;
  bool sizChanged = false;
  bool overwritten = false;
  std::uint64_t outstandingBytes = 0;
  std::uint64_t largestWrittenSize = 0;
  std::uint64_t rdramHash = 0;
  std::uint32_t ditherCounts[4] = {};
  std::uint64_t renderId = 0;

  std::uint32_t imageRowBytes(std::uint32_t w) const { return (w << siz) / 2; }
  void clearChangeFlags() { widthChanged = sizChanged = overwritten = false; }
  void addDitherCounts(const std::uint32_t counts[4]) {
    for (int i = 0; i < 4; ++i) ditherCounts[i] += counts[i];
  }
};

struct TileCopyAnswer {
  std::uint64_t id = 0;  // 0: no tile copy
  std::uint32_t width = 0, height = 0;
  std::uint8_t siz = 0, fmt = 0;
  bool reinterpret = false;
  bool sync = false;
};

class FramebufferTracker {
 public:
  Framebuffer& getOrCreateFramebuffer(std::uint32_t address, std::uint8_t siz, std::uint32_t width,
                                      std::uint32_t height);
  Framebuffer* findFramebuffer(std::uint32_t address);
  // The tracked framebuffer whose bytes hold [start, end); the newest drawn wins.
  Framebuffer* findFramebufferHolding(std::uint32_t start, std::uint32_t end);
  std::uint64_t nextRenderId() { return ++renderIdCounter; }
  void markOverwritten(const Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end);
  void discardFramebuffers(const std::vector<std::uint32_t>& addresses);
  // Every tracked framebuffer whose RDRAM (first size bytes of the
  // emulated RAM) hashes differently from its stored hash.
  void hashFramebuffers(const std::uint8_t* rdram, std::uint64_t rdramSize, std::vector<Framebuffer*>& changed,
                        bool store);
  void resetPerFrameState();

  void registerTMEMRegion(std::uint32_t framebufferAddress, std::uint32_t tmemStart, std::uint32_t words,
                          std::uint32_t mask, bool split, bool overlap);
  void forgetTMEMRegion(std::uint32_t tmemStart, std::uint32_t words, std::uint32_t mask);
  TileCopyAnswer findTileCopy(std::uint32_t startWord, std::uint32_t endWord, std::uint32_t lineWidth,
                              std::uint8_t siz, std::uint8_t fmt, std::uint16_t uls, bool tlut,
                              std::uint8_t palette) const;
  void clearTMEMSyncMarks();

  std::size_t framebufferCount() const { return framebuffers.size(); }
  // The source framebuffer of a TMEM word, 0 when none.
  std::uint32_t tmemWordSource(std::uint32_t word) const { return tmemRegions[word & 511].framebufferAddress; }

 private:
  struct TMEMWord {
    std::uint32_t framebufferAddress = 0;
    bool sync = false;
  };
  std::map<std::uint32_t, Framebuffer> framebuffers;
  std::array<TMEMWord, 512> tmemRegions{};
  std::uint64_t renderIdCounter = 0;
};

}  // namespace render
