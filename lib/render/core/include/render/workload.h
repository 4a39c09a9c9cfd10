#pragma once
// One display-list run's output for the GPU: draw-data streams, transform
// tables, framebuffer pairs with their projections and draw calls. The
// display-list thread fills a slot; after the full sync hands it over only
// the workload thread touches it. Resets keep every stream's storage, so a
// slot reaches a steady size after a few runs.
#include <array>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "render/buffer_upload.h"
#include "render/free_camera.h"
#include "render/math.h"
#include "render/rdram_upload.h"
#include "render/scene_light.h"
#include "render/subpixel_rect.h"
#include "render/workload_records.h"

namespace render {

struct Projection {
  enum Kind : std::uint32_t { Perspective = 1, Orthographic = 2, Rectangle = 3, Triangle = 4 };
  std::uint32_t kind = 0;
  std::uint32_t transformIndex = 0;  // view-projection transform of its draw calls
  std::vector<DrawCall> drawCalls;   // never shrinks; drawCallCount in use
  std::uint32_t drawCallCount = 0;
  LightAccumulator lightAccumulator;
  std::vector<SceneLight> lightingEstimates;  // never shrinks
  std::uint32_t lightingEstimateCount = 0;
  SubpixelRect scissorRect;
  std::uint8_t flag = 0;

  void reset();
  void appendDrawCall(const DrawCall& call);
  void addLightingEstimate(const SceneLight& light);
  bool isRSPProjection() const { return kind == Perspective || kind == Orthographic; }
};

struct FramebufferPair {
  std::uint32_t colorAddress = 0;
  std::uint8_t colorFormat = 0;
  std::uint8_t colorSiz = 0;
  std::uint16_t colorWidth = 0;
  std::uint8_t colorChanged = 0;
  std::uint32_t depthAddress = 0;
  std::uint8_t depthChanged = 0;
  std::uint8_t flags = 0;  // bit 0: the colour image holds depth (a depth clear)
  std::uint32_t displayListAddress = 0;
  std::uint64_t displayListCounter = 0;
  std::vector<Projection> projections;  // never shrinks; projectionCount in use
  std::uint32_t projectionCount = 0;
  std::int32_t drawCallCount = 0;
  std::uint8_t depthRead = 0;
  std::uint8_t depthWrite = 0;
  std::uint8_t syncRequired = 0;
  std::uint8_t fillRectOnly = 1;
  std::vector<std::uint32_t> discardAddresses;
  std::vector<FramebufferOperation> startOperations;
  std::vector<FramebufferOperation> endOperations;
  std::uint32_t ditherCounts[4] = {};
  SubpixelRect scissorRect;
  SubpixelRect drawColorRect;
  SubpixelRect drawDepthRect;
  std::uint32_t flushReason = 0;

  void reset();
  bool isEmpty() const;
  bool matchLastProjection(std::uint32_t transformIndex, std::uint32_t kind) const;
  std::uint32_t appendProjection(std::uint32_t transformIndex, std::uint32_t kind);
  // Appends to the last projection (there must be one).
  void appendDrawCall(const DrawCall& call);
  bool isFrameCandidate() const;
  Projection& lastProjection() { return projections[projectionCount - 1]; }
};

class CommandWorker;

// A buffer that GPU passes write; the filled-byte counter says how much of it
// holds this frame's output.
struct OutputBuffer {
  std::unique_ptr<rhi::RenderBuffer> buffer;  // device-local
  std::uint64_t capacity = 0;                 // bytes
  std::uint64_t filled = 0;                   // bytes
  bool unmadeSaid = false;                    // its refusal said, until it gets one again
};

class Workload {
 public:
  struct UploadRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
  };
  static constexpr std::size_t kUploadRangeCount = 29;
  static constexpr std::size_t kOutputBufferCount = 7;
  static constexpr std::size_t kBufferSetCount = 30;
  // Upload ranges of the counted streams.
  enum Range : std::uint32_t {
    kPositionsRange = 0, kVelocitiesRange, kTexcoordsRange, kTexcoordVelocitiesRange, kColorsNormalsRange,
    kViewProjIndicesRange, kWorldIndicesRange, kFogIndicesRange, kLightIndicesRange, kLightCountsRange,
    kLookAtIndicesRange, kFaceIndicesRange, kModifyPositionsRange, kRdpParamsRange, kMaterialsRange,
    kRenderParamsRange, kViewProjTransformsRange, kWorldTransformsRange, kRdpTilesRange, kGpuTilesRange,
    kDrawTilesRange, kViewportsRange, kFogsRange, kLightsRange, kLookAtsRange, kLoadOperationsRange,
    kTriPositionsRange, kTriTexcoordsRange, kTriColorsRange,
  };
  // Buffer sets (GPU copies of streams); 14 and 15 are never used.
  enum BufferSet : std::uint32_t {
    kPositionsSet = 0, kVelocitiesSet, kTexcoordsSet, kTexcoordVelocitiesSet, kColorsNormalsSet,
    kViewProjIndicesSet, kWorldIndicesSet, kFogIndicesSet, kLightIndicesSet, kLightCountsSet, kLookAtIndicesSet,
    kFaceIndicesSet, kModifyPositionsSet, kRdpParamsSet, kRenderParamsSet = 16, kRdpTilesSet, kGpuTilesSet,
    kViewportsSet, kFogsSet, kLightsSet, kLookAtsSet, kWorldTransformsSet, kViewProjTransformsSet,
    kPrevWorldTransformsSet, kInvTWorldTransformsSet, kTriPositionsSet, kTriTexcoordsSet, kTriColorsSet,
  };
  enum Output : std::uint32_t {
    kProcessedPositionsOutput = 0, kProcessedTexcoordsOutput, kProcessedColorsOutput, kWorldPositionsOutput,
    kWorldNormalsOutput, kVelocitiesOutput, kFilteredFaceIndicesOutput,
  };

