#include "render/image_decode.h"

#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "png_rows.h"
#include "render/texture_specs.h"
#include "rhi/format.h"

namespace render {
namespace {

constexpr std::uint32_t kRowAlignment = 256;
constexpr std::uint32_t kPngMagic = 0x474E5089;

std::uint32_t readLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Always false: one line naming the image and why it was not taken.
bool refuse(std::string_view name, const char* reason) {
  std::fprintf(stderr, "[ZVK] image %.*s refused: %s\n", name.empty() ? 11 : int(name.size()),
               name.empty() ? "(in memory)" : name.data(), reason);
  return false;
}

std::unique_ptr<rhi::RenderBuffer> createUploadBuffer(rhi::RenderDevice* device, std::uint64_t size,
                                                      rhi::RenderPool* pool, std::mutex* poolLock) {
  const rhi::RenderBufferSpec spec{size, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false};
  if (pool == nullptr) return device->createBuffer(spec);
  if (poolLock == nullptr) return pool->createBuffer(spec);
  std::lock_guard<std::mutex> guard(*poolLock);
  return pool->createBuffer(spec);
}

std::uint64_t alignedRowPitch(std::uint64_t rowBytes) {
  return (rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

}  // namespace

namespace {

// The texture and upload of RGBA8 rows `pitch` (a multiple of 256) apart,
// the rows written by `writeRows(mapped)` straight into the mapped buffer.
// Sizes are the caller's to have checked.
template <typename WriteRows>
bool uploadRGBA8Rows(CachedTexture& texture, rhi::RenderDevice* device, rhi::RenderCommandList* list,
                     std::uint32_t width, std::uint32_t height, std::uint64_t pitch,
                     std::unique_ptr<rhi::RenderBuffer>& uploadBuffer, rhi::RenderPool* pool, std::mutex* poolLock,
                     const WriteRows& writeRows) {
  const rhi::RenderFormat format = rhi::RenderFormat::R8G8B8A8_UNORM;
  texture.format = format;
  texture.width = width;
  texture.height = height;
  texture.mipmaps = 1;
  texture.texture = device->createTexture(texture2DSpec(width, height, format, rhi::RenderTextureFlag::NONE));
  if (texture.texture == nullptr) return false;

  const std::uint64_t uploadSize = pitch * height;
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
  writeRows(mapped);
  uploadBuffer->unmapMemory();

  const rhi::RenderTextureBarrier toCopy{texture.texture.get(), rhi::RenderTextureLayout::COPY_DEST};
  list->insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
  const std::uint32_t rowTexels = std::uint32_t(pitch / rhi::formatBlockBytes(format));
  list->copyTextureRegion(rhi::RenderTextureCopyLocation::Subresource(texture.texture.get()),
                          rhi::RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), format, width, height, 1,
                                                                          rowTexels, 0));
  return true;
}

}  // namespace

bool fillFromRGBA8Pixels(CachedTexture& texture, rhi::RenderDevice* device, rhi::RenderCommandList* list,
                         const std::uint8_t* pixels, std::size_t byteSize, std::uint32_t width, std::uint32_t height,
                         std::uint32_t rowPitch, std::unique_ptr<rhi::RenderBuffer>& uploadBuffer, rhi::RenderPool* pool,
                         std::mutex* poolLock) {
  // All sizes in 64 bits: 32-bit products of hostile dimensions wrap round to
  // small buffers that the copies below would overrun.
  const std::uint64_t rowBytes = std::uint64_t(width) * 4;
  const std::uint64_t paddedPitch = alignedRowPitch(rowPitch);
  const std::uint64_t needed = height == 0 ? 0 : std::uint64_t(rowPitch) * (height - 1) + rowBytes;
  if (width == 0 || height == 0 || pixels == nullptr || rowPitch < rowBytes || paddedPitch > UINT32_MAX ||
      paddedPitch * height > (std::uint64_t(1) << 32) || byteSize < needed) {
    std::fprintf(stderr, "[ZVK] RGBA8 image of %u x %u with %zu bytes at row pitch %u refused\n", width, height,
                 byteSize, rowPitch);
    return false;
  }
  return uploadRGBA8Rows(texture, device, list, width, height, paddedPitch, uploadBuffer, pool, poolLock,
                         [&](std::uint8_t* mapped) {
                           if (paddedPitch == rowPitch) {
                             std::memcpy(mapped, pixels, std::size_t(rowPitch) * (height - 1) + std::size_t(rowBytes));
                             return;
                           }
                           for (std::uint32_t row = 0; row < height; row++)
                             std::memcpy(mapped + paddedPitch * row, pixels + std::uint64_t(rowPitch) * row,
                                         std::size_t(rowBytes));
                         });
}

namespace {

constexpr std::uint32_t kDdsMagic = 0x20534444;  // "DDS "
constexpr std::uint32_t kLevelAlignment = 512;

constexpr std::uint32_t fourCC(char a, char b, char c, char d) {
  return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 | std::uint32_t(std::uint8_t(c)) << 16 |
         std::uint32_t(std::uint8_t(d)) << 24;
}

std::uint32_t legacyFourCCFormat(std::uint32_t code) {
  struct Row {
    std::uint32_t code, dxgi;
  };
  static const Row rows[] = {
      {fourCC('D', 'X', 'T', '1'), 71}, {fourCC('D', 'X', 'T', '2'), 74}, {fourCC('D', 'X', 'T', '3'), 74},
      {fourCC('D', 'X', 'T', '4'), 77}, {fourCC('D', 'X', 'T', '5'), 77}, {fourCC('A', 'T', 'I', '1'), 80},
      {fourCC('B', 'C', '4', 'U'), 80}, {fourCC('B', 'C', '4', 'S'), 81}, {fourCC('A', 'T', 'I', '2'), 83},
      {fourCC('B', 'C', '5', 'U'), 83}, {fourCC('B', 'C', '5', 'S'), 84}, {fourCC('R', 'G', 'B', 'G'), 68},
      {fourCC('G', 'R', 'G', 'B'), 69}, {fourCC('Y', 'U', 'Y', '2'), 107}, {23, 85}, {25, 86}, {26, 115},
      {28, 61}, {31, 24}, {36, 11}, {110, 13}, {111, 54}, {112, 34}, {113, 10}, {114, 41}, {115, 16}, {116, 2},
  };
  for (const Row& row : rows)
    if (row.code == code) return row.dxgi;
  return 0;
}

constexpr std::uint32_t kAny = 0xFFFFFFFF;

std::uint32_t legacyMaskFormat(std::uint32_t flags, std::uint32_t bits, const std::uint32_t mask[4]) {
  struct Row {
    std::uint32_t flag, bits, r, g, b, a, dxgi;
  };
  constexpr std::uint32_t rgb = 0x40, luminance = 0x20000, alpha = 0x2, bump = 0x80000;
  static const Row rows[] = {
      {rgb, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 28},
      {rgb, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 87},
      {rgb, 32, 0xFF0000, 0xFF00, 0xFF, 0, 88},
      {rgb, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 24},
      {rgb, 32, 0xFFFF, 0xFFFF0000, 0, 0, 35},
      {rgb, 32, 0xFFFFFFFF, 0, 0, 0, 41},
      {rgb, 24, 0xFF0000, 0xFF00, 0xFF, kAny, 88},
      {rgb, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 86},
      {rgb, 16, 0xF800, 0x7E0, 0x1F, 0, 85},
      {rgb, 16, 0xF00, 0xF0, 0xF, 0xF000, 115},
      {luminance, 8, 0xFF, 0, 0, 0, 61},
      {luminance, 8, 0xFF, 0, 0, 0xFF00, 49},
      {luminance, 16, 0xFF, 0, 0, 0xFF00, 49},
      {luminance, 16, 0xFFFF, 0, 0, 0, 56},
      {alpha, 8, kAny, kAny, kAny, kAny, 65},
      {bump, 16, 0xFF, 0xFF00, 0, 0, 51},
      {bump, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 31},
      {bump, 32, 0xFFFF, 0xFFFF0000, 0, 0, 37},
  };
  // The flags are tried in this order; the first one set decides the table part.
  for (std::uint32_t flag : {rgb, luminance, alpha, bump}) {
    if ((flags & flag) == 0) continue;
    for (const Row& row : rows) {
      if (row.flag != flag || row.bits != bits) continue;
      const std::uint32_t want[4] = {row.r, row.g, row.b, row.a};
      bool match = true;
      for (int i = 0; i < 4; i++) match = match && (want[i] == kAny || want[i] == mask[i]);
      if (match) return row.dxgi;
    }
    return 0;
  }
  return 0;
}

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }
std::uint64_t alignUp(std::uint64_t a, std::uint64_t b) { return ceilDiv(a, b) * b; }

}  // namespace

