/*
 * Moves a workload's CPU streams to the GPU and provides the buffers that GPU passes write their
 * results into. uploadDrawStreams describes each upload with the ranges set by countDrawStreams,
 * so the counting must come first, and queues the list on the upload worker. growDrawBuffers sizes
 * the output buffers from the vertex and face-test counts. drawBuffersMade then reads the same
 * upload list and the outputs to tell whether the device provided everything a draw needs.
 */
#include "render/command_worker.h"
#include "render/workload.h"
#include "render/unmade_notice.h"

namespace render {

namespace {
using rhi::RenderFormat;
namespace Flag = rhi::RenderBufferFlag;

// Describes one upload without copying data. source points into the vector, so the stream must not
// reallocate while the upload is pending. first and end count elements and stride is the size of
// one element in bytes.
template <typename T>
BufferUpload streamUpload(const std::vector<T>& stream, const Workload::UploadRange& range, std::uint64_t stride,
                          rhi::RenderBufferFlags usage, UploadViewFormats views, UploadDestination& destination) {
  BufferUpload u;
  u.source = stream.data();
  u.first = range.first;
  u.end = range.end;
  u.stride = stride;
  u.usage = usage;
  u.viewFormats = views;
  u.destination = &destination;
  return u;
}

// Rounds up to a multiple of 256: 1 gives 256, 256 stays and 257 gives 512. Zero stays zero, which
// growDrawBuffers handles itself.
std::uint64_t roundUp256(std::uint64_t bytes) { return (bytes + 255) / 256 * 256; }
}  // namespace

void Workload::uploadDrawStreams(CommandWorker* worker, BufferUploadWorker* uploadWorker) {
  const bool raytracing = worker->device->deviceCapabilities().raytracing;
  const auto& r = uploadRanges;
  auto& b = bufferSets;
  // The list is a member, so its memory is reused and drawBuffersMade can go through the same
  // destinations later.
  std::vector<BufferUpload>& u = drawStreamUploads;
  u.clear();
  const rhi::RenderBufferFlags indexed = Flag::STORAGE | Flag::FORMATTED;
  u.push_back(streamUpload(positions, r[kPositionsRange], 4, Flag::FORMATTED, {RenderFormat::R32_FLOAT}, b[kPositionsSet]));
  u.push_back(streamUpload(velocities, r[kVelocitiesRange], 4, Flag::FORMATTED, {RenderFormat::R32_FLOAT}, b[kVelocitiesSet]));
  u.push_back(streamUpload(texcoords, r[kTexcoordsRange], 4, Flag::FORMATTED, {RenderFormat::R32_FLOAT}, b[kTexcoordsSet]));
  u.push_back(streamUpload(texcoordVelocities, r[kTexcoordVelocitiesRange], 4, Flag::FORMATTED, {RenderFormat::R32_FLOAT},
                           b[kTexcoordVelocitiesSet]));
  // One buffer read both as colours and as signed normals.
  u.push_back(streamUpload(colorsNormals, r[kColorsNormalsRange], 1, indexed, {RenderFormat::R8_UINT, RenderFormat::R8_SINT},
                           b[kColorsNormalsSet]));
  u.push_back(streamUpload(viewProjIndices, r[kViewProjIndicesRange], 2, indexed, {RenderFormat::R16_UINT},
                           b[kViewProjIndicesSet]));
  u.push_back(streamUpload(worldIndices, r[kWorldIndicesRange], 2, indexed, {RenderFormat::R16_UINT}, b[kWorldIndicesSet]));
  u.push_back(streamUpload(fogIndices, r[kFogIndicesRange], 2, indexed, {RenderFormat::R16_UINT}, b[kFogIndicesSet]));
  u.push_back(streamUpload(lightIndices, r[kLightIndicesRange], 2, indexed, {RenderFormat::R16_UINT}, b[kLightIndicesSet]));
  u.push_back(streamUpload(lightCounts, r[kLightCountsRange], 1, indexed, {RenderFormat::R8_UINT}, b[kLightCountsSet]));
  u.push_back(streamUpload(lookAtIndices, r[kLookAtIndicesRange], 2, indexed, {RenderFormat::R16_UINT}, b[kLookAtIndicesSet]));
  // Has no view format, since it is bound as an index buffer or read as plain storage. With
  // raytracing it also feeds acceleration structures, and that usage has to be asked for when the
  // buffer is made.
  u.push_back(streamUpload(faceIndices, r[kFaceIndicesRange], 4,
                           Flag::INDEX | Flag::STORAGE | (raytracing ? Flag::ACCELERATION_STRUCTURE_INPUT : Flag::NONE), {},
                           b[kFaceIndicesSet]));
  u.push_back(streamUpload(modifyPositions, r[kModifyPositionsRange], 4, Flag::FORMATTED, {RenderFormat::R32_UINT},
                           b[kModifyPositionsSet]));
  // These streams hold whole records, so the stride is the size of the C++ type and a change to
  // its layout also changes what the shaders read.
  u.push_back(streamUpload(rdpParams, r[kRdpParamsRange], sizeof(RDPParams), Flag::STORAGE, {}, b[kRdpParamsSet]));
  u.push_back(streamUpload(renderParams, r[kRenderParamsRange], sizeof(RenderParams), Flag::STORAGE, {}, b[kRenderParamsSet]));
  u.push_back(streamUpload(rdpTiles, r[kRdpTilesRange], sizeof(RDPTile), Flag::STORAGE, {}, b[kRdpTilesSet]));
  u.push_back(streamUpload(viewports, r[kViewportsRange], sizeof(RSPViewport), Flag::STORAGE, {}, b[kViewportsSet]));
  u.push_back(streamUpload(fogs, r[kFogsRange], sizeof(RSPFog), Flag::STORAGE, {}, b[kFogsSet]));
  u.push_back(streamUpload(lights, r[kLightsRange], sizeof(RSPLight), Flag::STORAGE, {}, b[kLightsSet]));
  u.push_back(streamUpload(lookAts, r[kLookAtsRange], sizeof(RSPLookAt), Flag::STORAGE, {}, b[kLookAtsSet]));
  // The triangle streams go straight to the vertex input, so they need neither storage usage nor a
  // view.
  u.push_back(streamUpload(triPositions, r[kTriPositionsRange], 4, Flag::VERTEX, {}, b[kTriPositionsSet]));
  u.push_back(streamUpload(triTexcoords, r[kTriTexcoordsRange], 4, Flag::VERTEX, {}, b[kTriTexcoordsSet]));
  u.push_back(streamUpload(triColors, r[kTriColorsRange], 4, Flag::VERTEX, {}, b[kTriColorsSet]));
  uploadWorker->queueUploads(worker, u);
}

// Tells whether a draw can be recorded: each destination needs its buffer and all its views, and
// each output its buffer. It relies on the list left by uploadDrawStreams. The two transform sets
// are not in that list, so they are tested by name.
bool Workload::drawBuffersMade() const {
  auto made = [](const UploadDestination& d) {
    if (d.gpuBuffer == nullptr) return false;
    for (const auto& view : d.formattedViews)
      if (view == nullptr) return false;
    return true;
  };
  for (const BufferUpload& upload : drawStreamUploads)
    if (upload.destination != nullptr && !made(*upload.destination)) return false;
  if (!made(bufferSets[kViewProjTransformsSet]) || !made(bufferSets[kWorldTransformsSet])) return false;
  for (const OutputBuffer& out : outputBuffers)
    if (out.buffer == nullptr) return false;
  return true;
}

// Makes sure each output buffer can hold this workload, and keeps those that are already large
// enough. A replaced buffer starts without its old contents.
void Workload::growDrawBuffers(rhi::RenderDevice* device) {
  const bool raytracing = device->deviceCapabilities().raytracing;
  const std::uint64_t n = vertexCount();
  const std::uint64_t m = faceTestCount;
  // GPU passes write these buffers, so they are shader-writable.
  const rhi::RenderBufferFlags written = Flag::STORAGE | Flag::UNORDERED_ACCESS;
  struct Need {
    std::uint64_t bytes;
    rhi::RenderBufferFlags usage;
  };
  // Rows follow the index order of outputBuffers. The first six grow with the vertex count and the
  // last with the face-test count, at four bytes per face test.
  const Need needs[kOutputBufferCount] = {
      {16 * n, Flag::VERTEX | written},
      {8 * n, Flag::VERTEX | written},
      {16 * n, Flag::VERTEX | written},
      {16 * n, written | (raytracing ? Flag::ACCELERATION_STRUCTURE_INPUT : Flag::NONE)},
      {16 * n, written},
      {16 * n, written},
      {4 * m, Flag::INDEX | written},
  };
  for (std::size_t i = 0; i < kOutputBufferCount; ++i) {
    OutputBuffer& out = outputBuffers[i];
    if (out.buffer && out.capacity >= needs[i].bytes) continue;
    // Half again the need, so that a slowly growing scene settles.
    out.capacity = roundUp256(needs[i].bytes * 3 / 2);
    // A workload without vertices or face tests still gets a small buffer, because drawBuffersMade
    // demands one for each output.
    if (out.capacity == 0) out.capacity = 256;
    out.buffer = device->createBuffer({out.capacity, rhi::RenderHeapType::DEFAULT, needs[i].usage, false});
    // The new buffer holds no results yet, so the fill mark of the old one must not survive.
    out.filled = 0;
    // Asked for again at the next workload.
    if (!checkMade(out.buffer != nullptr, out.unmadeSaid,
                   "A draw output of %llu bytes gets no buffer from the device; the game's draws are skipped until it "
                   "gets one.",
                   static_cast<unsigned long long>(out.capacity)))
      out.capacity = 0;
  }
}

}  // namespace render
