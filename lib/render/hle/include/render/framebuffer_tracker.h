#pragma once
// The registry that ties the game's framebuffers in RDRAM to what the
// renderer drew: one Framebuffer per start address, change detection of the
// bytes the CPU wrote, and the TMEM load records and tile-copy ids that let
// draw calls sample a framebuffer the game loads as a texture. The GPU side
// of tile copies and uploads lives with the framebuffer renderer; this half
// only hands out ids and the operations that describe the work. The render
// side (framebuffer_operations.cpp) turns those operations into GPU work:
// it owns the tile-copy textures and the uploads it makes while recording.
// One thread at a time; no lock.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "render/command_worker.h"
#include "render/fixed_descriptor_sets.h"
#include "render/fixed_passes.h"
#include "render/framebuffer_storage.h"
#include "render/math.h"
#include "render/rdram_upload.h"
#include "render/subpixel_rect.h"
#include "render/workload_records.h"

namespace render {

class FixedPipelineSet;
class RenderTarget;
class RenderTargetTable;
class TextureCache;

// Push constants of the reinterpretation pass, in the shader's order.
struct FbReinterpretCB {
  std::uint32_t resolution[2] = {};  // destination width and height
  float sampleScale = 1.0f;
  std::uint32_t srcSiz = 0, srcFmt = 0, dstSiz = 0, dstFmt = 0;
  std::uint32_t tlutFormat = 0;  // palette kind + 1; 0 without a palette
  std::uint32_t ditherPattern = 0, ditherRandomSeed = 0;
  std::uint32_t ditherOffset[2] = {};
  std::uint32_t usesHDR = 0;
};
static_assert(sizeof(FbReinterpretCB) == 52);

// Push constants of the texture copy: the source rectangle in texels.
struct TextureCopyCB {
  float uvScroll[2] = {};
  float uvScale[2] = {};
};
static_assert(sizeof(TextureCopyCB) == 16);

// Emulated RDRAM holds the console's big-endian bytes as 32-bit host words:
// byte A lives at host offset A ^ 3. These copy `length` bytes starting at
// byte address `address` between RDRAM and a buffer in address order, each
// byte at its own position; nothing outside the first rdramSize bytes is
// touched (such bytes read as zero).
void swapCopyFromRDRAM(std::uint8_t* dst, const std::uint8_t* rdram, std::uint64_t rdramSize, std::uint32_t address,
                       std::uint32_t length);
void swapCopyIntoRDRAM(std::uint8_t* rdram, std::uint64_t rdramSize, std::uint32_t address, const std::uint8_t* src,
                       std::uint32_t length);

struct Framebuffer {
  std::uint32_t address = 0;
  std::uint32_t addressEnd = 0;
  std::uint8_t siz = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;       // the tallest draw of the current frame
  std::uint32_t maxHeight = 0;    // tallest draw since the last per-frame reset
  std::uint32_t validHeight = 0;  // leading rows whose GPU copy matches RDRAM
  // The workload side's marks: rows of RDRAM the workload's snapshot log
  // holds at the pair being drawn, and leading rows of it the render target
  // has been given since it was made or cleared.
  std::uint32_t snapshotRows = 0;
  std::uint32_t appliedRows = 0;
  FramebufferStorage storage;
  std::vector<std::uint8_t> swapBuffer;  // rows in address order, never shrinks
  SubpixelRect drawArea;
  std::uint8_t format = 0;  // of the last pair that drew it; 5 = depth
  std::uint32_t lastWriteKind = 0;  // 0 none, 1 colour image, 2 depth image
  std::uint64_t renderId = 0;
  std::uint32_t rdramChangedBytes = 0;
  std::uint32_t maxDrawnBytes = 0;
  std::uint64_t rdramHash = 0;
  std::uint32_t ditherCounts[4] = {};
  std::unordered_map<std::uint64_t, std::uint64_t> tileCopyCache;  // description hash -> tile-copy id
  std::uint64_t tileCopyCacheGeneration = 0;
  std::uint64_t tileCopyCacheRenderId = 0;
  std::uint8_t widthChanged = 0, sizChanged = 0, overlappedByOther = 0;
  std::uint8_t usedAsDepth = 0;
  std::uint8_t displayed = 0;  // the present thread showed it; set and read under targetsMutex

