/*
 * Moves framebuffer pixels between the emulated RAM, whose 32-bit words are held byte-reversed,
 * and the GPU-side storage of each Framebuffer. Uploads pass through swapCopy, or take rows
 * already reordered from a snapshot log, and end in storage.uploadChanges. Readbacks run the other
 * way, from storage.readbackRows to swapCopyIntoRDRAM. The tracker uses the same pieces to log
 * snapshots and to turn CPU writes into operations or discards. Each framebuffer's swapBuffer is
 * scratch space shared by uploads, snapshots and readbacks, so its contents last only until the
 * next of them.
 */
#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "render/framebuffer_tracker.h"
#include "render/render_target.h"

namespace render {

namespace {
std::uint32_t byteSwap(std::uint32_t v) { return __builtin_bswap32(v); }

// Whole words from src reversed into dst, one at a time (the tail, and
// processors without byte shuffles).
void swapWordsScalar(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src, std::uint32_t words) {
  for (std::uint32_t w = 0; w < words; ++w) {
    // The word goes through memcpy because neither pointer has to be 4-byte aligned; a cast to a
    // uint32_t pointer would be undefined behaviour.
    std::uint32_t word;
    std::memcpy(&word, src + 4 * w, 4);
    word = byteSwap(word);
    std::memcpy(dst + 4 * w, &word, 4);
  }
}

#if defined(__x86_64__)
// A framebuffer copy runs every frame for every tracked framebuffer, so the
// reversal uses the widest byte shuffle the processor has: 32 bytes a step
// with AVX2, 16 with SSSE3.
__attribute__((target("avx2"))) void swapWordsAvx2(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src,
                                                   std::uint32_t words) {
  // The AVX2 shuffle works inside each 16-byte half separately and cannot move a byte across,
  // which is why the same 16 indices appear twice.
  const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                                           4, 11, 10, 9, 8, 15, 14, 13, 12);
  std::uint32_t w = 0;
  for (; w + 8 <= words; w += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * w));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * w), _mm256_shuffle_epi8(v, reverse));
  }
  // Up to seven words remain here. With 19 words the loop handles 16 and the scalar version gets
  // 3, starting at byte 64.
  swapWordsScalar(dst + 4 * w, src + 4 * w, words - w);
}

__attribute__((target("ssse3"))) void swapWordsSsse3(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src,
                                                     std::uint32_t words) {
  const __m128i reverse = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  std::uint32_t w = 0;
  for (; w + 4 <= words; w += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * w));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * w), _mm_shuffle_epi8(v, reverse));
  }
  swapWordsScalar(dst + 4 * w, src + 4 * w, words - w);
}

using SwapWords = void (*)(std::uint8_t* __restrict, const std::uint8_t* __restrict, std::uint32_t);
// The target attributes let the two vector versions compile in a build for baseline x86-64, so
// they may be called only after the processor has reported the feature. The widest is tested
// first, since a processor with AVX2 has SSSE3 as well.
SwapWords chooseSwapWords() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return swapWordsAvx2;
  if (__builtin_cpu_supports("ssse3")) return swapWordsSsse3;
  return swapWordsScalar;
}
#endif

void swapWords(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t words) {
#if defined(__x86_64__)
  // The choice is made once, on the first call, and C++ makes that initialisation thread-safe.
  // Later calls pay for an indirect call and the check that it is done.
  static const SwapWords chosen = chooseSwapWords();
  chosen(dst, src, words);
#else
  swapWordsScalar(dst, src, words);
#endif
}

// The part of [address, address + length) inside the emulated RAM.
std::uint32_t bytesInside(std::uint64_t rdramSize, std::uint32_t address, std::uint32_t length) {
  // This test must come first: the subtraction below is unsigned and would wrap for an address
  // past the end. With 0x800000 bytes of RAM, address 0x7FFFF0 and length 0x40, 0x10 bytes are
  // inside.
  if (address >= rdramSize) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(length, rdramSize - address));
}
}  // namespace

