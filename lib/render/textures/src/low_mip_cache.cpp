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
constexpr std::uint32_t maxSide = 16384;
constexpr std::uint32_t maxPathLength = 4096;
constexpr const char* kBroken = "a low-mip record that cannot be read";
// A record's rows are at most 16384 texels of 16 bytes, at no more than
// twice that pitch: the staging holds sixteen of the widest.
static_assert(lowMipStagingBytes >= 16 * (2 * std::uint64_t{maxSide} * 16));
// Pieces a pack's file is read in: a stop waits for one at most.
constexpr std::size_t readPiece = std::size_t{1} << 20;

std::uint32_t readU32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::uint64_t alignUp(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }

struct Level {
  std::uint64_t offset;
  std::uint32_t size, rowPitch;
};

struct Record {
  std::string path;
  std::uint32_t width, height, mipCount;
  rhi::RenderFormat format;
  std::uint32_t blockWidth, blockHeight;
  std::uint64_t memorySize;
  std::vector<Level> levels;
};

// The bytes a record's header, lists and path take, by its first 28; 0
// when those already refuse it.
std::uint64_t headBytes(const std::uint8_t* h) {
  const std::uint32_t mipCount = readU32(h + 20), pathLength = readU32(h + 24);
  if (readU32(h) != lowMipCacheMagic || mipCount < 1 || mipCount > maxLevels || pathLength > maxPathLength) return 0;
  return 28 + 8ull * mipCount + pathLength;
}

// The record at file offset `offset`, whose header, lists and path `head`
// holds, every byte it names checked against the file's `size`.
bool parseRecord(const std::uint8_t* head, std::uint64_t size, std::uint64_t& offset, Record& r) {
  if (size - offset < 28) return false;
  const std::uint8_t* h = head;
  if (readU32(h) != lowMipCacheMagic || readU32(h + 4) > 3) return false;
  r.width = readU32(h + 8);
  r.height = readU32(h + 12);
  const std::uint32_t dxgi = readU32(h + 16);
  r.mipCount = readU32(h + 20);
  const std::uint32_t pathLength = readU32(h + 24);
  if (r.mipCount < 1 || r.mipCount > maxLevels || r.width == 0 || r.height == 0 || r.width > maxSide ||
      r.height > maxSide)
    return false;
  // As for DDS files: no more levels than the larger side halves to 1 in.
  std::uint32_t chain = 1;
  while ((std::max(r.width, r.height) >> chain) != 0) chain++;
  if (r.mipCount > chain) return false;
  r.format = renderFormatFromDXGI(dxgi);
  if (r.format == rhi::RenderFormat::UNKNOWN) return false;
  const std::uint64_t listsEnd = offset + 28 + 8ull * r.mipCount;
  if (listsEnd + pathLength > size) return false;
  r.path.assign(reinterpret_cast<const char*>(head + 28 + 8ull * r.mipCount), pathLength);
  std::replace(r.path.begin(), r.path.end(), '\\', '/');
  const BlockSize block = dxgiBlockSize(dxgi);
  r.blockWidth = block.width;
  r.blockHeight = block.height;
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
    r.levels.push_back({at, levelSize, pitch});
    r.memorySize += levelSize;
    end = at + levelSize;
  }
  offset = end;
  return true;
}

std::unique_ptr<CachedTexture> textureFor(rhi::RenderDevice* device, const Record& r) {
  rhi::RenderTextureSpec spec = texture2DSpec(r.width, r.height, r.format, rhi::RenderTextureFlag::NONE);
  spec.mipLevels = r.mipCount;
  auto texture = std::make_unique<CachedTexture>();
  texture->texture = device->createTexture(spec);
  if (texture->texture == nullptr) return nullptr;
  texture->format = r.format;
  texture->width = r.width;
  texture->height = r.height;
  texture->mipmaps = r.mipCount;
  texture->memorySize = r.memorySize;
  return texture;
}

// Level k's rows at the stored pitch, in texels (block-compressed rows are
// four texels deep).
std::uint32_t rowWidthOf(const Record& r, std::uint32_t k) {
  const std::uint32_t blockBytes = rhi::formatBlockBytes(r.format);
  return (r.levels[k].rowPitch + blockBytes - 1) / blockBytes * r.blockWidth;
}

