/*
 * Keeps track of which emulated RAM and texture memory holds rendered images, so that a texture
 * load from a framebuffer can use a GPU copy. For a load, computeTileCopyRegion turns the RAM
 * range into a rectangle, tileCopyForRegion gives it a copy id and queues the operation, and
 * recordTmemLoad with assignTileCopy ties that copy to texture memory words. findTileCopyForTile
 * later looks the words up, and requestReinterpretation converts a copy whose format does not
 * suit. eraseTmemRange has to run before a new load is recorded, since recording only appends.
 * beginGeneration frees older copies for reuse.
 */
#include "render/framebuffer_tracker.h"

#include <algorithm>
#include <cstring>
#include <xxhash.h>

namespace render {

// Ties go to the lower index, so counts of 2, 5, 5, 1 give 1, and all zeros give 0.
std::uint32_t Framebuffer::dominantDitherPattern() const {
  std::uint32_t best = 0;
  for (std::uint32_t i = 1; i < 4; ++i)
    if (ditherCounts[i] > ditherCounts[best]) best = i;
  return best;
}

// ------------------------------------------------------------ registry

Framebuffer& FramebufferTracker::getOrCreateFramebuffer(std::uint32_t address, std::uint8_t siz, std::uint32_t width,
                                                        std::uint32_t height) {
  // There is one framebuffer per start address; a second call with the same address updates the
  // existing entry.
  Framebuffer& fb = framebuffers.try_emplace(address).first->second;
  // A new framebuffer has width 0, so any real width counts as a change.
  const bool widthChanged = fb.width != width;
  const bool sizChanged = fb.siz != siz;
  // The flags are only raised here, never lowered, so a change survives later calls with the same
  // layout.
  if (widthChanged) fb.widthChanged = 1;
  if (sizChanged) fb.sizChanged = 1;
  // With a new layout the old rows mean nothing, so the height starts over and no row counts as
  // valid. Otherwise the height only grows within a frame: 240 and then 200 stays 240.
  if (widthChanged || sizChanged) {
    fb.maxHeight = height;
    fb.validHeight = 0;
  } else {
    fb.maxHeight = std::max(fb.maxHeight, height);
  }
  fb.height = fb.maxHeight;
  fb.siz = siz;
  fb.width = width;
  fb.address = address;
  // Computed in 64 bits and clamped, so that a framebuffer near the top of the address range does
  // not wrap. With 640-byte rows, 240 rows from 0x100000 end at 0x125800.
  const std::uint64_t end = std::uint64_t(address) + std::uint64_t(fb.rowBytes(width)) * fb.height;
  fb.addressEnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFFu));
  return fb;
}

// Matches the start address only; an address inside a framebuffer finds nothing. The pointer is
// valid until discardFramebuffers erases the entry.
Framebuffer* FramebufferTracker::findFramebuffer(std::uint32_t address) {
  auto it = framebuffers.find(address);
  return it == framebuffers.end() ? nullptr : &it->second;
}

// Of several framebuffers that share the range, the one with the highest renderId wins, as it was
// drawn last. Null when none overlaps.
Framebuffer* FramebufferTracker::findLatestOverlapping(std::uint32_t start, std::uint32_t end) {
  Framebuffer* best = nullptr;
  for (auto& [address, fb] : framebuffers)
    if (fb.overlaps(start, end) && (best == nullptr || fb.renderId >= best->renderId)) best = &fb;
  return best;
}

void FramebufferTracker::markOverlappedFramebuffers(const Framebuffer& framebuffer, std::uint32_t start,
                                                    std::uint32_t end) {
  // The framebuffer itself is told apart by its address in memory, so it must be the tracker's own
  // entry and not a copy.
  for (auto& [address, fb] : framebuffers)
    if (&fb != &framebuffer && fb.overlaps(start, end)) fb.overlappedByOther = 1;
}

void FramebufferTracker::discardFramebuffers(const std::vector<std::uint32_t>& addresses) {
  // Unknown addresses are ignored. Pointers and references to the erased framebuffers become
  // invalid.
  for (std::uint32_t a : addresses) framebuffers.erase(a);
}

// ---------------------------------------------------- change detection