  std::uint64_t sequenceNumber = 0;

  // Draw data, per vertex.
  std::vector<float> positions;            // 3 per vertex
  std::vector<float> velocities;           // 3 per vertex
  std::vector<float> texcoords;            // 2 per vertex
  std::vector<float> texcoordVelocities;   // 2 per vertex
  std::vector<std::uint8_t> colorsNormals;  // 4 per vertex
  std::vector<std::uint16_t> viewProjIndices;
  std::vector<std::uint16_t> worldIndices;
  std::vector<std::uint16_t> fogIndices;    // fog record + 1, 0 without fog
  std::vector<std::uint16_t> lightIndices;  // first light record
  std::vector<std::uint8_t> lightCounts;
  std::vector<std::uint16_t> lookAtIndices;  // (record << 2) | 2 linear | 1; 0 off
  std::vector<std::uint32_t> faceIndices;    // 3 per triangle
  std::vector<std::uint32_t> modifyPositions;  // pairs {2 vertex + 0 xy / 1 z, raw value}
  std::vector<float> clipPositions;    // 4 per vertex, CPU only
  std::vector<float> screenPositions;  // 4 per vertex, CPU only
  // Per draw call (full sync).
  std::vector<RDPParams> rdpParams;
  std::vector<Material> materials;  // counted, never uploaded
  std::vector<RenderParams> renderParams;
  // Per view-projection transform.
  std::vector<Matrix4x4> viewTransforms;
  std::vector<Matrix4x4> projTransforms;
  std::vector<Matrix4x4> viewProjTransforms;
  std::vector<Matrix4x4> interpViewTransforms;
  std::vector<Matrix4x4> interpProjTransforms;
  std::vector<Matrix4x4> interpViewProjTransforms;
  std::vector<Matrix4x4> prevViewTransforms;
  std::vector<Matrix4x4> prevProjTransforms;
  std::vector<Matrix4x4> prevViewProjTransforms;
  // Per world transform.
  std::vector<Matrix4x4> worldTransforms;
  std::vector<Matrix4x4> prevWorldTransforms;
  std::vector<Matrix4x4> invTWorldTransforms;
  std::vector<Matrix4x4> interpWorldTransforms;
  // Per draw tile.
  std::vector<RDPTile> rdpTiles;
  std::vector<RDPTile> interpRdpTiles;
  std::vector<GPUTile> gpuTiles;
  std::vector<DrawCallTile> drawTiles;
  // Per view-projection transform.
  std::vector<RSPViewport> viewports;
  std::vector<std::int16_t> clipRatios;  // 4 per entry: RNX, RNY, RPX, RPY
  std::vector<std::uint16_t> viewportOrigins;
  std::vector<RSPFog> fogs;
  std::vector<RSPLight> lights;
  std::vector<RSPLookAt> lookAts;
  std::vector<RSPLookAt> interpLookAts;
  std::vector<LoadOperation> loadOperations;
  // Raw vertices of RDP rectangles (six) and triangles (three).
  std::vector<float> triPositions;  // 4 per vertex
  std::vector<float> triTexcoords;  // 2 per vertex
  std::vector<float> triColors;     // 4 per vertex
  std::vector<TransformGroup> transformGroups;
  std::vector<std::uint32_t> worldTransformGroupIndices;
  std::vector<std::uint32_t> viewProjTransformGroupIndices;
  std::vector<std::uint32_t> worldTransformSegmentedAddresses;
  std::vector<std::uint32_t> worldTransformPhysicalAddresses;
  std::vector<std::uint32_t> worldTransformFirstVertices;

