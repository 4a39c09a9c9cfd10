/*
 * Turns RmlUi's draw calls into GPU commands for one frame at a time, and finds the next element
 * that keyboard or controller focus moves to. A frame runs from start to end: start stores the
 * command list, RenderGeometry copies vertices and indices into mapped buffers and records draws,
 * and end clears the list again, so draws outside that span do nothing. With multisampling the UI
 * is drawn into its own texture, resolved, and blended over the target in end; otherwise the draws
 * go straight to the framebuffer the caller has bound. Textures are uploaded on a separate copy
 * queue that is waited for, and objects a recorded frame may still read are retired and freed some
 * frames later. The outer class forwards to the implementation while one exists and does nothing
 * otherwise.
 */
#include "ui/rml_render_interface.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include <RmlUi/Core/Element.h>
#include <RmlUi/Core/ElementDocument.h>

#include "backend/rml_shaders.h"
#include "render/image_decode.h"
#include "render/pipeline_layout_builder.h"
#include "render/texture_specs.h"

namespace ui {
namespace {

// Position (8 bytes), colour (4) and texture coordinates (8) make 20. RenderGeometry copies
// Rml::Vertex arrays as raw bytes, so this size and the offsets 0, 8 and 12 in kInputElements must
// follow that struct's layout.
constexpr std::uint32_t kVertexBytes = 20;
// RmlUi hands indices over as int, and they are bound as R32_UINT without conversion.
constexpr std::uint32_t kIndexBytes = 4;
// Direct3D 12 wants each row of a buffer-to-texture copy to start at a multiple of 256 bytes;
// create_texture pads its rows to this.
constexpr std::uint32_t kRowAlignment = 256;
// The pipelines are built for this format, so the screen textures use it and the framebuffer drawn
// to must have it too.
constexpr rhi::RenderFormat kTargetFormat = rhi::RenderFormat::B8G8R8A8_UNORM;

// The push constants of each draw, copied byte for byte to the vertex shader: 64 bytes of matrix,
// then 8 of translation. A change here has to be matched in the shader.
struct Input {
  float transform[16];
  float translation[2];
};
static_assert(sizeof(Input) == 72);

const rhi::RenderInputElement kInputElements[] = {
    {"POSITION", 0, 0, rhi::RenderFormat::R32G32_FLOAT, 0, 0},
    {"COLOR", 0, 1, rhi::RenderFormat::R8G8B8A8_UNORM, 0, 8},
    {"TEXCOORD", 0, 2, rhi::RenderFormat::R32G32_FLOAT, 0, 12},
};

void barrier(rhi::RenderCommandList* list, rhi::RenderBarrierStages stages, rhi::RenderTexture* texture,
             rhi::RenderTextureLayout layout) {
  const rhi::RenderTextureBarrier b{texture, layout};
  list->insertBarriers(stages, nullptr, 0, &b, 1);
}

}  // namespace

// Matrices are stored column by column: row r of column c is m[c * 4 + r], so a translation sits
// in m[12] to m[14]. The result applies b first and a second, which is why callers pass the
// projection as a.
Float4x4 multiply(const Float4x4& a, const Float4x4& b) {
  Float4x4 r;
  for (int col = 0; col < 4; col++)
    for (int row = 0; row < 4; row++) {
      float sum = 0;
      for (int k = 0; k < 4; k++) sum += a.m[k * 4 + row] * b.m[col * 4 + k];
      r.m[col * 4 + row] = sum;
    }
  return r;
}

RmlRenderInterface_Render_impl::RmlRenderInterface_Render_impl(rhi::RenderInterface* interface,
                                                               rhi::RenderDevice* device,
                                                               std::uint32_t sample_count_override)
    : render_interface(interface), render_device(device) {
  if (interface == nullptr || device == nullptr) return;
  // Each bit of the mask has the value of the sample count it stands for, so a count can be tested
  // against it directly.
  const rhi::RenderSampleCounts counts = device->supportedSampleCounts(kTargetFormat);
  std::uint32_t samples = (counts & 0x8) != 0 ? 8 : 1;
  // An override the device lacks falls back to 1, not to 8: asking for 4 gives 4 where bit 4 is
  // set and single sampling elsewhere.
  if (sample_count_override != 0) samples = (counts & sample_count_override) != 0 ? sample_count_override : 1;
  multisampling.sampleCount = samples;
  vertex_buffer.usage = rhi::RenderBufferFlag::VERTEX;
  index_buffer.usage = rhi::RenderBufferFlag::INDEX;
  // The buffer usages above must be set before this call, since it creates both buffers from them.
  valid_ = create_fixed_objects();
}

// Builds what does not depend on the window size, and stops at the first failure with false. The
// order matters: the layout needs the descriptions of both sets, and the pipelines need the layout
// and shaders.
bool RmlRenderInterface_Render_impl::create_fixed_objects() {
  rhi::RenderDevice* device = render_device;
  // Starting sizes only: 10240 bytes hold 512 vertices and 4096 bytes hold 1024 indices. reserve
  // enlarges them on demand. They stay unmapped until start.
  if (!resize_upload_buffer(vertex_buffer, 10240, false) || !resize_upload_buffer(index_buffer, 4096, false))
    return false;
  stale_objects.clear();

  rhi::RenderSamplerSpec sampler;
  sampler.minFilter = sampler.magFilter = rhi::RenderFilter::LINEAR;
  sampler.mipmapMode = rhi::RenderMipmapMode::LINEAR;
  sampler.addressU = sampler.addressV = sampler.addressW = rhi::RenderTextureAddressMode::CLAMP;
  sampler.mipLODBias = -0.5f;
  sampler.maxAnisotropy = 16;
  sampler.anisotropyEnabled = false;
  sampler.comparisonFunc = rhi::RenderComparisonFunction::NEVER;
  sampler.comparisonEnabled = false;
  sampler.borderColor = rhi::RenderBorderColor::OPAQUE_BLACK;
  sampler.minLOD = 0.0f;
  sampler.maxLOD = FLT_MAX;
  linear_sampler = device->createSampler(sampler);
  if (linear_sampler == nullptr) return false;

  const rhi::RenderShaderFormat format = render_interface->interfaceCapabilities().shaderFormat;
  const render::ShaderBlob& vs = shaders::rmlVertexShader;
  const render::ShaderBlob& ps = shaders::rmlPixelShader;
  // A shader with no bytes for the device's format ends the set-up here, before anything is
  // created from it.
  if (vs.bytes(format) == nullptr || ps.bytes(format) == nullptr) return false;
  vertex_shader = device->createShader(vs.bytes(format), vs.size(format), "VSMain", format);
  pixel_shader = device->createShader(ps.bytes(format), ps.size(format), "PSMain", format);
  if (vertex_shader == nullptr || pixel_shader == nullptr) return false;

  render::DescriptorSetDescBuilder sampler_builder;
  sampler_builder.restart();
  const rhi::RenderSampler* sampler_pointer = linear_sampler.get();
  sampler_builder.appendSamplerRange(1, &sampler_pointer, 1);
  sampler_builder.end(device);
  sampler_set = std::move(sampler_builder.descriptorSet);
  // This builder is kept as a member because its description is used again for the set of every
  // texture and of the resolved screen texture. The index it returns is where those sets write
  // their texture.
  texture_set_builder = std::make_unique<render::DescriptorSetDescBuilder>();
  texture_set_builder->restart();
  gtexture_descriptor_index = texture_set_builder->addRange(rhi::RenderDescriptorRangeType::TEXTURE, 1, 2);
  texture_set_builder->end(nullptr);
  if (sampler_set == nullptr) return false;

  render::PipelineLayoutDescBuilder layout;
  layout.reset(false, true);
  layout.addPushConstant({0, 0, 0, sizeof(Input), rhi::RenderShaderStageFlag::VERTEX});
  // The order of these two calls fixes the set numbers used when drawing: the sampler is set 0 and
  // the texture is set 1.
  layout.addDescriptorSet(sampler_builder.description);
  layout.addDescriptorSet(texture_set_builder->description);
  layout.end();
  pipeline_layout = device->createPipelineLayout(layout.description);
  if (pipeline_layout == nullptr) return false;

  // Builds one of the pipelines, which differ only in sample count and source blend. Drawing over
  // a cleared transparent texture leaves colours already multiplied by alpha: white at alpha 0.5
  // is stored as colour 0.5, alpha 0.5. The composite must therefore add the source with factor
  // ONE; SRC_ALPHA would multiply again and give 0.25.
  auto make_pipeline = [&](std::uint32_t samples, bool premultiplied) {
    rhi::RenderGraphicsPipelineSpec spec;
    spec.pipelineLayout = pipeline_layout.get();
    spec.vertexShader = vertex_shader.get();
    spec.pixelShader = pixel_shader.get();
    spec.primitiveTopology = rhi::RenderPrimitiveTopology::TRIANGLE_LIST;
    spec.cullMode = rhi::RenderCullMode::NONE;
    spec.frontFace = rhi::RenderFrontFace::CLOCKWISE;
    spec.depthEnabled = false;
    spec.depthWriteEnabled = false;
    spec.depthClipEnabled = false;
    spec.stencilEnabled = false;
    spec.multisampling = multisampling;
    spec.multisampling.sampleCount = samples;
    spec.renderTargetCount = 1;
    spec.renderTargetFormat[0] = kTargetFormat;
    rhi::RenderBlendSpec& blend = spec.renderTargetBlend[0];
    blend.blendEnabled = true;
    blend.srcBlend = premultiplied ? rhi::RenderBlend::ONE : rhi::RenderBlend::SRC_ALPHA;
    blend.dstBlend = rhi::RenderBlend::INV_SRC_ALPHA;
    blend.blendOp = rhi::RenderBlendOperation::ADD;
    blend.srcBlendAlpha = rhi::RenderBlend::ONE;
    blend.dstBlendAlpha = rhi::RenderBlend::INV_SRC_ALPHA;
    blend.blendOpAlpha = rhi::RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = rhi::RenderColorWriteEnable::ALL;
    spec.logicOpEnabled = false;
    spec.inputSlots = &vertex_slot;
    spec.inputSlotsCount = 1;
    spec.inputElements = kInputElements;
    spec.inputElementsCount = 3;
    return device->createGraphicsPipeline(spec);
  };
  pipeline = make_pipeline(1, false);
  if (pipeline == nullptr) return false;

  if (multisampling.sampleCount > 1) {
    pipeline_ms = make_pipeline(multisampling.sampleCount, false);
    pipeline_composite = make_pipeline(1, true);
    screen_vertex_buffer = device->createBuffer(
        {screen_vertex_buffer_size, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::VERTEX, false});
    if (pipeline_ms == nullptr || pipeline_composite == nullptr || screen_vertex_buffer == nullptr) return false;
    // One triangle that covers the whole screen. Its corners reach past clip space, and the
    // visible part ends at (1, -1), halfway along both edges, where the texture coordinates are
    // (1, 1). The screen thus shows the texture exactly once, with no diagonal seam.
    const Rml::Vertex triangle[3] = {
        {{-1.0f, 1.0f}, {255, 255, 255, 255}, {0.0f, 0.0f}},
        {{-1.0f, -3.0f}, {255, 255, 255, 255}, {0.0f, 2.0f}},
        {{3.0f, 1.0f}, {255, 255, 255, 255}, {2.0f, 0.0f}},
    };
    void* mapped = screen_vertex_buffer->mapMemory();
    if (mapped == nullptr) return false;
    std::memcpy(mapped, triangle, sizeof(triangle));
    screen_vertex_buffer->unmapMemory();
  }

  // Uploads have their own queue, list and fence, so a texture can be created while the frame's
  // list is being recorded without touching that list.
  copy_command_queue = device->createCommandQueue(rhi::RenderCommandListType::COPY);
  if (copy_command_queue == nullptr) return false;
  copy_command_list = copy_command_queue->createCommandList();
  copy_command_fence = device->createCommandFence();
  return copy_command_list != nullptr && copy_command_fence != nullptr;
}

// Releases users before what they use: framebuffer before its texture, pipelines before layout and
// shaders, mapped buffers only after unmapping. Nothing here waits for the GPU, so frames that use
// these objects must have finished before this runs.
RmlRenderInterface_Render_impl::~RmlRenderInterface_Render_impl() {
  image_from_bytes_map.clear();
  ImageFromBytes dropped;
  while (image_queue.try_dequeue(dropped)) {
  }
  stale_objects.clear();
  copy_command_fence.reset();
  upload_buffer.reset();
  copy_command_list.reset();
  copy_command_queue.reset();
  screen_vertex_buffer.reset();
  screen_descriptor_set.reset();
  screen_framebuffer.reset();
  screen_texture.reset();
  screen_texture_ms.reset();
  pipeline_composite.reset();
  pipeline_ms.reset();
  pipeline.reset();
  pipeline_layout.reset();
  texture_set_builder.reset();
  sampler_set.reset();
  pixel_shader.reset();
  vertex_shader.reset();
  linear_sampler.reset();
  unmap_upload_buffer(index_buffer);
  unmap_upload_buffer(vertex_buffer);
  index_buffer.buffer.reset();
  vertex_buffer.buffer.reset();
  textures.clear();
}

// Stamps the objects with the current frame and keeps them alive. Since frame_index never goes
// down between calls, the queue stays sorted by age and start needs to look only at its front.
void RmlRenderInterface_Render_impl::retire(StaleObjects&& objects) {
  objects.frame = frame_index;
  stale_objects.push_back(std::move(objects));
}

void RmlRenderInterface_Render_impl::map_upload_buffer(UploadBuffer& buffer) {
  buffer.used = 0;
  if (buffer.buffer != nullptr && buffer.mapped == nullptr)
    buffer.mapped = static_cast<std::uint8_t*>(buffer.buffer->mapMemory());
}

void RmlRenderInterface_Render_impl::unmap_upload_buffer(UploadBuffer& buffer) {
  if (buffer.mapped != nullptr) buffer.buffer->unmapMemory();
  buffer.mapped = nullptr;
}

// Replaces the buffer without copying its contents: draws recorded earlier point into the old one,
// which is retired for that reason. Capacity and use are zeroed before the new buffer is made, so
// a failure leaves an empty record and the next reserve tries again.
bool RmlRenderInterface_Render_impl::resize_upload_buffer(UploadBuffer& buffer, std::uint64_t new_capacity, bool map) {
  unmap_upload_buffer(buffer);
  if (buffer.buffer != nullptr) {
    StaleObjects stale;
    stale.buffer = std::move(buffer.buffer);
    retire(std::move(stale));
  }
  buffer.capacity = 0;
  buffer.used = 0;
  // Offsets and view sizes are 32-bit, so a larger buffer could not be addressed.
  if (new_capacity > UINT32_MAX) return false;
  buffer.buffer = render_device->createBuffer({new_capacity, rhi::RenderHeapType::UPLOAD, buffer.usage, false});
  if (buffer.buffer == nullptr) return false;
  buffer.capacity = std::uint32_t(new_capacity);
  if (map) map_upload_buffer(buffer);
  return !map || buffer.mapped != nullptr;
}

// Hands out the next piece of a mapped buffer. When it does not fit, a new buffer of one and a
// half times the needed size takes over. For example, with capacity 10240, 10000 used and 400
// wanted, needed is 10400, the new capacity is 15600, and the piece starts at offset 0. A buffer
// that could not be mapped is replaced in the same way.
bool RmlRenderInterface_Render_impl::reserve(UploadBuffer& buffer, std::uint64_t size, std::uint32_t& offset) {
  const std::uint64_t needed = std::uint64_t(buffer.used) + size;
  if (needed > buffer.capacity || buffer.mapped == nullptr) {
    if (!resize_upload_buffer(buffer, needed + needed / 2, true)) return false;
  }
  offset = buffer.used;
  buffer.used += std::uint32_t(size);
  return true;
}

// Makes the multisampled texture the UI is drawn into and the single-sample one it is resolved to,
// at the same size. The old ones are retired, since earlier frames may still use them. If a
// texture cannot be made, the framebuffer stays null, which makes the next start try again.
void RmlRenderInterface_Render_impl::create_screen_targets(std::uint32_t width, std::uint32_t height) {
  StaleObjects old;
  old.framebuffer = std::move(screen_framebuffer);
  old.texture = std::move(screen_texture);
  old.texture_ms = std::move(screen_texture_ms);
  // A set that a recorded frame still reads may not be rewritten: a new one
  // holds the new texture.
  old.descriptor_set = std::move(screen_descriptor_set);
  retire(std::move(old));

  rhi::RenderTextureSpec spec = render::texture2DSpec(width, height, kTargetFormat, rhi::RenderTextureFlag::RENDER_TARGET);
  spec.committed = true;
  screen_texture = render_device->createTexture(spec);
  // The same description serves both textures; only this change, after the first was created, sets
  // them apart.
  spec.multisampling = multisampling;
  screen_texture_ms = render_device->createTexture(spec);
  if (screen_texture == nullptr || screen_texture_ms == nullptr) return;
  const rhi::RenderTexture* attachments[] = {screen_texture_ms.get()};
  rhi::RenderFramebufferSpec framebuffer;
  framebuffer.colorAttachments = attachments;
  framebuffer.colorAttachmentsCount = 1;
  screen_framebuffer = render_device->createFramebuffer(framebuffer);
  screen_descriptor_set = render_device->createDescriptorSet(texture_set_builder->description);
  if (screen_descriptor_set != nullptr)
    screen_descriptor_set->writeTexture(gtexture_descriptor_index, screen_texture.get(),
                                        rhi::RenderTextureLayout::SHADER_READ);
}

// Opens a frame. An early return leaves the list null, and RenderGeometry and end then record
// nothing, so a frame that cannot be drawn is skipped as a whole.
void RmlRenderInterface_Render_impl::start(rhi::RenderCommandList* command_list, std::uint32_t width,
                                           std::uint32_t height) {
  if (command_list == nullptr || width == 0 || height == 0) return;
  frame_index++;
  // Frees what was retired kFramesInFlight or more frames ago. If that constant were 2, something
  // retired in frame 10 would go at the start of frame 12.
  while (!stale_objects.empty() && stale_objects.front().frame + kFramesInFlight <= frame_index)
    stale_objects.pop_front();

  const bool multisampled = multisampling.sampleCount > 1;
  if (multisampled) {
    // window_width and window_height still hold the size of the last frame that was drawn; they
    // are updated only after the targets exist, so a failed resize is still seen as a change next
    // time.
    if (std::int32_t(width) != window_width || std::int32_t(height) != window_height || screen_framebuffer == nullptr)
      create_screen_targets(width, height);
    // Without its targets the frame is not drawn at all.
    if (screen_framebuffer == nullptr || screen_descriptor_set == nullptr) return;
  }
  list = command_list;
  list->bindPipeline(multisampled ? pipeline_ms.get() : pipeline.get());
  list->bindGraphicsLayout(pipeline_layout.get());
  list->bindGraphicsDescriptorSet(sampler_set.get(), 0);

  window_width = std::int32_t(width);
  window_height = std::int32_t(height);
  projection = Float4x4{};
  // Maps pixels with the origin at the top left to clip space with y pointing up. At 1920 x 1080,
  // x = 960 gives 960 * 2 / 1920 - 1 = 0, and y = 1080 gives -2 + 1 = -1, the bottom edge. The
  // small z factor keeps transformed elements near depth 0.
  projection.m[0] = 2.0f / float(width);
  projection.m[5] = -2.0f / float(height);
  projection.m[10] = 0.0001f;
  projection.m[12] = -1.0f;
  projection.m[13] = 1.0f;
  // The transform outlives the frame, so the product is rebuilt here for a new window size and in
  // SetTransform for a new transform.
  mvp = multiply(projection, transform);

  map_upload_buffer(vertex_buffer);
  map_upload_buffer(index_buffer);

  if (multisampled) {
    // The last frame left this texture as a resolve source, so it has to become a colour target
    // again. It is cleared to full transparency so that the target shows through wherever the UI
    // draws nothing.
    barrier(list, rhi::RenderBarrierStage::GRAPHICS, screen_texture_ms.get(), rhi::RenderTextureLayout::COLOR_WRITE);
    list->bindFramebuffer(screen_framebuffer.get());
    list->clearColorAttachment(0, rhi::RenderColor{0.0f, 0.0f, 0.0f, 0.0f});
  }
}

// Records one indexed draw with the current transform, scissor and texture. Empty or null
// geometry, and a draw for which no buffer space can be had, is left out without an error.
void RmlRenderInterface_Render_impl::RenderGeometry(Rml::Vertex* vertices, int num_vertices, int* indices,
                                                    int num_indices, Rml::TextureHandle texture,
                                                    const Rml::Vector2f& translation) {
  if (list == nullptr || vertices == nullptr || indices == nullptr || num_vertices <= 0 || num_indices <= 0) return;
  static const std::uint8_t kWhite[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  static const std::uint8_t kClear[4] = {0, 0, 0, 0};
  auto entry = textures.find(texture);
  // Handles 0 (opaque white, for untextured geometry) and 1 (transparent, for images not found)
  // are one-pixel textures made on first use. White leaves the vertex colours as they are when
  // multiplied.
  if (entry == textures.end() && texture <= 1) {
    create_texture(texture, texture == 0 ? kWhite : kClear, {1, 1});
    entry = textures.find(texture);
  }
  // A handle this interface never gave out (or released) draws untextured
  // rather than reading a record that is not there.
  if (entry == textures.end()) {
    if (textures.find(0) == textures.end()) create_texture(0, kWhite, {1, 1});
    entry = textures.find(0);
    if (entry == textures.end()) return;
  }

  std::uint32_t vertex_offset = 0, index_offset = 0;
  const std::uint64_t vertex_size = std::uint64_t(num_vertices) * kVertexBytes;
  const std::uint64_t index_size = std::uint64_t(num_indices) * kIndexBytes;
  // Both pieces are reserved before any address is taken, because reserve may put a new buffer in
  // place of the old; mapped pointers and buffer views read earlier would belong to the retired
  // one.
  if (!reserve(vertex_buffer, vertex_size, vertex_offset) || !reserve(index_buffer, index_size, index_offset)) return;
  std::memcpy(vertex_buffer.mapped + vertex_offset, vertices, vertex_size);
  std::memcpy(index_buffer.mapped + index_offset, indices, index_size);

  const rhi::RenderViewport viewport{0.0f, 0.0f, float(window_width), float(window_height), 0.0f, 1.0f};
  list->setViewports(&viewport, 1);
  // Clamped to the output: RmlUi's regions of scrolled or moved elements may
  // reach past it, and the device takes no rectangle outside it.
  rhi::RenderRect scissor{0, 0, window_width, window_height};
  if (scissor_enabled) {
    // Added in 64 bits, so a large offset plus a large size cannot overflow. In a window 1280
    // wide, x = -50 with width 200 gives 0 to 150; x = 1400 gives 1280 to 1280, an empty region.
    // Using left and top as lower bounds keeps the rectangle from turning inside out, and a
    // negative size counts as zero.
    const std::int64_t right = std::int64_t(scissor_x) + std::max(scissor_width, 0);
    const std::int64_t bottom = std::int64_t(scissor_y) + std::max(scissor_height, 0);
    scissor.left = std::clamp(scissor_x, 0, window_width);
    scissor.top = std::clamp(scissor_y, 0, window_height);
    scissor.right = std::int32_t(std::clamp<std::int64_t>(right, scissor.left, window_width));
    scissor.bottom = std::int32_t(std::clamp<std::int64_t>(bottom, scissor.top, window_height));
  }
  list->setScissors(&scissor, 1);

  const rhi::RenderIndexBufferView index_view{index_buffer.buffer->at(index_offset), std::uint32_t(index_size),
                                              rhi::RenderFormat::R32_UINT};
  list->bindIndexBuffer(&index_view);
  const rhi::RenderVertexBufferView vertex_view{vertex_buffer.buffer->at(vertex_offset), std::uint32_t(vertex_size)};
  list->bindVertexBuffers(0, &vertex_view, 1, &vertex_slot);

  TextureData& data = entry->second;
  // An upload leaves the texture as a copy destination. The change to a readable layout is
  // recorded once, on the graphics list of the first draw that uses it, because the copy queue
  // does not serve graphics stages.
  if (!data.shader_read) {
    barrier(list, rhi::RenderBarrierStage::GRAPHICS, data.texture.get(), rhi::RenderTextureLayout::SHADER_READ);
    data.shader_read = true;
  }
  list->bindGraphicsDescriptorSet(data.descriptor_set.get(), 1);
  Input input;
  std::memcpy(input.transform, mvp.m, sizeof(input.transform));
  input.translation[0] = translation.x;
  input.translation[1] = translation.y;
  list->pushGraphicsConstants(0, &input, 0, sizeof(input));
  // First index and base vertex are 0 because the two views already start at this draw's data.
  list->drawIndexedInstanced(std::uint32_t(num_indices), 1, 0, 0, 0);
}

void RmlRenderInterface_Render_impl::EnableScissorRegion(bool enable) { scissor_enabled = enable; }

// Kept as given and clamped at each draw, where the window size is known. The region has no effect
// until EnableScissorRegion turns it on.
void RmlRenderInterface_Render_impl::SetScissorRegion(int x, int y, int width, int height) {
  scissor_x = x;
  scissor_y = y;
  scissor_width = width;
  scissor_height = height;
}

// Blocks until the GPU has finished the copy. Callers rely on this: the upload buffer can be
// overwritten or released at once, the copy list recorded again, and the texture is complete
// before the frame that draws it is submitted.
void RmlRenderInterface_Render_impl::submit_copy_and_wait() {
  const rhi::RenderCommandList* lists[] = {copy_command_list.get()};
  copy_command_queue->submitCommandLists(lists, 1, nullptr, 0, nullptr, 0, copy_command_fence.get());
  copy_command_queue->waitForFence(copy_command_fence.get());
}

// Gives the texture its own descriptor set and stores both under the handle. There is no return
// value: if the set cannot be made the texture is dropped, and callers look the handle up to learn
// whether it worked. An existing entry is not replaced.
void RmlRenderInterface_Render_impl::add_texture(Rml::TextureHandle handle,
                                                 std::unique_ptr<rhi::RenderTexture> texture) {
  auto set = render_device->createDescriptorSet(texture_set_builder->description);
  if (set == nullptr) return;
  set->writeTexture(gtexture_descriptor_index, texture.get(), rhi::RenderTextureLayout::SHADER_READ);
  textures.try_emplace(handle, TextureData{std::move(texture), std::move(set), false});
}

// Uploads tightly packed RGBA pixels, four bytes each, and returns once the copy is done.
// Dimensions must be positive, which GenerateTexture checks; the built-in textures pass 1 x 1.
bool RmlRenderInterface_Render_impl::create_texture(Rml::TextureHandle handle, const std::uint8_t* pixels,
                                                    Rml::Vector2i dimensions) {
  const std::uint32_t width = std::uint32_t(dimensions.x), height = std::uint32_t(dimensions.y);
  auto texture = render_device->createTexture(
      render::texture2DSpec(width, height, rhi::RenderFormat::R8G8B8A8_UNORM, rhi::RenderTextureFlag::NONE));
  if (texture == nullptr) return false;

  const std::uint64_t row_bytes = std::uint64_t(width) * 4;
  // Rounds the row up to the alignment: a width of 100 has 400 bytes and a pitch of 512, while a
  // width of 64 has exactly 256 and needs no padding, so it is copied in one piece below.
  const std::uint64_t pitch = (row_bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  const std::uint64_t size = pitch * height;
  // The upload buffer is shared by these uploads and only grows, to one and a half times the size
  // wanted. On failure its recorded size returns to 0, so the next call does not take a missing
  // buffer for a large enough one.
  if (upload_buffer_size < size) {
    upload_buffer.reset();
    upload_buffer_size = size * 3 / 2;
    upload_buffer =
        render_device->createBuffer({upload_buffer_size, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false});
    if (upload_buffer == nullptr) {
      upload_buffer_size = 0;
      return false;
    }
  }
  auto* mapped = static_cast<std::uint8_t*>(upload_buffer->mapMemory());
  if (mapped == nullptr) return false;
  if (pitch != row_bytes) {
    for (std::uint32_t row = 0; row < height; row++)
      std::memcpy(mapped + pitch * row, pixels + row_bytes * row, std::size_t(row_bytes));
  } else {
    std::memcpy(mapped, pixels, std::size_t(size));
  }
  upload_buffer->unmapMemory();

  copy_command_list->beginRecording();
  barrier(copy_command_list.get(), rhi::RenderBarrierStage::COPY, texture.get(), rhi::RenderTextureLayout::COPY_DEST);
  // The footprint gives its row length in pixels rather than bytes, hence the pitch divided by 4:
  // 512 bytes are 128 pixels.
  copy_command_list->copyTextureRegion(
      rhi::RenderTextureCopyLocation::Subresource(texture.get()),
      rhi::RenderTextureCopyLocation::PlacedFootprint(upload_buffer.get(), rhi::RenderFormat::R8G8B8A8_UNORM, width,
                                                      height, 1, std::uint32_t(pitch / 4), 0));
  copy_command_list->endRecording();
  submit_copy_and_wait();
  add_texture(handle, std::move(texture));
  return textures.find(handle) != textures.end();
}

bool RmlRenderInterface_Render_impl::GenerateTexture(Rml::TextureHandle& texture_handle, const Rml::byte* source,
                                                     const Rml::Vector2i& source_dimensions) {
  // An empty image succeeds with the white texture, so nothing is created and no handle is used
  // up.
  if (source_dimensions.x <= 0 || source_dimensions.y <= 0) {
    texture_handle = 0;
    return true;
  }
  // Handles are counted up and not reused, so an old handle cannot come to mean a newer texture. A
  // failed upload still uses up its number.
  texture_handle = texture_count++;
  if (source == nullptr) return false;
  return create_texture(texture_handle, source, source_dimensions);
}

void RmlRenderInterface_Render_impl::drain_image_queue() {
  ImageFromBytes image;
  while (image_queue.try_dequeue(image)) {
    // The newest bytes win: thumbnails are queued again under their old
    // name when they change.
    std::string name = image.name;
    // The name was copied out first because the record it belongs to is moved in the same call,
    // and the key must stay intact.
    image_from_bytes_map.insert_or_assign(std::move(name), std::move(image));
  }
}

// Creates a texture from the image queued under the source name. The bytes stay in the map, so the
// same source can be loaded again after its texture was released; newly queued bytes show only
// after such a reload.
bool RmlRenderInterface_Render_impl::LoadTexture(Rml::TextureHandle& texture_handle,
                                                 Rml::Vector2i& texture_dimensions, const Rml::String& source) {
  drain_image_queue();
  const auto found = image_from_bytes_map.find(source);
  if (found == image_from_bytes_map.end()) {
    // An unknown name counts as success with the transparent pixel: a missing image is invisible
    // and does not become a load error.
    texture_handle = 1;
    texture_dimensions = {1, 1};
    return true;
  }
  const ImageFromBytes& image = found->second;
  std::unique_ptr<render::CachedTexture> cached;
  std::unique_ptr<rhi::RenderBuffer> staging;
  copy_command_list->beginRecording();
  if (image.type == ImageFromBytesType::FileBytes) {
    const std::vector<std::uint8_t> bytes = image.bytes;
    // Named by its source, so that a refusal says whose image it was (a
    // mod's thumbnail names the mod).
    cached = render::decodeImageToTexture(render_device, copy_command_list.get(), bytes.data(), bytes.size(), staging,
                                          nullptr, nullptr, source);
  } else if (image.type == ImageFromBytesType::RGBA32) {
    cached = std::make_unique<render::CachedTexture>();
    // A width past 2^30 wraps the pitch below width x 4, which the fill refuses.
    const std::uint32_t pitch = image.width * 4;
    if (!render::fillFromRGBA8Pixels(*cached, render_device, copy_command_list.get(), image.bytes.data(),
                                     image.bytes.size(), image.width, image.height, pitch, staging))
      cached.reset();
  }
  // The list is closed and submitted even when decoding failed, so that it can be recorded again
  // next time. The wait also has to come before the function returns, since the staging buffer the
  // copy reads is released then.
  copy_command_list->endRecording();
  submit_copy_and_wait();
  if (cached == nullptr || cached->texture == nullptr) return false;

  const Rml::TextureHandle handle = texture_count++;
  add_texture(handle, std::move(cached->texture));
  if (textures.find(handle) == textures.end()) return false;
  texture_handle = handle;
  texture_dimensions = {int(cached->width), int(cached->height)};
  return true;
}

// Handles 0 and 1 are shared by many elements and stay; unknown handles are ignored.
void RmlRenderInterface_Render_impl::ReleaseTexture(Rml::TextureHandle texture_handle) {
  if (texture_handle <= 1) return;
  auto entry = textures.find(texture_handle);
  if (entry == textures.end()) return;
  // Draws recorded this frame, or in frames still in flight, may read it.
  StaleObjects stale;
  stale.texture = std::move(entry->second.texture);
  stale.descriptor_set = std::move(entry->second.descriptor_set);
  retire(std::move(stale));
  textures.erase(entry);
}

// A null matrix means no transform. The raw copy relies on RmlUi storing its matrix by columns, as
// multiply expects. The transform works in pixels, before the projection.
void RmlRenderInterface_Render_impl::SetTransform(const Rml::Matrix4f* matrix) {
  transform = Float4x4{};
  if (matrix != nullptr) std::memcpy(transform.m, matrix->data, sizeof(transform.m));
  mvp = multiply(projection, transform);
}

// Closes the frame. With multisampling, the samples are averaged into the plain texture, which is
// then made readable and drawn over the target with the premultiplied blend. The checks skip this
// when start did not open a frame on this very list, but the buffers are unmapped and the list
// forgotten in every case.
void RmlRenderInterface_Render_impl::end(rhi::RenderCommandList* command_list, rhi::RenderFramebuffer* target) {
  if (list != nullptr && command_list == list && multisampling.sampleCount > 1 && target != nullptr) {
    const rhi::RenderTextureBarrier resolve[] = {
        {screen_texture_ms.get(), rhi::RenderTextureLayout::RESOLVE_SOURCE},
        {screen_texture.get(), rhi::RenderTextureLayout::RESOLVE_DEST},
    };
    list->insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, resolve, 2);
    list->resolveWholeTexture(screen_texture.get(), screen_texture_ms.get());
    barrier(list, rhi::RenderBarrierStage::GRAPHICS, screen_texture.get(), rhi::RenderTextureLayout::SHADER_READ);
    list->bindFramebuffer(target);
    list->bindPipeline(pipeline_composite.get());
    list->bindGraphicsLayout(pipeline_layout.get());
    list->bindGraphicsDescriptorSet(sampler_set.get(), 0);
    list->bindGraphicsDescriptorSet(screen_descriptor_set.get(), 1);
    // A frame without draws has set no viewport yet.
    const rhi::RenderViewport viewport{0.0f, 0.0f, float(window_width), float(window_height), 0.0f, 1.0f};
    list->setViewports(&viewport, 1);
    const rhi::RenderRect scissor{0, 0, window_width, window_height};
    list->setScissors(&scissor, 1);
    const rhi::RenderVertexBufferView view{screen_vertex_buffer.get(), std::uint32_t(screen_vertex_buffer_size)};
    list->bindVertexBuffers(0, &view, 1, &vertex_slot);
    // The triangle is already in clip space, so it takes an identity matrix and no translation in
    // place of the UI's projection.
    Input input{};
    const Float4x4 identity;
    std::memcpy(input.transform, identity.m, sizeof(input.transform));
    list->pushGraphicsConstants(0, &input, 0, sizeof(input));
    list->drawInstanced(3, 1, 0, 0);
  }
  unmap_upload_buffer(vertex_buffer);
  unmap_upload_buffer(index_buffer);
  list = nullptr;
}

void RmlRenderInterface_Render_impl::queue_image(ImageFromBytes&& image) {
  // enqueue fails only when memory for the record or the thread's producer
  // runs out; the image is then dropped.
  image_queue.enqueue(std::move(image));
}

RmlRenderInterface_Render::RmlRenderInterface_Render() = default;
RmlRenderInterface_Render::~RmlRenderInterface_Render() = default;

// The old implementation goes first, so its GPU objects are released before new ones are made.
// After a failure impl stays null, and the other methods then do nothing.
void RmlRenderInterface_Render::init(rhi::RenderInterface* interface, rhi::RenderDevice* device,
                                     std::uint32_t sample_count_override) {
  impl.reset();
  impl = std::make_unique<RmlRenderInterface_Render_impl>(interface, device, sample_count_override);
  if (!impl->valid()) {
    std::fprintf(stderr, "[ZVK] The UI's render interface could not create its GPU objects; the UI is not drawn\n");
    impl.reset();
  }
}

void RmlRenderInterface_Render::reset() { impl.reset(); }

// The returned interface belongs to the implementation and is valid only until the next init or
// reset; null when there is none.
Rml::RenderInterface* RmlRenderInterface_Render::get_rml_interface() {
  return impl ? impl->GetAdaptedInterface() : nullptr;
}

void RmlRenderInterface_Render::start(rhi::RenderCommandList* list, std::uint32_t width, std::uint32_t height) {
  if (impl) impl->start(list, width, height);
}

void RmlRenderInterface_Render::end(rhi::RenderCommandList* list, rhi::RenderFramebuffer* target) {
  if (impl) impl->end(list, target);
}

void RmlRenderInterface_Render::queue_image_from_file_bytes(const std::string& name,
                                                            const std::vector<std::uint8_t>& bytes) {
  // Width and height are 0 here because the decoder finds the size in the file's own data.
  if (impl) impl->queue_image(ImageFromBytes{ImageFromBytesType::FileBytes, 0, 0, name, bytes});
}

void RmlRenderInterface_Render::queue_image_from_rgba32(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                                        std::uint32_t width, std::uint32_t height) {
  if (impl) impl->queue_image(ImageFromBytes{ImageFromBytesType::RGBA32, width, height, name, bytes});
}

namespace {

// True for elements that rule out their whole subtree: search_focus_subtree does not look at the
// children of one that is hidden or has focus set to none.
bool focus_blocked(const Rml::Element* element) {
  return !element->IsVisible() || element->GetComputedValues().focus() == Rml::Style::Focus::None;
}

// The first hit among the children after (forward) or before (backward)
// index `from`, exclusive; from = -1 forward or the child count backward
// searches them all.
Rml::Element* search_children(Rml::Element* parent, int from, bool forward) {
  const int count = parent->GetNumChildren();
  for (int i = forward ? from + 1 : from - 1; forward ? i < count : i >= 0; i += forward ? 1 : -1) {
    // Each child's subtree is searched to its end before the next sibling, which makes the order
    // depth first.
    if (Rml::Element* hit = search_focus_subtree(parent->GetChild(i), forward)) return hit;
  }
  return nullptr;
}

}  // namespace

// Tests the element before its descendants in both directions; the direction only decides from
// which end the children are visited. An element with no automatic tab index is passed over, but
// its children are still searched.
Rml::Element* search_focus_subtree(Rml::Element* element, bool forward) {
  if (element == nullptr || focus_blocked(element)) return nullptr;
  if (element->GetComputedValues().tab_index() == Rml::Style::TabIndex::Auto) return element;
  return search_children(element, forward ? -1 : element->GetNumChildren(), forward);
}

// Walks the document in tab order from current and wraps around at its end. Take focusable
// siblings A, B and C: forward from B gives C; from C no later sibling is left at any level, so
// the search starts again at the top and gives A. When nothing else can take focus, the result may
// be current itself.
Rml::Element* find_next_tab_element(Rml::Element* current, bool forward) {
  if (current == nullptr) return nullptr;
  if (forward) {
    // Going forward, the element's own children come next in the order. Going backward they lie
    // behind it, so they are skipped.
    if (Rml::Element* hit = search_children(current, -1, true)) return hit;
  }
  Rml::Element* document = current->GetOwnerDocument();
  if (document == nullptr) return nullptr;
  if (current != document) {
    // Climbs one level at a time and searches the siblings on the wanted side of the branch just
    // left. The parents themselves are not offered on the way up.
    for (Rml::Element* child = current; child != document && child->GetParentNode() != nullptr;
         child = child->GetParentNode()) {
      Rml::Element* parent = child->GetParentNode();
      int index = 0;
      while (index < parent->GetNumChildren() && parent->GetChild(index) != child) index++;
      if (index == parent->GetNumChildren()) break;  // a non-DOM child has no place in the order
      if (Rml::Element* hit = search_children(parent, index, forward)) return hit;
    }
    // The document itself stands between the last element and the first, so it gets its turn just
    // before the search wraps around.
    if (!focus_blocked(document) && document->GetComputedValues().tab_index() == Rml::Style::TabIndex::Auto)
      return document;
  }
  // Wraps around: the whole document is searched from its first child, or from its last when going
  // backward.
  return search_children(document, forward ? -1 : document->GetNumChildren(), forward);
}

}  // namespace ui
