#pragma once
// RmlUi's render interface on the hardware interface. RmlUi's draw calls are
// recorded into the present's command list between `start` and `end`;
// textures are uploaded at once on a copy queue of their own. Images that
// documents show reach it by name through a lock-free queue any thread may
// fill.
//
// Every GPU object that a recorded frame may still read (replaced upload
// buffers, released textures, the multisample targets of an old output
// size) is kept until kFramesInFlight later frames have started: the present
// stage has at most that many frames recorded ahead of the GPU.
#include <concurrentqueue/concurrentqueue.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <RmlUi/Core/RenderInterface.h>

#include "render/descriptor_sets.h"
#include "rhi/render_interface.h"

namespace Rml {
class Element;
}

namespace ui {

enum class ImageFromBytesType : std::uint32_t { FileBytes = 0, RGBA32 = 1 };

struct ImageFromBytes {
  ImageFromBytesType type = ImageFromBytesType::FileBytes;
  std::uint32_t width = 0;   // RGBA32 only
  std::uint32_t height = 0;  // RGBA32 only
  std::string name;          // the source RmlUi asks for
  std::vector<std::uint8_t> bytes;  // file bytes, or RGBA rows from the top
};

struct TextureData {
  std::unique_ptr<rhi::RenderTexture> texture;
  std::unique_ptr<rhi::RenderDescriptorSet> descriptor_set;
  bool shader_read = false;  // moved to the shader-read layout on a graphics list
};

struct UploadBuffer {
  std::unique_ptr<rhi::RenderBuffer> buffer;
  std::uint32_t capacity = 0;
  std::uint32_t used = 0;
  std::uint8_t* mapped = nullptr;
  std::uint32_t usage = 0;
};

// GPU objects waiting until no frame in flight can read them.
struct StaleObjects {
  std::uint64_t frame = 0;  // the frame during which they were let go
  std::unique_ptr<rhi::RenderBuffer> buffer;
  std::unique_ptr<rhi::RenderFramebuffer> framebuffer;
  std::unique_ptr<rhi::RenderDescriptorSet> descriptor_set;
  std::unique_ptr<rhi::RenderTexture> texture;
  std::unique_ptr<rhi::RenderTexture> texture_ms;
};

inline constexpr std::uint64_t kFramesInFlight = 3;

struct Float4x4 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// a x b with both in RmlUi's order (each group of four floats one column).
Float4x4 multiply(const Float4x4& a, const Float4x4& b);

class RmlRenderInterface_Render_impl : public Rml::RenderInterfaceCompatibility {
 public:
  // sample_count_override: 0 keeps the device rule (8 when offered, else 1);
  // tests force another count.
  RmlRenderInterface_Render_impl(rhi::RenderInterface* interface, rhi::RenderDevice* device,
                                 std::uint32_t sample_count_override = 0);
  ~RmlRenderInterface_Render_impl() override;

  void RenderGeometry(Rml::Vertex* vertices, int num_vertices, int* indices, int num_indices,
                      Rml::TextureHandle texture, const Rml::Vector2f& translation) override;
  void EnableScissorRegion(bool enable) override;
  void SetScissorRegion(int x, int y, int width, int height) override;
  bool LoadTexture(Rml::TextureHandle& texture_handle, Rml::Vector2i& texture_dimensions,
                   const Rml::String& source) override;
  bool GenerateTexture(Rml::TextureHandle& texture_handle, const Rml::byte* source,
                       const Rml::Vector2i& source_dimensions) override;
  void ReleaseTexture(Rml::TextureHandle texture_handle) override;
  void SetTransform(const Rml::Matrix4f* transform) override;

  // False when a fixed object could not be created; the holder then drops it.
  bool valid() const { return valid_; }
  void start(rhi::RenderCommandList* command_list, std::uint32_t width, std::uint32_t height);
  void end(rhi::RenderCommandList* command_list, rhi::RenderFramebuffer* target);
  void queue_image(ImageFromBytes&& image);
  // Moves every queued image into the image table; the newest bytes for a
  // name replace the stored ones.
  void drain_image_queue();