// Copies bytes in emulated address order. The byte at address a is stored at a ^ 3, so address
// 0x102 with length 7 reads 0x101 and 0x100 singly, then the word at 0x104 reversed, then 0x10B
// for the last byte. The exclusive-or stays within one word, so it keeps inside RAM when rdramSize
// is a multiple of four.
void swapCopyFromRDRAM(std::uint8_t* dst, const std::uint8_t* rdram, std::uint64_t rdramSize, std::uint32_t address,
                       std::uint32_t length) {
  const std::uint32_t inside = bytesInside(rdramSize, address, length);
  std::uint32_t i = 0;
  // Leading bytes up to a word boundary, one at a time.
  for (; i < inside && ((address + i) & 3u) != 0; ++i) dst[i] = rdram[(address + i) ^ 3u];
  // Whole words: each host word reversed is four bytes in address order.
  const std::uint32_t words = (inside - i) / 4;
  swapWords(dst + i, rdram + address + i, words);
  i += words * 4;
  for (; i < inside; ++i) dst[i] = rdram[(address + i) ^ 3u];
  // The part beyond RAM is zeroed so that dst is fully written; a reused swapBuffer would
  // otherwise show bytes of an earlier copy.
  if (inside < length) std::memset(dst + inside, 0, length - inside);
}

// The mirror of swapCopyFromRDRAM, with the same head, whole words and tail. Bytes that would land
// beyond RAM are dropped. Single bytes at unaligned ends leave their neighbours in the same word
// untouched, which whole-word writes would not.
void swapCopyIntoRDRAM(std::uint8_t* rdram, std::uint64_t rdramSize, std::uint32_t address, const std::uint8_t* src,
                       std::uint32_t length) {
  const std::uint32_t inside = bytesInside(rdramSize, address, length);
  std::uint32_t i = 0;
  for (; i < inside && ((address + i) & 3u) != 0; ++i) rdram[(address + i) ^ 3u] = src[i];
  const std::uint32_t words = (inside - i) / 4;
  swapWords(rdram + address + i, src + i, words);
  i += words * 4;
  for (; i < inside; ++i) rdram[(address + i) ^ 3u] = src[i];
}

// Returns the first rowCount rows in address order, or null when they need more than 32 bits of
// length. The pointer leads into swapBuffer, so the next swapCopy, snapshot or readback of this
// framebuffer overwrites it or, by growing the buffer, invalidates it.
const std::uint8_t* Framebuffer::swapCopy(const std::uint8_t* rdram, std::uint64_t rdramSize, std::uint32_t rowCount) {
  const std::uint64_t len = std::uint64_t(rowCount) * rowBytes(width);
  if (len > 0xFFFFFFFFu) return nullptr;
  // The buffer only grows, so a framebuffer of steady size stops allocating after its first copy.
  if (swapBuffer.size() < len) swapBuffer.resize(len);
  swapCopyFromRDRAM(swapBuffer.data(), rdram, rdramSize, address, static_cast<std::uint32_t>(len));
  return swapBuffer.data();
}

// Returns the number uploadChanges reports, which the tracker treats as a pixel count. An
// oversized region yields 0, the same as no change.
std::uint32_t Framebuffer::compareRDRAMData(CommandWorker* worker, const RDRAMUpload& upload, const std::uint8_t* rdram,
                                            std::uint64_t rdramSize, std::uint32_t rowCount, std::uint8_t fmt,
                                            const FixedPasses& passes) {
  const std::uint8_t* rows = swapCopy(rdram, rdramSize, rowCount);
  if (rows == nullptr) return 0;
  return storage.uploadChanges(worker, upload, width, rowCount, siz, fmt, rows, false, passes);
}

