/*
 * Draws a 16 by 16 pixel quad through a chosen raster pipeline and hands the result back as
 * floats. A DrawCase enters draw, which takes pipelines from the case or from pipelineFor, uploads
 * the records the shaders read, records one command list and decodes the readback. describe turns
 * a render key into a pipeline description plus a cache key, and serves both the lazy path in
 * pipelineFor and the threaded one in prepareSpecialized. Shaders, pipelines, buffers and textures
 * stay in fixture members until TearDown, because descriptions, descriptor sets and recorded
 * commands refer to them by raw pointer.
 */
#include "raster_harness.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "render/descriptor_sets.h"
#include "render/fixed_descriptor_sets.h"
#include "render/raster_shader_compiler.h"
#include "render/raster_shaders.h"

namespace raster_test {

using namespace rhi;

// Packs the fields without masking, so each must fit its gap: c and c1 have 5 bits, a and a1 have
// 4, aa1 and ac1 have 3. A larger value would spill into its neighbour. With a = 1, c = 2 and the
// rest zero the word is 32 + 2 = 34.
std::uint32_t Combiner::ccL() const {
  return (a1 << 20) | (c1 << 15) | (aa1 << 12) | (ac1 << 9) | (a << 5) | c;
}
// Holds the remaining fields under the same no-masking rule: b and b1 have 4 bits each, the other
// eight have 3, which fills all 32 bits.
std::uint32_t Combiner::ccH() const {
  return (b1 << 28) | (b << 24) | (aa << 21) | (ac << 18) | (d1 << 15) | (ab1 << 12) | (ad1 << 9) | (d << 6) |
         (ab << 3) | ad;
}

// Zeroes every field first, then sets both shifts to 1 and the stride to 64, so a test only has to
// change what it cares about.
render::RDPTile plainTile() {
  render::RDPTile t{};
  t.shifts = 1.0f;
  t.shiftt = 1.0f;
  t.stride = 64;
  return t;
}

// Unit scales and all-ones texel masks keep the tile neutral; only the texture slot and its size
// come from the caller. The size is stored as float, while the slot stays an integer.
render::GPUTile plainGpuTile(std::uint32_t textureIndex, std::uint32_t width, std::uint32_t height) {
  render::GPUTile g{};
  g.ulScale[0] = g.ulScale[1] = 1.0f;
  g.tcScale[0] = g.tcScale[1] = 1.0f;
  g.texelMask[0] = g.texelMask[1] = 0xFFFFFFFFu;
  g.textureIndex = textureIndex;
  g.textureDimensions[0] = float(width);
  g.textureDimensions[1] = float(height);
  g.textureDimensions[2] = 1.0f;
  return g;
}

// The base fixture has to run first because everything here needs its device. The samplers must
// exist before the layout, which is created from pointers to both sets.
void RasterHarness::SetUp() {
  VulkanTest::SetUp();
  render::createSamplerSet(device.get(), linear, RenderFilter::LINEAR, false);
  render::createSamplerSet(device.get(), nearest, RenderFilter::NEAREST, false);
  layout = render::createRasterPipelineLayout(device.get(), {&linear, &nearest, false});
}

// Releases users before what they use: descriptor sets and framebuffers before textures and
// buffers, pipelines before shaders and layout, the layout before its samplers. The base call
// comes last, since all of these were created from its device.
void RasterHarness::TearDown() {
  sets.clear();
  framebuffers.clear();
  textures.clear();
  buffers.clear();
  pipelines.clear();
  programShaders.clear();
  shaders.clear();
  layout.reset();
  linear = {};
  nearest = {};
  VulkanTest::TearDown();
}

// Creates the shader on the first request for an id and returns the cached one afterwards,
// ignoring blob from then on. An id must therefore stand for one blob: describe uses 0 to 2 for
// the uber shaders and 10 plus the slot for specialized modules.
RenderShader* RasterHarness::shaderFor(int id, const render::ShaderBlob& blob) {
  auto& s = shaders[id];
  if (!s) s = device->createShader(blob.spirv, blob.spirvSize, blob.entryPoint, RenderShaderFormat::SPIRV);
  return s.get();
}

// Fills d and returns the key under which the pipeline is cached. The sample count shapes the
// pipeline but is not mixed into the key, so samples has to stay the same while cached pipelines
// are in use. It also fills the shader cache through shaderFor, so it belongs on one thread.
std::uint64_t RasterHarness::describe(const render::RenderParams& key, Form form, render::RasterPipelineDescription& d) {
  const RenderMultisampling ms{samples, {}, false};
  const bool hdr = (key.flags >> 29) & 1;
  std::uint64_t cacheKey;
  if (form == Form::Uber) {
    // The switches the renderer takes from the key to pick an uber pipeline.
    const bool copy = render::cycleType(key) == render::kCycleCopy;
    // Compare needs bit 4 of omL and a value other than 3 in bits 10 and 11; copy cycles turn both
    // compare and write off. For a non-copy key, omL = 0x30 gives compare and write, while 0xC30
    // leaves only write.
    const bool a = !copy && ((key.omL >> 4) & 1) && ((key.omL >> 10) & 3) != 3;
    const bool b = !copy && ((key.omL >> 5) & 1);
    const bool c = (key.omL >> 8) & 1;
    d.vertexShader = shaderFor(0, render::shaders::rasterUberVS);
    d.pixelShader = samples >= 2 ? shaderFor(2, render::shaders::rasterUberPSMS) : shaderFor(1, render::shaders::rasterUberPS);
    d.blendEnabled = true;
    d.noDepthClip = true;
    d.depthCompare = a;
    d.depthWrite = b;
    d.alphaAdd = c;
    d.usesHDR = hdr;
    d.multisampling = ms;
    // Only these three switches and the HDR bit separate uber pipelines, so keys that differ
    // elsewhere share one. HDR goes in at bit 8, above the index.
    cacheKey = render::UberShaderSet::pipelineIndex(a, b, c) | (std::uint64_t(hdr) << 8);
  } else {
    d = render::describeRasterPipeline(key, ms);
    const render::RasterModuleSlots slots = render::rasterModuleSlots(key.flags, samples);
    // The offset of 10 keeps module slots clear of ids 0 to 2, which the uber shaders occupy in
    // the same map.
    d.vertexShader = shaderFor(10 + int(slots.vertex), *render::specializedRasterModule(slots.vertex));
    d.pixelShader = shaderFor(10 + int(slots.pixel), *render::specializedRasterModule(slots.pixel));
    // The five key words are baked in as constants 0 to 4, so each distinct key needs its own
    // pipeline, unlike the uber form.
    d.specConstants = {{0, key.omL}, {1, key.omH}, {2, key.ccL}, {3, key.ccH}, {4, key.flags}};
    // Mixes all five words into 64 bits: omL takes the upper half and omH the lower, then the
    // others are folded in by XOR. The multiplications wrap modulo 2^64, which is well defined for
    // unsigned values and spreads ccL and flags over the whole width.
    cacheKey = (std::uint64_t(1) << 63) ^ (std::uint64_t(key.omL) << 32 | key.omH) ^
               (std::uint64_t(key.ccL) * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t(key.ccH) << 17) ^
               (std::uint64_t(key.flags) * 0xC2B2AE3D27D4EB4Full);
  }
  d.device = device.get();
  d.pipelineLayout = layout.get();
  return cacheKey;
}

// The slots are parsed once per process and shared by every later call. Initialization of function
// statics is thread-safe, and slots is declared first because parsing fills it. A failed parse is
// remembered too, and yields null each time.
const render::SpirvSpecializer* RasterHarness::programSpecializers() {
  static render::SpirvSpecializer slots[render::kRasterModuleSlotCount];
  static const bool parsed = render::parseSpecializationSPIRV(slots);
  return parsed ? slots : nullptr;
}

// Returns a pointer owned by the caches, built on first use. For Form::Program it is null when no
// shader could be built; the empty entry stays in the map, so the next call tries again.
RenderPipeline* RasterHarness::pipelineFor(const render::RenderParams& key, Form form) {
  if (form == Form::Program) {
    auto& shader = programShaders[render::hashRenderParams(key)];
    if (!shader)
      shader = render::buildSpecializedShader(device.get(), key, layout.get(), RenderShaderFormat::SPIRV,
                                              {samples, {}, false}, nullptr, programSpecializers());
    return shader ? shader->pipeline.get() : nullptr;
  }
  render::RasterPipelineDescription d;
  // describe runs even on a cache hit, because its return value is the lookup key; d is then
  // simply dropped.
  auto& p = pipelines[describe(key, form, d)];
  if (!p) render::createRasterPipeline(p, d);
  return p.get();
}

// Builds pipelines for many keys in parallel and stores them where pipelineFor will look. Existing
// entries for these keys are replaced, which ends the life of pointers handed out for them
// earlier. A repeated key is built twice and the last one is kept. Any form other than Program is
// treated as Specialized.
void RasterHarness::prepareSpecialized(const std::vector<render::RenderParams>& keys, std::uint32_t threads,
                                       Form form) {
  if (form == Form::Program) {
    // Sized up front so that each worker writes only its own element and the vector never
    // reallocates under them. The shared map is left alone until the threads have joined.
    std::vector<std::unique_ptr<render::RasterShader>> built(keys.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    const render::SpirvSpecializer* slots = programSpecializers();
    for (std::uint32_t t = 0; t < threads; t++) {
      workers.emplace_back([&] {
        // The atomic post-increment gives each index to exactly one worker. With 3 keys and 2
        // threads the indices 0, 1 and 2 are handed out, then each worker draws one more, 3 or 4,
        // and stops.
        for (std::size_t i = next++; i < keys.size(); i = next++)
          built[i] = render::buildSpecializedShader(device.get(), keys[i], layout.get(), RenderShaderFormat::SPIRV,
                                                    {samples, {}, false}, nullptr, slots);
      });
    }
    for (std::thread& w : workers) w.join();
    for (std::size_t i = 0; i < keys.size(); i++) programShaders[render::hashRenderParams(keys[i])] = std::move(built[i]);
    return;
  }
  std::vector<render::RasterPipelineDescription> descriptions(keys.size());
  std::vector<std::uint64_t> cacheKeys(keys.size());
  // Done before the threads start, since describe inserts into the shader map without a lock. The
  // workers then only read the finished descriptions.
  for (std::size_t i = 0; i < keys.size(); i++) cacheKeys[i] = describe(keys[i], Form::Specialized, descriptions[i]);
  std::vector<std::unique_ptr<RenderPipeline>> built(keys.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (std::uint32_t t = 0; t < threads; t++) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < keys.size(); i = next++) render::createRasterPipeline(built[i], descriptions[i]);
    });
  }
  for (std::thread& w : workers) w.join();
  // With zero threads these are null entries, and pipelineFor builds the pipelines on demand
  // instead.
  for (std::size_t i = 0; i < keys.size(); i++) pipelines[cacheKeys[i]] = std::move(built[i]);
}