  std::uint32_t rowBytes(std::uint32_t w) const { return (w << siz) / 2; }
  bool overlaps(std::uint32_t start, std::uint32_t end) const { return start < addressEnd && address < end; }
  void resetDrawArea() {
    lastWriteKind = 0;
    drawArea.makeEmpty();
  }
  bool drawnAsOtherKind(std::uint32_t kind) const { return lastWriteKind != 0 && lastWriteKind != kind; }
  void clearChangeFlags() { widthChanged = sizChanged = overlappedByOther = 0; }
  void addDitherCounts(const std::uint32_t counts[4]) {
    for (int i = 0; i < 4; ++i) ditherCounts[i] += counts[i];
  }
  std::uint32_t dominantDitherPattern() const;

  // Rows [0, rowCount) from RDRAM into swapBuffer, in address order.
  const std::uint8_t* swapCopy(const std::uint8_t* rdram, std::uint64_t rdramSize, std::uint32_t rowCount);
  // Uploads rows [0, rowCount) compared with what the GPU holds; the count
  // of changed pixels.
  std::uint32_t compareRDRAMData(CommandWorker* worker, const RDRAMUpload& upload, const std::uint8_t* rdram,
                                 std::uint64_t rdramSize, std::uint32_t rowCount, std::uint8_t format,
                                 const FixedPasses& passes);
  // Every pixel of rows [0, rowCount) written and marked changed; kind 2 is
  // depth. None for an empty request.
  RDRAMUpload* uploadRDRAMData(CommandWorker* worker, RDRAMUploadPool& pool, std::uint32_t kind, std::uint8_t format,
                               const std::uint8_t* rdram, std::uint64_t rdramSize, std::uint32_t rowCount,
                               const FixedPasses& passes);
  // The same from rows already in address order.
  RDRAMUpload* uploadRows(CommandWorker* worker, RDRAMUploadPool& pool, std::uint32_t kind, std::uint8_t format,
                          const std::uint8_t* rows, std::uint32_t rowCount, const FixedPasses& passes);
  // Rows from startRow as the snapshot log held them at the pair, at most
  // as many as the snapshot holds; none when it has none. The rows come
  // from an entry that starts at startRow or from the framebuffer's own
  // entry when that reaches past it.
  RDRAMUpload* uploadFromSnapshot(CommandWorker* worker, const RDRAMSnapshotLog& log, RDRAMUploadPool& pool,
                                  std::uint32_t kind, std::uint8_t format, std::uint32_t pairIndex,
                                  std::uint32_t startRow, std::uint32_t rowCount, const FixedPasses& passes);
  void recordReadback(CommandWorker* worker, RenderTarget& target, std::uint32_t w, std::uint32_t startRow,
                      std::uint32_t endRow, std::uint8_t format, std::uint32_t ditherSeed, const FixedPasses& passes);
  // Writes the next recorded read-back into RDRAM rows [startRow, endRow);
  // false when there was none.
  bool readbackIntoRDRAM(std::uint8_t* rdram, std::uint64_t rdramSize, std::uint32_t w, std::uint32_t startRow,
                         std::uint32_t endRow);
};

// One tile-copy id. The emulation side hands ids out with sizes in native
// pixels, and the allocation size is what makes an id reusable; the render
// side keeps the GPU texture under the id, sized in render-target pixels
// once prepared.
struct TileCopy {
  std::uint64_t id = 0;
  std::uint32_t width = 0, height = 0;
  std::uint32_t allocationWidth = 0, allocationHeight = 0;  // each rounded up to 32
  std::uint64_t generation = 0;

