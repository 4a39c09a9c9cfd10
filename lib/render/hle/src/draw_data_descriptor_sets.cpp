/*
 * Runs two compute passes over a workload: the first turns its vertex streams into processed
 * positions, texture coordinates and colours, the second applies the position modifications on
 * top. workloadDrawDataBindings gathers the buffers and views of a workload, bindWorkloadBuffers
 * writes them into the two descriptor sets and works out the pass constants, and recordRSPPasses
 * records the dispatches from those constants. Binding therefore has to come before recording.
 * Progress is kept in the workload's own output buffers as byte counts, so a later bind of the
 * same workload covers just the vertices added since.
 */
#include "render/draw_data_descriptor_sets.h"

namespace render {

namespace {

// A formatted binding goes through the chosen view; a stream without that
// view is bound as none.
void writeFormatted(rhi::RenderDescriptorSet& set, std::uint32_t index, const DrawDataStream& stream,
                    const rhi::RenderBufferFormattedView* view) {
  if (view == nullptr || stream.buffer == nullptr) {
    set.writeBuffer(index, nullptr, 0, nullptr, nullptr);
    return;
  }
  set.writeBuffer(index, stream.buffer, stream.size, nullptr, view);
}

// For buffers read as an array of records; stride is the size of one record in bytes. A stream
// with no buffer still writes its slot, as empty, so a buffer from an earlier workload does not
// stay bound there.
void writeStructured(rhi::RenderDescriptorSet& set, std::uint32_t index, const DrawDataStream& stream,
                     std::uint32_t stride) {
  if (stream.buffer == nullptr) {
    set.writeBuffer(index, nullptr, 0, nullptr, nullptr);
    return;
  }
  const rhi::RenderBufferStructuredView view{stride, 0};
  set.writeBuffer(index, stream.buffer, stream.size, &view, nullptr);
}

// Only the buffer is passed on; the stream's size keeps its default, since an output stream
// carries a byte count of progress and not a size.
void writeOutput(rhi::RenderDescriptorSet& set, std::uint32_t index, const RSPOutputStream& output,
                 std::uint32_t stride) {
  DrawDataStream stream;
  stream.buffer = output.buffer;
  writeStructured(set, index, stream, stride);
}

// An output without a counter reads as nothing done, so its vertices are processed from the first
// one.
std::uint64_t processed(const RSPOutputStream& output) {
  return output.processedBytes != nullptr ? *output.processedBytes : 0;
}

void advance(const RSPOutputStream& output, std::uint64_t bytes) {
  if (output.processedBytes != nullptr) *output.processedBytes += bytes;
}

// Rounds up so that a partly filled last group still runs: kThreadGroupSize items give one group,
// one more gives two, and zero gives none.
std::uint32_t groupsFor(std::uint32_t count) {
  return (count + DrawDataDescriptorSets::kThreadGroupSize - 1) / DrawDataDescriptorSets::kThreadGroupSize;
}

// The pointers are borrowed from the destination. Bindings made before its buffer or views are
// replaced must not be used afterwards.
DrawDataStream streamOf(const UploadDestination& destination) {
  DrawDataStream stream;
  stream.buffer = destination.gpuBuffer.get();
  if (!destination.formattedViews.empty()) stream.firstView = destination.formattedViews[0].get();
  if (destination.formattedViews.size() > 1) stream.secondView = destination.formattedViews[1].get();
  return stream;
}

// Hands out the address of the workload's own fill count, so advancing the stream changes the
// workload itself.
RSPOutputStream outputOf(OutputBuffer& output) { return {output.buffer.get(), &output.filled}; }

}  // namespace

DrawDataBindings workloadDrawDataBindings(Workload& w, float prevFrameWeight, float curFrameWeight) {
  DrawDataBindings b;
  b.vertexCount = w.vertexCount();
  // Two entries make up one modification: 6 entries give a count of 3.
  b.modifyCount = static_cast<std::uint32_t>(w.modifyPositions.size() / 2);
  const auto& s = w.bufferSets;
  b.positions = streamOf(s[Workload::kPositionsSet]);
  b.velocities = streamOf(s[Workload::kVelocitiesSet]);
  b.texcoords = streamOf(s[Workload::kTexcoordsSet]);
  b.texcoordVelocities = streamOf(s[Workload::kTexcoordVelocitiesSet]);
  b.colorsNormals = streamOf(s[Workload::kColorsNormalsSet]);
  b.viewProjIndices = streamOf(s[Workload::kViewProjIndicesSet]);
  b.worldIndices = streamOf(s[Workload::kWorldIndicesSet]);
  b.fogIndices = streamOf(s[Workload::kFogIndicesSet]);
  b.lightIndices = streamOf(s[Workload::kLightIndicesSet]);
  b.lightCounts = streamOf(s[Workload::kLightCountsSet]);
  b.lookAtIndices = streamOf(s[Workload::kLookAtIndicesSet]);
  b.modifyPositions = streamOf(s[Workload::kModifyPositionsSet]);
  b.viewports = streamOf(s[Workload::kViewportsSet]);
  b.fogs = streamOf(s[Workload::kFogsSet]);
  b.lights = streamOf(s[Workload::kLightsSet]);
  b.lookAts = streamOf(s[Workload::kLookAtsSet]);
  b.viewProjTransforms = streamOf(s[Workload::kViewProjTransformsSet]);
  b.worldTransforms = streamOf(s[Workload::kWorldTransformsSet]);
  b.outputPositions = outputOf(w.outputBuffers[Workload::kProcessedPositionsOutput]);
  b.outputTexcoords = outputOf(w.outputBuffers[Workload::kProcessedTexcoordsOutput]);
  b.outputColors = outputOf(w.outputBuffers[Workload::kProcessedColorsOutput]);
  b.prevFrameWeight = prevFrameWeight;
  b.curFrameWeight = curFrameWeight;
  return b;
}

// Buffers that do not exist yet come out as null, which recordRSPPasses checks before it
// dispatches.
RSPOutputBuffers workloadRSPOutputs(Workload& w) {
  return {w.outputBuffers[Workload::kProcessedPositionsOutput].buffer.get(),
          w.outputBuffers[Workload::kProcessedTexcoordsOutput].buffer.get(),
          w.outputBuffers[Workload::kProcessedColorsOutput].buffer.get()};
}

DrawDataDescriptorSets::DrawDataDescriptorSets(rhi::RenderDevice* device)
    : processSet(std::make_unique<RSPProcessDescriptorSet>(device)),
      modifySet(std::make_unique<RSPModifyDescriptorSet>(device)),
      device_(device) {
  // The result is not needed here; the call is made for its notice when the device gave no set.
  // bindWorkloadBuffers tries again later.
  setsMade();
}

// Without a device there is nothing to wait for, so this reports true and gives no notice. Code
// that uses a set still has to test its descriptorSet for null.
bool DrawDataDescriptorSets::setsMade() {
  return device_ == nullptr ||
         unmade_.check(processSet->descriptorSet != nullptr && modifySet->descriptorSet != nullptr,
                       "The vertex passes get no descriptor set from the device; the game's draws are skipped until "
                       "they get one.");
}

DrawDataDescriptorSets::~DrawDataDescriptorSets() {
  processSet.reset();
  modifySet.reset();
}

// Not repeatable without effect: it moves the workload's byte counts to the end, so a second call
// with the same bindings leaves the process pass zero vertices. Record the passes after each bind,
// before the next one overwrites the constants. Returns false while either set is missing.
bool DrawDataDescriptorSets::bindWorkloadBuffers(const DrawDataBindings& b) {
  if (device_ != nullptr && processSet->descriptorSet == nullptr)
    processSet = std::make_unique<RSPProcessDescriptorSet>(device_);
  if (device_ != nullptr && modifySet->descriptorSet == nullptr)
    modifySet = std::make_unique<RSPModifyDescriptorSet>(device_);
  // The position output's processed bytes say how far an earlier run of the
  // same workload got. A count past the workload's end (a workload reset
  // under a running count) means nothing is left, not four billion vertices.
  const std::uint64_t start = processed(b.outputPositions) / kPositionStride;
  // With 100 vertices and a count worth 60 positions, the start is 60 and 40 remain; with a count
  // worth 120, the start is held at 100 and none remain.
  processCB.vertexStart = static_cast<std::uint32_t>(start < b.vertexCount ? start : b.vertexCount);
  processCB.vertexCount = b.vertexCount - processCB.vertexStart;
  processCB.prevFrameWeight = b.prevFrameWeight;
  processCB.curFrameWeight = b.curFrameWeight;
  // Must follow the read of the start above, which looks at the position count alone; the other
  // two move along by the same number of vertices. The product is taken in 64 bits so a large
  // vertex count cannot overflow it.
  advance(b.outputPositions, std::uint64_t(kPositionStride) * processCB.vertexCount);
  advance(b.outputColors, std::uint64_t(kColorStride) * processCB.vertexCount);
  advance(b.outputTexcoords, std::uint64_t(kTexcoordStride) * processCB.vertexCount);

  if (processSet->descriptorSet != nullptr) {
    rhi::RenderDescriptorSet& set = *processSet->descriptorSet;
    const RSPProcessDescriptorSet& p = *processSet;
    writeFormatted(set, p.srcPos, b.positions, b.positions.firstView);
    writeFormatted(set, p.srcVel, b.velocities, b.velocities.firstView);
    writeFormatted(set, p.srcTc, b.texcoords, b.texcoords.firstView);
    writeFormatted(set, p.srcTcVel, b.texcoordVelocities, b.texcoordVelocities.firstView);
    writeFormatted(set, p.srcCol, b.colorsNormals, b.colorsNormals.firstView);
    // Colours and normals share one buffer, bound twice: the first view reads it as colours and
    // the second as normals.
    writeFormatted(set, p.srcNorm, b.colorsNormals, b.colorsNormals.secondView);
    writeFormatted(set, p.srcViewProjIndices, b.viewProjIndices, b.viewProjIndices.firstView);
    writeFormatted(set, p.srcWorldIndices, b.worldIndices, b.worldIndices.firstView);
    writeFormatted(set, p.srcFogIndices, b.fogIndices, b.fogIndices.firstView);
    writeFormatted(set, p.srcLightIndices, b.lightIndices, b.lightIndices.firstView);
    writeFormatted(set, p.srcLightCounts, b.lightCounts, b.lightCounts.firstView);
    writeFormatted(set, p.srcLookAtIndices, b.lookAtIndices, b.lookAtIndices.firstView);
    // These strides are in bytes and have to match the records the shader reads; 64, for example,
    // is a 4x4 matrix of 32-bit floats.
    writeStructured(set, p.rspViewportVector, b.viewports, 24);
    writeStructured(set, p.rspFogVector, b.fogs, 8);
    writeStructured(set, p.rspLightVector, b.lights, 48);
    writeStructured(set, p.rspLookAtVector, b.lookAts, 24);
    writeStructured(set, p.viewProjTransforms, b.viewProjTransforms, 64);
    writeStructured(set, p.worldTransforms, b.worldTransforms, 64);
    writeOutput(set, p.dstPos, b.outputPositions, kPositionStride);
    writeOutput(set, p.dstTc, b.outputTexcoords, kTexcoordStride);
    writeOutput(set, p.dstCol, b.outputColors, kColorStride);
  }

  // Unlike the vertices, the modifications have no progress count: the whole list is applied each
  // time.
  modifyCB.modifyCount = b.modifyCount;
  if (modifySet->descriptorSet != nullptr) {
    rhi::RenderDescriptorSet& set = *modifySet->descriptorSet;
    writeFormatted(set, modifySet->srcModifyPos, b.modifyPositions, b.modifyPositions.firstView);
    // This is the same buffer the process pass writes as dstPos, so modifications overwrite
    // processed positions in place.
    writeOutput(set, modifySet->screenPos, b.outputPositions, kPositionStride);
  }
  return setsMade();
}

// Uses the constants and sets left by the last bindWorkloadBuffers call. The outputs serve for the
// null checks and barriers, so they must be the same buffers that were bound. The worker's command
// list has to be open.
void DrawDataDescriptorSets::recordRSPPasses(CommandWorker* worker, const FixedPipelineSet& pipelines,
                                             const RSPOutputBuffers& outputs) {
  rhi::RenderCommandList* list = worker->commandList.get();
  // Without its output buffers (a workload whose buffers were never grown)
  // a pass would write through unbound descriptors: it is left out.
  const bool outputsExist = outputs.positions != nullptr && outputs.texcoords != nullptr && outputs.colors != nullptr;
  if (processCB.vertexCount != 0 && outputsExist && processSet->descriptorSet != nullptr) {
    rhi::RenderBufferBarrier barriers[3] = {{outputs.positions, rhi::RenderBufferAccess::WRITE},
                                            {outputs.texcoords, rhi::RenderBufferAccess::WRITE},
                                            {outputs.colors, rhi::RenderBufferAccess::WRITE}};
    // Makes the outputs writable by compute before the dispatch, after whatever earlier commands
    // did with them.
    list->insertBarriers(rhi::RenderBarrierStage::COMPUTE, barriers, 3, nullptr, 0);
    list->bindPipeline(pipelines.rspProcessPipeline.get());
    list->bindComputeLayout(pipelines.rspProcessLayout.get());
    list->pushComputeConstants(0, &processCB, 0, sizeof(processCB));
    list->bindComputeDescriptorSet(processSet->descriptorSet.get(), 0);
    list->dispatch(groupsFor(processCB.vertexCount), 1, 1);
    // The same three barriers are reused with read access, so that draws wait for the compute
    // writes and see the finished vertices.
    for (rhi::RenderBufferBarrier& barrier : barriers) barrier.accessBits = rhi::RenderBufferAccess::READ;
    list->insertBarriers(rhi::RenderBarrierStage::GRAPHICS, barriers, 3, nullptr, 0);
  }
  // Tested apart from the process pass: it needs only the position output and can run when no new
  // vertices were left to process.
  if (modifyCB.modifyCount != 0 && outputs.positions != nullptr && modifySet->descriptorSet != nullptr) {
    // The positions go back from graphics reads to compute writes. This also orders the pass after
    // the process dispatch; without it a modification could be overwritten by the vertex it is
    // meant to change.
    rhi::RenderBufferBarrier barrier{outputs.positions, rhi::RenderBufferAccess::WRITE};
    list->insertBarriers(rhi::RenderBarrierStage::COMPUTE, &barrier, 1, nullptr, 0);
    list->bindPipeline(pipelines.rspModifyPipeline.get());
    list->bindComputeLayout(pipelines.rspModifyLayout.get());
    list->pushComputeConstants(0, &modifyCB, 0, sizeof(modifyCB));
    list->bindComputeDescriptorSet(modifySet->descriptorSet.get(), 0);
    list->dispatch(groupsFor(modifyCB.modifyCount), 1, 1);
    // Returns the positions to read access for the draws that follow.
    barrier.accessBits = rhi::RenderBufferAccess::READ;
    list->insertBarriers(rhi::RenderBarrierStage::GRAPHICS, &barrier, 1, nullptr, 0);
  }
}

}  // namespace render
