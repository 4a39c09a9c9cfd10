#pragma once
// The present thread's two passes: the bloom chain over a small copy of the
// frame, and the VI output pass that draws frame, bloom and screen filter
// into the swap chain fitted into the window. Only the "Render Present"
// thread uses a PostEffects; the two modes are set from the game thread.
#include <array>
#include <cstdint>
#include <memory>

#include "render/descriptor_sets.h"
#include "render/fixed_passes.h"
#include "render/math.h"
#include "render/user_configuration.h"
#include "render/vi_registers.h"
#include "rhi/render_interface.h"

namespace render {

// Handed unchanged to the VI output shader.
void setScreenFilterMode(std::int32_t mode);
// 1: intensity 0.6, 2: intensity 1.2, anything else: no bloom.
void setBloomMode(std::int32_t mode);
std::int32_t screenFilterMode();
std::int32_t bloomMode();

struct VideoOutputParams {
  rhi::RenderDevice* device = nullptr;
  rhi::RenderCommandList* commandList = nullptr;
  rhi::RenderTexture* frameTexture = nullptr;
  const rhi::RenderSwapChain* swapChain = nullptr;
  const FixedPasses* passes = nullptr;
  Float2 resolutionScale{1.0f, 1.0f};  // the render target's
  std::uint32_t downsampleMultiplier = 1;
  std::uint32_t textureWidth = 0, textureHeight = 0;
  UserConfiguration::Filtering filtering = UserConfiguration::Filtering::Linear;
  VIRegisters viRegisters;
  bool useViSize = false;  // fit the VI's own output size instead of 320 x 240
};

// Where the VI output lands in the swap chain. Empty (all zero) when the
// swap chain or the VI output has no area: nothing is drawn then.
struct OutputViewport {
  rhi::RenderViewport viewport{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  rhi::RenderRect scissor;
  bool empty() const { return !(viewport.width > 0.0f && viewport.height > 0.0f); }
};

OutputViewport fitOutputViewport(const rhi::RenderSwapChain* swapChain, const VIRegisters& registers,
                                 Float2 resolutionScale, std::uint32_t downsampleMultiplier, bool useViSize);

class PostEffects {
 public:
  PostEffects() = default;
  ~PostEffects();
  PostEffects(const PostEffects&) = delete;
  PostEffects& operator=(const PostEffects&) = delete;

  // Always leaves both bloom levels in the shader-read layout, bloom on or off.
  void applyBloom(const VideoOutputParams& params);
  // Records into params.commandList with the swap-chain framebuffer bound.
  void drawVideoOutput(const VideoOutputParams& params);

  std::unique_ptr<VideoOutputDescriptorSet> outputSet;
  const rhi::RenderSampler* outputSetSampler = nullptr;
  std::unique_ptr<rhi::RenderTexture> bloom1, bloom1Temp;
  std::uint32_t bloom1Width = 0, bloom1Height = 0;
  std::unique_ptr<rhi::RenderTexture> bloom2, bloom2Temp;
  std::uint32_t bloom2Width = 0, bloom2Height = 0;
  std::array<std::unique_ptr<TextureToImageDescriptorSet>, 6> bloomSets;
  float bloomIntensity = 0.0f;
};

}  // namespace render
