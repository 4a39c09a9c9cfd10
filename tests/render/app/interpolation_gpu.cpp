// Frame interpolation's GPU steps on lavapipe with the validation layer on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/buffer_upload.h"
#include "render/command_worker.h"
#include "render/fixed_pipeline_set.h"
#include "render/interpolation_passes.h"
#include "interpolation_fixture.h"
#include "vulkan_fixture.h"

namespace {
using namespace interp_fixture;
using namespace rhi;

// Runs the world transform pass over a small workload on the GPU and checks its positions, normals
// and motion against the same sums done on the CPU. The fixture owns the command worker, the
// pipelines, the stream uploader and the readback buffers. The test fills the workload's vertex
// streams, queues them and the matrices for upload, then records copies, dispatch and readbacks
// into one command list, in that order. Results are mapped only after the scope of that run has
// closed.
class InterpolationGpu : public rhi_test::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // lines below would go on to use a device that may not exist.
    if (HasFatalFailure()) return;
    worker = std::make_unique<CommandWorker>(device.get(), "test", RenderCommandListType::DIRECT);
    fixedSet = std::make_unique<FixedPipelineSet>(false, false);
    fixedSet->createPipelines(renderInterface.get(), device.get());
    uploads = std::make_unique<BufferUploadWorker>(device.get());
  }
  void TearDown() override {
    // Objects made from the device go before the base TearDown. Left to the member destructors
    // they would outlive it, since those run only when the fixture itself is destroyed.
    uploads.reset();
    keep.clear();
    workload.reset();
    fixedSet.reset();
    worker.reset();
    VulkanTest::TearDown();
  }

  // Copies a GPU buffer's first bytes into a readback buffer on the open list.
  RenderBuffer* recordReadback(RenderBuffer* source, std::uint64_t bytes) {
    // Held in keep until TearDown, so the returned raw pointer stays valid: a growing vector moves
    // the unique_ptrs, not the buffers they own.
    keep.push_back(device->createBuffer(RenderBufferSpec{bytes, RenderHeapType::READBACK, 0, false}));
    RenderCommandList* list = worker->commandList.get();
    const RenderBufferBarrier toCopy{source, RenderBufferAccess::READ};
    list->insertBarriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
    list->copyBufferRange(keep.back().get(), source, bytes);
    return keep.back().get();
  }
  static std::vector<float> read(RenderBuffer* buffer, std::size_t floats) {
    const auto* p = static_cast<const float*>(buffer->mapMemory());
    // The floats are copied out because the mapped pointer is no use after the unmap. The count
    // must fit the buffer: 400 floats are the 1600 bytes of 100 vertices.
    std::vector<float> out(p, p + floats);
    buffer->unmapMemory();
    return out;
  }

  std::unique_ptr<CommandWorker> worker;
  std::unique_ptr<FixedPipelineSet> fixedSet;
  std::unique_ptr<BufferUploadWorker> uploads;
  std::unique_ptr<Workload> workload = std::make_unique<Workload>();
  std::vector<std::unique_ptr<RenderBuffer>> keep;
};

Float4 times(const Float4& p, const Matrix4x4& m) { return transformRow(p, m); }