// The shared end of uploadRDRAMData and uploadFromSnapshot. The upload comes from the pool and
// stays acquired on return; null means there was nothing to upload or the pool gave none.
RDRAMUpload* Framebuffer::uploadRows(CommandWorker* worker, RDRAMUploadPool& pool, std::uint32_t kind,
                                     std::uint8_t fmt, const std::uint8_t* rows, std::uint32_t rowCount,
                                     const FixedPasses& passes) {
  // The null test lets callers pass the result of swapCopy straight in. The product is taken in 64
  // bits because 65536 by 65536 would wrap to 0 in 32.
  if (rows == nullptr || std::uint64_t(width) * rowCount == 0) return nullptr;
  RDRAMUpload* upload = pool.acquire(worker, kind == 2, width, rowCount, passes.usesHDR);
  if (upload == nullptr) return nullptr;
  storage.uploadChanges(worker, *upload, width, rowCount, siz, fmt, rows, true, passes);
  return upload;
}

RDRAMUpload* Framebuffer::uploadRDRAMData(CommandWorker* worker, RDRAMUploadPool& pool, std::uint32_t kind,
                                          std::uint8_t fmt, const std::uint8_t* rdram, std::uint64_t rdramSize,
                                          std::uint32_t rowCount, const FixedPasses& passes) {
  return uploadRows(worker, pool, kind, fmt, swapCopy(rdram, rdramSize, rowCount), rowCount, passes);
}

// Uploads rows as they were logged for pairIndex instead of reading RAM now. An entry starting
// exactly at the wanted row is preferred; failing that, the entry at the framebuffer's own address
// is used from an offset.
RDRAMUpload* Framebuffer::uploadFromSnapshot(CommandWorker* worker, const RDRAMSnapshotLog& log, RDRAMUploadPool& pool,
                                             std::uint32_t kind, std::uint8_t fmt, std::uint32_t pairIndex,
                                             std::uint32_t startRow, std::uint32_t rowCount,
                                             const FixedPasses& passes) {
  const std::uint32_t r = rowBytes(width);
  // A zero row size would divide by zero where the rows are counted below.
  if (r == 0) return nullptr;
  const std::uint64_t skipped = std::uint64_t(startRow) * r;
  if (std::uint64_t(address) + skipped > 0xFFFFFFFFu) return nullptr;
  std::uint32_t offset = 0;
  const RDRAMSnapshotLog::Entry* entry = log.findLast(pairIndex, address + static_cast<std::uint32_t>(skipped));
  if (entry == nullptr && startRow != 0) {
    entry = log.findLast(pairIndex, address);
    // The entry must reach past the skipped rows. With 640-byte rows, startRow 10 and an entry of
    // 9600 bytes, the offset is 6400 and the remaining 3200 bytes give at most 5 rows.
    if (entry == nullptr || entry->length <= skipped) return nullptr;
    offset = static_cast<std::uint32_t>(skipped);
  }
  if (entry == nullptr) return nullptr;
  // The framebuffer may have grown since the snapshot: only the rows the
  // entry holds are real.
  const std::uint32_t rows = std::min(rowCount, (entry->length - offset) / r);
  return uploadRows(worker, pool, kind, fmt, log.dataAt(*entry) + offset, rows, passes);
}

void Framebuffer::recordReadback(CommandWorker* worker, RenderTarget& target, std::uint32_t w, std::uint32_t startRow,
                                 std::uint32_t endRow, std::uint8_t fmt, std::uint32_t ditherSeed,
                                 const FixedPasses& passes) {
  storage.recordReadback(worker, target, w, startRow, endRow, siz, fmt, dominantDitherPattern(), ditherSeed, passes);
}