namespace {
// XXH3-64 of the drawn bytes, clipped to the emulated RAM.
bool hashDrawnBytes(const Framebuffer& fb, const std::uint8_t* rdram, std::uint64_t rdramSize, std::uint64_t& hash) {
  // The address test comes first, so the subtraction below cannot underflow. On false, hash is
  // left alone and callers must not use it.
  if (fb.maxDrawnBytes == 0 || fb.address >= rdramSize) return false;
  const std::uint64_t size = std::min<std::uint64_t>(fb.maxDrawnBytes, rdramSize - fb.address);
  hash = XXH3_64bits(rdram + fb.address, size);
  return true;
}
}  // namespace

// Appends to out, without clearing it, the framebuffers whose bytes in RAM no longer match the
// stored hash. With storeHashes false the old hash stays, so the same change is reported again by
// the next call.
void FramebufferTracker::findChangedFramebuffers(const std::uint8_t* rdram, std::uint64_t rdramSize,
                                                 std::vector<Framebuffer*>& out, bool storeHashes) {
  for (auto& [address, fb] : framebuffers) {
    std::uint64_t hash = 0;
    if (!hashDrawnBytes(fb, rdram, rdramSize, hash) || hash == fb.rdramHash) continue;
    out.push_back(&fb);
    if (storeHashes) fb.rdramHash = hash;
  }
}

void FramebufferTracker::storeFramebufferHashes(const std::uint8_t* rdram, std::uint64_t rdramSize) {
  for (auto& [address, fb] : framebuffers) {
    std::uint64_t hash = 0;
    // resetPerFrameState zeroes maxHeight, so only framebuffers requested since then get a new
    // hash; this must therefore run before that reset. The others keep their old hash, and a
    // change in their bytes can still be found.
    if (fb.maxHeight != 0 && hashDrawnBytes(fb, rdram, rdramSize, hash)) fb.rdramHash = hash;
  }
}

// Zeroing maxHeight lets the next getOrCreateFramebuffer call set a smaller height than last
// frame's. Until then height and addressEnd keep their old values.
void FramebufferTracker::resetPerFrameState() {
  for (auto& [address, fb] : framebuffers) {
    fb.maxHeight = 0;
    for (auto& c : fb.ditherCounts) c = 0;
  }
}

void FramebufferTracker::resetUploadSlots() {
  for (auto& [address, fb] : framebuffers) fb.storage.resetUploadSlots();
}

// A new generation makes all earlier tile copies available again to allocateTileCopyId. The
// reinterpretation cache holds such ids, so it has to be emptied at the same time; the
// per-framebuffer caches notice the new number by themselves in tileCopyForRegion.
void FramebufferTracker::beginGeneration() {
  uploadPool.releaseAll();
  reinterpretCache.clear();
  ++currentGeneration;
}

// ------------------------------------------------------ tile copies

bool FramebufferTracker::computeTileCopyRegion(const Framebuffer& fb, std::uint32_t start, std::uint32_t end,
                                               std::uint32_t lineWidth, std::uint32_t lineCount,
                                               TileCopyDescription& out) const {
  // Turns a byte range in RAM into a pixel rectangle. With 640-byte rows of 2-byte pixels, a start
  // 1300 bytes in gives row 2, column byte 20, so left is 10. A lineWidth of 32 and a lineCount of
  // 16 then give right 42 and bottom 18, provided the range reaches that far.
  const std::uint64_t rowBytes = fb.rowBytes(fb.width);
  if (rowBytes == 0) return false;
  // A load that begins above the framebuffer is clipped by whole rows.
  std::uint64_t from = start;
  // Skipping whole rows keeps the column. With 640-byte rows, a start 100 bytes below the
  // framebuffer moves to 540 bytes into its first row.
  if (from < fb.address) from += (fb.address - from + rowBytes - 1) / rowBytes * rowBytes;
  if (from >= fb.addressEnd || end <= from) return false;
  const std::uint64_t offset = from - fb.address;
  // Rows touched by the range, rounded up, so that a range ending mid-row still includes that row.
  const std::uint64_t endRows = (std::min<std::uint64_t>(end, fb.addressEnd) - fb.address + rowBytes - 1) / rowBytes;
  // Sizes 1, 2 and 3 give 1, 2 and 4 bytes. Size 0 gives 0 and is refused, as is a start that
  // falls inside a pixel.
  const std::uint32_t bytesPerPixel = (1u << fb.siz) / 2;
  if (bytesPerPixel == 0 || offset % bytesPerPixel != 0) return false;
  const std::uint64_t row = offset / rowBytes, column = offset % rowBytes;
  const std::uint64_t left = column / bytesPerPixel;
  // A lineWidth of 0 stands for the full framebuffer width, which is clipped below.
  std::uint64_t right = lineWidth != 0 ? left + lineWidth : fb.width;
  std::uint64_t bottom;
  if (lineCount != 0) {
    bottom = row + lineCount;
  } else {
    // With no line count the height follows from the length in whole rows: 1500 bytes of 640-byte
    // rows make 2 lines. Less than a row still counts as one.
    const std::uint64_t length = end - from;
    const std::uint64_t lines = length < rowBytes ? 1 : length / rowBytes;
    // A block that starts mid-row is no rectangle.
    if (column != 0 && lines > 1) return false;
    bottom = row + lines;
  }
  right = std::min<std::uint64_t>(right, fb.width);
  // Rows are also clipped to the loaded range, so lineCount cannot claim rows the load never read.
  bottom = std::min<std::uint64_t>({bottom, fb.height, endRows});
  if (bottom <= row || right <= left) return false;

  // Starts from defaults because tileCopyForRegion hashes the raw bytes of the description; a
  // value left over in out would change the key.
  out = TileCopyDescription{};
  out.address = fb.address;
  out.siz = fb.siz;
  out.fmt = fb.format;
  out.left = static_cast<std::uint32_t>(left);
  out.top = static_cast<std::uint32_t>(row);
  out.right = static_cast<std::uint32_t>(right);
  out.bottom = static_cast<std::uint32_t>(bottom);
  // findTileCopyForTile compares this with the tile's own line width, so a load that gave none
  // stores the width of the rectangle.
  out.lineWidth = lineWidth != 0 ? lineWidth : out.right - out.left;
  out.ditherPattern = fb.dominantDitherPattern();
  return true;
}

