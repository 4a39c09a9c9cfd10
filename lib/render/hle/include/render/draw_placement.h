#pragma once
// How one framebuffer pair's draw calls become GPU steps, and where each
// lands in a render target that may be wider than the game's 4:3 image.
// Nothing here touches a device: the framebuffer renderer calls it while it
// prepares a pair, and tests call it with a plain workload.
//
// Units: rectangles of draw calls are in quarter pixels of the native
// framebuffer; results are in target pixels (right and bottom exclusive).
// Horizontal origins below 2048 are positions along the native width in
// 1/1024 steps (0 left, 512 centre, 1024 right); 2048 and up mean none.
#include <cstdint>
#include <vector>

#include "render/subpixel_rect.h"
#include "render/workload.h"
#include "rhi/render_interface.h"

namespace render {

class UberShaderSet;

inline constexpr std::uint16_t kNoOrigin = 0x800;

enum class InstanceKind : std::uint32_t {
  None = 0,  // closes a vertex test-Z group
  RSPTriangles = 2,
  RDPTriangles = 3,
  Rectangle = 4,
  Clear = 5,
  VertexTestZ = 6,
};

// Push constants of the vertex test-Z pass.
struct RSPVertexTestZCB {
  float resolutionScale[2] = {};
  std::uint32_t vertexIndex = 0;
  std::uint32_t srcIndexStart = 0;
  std::uint32_t dstIndexStart = 0;
  std::uint32_t indexCount = 0;
};
static_assert(sizeof(RSPVertexTestZCB) == 24);

// {left, top, right, bottom} in target pixels.
struct TargetRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool isEmpty() const { return left >= right || top >= bottom; }
  friend bool operator==(const TargetRect&, const TargetRect&) = default;
};

struct DrawInstance {
  enum Flag : std::uint8_t {
    ReadsTestZIndices = 1,  // indices come from the vertex test-Z output
    NoisePasses = 2,        // the noise pipelines draw the range again
    SingleNoisePass = 4,    // one pass with the alternative subtract pipeline
  };
  InstanceKind kind = InstanceKind::None;
  // Draw kinds.
  RenderParams renderParams;
  rhi::RenderPipeline* pipeline = nullptr;
  // Clear: the rectangle and the colour (RGBA), or the depth in value[0].
  TargetRect clearRect;
  float clearValue[4] = {};
  // VertexTestZ.
  RSPVertexTestZCB testZ;
  float screenScale[2] = {1.0f, 1.0f};
  float screenOffset[2] = {};
  TargetRect scissor;
  std::uint32_t start = 0;
  std::uint32_t triangleCount = 0;
  std::uint8_t flags = 0;
};

// Finds the compiled pipeline of a key, or null while it is compiling. A
// plain function and context, so that a lookup per draw allocates nothing.
struct RasterShaderLookup {
  rhi::RenderPipeline* (*find)(void* context, const RenderParams& key) = nullptr;
  void* context = nullptr;
  rhi::RenderPipeline* operator()(const RenderParams& key) const {
    return find != nullptr ? find(context, key) : nullptr;
  }
};

// What the placement reads of the pair's description.
struct PlacementParams {
  std::uint32_t nativeWidth = 0;
  std::uint32_t nativeHeight = 0;  // 0 when unknown
  std::uint32_t targetWidth = 0;
  std::uint32_t targetHeight = 0;
  float resolutionScale[2] = {1.0f, 1.0f};  // target pixels per native pixel
  float nativeAspect = 1.0f;
  float targetAspect = 1.0f;
  float originWeight = 0.0f;  // 1: anchored elements move fully to the wide edges
  float horizontalMisalignment = 0.0f;
  std::uint8_t ubershadersOnly = 0;
  std::uint8_t noisePasses = 0;
  std::uint8_t singleNoisePass = 0;
  std::uint32_t maxDrawCalls = 0xFFFFFFFFu;
  bool hasColorTarget = true;
  RasterShaderLookup findSpecializedShader;
  const UberShaderSet* uberShaders = nullptr;  // may be null: draws then get no pipeline
};

// The aspect factor K and the horizontal reference area A of a pair.
struct PairAspect {
  float factor = 1.0f;
  std::int32_t areaLeft = 0, areaRight = 0;  // quarter pixels
};
PairAspect pairAspect(const PlacementParams& params, const Workload& workload, const FramebufferPair& pair);

// The screen transform of an RSP projection and the pixel rectangle its
// draws' scissors are clipped to.
struct ProjectionTransform {
  float screenScale[2] = {1.0f, 1.0f};
  float screenOffset[2] = {};
  float horizontalFactor = 1.0f;  // 1 / K, or 1 when stretched
  TargetRect clip;
};
ProjectionTransform projectionTransform(const PlacementParams& params, const Workload& workload,
                                        const Projection& projection, const PairAspect& aspect);

// A native rectangle in target pixels, narrowed by f around its anchors.
TargetRect scaleRectForAspect(const SubpixelRect& rect, const float scale[2], std::uint32_t nativeWidth, float factor,
                              float weight, std::int32_t misalignment, std::uint16_t leftOrigin,
                              std::uint16_t rightOrigin);

// Appends one RenderIndices record and one instance per draw call of the
// pair (up to maxDrawCalls), their common index to instanceList, and sets
// the pair's viewport. The lists keep their capacity.
void placeFramebufferPair(const PlacementParams& params, const Workload& workload, const FramebufferPair& pair,
                          std::vector<RenderIndices>& renderIndices, std::vector<DrawInstance>& instances,
                          std::vector<std::uint32_t>& instanceList, rhi::RenderViewport& viewport);

}  // namespace render