// Returns a mapped-and-filled buffer that the fixture owns until TearDown, so recorded commands
// may refer to it. Sizes under 256 are raised to 256 and the tail is zeroed: 48 bytes of data give
// a 256-byte buffer with 208 zero bytes. Null data leaves it all zero.
RenderBuffer* RasterHarness::upload(const void* data, std::uint64_t bytes, RenderBufferFlags flags) {
  const std::uint64_t size = std::max<std::uint64_t>(bytes, 256);
  buffers.push_back(device->createBuffer(RenderBufferSpec{size, RenderHeapType::UPLOAD, flags, false}));
  void* p = buffers.back()->mapMemory();
  std::memset(p, 0, size);
  if (data != nullptr) std::memcpy(p, data, bytes);
  buffers.back()->unmapMemory();
  return buffers.back().get();
}

// Records the copies for each mip level and leaves the texture readable by shaders. data must hold
// all levels tightly packed, largest first: a 4 by 2 texture with 3 levels needs 8 + 2 + 1 = 11
// texels. Nothing is copied on the GPU until the list executes, so each staging buffer has to
// outlive this call.
RenderTexture* RasterHarness::uploadTexture(RenderCommandList& list, RenderTextureDimension dim, std::uint32_t w,
                                            std::uint32_t h, RenderFormat format, std::uint32_t texelBytes,
                                            const void* data, std::uint32_t levels) {
  RenderTextureSpec spec = rhi::texture2DSpec(w, h, format);
  spec.dimension = dim;
  spec.mipLevels = levels;
  textures.push_back(device->createTexture(spec));
  RenderTexture* t = textures.back().get();
  const RenderTextureBarrier toCopy{t, RenderTextureLayout::COPY_DEST};
  list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::uint32_t level = 0; level < levels; level++) {
    // Each side halves on its own and stops at 1, so a non-square texture keeps a valid size after
    // its short side has run out.
    const std::uint32_t lw = std::max(w >> level, 1u), lh = std::max(h >> level, 1u);
    RenderBuffer* staging = upload(bytes, std::uint64_t(lw) * lh * texelBytes, 0);
    bytes += std::uint64_t(lw) * lh * texelBytes;
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(t, level),
                           RenderTextureCopyLocation::PlacedFootprint(staging, format, lw, lh, 1, lw));
  }
  const RenderTextureBarrier toRead{t, RenderTextureLayout::SHADER_READ};
  list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
  return t;
}

