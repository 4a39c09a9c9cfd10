#pragma once
// Draws one 16 x 16 quad for a chosen key, RDP constants, tiles, textures and
// TMEM on the Vulkan fixture and reads the target back. A draw goes through
// the uber pipeline the renderer would pick for the key, or through the
// specialized modules with the key given to the driver as pipeline constants
// (the stand-in for the program's own specializer).
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "render/descriptor_sets.h"
#include "render/fixed_shaders.h"
#include "render/raster_pipeline.h"
#include "render/sampler_set.h"
#include "render/specialized_shader.h"
#include "render/uber_shader_set.h"
#include "vulkan_fixture.h"

namespace raster_test {

using Pixel = std::array<float, 4>;

struct TextureData {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint32_t> texels;  // RGBA8, red in the low byte; level 0, then each smaller level
  std::uint32_t levels = 1;
};

struct DrawCase {
  render::RenderParams key;
  render::RDPParams rdp{};
  std::vector<render::RDPTile> rdpTiles;
  std::vector<render::GPUTile> gpuTiles;
  std::vector<TextureData> textures;    // gTextures slots from 0
  std::vector<std::uint8_t> tmem;       // the raw TMEM of every texture slot (4096 bytes when given)
  std::uint32_t highlightColor = 0;
  std::uint32_t renderIndex = 0;
  std::uint32_t instanceIndex = 0;
  render::FrameParams frame{};
  float horizontalMisalignment = 0.0f;
  // Quad corners: screen space (0,0) to (16,16), the same depth everywhere.
  float z = 0.5f;
  float uv0[2] = {0.0f, 0.0f}, uv1[2] = {16.0f, 16.0f};  // at the top-left and bottom-right corners
  float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  // Vertex colours at the top-left, top-right, bottom-left and bottom-right
  // corners; empty: color at every vertex. Both triangles start at the
  // top-left corner, so it is their first vertex.
  std::vector<Pixel> cornerColors;
  bool clockwise = true;  // as seen on screen, y down
  Pixel clear = {0.0f, 0.0f, 0.0f, 0.0f};
  float clearDepth = 1.0f;
  float backgroundDepth = 0.25f;
  // Pipelines drawn one after the other over the same quad; none: the
  // key's own pipeline in the chosen form.
  std::vector<const rhi::RenderPipeline*> passes;
};

enum class Form { Uber, Specialized, Program };

class RasterHarness : public rhi_test::VulkanTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Every pixel of the quad's target, row by row; 4 samples are resolved.
  std::vector<Pixel> draw(const DrawCase& c, Form form);
  Pixel pixel(const DrawCase& c, Form form, std::uint32_t x = 8, std::uint32_t y = 8) { return draw(c, form)[y * 16 + x]; }
  // Builds (or finds) the pipeline the draw would use.
  rhi::RenderPipeline* pipelineFor(const render::RenderParams& key, Form form);
  // Builds the specialized pipelines (the reference or the program's) of many
  // keys on a few threads at once.
  void prepareSpecialized(const std::vector<render::RenderParams>& keys, std::uint32_t threads,
                          Form form = Form::Specialized);
  // The program's specializer over the embedded modules, parsed once.
  static const render::SpirvSpecializer* programSpecializers();

  std::uint32_t samples = 1;
  render::SamplerSet linear, nearest;
  std::unique_ptr<rhi::RenderPipelineLayout> layout;
  std::map<int, std::unique_ptr<rhi::RenderShader>> shaders;
  std::map<std::uint64_t, std::unique_ptr<rhi::RenderPipeline>> pipelines;
  std::map<std::uint64_t, std::unique_ptr<render::RasterShader>> programShaders;
  std::vector<std::unique_ptr<rhi::RenderBuffer>> buffers;
  std::vector<std::unique_ptr<rhi::RenderTexture>> textures;
  std::vector<std::unique_ptr<rhi::RenderFramebuffer>> framebuffers;
  std::vector<std::unique_ptr<render::DescriptorSetDescBuilder>> sets;

 private:
  rhi::RenderShader* shaderFor(int id, const render::ShaderBlob& blob);
  // The description and cache key of a key's pipeline in one form.
  std::uint64_t describe(const render::RenderParams& key, Form form, render::RasterPipelineDescription& d);
  rhi::RenderBuffer* upload(const void* data, std::uint64_t bytes, rhi::RenderBufferFlags flags);
  rhi::RenderTexture* uploadTexture(rhi::RenderCommandList& list, rhi::RenderTextureDimension dim, std::uint32_t w,
                                    std::uint32_t h, rhi::RenderFormat format, std::uint32_t texelBytes, const void* data,
                                    std::uint32_t levels);
};

// A texel as the shaders read an RGBA8 texture.
constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

// An unscaled tile of one texture: shift factor 1, no masks, texel (s, t) at
// coordinate (s, t) with the draw's perspective bit set.
render::RDPTile plainTile();
render::GPUTile plainGpuTile(std::uint32_t textureIndex, std::uint32_t width, std::uint32_t height);

// Combiner words whose second cycle is (A - B) x C + D for colour and alpha,
// the first cycle given separately.
struct Combiner {
  std::uint32_t a = 15, b = 15, c = 31, d = 7, aa = 7, ab = 7, ac = 7, ad = 7;      // second cycle
  std::uint32_t a1 = 15, b1 = 15, c1 = 31, d1 = 7, aa1 = 7, ab1 = 7, ac1 = 7, ad1 = 7;  // first cycle
  std::uint32_t ccL() const;
  std::uint32_t ccH() const;
};

}  // namespace raster_test
