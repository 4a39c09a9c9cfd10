#include "render/framebuffer_tracker.h"

#include <algorithm>
#include <xxhash.h>

namespace render {

Framebuffer& FramebufferTracker::getOrCreateFramebuffer(std::uint32_t address, std::uint8_t siz, std::uint32_t width,
                                                        std::uint32_t height) {
  auto [it, created] = framebuffers.try_emplace(address);
  Framebuffer& fb = it->second;
  if (!created) {
    if (fb.width != width) fb.widthChanged = true;
    if (fb.siz != siz) fb.sizChanged = true;
  }
  if (created || fb.widthChanged || fb.sizChanged) {
    fb.maxHeight = height;
    fb.validRows = 0;
  } else {
    fb.maxHeight = std::max(fb.maxHeight, height);
  }
  fb.address = address;
  fb.siz = siz;
  fb.width = width;
  fb.height = height;
  fb.endAddress = address + fb.imageRowBytes(width) * height;
  return fb;
}

Framebuffer* FramebufferTracker::findFramebuffer(std::uint32_t address) {
  auto it = framebuffers.find(address);
  return it == framebuffers.end() ? nullptr : &it->second;
}

Framebuffer* FramebufferTracker::findFramebufferHolding(std::uint32_t start, std::uint32_t end) {
  Framebuffer* best = nullptr;
  for (auto& [address, fb] : framebuffers) {
    const std::uint64_t fbEnd = address + std::uint64_t(fb.imageRowBytes(fb.width)) * fb.height;
    if (start >= address && end <= fbEnd && start < end) {
      if (best == nullptr || fb.renderId >= best->renderId) best = &fb;
    }
  }
  return best;
}

void FramebufferTracker::markOverwritten(const Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end) {
  for (auto& [address, fb] : framebuffers) {
    if (&fb == &framebuffer) continue;
    const std::uint64_t fbEnd = address + std::uint64_t(fb.imageRowBytes(fb.width)) * fb.height;
    if (start < fbEnd && address < end) fb.overwritten = true;
  }
}

void FramebufferTracker::discardFramebuffers(const std::vector<std::uint32_t>& addresses) {
  for (std::uint32_t a : addresses) framebuffers.erase(a);
}

void FramebufferTracker::hashFramebuffers(const std::uint8_t* rdram, std::uint64_t rdramSize,
                                          std::vector<Framebuffer*>& changed, bool store) {
  changed.clear();
  for (auto& [address, fb] : framebuffers) {
    std::uint64_t size = fb.largestWrittenSize;
    if (size == 0 || address >= rdramSize) continue;
    size = std::min<std::uint64_t>(size, rdramSize - address);
    const std::uint64_t hash = XXH3_64bits(rdram + address, size);
    if (hash != fb.rdramHash) {
      changed.push_back(&fb);
      if (store) fb.rdramHash = hash;
    }
  }
}

void FramebufferTracker::resetPerFrameState() {
  for (auto& [address, fb] : framebuffers) {
    fb.maxHeight = 0;
    for (auto& c : fb.ditherCounts) c = 0;
  }
}

void FramebufferTracker::registerTMEMRegion(std::uint32_t framebufferAddress, std::uint32_t tmemStart,
                                            std::uint32_t words, std::uint32_t mask, bool split, bool overlap) {
  words = std::min<std::uint32_t>(words, 512);
  for (std::uint32_t i = 0; i < words; ++i) {
    const std::uint32_t word = (tmemStart + i) & mask;
    tmemRegions[word & 511u] = TMEMWord{framebufferAddress, overlap};
    if (split) tmemRegions[(word | 256u) & 511u] = TMEMWord{framebufferAddress, overlap};
  }
}

void FramebufferTracker::forgetTMEMRegion(std::uint32_t tmemStart, std::uint32_t words, std::uint32_t mask) {
  words = std::min<std::uint32_t>(words, 512);
  for (std::uint32_t i = 0; i < words; ++i) tmemRegions[((tmemStart + i) & mask) & 511u] = TMEMWord{};
}

TileCopyAnswer FramebufferTracker::findTileCopy(std::uint32_t startWord, std::uint32_t endWord, std::uint32_t,
                                                std::uint8_t, std::uint8_t, std::uint16_t, bool tlut,
                                                std::uint8_t) const {
  TileCopyAnswer answer;
  auto marked = [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t w = from; w < to && w < 512; ++w)
      if (tmemRegions[w].framebufferAddress != 0 && tmemRegions[w].sync) return true;
    return false;
  };
  answer.sync = marked(startWord, endWord) || (tlut && marked(256, 512));
  return answer;
}

void FramebufferTracker::clearTMEMSyncMarks() {
  for (auto& w : tmemRegions) w.sync = false;
}

}  // namespace render
