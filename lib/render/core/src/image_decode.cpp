#include "render/image_decode.h"

#include <stb/stb_image.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "render/texture_specs.h"
#include "rhi/format.h"

namespace render {
namespace {

constexpr std::uint32_t kRowAlignment = 256;
constexpr std::uint32_t kPngMagic = 0x474E5089;

std::uint32_t readLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::unique_ptr<rhi::RenderBuffer> createUploadBuffer(rhi::RenderDevice* device, std::uint64_t size,
                                                      rhi::RenderPool* pool, std::mutex* poolLock) {
  const rhi::RenderBufferSpec spec{size, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false};
  if (pool == nullptr) return device->createBuffer(spec);
  if (poolLock == nullptr) return pool->createBuffer(spec);
  std::lock_guard<std::mutex> guard(*poolLock);
  return pool->createBuffer(spec);
}

}  // namespace

bool fillFromRGBA8Pixels(CachedTexture& texture, rhi::RenderDevice* device, rhi::RenderCommandList* list,
                         const std::uint8_t* pixels, std::size_t byteSize, std::uint32_t width, std::uint32_t height,
                         std::uint32_t rowPitch, std::unique_ptr<rhi::RenderBuffer>& uploadBuffer, rhi::RenderPool* pool,
                         std::mutex* poolLock) {
  // All sizes in 64 bits: 32-bit products of hostile dimensions wrap round to
  // small buffers that the copies below would overrun.
  const std::uint64_t rowBytes = std::uint64_t(width) * 4;
  const std::uint64_t paddedPitch = (std::uint64_t(rowPitch) + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  const std::uint64_t needed = height == 0 ? 0 : std::uint64_t(rowPitch) * (height - 1) + rowBytes;
  if (width == 0 || height == 0 || pixels == nullptr || rowPitch < rowBytes || paddedPitch > UINT32_MAX ||
      paddedPitch * height > (std::uint64_t(1) << 32) || byteSize < needed) {
    std::fprintf(stderr, "[ZVK] RGBA8 image of %u x %u with %zu bytes at row pitch %u refused\n", width, height,
                 byteSize, rowPitch);
    return false;
  }
  const rhi::RenderFormat format = rhi::RenderFormat::R8G8B8A8_UNORM;
  texture.format = format;
  texture.width = width;
  texture.height = height;
  texture.mipmaps = 1;
  texture.texture = device->createTexture(texture2DSpec(width, height, format, rhi::RenderTextureFlag::NONE));
  if (texture.texture == nullptr) return false;

  const std::uint64_t uploadSize = paddedPitch * height;
  uploadBuffer = createUploadBuffer(device, uploadSize, pool, poolLock);
  if (uploadBuffer == nullptr) {
    texture.texture.reset();
    return false;
  }
  texture.memorySize = uploadSize;
  auto* mapped = static_cast<std::uint8_t*>(uploadBuffer->mapMemory());
  if (mapped == nullptr) {
    texture.texture.reset();
    return false;
  }
  if (paddedPitch == rowPitch) {
    std::memcpy(mapped, pixels, std::size_t(rowPitch) * (height - 1) + std::size_t(rowBytes));
  } else {
    for (std::uint32_t row = 0; row < height; row++)
      std::memcpy(mapped + paddedPitch * row, pixels + std::uint64_t(rowPitch) * row, std::size_t(rowBytes));
  }
  uploadBuffer->unmapMemory();

  const rhi::RenderTextureBarrier toCopy{texture.texture.get(), rhi::RenderTextureLayout::COPY_DEST};
  list->insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
  const std::uint32_t rowTexels = std::uint32_t(paddedPitch / rhi::formatBlockBytes(format));
  list->copyTextureRegion(rhi::RenderTextureCopyLocation::Subresource(texture.texture.get()),
                          rhi::RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), format, width, height, 1,
                                                                          rowTexels, 0));
  return true;
}

std::unique_ptr<CachedTexture> decodeImageToTexture(rhi::RenderDevice* device, rhi::RenderCommandList* list,
                                                    const std::uint8_t* bytes, std::size_t size,
                                                    std::unique_ptr<rhi::RenderBuffer>& uploadBuffer,
                                                    rhi::RenderPool* pool, std::mutex* poolLock) {
  if (bytes == nullptr || size < 4 || size > std::size_t(INT_MAX) || readLe32(bytes) != kPngMagic) return nullptr;
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(bytes, int(size), &width, &height, &channels, 4);
  if (pixels == nullptr) return nullptr;
  auto texture = std::make_unique<CachedTexture>();
  const std::uint32_t w = std::uint32_t(width), h = std::uint32_t(height);
  const bool filled = fillFromRGBA8Pixels(*texture, device, list, pixels, std::size_t(w) * h * 4, w, h, w * 4,
                                          uploadBuffer, pool, poolLock);
  stbi_image_free(pixels);
  if (!filled) return nullptr;
  return texture;
}

}  // namespace render
