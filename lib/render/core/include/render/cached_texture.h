#pragma once
// A GPU texture of the texture cache and one upload waiting to become one.
// Both live here, apart from the cache, because draw preparation and the
// framebuffer renderer read cached textures without depending on the cache.
#include <cstdint>
#include <memory>
#include <vector>

#include "render/workload_records.h"
#include "rhi/render_interface.h"

namespace render {

struct CachedTexture {
  std::uint64_t creationFrame = 0;  // workload frame in which the upload was queued
  // What shaders sample: the decoded RGBA8 texels or a replacement image;
  // empty when the TMEM bytes were not decoded.
  std::unique_ptr<rhi::RenderTexture> texture;
  // The raw TMEM bytes as a one-dimensional R8_UINT texture; empty for
  // replacement images.
  std::unique_ptr<rhi::RenderTexture> tmem;
  rhi::RenderFormat format = rhi::RenderFormat::R8_UINT;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t tlut = 0;
  TileDescriptor loadTile;
  std::uint32_t mipmaps = 0;     // 0 for textures made from TMEM
  std::uint64_t memorySize = 0;  // counted by the replacement pool; 0 for TMEM textures
  // Kept so that replacements can be resolved again under older hash versions.
  std::vector<std::uint8_t> bytesTMEM;
  bool decodeTMEM = false;
};

struct TextureUpload {
  std::uint64_t hash = 0;
  std::uint64_t creationFrame = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t tlut = 0;
  TileDescriptor loadTile;
  std::vector<std::uint8_t> bytesTMEM;  // empty when the caller gave none
  bool decodeTMEM = false;
};

}  // namespace render