  rhi::RenderInterface* render_interface = nullptr;
  rhi::RenderDevice* render_device = nullptr;
  std::int32_t scissor_x = 0, scissor_y = 0, scissor_width = 0, scissor_height = 0;
  std::int32_t window_width = 0, window_height = 0;
  rhi::RenderMultisampling multisampling;
  Float4x4 projection;
  Float4x4 transform;
  Float4x4 mvp;
  std::unordered_map<Rml::TextureHandle, TextureData> textures;
  std::uint64_t texture_count = 2;
  UploadBuffer vertex_buffer;
  UploadBuffer index_buffer;
  std::unique_ptr<rhi::RenderSampler> linear_sampler;
  std::unique_ptr<rhi::RenderShader> vertex_shader;
  std::unique_ptr<rhi::RenderShader> pixel_shader;
  std::unique_ptr<rhi::RenderDescriptorSet> sampler_set;
  std::unique_ptr<render::DescriptorSetDescBuilder> texture_set_builder;
  std::unique_ptr<rhi::RenderPipelineLayout> pipeline_layout;
  std::unique_ptr<rhi::RenderPipeline> pipeline;
  std::unique_ptr<rhi::RenderPipeline> pipeline_ms;
  // The resolved multisample image holds premultiplied colour, so it is
  // blended over the target with (one, one - source alpha).
  std::unique_ptr<rhi::RenderPipeline> pipeline_composite;
  std::unique_ptr<rhi::RenderTexture> screen_texture_ms;
  std::unique_ptr<rhi::RenderTexture> screen_texture;
  std::unique_ptr<rhi::RenderFramebuffer> screen_framebuffer;
  std::unique_ptr<rhi::RenderDescriptorSet> screen_descriptor_set;
  std::unique_ptr<rhi::RenderBuffer> screen_vertex_buffer;
  std::unique_ptr<rhi::RenderCommandQueue> copy_command_queue;
  std::unique_ptr<rhi::RenderCommandList> copy_command_list;
  std::unique_ptr<rhi::RenderBuffer> upload_buffer;
  std::unique_ptr<rhi::RenderCommandFence> copy_command_fence;
  std::uint64_t upload_buffer_size = 0;
  std::uint64_t screen_vertex_buffer_size = 60;
  std::uint32_t gtexture_descriptor_index = 0;
  rhi::RenderInputSlot vertex_slot{0, 20, rhi::RenderInputSlotClassification::PER_VERTEX_DATA};
  rhi::RenderCommandList* list = nullptr;
  bool scissor_enabled = false;
  std::uint64_t frame_index = 0;  // frames started so far
  std::deque<StaleObjects> stale_objects;
  moodycamel::ConcurrentQueue<ImageFromBytes> image_queue{1024};
  std::unordered_map<std::string, ImageFromBytes> image_from_bytes_map;

 private:
  bool create_fixed_objects();
  bool create_texture(Rml::TextureHandle handle, const std::uint8_t* pixels, Rml::Vector2i dimensions);
  void add_texture(Rml::TextureHandle handle, std::unique_ptr<rhi::RenderTexture> texture);
  void submit_copy_and_wait();
  bool resize_upload_buffer(UploadBuffer& buffer, std::uint64_t new_capacity, bool map);
  // The byte offset of `size` new bytes in `buffer`; false when no buffer can hold them.
  bool reserve(UploadBuffer& buffer, std::uint64_t size, std::uint32_t& offset);
  void map_upload_buffer(UploadBuffer& buffer);
  void unmap_upload_buffer(UploadBuffer& buffer);
  void create_screen_targets(std::uint32_t width, std::uint32_t height);
  void retire(StaleObjects&& objects);

  bool valid_ = false;
};

// Owns the implementation; empty until `init` and after `reset`. Every
// operation on an empty holder does nothing (queued images are dropped).
class RmlRenderInterface_Render {
 public:
  RmlRenderInterface_Render();
  ~RmlRenderInterface_Render();
  RmlRenderInterface_Render(const RmlRenderInterface_Render&) = delete;
  RmlRenderInterface_Render& operator=(const RmlRenderInterface_Render&) = delete;

  // A fixed object the device cannot create leaves the holder empty, with one line.
  void init(rhi::RenderInterface* interface, rhi::RenderDevice* device, std::uint32_t sample_count_override = 0);
  void reset();
  Rml::RenderInterface* get_rml_interface();
  void start(rhi::RenderCommandList* list, std::uint32_t width, std::uint32_t height);
  void end(rhi::RenderCommandList* list, rhi::RenderFramebuffer* target);
  void queue_image_from_file_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes);
  void queue_image_from_rgba32(const std::string& name, const std::vector<std::uint8_t>& bytes, std::uint32_t width,
                               std::uint32_t height);

  RmlRenderInterface_Render_impl* get_impl() { return impl.get(); }

 private:
  std::unique_ptr<RmlRenderInterface_Render_impl> impl;
};

// The tab-order search of the UI's autofocus. An element is focusable when it
// is itself visible, its focus is not "none" and its tab-index is "auto".
Rml::Element* search_focus_subtree(Rml::Element* element, bool forward);
Rml::Element* find_next_tab_element(Rml::Element* current, bool forward);

}  // namespace ui
