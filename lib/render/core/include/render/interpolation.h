#pragma once
// Frame interpolation: pairing the newest workload's cameras, draw calls,
// world matrices, texture tiles and look-at records with their counterparts
// in the workload before, and blending a paired matrix for a weight between
// the two. Runs on the "Render Workload" thread only; the per-frame passes
// that read the records live with the workload stage.
//
// The record's containers are kept between workloads (cleared, never
// freed), so after a few workloads of a steady scene matching allocates
// nothing.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "render/math.h"
#include "render/workload.h"

namespace render {

class BufferUploadWorker;
class CommandWorker;

// How one paired matrix (a world matrix or a projection's view) is blended.
struct TransformInterpolation {
  DecomposedTransform snapshots[2];  // the last two workloads' decompositions
  Float3 translationDelta;           // last measured movement (automatic POS only)
  float rotationAngle = 0.0f;        // radians, measured with ROT 2
  std::uint8_t currentSnapshot = 0;  // the other slot is the previous workload's
  bool interpolatePosition = false;
  bool interpolateRotation = false;
  bool interpolateScale = false;
  bool interpolateSkew = false;
  bool interpolatePerspective = false;
  std::uint8_t mode = 1;  // 1: blend the decomposed matrix
  std::uint32_t matchedIndex = 0;
  bool matched = false;

  // Takes over another record's blending state; matchedIndex and matched
  // stay as they are.
  void takeStateOf(const TransformInterpolation& other);
  void updatePosition(const Matrix4x4& previous, const Matrix4x4& current, std::uint8_t pos);
  void updateRotation(const Matrix4x4& previous, const Matrix4x4& current, std::uint8_t rot, std::uint8_t sca,
                      std::uint8_t skew);
  void updatePerspective(const Matrix4x4& previous, const Matrix4x4& current, std::uint8_t persp);
  void pushSnapshot(const Matrix4x4& current, std::uint8_t mode);
  // The blend at weight t (0 previous, 1 current); components whose flag is
  // off take the current value.
  Matrix4x4 interpolatedMatrix(float t, const Matrix4x4& previous, const Matrix4x4& current, bool spherical) const;
};

struct TileInterpolation {
  Float4 delta;  // uls, ult, lrs, lrt change per workload, quarter texels
  Float4 base;   // current coordinates minus the delta in force before the match
  bool matched = false;
};

struct LookAtInterpolation {
  Float3 deltaX;
  Float3 deltaY;
  bool matched = false;
};

// A growable bit set that keeps its storage.
class MatchedBits {
 public:
  void reset(std::size_t count);
  bool test(std::size_t i) const { return i < count_ && ((words_[i >> 6] >> (i & 63)) & 1u) != 0; }
  void set(std::size_t i) {
    if (i < count_) words_[i >> 6] |= std::uint64_t(1) << (i & 63);
  }
  std::size_t size() const { return count_; }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t count_ = 0;
};

// One workload's interpolation data against the workload it was paired with.
struct WorkloadInterpolation {
  std::vector<TransformInterpolation> viewTransforms;   // per projection transform
  std::vector<TransformInterpolation> worldTransforms;  // per world matrix
  std::vector<TileInterpolation> tiles;                 // per tile entry
  std::vector<LookAtInterpolation> lookAts;             // per look-at record
  MatchedBits previousWorldMatched;
  MatchedBits previousTilesMatched;
  MatchedBits previousLookAtsMatched;
  std::uint32_t previousWorkload = 0;
  bool hasPrevious = false;  // only then are the lists sized and filled

  void clear();
};

struct ProjectionRef {
  std::uint32_t slot = 0;
  std::uint32_t pair = 0;
  std::uint32_t projection = 0;
};

// Projections that share one camera; the first member stands for it.
using ProjectionGroup = std::vector<ProjectionRef>;

// Groups that keep their member lists' storage when cleared.
class ProjectionGroupList {
 public:
  void clear() { count_ = 0; }
  ProjectionGroup& append();
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  ProjectionGroup& operator[](std::size_t i) { return groups_[i]; }
  const ProjectionGroup& operator[](std::size_t i) const { return groups_[i]; }
  const ProjectionGroup* begin() const { return groups_.data(); }
  const ProjectionGroup* end() const { return groups_.data() + count_; }

 private:
  std::vector<ProjectionGroup> groups_;
  std::size_t count_ = 0;
};

// Per workload slot: whether matching wrote position or texture-coordinate
// deltas, so that only those streams are uploaded again.
struct ChangedWorkloads {
  struct Entry {
    bool present = false;
    bool positions = false;
    bool textureCoordinates = false;
  };
  std::array<Entry, 4> entries{};

