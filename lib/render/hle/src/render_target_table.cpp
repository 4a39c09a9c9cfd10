/*
 * Keeps render targets by the hash of their key, and framebuffers by the hash of a color and depth
 * pair. A target lookup consults the overrides first, unless the caller skips them, and otherwise
 * creates the target on first use. The framebuffer cache holds plain pointers to targets it does
 * not own, so forgetTarget has to run before a target is destroyed. An entry counts as finished
 * only once the device has given every framebuffer it needs; until then each request tries again.
 */
#include "render/render_target_table.h"

#include <xxhash.h>

namespace render {

// The hash runs over the raw bytes of the key, padding included, so equal fields match only if the
// whole object was filled the same way.
std::uint64_t RenderTargetKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }
std::uint64_t FramebufferCacheKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }

RenderTarget& RenderTargetTable::getOrCreate(const RenderTargetKey& key, bool skipOverrides) {
  const std::uint64_t h = key.hash();
  if (!skipOverrides) {
    // An override stored as null does not count and falls through to the table's own target.
    auto o = overrides.find(h);
    if (o != overrides.end() && o->second != nullptr) return *o->second;
  }
  // Indexing inserts an empty slot for a new hash, which is filled below.
  std::unique_ptr<RenderTarget>& slot = targets[h];
  if (slot == nullptr)
    slot = std::make_unique<RenderTarget>(key.address, key.usage, multisampling, highPrecisionColor);
  return *slot;
}

void RenderTargetTable::storeTarget(const RenderTargetKey& key, RenderTarget* target) {
  overrides[key.hash()] = target;
}

// Only the override goes; a target the table made under this key stays and is found again by the
// next getOrCreate.
void RenderTargetTable::erase(const RenderTargetKey& key) { overrides.erase(key.hash()); }

RenderFramebufferCache::Entry& RenderFramebufferCache::getFramebuffer(const FramebufferCacheKey& key,
                                                                      RenderTarget* colorTarget,
                                                                      RenderTarget* depthTarget) {
  Entry& entry = entries[key.hash()];
  // An entry the device gave no framebuffer asks again: a refusal holds
  // for the frame it met, not for ever.
  const bool made = entry.framebuffer != nullptr && (entry.depthTarget == nullptr || entry.readOnlyDepthFramebuffer != nullptr);
  if ((entry.colorTarget != nullptr || entry.depthTarget != nullptr) && made) return entry;
  entry.key = key;
  entry.colorTarget = colorTarget;
  entry.depthTarget = depthTarget;
  entry.colorGeneration = colorTarget != nullptr ? colorTarget->textureGeneration : 0;
  entry.depthGeneration = depthTarget != nullptr ? depthTarget->textureGeneration : 0;
  // Dropped before the early return below, so an entry never pairs new targets with old
  // framebuffers.
  entry.framebuffer.reset();
  entry.readOnlyDepthFramebuffer.reset();
  // A target without its texture has said so itself; its pair is not drawn.
  if (device == nullptr || (colorTarget != nullptr && colorTarget->isEmpty()) ||
      (depthTarget != nullptr && depthTarget->isEmpty())) {
    return entry;
  }
  // The spec refers to this local array, so it must outlive both createFramebuffer calls.
  const rhi::RenderTexture* colors[1] = {colorTarget != nullptr ? colorTarget->texture.get() : nullptr};
  rhi::RenderFramebufferSpec spec;
  spec.colorAttachments = colors;
  spec.colorAttachmentsCount = colorTarget != nullptr ? 1 : 0;
  spec.depthAttachment = depthTarget != nullptr ? depthTarget->texture.get() : nullptr;
  entry.framebuffer = device->createFramebuffer(spec);
  if (depthTarget != nullptr && entry.framebuffer != nullptr) {
    spec.depthAttachmentReadOnly = true;
    entry.readOnlyDepthFramebuffer = device->createFramebuffer(spec);
  }
  const bool whole = entry.framebuffer != nullptr && (depthTarget == nullptr || entry.readOnlyDepthFramebuffer != nullptr);
  if (!unmade.check(whole, "The framebuffer of the targets at 0x%08X and 0x%08X gets no framebuffer from the device; "
                           "what draws into them is skipped until it gets one.",
                    colorTarget != nullptr ? colorTarget->address : 0u, depthTarget != nullptr ? depthTarget->address : 0u)) {
    // A half-made pair is dropped whole, so callers see both framebuffers or neither.
    entry.framebuffer.reset();
    entry.readOnlyDepthFramebuffer.reset();
  }
  return entry;
}

void RenderFramebufferCache::forgetTarget(const RenderTarget* target) {
  if (target == nullptr) return;
  for (auto it = entries.begin(); it != entries.end();) {
    if (it->second.colorTarget == target || it->second.depthTarget == target)
      it = entries.erase(it);
    else
      ++it;
  }
}

}  // namespace render