  // Render side. The framebuffer object is declared after the texture it
  // binds so that it goes first.
  std::unique_ptr<rhi::RenderTexture> texture;
  std::unique_ptr<rhi::RenderFramebuffer> framebuffer;  // plain copies only
  std::uint32_t textureWidth = 0, textureHeight = 0;    // multiples of 32
  std::uint32_t address = 0;                            // the framebuffer it was taken from
  std::uint32_t left = 0, top = 0;                      // in the render target, target pixels
  std::uint8_t ulScaleS = 1, ulScaleT = 1;
  std::uint32_t texelShift[2] = {0, 0};
  std::uint32_t texelMask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  std::uint32_t ditherOffset[2] = {0, 0};
  std::uint32_t ditherPattern = 0;
  float sampleScale = 1.0f;
  std::uint8_t colorTargetResized = 0, depthTargetResized = 0;
  std::uint8_t newTexture = 0;  // made this recording: no defined content yet
  std::uint8_t skip = 0;        // cannot be made in this recording
};

// TMEM words (64-bit units, end exclusive) that a load filled from a
// framebuffer.
struct TmemLoadRecord {
  std::uint32_t tmemStart = 0, tmemEnd = 0;
  TileCopyDescription description;  // only the address until a copy is made
  std::uint64_t tileCopyId = 0;
  std::uint8_t drawn = 0;  // the bytes came from an area drawn in the current pair
};

// What a tile reading TMEM should sample; all zero when nothing fits.
struct TileCopyLookup {
  std::uint64_t tileCopyId = 0;
  std::uint32_t width = 0, height = 0, lineWidth = 0;  // texels of the tile's pixel size
  std::uint8_t siz = 0, fmt = 0;                       // the framebuffer's
  std::uint8_t reinterpret = 0;
  std::uint8_t readsDrawnData = 0;
};

// The sampling adjustments a reinterpretation carries to the GPU side.
struct ReinterpretSampling {
  std::uint8_t ulScaleS = 1, ulScaleT = 1;
  std::uint32_t texelShift[2] = {0, 0};
  std::uint32_t texelMask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
};

class FramebufferTracker {
 public:
  // Registry and identity.
  Framebuffer& getOrCreateFramebuffer(std::uint32_t address, std::uint8_t siz, std::uint32_t width,
                                      std::uint32_t height);
  Framebuffer* findFramebuffer(std::uint32_t address);
  // Among the framebuffers overlapping [start, end), the one drawn last.
  Framebuffer* findLatestOverlapping(std::uint32_t start, std::uint32_t end);
  std::uint64_t nextRenderId() { return ++renderIdCounter; }
  void markOverlappedFramebuffers(const Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end);
  void discardFramebuffers(const std::vector<std::uint32_t>& addresses);
  std::size_t framebufferCount() const { return framebuffers.size(); }

  // Change detection over the emulated RAM's first rdramSize bytes; a
  // framebuffer reaching past them is hashed only up to the end.
  void findChangedFramebuffers(const std::uint8_t* rdram, std::uint64_t rdramSize, std::vector<Framebuffer*>& out,
                               bool storeHashes);
  void storeFramebufferHashes(const std::uint8_t* rdram, std::uint64_t rdramSize);
  // Appends every framebuffer's drawn bytes (address order, clipped to the
  // emulated RAM) to the log under the pair index.
  // The first `length` bytes of one framebuffer, as far as RDRAM reaches.
  static void snapshotFramebuffer(RDRAMSnapshotLog& log, const std::uint8_t* rdram, std::uint64_t rdramSize,
                                  std::uint32_t index, Framebuffer& fb, std::uint32_t length);
  void snapshotFramebuffers(RDRAMSnapshotLog& log, const std::uint8_t* rdram, std::uint64_t rdramSize,
                            std::uint32_t index);
  // Uploads each framebuffer compared with its GPU copy. One the CPU
  // changed by a quarter of its drawn bytes or more goes to discardsOut
  // when discarding is allowed; the others get a WriteChanges operation.
  void uploadChangedFramebuffers(CommandWorker* worker, const std::vector<Framebuffer*>& changed, RDRAMUploadPool& pool,
                                 const std::uint8_t* rdram, std::uint64_t rdramSize, bool allowDiscard,
                                 std::vector<FramebufferOperation>& operationsOut,
                                 std::vector<std::uint32_t>& discardsOut, const FixedPasses& passes);

