/*
 * Hands out pairs of textures, one for values and one for a mask, with the descriptor sets that
 * read and write them, and separately keeps a log of copied byte ranges. A released upload stays
 * in its pool and is matched again by kind and rounded size, so textures and sets are built only
 * when no free entry fits. Callers acquire an upload, may look it up later by its id, and release
 * one or all. The log copies each range into one growing buffer and searches its entries from the
 * newest back.
 */
#include "render/rdram_upload.h"

#include <cstring>

#include "render/texture_specs.h"

namespace render {

namespace {
std::unique_ptr<rhi::RenderTexture> uploadTexture(rhi::RenderDevice* device, std::uint32_t width,
                                                  std::uint32_t height, rhi::RenderFormat format) {
  return device->createTexture(texture2DSpec(width, height, format,
                                             rhi::RenderTextureFlag::STORAGE | rhi::RenderTextureFlag::UNORDERED_ACCESS));
}
}  // namespace

RDRAMUpload* RDRAMUploadPool::acquire(CommandWorker* worker, bool isDepth, std::uint32_t width, std::uint32_t height,
                                      bool highPrecision) {
  // The rounded size is both compared and created, so requests that round alike can share an
  // entry.
  const std::uint32_t w = roundUp(width), h = roundUp(height);
  // Vulkan has no empty images; the caller skips the upload.
  if (w == 0 || h == 0 || worker == nullptr) return nullptr;
  // Both sides must agree exactly: a larger free entry is not taken for a smaller request.
  for (auto& [id, entry] : entries) {
    RDRAMUpload& u = *entry.upload;
    if (!entry.inUse && (u.isDepth != 0) == isDepth && u.width == w && u.height == h) {
      entry.inUse = true;
      return &u;
    }
  }
  // The key used here is the id given out below, before nextId moves on, so find(u.id) reaches
  // this entry.
  Entry& entry = entries[nextId];
  entry.upload = std::make_unique<RDRAMUpload>();
  entry.inUse = true;
  RDRAMUpload& u = *entry.upload;
  u.id = nextId++;
  u.isDepth = isDepth ? 1 : 0;
  u.width = w;
  u.height = h;
  rhi::RenderDevice* device = worker->device;
  // Depth is one 32-bit float channel whatever highPrecision says.
  const rhi::RenderFormat valueFormat = isDepth ? rhi::RenderFormat::R32_FLOAT : colorBufferFormat(highPrecision);
  u.valueTexture = uploadTexture(device, w, h, valueFormat);
  u.maskTexture = uploadTexture(device, w, h, rhi::RenderFormat::R8_UINT);
  u.readSet = std::make_unique<FramebufferChangesReadDescriptorSet>(device);
  u.writeSet = std::make_unique<FramebufferChangesWriteDescriptorSet>(device);
  using rhi::RenderTextureLayout;
  // The colour and depth bindings name the same value texture, so neither is left unwritten,
  // whichever kind the upload holds.
  if (u.readSet->descriptorSet != nullptr) {
    rhi::RenderDescriptorSet* set = u.readSet->descriptorSet.get();
    set->writeTexture(u.readSet->gColor, u.valueTexture.get(), RenderTextureLayout::SHADER_READ);
    set->writeTexture(u.readSet->gDepth, u.valueTexture.get(), RenderTextureLayout::SHADER_READ);
    set->writeTexture(u.readSet->gBoolean, u.maskTexture.get(), RenderTextureLayout::SHADER_READ);
  }
  if (u.writeSet->descriptorSet != nullptr) {
    rhi::RenderDescriptorSet* set = u.writeSet->descriptorSet.get();
    set->writeTexture(u.writeSet->gOutputChangeColor, u.valueTexture.get(), RenderTextureLayout::GENERAL);
    set->writeTexture(u.writeSet->gOutputChangeDepth, u.valueTexture.get(), RenderTextureLayout::GENERAL);
    set->writeTexture(u.writeSet->gOutputChangeBoolean, u.maskTexture.get(), RenderTextureLayout::GENERAL);
  }
  return &u;
}

// A released upload is still found, since release only clears its flag.
RDRAMUpload* RDRAMUploadPool::find(std::uint64_t id) {
  auto it = entries.find(id);
  return it == entries.end() ? nullptr : it->second.upload.get();
}

void RDRAMUploadPool::release(std::uint64_t id) {
  auto it = entries.find(id);
  if (it != entries.end()) it->second.inUse = false;
}

void RDRAMUploadPool::releaseAll() {
  for (auto& [id, entry] : entries) entry.inUse = false;
}

// The entry stores an offset, as a resize may move the bytes. With 100 bytes used, 60 more go to
// offset 100, and a buffer shorter than 160 grows to 240.
void RDRAMSnapshotLog::append(std::uint32_t index, std::uint32_t address, const std::uint8_t* source,
                              std::uint32_t length) {
  const std::uint32_t pos = used;
  used += length;
  if (data.size() < used) data.resize(std::size_t(used) * 3 / 2);
  if (length != 0) std::memcpy(data.data() + pos, source, length);
  entries.push_back({index, address, pos, length});
}

// The index is an upper limit: with entries at 3 and then 7 for an address, asking for 5 gives the
// one at 3.
const RDRAMSnapshotLog::Entry* RDRAMSnapshotLog::findLast(std::uint32_t index, std::uint32_t address) const {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->address == address && it->index <= index) return &*it;
  return nullptr;
}

}  // namespace render
