// The RSP passes over a workload's draw data, recorded through a fake
// device: what each binding points at, how far a partial run gets, and
// which passes are recorded with how many thread groups.
#include "render/draw_data_descriptor_sets.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_passes.h"
#include "kit/allocation_scope.h"
#include "recording_rhi.h"
#include "render/emulator_state.h"

namespace {

using recording_rhi::FakeBuffer;
using recording_rhi::FakeDescriptorSet;
using recording_rhi::FakeFormattedView;
using recording_rhi::Op;
using render::DrawDataDescriptorSets;

// Named streams with one or two views each; the bindings point at them.
struct Streams {
  static constexpr int kCount = 19;
  FakeBuffer buffers[kCount];
  FakeFormattedView first[kCount], second[kCount];
  FakeBuffer outPos, outTc, outCol;
  // Bytes already produced for positions, texture coordinates and colours. The bindings point at
  // these counters, so binding a workload advances them in place.
  std::uint64_t processed[3] = {};
  // Holds pointers to this object's own buffers, views and counters, so a copied Streams would
  // still refer to the original.
  render::DrawDataBindings bindings;

  Streams() {
    // The position in this table is the stream number the tests use: 4 is colours and normals, 11
    // the position modifications, 12 to 17 the structured data.
    render::DrawDataStream* all[kCount] = {
        &bindings.positions,      &bindings.velocities,       &bindings.texcoords,  &bindings.texcoordVelocities,
        &bindings.colorsNormals,  &bindings.viewProjIndices,  &bindings.worldIndices, &bindings.fogIndices,
        &bindings.lightIndices,   &bindings.lightCounts,      &bindings.lookAtIndices, &bindings.modifyPositions,
        &bindings.viewports,      &bindings.fogs,             &bindings.lights,     &bindings.lookAts,
        &bindings.viewProjTransforms, &bindings.worldTransforms, nullptr};
    // The bound i + 1 < kCount stops before the closing null entry, so 18 streams are filled.
    for (int i = 0; i + 1 < kCount; i++) *all[i] = {&buffers[i], 0, &first[i], &second[i]};
    bindings.outputPositions = {&outPos, &processed[0]};
    bindings.outputTexcoords = {&outTc, &processed[1]};
    bindings.outputColors = {&outCol, &processed[2]};
    // 0.25 and 0.75 are exact in binary, which lets the push-constant checks compare floats for
    // equality.
    bindings.prevFrameWeight = 0.25f;
    bindings.curFrameWeight = 0.75f;
  }
  // The same three buffers the bindings write to; the recorded barriers have to name exactly
  // these.
  render::RSPOutputBuffers outputs() { return {&outPos, &outTc, &outCol}; }
};

// Connects the descriptor sets to a recording device and fake pipelines, so a test can bind the
// streams, record the passes and read back both the descriptors and the command list.
class DrawDataSets : public testing::Test {
 protected:
  DrawDataSets() : worker(&device, "test", rhi::RenderCommandListType::DIRECT), sets(&device), pipelines(false, false) {
    list = static_cast<recording_rhi::RecordingCommandList*>(worker.commandList.get());
    // Needed for the order test, which reads the individual buffer barriers and not only the fact
    // that a barrier was issued.
    list->logBufferBarriers = true;
    // Pipelines and layouts are compared by address, so separate objects for the two passes are
    // enough to tell which one was bound.
    pipelines.rspProcessPipeline = std::make_unique<fake_passes::FakePipeline>();
    pipelines.rspProcessLayout = std::make_unique<fake_passes::FakeLayout>();
    pipelines.rspModifyPipeline = std::make_unique<fake_passes::FakePipeline>();
    pipelines.rspModifyLayout = std::make_unique<fake_passes::FakeLayout>();
  }
  // The cast holds because the recording device creates the sets; with another device it would be
  // undefined.
  FakeDescriptorSet& processSet() { return *static_cast<FakeDescriptorSet*>(sets.processSet->descriptorSet.get()); }
  FakeDescriptorSet& modifySet() { return *static_cast<FakeDescriptorSet*>(sets.modifySet->descriptorSet.get()); }
  // recordRSPPasses takes no counts. It uses the constants left by the latest bindWorkloadBuffers,
  // so binding has to come first.
  void record() { sets.recordRSPPasses(&worker, pipelines, streams.outputs()); }