  // Per frame and per full sync.
  void resetPerFrameState();
  // Every framebuffer's storage starts a new frame of transfers.
  void resetUploadSlots();
  void beginGeneration();
  std::uint64_t generation() const { return currentGeneration; }
  // Each copy's framebuffer object goes before its texture.
  void clearTileCopies() { tileCopies.clear(); }
  // The next recording takes the reinterpretation sets from the first again.
  void resetReinterpretSets() { reinterpretSetsUsed = 0; }
  std::uint32_t reinterpretSetsInUse() const { return reinterpretSetsUsed; }
  std::size_t reinterpretSetCount() const { return reinterpretDescriptorSets.size(); }
  TileCopy* findTileCopy(std::uint64_t id);

  // Render side, on the workload or the present thread with the render
  // state's lock held. Before anything of a workload is drawn, every pair's
  // lists are prepared: tile-copy textures and the source render targets
  // are sized, and each target re-created on the way is added to
  // resizedTargets (the caller drops them from its framebuffer cache).
  void prepareTileOperations(CommandWorker* worker, std::span<const FramebufferOperation> operations,
                             Float2 resolutionScale, RenderTargetTable& table, std::set<RenderTarget*>& resizedTargets);
  // Records one list on the worker's open command list: CPU-write patches
  // at once, in order, then every copy, then every reinterpretation, each
  // group between one barrier batch before and one after. WriteChanges take
  // their uploads from uploadPool (the workload's); snapshots re-applied to
  // re-created targets come from snapshotLog at pairIndex (none: nothing is
  // re-applied). Palettes are looked up in textureCache for frameIndex.
  void recordOperations(CommandWorker* worker, RDRAMUploadPool& uploadPool, const RDRAMSnapshotLog* snapshotLog,
                        const FixedPipelineSet& pipelines, TextureCache* textureCache,
                        std::span<const FramebufferOperation> operations, RenderTargetTable& table,
                        Float2 resolutionScale, std::uint32_t pairIndex, std::uint64_t frameIndex);
  // Both steps at once, for a list drawn on its own (the present path).
  void performOperations(CommandWorker* worker, RDRAMUploadPool& uploadPool, const RDRAMSnapshotLog* snapshotLog,
                         const FixedPipelineSet& pipelines, TextureCache* textureCache,
                         std::span<const FramebufferOperation> operations, RenderTargetTable& table,
                         Float2 resolutionScale, std::uint32_t pairIndex, std::uint64_t frameIndex,
                         std::set<RenderTarget*>& resizedTargets);
  // The palette bound where the texture cache has none; made on first need.
  const rhi::RenderTexture* placeholderPalette() const { return dummyTlutTexture.get(); }

