#pragma once
// Image files and raw pixels turned into GPU textures: the texture object is
// created and its upload recorded on a list the caller executes. The upload
// buffer comes back through the caller's slot and must outlive that
// execution.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "render/cached_texture.h"
#include "rhi/render_interface.h"

namespace render {

// R8G8B8A8 rows of `rowPitch` bytes from the top. Refuses (false, one line,
// nothing read) rows shorter than width x 4, fewer than `byteSize` bytes for
// the last row's end, sizes that overflow, an empty image, or a device that
// creates no texture or buffer. The texture is left in the copy-destination
// layout. With a pool, the buffer comes from it under `poolLock`.
bool fillFromRGBA8Pixels(CachedTexture& texture, rhi::RenderDevice* device, rhi::RenderCommandList* list,
                         const std::uint8_t* pixels, std::size_t byteSize, std::uint32_t width, std::uint32_t height,
                         std::uint32_t rowPitch, std::unique_ptr<rhi::RenderBuffer>& uploadBuffer,
                         rhi::RenderPool* pool = nullptr, std::mutex* poolLock = nullptr);

// A PNG file decoded to RGBA8. Anything else (DDS files included: this build
// reads no DDS) gives null.
std::unique_ptr<CachedTexture> decodeImageToTexture(rhi::RenderDevice* device, rhi::RenderCommandList* list,
                                                    const std::uint8_t* bytes, std::size_t size,
                                                    std::unique_ptr<rhi::RenderBuffer>& uploadBuffer,
                                                    rhi::RenderPool* pool = nullptr, std::mutex* poolLock = nullptr);

}  // namespace render
