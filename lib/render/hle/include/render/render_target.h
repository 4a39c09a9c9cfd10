#pragma once
// The GPU image that stands for one game framebuffer (colour or depth) at the
// output resolution, and the passes that move pixels into and out of it.
// Every pass records into the given worker's open command list. A target has
// no lock: the workload and present stages hand targets over in order.
#include <cstdint>
#include <memory>

#include "render/command_worker.h"
#include "render/descriptor_sets.h"
#include "render/fixed_passes.h"
#include "render/math.h"
#include "render/rdram_upload.h"
#include "render/unmade_notice.h"
#include "rhi/render_interface.h"

namespace render {

class RenderTarget {
 public:
  static constexpr std::uint32_t kColorUsage = 1;
  static constexpr std::uint32_t kDepthUsage = 2;
  static constexpr std::uint32_t kMaxSize = 16384;

  RenderTarget(std::uint32_t address, std::uint32_t usage, const rhi::RenderMultisampling& multisampling,
               bool highPrecision);
  ~RenderTarget();
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;

  void releaseTextures();
  // Grows to at least (width, height) and never shrinks; true when the
  // textures were made again (their content is then lost).
  bool resize(CommandWorker* worker, std::uint32_t width, std::uint32_t height);
  void setupColor(CommandWorker* worker, std::uint32_t width, std::uint32_t height);
  void setupDepth(CommandWorker* worker, std::uint32_t width, std::uint32_t height);
  void setupDummy(CommandWorker* worker);

  // Draws a target of the other kind into a rectangle of this one.
  void convertFromTarget(CommandWorker* worker, RenderTarget& source, std::uint32_t x, std::uint32_t y,
                         std::uint32_t width, std::uint32_t height, const FixedPasses& passes);
  // Copies the source's content and takes over its resolution values.
  void copyFromTarget(CommandWorker* worker, RenderTarget& source, const FixedPasses& passes);
  void drawTextureCopy(CommandWorker* worker, DescriptorSetDescBuilder& set, std::uint32_t x, std::uint32_t y,
                       std::uint32_t width, std::uint32_t height, const FixedPasses& passes);
  // Draws the changed pixels of `upload` (width x height native pixels from row topRow).
  void applyRDRAMUpload(CommandWorker* worker, const RDRAMUpload& upload, std::uint32_t width,
                        std::uint32_t height, std::uint32_t topRow, const FixedPasses& passes);
  void clearColor(CommandWorker* worker);
  void clearDepth(CommandWorker* worker);
  void markResolvePending() { resolvePending = true; }
  void resolve(CommandWorker* worker, const FixedPasses& passes);
  // Box-filters the resolved image into downsampledTexture at 1/downsampleMultiplier size.
  void downsample(CommandWorker* worker, const FixedPasses& passes);

  rhi::RenderTexture* getResolvedTexture() const {
    return resolvedTexture != nullptr ? resolvedTexture.get() : texture.get();
  }
  rhi::RenderTextureView* getResolvedTextureView() const {
    return resolvedTexture != nullptr ? resolvedTextureView.get() : textureView.get();
  }
  bool isEmpty() const { return texture == nullptr; }
  bool isDepth() const { return usage == kDepthUsage; }

  static void computeScaledSize(std::uint32_t nativeWidth, std::uint32_t nativeHeight, Float2 scale,
                                std::uint32_t& width, std::uint32_t& height, std::int32_t& misalignment);
  // Makes the scaled width even; writes the new x scale into `scale` and returns it.
  static Float2 alignScaleToEvenWidth(std::uint32_t nativeWidth, Float2& scale);

  std::unique_ptr<rhi::RenderTexture> texture;
  std::unique_ptr<rhi::RenderTexture> resolvedTexture;
  std::unique_ptr<rhi::RenderTextureView> textureView;
  std::unique_ptr<rhi::RenderTextureView> resolvedTextureView;
  std::unique_ptr<rhi::RenderTexture> downsampledTexture;
  std::uint32_t downsampledMultiplier = 0;
  std::unique_ptr<rhi::RenderTexture> dummyTexture;
  std::unique_ptr<rhi::RenderFramebuffer> framebuffer;
  std::unique_ptr<rhi::RenderFramebuffer> resolvedFramebuffer;
  rhi::RenderMultisampling multisampling;
  rhi::RenderFormat format = rhi::RenderFormat::UNKNOWN;
  std::unique_ptr<RenderTargetCopyDescriptorSet> copySourceSet;  // this texture as a conversion's source
  std::unique_ptr<TextureCopyDescriptorSet> textureCopySet;       // this texture as a copy's or resolve's source
  // The resolved texture as a tile copy's source: with multisampling it is
  // not the texture textureCopySet reads.
  std::unique_ptr<TextureCopyDescriptorSet> tileCopySourceSet;
  std::unique_ptr<TextureToImageDescriptorSet> downsampleSet;
  std::unique_ptr<DescriptorSetDescBuilder> rendererSets[2];
  std::unique_ptr<FramebufferWriteTextureDescriptorSet> writeTextureSet;  // this target as a write-back's input  // filled and used by the framebuffer renderer
  std::uint32_t address = 0;
  std::uint32_t width = 0, height = 0;
  std::uint64_t textureGeneration = 0;
  std::uint32_t usage = kColorUsage;
  Float2 resolutionScale{1.0f, 1.0f};
  std::uint32_t downsampleMultiplier = 1;
  std::int32_t misalignmentX = 0, offsetX = 0;
  bool resolvePending = false;
  bool highPrecision = false;
  UnmadeNotice unmade;

 private:
  // Keeps the textures just made at w x h, or, when one was not made, says
  // so once and leaves the target empty.
  bool keepMade(bool made, std::uint32_t w, std::uint32_t h);
  void createFramebuffer(CommandWorker* worker);
  // The framebuffer a pass binds (the resolved one, or the target's own) is
  // there; when the device gave none, says so once: the pass is skipped.
  bool framebufferMade(CommandWorker* worker, bool resolved);
  // The same for a set that reads this target.
  bool setMade(DescriptorSetDescBuilder& set);
  void createResolvedFramebuffer(CommandWorker* worker);
  void drawCopy(CommandWorker* worker, DescriptorSetDescBuilder& set, std::uint32_t x, std::uint32_t y,
                std::uint32_t width, std::uint32_t height, const FixedPass& pass);
  void drawFullScreen(rhi::RenderCommandList* list, const rhi::RenderViewport& viewport, const rhi::RenderRect& scissor,
                      const FixedPass& pass, const void* constants, std::uint32_t constantsSize,
                      DescriptorSetDescBuilder& set);
};

}  // namespace render