// Two staging buffers taken in turn: the copies of one run on the GPU
// while the file is read into the other.
class Staging {
 public:
  Staging(const LowMipUpload& upload, std::uint64_t fileSize)
      : upload_(upload), capacity_(std::min(upload.stagingBytes, alignUp(fileSize, levelAlignment))) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    finish();
    for (Half& half : halves_)
      if (half.mapped != nullptr) half.buffer->unmapMemory();
  }

  std::uint64_t capacity() const { return capacity_; }
  // What the buffer being filled still holds; a fresh one's whole size.
  std::uint64_t left() const { return open_ ? capacity_ - halves_[current_].fill : capacity_; }
  // Room for `bytes` at a 512-byte boundary of the buffer being filled:
  // when it lacks them, its list goes to the GPU and the other buffer is
  // filled once its own copies are done. Null when the device makes no
  // buffer.
  std::uint8_t* room(std::uint64_t bytes) {
    if (bytes > capacity_) return nullptr;
    if (open_ && halves_[current_].fill + bytes > capacity_) {
      submit();
      current_ ^= 1;
    }
    Half& half = halves_[current_];
    if (!open_) {
      if (half.buffer == nullptr) {
        half.buffer = upload_.device->createBuffer(
            {capacity_, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false});
        half.mapped = half.buffer != nullptr ? static_cast<std::uint8_t*>(half.buffer->mapMemory()) : nullptr;
        if (half.mapped == nullptr) return nullptr;
        half.list = upload_.queue->createCommandList();
        half.fence = upload_.device->createCommandFence();
      }
      if (half.inFlight) upload_.queue->waitForFence(half.fence.get());
      half.inFlight = false;
      half.fill = 0;
      half.list->beginRecording();
      open_ = true;
    }
    at_ = half.fill;
    half.fill = alignUp(half.fill + bytes, levelAlignment);
    return half.mapped + at_;
  }
  // Where the bytes of the last room lie, and the list that copies them.
  rhi::RenderBuffer* buffer() const { return halves_[current_].buffer.get(); }
  std::uint64_t offset() const { return at_; }
  rhi::RenderCommandList& list() const { return *halves_[current_].list; }
  // Every copy recorded has ended.
  void finish() {
    submit();
    for (Half& half : halves_) {
      if (half.inFlight) upload_.queue->waitForFence(half.fence.get());
      half.inFlight = false;
    }
  }

 private:
  struct Half {
    std::unique_ptr<rhi::RenderBuffer> buffer;
    std::uint8_t* mapped = nullptr;
    std::unique_ptr<rhi::RenderCommandList> list;
    std::unique_ptr<rhi::RenderCommandFence> fence;
    std::uint64_t fill = 0;
    bool inFlight = false;
  };

  void submit() {
    if (!open_) return;
    Half& half = halves_[current_];
    half.list->endRecording();
    const rhi::RenderCommandList* lists[] = {half.list.get()};
    upload_.queue->submitCommandLists(lists, 1, nullptr, 0, nullptr, 0, half.fence.get());
    half.inFlight = true;
    open_ = false;
  }

  LowMipUpload upload_;
  std::uint64_t capacity_;
  Half halves_[2];
  int current_ = 0;
  bool open_ = false;
  std::uint64_t at_ = 0;
};

// The file's bytes in order, a piece at a time, the stop looked at before
// each piece.
class Input {
 public:
  Input(FileReader& reader, const std::stop_token& stop) : reader_(reader), stop_(stop) {}
  std::uint64_t offset() const { return offset_; }
  // False when the file ends early, its reader refuses it (saying why) or
  // a stop comes.
  bool take(std::uint8_t* into, std::uint64_t bytes) {
    while (bytes != 0) {
      if (stop_.stop_requested()) return false;
      const std::size_t got = reader_.read(into, static_cast<std::size_t>(std::min<std::uint64_t>(bytes, readPiece)));
      if (got == 0) return false;
      into += got;
      bytes -= got;
      offset_ += got;
    }
    return true;
  }
  bool skip(std::uint64_t bytes) {
    while (bytes != 0) {
      if (scratch_.empty()) scratch_.resize(std::size_t{64} << 10);
      const std::uint64_t piece = std::min<std::uint64_t>(bytes, scratch_.size());
      if (!take(scratch_.data(), piece)) return false;
      bytes -= piece;
    }
    return true;
  }
  // Whether the file ends here: an archive entry's CRC-32 is judged there.
  bool ended() {
    std::uint8_t extra;
    return reader_.read(&extra, 1) == 0 && !reader_.failed();
  }

 private:
  FileReader& reader_;
  const std::stop_token& stop_;
  std::uint64_t offset_ = 0;
  std::vector<std::uint8_t> scratch_;
};