// Returns false before RDRAM is touched if the range is empty, too long, not available from
// storage or starts beyond 32 bits. The width is a parameter and may differ from the framebuffer's
// own, so both the row size and the start address derive from w.
bool Framebuffer::readbackIntoRDRAM(std::uint8_t* rdram, std::uint64_t rdramSize, std::uint32_t w,
                                    std::uint32_t startRow, std::uint32_t endRow) {
  const std::uint64_t r = rowBytes(w);
  const std::uint64_t len = endRow > startRow ? (endRow - startRow) * r : 0;
  if (len == 0 || len > 0xFFFFFFFFu) return false;
  if (swapBuffer.size() < len) swapBuffer.resize(len);
  if (!storage.readbackRows(startRow, endRow, w, siz, swapBuffer.data())) return false;
  const std::uint64_t start = address + startRow * r;
  if (start > 0xFFFFFFFFu) return false;
  swapCopyIntoRDRAM(rdram, rdramSize, static_cast<std::uint32_t>(start), swapBuffer.data(),
                    static_cast<std::uint32_t>(len));
  return true;
}

// ------------------------------------------------------------ tracker

void FramebufferTracker::snapshotFramebuffers(RDRAMSnapshotLog& log, const std::uint8_t* rdram,
                                              std::uint64_t rdramSize, std::uint32_t index) {
  for (auto& [address, fb] : framebuffers) snapshotFramebuffer(log, rdram, rdramSize, index, fb, fb.maxDrawnBytes);
}

void FramebufferTracker::snapshotFramebuffer(RDRAMSnapshotLog& log, const std::uint8_t* rdram, std::uint64_t rdramSize,
                                             std::uint32_t index, Framebuffer& fb, std::uint32_t length) {
  if (fb.address >= rdramSize) return;
  // Clipping here, rather than relying on the zero fill of swapCopyFromRDRAM, keeps padding out of
  // the log: uploadFromSnapshot takes an entry's length as the number of real bytes.
  length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, rdramSize - fb.address));
  if (length == 0) return;
  if (fb.swapBuffer.size() < length) fb.swapBuffer.resize(length);
  swapCopyFromRDRAM(fb.swapBuffer.data(), rdram, rdramSize, fb.address, length);
  log.append(index, fb.address, fb.swapBuffer.data(), length);
}

void FramebufferTracker::uploadChangedFramebuffers(CommandWorker* worker, const std::vector<Framebuffer*>& changed,
                                                   RDRAMUploadPool& pool, const std::uint8_t* rdram,
                                                   std::uint64_t rdramSize, bool allowDiscard,
                                                   std::vector<FramebufferOperation>& operationsOut,
                                                   std::vector<std::uint32_t>& discardsOut, const FixedPasses& passes) {
  // operationsOut is emptied on entry, while discardsOut is appended to, so its earlier addresses
  // survive.
  operationsOut.clear();
  for (Framebuffer* fb : changed) {
    RDRAMUpload* upload = pool.acquire(worker, fb->format == 5, fb->width, fb->height, passes.usesHDR);
    if (upload == nullptr) continue;  // nothing drawn to compare
    const std::uint32_t pixels = fb->compareRDRAMData(worker, *upload, rdram, rdramSize, fb->height, fb->format, passes);
    // The size code gives half a byte shifted left by siz: 100 pixels with siz 2 are 400 / 2 = 200
    // bytes, and with siz 0 they are 50.
    const std::uint64_t bytes = (std::uint64_t(pixels) << fb->siz) / 2;
    fb->rdramChangedBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(fb->rdramChangedBytes + bytes, 0xFFFFFFFFu));
    // The count adds up over calls and saturates at 32 bits. Once a quarter of the drawn bytes has
    // been overwritten, the framebuffer is discarded instead of patched: with 153600 drawn bytes
    // the limit is 38400, or 19200 pixels of 16 bits.
    if (allowDiscard && fb->rdramChangedBytes >= fb->maxDrawnBytes / 4) {
      // No operation will carry this upload's id, so it has to go back to the pool here.
      pool.release(upload->id);
      discardsOut.push_back(fb->address);
      continue;
    }
    FramebufferOperation op;
    op.type = FramebufferOperation::Type::WriteChanges;
    op.writeChanges.address = fb->address;
    op.writeChanges.uploadId = upload->id;
    operationsOut.push_back(op);
  }
}

}  // namespace render
