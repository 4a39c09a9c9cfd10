#pragma once
// Image files and raw pixels turned into GPU textures: the texture object is
// created and its upload recorded on a list the caller executes. The upload
// buffer comes back through the caller's slot and must outlive that
// execution.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "render/cached_texture.h"
#include "rhi/render_interface.h"

namespace render {

constexpr std::uint32_t kMaxImageSide = 16384;
// The most upload bytes one image file may ask for, and for a PNG the most
// its decoding may hold: a file from a stranger is refused before it can
// make the program allocate more.
constexpr std::uint64_t kMaxDecodedImageBytes = std::uint64_t{256} << 20;

// R8G8B8A8 rows of `rowPitch` bytes from the top. Refuses (false, one line,
// nothing read) rows shorter than width x 4, fewer than `byteSize` bytes for
// the last row's end, sizes that overflow, an empty image, or a device that
// creates no texture or buffer. The texture is left in the copy-destination
// layout. With a pool, the buffer comes from it under `poolLock`.
bool fillFromRGBA8Pixels(CachedTexture& texture, rhi::RenderDevice* device, rhi::RenderCommandList* list,
                         const std::uint8_t* pixels, std::size_t byteSize, std::uint32_t width, std::uint32_t height,
                         std::uint32_t rowPitch, std::unique_ptr<rhi::RenderBuffer>& uploadBuffer,
                         rhi::RenderPool* pool = nullptr, std::mutex* poolLock = nullptr);

// What a DDS header describes.
struct DDSDescriptor {
  std::uint32_t dxgiFormat = 0;  // 0 when unknown
  std::uint8_t type = 1;         // 0 one-dimensional, 1 two-dimensional, 2 volume, 3 cube map
  std::uint32_t width = 1, height = 1, depth = 1, mipCount = 1;
  std::uint32_t arraySize = 1;
  std::uint32_t bitsPerPixelOrBlock = 0;
  std::uint32_t blockWidth = 1, blockHeight = 1;
  std::uint32_t headerSize = 128;  // bytes before the image data
};

// False for a wrong magic, a file shorter than its headers, and a legacy cube
// map without all six faces.
bool decodeDDSHeader(const std::uint8_t* bytes, std::size_t size, DDSDescriptor& out);

// The render format of a DXGI format number; UNKNOWN for those without one.
rhi::RenderFormat renderFormatFromDXGI(std::uint32_t dxgiFormat);
// Bits per pixel, or per 4 x 4 block for the block-compressed formats.
std::uint32_t dxgiBitsPerPixel(std::uint32_t dxgiFormat);
struct BlockSize {
  std::uint32_t width, height;
};
BlockSize dxgiBlockSize(std::uint32_t dxgiFormat);

// Every mip level of a 2D DDS file, each level 512-aligned in the upload
// buffer with rows at a 256-byte pitch; the texture has whole blocks, and a
// level's block row or column past what the file stores for it is zero.
// Refuses (false, one line naming `name`) a bad header, a format without a
// render format, 1D, volume, cube and array files, sides above 16384, more
// levels than the chain has, a file shorter than the levels its header
// promises, and levels past the image budget.
bool fillFromDDS(CachedTexture& texture, rhi::RenderDevice* device, rhi::RenderCommandList* list,
                 const std::uint8_t* bytes, std::size_t size, std::unique_ptr<rhi::RenderBuffer>& uploadBuffer,
                 rhi::RenderPool* pool = nullptr, std::mutex* poolLock = nullptr, std::string_view name = {});

// Whether bytes that begin a file begin a DDS or a PNG file, by their first
// four bytes: what decodeImageToTexture tells them by.
bool startsAsImage(const std::uint8_t* bytes, std::size_t size);
// The most bytes a file that begins with these may hold, by what its header
// says the image needs: a DDS file its header and every level its sides
// allow, a PNG file twice its filtered rows (room for stored deflate and
// interlacing), the frames an animated one counts up to a few images' worth,
// and the ancillary chunks the decoder keeps. 0 for bytes that begin no DDS
// or PNG header (a DX10 DDS header needs 148 of them, a PNG's 33), and for
// a header that claims more than the image budget or sides no image has,
// with `why` (when given) set to the reason; null when they are no image.
std::uint64_t imageFileBound(const std::uint8_t* bytes, std::size_t size, const char** why = nullptr);

// A DDS file (by its "DDS " magic) or a PNG file decoded to RGBA8 (sides up
// to 16384, within the image budget, and no larger than its compressed bytes
// can hold); anything else gives null with one line naming `name`.
std::unique_ptr<CachedTexture> decodeImageToTexture(rhi::RenderDevice* device, rhi::RenderCommandList* list,
                                                    const std::uint8_t* bytes, std::size_t size,
                                                    std::unique_ptr<rhi::RenderBuffer>& uploadBuffer,
                                                    rhi::RenderPool* pool = nullptr, std::mutex* poolLock = nullptr,
                                                    std::string_view name = {});

// A decoding thread keeps its PNG inflate buffer from one image to the next.
// Whoever knows a batch of decodes has ended (a pack's preloads, a worker
// idle for a while) hands back every thread's that is not in use and has
// been idle for at least `idleFor`; heldDecodeScratchBytes is what all
// threads hold now.
void releaseIdleDecodeScratch(std::chrono::steady_clock::duration idleFor = {});
std::size_t heldDecodeScratchBytes();

// condition.wait(lock, ready) for a thread that decodes images in bursts
// (the stream workers, the upload thread): while it waits and any scratch
// is held, it hands back every `idleFor` what has been idle as long, since
// between bursts the buffers would only sit resident. `lock` is released
// meanwhile, as by the wait.
template <typename Ready>
void waitHandingBackIdleScratch(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                                const Ready& ready,
                                std::chrono::steady_clock::duration idleFor = std::chrono::seconds(2)) {
  while (!condition.wait_for(lock, idleFor, ready)) {
    if (heldDecodeScratchBytes() == 0) {
      condition.wait(lock, ready);
      return;
    }
    lock.unlock();
    releaseIdleDecodeScratch(idleFor);
    lock.lock();
  }
}

}  // namespace render
