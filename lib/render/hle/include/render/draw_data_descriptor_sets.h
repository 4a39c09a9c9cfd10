#pragma once
// The two RSP compute passes over one workload's uploaded draw data: the
// process pass transforms, lights and fogs the vertices into screen
// positions, texture coordinates and colours; the modify pass then applies
// the display list's vertex modifications to those screen positions. The
// outputs are the vertex buffers the framebuffer renderer draws from. The
// workload stage and the emulator state each own one, beside their
// framebuffer renderer, and use it from one thread at a time.
#include <cstdint>
#include <memory>

#include "render/command_worker.h"
#include "render/fixed_descriptor_sets.h"
#include "render/fixed_pipeline_set.h"
#include "render/unmade_notice.h"
#include "render/workload.h"
#include "rhi/render_interface.h"

namespace render {

// One uploaded stream: its device-local buffer with up to two formatted
// views. Structured tables use the buffer alone. A stream that was never
// uploaded has no buffer and no views and is bound as none.
struct DrawDataStream {
  const rhi::RenderBuffer* buffer = nullptr;
  std::uint64_t size = 0;  // bytes to bind; 0 binds the whole buffer
  const rhi::RenderBufferFormattedView* firstView = nullptr;
  const rhi::RenderBufferFormattedView* secondView = nullptr;
};

// An RSP output buffer and the workload's running count of bytes in it that
// earlier runs of the same workload already processed.
struct RSPOutputStream {
  rhi::RenderBuffer* buffer = nullptr;
  std::uint64_t* processedBytes = nullptr;
};

// What bindWorkloadBuffers takes from a workload and its uploads.
struct DrawDataBindings {
  std::uint32_t vertexCount = 0;
  std::uint32_t modifyCount = 0;  // vertex modifications, eight bytes each
  // Per-vertex streams.
  DrawDataStream positions, velocities, texcoords, texcoordVelocities;
  DrawDataStream colorsNormals;  // first view the colour bytes, second the normal bytes
  DrawDataStream viewProjIndices, worldIndices, fogIndices, lightIndices, lightCounts, lookAtIndices;
  DrawDataStream modifyPositions;
  // Per-transform tables, bound as structured buffers.
  DrawDataStream viewports, fogs, lights, lookAts, viewProjTransforms, worldTransforms;
  RSPOutputStream outputPositions, outputTexcoords, outputColors;
  float prevFrameWeight = 0.0f, curFrameWeight = 1.0f;
};

// The three RSP output buffers the passes write.
struct RSPOutputBuffers {
  rhi::RenderBuffer* positions = nullptr;  // four floats per vertex
  rhi::RenderBuffer* texcoords = nullptr;  // two floats per vertex
  rhi::RenderBuffer* colors = nullptr;     // four floats per vertex
};

// A workload's uploaded streams and output buffers as the passes bind them,
// with the interpolation weights of the frame being drawn. The processed
// counts are the output buffers' filled bytes.
DrawDataBindings workloadDrawDataBindings(Workload& workload, float prevFrameWeight, float curFrameWeight);
RSPOutputBuffers workloadRSPOutputs(Workload& workload);

struct RSPProcessCB {
  std::uint32_t vertexStart = 0;
  std::uint32_t vertexCount = 0;
  float prevFrameWeight = 0.0f;
  float curFrameWeight = 0.0f;
};
static_assert(sizeof(RSPProcessCB) == 16);

struct RSPModifyCB {
  std::uint32_t modifyCount = 0;
};
static_assert(sizeof(RSPModifyCB) == 4);

class DrawDataDescriptorSets {
 public:
  static constexpr std::uint32_t kThreadGroupSize = 64;
  static constexpr std::uint32_t kPositionStride = 16, kTexcoordStride = 8, kColorStride = 16;

  explicit DrawDataDescriptorSets(rhi::RenderDevice* device);
  ~DrawDataDescriptorSets();
  DrawDataDescriptorSets(const DrawDataDescriptorSets&) = delete;
  DrawDataDescriptorSets& operator=(const DrawDataDescriptorSets&) = delete;

  // Once per workload, or per partial run of one: vertices an earlier run
  // processed (the position output's processed bytes) are skipped, and the
  // processed counts advance past the rest. A count already beyond the
  // workload's vertices processes nothing rather than wrapping. A set the
  // device gave none for is asked for again first; false while one is
  // missing (said once): the passes that would read it are skipped.
  bool bindWorkloadBuffers(const DrawDataBindings& bindings);
  // The process pass, then the modify pass, each only when it has work, on
  // the worker's open command list.
  void recordRSPPasses(CommandWorker* worker, const FixedPipelineSet& pipelines, const RSPOutputBuffers& outputs);

  const RSPProcessCB& processConstants() const { return processCB; }
  const RSPModifyCB& modifyConstants() const { return modifyCB; }

  RSPProcessCB processCB;
  RSPModifyCB modifyCB;
  std::unique_ptr<RSPProcessDescriptorSet> processSet;
  std::unique_ptr<RSPModifyDescriptorSet> modifySet;

 private:
  // Both sets there; says so once when one is not.
  bool setsMade();
  rhi::RenderDevice* device_ = nullptr;
  UnmadeNotice unmade_;
};

}  // namespace render
