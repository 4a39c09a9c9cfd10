#pragma once
// The render targets of the tracked framebuffers, found by key, with
// outside targets that stand in for a key for a while; and the GPU
// framebuffer objects that bind a colour and a depth target together, made
// once per combination. One owner thread each; no lock.
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "render/render_target.h"
#include "render/unmade_notice.h"
#include "rhi/render_interface.h"

namespace render {

// {address, width, siz, usage 1 colour / 2 depth}; empty when width or usage is 0.
struct RenderTargetKey {
  std::uint32_t address = 0;
  std::uint32_t width = 0;
  std::uint32_t siz = 0;
  std::uint32_t usage = 0;

  bool isEmpty() const { return width == 0 || usage == 0; }
  std::uint64_t hash() const;  // XXH3-64 of the 16 bytes
};
static_assert(sizeof(RenderTargetKey) == 16);

class RenderTargetTable {
 public:
  // Equal hashes are taken as equal keys.
  RenderTarget& getOrCreate(const RenderTargetKey& key, bool skipOverrides = false);
  void storeTarget(const RenderTargetKey& key, RenderTarget* target);
  void erase(const RenderTargetKey& key);
  // Destroys the owned targets; overrides stay.
  void clear() { targets.clear(); }
  void setMultisampling(const rhi::RenderMultisampling& description) { multisampling = description; }
  void setHighPrecisionColor(bool on) { highPrecisionColor = on; }
  std::size_t ownedCount() const { return targets.size(); }
  // What new targets are made with.
  const rhi::RenderMultisampling& currentMultisampling() const { return multisampling; }
  bool currentHighPrecisionColor() const { return highPrecisionColor; }

 private:
  std::unordered_map<std::uint64_t, std::unique_ptr<RenderTarget>> targets;
  std::unordered_map<std::uint64_t, RenderTarget*> overrides;
  rhi::RenderMultisampling multisampling;
  bool highPrecisionColor = false;
};

struct FramebufferCacheKey {
  RenderTargetKey color;  // all zero when there is none
  RenderTargetKey depth;
  std::uint32_t tag = 0;  // non-zero for the present's own colour target
  std::uint64_t hash() const;  // XXH3-64 of the 36 bytes
};
static_assert(sizeof(FramebufferCacheKey) == 36);

class RenderFramebufferCache {
 public:
  struct Entry {
    FramebufferCacheKey key;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    std::unique_ptr<rhi::RenderFramebuffer> framebuffer;
    std::unique_ptr<rhi::RenderFramebuffer> readOnlyDepthFramebuffer;  // only with a depth target
    std::uint64_t colorGeneration = 0, depthGeneration = 0;
  };

  explicit RenderFramebufferCache(rhi::RenderDevice* device) : device(device) {}
  // The entry for the key, its framebuffers made when it is new or when the
  // device gave none the last time (then none while a target is empty).
  Entry& getFramebuffer(const FramebufferCacheKey& key, RenderTarget* colorTarget, RenderTarget* depthTarget);
  void clear() { entries.clear(); }
  // Every entry that binds the target goes, before the target is remade.
  void forgetTarget(const RenderTarget* target);
  std::size_t size() const { return entries.size(); }

 private:
  rhi::RenderDevice* device;
  std::unordered_map<std::uint64_t, Entry> entries;
  UnmadeNotice unmade;
};

}  // namespace render