rhi::RenderFormat renderFormatFromDXGI(std::uint32_t dxgi) {
  std::uint32_t render = 0;
  if (dxgi >= 1 && dxgi <= 18) render = dxgi;
  else if (dxgi == 27 || dxgi == 28) render = dxgi - 8;
  else if (dxgi >= 30 && dxgi <= 32) render = dxgi - 9;
  else if (dxgi >= 33 && dxgi <= 40) render = dxgi - 8;
  else if (dxgi >= 41 && dxgi <= 43) render = dxgi - 7;
  else if (dxgi >= 48 && dxgi <= 64) render = dxgi - 11;
  else if (dxgi >= 70 && dxgi <= 84) render = dxgi - 16;
  else if (dxgi == 87) render = 24;
  else if (dxgi >= 94 && dxgi <= 99) render = dxgi - 25;
  return static_cast<rhi::RenderFormat>(render);
}

std::uint32_t dxgiBitsPerPixel(std::uint32_t f) {
  if (f >= 1 && f <= 4) return 128;
  if (f >= 5 && f <= 8) return 96;
  if ((f >= 9 && f <= 22) || f == 102 || f == 108 || f == 109) return 64;
  if ((f >= 23 && f <= 47) || (f >= 67 && f <= 69) || (f >= 87 && f <= 93) || f == 100 || f == 101 || f == 107)
    return 32;
  if (f == 104 || f == 105 || f == 132) return 24;
  if ((f >= 48 && f <= 59) || f == 85 || f == 86 || f == 114 || f == 115 || f == 130 || f == 131) return 16;
  if (f == 103 || f == 106 || f == 110) return 12;
  if ((f >= 60 && f <= 65) || f == 111 || f == 112 || f == 113) return 8;
  if (f == 66) return 1;
  // Per 4 x 4 block: BC1 and BC4 in 8 bytes, the others in 16.
  if ((f >= 70 && f <= 72) || (f >= 79 && f <= 81)) return 64;
  if ((f >= 73 && f <= 78) || (f >= 82 && f <= 84) || (f >= 94 && f <= 99)) return 128;
  if (f >= 133 && f <= 187) return 128;
  return 32;
}

