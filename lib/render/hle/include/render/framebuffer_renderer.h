#pragma once
// Records one workload's framebuffer pairs as GPU work: per pair the draw
// instances the placement builds, the per-draw records the raster shaders
// read, the texture array of the cache and the tile copies, and finally the
// draws, clears and vertex depth tests inside the pair's targets.
//
// The workload stage owns one, driven on the "Render Workload" thread; the
// emulator state owns another for drawing at a full sync. Either is used by
// one thread at a time. Order for one workload:
//   beginWorkload; addFramebufferPair per pair; copyTextureCacheState
//   (inside the owner's texture-deletion hold); assignTileTextures; the
//   owner uploads the GPUTile records; then in one recording
//   updateParameterBuffers, uploadBuffers, and per pair its start
//   operations, drawFramebufferPair, its end operations; after the
//   recording waitForUploads, then submission.
#include <cstdint>
#include <memory>
#include <vector>

#include "render/buffer_upload.h"
#include "render/cached_texture.h"
#include "render/command_worker.h"
#include "render/draw_data_descriptor_sets.h"
#include "render/draw_placement.h"
#include "render/fixed_descriptor_sets.h"
#include "render/fixed_pipeline_set.h"
#include "render/framebuffer_tracker.h"
#include "render/render_target.h"
#include "render/render_target_table.h"
#include "render/workload.h"
#include "rhi/render_interface.h"

namespace render {

class RasterShaderCompiler;
class TextureCache;
class UberShaderSet;

class FramebufferRenderer {
 public:
  using InstanceKind = render::InstanceKind;
  using Instance = DrawInstance;

  // The shaders declare this many texture-array descriptors.
  static constexpr std::uint32_t kMaxTextureSlots = TextureArrayDescriptorSet::kMaxTextures;

  // The pair's render targets and the framebuffers that bind them.
  struct PairTargets {
    RenderTarget* colorTarget = nullptr;  // absent for a depth-only pair
    RenderTarget* depthTarget = nullptr;
    rhi::RenderFramebuffer* framebuffer = nullptr;               // both attachments writable
    rhi::RenderFramebuffer* readOnlyDepthFramebuffer = nullptr;  // the depth attachment read-only
    static PairTargets of(const RenderFramebufferCache::Entry& entry);
  };

  // The device-local copies of the workload's draw data that the pairs draw
  // from, filled by the owner from its uploads.
  struct DrawBuffers {
    rhi::RenderBuffer* rspPositions = nullptr;  // RSP outputs: 16, 8 and 16 bytes per vertex
    rhi::RenderBuffer* rspTexcoords = nullptr;
    rhi::RenderBuffer* rspColors = nullptr;
    std::uint32_t rspVertexCount = 0;
    rhi::RenderBuffer* rdpPositions = nullptr;  // raw RDP vertices, same strides
    rhi::RenderBuffer* rdpTexcoords = nullptr;
    rhi::RenderBuffer* rdpColors = nullptr;
    std::uint32_t rdpVertexCount = 0;
    rhi::RenderBuffer* faceIndices = nullptr;  // u32 indices
    std::uint64_t faceIndexBytes = 0;
    rhi::RenderBuffer* testZIndices = nullptr;  // vertex test-Z output indices
    std::uint64_t testZIndexBytes = 0;
    rhi::RenderBuffer* rdpParams = nullptr;     // 128 bytes per draw
    rhi::RenderBuffer* rdpTiles = nullptr;      // 64 bytes per tile
    rhi::RenderBuffer* gpuTiles = nullptr;      // 52 bytes per tile
    rhi::RenderBuffer* renderParams = nullptr;  // 20 bytes per draw, read by the uber shaders
  };

  struct PairDescription {
    CommandWorker* worker = nullptr;
    PairTargets targets;
    const Workload* workload = nullptr;
    const DrawBuffers* buffers = nullptr;
    std::uint32_t pairIndex = 0;
    std::uint32_t nativeWidth = 0, nativeHeight = 0;  // nativeHeight 0 when unknown
    std::uint32_t targetWidth = 0, targetHeight = 0;
    float resolutionScale[2] = {1.0f, 1.0f};
    float nativeAspect = 1.0f, targetAspect = 1.0f;
    float originWeight = 0.0f;
    float horizontalMisalignment = 0.0f;
    std::uint8_t ubershadersOnly = 0;
    std::uint8_t noisePasses = 0;
    std::uint8_t singleNoisePass = 0;
    std::uint32_t maxDrawCalls = 0xFFFFFFFFu;
    // Of the raster shader compiler: its compiled pipelines and its uber set.
    RasterShaderLookup findSpecializedShader;
    const UberShaderSet* uberShaders = nullptr;
  };