// Level k's rows from the file into the texture, as many whole rows a band
// as the staging buffer being filled holds (a fresh one when it holds none).
bool copyLevel(Input& input, Staging& staging, const Record& r, std::uint32_t k, rhi::RenderTexture* texture,
               bool& barrierRecorded) {
  const Level& level = r.levels[k];
  const std::uint32_t width = std::max(1u, r.width >> k), height = std::max(1u, r.height >> k);
  const std::uint64_t rows = (height + r.blockHeight - 1) / r.blockHeight;
  for (std::uint64_t row = 0; row < rows;) {
    std::uint64_t band = staging.left() / level.rowPitch;
    if (band == 0) band = staging.capacity() / level.rowPitch;
    if (band == 0) return false;
    band = std::min(band, rows - row);
    // The level's last row is as short as its size leaves it.
    const std::uint64_t bytes = row + band == rows ? level.size - row * level.rowPitch : band * level.rowPitch;
    std::uint8_t* into = staging.room(bytes);
    if (into == nullptr || !input.take(into, bytes)) return false;
    if (!barrierRecorded) {
      // Later lists find it in this layout: each device keeps a texture's
      // layout with the texture as lists are recorded.
      const rhi::RenderTextureBarrier toCopy{texture, rhi::RenderTextureLayout::COPY_DEST};
      staging.list().insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
      barrierRecorded = true;
    }
    const auto top = static_cast<std::uint32_t>(row * r.blockHeight);
    const auto texels = static_cast<std::uint32_t>(std::min<std::uint64_t>(band * r.blockHeight, height - top));
    staging.list().copyTextureRegion(rhi::RenderTextureCopyLocation::Subresource(texture, k),
                                     rhi::RenderTextureCopyLocation::PlacedFootprint(
                                         staging.buffer(), r.format, width, texels, 1, rowWidthOf(r, k), staging.offset()),
                                     0, top);
    row += band;
  }
  return true;
}

}  // namespace

bool streamLowMipCache(FileReader& reader, std::uint64_t size, const std::string& who, const LowMipUpload& upload,
                       LowMipMap& textures, std::uint64_t& byteCounter, const std::stop_token& stop) {
  if (size == 0 || upload.device == nullptr || upload.queue == nullptr) return false;
  // Declared before the staging, whose end waits for every copy into them.
  std::unordered_map<std::string, std::unique_ptr<CachedTexture>> made;
  // Textures of a path the file repeats, replaced by its later record:
  // kept until their copies have ended. With the kept ones they hold no
  // more than the file, as it was charged.
  std::vector<std::unique_ptr<CachedTexture>> replaced;
  std::unique_ptr<CachedTexture> texture;  // the record's being copied
  Staging staging(upload, size);
  Input input(reader, stop);
  std::vector<std::uint8_t> head;
  const auto refuse = [&] {
    reportBrokenOff(who, kBroken, input.offset());
    return false;
  };
  while (input.offset() < size) {
    const std::uint64_t start = input.offset();
    if (size - start < 28) return refuse();
    head.resize(28);
    if (!input.take(head.data(), 28)) return false;
    const std::uint64_t need = headBytes(head.data());
    if (need == 0 || need > size - start) return refuse();
    head.resize(static_cast<std::size_t>(need));
    if (!input.take(head.data() + 28, need - 28)) return false;
    Record r;
    std::uint64_t end = start;
    if (!parseRecord(head.data(), size, end, r)) return refuse();
    // A path a later pack gave is passed over unread.
    if (!textures.contains(r.path) && (texture = textureFor(upload.device, r)) == nullptr) return false;
    bool barrierRecorded = false;
    for (std::uint32_t k = 0; k < r.mipCount; ++k) {
      if (!input.skip(r.levels[k].offset - input.offset())) return false;
      if (texture == nullptr ? !input.skip(r.levels[k].size)
                             : !copyLevel(input, staging, r, k, texture->texture.get(), barrierRecorded))
        return false;
    }
    if (texture == nullptr) continue;
    std::unique_ptr<CachedTexture>& kept = made[r.path];
    if (kept != nullptr) replaced.push_back(std::move(kept));
    kept = std::move(texture);
  }
  if (!input.ended()) return false;
  staging.finish();
  replaced.clear();
  for (auto& [path, texture] : made) {
    byteCounter += texture->memorySize;
    textures[path] = LowMipTexture{std::move(texture), false};
  }
  return true;
}

}  // namespace render