BlockSize dxgiBlockSize(std::uint32_t f) {
  if ((f >= 70 && f <= 84) || (f >= 94 && f <= 99)) return {4, 4};
  return {1, 1};
}

bool decodeDDSHeader(const std::uint8_t* bytes, std::size_t size, DDSDescriptor& out) {
  if (bytes == nullptr || size < 128 || readLe32(bytes) != kDdsMagic) return false;
  DDSDescriptor d;
  d.height = std::max<std::uint32_t>(1, readLe32(bytes + 12));
  d.width = std::max<std::uint32_t>(1, readLe32(bytes + 16));
  d.depth = std::max<std::uint32_t>(1, readLe32(bytes + 24));
  d.mipCount = std::max<std::uint32_t>(1, readLe32(bytes + 28));
  const std::uint32_t headerFlags = readLe32(bytes + 8);
  const std::uint32_t formatFlags = readLe32(bytes + 80);
  const std::uint32_t code = readLe32(bytes + 84);
  const std::uint32_t caps2 = readLe32(bytes + 112);
  if ((formatFlags & 0x4) != 0 && code == fourCC('D', 'X', '1', '0')) {
    if (size < 148) return false;
    d.dxgiFormat = readLe32(bytes + 128);
    d.arraySize = readLe32(bytes + 140);
    switch (readLe32(bytes + 132)) {
      case 4: d.type = 2; d.arraySize = 1; break;
      case 3: d.type = 1; d.depth = 1; break;
      case 2: d.type = 0; d.depth = 1; break;
      default: break;
    }
    d.headerSize = 148;
  } else {
    if ((formatFlags & 0x4) != 0) {
      d.dxgiFormat = legacyFourCCFormat(code);
    } else {
      const std::uint32_t masks[4] = {readLe32(bytes + 92), readLe32(bytes + 96), readLe32(bytes + 100),
                                      readLe32(bytes + 104)};
      d.dxgiFormat = legacyMaskFormat(formatFlags, readLe32(bytes + 88), masks);
    }
    if ((caps2 & 0x200000) != 0 || (headerFlags & 0x800000) != 0) {
      d.type = 2;
    } else if ((caps2 & 0x200) != 0) {
      if ((caps2 & 0xFE00) != 0xFE00) return false;
      d.type = 3;
      d.arraySize = 1;
      d.depth = 1;
    }
    d.headerSize = 128;
  }
  d.bitsPerPixelOrBlock = dxgiBitsPerPixel(d.dxgiFormat);
  const BlockSize block = dxgiBlockSize(d.dxgiFormat);
  d.blockWidth = block.width;
  d.blockHeight = block.height;
  out = d;
  return true;
}