  void clear() { entries.fill(Entry{}); }
  void merge(std::uint32_t slot, bool positions, bool textureCoordinates);
  bool empty() const;
};

struct MatchSwitches {
  bool uploadsQueued = false;
  bool tilesChanged = false;
  bool lookAtsChanged = false;
};

class InterpolationRecord {
 public:
  static constexpr std::uint32_t kSlotCount = 4;

  std::array<WorkloadInterpolation, kSlotCount> workloadRecords;
  ProjectionGroupList perspectiveGroups;
  ProjectionGroupList orthographicGroups;
  std::vector<std::uint32_t> workloads;  // slots of this record, in order
  bool valid = false;                    // matched with the record before

  // Groups the projections of the listed slots into cameras and clears the
  // per-workload data. Slots outside the ring are left out.
  void rebuild(std::span<Workload> ring, std::span<const std::uint32_t> slots);
  void rebuild(std::span<Workload> ring, std::uint32_t slot) { rebuild(ring, std::span<const std::uint32_t>(&slot, 1)); }
  static bool projectionJoinsGroup(std::span<const Workload> ring, const ProjectionGroup& group,
                                   const ProjectionRef& candidate);
  // Pairs this record with the previous one and queues the changed delta
  // streams on the upload worker (none: nothing is queued).
  MatchSwitches matchWithPrevious(CommandWorker* worker, std::span<Workload> ring, const InterpolationRecord& previous,
                                  BufferUploadWorker* uploadWorker);
  void matchGroupContents(std::span<Workload> ring, const InterpolationRecord& previous, const ProjectionGroup& current,
                          const ProjectionGroup& previousGroup, ChangedWorkloads& changed, bool& tilesChanged,
                          bool& lookAtsChanged);
  // Whether a workload of this record shows the developer free camera.
  bool anyFreeCamera(std::span<const Workload> ring) const;
};

// Pairs the groups of two records by smallest camera distance and matches
// their contents.
struct GroupMatchContext {
  std::span<Workload> ring;
  InterpolationRecord* current = nullptr;
  const InterpolationRecord* previous = nullptr;
  ChangedWorkloads* changed = nullptr;
  bool* tilesChanged = nullptr;
  bool* lookAtsChanged = nullptr;

  void matchGroups(const ProjectionGroupList& currentGroups, const ProjectionGroupList& previousGroups);
};

// One draw call of a group, bucketed by the hash of its drawing state.
// Both indices are kept at full width, so any group size and any number of
// calls per projection pairs correctly.
struct DrawCallKeyNode {
  std::uint64_t key = 0;
  std::uint32_t memberIndex = 0;
  std::uint32_t callIndex = 0;
  std::uint32_t order = 0;  // insertion order among equal keys
  bool orderFlag = false;     // world matrices pair by draw order
  bool tilesFlag = false;     // tiles pair
  bool tileHashFlag = false;  // tiles pair only with an unchanged texture hash
};

// Appends the projection's draw calls to the key list, in call order.
void collectDrawCallKeys(std::uint32_t memberIndex, const Workload& workload, const Projection& projection,
                         std::vector<DrawCallKeyNode>& keys);
// Sorts a key list by key, equal keys keeping their insertion order.
void sortDrawCallKeys(std::vector<DrawCallKeyNode>& keys);

struct TransformMatchScore {
  static constexpr float kUnset = 3.4028235e38f;
  float worldDistance = kUnset;
  float rotationDistance = kUnset;
  float screenDistance = kUnset;
  bool valid = false;
};

TransformMatchScore scoreTransformPair(const Matrix4x4& currentWorld, const Matrix4x4& currentViewProj,
                                       const Matrix4x4& previousWorld, const Matrix4x4& previousViewProj,
                                       const TransformInterpolation* previousRecord);

// Rebuilds the workload's transform-id index (ids of ORDER 0 and the list
// of id-0 matrices).
void indexTransformIds(Workload& workload);

struct WorldMatchResult {
  bool positionsWritten = false;
  bool textureCoordinatesHandled = false;
};

// Pairs world matrix a of the current workload with b of the previous one.
WorldMatchResult matchWorldTransform(Workload& current, const Workload& previous, WorkloadInterpolation& record,
                                     const WorkloadInterpolation* previousRecord, std::uint32_t a, std::uint32_t b);

}  // namespace render