  // Declared before the worker and the sets because both are constructed with its address. Members
  // are built in declaration order and destroyed in reverse, so the device also outlives them.
  recording_rhi::RecordingDevice device;
  render::CommandWorker worker;
  recording_rhi::RecordingCommandList* list = nullptr;
  DrawDataDescriptorSets sets;
  render::FixedPipelineSet pipelines;
  Streams streams;
};

TEST_F(DrawDataSets, ProcessBindingsPointAtTheirStreams) {
  streams.bindings.vertexCount = 3;
  sets.bindWorkloadBuffers(streams.bindings);
  const render::RSPProcessDescriptorSet& p = *sets.processSet;
  struct Case {
    std::uint32_t index;
    int stream;
    bool secondView;
  };
  // Colours and normals share stream 4: the same bytes are read through its first view as colours
  // and through its second as normals.
  const Case formatted[] = {
      {p.srcPos, 0, false},           {p.srcVel, 1, false},          {p.srcTc, 2, false},
      {p.srcTcVel, 3, false},         {p.srcCol, 4, false},          {p.srcNorm, 4, true},
      {p.srcViewProjIndices, 5, false}, {p.srcWorldIndices, 6, false}, {p.srcFogIndices, 7, false},
      {p.srcLightIndices, 8, false},  {p.srcLightCounts, 9, false},  {p.srcLookAtIndices, 10, false},
  };
  for (const Case& c : formatted) {
    SCOPED_TRACE(c.index);
    const FakeDescriptorSet::BufferWrite& w = processSet().bufferWrites[c.index];
    EXPECT_EQ(w.buffer, &streams.buffers[c.stream]);
    EXPECT_EQ(w.view, c.secondView ? &streams.second[c.stream] : &streams.first[c.stream]);
    // A formatted binding has a view and no stride, while the structured ones below have a stride
    // and no view. Checking both halves catches a stream bound as the wrong kind.
    EXPECT_EQ(w.structureStride, 0u);
  }
  struct Structured {
    std::uint32_t index;
    const rhi::RenderBuffer* buffer;
    std::uint32_t stride;
  };
  // Strides are bytes per element and have to match the shader's layout: a viewport is six floats,
  // 24 bytes, and a transform a 4x4 float matrix, 64 bytes. The output strides of 16, 8 and 16 are
  // also the bytes by which the processed counters grow per vertex.
  const Structured structured[] = {
      {p.rspViewportVector, &streams.buffers[12], 24}, {p.rspFogVector, &streams.buffers[13], 8},
      {p.rspLightVector, &streams.buffers[14], 48},    {p.rspLookAtVector, &streams.buffers[15], 24},
      {p.viewProjTransforms, &streams.buffers[16], 64}, {p.worldTransforms, &streams.buffers[17], 64},
      {p.dstPos, &streams.outPos, 16},                 {p.dstTc, &streams.outTc, 8},
      {p.dstCol, &streams.outCol, 16},
  };
  for (const Structured& c : structured) {
    SCOPED_TRACE(c.index);
    const FakeDescriptorSet::BufferWrite& w = processSet().bufferWrites[c.index];
    EXPECT_EQ(w.buffer, c.buffer);
    EXPECT_EQ(w.structureStride, c.stride);
    EXPECT_EQ(w.view, nullptr);
  }
  EXPECT_EQ(modifySet().bufferWrites[sets.modifySet->srcModifyPos].buffer, &streams.buffers[11]);
  EXPECT_EQ(modifySet().bufferWrites[sets.modifySet->srcModifyPos].view, &streams.first[11]);
  // The modify pass writes into the buffer that the process pass fills as dstPos, so it changes
  // finished positions in place and has to run second.
  EXPECT_EQ(modifySet().bufferWrites[sets.modifySet->screenPos].buffer, &streams.outPos);
  EXPECT_EQ(modifySet().bufferWrites[sets.modifySet->screenPos].structureStride, 16u);
}

// The normals slot is still written, but with null, so it cannot keep a descriptor from an earlier
// workload. The colour slot must not be affected.
TEST_F(DrawDataSets, AColourStreamWithOneViewBindsNoNormals) {
  streams.bindings.colorsNormals.secondView = nullptr;
  sets.bindWorkloadBuffers(streams.bindings);
  const FakeDescriptorSet::BufferWrite& norm = processSet().bufferWrites[sets.processSet->srcNorm];
  EXPECT_EQ(norm.count, 1u);
  EXPECT_EQ(norm.buffer, nullptr);
  EXPECT_EQ(norm.view, nullptr);
  EXPECT_EQ(processSet().bufferWrites[sets.processSet->srcCol].view, &streams.first[4]);
}

// The stream still has its buffer here. A formatted binding cannot be read without a view, so the
// buffer is left out as well.
TEST_F(DrawDataSets, AStreamWithoutViewsBindsNone) {
  streams.bindings.fogIndices.firstView = nullptr;
  streams.bindings.fogIndices.secondView = nullptr;
  sets.bindWorkloadBuffers(streams.bindings);
  const FakeDescriptorSet::BufferWrite& fog = processSet().bufferWrites[sets.processSet->srcFogIndices];
  EXPECT_EQ(fog.count, 1u);
  EXPECT_EQ(fog.buffer, nullptr);
}

TEST_F(DrawDataSets, ThreadGroupsCoverTheNewVertices) {
  struct Case {
    std::uint32_t vertices, alreadyProcessed, groups;
  };
  // Groups are the new vertices divided by 64 and rounded up: 65 gives 2, 129 gives 3, and 200
  // with 100 already processed leaves 100, which gives 2.
  const Case cases[] = {{64, 0, 1}, {65, 0, 2}, {1, 0, 1}, {200, 100, 2}, {129, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vertices << " vertices, " << c.alreadyProcessed << " processed");
    // first() returns the earliest matching call, so without the clear it would find the previous
    // case's dispatch.
    list->clear();
    // The counter is in bytes at 16 per position, so 100 processed vertices are 1600. Only the
    // position counter is set: it alone decides where the run starts.
    streams.processed[0] = 16ull * c.alreadyProcessed;
    streams.bindings.vertexCount = c.vertices;
    sets.bindWorkloadBuffers(streams.bindings);
    record();
    const recording_rhi::Call* dispatch = list->first(Op::Dispatch);
    ASSERT_NE(dispatch, nullptr);
    EXPECT_EQ(dispatch->counts[0], c.groups);
    EXPECT_EQ(dispatch->counts[1], 1u);
    EXPECT_EQ(dispatch->counts[2], 1u);
    const recording_rhi::Call* push = list->first(Op::PushCompute);
    // The constants are four 4-byte values: first vertex, vertex count, previous-frame weight and
    // current-frame weight.
    ASSERT_EQ(push->byteCount, 16u);
    EXPECT_EQ(push->pushed<std::uint32_t>(0), c.alreadyProcessed);
    EXPECT_EQ(push->pushed<std::uint32_t>(4), c.vertices - c.alreadyProcessed);
    EXPECT_EQ(push->pushed<float>(8), 0.25f);
    EXPECT_EQ(push->pushed<float>(12), 0.75f);
  }
}

// The counters advance when the buffers are bound, before anything is recorded. Ten vertices make
// 160, 80 and 160 bytes; growing to 25 then starts at 160 / 16 = 10 with 15 left. Each bind
// therefore has to be recorded before the next one replaces its constants.
TEST_F(DrawDataSets, APartialRunContinuesWhereTheLastEnded) {
  streams.bindings.vertexCount = 10;
  sets.bindWorkloadBuffers(streams.bindings);
  EXPECT_EQ(streams.processed[0], 160u);
  EXPECT_EQ(streams.processed[1], 80u);
  EXPECT_EQ(streams.processed[2], 160u);
  streams.bindings.vertexCount = 25;
  sets.bindWorkloadBuffers(streams.bindings);
  EXPECT_EQ(sets.processConstants().vertexStart, 10u);
  EXPECT_EQ(sets.processConstants().vertexCount, 15u);
  EXPECT_EQ(streams.processed[0], 400u);
  EXPECT_EQ(streams.processed[1], 200u);
  EXPECT_EQ(streams.processed[2], 400u);
}

TEST_F(DrawDataSets, RecordsProcessThenModifyWithTheirBarriers) {
  streams.bindings.vertexCount = 8;
  streams.bindings.modifyCount = 3;
  sets.bindWorkloadBuffers(streams.bindings);
  record();
  // Calls 0 to 6 are the process pass between its two barriers, and calls 7 to 13 the modify pass
  // between its own. The indices used below follow this order.
  const Op expected[] = {Op::Barriers,    Op::BindPipeline,   Op::BindComputeLayout, Op::PushCompute,
                         Op::BindComputeSet, Op::Dispatch,    Op::Barriers,          Op::Barriers,
                         Op::BindPipeline, Op::BindComputeLayout, Op::PushCompute,   Op::BindComputeSet,
                         Op::Dispatch,    Op::Barriers};
  ASSERT_EQ(list->count, std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); i++) EXPECT_EQ(list->calls[i].op, expected[i]) << i;
  const auto& calls = list->calls;
  // The outputs go to compute writing before the dispatch and to graphics reading after it, so the
  // draws cannot read vertices that are still being written.
  EXPECT_EQ(calls[0].stages, rhi::RenderBarrierStage::COMPUTE);
  ASSERT_EQ(calls[0].bufferBarrierCount, 3u);
  EXPECT_EQ(calls[0].bufferBarriers[0].buffer, &streams.outPos);
  EXPECT_EQ(calls[0].bufferBarriers[1].buffer, &streams.outTc);
  EXPECT_EQ(calls[0].bufferBarriers[2].buffer, &streams.outCol);
  for (const auto& b : calls[0].bufferBarriers) {
    // The recorded array has a fixed size, so entries beyond the recorded barriers hold a null
    // buffer and are skipped.
    if (b.buffer != nullptr) {
      EXPECT_EQ(b.accessBits, rhi::RenderBufferAccess::WRITE);
    }
  }
  EXPECT_EQ(calls[1].object, pipelines.rspProcessPipeline.get());
  EXPECT_EQ(calls[2].object, pipelines.rspProcessLayout.get());
  EXPECT_EQ(calls[4].object, sets.processSet->descriptorSet.get());
  EXPECT_EQ(calls[6].stages, rhi::RenderBarrierStage::GRAPHICS);
  ASSERT_EQ(calls[6].bufferBarrierCount, 3u);
  EXPECT_EQ(calls[6].bufferBarriers[2].accessBits, rhi::RenderBufferAccess::READ);

