#pragma once
// Records that the display-list side writes into a workload: draw calls, their
// tiles, TMEM load operations, transform groups, and the GPU layouts of the
// draw-data streams. Every GPU record is tightly packed and little-endian, the
// way the shaders read it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "render/subpixel_rect.h"

namespace render {

// Bit n set means draw attribute n changed since the pending draw call was
// last updated.
struct StateChangeFlags {
  std::uint32_t value = 0;

  StateChangeFlags() = default;
  static StateChangeFlags fromBits(std::uint32_t bits) {
    StateChangeFlags f;
    f.value = bits;
    return f;
  }
  void clear() { value = 0; }
  void clearAll() { value = 0; }
  void set(std::uint32_t bit) { value |= 1u << (bit & 31u); }
  bool test(std::uint32_t bit) const { return (value >> (bit & 31u)) & 1u; }
  bool any() const { return value != 0; }
};

// Draw attribute numbers (bits of StateChangeFlags).
namespace attribute {
inline constexpr std::uint32_t kScissor = 5;
inline constexpr std::uint32_t kCombiner = 7;
inline constexpr std::uint32_t kTexture = 8;
inline constexpr std::uint32_t kOtherMode = 9;
inline constexpr std::uint32_t kGeometryMode = 11;
inline constexpr std::uint32_t kPrimColor = 12;
inline constexpr std::uint32_t kEnvColor = 13;
inline constexpr std::uint32_t kFogColor = 14;
inline constexpr std::uint32_t kFillColor = 15;
inline constexpr std::uint32_t kBlendColor = 16;
inline constexpr std::uint32_t kLights = 18;
inline constexpr std::uint32_t kFramebufferPair = 21;
inline constexpr std::uint32_t kPrimDepth = 22;
inline constexpr std::uint32_t kConvert = 23;
inline constexpr std::uint32_t kKey = 24;
inline constexpr std::uint32_t kExtendedValue = 25;
inline constexpr std::uint32_t kVertexTest = 26;
inline constexpr std::uint32_t kExtendedFlags = 27;
}  // namespace attribute

// One RDP tile descriptor. Coordinates are 10.2 fixed point; a block load
// stores its last texel index in lrs and its dxt in lrt.
struct TileDescriptor {
  std::uint8_t fmt = 0;
  std::uint8_t siz = 0;
  std::uint16_t line = 0;  // row pitch in 64-bit TMEM words
  std::uint16_t tmem = 0;  // start, in 64-bit TMEM words
  std::uint8_t palette = 0;
  std::uint8_t cms = 0, cmt = 0;
  std::uint8_t masks = 0, maskt = 0;
  std::uint8_t shifts = 0, shiftt = 0;
  std::uint16_t uls = 0, ult = 0, lrs = 0, lrt = 0;
  friend bool operator==(const TileDescriptor&, const TileDescriptor&) = default;
};

struct TextureImageDescriptor {
  std::uint32_t address = 0;
  std::uint8_t fmt = 0;
  std::uint8_t siz = 0;
  std::uint16_t width = 0;  // texels per row
  friend bool operator==(const TextureImageDescriptor&, const TextureImageDescriptor&) = default;
};

struct LoadOperation {
  enum class Type : std::int32_t { Tile = 0, Block = 1, TLUT = 2 };
  Type type = Type::Tile;
  TileDescriptor tile;
  TextureImageDescriptor texture;
  std::uint8_t tileIndex = 0;
  std::uint16_t uls = 0, ult = 0, lrs = 0, lrt = 0;  // for Block, lrt is dxt
};
const char* loadOperationTypeName(LoadOperation::Type type);  // "Tile", "Block", "TLUT"

// Interpolation settings of a group of matrices; the meaning of the values
// belongs to frame interpolation.
struct TransformGroup {
  std::uint32_t groupId = 0xFFFFFFFFu;  // no group
  std::uint8_t mode = 1;
  std::uint8_t pos = 2, rot = 2, sca = 2, skew = 2, persp = 2;
  std::uint8_t vert = 0, tc = 0;
  std::uint8_t tile = 2, lookAt = 2;
  std::uint8_t order = 1, aspect = 0;
  std::uint8_t edit = 0;  // 1: later edits by matrix address are allowed
  friend bool operator==(const TransformGroup&, const TransformGroup&) = default;
};
std::string describeTransformGroup(const TransformGroup& group);

// GPU record layouts of the draw-data streams.
struct RDPParams {
  float primColor[4];
  float primLOD[2];
  float primDepth[2];
  float envColor[4];
  float fogColor[4];
  float blendColor[4];
  float keyCenter[3];
  float keyScale[3];
  std::int32_t convertK[6];
};
static_assert(sizeof(RDPParams) == 128);

struct RenderParams {
  std::uint32_t ccL = 0, ccH = 0, omL = 0, omH = 0, flags = 0;
  friend bool operator==(const RenderParams&, const RenderParams&) = default;
};
static_assert(sizeof(RenderParams) == 20);

struct RDPTile {
  std::uint32_t fmt, siz, stride, address, palette, masks, maskt;
  float shifts, shiftt, uls, ult, lrs, lrt;
  std::uint32_t cms, cmt, nativeSampler;
};
static_assert(sizeof(RDPTile) == 64);

struct GPUTile {
  float ulScale[2];
  float tcScale[2];
  std::uint32_t texelShift[2];
  std::uint32_t texelMask[2];
  std::uint32_t textureIndex;
  float textureDimensions[3];
  std::uint32_t flags;
};
static_assert(sizeof(GPUTile) == 52);

// Surface parameters of one draw call, as the GPU reads them from the
// workload's materials stream (floats 32-bit, tightly packed).
struct Material {
  float rspLightDiffuseMix = 0.0f;
  std::uint32_t reserved = 0;
  float ignoreNormalFactor = 0.0f;
  float uvDetailScale = 1.0f;
  float reflectionFactor = 0.0f;
  float reflectionFresnelFactor = 1.0f;
  float roughnessFactor = 0.0f;
  float refractionFactor = 0.0f;
  float shadowCatcherFactor = 0.0f;
  float specularColor[3] = {0.5f, 0.5f, 0.5f};
  float specularExponent = 5.0f;
  float solidAlphaMultiplier = 1.0f;
  float shadowAlphaMultiplier = 1.0f;
  float depthOrderBias = 0.0f;
  float depthDecalBias = 0.0f;
  float shadowRayBias = 1.0f;
  float selfLight[3] = {0.0f, 0.0f, 0.0f};
  std::uint32_t lightGroupMaskBits = 0xFFFFFFFFu;
  float diffuseColorMix[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::uint32_t enabledAttributes = 0;
  friend bool operator==(const Material&, const Material&) = default;
};
static_assert(sizeof(Material) == 108);

// Per draw of a framebuffer pair, indexed by the draw's renderIndex.
struct RenderIndices {
  std::uint32_t instanceIndex = 0;
  std::uint32_t faceIndicesStart = 0;
  std::uint32_t rdpTileIndex = 0;
  std::uint32_t rdpTileCount = 0;
  std::uint32_t highlightColor = 0;  // RGBA, red in the top byte; 0 for none
};
static_assert(sizeof(RenderIndices) == 20);

struct FrameParams {
  std::uint32_t frameCount = 0;
  std::uint32_t viewUbershaders = 0;
  float ditherNoiseStrength = 1.0f;
};
static_assert(sizeof(FrameParams) == 12);

struct FramebufferParams {
  float resolution[2] = {};
  float resolutionScale[2] = {};
  float horizontalMisalignment = 0.0f;
};
static_assert(sizeof(FramebufferParams) == 20);

// The push constants of every raster draw.
struct RasterParams {
  std::uint32_t renderIndex = 0;
  std::uint32_t padding[3] = {};
  float screenScale[2] = {1.0f, 1.0f};
  float screenOffset[2] = {};
};
static_assert(sizeof(RasterParams) == 32);

struct RSPViewport {
  float scale[3];
  float translate[3];
};
static_assert(sizeof(RSPViewport) == 24);

struct RSPFog {
  float mul, offset;
};
static_assert(sizeof(RSPFog) == 8);

struct RSPLight {
  float posDir[3];
  float col[3];
  float colc[3];
  std::uint32_t kc, kl, kq;
};
static_assert(sizeof(RSPLight) == 48);

struct RSPLookAt {
  float x[3];
  float y[3];
};
static_assert(sizeof(RSPLookAt) == 24);

// CPU side of one tile a draw call samples (parallel to the RDPTile list).
struct DrawCallTile {
  TileDescriptor tile;
  std::uint64_t hash = 0;  // texture hash, or the tile-copy id when fromTileCopy
  std::uint16_t sampleWidth = 0, sampleHeight = 0;
  std::uint16_t lineWidth = 0;  // texels
  std::uint32_t tlut = 0;       // other-mode H & 0xC000
  SubpixelRect rect;            // texture-coordinate bounds
  std::uint8_t syncRequired = 0;
  std::uint8_t fromTileCopy = 0;
  std::uint16_t tileCopyWidth = 0, tileCopyHeight = 0;
  std::uint8_t reinterpret = 0;
  std::uint8_t sourceSiz = 0, sourceFmt = 0;
  std::uint8_t exceedsTMEM = 0;
  std::uint8_t valid = 0;
};

struct DrawCall {
  std::uint32_t callIndex = 0;
  std::uint16_t minWorldTransformIndex = 0xFFFF, maxWorldTransformIndex = 0;
  std::uint32_t triangleCount = 0;
  SubpixelRect rect;
  std::int16_t rectDsdx = 0, rectDtdy = 0;  // s5.10
  std::uint16_t rectLeftOrigin = 0x800, rectRightOrigin = 0x800;
  SubpixelRect scissorRect;
  std::uint16_t scissorLeftOrigin = 0x800, scissorRightOrigin = 0x800;
  std::uint64_t colorCombiner = 0;  // first command word in the low half
  std::uint32_t otherModeL = 0, otherModeH = 0;
  float primColor[4] = {};
  float primLOD[2] = {};
  float primDepth[2] = {};
  float envColor[4] = {};
  float fogColor[4] = {};
  float blendColor[4] = {};
  float keyCenter[3] = {};
  float keyScale[3] = {};
  std::int32_t convertK[6] = {};
  std::uint32_t fillColor = 0;
  std::uint32_t tileIndex = 0, tileCount = 0;
  std::uint32_t loadIndex = 0, loadCount = 0;
  std::uint8_t rectFlag = 0;
  std::uint8_t scissorMode = 0;
  std::uint8_t textureOn = 0, textureTile = 0, textureLevels = 0;
  std::uint8_t gbiFlag = 0;
  std::uint32_t geometryMode = 0;
  std::uint32_t objectRenderMode = 0;
  std::uint32_t cullBothMask = 0, shadingSmoothMask = 0;
  std::uint8_t vertexTestMode = 0;
  std::uint32_t vertexTestIndex = 0;
  std::uint32_t rdpExtendedFlags = 0;
  std::uint32_t changedAttributes = 0;
  // Filled at full sync.
  RenderParams renderParams;
  std::uint32_t vertexStart = 0;
  std::uint32_t faceIndicesStart = 0;
  std::uint32_t highlightColor = 0;
  std::uint8_t interpolationEnabled = 1;
  Material material;