bool fillFromDDS(CachedTexture& texture, rhi::RenderDevice* device, rhi::RenderCommandList* list,
                 const std::uint8_t* bytes, std::size_t size, std::unique_ptr<rhi::RenderBuffer>& uploadBuffer,
                 rhi::RenderPool* pool, std::mutex* poolLock, std::string_view name) {
  DDSDescriptor d;
  if (!decodeDDSHeader(bytes, size, d)) return refuse(name, "no readable DDS header");
  const rhi::RenderFormat format = renderFormatFromDXGI(d.dxgiFormat);
  // Shaders sample replacements as plain 2D textures: a format the devices
  // cannot sample (24-bit RGB among them), 1D, volume, cube and array files
  // are refused rather than uploaded as something they are not. Sides past
  // what devices must support and mip counts past the chain would only make
  // texture creation fail or read levels that cannot exist.
  std::uint32_t chain = 1;
  while (chain < 32 && (std::max(d.width, d.height) >> chain) != 0) chain++;
  if (format == rhi::RenderFormat::UNKNOWN) return refuse(name, "a DDS format no device samples");
  if (d.type != 1 || d.arraySize != 1 || d.depth != 1) return refuse(name, "a DDS file that is no plain 2D image");
  if (d.width > kMaxImageSide || d.height > kMaxImageSide) return refuse(name, "DDS sides above 16384");
  if (d.mipCount > chain) return refuse(name, "more DDS mip levels than its sides have");
  const std::uint32_t bw = d.blockWidth, bh = d.blockHeight, bits = d.bitsPerPixelOrBlock;
  const std::uint64_t alignedWidth = alignUp(d.width, bw), alignedHeight = alignUp(d.height, bh);

  // The texture is made at whole blocks, so a level can have a block row or
  // column more than the file stores for it: that one stays zero, and every
  // level reads only its own bytes.
  struct Level {
    std::uint64_t offset, rowBytes, pitch, rows, source, sourceRowBytes, sourceRows;
  };
  std::vector<Level> levels(d.mipCount);
  std::uint64_t uploadSize = 0, sourceOffset = d.headerSize;
  for (std::uint32_t i = 0; i < d.mipCount; i++) {
    Level& level = levels[i];
    level.offset = alignUp(uploadSize, kLevelAlignment);
    const std::uint64_t blocksWide = ceilDiv(std::max<std::uint64_t>(1, alignedWidth >> i), bw);
    level.rowBytes = (blocksWide * bits + 7) / 8;
    level.pitch = alignUp(level.rowBytes, kRowAlignment);
    level.rows = ceilDiv(std::max<std::uint64_t>(1, alignedHeight >> i), bh);
    const std::uint64_t ownBlocksWide = ceilDiv(std::max(1u, d.width >> i), bw);
    level.sourceRowBytes = (ownBlocksWide * bits + 7) / 8;
    level.sourceRows = ceilDiv(std::max(1u, d.height >> i), bh);
    level.source = sourceOffset;
    uploadSize = level.offset + level.rows * level.pitch;
    sourceOffset += ownBlocksWide * bits * level.sourceRows / 8;
    if (level.source + level.sourceRows * level.sourceRowBytes > size)
      return refuse(name, "a DDS file shorter than the levels its header promises");
    if (uploadSize > kMaxDecodedImageBytes) return refuse(name, "a DDS image larger than the image budget");
  }

  rhi::RenderTextureSpec spec = texture2DSpec(std::uint32_t(alignedWidth), std::uint32_t(alignedHeight), format,
                                              rhi::RenderTextureFlag::NONE);
  spec.dimension = d.type == 0 ? rhi::RenderTextureDimension::TEXTURE_1D
                   : d.type == 2 ? rhi::RenderTextureDimension::TEXTURE_3D
                                 : rhi::RenderTextureDimension::TEXTURE_2D;
  spec.mipLevels = d.mipCount;
  texture.texture = device->createTexture(spec);
  if (texture.texture == nullptr) return false;
  texture.width = std::uint32_t(alignedWidth);
  texture.height = std::uint32_t(alignedHeight);
  texture.mipmaps = d.mipCount;
  texture.format = format;

  uploadBuffer = createUploadBuffer(device, uploadSize, pool, poolLock);
  auto* mapped = uploadBuffer ? static_cast<std::uint8_t*>(uploadBuffer->mapMemory()) : nullptr;
  if (mapped == nullptr) {
    texture.texture.reset();
    return false;
  }
  texture.memorySize = uploadSize;
  std::memset(mapped, 0, std::size_t(uploadSize));
  for (const Level& level : levels) {
    if (level.pitch == level.sourceRowBytes) {
      std::memcpy(mapped + level.offset, bytes + level.source, std::size_t(level.sourceRows * level.sourceRowBytes));
    } else {
      for (std::uint64_t row = 0; row < level.sourceRows; row++)
        std::memcpy(mapped + level.offset + row * level.pitch, bytes + level.source + row * level.sourceRowBytes,
                    std::size_t(level.sourceRowBytes));
    }
  }
  uploadBuffer->unmapMemory();

  const rhi::RenderTextureBarrier toCopy{texture.texture.get(), rhi::RenderTextureLayout::COPY_DEST};
  list->insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
  for (std::uint32_t i = 0; i < d.mipCount; i++) {
    const Level& level = levels[i];
    const std::uint32_t rowTexels = std::uint32_t(ceilDiv(level.pitch, rhi::formatBlockBytes(format)) * bw);
    list->copyTextureRegion(
        rhi::RenderTextureCopyLocation::Subresource(texture.texture.get(), i),
        rhi::RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), format,
                                                        std::max<std::uint32_t>(1, texture.width >> i),
                                                        std::max<std::uint32_t>(1, texture.height >> i), 1, rowTexels,
                                                        level.offset));
  }
  return true;
}

