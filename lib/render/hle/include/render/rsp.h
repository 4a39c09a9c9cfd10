#pragma once
// The renderer's high-level model of the N64 signal processor as graphics
// microcodes program it: segments, matrix stacks, vertex buffer, lights,
// viewports, geometry and other modes. Command handlers decode each command
// and call one operation with plain arguments; the RSP records vertex
// batches and triangles into the workload being filled. Display-list thread
// only.
#include <array>
#include <bitset>
#include <cstdint>

#include "render/math.h"
#include "render/workload_records.h"

namespace render {

class EmulatorState;

// What the RSP needs of the detected microcode: its no-near-clipping and
// point-lighting switches and six geometry-mode/matrix-parameter masks
// (index map keys 10, 8, 1, 3, 5, 7).
struct RSPMicrocodeSettings {
  bool noNearClipping = false;
  bool pointLighting = false;
  std::uint32_t cullBothMask = 0;
  std::uint32_t cullFrontMask = 0;
  std::uint32_t matrixProjectionMask = 0;
  std::uint32_t matrixLoadMask = 0;
  std::uint32_t matrixPushMask = 0;
  std::uint32_t shadingSmoothMask = 0;
};

class RSP {
 public:
  static constexpr int kModelviewStackSize = 32;
  static constexpr int kProjectionStackSize = 16;
  static constexpr int kStackSize = 16;  // viewport, geometry and other-mode stacks
  static constexpr int kVertexCount = 256;
  static constexpr int kLightCount = 8;
  static constexpr int kTransformGroupStackSize = 256;

  // Geometry-mode bits shared by the families.
  static constexpr std::uint32_t kLighting = 0x20000;
  static constexpr std::uint32_t kFog = 0x10000;
  static constexpr std::uint32_t kTextureGen = 0x40000;
  static constexpr std::uint32_t kTextureGenLinear = 0x80000;
  static constexpr std::uint32_t kPointLighting = 0x400000;

  struct Vertex {  // a 16-byte N64 vertex, decoded
    std::int16_t x = 0, y = 0, z = 0;
    std::uint16_t flag = 0;
    std::int16_t s = 0, t = 0;
    std::uint8_t color[4] = {};  // r, g, b, a or normal x, y, z and alpha
  };

  struct ProjectionEntry {
    Matrix4x4 view;
    Matrix4x4 projection;
    Matrix4x4 merged;
    Matrix4x4 mergedInverse;
    std::uint32_t segmentedAddress = 0;
    std::uint32_t physicalAddress = 0;
  };

  struct ViewportEntry {
    float scale[3] = {};
    float translate[3] = {};
  };

  struct TransformGroupStack {
    std::array<TransformGroup, kTransformGroupStackSize> records{};
    std::int32_t size = 1;
    bool pending = false;
    std::uint32_t lastIndex = 0;
  };

  struct VertexOverride {
    std::uint32_t address = 0;
    std::uint32_t base = 0;
    bool enabled = false;
  };

  explicit RSP(EmulatorState* state);

  void resetForTask();
  void clearWorkloadTransforms();
  void configureForMicrocode(const RSPMicrocodeSettings& settings);

  // Segments and matrices.
  std::uint32_t translateSegmented(std::uint32_t address) const;
  std::uint32_t translateSegmentedMasked(std::uint32_t address) const;
  void setSegment(std::uint32_t index, std::uint32_t base);
  void loadFixedMatrix(std::uint32_t address, std::uint8_t parameters);
  void loadFloatMatrix(std::uint32_t address, std::uint8_t parameters);
  void applyMatrix(const Matrix4x4& m, std::uint32_t address, std::uint8_t parameters);
  void popMatrices(std::uint32_t count);
  void pushProjection();
  void popProjection();
  void modifyMatrixWord(std::uint16_t offset, std::uint32_t value);
  void forceMatrix(std::uint32_t address);
  void recomputeCombinedMatrix();
  void setCombinedMatrixDirty(bool dirty);
  void setViewAdjustment(std::uint32_t address);
  void setProjectionAdjustment(std::uint32_t address);
  void setTransformGroup(std::uint32_t idOrAddress, bool push, bool projection, std::uint8_t mode,
                         const std::uint8_t settings[12], bool editExisting);
  void popTransformGroups(std::uint8_t count, bool projection);

