/*
 * Draws one triangle with each requested uber pipeline on a second device and a background thread,
 * so that a driver which compiles shaders at the first draw has done so before the game needs
 * them. startUberWarmUp decides from the device type and a marker file whether a run is needed,
 * and starts it. run then makes the device, prepares one set of resources shared by the draws, and
 * goes through the pipelines, looking for a stop request before each. The marker is written only
 * after the last draw, so a stopped or failed run leaves no record of itself.
 */
#include "render/uber_warm_up.h"

#include <xxhash.h>

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/input_file.h"
#include "platform/safe_write.h"
#include "platform/time.h"
#include "render/descriptor_sets.h"
#include "render/fixed_descriptor_sets.h"
#include "render/sampler_set.h"
#include "render/thread_naming.h"
#include "render/texture_specs.h"
#include "render/workload_records.h"

namespace render {
namespace {

using rhi::RenderTextureLayout;

// Far below any game target; the driver's compiled shaders do not depend on
// the size.
constexpr std::uint32_t kTargetSize = 8;

// The seed carries the hash so far: feeding the vertex result in as the seed for the pixel code
// gives one value that depends on both blobs and on their order.
std::uint64_t hashCode(std::uint64_t seed, const ShaderBlob& blob, rhi::RenderShaderFormat format) {
  return XXH3_64bits_withSeed(blob.bytes(format), static_cast<std::size_t>(blob.size(format)), seed);
}

// Everything one draw of an uber pipeline binds, made on the second device the
// way a game frame's framebuffer pair has it: colour and depth targets of the
// game's formats and sample count, set 0 with the per-workload buffers and the
// renderer's immutable samplers, one texture array seen as sets 1 and 2, and
// set 3 with the framebuffer parameters, a background colour and the
// placeholder depth a pair binds while it writes depth. Members are declared
// in creation order, so that each goes before what it was made from and the
// device last; every list has finished on the GPU when it goes.
class WarmUpDevice {
 public:
  // Takes over the device but makes nothing on it yet. prepare must have returned null before the
  // first draw, which uses the list, framebuffer and sets without testing them.
  WarmUpDevice(std::unique_ptr<rhi::RenderDevice> made, const UberWarmUp::Setup& setup)
      : device(std::move(made)), format(setup.format), multisampling(setup.multisampling),
        highPrecision(setup.highPrecision) {}
  // Makes and fills what every draw binds; the reason when it could not.
  const char* prepare();
  // False when the device could not make the pipeline.
  bool draw(std::uint32_t pipelineIndex);

 private:
  rhi::RenderBuffer* buffer(const void* data, std::uint64_t bytes, rhi::RenderBufferFlags flags);
  rhi::RenderTexture* texture(const rhi::RenderTextureSpec& spec);
  void submitAndWait();

  std::unique_ptr<rhi::RenderDevice> device;
  rhi::RenderShaderFormat format;
  rhi::RenderMultisampling multisampling;
  bool highPrecision;
  SamplerSet linear, nearest;
  std::unique_ptr<rhi::RenderPipelineLayout> layout;
  std::unique_ptr<rhi::RenderShader> vertexShader, pixelShader;
  std::unique_ptr<rhi::RenderCommandQueue> queue;
  std::unique_ptr<rhi::RenderCommandList> list;
  std::unique_ptr<rhi::RenderCommandFence> fence;
  std::vector<std::unique_ptr<rhi::RenderTexture>> textures;
  std::vector<std::unique_ptr<rhi::RenderFramebuffer>> framebuffers;
  std::vector<std::unique_ptr<rhi::RenderTextureView>> views;
  std::vector<std::unique_ptr<rhi::RenderBuffer>> buffers;
  std::vector<std::vector<std::uint8_t>> contents;  // each buffer's bytes until they are copied in
  std::unique_ptr<FramebufferRendererDescriptorSet> mainSet;
  std::unique_ptr<TextureArrayDescriptorSet> textureSet;
  std::unique_ptr<FramebufferParamsDescriptorSet> paramsSet;
  std::unique_ptr<rhi::RenderPipeline> pipeline;