// 100 vertices over three world matrices, transformed on the GPU at the
// frame's two weights, against the same arithmetic on the CPU.
TEST_F(InterpolationGpu, WorldPassMatchesTheCpu) {
  constexpr std::uint32_t kVertices = 100;
  Workload& w = clear(*workload);
  // Two of these scale unevenly, so a normal sent through the world matrix instead of its inverse
  // transpose would point the wrong way.
  const Matrix4x4 worlds[3] = {translated(1, 2, 3), multiply(scaled(2, 1, 0.5f), translated(-4, 0, 1)),
                               multiply(scaled(1, 3, 1), translated(0, 5, 0))};
  std::vector<Matrix4x4> current, previous, inverseT;
  for (const Matrix4x4& m : worlds) {
    w.worldTransforms.push_back(m);
    current.push_back(m);
    previous.push_back(multiply(m, translated(0.5f, -0.25f, 0)));
    inverseT.push_back(inverseTransposeOf(m));
  }
  for (std::uint32_t v = 0; v < kVertices; ++v) {
    const float f = float(v);
    w.positions.insert(w.positions.end(), {f * 0.5f, 10.0f - f * 0.1f, f * 0.25f - 3.0f});
    w.velocities.insert(w.velocities.end(), {0.1f * float(v % 7), -0.2f, 0.05f * float(v % 3)});
    w.texcoords.insert(w.texcoords.end(), {0, 0});
    w.texcoordVelocities.insert(w.texcoordVelocities.end(), {0, 0});
    // Every fifth vertex has a zero normal, which has no length to divide by. For the rest, 127 -
    // v runs from 126 down to 28, within a signed byte.
    const std::int8_t n[4] = {std::int8_t(v % 5 == 0 ? 0 : 127 - v), std::int8_t(v % 5 == 0 ? 0 : v), 0, 0};
    for (std::int8_t b : n) w.colorsNormals.push_back(std::uint8_t(b));
    w.worldIndices.push_back(std::uint16_t(v % 3));
    w.viewProjIndices.push_back(0);
    w.fogIndices.push_back(0);
    w.lightIndices.push_back(0);
    w.lightCounts.push_back(0);
    w.lookAtIndices.push_back(0);
  }
  w.countDrawStreams();
  w.growDrawBuffers(device.get());
  std::vector<BufferUpload> list;
  auto matrices = [&](const std::vector<Matrix4x4>& source, Workload::BufferSet set) {
    BufferUpload u;
    // A raw pointer into the caller's vector, which must not grow or go away while the upload is
    // pending. The end counts matrices, 64 bytes each, not bytes.
    u.source = source.data();
    u.end = source.size();
    u.stride = 64;
    u.usage = RenderBufferFlag::STORAGE;
    u.destination = &w.bufferSets[set];
    list.push_back(u);
  };
  matrices(current, Workload::kWorldTransformsSet);
  matrices(previous, Workload::kPrevWorldTransformsSet);
  matrices(inverseT, Workload::kInvTWorldTransformsSet);
  BufferUploadWorker matrixUploads(device.get());
  w.uploadDrawStreams(worker.get(), uploads.get());
  matrixUploads.queueUploads(worker.get(), list);

  RSPWorldPass pass;
  pass.setup(device.get());
  const float R = 0.75f, S = 0.25f;
  pass.prepare(w, R, S);
  EXPECT_EQ(pass.constants().start, 0u);
  EXPECT_EQ(pass.constants().count, kVertices);
  RenderBuffer* readback[3];
  {
    CommandWorkerRun run(*worker);
    for (BufferUploadWorker* u : {uploads.get(), &matrixUploads}) {
      // Both uploaders record their copies and closing barriers ahead of the dispatch, so that the
      // pass reads the new streams and matrices.
      u->barriersBeforeCopy(worker.get());
      u->recordCopies(worker.get());
      u->barriersAfterCopy(worker.get());
    }
    pass.recordDispatch(worker.get(), *fixedSet);
    const Workload::Output outputs[3] = {Workload::kWorldPositionsOutput, Workload::kWorldNormalsOutput,
                                         Workload::kVelocitiesOutput};
    for (int i = 0; i < 3; ++i) readback[i] = recordReadback(w.outputBuffers[outputs[i]].buffer.get(), 16 * kVertices);
    uploads->awaitUploads();
    matrixUploads.awaitUploads();
  }
  const std::vector<float> positions = read(readback[0], 4 * kVertices);
  const std::vector<float> normals = read(readback[1], 4 * kVertices);
  const std::vector<float> motion = read(readback[2], 4 * kVertices);
  for (std::uint32_t v = 0; v < kVertices; ++v) {
    SCOPED_TRACE(v);
    const std::uint32_t k = v % 3;
    const float* p = &w.positions[3 * v];
    const float* d = &w.velocities[3 * v];
    // Each position steps back along its velocity by the weight's distance from 1. For vertex 8, x
    // is 4 and its velocity 0.1: now 4 - 0.025 = 3.975, then 4 - 0.075 + 0.5 = 4.425, a motion of
    // -0.45.
    const Float4 now = times({p[0] - d[0] * (1 - R), p[1] - d[1] * (1 - R), p[2] - d[2] * (1 - R), 1}, current[k]);
    const Float4 then = times({p[0] - d[0] * (1 - S), p[1] - d[1] * (1 - S), p[2] - d[2] * (1 - S), 1}, previous[k]);
    const std::int8_t* n = reinterpret_cast<const std::int8_t*>(&w.colorsNormals[4 * v]);
    Float4 normal{0, 0, 0, 1};
    // A zero normal is expected to stay zero with w at 1; normalising it would divide by zero.
    if (n[0] != 0 || n[1] != 0 || n[2] != 0) {
      const Float4 t = times({float(n[0]), float(n[1]), float(n[2]), 0}, inverseT[k]);
      const float l = std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
      normal = {t.x / l, t.y / l, t.z / l, 1};
    }
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(positions[4 * v + c], now[c], 1e-5f * std::max(1.0f, std::fabs(now[c]))) << "position " << c;
      EXPECT_NEAR(normals[4 * v + c], normal[c], 1e-5f) << "normal " << c;
      // The tolerance follows the position, not the motion, because a small difference of two
      // large numbers carries their rounding error.
      EXPECT_NEAR(motion[4 * v + c], now[c] - then[c], 1e-5f * std::max(1.0f, std::fabs(now[c]))) << "motion " << c;
    }
  }

  // A second run of the same workload has nothing left and records nothing.
  pass.prepare(w, R, S);
  EXPECT_EQ(pass.constants().start, kVertices);
  EXPECT_EQ(pass.constants().count, 0u);
}

}  // namespace
