#include "render/low_mip_cache.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "render/image_decode.h"
#include "render/texture_specs.h"
#include "rhi/format.h"

namespace render {
namespace {
constexpr std::uint64_t levelAlignment = 512;
constexpr std::uint32_t pitchAlignment = 256;
constexpr std::uint32_t maxLevels = 15;

std::uint32_t readU32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::uint64_t alignUp(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }

struct Level {
  std::uint64_t offset;
  std::uint32_t rowPitch;
};

struct Record {
  std::string path;
  std::uint32_t width, height, mipCount;
  rhi::RenderFormat format;
  std::uint32_t blockWidth;
  std::uint64_t memorySize;
  std::vector<Level> levels;
  bool skipped;
};

// One record from `offset`, every byte it names checked against the file.
bool parseRecord(const std::uint8_t* bytes, std::uint64_t size, std::uint64_t& offset, Record& r) {
  if (size - offset < 28) return false;
  const std::uint8_t* h = bytes + offset;
  if (readU32(h) != lowMipCacheMagic || readU32(h + 4) > 3) return false;
  r.width = readU32(h + 8);
  r.height = readU32(h + 12);
  const std::uint32_t dxgi = readU32(h + 16);
  r.mipCount = readU32(h + 20);
  const std::uint32_t pathLength = readU32(h + 24);
  if (r.mipCount < 1 || r.mipCount > maxLevels || r.width == 0 || r.height == 0 || r.width > 16384 ||
      r.height > 16384)
    return false;
  // As for DDS files: no more levels than the larger side halves to 1 in.
  std::uint32_t chain = 1;
  while ((std::max(r.width, r.height) >> chain) != 0) chain++;
  if (r.mipCount > chain) return false;
  r.format = renderFormatFromDXGI(dxgi);
  if (r.format == rhi::RenderFormat::UNKNOWN) return false;
  const std::uint64_t listsEnd = offset + 28 + 8ull * r.mipCount;
  if (listsEnd + pathLength > size) return false;
  r.path.assign(reinterpret_cast<const char*>(bytes + listsEnd), pathLength);
  std::replace(r.path.begin(), r.path.end(), '\\', '/');
  const BlockSize block = dxgiBlockSize(dxgi);
  r.blockWidth = block.width;
  const std::uint64_t blockBytes = rhi::formatBlockBytes(r.format);
  std::uint64_t end = listsEnd + pathLength;
  r.levels.clear();
  r.memorySize = 0;
  for (std::uint32_t k = 0; k < r.mipCount; ++k) {
    const std::uint32_t levelSize = readU32(h + 28 + 4 * k);
    const std::uint32_t pitch = readU32(h + 28 + 4 * (r.mipCount + k));
    const std::uint64_t w = std::max(1u, r.width >> k), hgt = std::max(1u, r.height >> k);
    const std::uint64_t rowBytes = (w + block.width - 1) / block.width * blockBytes;
    const std::uint64_t rows = (hgt + block.height - 1) / block.height;
    // The copy reads every row at the stored pitch: the pitch must hold a
    // row and the level must hold every row it reads.
    // Nor more than whole rows at twice the least pitch: a level is as
    // large as its image, not as its header likes.
    if (pitch == 0 || pitch % pitchAlignment != 0 || pitch < rowBytes || levelSize < (rows - 1) * pitch + rowBytes ||
        pitch > 2 * alignUp(rowBytes, pitchAlignment) || levelSize > rows * pitch)
      return false;
    const std::uint64_t at = alignUp(end, levelAlignment);
    if (at > size || size - at < levelSize) return false;
    r.levels.push_back({at, pitch});
    r.memorySize += levelSize;
    end = at + levelSize;
  }
  offset = end;
  return true;
}
}  // namespace

const char* LowMipCacheCheck::operator()(const std::uint8_t* bytes, std::size_t have, std::uint64_t size) {
  static constexpr const char* kBroken = "a low-mip record that cannot be read";
  while (next_ < have) {
    // A record is judged once its header, lists and path are there.
    if (have - next_ < 28) return nullptr;
    const std::uint8_t* h = bytes + next_;
    const std::uint32_t mipCount = readU32(h + 20), pathLength = readU32(h + 24);
    if (readU32(h) != lowMipCacheMagic || mipCount < 1 || mipCount > maxLevels || pathLength > 4096) return kBroken;
    if (have - next_ < 28 + 8ull * mipCount + pathLength) return nullptr;
    Record r;
    // Checked against the whole file's size: its levels may still come.
    if (!parseRecord(bytes, size, next_, r)) return kBroken;
  }
  return nullptr;
}

bool readLowMipCache(rhi::RenderDevice* device, rhi::RenderCommandList* list, const std::uint8_t* bytes,
                     std::size_t size, std::unique_ptr<rhi::RenderBuffer>& uploadBuffer, LowMipMap& textures,
                     std::uint64_t& byteCounter) {
  if (bytes == nullptr || size == 0) return false;
  std::unique_ptr<rhi::RenderBuffer> buffer =
      device->createBuffer({size, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false});
  auto* mapped = buffer ? static_cast<std::uint8_t*>(buffer->mapMemory()) : nullptr;
  if (mapped == nullptr) return false;
  std::memcpy(mapped, bytes, size);
  const bool read = recordLowMipCache(device, list, *buffer, mapped, size, textures, byteCounter);
  buffer->unmapMemory();
  if (read) uploadBuffer = std::move(buffer);
  return read;
}

bool recordLowMipCache(rhi::RenderDevice* device, rhi::RenderCommandList* list, rhi::RenderBuffer& buffer,
                       const std::uint8_t* bytes, std::size_t size, LowMipMap& textures, std::uint64_t& byteCounter) {
  if (bytes == nullptr || size == 0) return false;
  std::vector<Record> records;
  std::unordered_map<std::string, std::size_t> lastOfPath;
  for (std::uint64_t offset = 0; offset < size;) {
    Record r;
    if (!parseRecord(bytes, size, offset, r)) return false;
    r.skipped = textures.contains(r.path);
    lastOfPath[r.path] = records.size();
    records.push_back(std::move(r));
  }

  // Only the last record of a repeated path makes a texture: the earlier
  // ones would be created only to be dropped.
  std::vector<std::pair<const Record*, std::unique_ptr<CachedTexture>>> made;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    if (r.skipped || lastOfPath[r.path] != i) continue;
    rhi::RenderTextureSpec spec = texture2DSpec(r.width, r.height, r.format, rhi::RenderTextureFlag::NONE);
    spec.mipLevels = r.mipCount;
    auto texture = std::make_unique<CachedTexture>();
    texture->texture = device->createTexture(spec);
    if (texture->texture == nullptr) return false;
    texture->format = r.format;
    texture->width = r.width;
    texture->height = r.height;
    texture->mipmaps = r.mipCount;
    texture->memorySize = r.memorySize;
    made.emplace_back(&r, std::move(texture));
  }

  std::vector<rhi::RenderTextureBarrier> barriers;
  for (const auto& [record, texture] : made)
    barriers.push_back({texture->texture.get(), rhi::RenderTextureLayout::COPY_DEST});
  if (!barriers.empty())
    list->insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, barriers.data(),
                         static_cast<std::uint32_t>(barriers.size()));
  for (const auto& [record, texture] : made) {
    const std::uint32_t blockBytes = rhi::formatBlockBytes(record->format);
    for (std::uint32_t k = 0; k < record->mipCount; ++k) {
      const Level& level = record->levels[k];
      const std::uint32_t rowWidth = (level.rowPitch + blockBytes - 1) / blockBytes * record->blockWidth;
      list->copyTextureRegion(rhi::RenderTextureCopyLocation::Subresource(texture->texture.get(), k),
                              rhi::RenderTextureCopyLocation::PlacedFootprint(
                                  &buffer, record->format, std::max(1u, record->width >> k),
                                  std::max(1u, record->height >> k), 1, rowWidth, level.offset));
    }
  }
  for (auto& [record, texture] : made) {
    byteCounter += texture->memorySize;
    textures[record->path] = LowMipTexture{std::move(texture), false};
  }
  return true;
}

}  // namespace render