namespace {
std::uint32_t readBe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// Ancillary chunks the decoder keeps: at most this many bytes each, and
// this many in all. The file may hold that much of them besides its image.
constexpr std::size_t kPngChunkBytes = std::size_t{8} << 20;
constexpr std::size_t kPngAncillaryBytes = std::size_t{16} << 20;
// An animated PNG's frames past the first, which are never decoded: room
// for those of a replacement of a few hundred pixels a side.
constexpr std::uint64_t kPngCarriedFrameBytes = std::uint64_t{24} << 20;

// Whether the filtered rows inflate must produce and the pixels the decoder
// holds at once fit the image budget, by the header chunk of a PNG whose
// sides are checked.
bool pngFitsTheBudget(const std::uint8_t* bytes) {
  const std::uint64_t width = readBe32(bytes + 16), height = readBe32(bytes + 20);
  const std::uint32_t depth = bytes[24], colourType = bytes[25];
  const std::uint32_t channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  const std::uint64_t filteredRows = height * (1 + (width * channels * depth + 7) / 8);
  const std::uint64_t pixels = width * height * (depth == 16 ? 8 : 4);
  return filteredRows + pixels <= kMaxDecodedImageBytes;
}

// What decoding a PNG will take, from its header alone, so that a small
// hostile file cannot make the decoder allocate gigabytes: the filtered rows
// inflate must produce, and the pixels the decoder holds at once.
bool pngWithinBudget(const std::uint8_t* bytes, std::size_t size, std::string_view name) {
  if (size < 33 || readBe32(bytes + 12) != 0x49484452) return refuse(name, "a PNG without its header chunk");
  const std::uint64_t width = readBe32(bytes + 16), height = readBe32(bytes + 20);
  const std::uint32_t depth = bytes[24], colourType = bytes[25];
  const std::uint32_t channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
    return refuse(name, "PNG sides of 0 or above 16384");
  const std::uint64_t filteredRows = height * (1 + (width * channels * depth + 7) / 8);
  if (!pngFitsTheBudget(bytes)) return refuse(name, "a PNG larger than the image budget");
  // Deflate puts out at most 1032 bytes per byte in.
  if (filteredRows > std::uint64_t(size) * 1032 + 1032)
    return refuse(name, "a PNG whose compressed bytes cannot hold the image its header declares");
  return true;
}

// A decoding thread's inflate buffer, kept from one image to the next up to
// the size a 2048 x 2048 RGBA one needs: a pack loads hundreds of
// replacements in a row, and fresh pages for every one cost more than their
// decoding's own stores. Larger images have theirs freed after them. Every
// thread's is listed, so that whoever knows a batch of decodes has ended
// can hand back those not in use (their threads may sleep for long).
constexpr std::size_t kKeptScratchBytes = std::size_t{2048} * (2048 * 4 + 1) + png_rows::kSlackBytes;

class Scratch;

struct ScratchList {
  std::mutex lock;
  std::vector<Scratch*> all;
  std::atomic<std::size_t> held{0};
};

ScratchList& scratchList() {
  // Never destroyed: threads may end after the static destructors have run.
  static ScratchList* list = new ScratchList;
  return *list;
}

class Scratch {
 public:
  Scratch() {
    std::lock_guard guard(scratchList().lock);
    scratchList().all.push_back(this);
  }
  ~Scratch() {
    std::lock_guard guard(scratchList().lock);
    std::erase(scratchList().all, this);
    freeLocked();
  }
  // Valid until done(); the list does not free it meanwhile.
  std::uint8_t* take(std::size_t n) {
    std::lock_guard guard(scratchList().lock);
    inUse_ = true;
    if (n > capacity_) {
      freeLocked();
      bytes_.reset(new std::uint8_t[n]);
      capacity_ = n;
      scratchList().held += n;
    }
    lastUse_ = std::chrono::steady_clock::now();
    return bytes_.get();
  }
  void done() {
    std::lock_guard guard(scratchList().lock);
    inUse_ = false;
    if (capacity_ > kKeptScratchBytes) freeLocked();
  }
  // Under the list's lock.
  void releaseIfIdleSince(std::chrono::steady_clock::time_point since) {
    if (!inUse_ && lastUse_ <= since) freeLocked();
  }