void FramebufferTracker::recordTmemLoad(std::uint32_t framebufferAddress, std::uint32_t tmemStart,
                                        std::uint32_t wordCount, std::uint32_t mask, bool splitHalves, bool drawn,
                                        std::vector<std::size_t>* newRecordsOut) {
  if (wordCount == 0) return;
  // Words past the end of the area a load fills wrap to its start. They get
  // a record of their own so that a later load over them erases them; it
  // marks drawn data but serves no tile, since it is not the region's start.
  const std::uint32_t area = splitHalves ? 256u : 512u;
  for (std::uint32_t half = 0; half < (splitHalves ? 2u : 1u); ++half) {
    const std::uint32_t base = area * half;
    // Positions are in words, with 512 in the whole memory or 256 in each half. For a split load
    // with mask 255, a start of 300 becomes 44 in the lower half and 300 in the upper.
    const std::uint32_t s = (tmemStart & mask & (area - 1)) + base;
    const std::uint32_t e = s + std::min(wordCount, area);
    TmemLoadRecord record;
    record.description.address = framebufferAddress;
    record.drawn = drawn ? 1 : 0;
    record.tmemStart = s;
    record.tmemEnd = std::min(e, base + area);
    // Only the main record's index is handed out, so the wrapped part never gets a tile copy. The
    // indices hold until the next erase, which can shift the records, so assignTileCopy must be
    // called before that.
    if (newRecordsOut != nullptr) newRecordsOut->push_back(tmemLoads.size());
    tmemLoads.push_back(record);
    // For example, 20 words from 500 give a main record of 500 to 512 and a wrapped one of 0 to 8.
    if (e > base + area) {
      record.tmemStart = base;
      record.tmemEnd = base + std::min(e - (base + area), s - base);
      if (record.tmemEnd > record.tmemStart) tmemLoads.push_back(record);
    }
  }
}

// Removes words s up to but not including e from the records, which may be deleted, trimmed or
// split.
void FramebufferTracker::eraseWords(std::uint32_t s, std::uint32_t e) {
  if (e <= s) return;
  // The count is fixed before the loop, since tails are appended during it; they start at e and
  // need no second look.
  const std::size_t count = tmemLoads.size();
  for (std::size_t i = 0; i < count; ++i) {
    TmemLoadRecord& r = tmemLoads[i];
    const std::uint32_t g = r.tmemStart, f = r.tmemEnd;
    if (f <= s || g >= e) continue;
    if (g >= s && f <= e) {
      r.tmemEnd = r.tmemStart;  // deleted below
      continue;
    }
    // What is left no longer matches the copied rectangle, so it can serve no tile. The drawn mark
    // stays, because the remaining words still hold drawn data. This comes before the split so
    // that the tail loses its description too.
    r.description = TileCopyDescription{};
    if (g < s && f > e) {
      // Erasing 40 to 60 from a record of 0 to 100 leaves 0 to 40 and 60 to 100.
      TmemLoadRecord tail = r;
      tail.tmemStart = e;
      r.tmemEnd = s;
      tmemLoads.push_back(tail);  // r is not used after this
    } else if (g < s) {
      r.tmemEnd = s;
    } else {
      r.tmemStart = e;
    }
  }
  tmemLoads.erase(std::remove_if(tmemLoads.begin(), tmemLoads.end(),
                                 [](const TmemLoadRecord& r) { return r.tmemEnd <= r.tmemStart; }),
                  tmemLoads.end());
}