  // Vertices and lighting.
  void loadVertices(std::uint32_t address, std::uint32_t count, std::uint32_t firstIndex);
  void loadColorIndexedVertices(std::uint32_t address, std::uint32_t count, std::uint32_t firstIndex);
  void loadVerticesWithPrevious(std::uint32_t address, std::uint32_t count, std::uint32_t firstIndex);
  void setVertexColorBase(std::uint32_t address);
  void setVertexOverride(bool enable, std::uint32_t channel, std::uint32_t address, std::uint32_t base);
  void setLight(std::uint32_t index, std::uint32_t address);
  void setLookAt(std::uint32_t which, std::uint32_t address);
  void setLookAtVectors(const Float3& x, const Float3& y);
  void setLightColor(std::uint32_t index, std::uint32_t color);
  void setLightCount(std::uint32_t count);
  void setFog(std::int16_t multiplier, std::int16_t offset);
  void setTexture(std::uint8_t tile, std::uint8_t level, std::uint8_t enable, std::uint16_t scaleS,
                  std::uint16_t scaleT);
  void modifyVertex(std::uint16_t vertex, std::uint16_t where, std::uint32_t value);

  // Viewport, modes and primitives.
  void loadViewport(std::uint32_t address);
  void loadViewportWithOrigin(std::uint32_t address, std::uint16_t origin, std::int16_t offsetX,
                              std::int16_t offsetY);
  void setViewportOrigin(std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY);
  void pushViewport();
  void popViewport();
  void setClipRatio(std::uint32_t index, std::int16_t value);
  void setClipRatios(std::int16_t ratio);
  void setGeometryMode(std::uint32_t bits);
  void clearGeometryMode(std::uint32_t bits);
  void modifyGeometryMode(std::uint32_t andMask, std::uint32_t orBits);
  void pushGeometryMode();
  void popGeometryMode();
  void setOtherMode(std::uint32_t high, std::uint32_t low);
  void setOtherModeL(std::uint32_t length, std::uint32_t shift, std::uint32_t data);
  void setOtherModeH(std::uint32_t length, std::uint32_t shift, std::uint32_t data);
  void pushOtherMode();
  void popOtherMode();
  void setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address);
  void setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address);
  void setDepthImage(std::uint32_t address);
  void setObjRenderMode(std::uint32_t mode);
  // S2DEX2's resets: the object buffer and the four status words to zero.
  void clearObjectState();
  void drawTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c);
  void recordTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, bool workloadIndices);
  void beginProjection(std::uint32_t kind);
  void beginVertexTest(std::uint32_t vertex);
  void endVertexTest();
  // commandPointer is the host address of the current command; a taken
  // branch leaves it one command before the target.
  void branchZ(std::uint32_t address, std::uint32_t vertex, std::uint32_t threshold, const std::uint8_t*& commandPointer);
  void branchW(std::uint32_t address, std::uint32_t vertex, std::uint32_t threshold, const std::uint8_t*& commandPointer);
  void setBranchOverride(bool enabled);
  void setNoNearClipping(bool enabled);

  // Kind of the current projection estimate: 1 perspective, 2 orthographic.
  std::uint32_t currentProjectionKind() const;
  std::uint32_t geometryMode() const { return geometryModeStack[geometryModeSize - 1]; }
  std::uint32_t otherModeLow() const { return otherModeStack[otherModeSize - 1][0]; }
  std::uint32_t otherModeHigh() const { return otherModeStack[otherModeSize - 1][1]; }
  const ViewportEntry& currentViewport() const { return viewportStack[viewportSize - 1]; }
  const Matrix4x4& modelviewTop() const { return modelview[modelviewSize - 1]; }
  ProjectionEntry& currentProjection() { return projections[projectionIndex - 1]; }
  const ProjectionEntry& currentProjection() const { return projections[projectionIndex - 1]; }
  // The RSP light in N64 byte order.
  const std::uint8_t* lightBytes(std::uint32_t index) const { return lights[index & 7].data(); }

  // State (public: the draw-call update, the inspector and tests read it).
  EmulatorState* state;
  std::array<Matrix4x4, kModelviewStackSize> modelview{};
  std::array<std::uint32_t, kModelviewStackSize> modelviewSegmented{};
  std::array<std::uint32_t, kModelviewStackSize> modelviewPhysical{};
  std::int32_t modelviewSize = 1;
  std::array<ProjectionEntry, kProjectionStackSize> projections{};
  std::int32_t projectionIndex = 1;  // 1..16
  std::uint16_t viewProjIndex = 0, worldIndex = 0, fogIndex = 0, lightIndex = 0, lookAtWord = 0;
  std::uint8_t lightCountForBatch = 0;
  bool projectionChanged = false;
  bool inverseValid = false;
  bool viewportChanged = false;
  std::array<std::uint8_t, 16> rawViewport{};  // N64 byte order
  bool viewportLoaded = false;
  Matrix4x4 combined;
  bool combinedDirty = false;
  bool combinedForced = false;
  std::int32_t currentProjectionIndex = -1;
  std::array<ViewportEntry, kStackSize> viewportStack{};
  std::int32_t viewportSize = 1;
  std::array<std::int16_t, 4> clipRatios{1, 1, -1, -1};
  std::array<Vertex, kVertexCount> vertices{};
  std::array<std::uint32_t, kVertexCount> vertexIndices{};
  std::bitset<kVertexCount> referenced;
  std::array<std::array<std::uint8_t, 16>, kLightCount> lights{};  // N64 byte order
  std::int32_t lightCount = 0;
  std::int32_t fogRecordIndex = 0;
  std::int32_t lightRecordIndex = 0;
  std::int32_t lightRecordCount = 0;
  std::int32_t lookAtRecordIndex = 0;
  std::uint32_t vertexColorBase = 0;
  bool fogChanged = true;
  bool lightsChanged = false;
  bool lookAtChanged = true;
  Float3 lookAtX, lookAtY;
  std::array<std::array<std::uint32_t, 2>, kStackSize> otherModeStack{};  // {low, high}
  std::int32_t otherModeSize = 1;
  std::array<std::uint32_t, kStackSize> geometryModeStack{};
  std::int32_t geometryModeSize = 1;
  std::uint8_t textureTile = 0, textureLevels = 0, textureOn = 0;
  std::uint16_t textureScaleS = 0, textureScaleT = 0;
  std::uint32_t objRenderMode = 0;
  // The S2DEX object-texture buffer (bytes as they lay in RDRAM) and the
  // status words that make a repeated load of a loaded texture free.
  std::array<std::uint8_t, 256> objectBuffer{};
  std::array<std::uint32_t, 4> objectStatus{};
  float fogMultiplier = 0.0f, fogOffset = 0.0f;
  RSPMicrocodeSettings microcode;
  std::array<std::uint32_t, 16> segments{};
  std::uint16_t viewportOrigin = 0x800;
  std::int16_t viewportOffsetX = 0, viewportOffsetY = 0;
  std::array<std::uint16_t, kStackSize> viewportOrigins{};
  std::uint8_t vertexTestMode = 0;
  std::uint32_t vertexTestSavedIndex = 0;
  TransformGroupStack modelviewGroups;   // stack A
  TransformGroupStack projectionGroups;  // stack B
  Matrix4x4 viewAdjustment, projectionAdjustment, adjustmentProduct;
  Matrix3x3 adjustmentRows;  // first three rows of the product, for directions
  Matrix4x4 viewAdjustmentInverse, projectionAdjustmentInverse, adjustmentProductInverse;
  std::array<VertexOverride, 2> overrides{};
  bool branchOverride = false;

 private:
  bool readRDRAM(std::uint32_t physical, void* out, std::size_t length) const;
  void loadAdjustmentMatrix(std::uint32_t address, Matrix4x4& target, Matrix4x4& inverseTarget);
  void recordTransforms();
  void checkProjection();
  void processVertices(std::uint32_t physicalAddress, std::uint32_t first, std::uint32_t end, std::uint32_t stride,
                       bool appendDeltas);
  void recomputeViewport(std::uint16_t origin, std::int16_t dx, std::int16_t dy);
  void appendPendingGroup(TransformGroupStack& stack);
  void forwardOtherMode();
  Float3 turnDirection(float x, float y, float z) const;
};

// General 4x4 inverse. Returns false and gives the identity for a singular
// (or non-finite) matrix, so no NaN or infinity reaches the draw data.
bool invertMatrix(const Matrix4x4& m, Matrix4x4& inverse);

}  // namespace render