  // Both rectangle steps exactly +1.0 or -1.0 in s5.10.
  bool hasUnitTexelStep() const;
};

// kind 0: a TMEM load (values[0] = its index in loadOperations); kind 1: a
// texture tile; kind 2: a blender (pair, projection, draw-call indices).
struct WorkloadWarning {
  std::uint32_t kind = 0;
  std::string message;
  std::uint32_t values[3] = {};
};

// The draw calls one S2DEX background became, and the hash of its whole
// image: the debugger replaces the background by that hash.
struct S2DCommand {
  std::uint32_t framebufferPairIndex = 0;
  std::uint32_t projectionIndex = 0;
  std::uint32_t drawCallIndex = 0;
  std::uint32_t drawCallCount = 0;
  std::uint64_t textureHash = 0;
};

struct DrawCallGroupRecord {
  std::uint32_t framebufferPairIndex = 0;
  std::uint32_t projectionIndex = 0;
  std::uint32_t drawCallIndex = 0;
  std::uint32_t drawCallCount = 0;
  const void* groupId = nullptr;
};

// The region of a framebuffer one tile copy holds. Compared and hashed as
// its 32 raw bytes, so the padding stays zero.
struct TileCopyDescription {
  std::uint32_t address = 0;  // framebuffer start address
  std::uint8_t siz = 0;       // the framebuffer's pixel-size code
  std::uint8_t fmt = 0;       // the framebuffer's format code (5 = depth)
  std::uint8_t padding[2] = {};
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;  // framebuffer pixels, right and bottom exclusive
  std::uint32_t lineWidth = 0;                              // pixels of one loaded line
  std::uint32_t ditherPattern = 0;