// Follows the same halves and wrap as recordTmemLoad, so that a load erases just the words it will
// fill.
void FramebufferTracker::eraseTmemRange(std::uint32_t tmemStart, std::uint32_t wordCount, std::uint32_t mask) {
  if (wordCount == 0 || tmemLoads.empty()) return;
  // A load split over both halves writes the same words in each.
  const bool split = mask == 255;
  const std::uint32_t area = split ? 256u : 512u;
  for (std::uint32_t half = 0; half < (split ? 2u : 1u); ++half) {
    const std::uint32_t base = area * half;
    const std::uint32_t s = (tmemStart & mask & (area - 1)) + base;
    const std::uint64_t e = std::uint64_t(s) + wordCount;
    if (e > base + area) {
      eraseWords(s, base + area);
      // The wrapped part stops at s, since the words from there on are already erased. From 500, a
      // count of 600 clears 500 to 512 and then 0 to 500, which is the whole area.
      eraseWords(base, base + static_cast<std::uint32_t>(std::min<std::uint64_t>(e - (base + area), s - base)));
    } else {
      eraseWords(s, static_cast<std::uint32_t>(e));
    }
  }
}

void FramebufferTracker::assignTileCopy(const std::vector<std::size_t>& records,
                                        const TileCopyDescription& description, std::uint64_t tileCopyId) {
  // Takes the indices recordTmemLoad returned. A split load has two, and both get the same id,
  // which the 32-bit lookup in findTileCopyForTile relies on.
  for (std::size_t i : records) {
    if (i >= tmemLoads.size()) continue;
    tmemLoads[i].description = description;
    tmemLoads[i].tileCopyId = tileCopyId;
  }
}

bool FramebufferTracker::needsReinterpretation(std::uint8_t siz, std::uint8_t fmt, std::uint8_t framebufferSiz,
                                               std::uint8_t framebufferFmt) {
  // Two 16-bit formats can share a copy when they are equal or are the pair 0 and 5. Otherwise an
  // 8-bit framebuffer is always converted, and the rest only when the format differs. A difference
  // in size alone is not seen here; findTileCopyForTile handles it.
  if (siz == 2 && framebufferSiz == 2) {
    const bool colourAndDepth = (fmt == 0 && framebufferFmt == 5) || (fmt == 5 && framebufferFmt == 0);
    return fmt != framebufferFmt && !colourAndDepth;
  }
  return framebufferSiz == 1 || fmt != framebufferFmt;
}

void FramebufferTracker::clearDrawnMarks() {
  // The records and their copies stay, so tiles still find them; only readsDrawnData is affected.
  for (TmemLoadRecord& r : tmemLoads) r.drawn = 0;
}