 private:
  void freeLocked() {
    bytes_.reset();
    scratchList().held -= capacity_;
    capacity_ = 0;
  }

  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
  bool inUse_ = false;
  std::chrono::steady_clock::time_point lastUse_;
};

thread_local Scratch inflateScratch;

// The filtered rows of a common PNG, inflated into the thread's scratch.
struct InflatedPng {
  std::uint8_t* rows = nullptr;
  std::uint32_t width = 0, height = 0, channels = 0;
};

// The common replacement, 8-bit RGB or RGBA without interlacing, inflated
// whole by libdeflate (zlib's streaming inflate behind libspng took most of
// a decode); its rows are then unfiltered one at a time straight into the
// upload buffer, with no image-sized buffer between. False leaves
// everything else, and every file this path finds anything wrong with, to
// libspng, which decodes the rest and names what is wrong. On success the
// scratch is in use until done().
bool inflateCommonPng(const std::uint8_t* bytes, std::size_t size, InflatedPng& png) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < 8 || std::memcmp(bytes, kSignature, 8) != 0) return false;
  constexpr std::uint32_t IHDR = 0x49484452, IDAT = 0x49444154, IEND = 0x49454E44, PLTE = 0x504C5445;
  std::uint32_t w = 0, h = 0, channels = 0;
  std::vector<std::pair<const std::uint8_t*, std::size_t>> data;
  bool ended = false, dataDone = false;
  for (std::size_t pos = 8; !ended;) {
    if (size - pos < 12) return false;
    const std::uint32_t length = readBe32(bytes + pos), type = readBe32(bytes + pos + 4);
    if (length > 0x7FFFFFFF || length > size - pos - 12) return false;
    const std::uint8_t* body = bytes + pos + 8;
    if (libdeflate_crc32(0, bytes + pos + 4, length + 4) != readBe32(body + length)) return false;
    if (pos == 8) {
      // 8 bits a channel, colour types 2 and 6, deflate, adaptive filters, no interlacing.
      if (type != IHDR || length != 13 || body[8] != 8 || (body[9] != 2 && body[9] != 6) || body[10] != 0 ||
          body[11] != 0 || body[12] != 0)
        return false;
      w = readBe32(body);
      h = readBe32(body + 4);
      channels = body[9] == 6 ? 4 : 3;
    } else if (type == IDAT) {
      if (dataDone) return false;
      data.emplace_back(body, length);
    } else if (type == IEND) {
      ended = true;
    } else {
      if (!data.empty()) dataDone = true;
      // A colour key (tRNS) changes the pixels and a critical chunk other
      // than a suggested palette before the data is not this path's to judge.
      if (type == IHDR || ((type >> 24 & 0x20) == 0 && (type != PLTE || dataDone))) return false;
      if (type == 0x74524E53) return false;
    }
    pos += std::size_t(length) + 12;
  }
  if (data.empty() || w == 0 || h == 0 || w > kMaxImageSide || h > kMaxImageSide) return false;

  std::vector<std::uint8_t> joined;
  const std::uint8_t* stream = data[0].first;
  std::size_t streamSize = data[0].second;
  if (data.size() > 1) {
    for (const auto& [at, length] : data) joined.insert(joined.end(), at, at + length);
    stream = joined.data();
    streamSize = joined.size();
  }
  const std::size_t rowBytes = std::size_t(w) * channels, filteredSize = std::size_t(h) * (rowBytes + 1);
  std::uint8_t* filtered = inflateScratch.take(filteredSize + png_rows::kSlackBytes);
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  std::size_t produced = 0;
  if (inflater == nullptr ||
      libdeflate_zlib_decompress(inflater.get(), stream, streamSize, filtered, filteredSize, &produced) !=
          LIBDEFLATE_SUCCESS ||
      produced != filteredSize || !png_rows::filterTypesKnown(filtered, rowBytes, h)) {
    inflateScratch.done();
    return false;
  }
  png = {filtered, w, h, channels};
  return true;
}

