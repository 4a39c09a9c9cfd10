#pragma once
// A pack's "native-low-mip-cache.bin": the lowest mip levels of its images,
// stored as the GPU copies them, so a pack shows something at once while the
// full images stream in. The file is a run of records, each a header, the
// level sizes and row pitches, the image's path and its levels at 512-byte
// aligned file offsets.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "render/cached_texture.h"
#include "render/pack_file_system.h"
#include "rhi/render_interface.h"

namespace render {

struct LowMipTexture {
  std::unique_ptr<CachedTexture> texture;
  bool barrierRecorded = false;
};

using LowMipMap = std::unordered_map<std::string, LowMipTexture>;

constexpr std::uint32_t lowMipCacheMagic = 0x434D4F4C;  // "LOMC"

// Each of the two staging buffers a pack's file goes through: room for
// sixteen rows at the widest pitch a record may have, so that one is filled
// while the other is copied from. A pack's file is never held whole: where
// the device draws from the computer's own memory the textures and a buffer
// of the file would cost the levels twice.
constexpr std::uint64_t lowMipStagingBytes = std::uint64_t{8} << 20;

struct LowMipUpload {
  rhi::RenderDevice* device = nullptr;
  rhi::RenderCommandQueue* queue = nullptr;
  std::uint64_t stagingBytes = lowMipStagingBytes;
};

// A pack's file of `size` bytes read a piece at a time from `reader`: each
// record is judged by its header, lists and path before its levels are
// read (versions 0..3, 1..15 levels and no more than its larger side halves
// in, a format with a render format, row pitches that are multiples of 256
// and fit their level, every level inside the file), its texture made, and
// its levels copied in bands of whole rows through the staging buffers,
// whose lists are submitted on the upload's queue and waited for as they
// fill. Every copy has ended when it returns. Paths already in `textures`
// are passed over unread; a path repeated in the file keeps its last
// record; `byteCounter` grows by the memory size of the textures kept. A
// record that cannot be read refuses the file with one line naming `who`;
// a stop ends the read at its next piece without one. Either way nothing
// is kept, and what follows is not read.
bool streamLowMipCache(FileReader& reader, std::uint64_t size, const std::string& who, const LowMipUpload& upload,
                       LowMipMap& textures, std::uint64_t& byteCounter, const std::stop_token& stop);

}  // namespace render