// The first record with a valid description that covers the whole tile decides: it either yields
// the result or ends the search. When it does not fit, the result carries no copy, only whether
// drawn data is read.
TileCopyLookup FramebufferTracker::findTileCopyForTile(std::uint32_t tmemStart, std::uint32_t tmemEnd,
                                                       std::uint32_t lineWidth, std::uint8_t siz, std::uint8_t fmt,
                                                       bool tlutEnabled, std::uint8_t palette) const {
  TileCopyLookup result;
  const bool rgba32 = siz == 3 && fmt == 0;
  auto readsDrawn = [&](std::uint32_t from, std::uint32_t to) {
    for (const TmemLoadRecord& r : tmemLoads)
      if (r.drawn && r.tmemStart < to && from < r.tmemEnd) return true;
    return false;
  };
  for (const TmemLoadRecord& r : tmemLoads) {
    if (!result.readsDrawnData && r.drawn && r.tmemStart < tmemEnd && tmemStart < r.tmemEnd)
      result.readsDrawnData = 1;
    const TileCopyDescription& d = r.description;
    if (!d.valid() || r.tmemStart > tmemStart || r.tmemEnd < tmemEnd) continue;

    bool reinterpret = needsReinterpretation(siz, fmt, d.siz, d.fmt);
    std::uint32_t width = d.right - d.left;
    std::uint32_t line = lineWidth;
    if (d.lineWidth == lineWidth && d.siz == siz) {
    } else if (d.lineWidth < lineWidth && d.siz > siz) {
      const std::uint32_t shift = d.siz - siz;
      if ((std::uint64_t(d.lineWidth) << shift) != lineWidth) break;
      width <<= shift;
      reinterpret = true;
    } else if (d.lineWidth > lineWidth && d.siz < siz) {
      const std::uint32_t shift = siz - d.siz;
      if ((std::uint64_t(lineWidth) << shift) != d.lineWidth) break;
      width >>= shift;
      line = d.lineWidth >> shift;
      reinterpret = true;
    } else {
      break;
    }
    // Such a tile also reads the words 256 higher, so they must come from the same copy; otherwise
    // half of each texel would be something else.
    if (rgba32) {
      const bool upperHalf = std::any_of(tmemLoads.begin(), tmemLoads.end(), [&](const TmemLoadRecord& u) {
        return u.tileCopyId == r.tileCopyId && u.tmemStart <= tmemStart + 256 && u.tmemEnd >= tmemEnd + 256;
      });
      if (!upperHalf) break;
    }
    result.tileCopyId = r.tileCopyId;
    result.width = width;
    result.height = d.bottom - d.top;
    result.lineWidth = line;
    // Size and format are those of the copy, not of the tile, and so describe the source of a
    // reinterpretation.
    result.siz = d.siz;
    result.fmt = d.fmt;
    result.reinterpret = reinterpret ? 1 : 0;
    return result;
  }
  // Nothing fits; what was found drawn still counts. The words a palette
  // tile also reads from the upper half.
  if (tlutEnabled && !result.readsDrawnData) {
    // An 8-bit tile may use all 256 upper words. A 4-bit one uses the 16 of its palette: palette 3
    // checks 304 to 320.
    if (rgba32)
      result.readsDrawnData = readsDrawn(tmemStart + 256, tmemEnd + 256) ? 1 : 0;
    else if (siz == 1)
      result.readsDrawnData = readsDrawn(256, 512) ? 1 : 0;
    else if (siz == 0)
      result.readsDrawnData = readsDrawn(256 + 16u * palette, 272 + 16u * palette) ? 1 : 0;
  }
  return result;
}

std::uint64_t FramebufferTracker::allocateTileCopyId(std::uint32_t width, std::uint32_t height) {
  // Sizes are rounded up to multiples of 32, so 33 becomes 64. Near sizes then share an allocation
  // and more copies can be reused.
  auto roundUp32 = [](std::uint32_t v) { return static_cast<std::uint32_t>((std::uint64_t(v) + 31) / 32 * 32); };
  const std::uint32_t allocationWidth = roundUp32(width), allocationHeight = roundUp32(height);
  std::uint64_t largest = 0;
  for (auto& [id, copy] : tileCopies) {
    largest = std::max(largest, id);
    // A copy handed out in this generation is never given away again, since queued operations and
    // texture memory records may still refer to it.
    if (copy.generation != currentGeneration && copy.allocationWidth == allocationWidth &&
        copy.allocationHeight == allocationHeight) {
      copy.width = width;
      copy.height = height;
      copy.generation = currentGeneration;
      return id;
    }
  }
  // The scan found nothing to reuse, so largest now covers all ids. New ids start at 1, which
  // keeps 0 apart from any real copy.
  TileCopy& copy = tileCopies[largest + 1];
  copy.id = largest + 1;
  copy.width = width;
  copy.height = height;
  copy.allocationWidth = allocationWidth;
  copy.allocationHeight = allocationHeight;
  copy.generation = currentGeneration;
  return copy.id;
}