// RGBA8 rows of any PNG (palette, grey, 16-bit and transparency colours
// expanded) into `pixels`, or the reason it does not decode.
const char* decodeOtherPng(const std::uint8_t* bytes, std::size_t size, std::unique_ptr<std::uint8_t[]>& pixels,
                           std::size_t& pixelBytes, std::uint32_t& width, std::uint32_t& height) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(0), spng_ctx_free);
  if (context == nullptr) return "no PNG decoder";
  spng_ctx* ctx = context.get();
  // Ancillary chunks are kept only up to what any image needs.
  int error = spng_set_image_limits(ctx, kMaxImageSide, kMaxImageSide);
  if (error == 0) error = spng_set_chunk_limits(ctx, kPngChunkBytes, kPngAncillaryBytes);
  if (error == 0) error = spng_set_png_buffer(ctx, bytes, size);
  spng_ihdr header{};
  if (error == 0) error = spng_get_ihdr(ctx, &header);
  std::size_t decoded = 0;
  if (error == 0) error = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &decoded);
  if (error != 0) return spng_strerror(error);
  if (decoded != std::size_t(header.width) * header.height * 4) return "a PNG of an unexpected decoded size";
  pixels.reset(new std::uint8_t[decoded]);
  error = spng_decode_image(ctx, pixels.get(), decoded, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  if (error != 0) return spng_strerror(error);
  pixelBytes = decoded;
  width = header.width;
  height = header.height;
  return nullptr;
}

std::unique_ptr<CachedTexture> decodePngToTexture(rhi::RenderDevice* device, rhi::RenderCommandList* list,
                                                  const std::uint8_t* bytes, std::size_t size,
                                                  std::unique_ptr<rhi::RenderBuffer>& uploadBuffer,
                                                  rhi::RenderPool* pool, std::mutex* poolLock, std::string_view name) {
  auto texture = std::make_unique<CachedTexture>();
  InflatedPng png;
  if (inflateCommonPng(bytes, size, png)) {
    const std::uint64_t pitch = alignedRowPitch(std::uint64_t(png.width) * 4);
    const bool filled = uploadRGBA8Rows(*texture, device, list, png.width, png.height, pitch, uploadBuffer, pool,
                                        poolLock, [&](std::uint8_t* mapped) {
                                          png_rows::unfilterToRgba(png.rows, png.width, png.height, png.channels,
                                                                   mapped, std::size_t(pitch));
                                        });
    inflateScratch.done();
    if (!filled) return nullptr;
    return texture;
  }
  // Rare enough that their pixels are not kept from one image to the next.
  std::unique_ptr<std::uint8_t[]> pixels;
  std::size_t pixelBytes = 0;
  std::uint32_t width = 0, height = 0;
  if (const char* failure = decodeOtherPng(bytes, size, pixels, pixelBytes, width, height)) {
    refuse(name, failure);
    return nullptr;
  }
  if (!fillFromRGBA8Pixels(*texture, device, list, pixels.get(), pixelBytes, width, height, width * 4, uploadBuffer,
                           pool, poolLock))
    return nullptr;
  return texture;
}
}  // namespace

bool startsAsImage(const std::uint8_t* bytes, std::size_t size) {
  return bytes != nullptr && size >= 4 && (readLe32(bytes) == kDdsMagic || readLe32(bytes) == kPngMagic);
}