// Renders the case and returns 256 pixels, row by row. form matters only when the case brings no
// passes of its own.
std::vector<Pixel> RasterHarness::draw(const DrawCase& c, Form form) {
  constexpr std::uint32_t kSize = 16;
  std::vector<const RenderPipeline*> passes = c.passes;
  if (passes.empty()) passes.push_back(pipelineFor(c.key, form));
  const bool hdr = (c.key.flags >> 29) & 1;
  const RenderFormat colorFormat = render::colorBufferFormat(hdr);
  const std::uint32_t texelBytes = hdr ? 8 : 4;

  // Per-draw records, at the indices the draw names.
  std::vector<render::RenderIndices> indices(c.renderIndex + 1);
  // The shader-side lookup starts at renderIndex, and this record leads on to instanceIndex, where
  // the RDP parameters and the key sit. Lower entries stay at their defaults. The tile count comes
  // from the case, so it is 0 when the fallback tile below is used.
  indices[c.renderIndex] = {c.instanceIndex, 0, 0, std::uint32_t(c.rdpTiles.size()), c.highlightColor};
  std::vector<render::RDPParams> rdp(c.instanceIndex + 1, render::RDPParams{});
  rdp[c.instanceIndex] = c.rdp;
  std::vector<render::RenderParams> keys(c.instanceIndex + 1);
  keys[c.instanceIndex] = c.key;
  std::vector<render::RDPTile> rdpTiles = c.rdpTiles;
  std::vector<render::GPUTile> gpuTiles = c.gpuTiles;
  // The fallbacks keep both tile buffers non-empty for their descriptors. The GPU tile names slot
  // 0 at size 1 by 1, matching the white texel uploaded when the case has no textures.
  if (rdpTiles.empty()) rdpTiles.push_back(plainTile());
  if (gpuTiles.empty()) gpuTiles.push_back(plainGpuTile(0, 1, 1));
  render::FramebufferParams fb;
  fb.resolution[0] = fb.resolution[1] = float(kSize);
  fb.resolutionScale[0] = fb.resolutionScale[1] = 1.0f;
  fb.horizontalMisalignment = c.horizontalMisalignment;

  // Two triangles over the target; rectangles come in clip space already.
  struct Corner {
    float x, y;
  };
  const Corner tl{0, 0}, tr{16, 0}, bl{0, 16}, br{16, 16};
  // Both orders cover the same two triangles along the tl to br diagonal; only the winding
  // differs, which lets a case exercise face culling.
  std::vector<Corner> corners = c.clockwise ? std::vector<Corner>{tl, tr, br, tl, br, bl}
                                            : std::vector<Corner>{tl, br, tr, tl, bl, br};
  const bool rectangle = c.key.flags & 1;
  std::vector<float> positions, uvs, colors;
  for (const Corner& k : corners) {
    // Rectangles map 0 to 16 onto -1 to 1 with y flipped, so the top left corner becomes (-1, 1)
    // and the bottom right (1, -1). Other triangles keep target pixel coordinates.
    const float x = rectangle ? k.x / 8.0f - 1.0f : k.x;
    const float y = rectangle ? 1.0f - k.y / 8.0f : k.y;
    positions.insert(positions.end(), {x, y, c.z, 1.0f});
    uvs.push_back(c.uv0[0] + (c.uv1[0] - c.uv0[0]) * k.x / 16.0f);
    uvs.push_back(c.uv0[1] + (c.uv1[1] - c.uv0[1]) * k.y / 16.0f);
    if (c.cornerColors.size() == 4) {
      // Corner colours are ordered tl, tr, bl, br: the bottom right corner picks 2 + 1 = 3. With
      // any count other than four, the single colour is used for all vertices.
      const Pixel& corner = c.cornerColors[(k.y > 0 ? 2 : 0) + (k.x > 0 ? 1 : 0)];
      colors.insert(colors.end(), corner.begin(), corner.end());
    } else {
      colors.insert(colors.end(), c.color, c.color + 4);
    }
  }
  RenderBuffer* vb[3] = {upload(positions.data(), positions.size() * 4, RenderBufferFlag::VERTEX),
                         upload(uvs.data(), uvs.size() * 4, RenderBufferFlag::VERTEX),
                         upload(colors.data(), colors.size() * 4, RenderBufferFlag::VERTEX)};

  const RenderBufferFlags sb = RenderBufferFlag::STORAGE;
  RenderBuffer* frameBuffer = upload(&c.frame, sizeof(c.frame), RenderBufferFlag::CONSTANT);
  RenderBuffer* fbBuffer = upload(&fb, sizeof(fb), RenderBufferFlag::CONSTANT);
  RenderBuffer* rdpBuffer = upload(rdp.data(), rdp.size() * sizeof(render::RDPParams), sb);
  RenderBuffer* rdpTileBuffer = upload(rdpTiles.data(), rdpTiles.size() * sizeof(render::RDPTile), sb);
  RenderBuffer* gpuTileBuffer = upload(gpuTiles.data(), gpuTiles.size() * sizeof(render::GPUTile), sb);
  RenderBuffer* indexBuffer = upload(indices.data(), indices.size() * sizeof(render::RenderIndices), sb);
  RenderBuffer* keyBuffer = upload(keys.data(), keys.size() * sizeof(render::RenderParams), sb);

  RenderTextureSpec targetSpec = rhi::texture2DSpec(kSize, kSize, colorFormat, RenderTextureFlag::RENDER_TARGET);
  targetSpec.multisampling.sampleCount = samples;
  textures.push_back(device->createTexture(targetSpec));
  RenderTexture* target = textures.back().get();
  RenderTextureSpec depthSpec = rhi::texture2DSpec(kSize, kSize, render::depthBufferFormat(), RenderTextureFlag::DEPTH_TARGET);
  depthSpec.multisampling.sampleCount = samples;
  textures.push_back(device->createTexture(depthSpec));
  RenderTexture* depth = textures.back().get();
  // A second depth texture is needed because the shader samples the background while the first is
  // attached for depth testing. It shares the spec, and so the sample count.
  textures.push_back(device->createTexture(depthSpec));
  RenderTexture* background = textures.back().get();
  // With one sample the target is copied out directly; a multisampled target first needs a
  // single-sample texture to resolve into.
  RenderTexture* resolved = target;
  if (samples > 1) {
    textures.push_back(device->createTexture(rhi::texture2DSpec(kSize, kSize, colorFormat, RenderTextureFlag::RENDER_TARGET)));
    resolved = textures.back().get();
  }
  const RenderTexture* colors1[] = {target};
  RenderFramebufferSpec fbSpec;
  fbSpec.colorAttachments = colors1;
  fbSpec.colorAttachmentsCount = 1;
  fbSpec.depthAttachment = depth;
  framebuffers.push_back(device->createFramebuffer(fbSpec));
  RenderFramebuffer* framebuffer = framebuffers.back().get();
  RenderFramebufferSpec bgSpec;
  bgSpec.depthAttachment = background;
  framebuffers.push_back(device->createFramebuffer(bgSpec));
  RenderFramebuffer* backgroundFramebuffer = framebuffers.back().get();
  RenderBuffer* readback = nullptr;
  {
    buffers.push_back(device->createBuffer(RenderBufferSpec{kSize * kSize * texelBytes, RenderHeapType::READBACK, 0, false}));
    readback = buffers.back().get();
  }

  auto mainSet = std::make_unique<render::FramebufferRendererDescriptorSet>(linear, nearest, device.get());
  auto textureSet = std::make_unique<render::TextureArrayDescriptorSet>(device.get(), 8);
  auto tmemSet = std::make_unique<render::TextureArrayDescriptorSet>(device.get(), 8);
  auto paramsSet = std::make_unique<render::FramebufferParamsDescriptorSet>(device.get());
  const RenderBufferStructuredView rdpView{sizeof(render::RDPParams), 0}, rdpTileView{sizeof(render::RDPTile), 0},
      gpuTileView{sizeof(render::GPUTile), 0}, indexView{sizeof(render::RenderIndices), 0},
      keyView{sizeof(render::RenderParams), 0};
  RenderDescriptorSet* m = mainSet->descriptorSet.get();
  m->writeBuffer(mainSet->FrParams, frameBuffer, sizeof(render::FrameParams), nullptr, nullptr);
  m->writeBuffer(mainSet->instanceRDPParams, rdpBuffer, rdp.size() * sizeof(render::RDPParams), &rdpView, nullptr);
  m->writeBuffer(mainSet->RDPTiles, rdpTileBuffer, rdpTiles.size() * sizeof(render::RDPTile), &rdpTileView, nullptr);
  m->writeBuffer(mainSet->GPUTiles, gpuTileBuffer, gpuTiles.size() * sizeof(render::GPUTile), &gpuTileView, nullptr);
  m->writeBuffer(mainSet->instanceRenderIndices, indexBuffer, indices.size() * sizeof(render::RenderIndices), &indexView,
                 nullptr);
  m->writeBuffer(mainSet->DynamicRenderParams, keyBuffer, keys.size() * sizeof(render::RenderParams), &keyView, nullptr);
  paramsSet->descriptorSet->writeBuffer(paramsSet->FbParams, fbBuffer, sizeof(fb), nullptr, nullptr);

  std::vector<Pixel> out(kSize * kSize);
  runOnce([&](RenderCommandList& list) {
    std::vector<TextureData> data = c.textures;
    if (data.empty()) data.push_back({1, 1, {rgba(255, 255, 255, 255)}});
    for (std::uint32_t i = 0; i < data.size(); i++) {
      RenderTexture* t = uploadTexture(list, RenderTextureDimension::TEXTURE_2D, data[i].width, data[i].height,
                                       RenderFormat::R8G8B8A8_UNORM, 4, data[i].texels.data(), data[i].levels);
      textureSet->descriptorSet->writeTexture(textureSet->gTextures + i, t, RenderTextureLayout::SHADER_READ);
    }
    std::vector<std::uint8_t> tmem = c.tmem;
    // Pads a short image with zeros and cuts a longer one, so the 4096-texel upload never reads
    // past the vector.
    tmem.resize(4096);
    RenderTexture* tmemTexture =
        uploadTexture(list, RenderTextureDimension::TEXTURE_1D, 4096, 1, RenderFormat::R8_UINT, 1, tmem.data(), 1);
    // Every texture slot has its raw TMEM beside it, as the texture cache keeps them.
    for (std::uint32_t i = 0; i < data.size(); i++)
      tmemSet->descriptorSet->writeTexture(tmemSet->gTMEM + i, tmemTexture, RenderTextureLayout::SHADER_READ);

    const RenderTextureBarrier toDepth{background, RenderTextureLayout::DEPTH_WRITE};
    list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toDepth, 1);
    list.bindFramebuffer(backgroundFramebuffer);
    // This clear is the background's only content. It has to happen in the depth-write layout,
    // before the barrier below makes the texture readable for the draw.
    list.clearDepthAttachment(true, false, c.backgroundDepth, 0);
    const RenderTextureBarrier toTargets[] = {{background, RenderTextureLayout::SHADER_READ},
                                              {target, RenderTextureLayout::COLOR_WRITE},
                                              {depth, RenderTextureLayout::DEPTH_WRITE}};
    list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toTargets, 3);
    paramsSet->descriptorSet->writeTexture(paramsSet->gBackgroundDepth, background, RenderTextureLayout::SHADER_READ);

    list.bindFramebuffer(framebuffer);
    const RenderViewport viewport{0, 0, float(kSize), float(kSize), 0, 1};
    const RenderRect scissor{0, 0, int32_t(kSize), int32_t(kSize)};
    list.setViewports(&viewport, 1);
    list.setScissors(&scissor, 1);
    list.clearColorAttachment(0, RenderColor{c.clear[0], c.clear[1], c.clear[2], c.clear[3]});
    list.clearDepthAttachment(true, false, c.clearDepth, 0);
    list.bindGraphicsLayout(layout.get());
    list.bindGraphicsDescriptorSet(mainSet->descriptorSet.get(), 0);
    list.bindGraphicsDescriptorSet(textureSet->descriptorSet.get(), 1);
    list.bindGraphicsDescriptorSet(tmemSet->descriptorSet.get(), 2);
    list.bindGraphicsDescriptorSet(paramsSet->descriptorSet.get(), 3);
    render::RasterParams push;
    push.renderIndex = c.renderIndex;
    list.pushGraphicsConstants(0, &push, 0, sizeof(push));
    const RenderVertexBufferView views[3] = {{vb[0], std::uint32_t(positions.size() * 4)},
                                             {vb[1], std::uint32_t(uvs.size() * 4)},
                                             {vb[2], std::uint32_t(colors.size() * 4)}};
    list.bindVertexBuffers(0, views, 3, render::kRasterInputSlots);
    // Passes run over the same attachments with no clear between them, so later ones blend with
    // and depth-test against what earlier ones left.
    for (const RenderPipeline* pass : passes) {
      list.bindPipeline(pass);
      list.drawInstanced(6, 1, 0, 0);
    }
    if (samples > 1) {
      const RenderTextureBarrier toResolve[] = {{target, RenderTextureLayout::RESOLVE_SOURCE},
                                                {resolved, RenderTextureLayout::RESOLVE_DEST}};
      list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
      list.resolveWholeTexture(resolved, target);
    }
    // resolved is the target itself when there is one sample, so this one barrier and copy serve
    // both cases.
    const RenderTextureBarrier toCopy{resolved, RenderTextureLayout::COPY_SOURCE};
    list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback, colorFormat, kSize, kSize, 1, kSize),
                           RenderTextureCopyLocation::Subresource(resolved));
  });
  // Reading here relies on runOnce having finished the GPU work before it returns.
  const auto* bytes = static_cast<const std::uint8_t*>(readback->mapMemory());
  for (std::uint32_t i = 0; i < kSize * kSize; i++) {
    for (int ch = 0; ch < 4; ch++) {
      if (hdr) {
        std::uint16_t v;
        // Copies the two bytes out rather than casting the pointer, which avoids alignment and
        // aliasing trouble. 65535 becomes 1.0 here, as 255 does in the 8-bit branch.
        std::memcpy(&v, bytes + i * 8 + ch * 2, 2);
        out[i][ch] = float(v) / 65535.0f;
      } else {
        out[i][ch] = float(bytes[i * 4 + ch]) / 255.0f;
      }
    }
  }
  readback->unmapMemory();
  // The sets were local while recording; moving them into the fixture keeps them alive until
  // TearDown, which drops them ahead of the buffers and textures they point at.
  sets.push_back(std::move(mainSet));
  sets.push_back(std::move(textureSet));
  sets.push_back(std::move(tmemSet));
  sets.push_back(std::move(paramsSet));
  return out;
}

}  // namespace raster_test