  // A tile copy as the raster shaders sample it.
  struct TileCopyTexture {
    rhi::RenderTexture* texture = nullptr;
    std::uint32_t width = 0, height = 0;                // of the copied region
    std::uint32_t textureWidth = 0, textureHeight = 0;  // of its allocation
    bool ulScaleS = true, ulScaleT = true;
    std::uint32_t texelShift[2] = {0, 0};
    std::uint32_t texelMask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  };
  // Finds the render side's tile copy of an id, or null.
  struct TileCopyTextures {
    const TileCopyTexture* (*find)(void* context, std::uint64_t id) = nullptr;
    void* context = nullptr;
    const TileCopyTexture* operator()(std::uint64_t id) const { return find != nullptr ? find(context, id) : nullptr; }
  };

  struct PairSlot {
    std::unique_ptr<rhi::RenderBuffer> paramsBuffer;  // 256 bytes, upload heap; FramebufferParams
    std::unique_ptr<FramebufferParamsDescriptorSet> depthReadSet;
    std::unique_ptr<FramebufferParamsDescriptorSet> dummyDepthSet;
    PairTargets targets;
    std::vector<std::vector<std::uint32_t>> instanceLists;  // instance indices, never shrinks
    std::uint32_t instanceListCount = 0;
    struct ListEntry {
      std::uint32_t listIndex = 0;
      std::uint8_t zero = 0;
    };
    std::vector<ListEntry> listOrder;
    rhi::RenderViewport viewport;
    // Vertex and index views of the pair's workload.
    rhi::RenderVertexBufferView rspVertexViews[3];
    rhi::RenderVertexBufferView rdpVertexViews[3];
    rhi::RenderIndexBufferView faceIndexView;
    rhi::RenderIndexBufferView testZIndexView;
    rhi::RenderBuffer* testZIndexBuffer = nullptr;
    const rhi::RenderPipelineLayout* uberLayout = nullptr;
    const rhi::RenderPipeline* noisePipelines[3] = {};  // add, subtract, subtract alternative
  };

  FramebufferRenderer(rhi::RenderDevice* device, const FixedPipelineSet* fixedPipelines);
  ~FramebufferRenderer();
  FramebufferRenderer(const FramebufferRenderer&) = delete;
  FramebufferRenderer& operator=(const FramebufferRenderer&) = delete;

  void beginWorkload(CommandWorker* worker, bool viewUbershaders, float ditherNoiseStrength,
                     const rhi::RenderMultisampling& multisampling);
  // Takes the cache's texture map lock while it copies.
  void copyTextureCacheState(TextureCache& cache);
  void addFramebufferPair(const PairDescription& description);
  // Fills the texture fields of count GPUTile records from the draw-call
  // tile records; tile copies take texture-array slots.
  void assignTileTextures(const DrawCallTile* tiles, std::uint32_t count, GPUTile* gpuTiles,
                          const TileCopyTextures& tileCopies, TextureCache& cache, std::uint64_t frame);
  void updateParameterBuffers(CommandWorker* worker, const DrawBuffers& buffers);
  // Records the copies of the listed upload workers and of the renderer's
  // own, the RSP passes of the draw-data sets when given, and makes the tile
  // copies readable.
  void uploadBuffers(CommandWorker* worker, const std::vector<BufferUploadWorker*>& uploadWorkers,
                     DrawDataDescriptorSets* drawDataSets, const RSPOutputBuffers& outputs);
  void drawFramebufferPair(CommandWorker* worker, std::uint32_t slotIndex);
  void waitForUploads();
  void advanceFrameCounter() { frameParams.frameCount++; }
  // After a multisampling change; the next beginWorkload makes new ones.
  void releaseDummyTargets();
  void clearDummyTargets(rhi::RenderCommandList* list);

  // Texture-cache snapshot.
  std::vector<std::uint32_t> textureVersions;
  std::vector<CachedTexture*> cachedTextures;
  std::vector<CachedTexture*> replacementTextures;
  std::vector<std::uint32_t> freeTextureIndices;
  std::uint32_t textureCount = 0;
  std::uint32_t textureMapVersion = 0;
  bool replacementsOn = false;