  // Borrowed from textures and framebuffers, which own the objects. They stay valid while those
  // vectors grow, because only the owning pointers move.
  rhi::RenderTexture* colorTarget = nullptr;
  rhi::RenderTexture* depthTarget = nullptr;
  rhi::RenderFramebuffer* framebuffer = nullptr;
  rhi::RenderVertexBufferView vertexViews[3];
  rhi::RenderIndexBufferView indexView;
};

// Appends to buffers and contents together, so that contents[i] holds the bytes of buffers[i]. The
// device may return null here; it is stored all the same, for prepare to find in its one check. A
// 4-byte texel gets a 256-byte buffer, while 300 bytes would stay 300. The data is copied, so it
// need not outlive the call, and null data means all zeros.
rhi::RenderBuffer* WarmUpDevice::buffer(const void* data, std::uint64_t bytes, rhi::RenderBufferFlags flags) {
  // A whole record of every table the shaders index, zeroed past the data.
  const std::uint64_t size = std::max<std::uint64_t>(bytes, 256);
  // The upload heap is what lets prepare map each buffer and write it from the CPU, without a copy
  // on the GPU.
  buffers.push_back(device->createBuffer(rhi::RenderBufferSpec{size, rhi::RenderHeapType::UPLOAD, flags, false}));
  const auto* from = static_cast<const std::uint8_t*>(data);
  contents.emplace_back(size, std::uint8_t{0});
  if (from != nullptr) std::copy(from, from + bytes, contents.back().begin());
  return buffers.back().get();
}

// A null texture is stored too, so the result must not be used before prepare has checked the
// whole vector.
rhi::RenderTexture* WarmUpDevice::texture(const rhi::RenderTextureSpec& spec) {
  textures.push_back(device->createTexture(spec));
  return textures.back().get();
}

// Blocks until the GPU has finished the list. That is what allows the single list to be recorded
// again, and the pipeline and other objects it used to be destroyed afterwards.
void WarmUpDevice::submitAndWait() {
  list->endRecording();
  const rhi::RenderCommandList* lists[] = {list.get()};
  queue->submitCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
  queue->waitForFence(fence.get());
}

// Works in a fixed order: make the objects, check them all at once, fill the buffers, make
// framebuffers and views, write the descriptors, then submit one list that initialises the
// textures. Null means success; any other result is text for run's failure message.
const char* WarmUpDevice::prepare() {
  const UberShaderCode code = uberShaderCode(format, multisampling.sampleCount);
  if (code.vertex == nullptr) return "this build has no uber shaders for the device";
  // The layout and the main set are both built from these two sampler sets, so they are filled
  // first.
  createRendererSamplerSets(device.get(), linear, nearest);
  layout = createRasterPipelineLayout(device.get(), {&linear, &nearest, highPrecision});
  auto shader = [&](const ShaderBlob& blob) {
    return device->createShader(blob.bytes(format), blob.size(format), blob.entryPoint, format);
  };
  vertexShader = shader(*code.vertex);
  pixelShader = shader(*code.pixel);
  queue = device->createCommandQueue(rhi::RenderCommandListType::DIRECT);
  // Without a queue the list stays null, and the check of the list further down reports that case
  // as well.
  if (queue != nullptr) list = queue->createCommandList();
  fence = device->createCommandFence();

  // highPrecision goes into this format, the pipeline layout and describeUberPipeline alike; the
  // three must agree for the pipelines to fit the target.
  const rhi::RenderFormat colorFormat = colorBufferFormat(highPrecision);
  // Colour and depth take the same multisampling because they are attachments of one framebuffer,
  // and the pipelines are described with it too.
  colorTarget = texture(texture2DSpec(kTargetSize, kTargetSize, colorFormat, rhi::RenderTextureFlag::RENDER_TARGET,
                                      multisampling));
  depthTarget = texture(texture2DSpec(kTargetSize, kTargetSize, depthBufferFormat(),
                                      rhi::RenderTextureFlag::DEPTH_TARGET, multisampling));
  // What a pair reads back: the resolved colour and, while it writes depth,
  // the renderer's placeholder depth of the target's sample count.
  rhi::RenderTexture* background =
      texture(texture2DSpec(kTargetSize, kTargetSize, colorFormat, rhi::RenderTextureFlag::RENDER_TARGET));
  rhi::RenderTexture* placeholderDepth =
      texture(texture2DSpec(4, 4, depthBufferFormat(), rhi::RenderTextureFlag::DEPTH_TARGET, multisampling));
  // A decoded texture of the texture cache in the array's first slot.
  rhi::RenderTexture* sampled = texture(texture2DSpec(1, 1, rhi::RenderFormat::R8G8B8A8_UNORM));

  FrameParams frame;
  FramebufferParams params;
  // Matches the viewport that draw sets: 8 by 8 pixels at a scale of 1.
  params.resolution[0] = params.resolution[1] = float(kTargetSize);
  params.resolutionScale[0] = params.resolutionScale[1] = 1.0f;
  // The draw is a single instance, so one value-initialised record is made for each of these
  // tables.
  const RenderIndices indices{};
  const RDPParams rdp{};
  const RDPTile rdpTile{};
  const GPUTile gpuTile{};
  const RenderParams key{};
  const rhi::RenderBufferFlags storage = rhi::RenderBufferFlag::STORAGE;
  rhi::RenderBuffer* frameBuffer = buffer(&frame, sizeof(frame), rhi::RenderBufferFlag::CONSTANT);
  rhi::RenderBuffer* paramsBuffer = buffer(&params, sizeof(params), rhi::RenderBufferFlag::CONSTANT);
  rhi::RenderBuffer* indexRecords = buffer(&indices, sizeof(indices), storage);
  rhi::RenderBuffer* rdpRecords = buffer(&rdp, sizeof(rdp), storage);
  rhi::RenderBuffer* rdpTiles = buffer(&rdpTile, sizeof(rdpTile), storage);
  rhi::RenderBuffer* gpuTiles = buffer(&gpuTile, sizeof(gpuTile), storage);
  rhi::RenderBuffer* keys = buffer(&key, sizeof(key), storage);
  // One triangle over the target's upper-left half, as the RSP's triangles
  // come: screen positions, an index buffer.
  const float positions[] = {0, 0, 0.5f, 1, float(kTargetSize), 0, 0.5f, 1, 0, float(kTargetSize), 0.5f, 1};
  // Two floats for each of the three vertices, all zero. Positions and colours have four floats
  // per vertex.
  const float texcoords[6] = {};
  const float vertexColors[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const std::uint32_t faceIndices[] = {0, 1, 2};
  // The order of the views is the slot order: position, texture coordinate, colour. It has to
  // match kRasterInputSlots, which draw binds along with them.
  vertexViews[0] = {buffer(positions, sizeof(positions), rhi::RenderBufferFlag::VERTEX), sizeof(positions)};
  vertexViews[1] = {buffer(texcoords, sizeof(texcoords), rhi::RenderBufferFlag::VERTEX), sizeof(texcoords)};
  vertexViews[2] = {buffer(vertexColors, sizeof(vertexColors), rhi::RenderBufferFlag::VERTEX), sizeof(vertexColors)};
  // The format must match the type of faceIndices, 32-bit unsigned.
  indexView = {buffer(faceIndices, sizeof(faceIndices), rhi::RenderBufferFlag::INDEX), sizeof(faceIndices),
               rhi::RenderFormat::R32_UINT};
  // All four 8-bit channels at 255: one opaque white texel, copied into the sampled texture below.
  const std::uint32_t texel = 0xFFFFFFFFu;
  rhi::RenderBuffer* staging = buffer(&texel, sizeof(texel), rhi::RenderBufferFlag::NONE);

  mainSet = std::make_unique<FramebufferRendererDescriptorSet>(linear, nearest, device.get());
  // The array as the first frames size it: room for one texture.
  textureSet = std::make_unique<TextureArrayDescriptorSet>(device.get(), 1);
  paramsSet = std::make_unique<FramebufferParamsDescriptorSet>(device.get());

  // A device that failed to make an object has said so in its own line.
  const bool made = layout && vertexShader && pixelShader && list && fence && mainSet->descriptorSet &&
                    textureSet->descriptorSet && paramsSet->descriptorSet &&
                    std::all_of(textures.begin(), textures.end(), [](const auto& t) { return t != nullptr; }) &&
                    std::all_of(buffers.begin(), buffers.end(), [](const auto& b) { return b != nullptr; });
  // Up to here any of these objects may be null; mapping, descriptor writes and recording start
  // only past this check.
  if (!made) return "the second device could not make what the draws bind";
  for (std::size_t i = 0; i < buffers.size(); i++) {
    void* mapped = buffers[i]->mapMemory();
    if (mapped == nullptr) return "the second device could not map a buffer";
    // contents[i] has the padded size the buffer was created with, so the zeros after the data are
    // written too.
    std::memcpy(mapped, contents[i].data(), contents[i].size());
    buffers[i]->unmapMemory();
  }
  // The buffers hold the bytes now. A buffer added after this point would not be filled by the
  // loop above.
  contents.clear();

  const rhi::RenderTexture* colors[] = {colorTarget};
  rhi::RenderFramebufferSpec pair;
  pair.colorAttachments = colors;
  pair.colorAttachmentsCount = 1;
  pair.depthAttachment = depthTarget;
  // Element 0 is the framebuffer that draw binds; elements 1 and 2 serve only to clear the
  // background and the placeholder depth below.
  framebuffers.push_back(device->createFramebuffer(pair));
  framebuffer = framebuffers.back().get();
  const rhi::RenderTexture* backgroundColors[] = {background};
  rhi::RenderFramebufferSpec backgroundSpec;
  backgroundSpec.colorAttachments = backgroundColors;
  backgroundSpec.colorAttachmentsCount = 1;
  framebuffers.push_back(device->createFramebuffer(backgroundSpec));
  rhi::RenderFramebufferSpec placeholderSpec;
  placeholderSpec.depthAttachment = placeholderDepth;
  framebuffers.push_back(device->createFramebuffer(placeholderSpec));
  if (!std::all_of(framebuffers.begin(), framebuffers.end(), [](const auto& f) { return f != nullptr; }))
    return "the second device could not make the draws' framebuffers";
  // The descriptor writes below refer to these by position: views[0] is the background colour,
  // views[1] the placeholder depth.
  views.push_back(viewOf(*background, colorFormat));
  views.push_back(viewOf(*placeholderDepth, depthBufferFormat()));

  // Binds a table as a structured buffer starting at its first element. The stride must be the
  // size of the record type, or the shader would step through the table wrongly.
  auto structured = [&](std::uint32_t index, const rhi::RenderBuffer* b, std::uint32_t stride) {
    const rhi::RenderBufferStructuredView view{stride, 0};
    mainSet->descriptorSet->writeBuffer(index, b, 0, &view, nullptr);
  };
  mainSet->descriptorSet->writeBuffer(mainSet->FrParams, frameBuffer, sizeof(FrameParams), nullptr, nullptr);
  structured(mainSet->instanceRenderIndices, indexRecords, sizeof(RenderIndices));
  structured(mainSet->instanceRDPParams, rdpRecords, sizeof(RDPParams));
  structured(mainSet->RDPTiles, rdpTiles, sizeof(RDPTile));
  structured(mainSet->GPUTiles, gpuTiles, sizeof(GPUTile));
  structured(mainSet->DynamicRenderParams, keys, sizeof(RenderParams));
  textureSet->descriptorSet->writeTexture(textureSet->gTextures, sampled, RenderTextureLayout::SHADER_READ);
  rhi::RenderDescriptorSet* set3 = paramsSet->descriptorSet.get();
  set3->writeBuffer(paramsSet->FbParams, paramsBuffer, sizeof(FramebufferParams), nullptr, nullptr);
  // The layouts given in these writes are the ones the barriers at the end of the list below leave
  // the textures in. The two have to be changed together.
  set3->writeTexture(paramsSet->backgroundColor, background, RenderTextureLayout::SHADER_READ, views[0].get());
  set3->writeTexture(paramsSet->gBackgroundDepth, placeholderDepth, RenderTextureLayout::DEPTH_READ, views[1].get());

  // Every texture the draws read holds defined values before they do.
  list->beginRecording();
  const rhi::RenderTextureBarrier toWrite[] = {{sampled, RenderTextureLayout::COPY_DEST},
                                               {background, RenderTextureLayout::COLOR_WRITE},
                                               {placeholderDepth, RenderTextureLayout::DEPTH_WRITE}};
  // Both stages are named because the list goes on with a copy into the sampled texture and clears
  // of the other two.
  list->insertBarriers(rhi::RenderBarrierStage::GRAPHICS | rhi::RenderBarrierStage::COPY, nullptr, 0, toWrite, 3);
  list->copyTextureRegion(rhi::RenderTextureCopyLocation::Subresource(sampled),
                          rhi::RenderTextureCopyLocation::PlacedFootprint(staging, rhi::RenderFormat::R8G8B8A8_UNORM,
                                                                          1, 1, 1, 1));
  list->bindFramebuffer(framebuffers[1].get());
  list->clearColorAttachment(0, rhi::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
  list->bindFramebuffer(framebuffers[2].get());
  // Clears to 1.0, the far end of the 0 to 1 depth range that draw's viewport uses.
  list->clearDepthAttachment(true, false, 1.0f, 0);
  // The textures stay in these layouts for every later draw; draw itself moves only its own colour
  // and depth targets.
  const rhi::RenderTextureBarrier toRead[] = {{sampled, RenderTextureLayout::SHADER_READ},
                                              {background, RenderTextureLayout::SHADER_READ},
                                              {placeholderDepth, RenderTextureLayout::DEPTH_READ}};
  list->insertBarriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, toRead, 3);
  // Once this returns, the texel copy and clears are done and the list is free for the first draw.
  submitAndWait();
  return nullptr;
}

// Makes one pipeline and takes it through a whole submitted draw, since making it alone would not
// bring a driver to compile what it leaves until the first draw. Each call is complete in itself:
// it clears the targets again and waits for the GPU, so the order of the indices does not matter
// here.
bool WarmUpDevice::draw(std::uint32_t pipelineIndex) {
  // The pipeline before it is gone: the list that used it has finished.
  pipeline.reset();
  // Layout and shaders are the same objects for every index; what sets one pipeline apart comes
  // from this description.
  RasterPipelineDescription d = describeUberPipeline(pipelineIndex, highPrecision, multisampling);
  d.device = device.get();
  d.pipelineLayout = layout.get();
  d.vertexShader = vertexShader.get();
  d.pixelShader = pixelShader.get();
  createRasterPipeline(pipeline, d);
  // The reset above makes this test meaningful: a pipeline left from the previous call could
  // otherwise pass for the new one.
  if (pipeline == nullptr) return false;

  list->beginRecording();
  const rhi::RenderTextureBarrier targets[] = {{colorTarget, RenderTextureLayout::COLOR_WRITE},
                                               {depthTarget, RenderTextureLayout::DEPTH_WRITE}};
  list->insertBarriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, targets, 2);
  list->bindFramebuffer(framebuffer);
  const rhi::RenderViewport viewport{0, 0, float(kTargetSize), float(kTargetSize), 0, 1};
  const rhi::RenderRect scissor{0, 0, std::int32_t(kTargetSize), std::int32_t(kTargetSize)};
  list->setViewports(&viewport, 1);
  list->setScissors(&scissor, 1);
  // Clearing both targets means the draw does not depend on what an earlier pipeline left in them.
  list->clearColorAttachment(0, rhi::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
  list->clearDepthAttachment(true, false, 1.0f, 0);
  list->bindGraphicsLayout(layout.get());
  list->bindGraphicsDescriptorSet(mainSet->descriptorSet.get(), 0);
  list->bindGraphicsDescriptorSet(textureSet->descriptorSet.get(), 1);
  list->bindGraphicsDescriptorSet(textureSet->descriptorSet.get(), 2);
  list->bindGraphicsDescriptorSet(paramsSet->descriptorSet.get(), 3);
  list->bindVertexBuffers(0, vertexViews, 3, kRasterInputSlots);
  list->bindIndexBuffer(&indexView);
  list->bindPipeline(pipeline.get());
  const RasterParams constants;
  list->pushGraphicsConstants(0, &constants, 0, sizeof(constants));
  // Three indices and one instance, with every offset at zero: exactly the triangle built in
  // prepare.
  list->drawIndexedInstanced(3, 1, 0, 0, 0);
  // When this returns the GPU has executed the draw, so run counts finished draws and not merely
  // submitted ones.
  submitAndWait();
  return true;
}

}  // namespace

// Holds for devices of type CPU, where shaders run on the processor. For other types
// startUberWarmUp returns null.
bool compilesShadersAtFirstDraw(const rhi::RenderDeviceDescription& device) {
  return device.type == rhi::RenderDeviceType::CPU;
}

// Builds the one line of text that stands for a completed run. A different device, driver, cache
// id, shader code, sample setup or colour precision gives another line, and so another warm-up.
// The list of pipeline indices is not part of it.
std::string uberWarmUpIdentity(const rhi::RenderDeviceDescription& device, rhi::RenderShaderFormat format,
                               const UberShaderCode& code, const rhi::RenderMultisampling& multisampling,
                               bool highPrecision) {
  std::uint64_t shaders = 0;
  if (code.vertex != nullptr) shaders = hashCode(shaders, *code.vertex, format);
  if (code.pixel != nullptr) shaders = hashCode(shaders, *code.pixel, format);
  // Sixteen bytes as two hex digits each, plus the terminator. Each call writes its digits at 2 *
  // i and a zero that the next call overwrites: a byte 0x0a at i = 3 puts "0a" at positions 6 and
  // 7.
  char cache[33];
  for (int i = 0; i < 16; i++) std::snprintf(cache + 2 * i, 3, "%02x", device.pipelineCacheId[i]);
  // Sample locations are part of the pipelines' state, and so of the
  // driver's compiled shaders.
  const std::uint64_t locations =
      multisampling.sampleLocationsEnabled
          ? XXH3_64bits(multisampling.sampleLocations, sizeof(multisampling.sampleLocations))
          : 0;
  // The fields are short or of fixed width, so the line stays well below 256 characters and is not
  // cut off.
  char line[256];
  std::snprintf(line, sizeof line,
                "vendor %04x device %04x driver %016" PRIx64 " cache %s shaders %016" PRIx64
                " samples %u locations %016" PRIx64 " colour %s\n",
                device.vendor, device.deviceId, device.driverVersion, cache, shaders, multisampling.sampleCount,
                locations, highPrecision ? "high" : "standard");
  return line;
}

// True only when the file holds exactly the identity, newline included. A file that is missing,
// unreadable or different gives false, which leads to another warm-up and not to an error.
bool uberWarmUpRecorded(const std::filesystem::path& marker, std::string_view identity) {
  platform::fs::InputFile file;
  // A file of another size is another record (or none), whatever it holds.
  if (!file.open(marker) || file.size() != std::int64_t(identity.size())) return false;
  std::string text(static_cast<std::size_t>(file.size()), '\0');
  if (!file.read_all(std::as_writable_bytes(std::span(text.data(), text.size())))) return false;
  return text == identity;
}

// The thread uses this object through its captured pointer, and destroying a std::thread that is
// still joinable ends the program, so the thread is joined first.
UberWarmUp::~UberWarmUp() { stop(); }

// Starts at most one run per object: after the first call state is no longer NotStarted, even when
// the thread has been joined. Later calls do nothing.
void UberWarmUp::start(Setup setup) {
  if (thread.joinable() || state.load() != Outcome::NotStarted) return;
  // Set before the thread exists, so that it cannot overwrite the outcome of a run that ends
  // quickly.
  state.store(Outcome::Running);
  // The setup moves into the thread's own callable, which keeps it alive for as long as run refers
  // to it.
  thread = std::thread([this, setup = std::move(setup)] { run(setup); });
}

// Signals first and waits second. run looks for the request only between steps, so this can block
// until the device creation, prepare or draw under way has ended.
void UberWarmUp::stop() {
  gameStarted();
  join();
}

// Does nothing before start or after an earlier join. Called without a stop request, it waits for
// the run to end by itself.
void UberWarmUp::join() {
  if (thread.joinable()) thread.join();
}

// The body of the thread. Every way out stores Completed, Stopped or Failed, but does so before
// the local WarmUpDevice is destroyed. Seeing an outcome therefore does not mean that the second
// device is gone; only join guarantees that.
void UberWarmUp::run(const Setup& setup) {
  nameCurrentThread("Render Warm-Up");
  // Set before the device exists: where new threads inherit it (Linux), the
  // driver's threads for the device run below the launcher and the game too.
  applyThreadPriority(kBelowNormalPriority);
  const std::int64_t began = platform::time::monotonic_ns();
  // Failure is not fatal to the caller: it is logged and stored, and no marker is written, so a
  // later start tries again.
  auto fail = [&](const char* why) {
    std::fprintf(stderr, "[ZVK] shader warm-up: %s; the game's first draws compile the shaders themselves\n", why);
    state.store(Outcome::Failed);
  };
  if (setup.renderInterface == nullptr) return fail("no graphics interface");
  // The name comes from the game's own device, so the second device is asked for under the same
  // name.
  std::unique_ptr<rhi::RenderDevice> made = setup.renderInterface->createDevice(setup.deviceName);
  if (!made) return fail("no second device could be made");
  WarmUpDevice warm(std::move(made), setup);
  // Skips the work of prepare when the request came while the device was being made.
  if (stopRequested.load()) return state.store(Outcome::Stopped);
  if (const char* why = warm.prepare()) return fail(why);
  for (const std::uint32_t index : setup.pipelines) {
    // With three pipelines and a request during the second draw, that draw still finishes, draws
    // reads 2 and the run ends as Stopped. A request during the last draw is no longer seen: the
    // run completes and writes its marker.
    if (stopRequested.load()) {
      std::fprintf(stderr, "[ZVK] shader warm-up stopped after %u of %zu draws\n", draws.load(),
                   setup.pipelines.size());
      return state.store(Outcome::Stopped);
    }
    // One pipeline that cannot be made ends the whole run, and the remaining indices are not
    // tried.
    if (!warm.draw(index)) return fail("the second device could not make an uber pipeline");
    // Counted before the callback runs, so afterDraw already sees its own draw in the count.
    draws.fetch_add(1);
    // Runs on the warm-up thread, and the next draw waits for it to return.
    if (setup.afterDraw) setup.afterDraw(index);
  }
  // An empty path means that no record is wanted.
  if (!setup.marker.empty()) {
    int error = 0;
    // A marker that cannot be written costs only a repeated warm-up; the outcome is still
    // Completed, because the draws were made.
    if (!platform::fs::safe_write(setup.marker, setup.identity, &error)) {
      std::fprintf(stderr, "[ZVK] shader warm-up: %s could not be written (error %d); the next start warms up again\n",
                   setup.marker.c_str(), error);
    }
  }
  // The time covers device creation and the marker as well as the draws. The clock counts
  // nanoseconds: 2500000000 prints as 2.5 s.
  std::fprintf(stderr, "[ZVK] shader warm-up: drew the uber pipelines (%zu) in %.1f s\n", setup.pipelines.size(),
               double(platform::time::monotonic_ns() - began) / 1e9);
  // Stored last, so whoever sees Completed can rely on the attempt to write the marker being over.
  state.store(Outcome::Completed);
}

// Returns null when there is nothing to do: no interface, a device that does not compile at the
// first draw, no uber shaders for its format, or a marker that already matches. Otherwise the
// thread is running on return, and the caller owns the object that stops and joins it.
std::unique_ptr<UberWarmUp> startUberWarmUp(rhi::RenderInterface* renderInterface, const rhi::RenderDevice& device,
                                            const rhi::RenderMultisampling& multisampling, bool highPrecision,
                                            const std::filesystem::path& marker,
                                            std::span<const std::uint32_t> pipelines) {
  const rhi::RenderDeviceDescription& description = device.deviceDescription();
  if (renderInterface == nullptr || !compilesShadersAtFirstDraw(description)) return nullptr;
  const rhi::RenderShaderFormat format = renderInterface->interfaceCapabilities().shaderFormat;
  const UberShaderCode code = uberShaderCode(format, multisampling.sampleCount);
  // Tested here as well as in prepare, so that no thread or second device is made for a format
  // without shaders.
  if (code.vertex == nullptr) return nullptr;
  UberWarmUp::Setup setup;
  setup.identity = uberWarmUpIdentity(description, format, code, multisampling, highPrecision);
  // With an empty marker path there is nothing to compare, so the warm-up runs at every start.
  if (!marker.empty() && uberWarmUpRecorded(marker, setup.identity)) return nullptr;
  // Held as a plain pointer and used on the thread, so the interface must outlive the run.
  setup.renderInterface = renderInterface;
  setup.deviceName = description.name;
  setup.format = format;
  setup.multisampling = multisampling;
  setup.highPrecision = highPrecision;
  // Copied because the span only borrows the caller's indices, which may be gone while the thread
  // still runs.
  setup.pipelines.assign(pipelines.begin(), pipelines.end());
  setup.marker = marker;
  // The object lives on the heap, so the address captured by the thread stays the same when
  // ownership passes to the caller.
  auto warmUp = std::make_unique<UberWarmUp>();
  warmUp->start(std::move(setup));
  return warmUp;
}

}  // namespace render