  // Tile copies and TMEM load records.
  bool computeTileCopyRegion(const Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end,
                             std::uint32_t lineWidth, std::uint32_t lineCount, TileCopyDescription& out) const;
  // newRecordsOut receives the indices (into tmemLoads) of the records
  // created for the loaded words themselves.
  void recordTmemLoad(std::uint32_t framebufferAddress, std::uint32_t tmemStart, std::uint32_t wordCount,
                      std::uint32_t mask, bool splitHalves, bool drawn, std::vector<std::size_t>* newRecordsOut);
  // Mask 255 means a load split over both TMEM halves: both are erased.
  void eraseTmemRange(std::uint32_t tmemStart, std::uint32_t wordCount, std::uint32_t mask);
  // Gives the records recordTmemLoad created their copy.
  void assignTileCopy(const std::vector<std::size_t>& records, const TileCopyDescription& description,
                      std::uint64_t tileCopyId);
  void clearDrawnMarks();
  // Whether a tile must reinterpret a framebuffer's texels: a 16-bit tile
  // over a 16-bit framebuffer when the formats differ (colour and depth
  // count as one), any other tile when the framebuffer is 8-bit or the
  // formats differ.
  static bool needsReinterpretation(std::uint8_t siz, std::uint8_t fmt, std::uint8_t framebufferSiz,
                                    std::uint8_t framebufferFmt);
  TileCopyLookup findTileCopyForTile(std::uint32_t tmemStart, std::uint32_t tmemEnd, std::uint32_t lineWidth,
                                     std::uint8_t siz, std::uint8_t fmt, bool tlutEnabled,
                                     std::uint8_t palette) const;
  std::uint64_t allocateTileCopyId(std::uint32_t width, std::uint32_t height);
  // The id of the copy of a region of this drawing of the framebuffer: the
  // one made earlier in the generation, else a new id whose CreateTileCopy
  // operation is appended to operationsOut.
  std::uint64_t tileCopyForRegion(Framebuffer& framebuffer, const TileCopyDescription& description,
                                  std::vector<FramebufferOperation>& operationsOut);
  static FramebufferOperation makeTileCopyOperation(std::uint64_t tileCopyId, const TileCopyDescription& description);
  static FramebufferOperation makeReinterpretOperation(std::uint64_t srcTileCopyId, std::uint8_t srcSiz,
                                                       std::uint8_t srcFmt, std::uint64_t dstTileCopyId,
                                                       std::uint8_t dstSiz, std::uint8_t dstFmt,
                                                       std::uint8_t ulScaleS, std::uint8_t ulScaleT,
                                                       const std::uint32_t texelShift[2],
                                                       const std::uint32_t texelMask[2], std::uint64_t tlutHash,
                                                       std::uint32_t tlutKind);
  // A tile that samples a copy in another pixel size or format, or through
  // a palette: the destination id, from the generation's cache or newly
  // allocated with its ReinterpretTile operation appended to operationsOut.
  std::uint64_t requestReinterpretation(std::uint64_t srcTileCopyId, std::uint8_t srcSiz, std::uint8_t srcFmt,
                                        std::uint8_t dstSiz, std::uint8_t dstFmt, std::uint32_t width,
                                        std::uint32_t height, std::uint64_t tlutHash, std::uint32_t tlutKind,
                                        const ReinterpretSampling& sampling,
                                        std::vector<FramebufferOperation>& operationsOut);

  const std::map<std::uint64_t, TileCopy>& tileCopyTable() const { return tileCopies; }
  const std::vector<TmemLoadRecord>& tmemLoadRecords() const { return tmemLoads; }
  RDRAMUploadPool& rdramUploadPool() { return uploadPool; }

 private:
  void eraseWords(std::uint32_t start, std::uint32_t end);
  void prepareTileCopy(CommandWorker* worker, const FramebufferOperation::CreateTileCopyFields& operation,
                       Float2 scale, RenderTargetTable& table, std::set<RenderTarget*>& resizedTargets);
  void prepareReinterpretation(CommandWorker* worker, const FramebufferOperation::ReinterpretTileFields& operation,
                               bool highPrecision);
  // Releases a texture too small for width x height and makes one when there is none.
  static void ensureTileCopyTexture(CommandWorker* worker, TileCopy& copy, bool highPrecision);
  struct RecordContext;
  void recordTileCopy(RecordContext& context, const FramebufferOperation::CreateTileCopyFields& operation);
  void recordReinterpretation(RecordContext& context, const FramebufferOperation::ReinterpretTileFields& operation);
  const rhi::RenderTexture* paletteTexture(CommandWorker* worker, TextureCache* textureCache, std::uint64_t tlutHash,
                                           std::uint64_t frameIndex);

  // Destroyed in reverse: the upload pool, the TMEM load records, the
  // reinterpretation sets, the placeholder palette, the reinterpretation
  // cache, the tile copies and then the framebuffers.
  std::map<std::uint32_t, Framebuffer> framebuffers;
  std::map<std::uint64_t, TileCopy> tileCopies;
  std::unordered_map<std::uint64_t, std::uint64_t> reinterpretCache;
  std::unique_ptr<rhi::RenderTexture> dummyTlutTexture;
  std::vector<std::unique_ptr<FramebufferReinterpretDescriptorSet>> reinterpretDescriptorSets;
  std::uint32_t reinterpretSetsUsed = 0;
  std::vector<TmemLoadRecord> tmemLoads;
  RDRAMUploadPool uploadPool;
  std::uint64_t currentGeneration = 0;
  std::uint64_t renderIdCounter = 0;
};

}  // namespace render