namespace {
// Always 0: the reason for refusing the file by its first bytes.
std::uint64_t refuseByHeader(const char** why, const char* reason) {
  if (why != nullptr) *why = reason;
  return 0;
}

std::uint64_t ddsFileBound(const std::uint8_t* bytes, std::size_t size, const char** why) {
  DDSDescriptor d;
  if (!decodeDDSHeader(bytes, size, d)) return refuseByHeader(why, nullptr);
  // Every level down to 1 x 1 whatever its mip count says (writers that
  // leave the count out still store the chain), and a block for each
  // level it counts past that. Sides, depth and layers past what is ever
  // decoded are taken at that most, which the decoder then refuses.
  const std::uint64_t side = kMaxImageSide, bw = d.blockWidth, bh = d.blockHeight;
  const std::uint64_t layers = std::min<std::uint64_t>(d.depth, side) * std::min<std::uint64_t>(std::max(1u, d.arraySize), 2048) *
                               (d.type == 3 ? 6 : 1);
  std::uint64_t bound = d.headerSize, counted = 0;
  std::uint32_t level = 0;
  for (;; level++) {
    const std::uint64_t w = std::max<std::uint64_t>(1, std::min<std::uint64_t>(d.width, side) >> level);
    const std::uint64_t h = std::max<std::uint64_t>(1, std::min<std::uint64_t>(d.height, side) >> level);
    const std::uint64_t levelBytes = ceilDiv(w, bw) * ceilDiv(h, bh) * d.bitsPerPixelOrBlock / 8;
    bound += levelBytes * layers;
    if (level < std::max(1u, d.mipCount)) counted += levelBytes;
    if (w == 1 && h == 1) break;
  }
  // The levels one layer counts already take more upload room than any
  // image may: the decoder would refuse it once every byte was read.
  if (counted > kMaxDecodedImageBytes) return refuseByHeader(why, "a DDS image larger than the image budget");
  const std::uint64_t mips = std::min<std::uint32_t>(d.mipCount, 1024);
  if (mips > level + 1) bound += (mips - level - 1) * ((d.bitsPerPixelOrBlock + 7) / 8) * layers;
  return bound;
}

// The frames an animated PNG's control chunk counts, from the chunks before
// its first data among the bytes there; 1 for a still image.
std::uint64_t pngFrames(const std::uint8_t* bytes, std::size_t size) {
  constexpr std::uint32_t acTL = 0x6163544C, IDAT = 0x49444154;
  for (std::size_t pos = 8; size - pos >= 16;) {
    const std::uint32_t length = readBe32(bytes + pos), type = readBe32(bytes + pos + 4);
    if (type == IDAT) break;
    if (type == acTL) return length == 8 ? std::max<std::uint32_t>(1, readBe32(bytes + pos + 8)) : 1;
    if (length > size - pos - 12) break;
    pos += std::size_t(length) + 12;
  }
  return 1;
}

std::uint64_t pngFileBound(const std::uint8_t* bytes, std::size_t size, const char** why) {
  if (size < 33 || readBe32(bytes + 12) != 0x49484452) return refuseByHeader(why, nullptr);
  const std::uint64_t width = readBe32(bytes + 16), height = readBe32(bytes + 20);
  if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
    return refuseByHeader(why, "PNG sides of 0 or above 16384");
  if (!pngFitsTheBudget(bytes)) return refuseByHeader(why, "a PNG larger than the image budget");
  // Twice the filtered rows at four channels, room for stored deflate and
  // interlacing.
  const std::uint64_t frame = 2 * height * (1 + (width * std::uint64_t{bytes[24]} * 4 + 7) / 8);
  // The frames after the first are carried, not decoded: room for them up
  // to what an honest animation of replacement size holds.
  const std::uint64_t carried = std::min<std::uint64_t>((pngFrames(bytes, size) - 1) * frame, kPngCarriedFrameBytes);
  return frame + carried + kPngAncillaryBytes;
}
}  // namespace

std::uint64_t imageFileBound(const std::uint8_t* bytes, std::size_t size, const char** why) {
  if (why != nullptr) *why = nullptr;
  if (!startsAsImage(bytes, size)) return 0;
  return readLe32(bytes) == kDdsMagic ? ddsFileBound(bytes, size, why) : pngFileBound(bytes, size, why);
}

std::unique_ptr<CachedTexture> decodeImageToTexture(rhi::RenderDevice* device, rhi::RenderCommandList* list,
                                                    const std::uint8_t* bytes, std::size_t size,
                                                    std::unique_ptr<rhi::RenderBuffer>& uploadBuffer,
                                                    rhi::RenderPool* pool, std::mutex* poolLock,
                                                    std::string_view name) {
  if (bytes == nullptr || size < 4) {
    refuse(name, "too short for an image");
    return nullptr;
  }
  if (readLe32(bytes) == kDdsMagic) {
    auto texture = std::make_unique<CachedTexture>();
    if (!fillFromDDS(*texture, device, list, bytes, size, uploadBuffer, pool, poolLock, name)) return nullptr;
    return texture;
  }
  if (!startsAsImage(bytes, size)) {
    refuse(name, "neither a DDS nor a PNG file");
    return nullptr;
  }
  if (!pngWithinBudget(bytes, size, name)) return nullptr;
  return decodePngToTexture(device, list, bytes, size, uploadBuffer, pool, poolLock, name);
}

void releaseIdleDecodeScratch(std::chrono::steady_clock::duration idleFor) {
  const auto since = std::chrono::steady_clock::now() - idleFor;
  ScratchList& list = scratchList();
  std::lock_guard guard(list.lock);
  for (Scratch* scratch : list.all) scratch->releaseIfIdleSince(since);
}

std::size_t heldDecodeScratchBytes() { return scratchList().held.load(); }

}  // namespace render