  bool valid() const { return left < right && top < bottom; }
  friend bool operator==(const TileCopyDescription&, const TileCopyDescription&) = default;
};
static_assert(sizeof(TileCopyDescription) == 32);

// Framebuffer work done on the GPU around a pair's draw calls. Every kind
// has the same size; type says which member of the union is filled.
struct FramebufferOperation {
  enum class Type : std::uint32_t { WriteChanges = 1, CreateTileCopy = 2, ReinterpretTile = 3 };
  struct WriteChangesFields {
    std::uint32_t address;  // framebuffer start address
    std::uint64_t uploadId;
  };
  struct CreateTileCopyFields {
    std::uint32_t address;
    std::uint64_t tileCopyId;
    TileCopyDescription description;
  };
  struct ReinterpretTileFields {
    std::uint64_t srcTileCopyId;
    std::uint8_t srcSiz, srcFmt;
    std::uint64_t dstTileCopyId;
    std::uint8_t dstSiz, dstFmt;
    std::uint8_t ulScaleS, ulScaleT;
    std::uint32_t texelShift[2];
    std::uint32_t texelMask[2];
    std::uint64_t tlutHash;  // 0 when no palette is involved
    std::uint32_t tlutKind;
  };

  Type type = Type::WriteChanges;
  union {
    WriteChangesFields writeChanges;
    CreateTileCopyFields createTileCopy;
    ReinterpretTileFields reinterpretTile;
  };

  FramebufferOperation() : reinterpretTile{} {}
};

}  // namespace render
