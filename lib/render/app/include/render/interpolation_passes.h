#pragma once
// The per-frame steps of frame interpolation on the workload thread: four
// passes that blend a workload's tiles, look-at directions, world matrices
// and cameras for the frame's weights and upload them over the workload's
// own GPU copies, and the compute pass that transforms the vertices again
// with the blended world matrices.
//
// Each upload pass owns a "Render Buffer" worker. A pass's upload returns
// whether it queued anything; only then must the frame wait for its worker
// and record its copies.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "render/buffer_upload.h"
#include "render/fixed_descriptor_sets.h"
#include "render/interpolation.h"
#include "render/workload.h"
#include "rhi/render_interface.h"

namespace render {

class CommandWorker;
class FixedPipelineSet;

struct InterpolationPassContext {
  CommandWorker* worker = nullptr;
  std::span<Workload> ring;
  const InterpolationRecord* current = nullptr;
  const InterpolationRecord* previous = nullptr;  // none: nothing to blend against
  float currentWeight = 1.0f;                     // R
  float previousWeight = 0.0f;                    // S
  float aspectScale = 1.0f;                       // how much wider the output is than the game's image
};

class InterpolationUploadPass {
 public:
  InterpolationUploadPass();
  ~InterpolationUploadPass();
  InterpolationUploadPass(const InterpolationUploadPass&) = delete;
  InterpolationUploadPass& operator=(const InterpolationUploadPass&) = delete;

  // A new worker on the device, replacing any earlier one.
  void setup(rhi::RenderDevice* device);
  BufferUploadWorker* uploadWorker() const { return worker_.get(); }
  const std::vector<BufferUpload>& uploadList() const { return uploads_; }

 protected:
  // Queues the list on the pass's worker when there is something to queue.
  bool queueList(CommandWorker* worker);

  std::unique_ptr<BufferUploadWorker> worker_;
  std::vector<BufferUpload> uploads_;
};

class TileInterpolationPass : public InterpolationUploadPass {
 public:
  void prepare(const InterpolationPassContext& context);
  bool upload(const InterpolationPassContext& context);
};

class LookAtInterpolationPass : public InterpolationUploadPass {
 public:
  void prepare(const InterpolationPassContext& context);
  bool upload(const InterpolationPassContext& context);
};

class WorldTransformPass : public InterpolationUploadPass {
 public:
  void prepare(const InterpolationPassContext& context);
  bool upload(const InterpolationPassContext& context);

 private:
  bool blended_[InterpolationRecord::kSlotCount] = {};  // per slot: prepare wrote blended matrices
};

class ViewProjectionPass : public InterpolationUploadPass {
 public:
  void prepare(const InterpolationPassContext& context);
  // Adjusts every member of one group; groupIndex counts within its kind.
  void adjustProjections(const InterpolationPassContext& context, const ProjectionGroup& group,
                         std::uint32_t groupIndex);

  friend bool queueViewProjectionUploads(ViewProjectionPass& pass, const InterpolationRecord& current,
                                         std::span<Workload> ring, CommandWorker* worker);
};

// Uploads every workload's blended view-projection matrices over its
// view-projection buffer, on the pass's worker.
bool queueViewProjectionUploads(ViewProjectionPass& pass, const InterpolationRecord& current, std::span<Workload> ring,
                                CommandWorker* worker);

// The inverse transpose of a world matrix, for its normals. A singular
// matrix gives the identity instead of infinities.
Matrix4x4 inverseTransposeOf(const Matrix4x4& m);

struct RSPWorldCB {
  std::uint32_t start = 0;
  std::uint32_t count = 0;
  float weightS = 0.0f;
  float weightR = 1.0f;
};
static_assert(sizeof(RSPWorldCB) == 16);

// World positions, normals and motion of a workload's vertices at the
// frame's weights, from the blended world matrices.
class RSPWorldPass {
 public:
  static constexpr std::uint32_t kThreadGroupSize = 64;
  static constexpr std::uint32_t kOutputStride = 16;

  RSPWorldPass();
  ~RSPWorldPass();
  RSPWorldPass(const RSPWorldPass&) = delete;
  RSPWorldPass& operator=(const RSPWorldPass&) = delete;

  void setup(rhi::RenderDevice* device);
  // The vertices beyond what earlier runs of the workload covered, the
  // weights and the bindings; advances the three world outputs.
  void prepare(Workload& workload, float currentWeight, float previousWeight);
  // Nothing when there is nothing to transform or an output is missing.
  void recordDispatch(CommandWorker* worker, const FixedPipelineSet& pipelines);

  const RSPWorldCB& constants() const { return constants_; }
  RSPWorldDescriptorSet* descriptorSet() const { return set_.get(); }

 private:
  RSPWorldCB constants_;
  std::unique_ptr<RSPWorldDescriptorSet> set_;
  rhi::RenderBuffer* outputs_[3] = {};
};

}  // namespace render