  std::array<UploadRange, kUploadRangeCount> uploadRanges{};
  std::array<UploadDestination, kBufferSetCount> bufferSets;
  std::array<OutputBuffer, kOutputBufferCount> outputBuffers;

  std::vector<FramebufferPair> framebufferPairs;  // never shrinks
  std::vector<WorkloadWarning> warnings;
  std::vector<S2DCommand> s2dCommands;
  std::vector<DrawCallGroupRecord> drawCallGroups;
  std::vector<SceneLight> sceneLights;
  std::uint32_t framebufferPairCount = 0;
  std::uint32_t flushedPairCount = 0;
  std::uint32_t drawCallCount = 0;
  // Length of loadOperations at the last draw-call update.
  std::uint32_t loadCountAtLastUpdate = 0;
  RDRAMUploadPool rdramUploadPool;
  RDRAMSnapshotLog rdramSnapshotLog;
  std::uint32_t gameRate = 0;
  std::uint32_t viOutputWidth = 0, viOutputHeight = 0;
  std::int32_t renderLimit[4] = {};
  float renderLimitWeight = 0.0f;
  // Group id -> first world-transform index of that id, ascending by id
  // (ids of ORDER 0 only); kept sorted by frame matching.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> transformIdMap;
  std::multimap<std::uint32_t, std::uint32_t> matrixAddressMap;  // resolved address -> transform index
  std::vector<std::uint32_t> transformIdList;  // world-transform indices of group id 0
  bool transformIdsIndexed = false;           // the two above describe this run
  // A copy of the debugger's free camera, taken at full sync and at a
  // replay; its enabled flag is read atomically.
  FreeCamera cameraOverride;
  std::uint64_t workloadId = 0;
  std::uint64_t presentId = 0;
  bool replay = false;
  std::uint32_t faceTestCount = 0;
  float extendedScale = 1.0f;
  float extendedPoint[2] = {};
  std::uint8_t workloadFlag = 0;

  // Scratch of uploadDrawStreams; keeps its capacity.
  std::vector<BufferUpload> drawStreamUploads;

  void reset();
  void begin(std::uint64_t sequence);
  void resetDrawData();
  void countDrawStreams();
  void resetStreamRanges();
  void clearVertexOutputFill();
  void clearWorldOutputFill();
  // Queues the counted ranges of the 23 draw streams on the upload worker,
  // into their buffer sets (full sync, after countDrawStreams).
  void uploadDrawStreams(CommandWorker* worker, BufferUploadWorker* uploadWorker);
  // Recreates, larger by half, the output buffers that cannot hold this
  // run's vertices and tested faces.
  void growDrawBuffers(rhi::RenderDevice* device);
  // Every buffer and view the draws read is there: the device may have
  // given none for one (it has been said), and a draw reading a stream of
  // none can end the process in a driver, so the workload is not drawn.
  bool drawBuffersMade() const;
  bool appendFramebufferPair(std::uint32_t colorAddress, std::uint8_t colorFormat, std::uint8_t colorSiz,
                             std::uint16_t colorWidth, std::uint32_t depthAddress);
  std::uint32_t lastFramebufferPairIndex() const { return framebufferPairCount == 0 ? 0 : framebufferPairCount - 1; }
  FramebufferPair& lastFramebufferPair() { return framebufferPairs[lastFramebufferPairIndex()]; }
  // Element count of the vertex streams (one world index per vertex).
  std::uint32_t vertexCount() const { return static_cast<std::uint32_t>(worldIndices.size()); }
};

// printf-style formatting into a new string.
std::string formatToString(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace render