std::uint64_t FramebufferTracker::tileCopyForRegion(Framebuffer& fb, const TileCopyDescription& description,
                                                    std::vector<FramebufferOperation>& operationsOut) {
  // Cached ids hold for one generation and one renderId. After the framebuffer is drawn again the
  // same region needs a fresh copy.
  if (fb.tileCopyCacheGeneration != currentGeneration || fb.tileCopyCacheRenderId != fb.renderId) {
    fb.tileCopyCache.clear();
    fb.tileCopyCacheGeneration = currentGeneration;
    fb.tileCopyCacheRenderId = fb.renderId;
  }
  const std::uint64_t hash = XXH3_64bits(&description, sizeof description);
  auto [it, created] = fb.tileCopyCache.try_emplace(hash, 0);
  // Only the first request for a region queues a copy; repeated loads of it get the same id and no
  // further operation.
  if (created) {
    it->second = allocateTileCopyId(description.right - description.left, description.bottom - description.top);
    operationsOut.push_back(makeTileCopyOperation(it->second, description));
  }
  return it->second;
}

FramebufferOperation FramebufferTracker::makeTileCopyOperation(std::uint64_t tileCopyId,
                                                               const TileCopyDescription& description) {
  FramebufferOperation op;
  op.type = FramebufferOperation::Type::CreateTileCopy;
  op.createTileCopy.address = description.address;
  op.createTileCopy.tileCopyId = tileCopyId;
  op.createTileCopy.description = description;
  return op;
}

// Only describes the conversion; source and destination are separate tile copies. texelShift and
// texelMask must each point at two values.
FramebufferOperation FramebufferTracker::makeReinterpretOperation(
    std::uint64_t srcTileCopyId, std::uint8_t srcSiz, std::uint8_t srcFmt, std::uint64_t dstTileCopyId,
    std::uint8_t dstSiz, std::uint8_t dstFmt, std::uint8_t ulScaleS, std::uint8_t ulScaleT,
    const std::uint32_t texelShift[2], const std::uint32_t texelMask[2], std::uint64_t tlutHash,
    std::uint32_t tlutKind) {
  FramebufferOperation op;
  op.type = FramebufferOperation::Type::ReinterpretTile;
  auto& r = op.reinterpretTile;
  r.srcTileCopyId = srcTileCopyId;
  r.srcSiz = srcSiz;
  r.srcFmt = srcFmt;
  r.dstTileCopyId = dstTileCopyId;
  r.dstSiz = dstSiz;
  r.dstFmt = dstFmt;
  r.ulScaleS = ulScaleS;
  r.ulScaleT = ulScaleT;
  r.texelShift[0] = texelShift[0];
  r.texelShift[1] = texelShift[1];
  r.texelMask[0] = texelMask[0];
  r.texelMask[1] = texelMask[1];
  r.tlutHash = tlutHash;
  r.tlutKind = tlutKind;
  return op;
}

std::uint64_t FramebufferTracker::requestReinterpretation(std::uint64_t srcTileCopyId, std::uint8_t srcSiz,
                                                          std::uint8_t srcFmt, std::uint8_t dstSiz,
                                                          std::uint8_t dstFmt, std::uint32_t width,
                                                          std::uint32_t height, std::uint64_t tlutHash,
                                                          std::uint32_t tlutKind, const ReinterpretSampling& sampling,
                                                          std::vector<FramebufferOperation>& operationsOut) {
  // The key is packed field by field so that no padding byte enters it.
  std::uint8_t key[36];
  // The fields fill all 36 bytes: two 8-byte values, four single bytes, then two pairs of 32-bit
  // values. A new field needs its own offset and a larger key.
  std::memcpy(key, &srcTileCopyId, 8);
  std::memcpy(key + 8, &tlutHash, 8);
  key[16] = dstSiz;
  key[17] = dstFmt;
  key[18] = sampling.ulScaleS;
  key[19] = sampling.ulScaleT;
  std::memcpy(key + 20, sampling.texelShift, 8);
  std::memcpy(key + 28, sampling.texelMask, 8);
  // The same source, palette hash, target format and sampling give the same copy until
  // beginGeneration empties the cache, so a conversion is queued once however many tiles ask for
  // it.
  auto [it, created] = reinterpretCache.try_emplace(XXH3_64bits(key, sizeof key), 0);
  if (created) {
    it->second = allocateTileCopyId(width, height);
    operationsOut.push_back(makeReinterpretOperation(srcTileCopyId, srcSiz, srcFmt, it->second, dstSiz, dstFmt,
                                                     sampling.ulScaleS, sampling.ulScaleT, sampling.texelShift,
                                                     sampling.texelMask, tlutHash, tlutKind));
  }
  return it->second;
}

}  // namespace render