  // The modify pass writes positions only, so this single buffer returns to compute writing while
  // texture coordinates and colours stay readable. The barrier also orders the pass after the
  // process pass's writes.
  ASSERT_EQ(calls[7].bufferBarrierCount, 1u);
  EXPECT_EQ(calls[7].bufferBarriers[0].buffer, &streams.outPos);
  EXPECT_EQ(calls[7].bufferBarriers[0].accessBits, rhi::RenderBufferAccess::WRITE);
  EXPECT_EQ(calls[8].object, pipelines.rspModifyPipeline.get());
  EXPECT_EQ(calls[9].object, pipelines.rspModifyLayout.get());
  ASSERT_EQ(calls[10].byteCount, 4u);
  // This pass pushes one word, the number of modifications. Three of them fit in one group.
  EXPECT_EQ(calls[10].pushed<std::uint32_t>(0), 3u);
  EXPECT_EQ(calls[11].object, sets.modifySet->descriptorSet.get());
  EXPECT_EQ(calls[12].counts[0], 1u);
  EXPECT_EQ(calls[13].stages, rhi::RenderBarrierStage::GRAPHICS);
  EXPECT_EQ(calls[13].bufferBarriers[0].accessBits, rhi::RenderBufferAccess::READ);
}

TEST_F(DrawDataSets, AFullyProcessedWorkloadRecordsOnlyTheModifyPass) {
  struct Case {
    const char* name;
    std::uint64_t processedVertices;
  };
  // More processed than the workload holds must not wrap the count.
  const Case cases[] = {{"all processed", 40}, {"more processed than held", 41}, {"far beyond", 1u << 30}};
  // With 40 vertices held and 41 processed, a plain unsigned subtraction would give 4294967295
  // vertices instead of 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list->clear();
    // The largest case is 2^30 * 16 = 2^34 bytes, which needs the counter's full 64 bits.
    streams.processed[0] = 16 * c.processedVertices;
    streams.bindings.vertexCount = 40;
    streams.bindings.modifyCount = 70;
    sets.bindWorkloadBuffers(streams.bindings);
    EXPECT_EQ(sets.processConstants().vertexCount, 0u);
    // A counter that is ahead is left where it is, not pulled back to the 640 bytes of 40
    // vertices.
    EXPECT_EQ(streams.processed[0], 16 * c.processedVertices);
    record();
    ASSERT_EQ(list->countOf(Op::Dispatch), 1u);
    // The first pipeline bound is already the modify one, so the process pass is left out as a
    // whole and not recorded with zero groups.
    EXPECT_EQ(list->first(Op::BindPipeline)->object, pipelines.rspModifyPipeline.get());
    // 70 modifications need two groups, since this pass also handles 64 per group.
    EXPECT_EQ(list->first(Op::Dispatch)->counts[0], 2u);
  }
}

