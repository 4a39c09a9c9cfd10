#pragma once
// A pack's "native-low-mip-cache.bin": the lowest mip levels of its images,
// stored as the GPU copies them, so a pack shows something at once while the
// full images stream in. The file is a run of records, each a header, the
// level sizes and row pitches, the image's path and its levels at 512-byte
// aligned file offsets.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "render/cached_texture.h"
#include "rhi/render_interface.h"

namespace render {

struct LowMipTexture {
  std::unique_ptr<CachedTexture> texture;
  bool barrierRecorded = false;
};

using LowMipMap = std::unordered_map<std::string, LowMipTexture>;

constexpr std::uint32_t lowMipCacheMagic = 0x434D4F4C;  // "LOMC"

// Checks every record against the file before anything is made: header,
// lists, path and levels inside the file, versions 0..3, 1..15 levels, a
// format with a render format, row pitches that are multiples of 256 and fit
// their level. Any failure gives false with nothing created or kept. Paths
// already in `textures` are skipped; a path repeated in the file keeps its
// last record. On success the copies are recorded on `list` from the buffer
// put into `uploadBuffer` (which must outlive their execution), and
// `byteCounter` grows by the memory size of the textures kept.
bool readLowMipCache(rhi::RenderDevice* device, rhi::RenderCommandList* list, const std::uint8_t* bytes,
                     std::size_t size, std::unique_ptr<rhi::RenderBuffer>& uploadBuffer, LowMipMap& textures,
                     std::uint64_t& byteCounter);
// The same over a file already in an upload buffer, `bytes` its mapping:
// the copies read from `buffer`, which must outlive their execution.
bool recordLowMipCache(rhi::RenderDevice* device, rhi::RenderCommandList* list, rhi::RenderBuffer& buffer,
                       const std::uint8_t* bytes, std::size_t size, LowMipMap& textures, std::uint64_t& byteCounter);

// Follows a low-mip cache file of `size` bytes as it is read, given all of
// it read so far: refused once a record's header is one readLowMipCache
// refuses, so that what follows a broken record is never inflated. Each
// record is looked at once however often it is called.
class LowMipCacheCheck {
 public:
  const char* operator()(const std::uint8_t* bytes, std::size_t have, std::uint64_t size);

 private:
  std::uint64_t next_ = 0;  // where the next record begins
};

}  // namespace render
