#include "render/render_target_table.h"

#include <xxhash.h>

namespace render {

std::uint64_t RenderTargetKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }
std::uint64_t FramebufferCacheKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }

RenderTarget& RenderTargetTable::getOrCreate(const RenderTargetKey& key, bool skipOverrides) {
  const std::uint64_t h = key.hash();
  if (!skipOverrides) {
    auto o = overrides.find(h);
    if (o != overrides.end() && o->second != nullptr) return *o->second;
  }
  std::unique_ptr<RenderTarget>& slot = targets[h];
  if (slot == nullptr)
    slot = std::make_unique<RenderTarget>(key.address, key.usage, multisampling, highPrecisionColor);
  return *slot;
}

void RenderTargetTable::storeTarget(const RenderTargetKey& key, RenderTarget* target) {
  overrides[key.hash()] = target;
}

void RenderTargetTable::erase(const RenderTargetKey& key) { overrides.erase(key.hash()); }

RenderFramebufferCache::Entry& RenderFramebufferCache::getFramebuffer(const FramebufferCacheKey& key,
                                                                      RenderTarget* colorTarget,
                                                                      RenderTarget* depthTarget) {
  Entry& entry = entries[key.hash()];
  if (entry.colorTarget != nullptr || entry.depthTarget != nullptr) return entry;
  entry.key = key;
  entry.colorTarget = colorTarget;
  entry.depthTarget = depthTarget;
  const rhi::RenderTexture* colors[1] = {colorTarget != nullptr ? colorTarget->texture.get() : nullptr};
  rhi::RenderFramebufferSpec spec;
  spec.colorAttachments = colors;
  spec.colorAttachmentsCount = colorTarget != nullptr ? 1 : 0;
  spec.depthAttachment = depthTarget != nullptr ? depthTarget->texture.get() : nullptr;
  if (device != nullptr) {
    entry.framebuffer = device->createFramebuffer(spec);
    if (depthTarget != nullptr) {
      spec.depthAttachmentReadOnly = true;
      entry.readOnlyDepthFramebuffer = device->createFramebuffer(spec);
    }
  }
  entry.colorGeneration = colorTarget != nullptr ? colorTarget->textureGeneration : 0;
  entry.depthGeneration = depthTarget != nullptr ? depthTarget->textureGeneration : 0;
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