  // Per workload.
  std::vector<Instance> instances;
  std::vector<RenderIndices> renderIndices;
  struct TileCopyBinding {
    rhi::RenderTexture* texture = nullptr;
    std::uint32_t slot = 0;
    const rhi::RenderTextureView* view = nullptr;
  };
  std::vector<TileCopyBinding> tileCopyBindings;
  std::vector<rhi::RenderTextureBarrier> tileCopyBarriers;

  std::unique_ptr<BufferUploadWorker> uploadWorker;
  static constexpr rhi::RenderInputSlot kInputSlots[3] = {
      {0, 16, rhi::RenderInputSlotClassification::PER_VERTEX_DATA},
      {1, 8, rhi::RenderInputSlotClassification::PER_VERTEX_DATA},
      {2, 16, rhi::RenderInputSlotClassification::PER_VERTEX_DATA},
  };
  UploadDestination renderIndicesBuffer;
  UploadDestination frameParamsBuffer;
  FrameParams frameParams;

  std::unique_ptr<FramebufferRendererDescriptorSet> mainDescriptorSet;
  std::unique_ptr<TextureArrayDescriptorSet> textureDescriptorSet;
  std::unique_ptr<VertexTestZDescriptorSet> vertexTestZDescriptorSet;

  std::unique_ptr<rhi::RenderTexture> dummyColorTexture, dummyDepthTexture;
  std::unique_ptr<rhi::RenderTextureView> dummyColorView, dummyDepthView;
  std::unique_ptr<rhi::RenderFramebuffer> dummyFramebuffer;
  bool dummyColorReady = false, dummyDepthReady = false;

  std::vector<std::uint32_t> boundTextureVersions;
  std::uint32_t boundTextureMapVersion = 0;
  bool boundReplacementsOn = false;

  const FixedPipelineSet* fixedPipelines = nullptr;
  std::vector<std::unique_ptr<PairSlot>> pairSlots;
  std::vector<BufferUploadWorker*> pendingUploaders;
  std::uint32_t pairSlotsUsed = 0;
  // Tile copies that found no texture-array slot in this workload.
  std::uint32_t tileCopiesWithoutSlot = 0;

 private:
  void updateDescriptorSets(const DrawBuffers& buffers);
  void updateVertexTestZSet(const DrawBuffers& buffers);
  void recordInstanceList(rhi::RenderCommandList* list, PairSlot& slot, const std::vector<std::uint32_t>& indices,
                          bool& depthReadState);
  void bindListState(rhi::RenderCommandList* list, PairSlot& slot, bool depthReadState);
  // The vertex depth test of a pair's sample count; a set built without it
  // leaves both empty.
  struct VertexTestZPass {
    const rhi::RenderPipeline* pipeline = nullptr;
    const rhi::RenderPipelineLayout* layout = nullptr;
    bool runs() const { return pipeline != nullptr && layout != nullptr; }
  };
  VertexTestZPass vertexTestZPass(const RenderTarget& color) const;

  // Bound where a workload has no buffer of a table the shaders declare (no
  // tiles, say): every binding must be written before a draw.
  const rhi::RenderBuffer* bufferOrPlaceholder(const rhi::RenderBuffer* buffer);

  rhi::RenderDevice* device = nullptr;
  std::unique_ptr<rhi::RenderBuffer> placeholderBuffer;
  std::vector<BufferUpload> uploads;  // scratch of updateParameterBuffers
};

// The render side's tile copies of a tracker as assignTileTextures reads
// them. One lookup at a time: each result lives in the adapter until the next.
class TrackerTileCopies {
 public:
  explicit TrackerTileCopies(FramebufferTracker& tracker) : tracker(tracker) {}
  FramebufferRenderer::TileCopyTextures lookup() { return {&find, this}; }

 private:
  static const FramebufferRenderer::TileCopyTexture* find(void* context, std::uint64_t id);
  FramebufferTracker& tracker;
  FramebufferRenderer::TileCopyTexture scratch;
};

// The compiler's built pipelines, as the placement asks for them; the
// compiler's ubershaders() go beside it in a pair's description.
RasterShaderLookup specializedShadersOf(RasterShaderCompiler& compiler);

// What a workload's buffer sets and output buffers give the renderer.
FramebufferRenderer::DrawBuffers drawBuffersOf(Workload& workload);
RSPOutputBuffers rspOutputBuffersOf(Workload& workload);

}  // namespace render