// With both counts at zero even the barriers are left out, so an empty workload costs nothing on
// the command list.
TEST_F(DrawDataSets, NothingToDoRecordsNothing) {
  sets.bindWorkloadBuffers(streams.bindings);
  record();
  EXPECT_EQ(list->count, 0u);
}

TEST_F(DrawDataSets, BindingAndRecordingAllocateNothing) {
  streams.bindings.vertexCount = 100;
  streams.bindings.modifyCount = 5;
  // The first round is a warm-up in which containers may grow to the size they need; only the
  // second round is measured.
  sets.bindWorkloadBuffers(streams.bindings);
  record();
  list->clear();
  // Without this reset the second round would find all 100 vertices processed and skip the process
  // pass, leaving it unmeasured.
  streams.processed[0] = streams.processed[1] = streams.processed[2] = 0;
  // Counts from its construction onwards, so it has to come after the warm-up and the reset.
  const counting_new::CountAllocations counter;
  sets.bindWorkloadBuffers(streams.bindings);
  record();
  EXPECT_EQ(counter.allocations(), 0u);
}

}  // namespace

namespace {

TEST_F(DrawDataSets, AWorkloadsUploadsAndOutputsAreWhatIsBound) {
  render::Workload w;
  // Imitates an upload: a buffer plus the given number of views. Lights get none because they are
  // bound as structured data.
  auto upload = [](render::UploadDestination& d, int views) {
    d.gpuBuffer = std::make_unique<FakeBuffer>();
    for (int i = 0; i < views; i++) d.formattedViews.push_back(d.gpuBuffer->createFormattedView(rhi::RenderFormat::R8_UINT));
  };
  upload(w.bufferSets[render::Workload::kColorsNormalsSet], 2);
  upload(w.bufferSets[render::Workload::kLightsSet], 0);
  upload(w.bufferSets[render::Workload::kModifyPositionsSet], 1);
  for (auto& out : w.outputBuffers) out.buffer = std::make_unique<FakeBuffer>();
  // The vertex count is taken from the number of world indices, so this makes 70 vertices.
  w.worldIndices.assign(70, 0);
  w.modifyPositions.assign(6, 0);  // three modifications of two words
  // Six positions of 16 bytes count as done, so the run starts at vertex 6 and covers the
  // remaining 64.
  w.outputBuffers[render::Workload::kProcessedPositionsOutput].filled = 16 * 6;

  sets.bindWorkloadBuffers(render::workloadDrawDataBindings(w, 0.0f, 1.0f));
  const render::RSPProcessDescriptorSet& p = *sets.processSet;
  const auto& colors = w.bufferSets[render::Workload::kColorsNormalsSet];
  EXPECT_EQ(processSet().bufferWrites[p.srcCol].view, colors.formattedViews[0].get());
  EXPECT_EQ(processSet().bufferWrites[p.srcNorm].view, colors.formattedViews[1].get());
  EXPECT_EQ(processSet().bufferWrites[p.rspLightVector].buffer, w.bufferSets[render::Workload::kLightsSet].gpuBuffer.get());
  EXPECT_EQ(processSet().bufferWrites[p.srcPos].buffer, nullptr);  // never uploaded
  EXPECT_EQ(processSet().bufferWrites[p.dstTc].buffer,
            w.outputBuffers[render::Workload::kProcessedTexcoordsOutput].buffer.get());
  EXPECT_EQ(sets.processConstants().vertexStart, 6u);
  EXPECT_EQ(sets.processConstants().vertexCount, 64u);
  EXPECT_EQ(sets.modifyConstants().modifyCount, 3u);
  EXPECT_EQ(w.outputBuffers[render::Workload::kProcessedPositionsOutput].filled, 16u * 70);
  // The texture coordinate counter started at 0 and grows by the 64 vertices of this run, giving
  // 512 bytes. It is advanced by the new vertices, not set to the total of 70.
  EXPECT_EQ(w.outputBuffers[render::Workload::kProcessedTexcoordsOutput].filled, 8u * 64);

  const render::RSPOutputBuffers outputs = render::workloadRSPOutputs(w);
  EXPECT_EQ(outputs.colors, w.outputBuffers[render::Workload::kProcessedColorsOutput].buffer.get());
  sets.recordRSPPasses(&worker, pipelines, outputs);
  // Colours are the third output barrier, which ties workloadRSPOutputs to the buffers that were
  // bound as outputs.
  EXPECT_EQ(list->first(Op::Barriers)->bufferBarriers[2].buffer, outputs.colors);
}

}  // namespace

namespace {

// Without a framebuffer worker there is no device to create descriptor sets on, so the first
// set-up leaves them null. State, worker and device are locals, destroyed in reverse order.
TEST(EmulatorStateDrawData, SetUpWithAFramebufferWorkerMakesOneSetOfDrawDataSets) {
  std::vector<std::uint8_t> rdram(1u << 20);
  render::EmulatorState state(rdram.data(), nullptr, nullptr, rdram.size());
  state.setup({});
  EXPECT_EQ(state.drawDataSets, nullptr);
  recording_rhi::RecordingDevice device;
  render::CommandWorker worker(&device, "test", rhi::RenderCommandListType::DIRECT);
  render::EmulatorContext context;
  context.framebufferWorker = &worker;
  state.setup(context);
  ASSERT_NE(state.drawDataSets, nullptr);
  // A raw pointer kept only to compare identity: a set-up that rebuilt the sets would drop
  // descriptors already in use.
  const render::DrawDataDescriptorSets* first = state.drawDataSets.get();
  EXPECT_NE(first->processSet->descriptorSet, nullptr);
  state.setup(context);  // a second set-up keeps them
  EXPECT_EQ(state.drawDataSets.get(), first);
}

}  // namespace
