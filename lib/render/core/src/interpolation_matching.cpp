// Pairing one workload's cameras, draw calls, world matrices, tiles and
// look-at records with those of the workload before. Every scratch list is
// per thread and only cleared between uses, and every ordered container is
// a sorted vector, so a steady scene matches without allocating.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include <xxhash.h>

#include "render/buffer_upload.h"
#include "render/interpolation.h"

namespace render {
namespace {

// Two group ids are special. An id of 0 keeps a matrix out of matching, while this value lets it
// pair by its place in draw calls of equal state, and lets a view pair without comparing ids.
constexpr std::uint32_t kNoGroupId = 0xFFFFFFFFu;
// Marks that no view has been kept yet in matchGroupContents. It shares its bits with kNoGroupId,
// but it stands for an index and not a group id.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::uint32_t kLightingBit = 1u << 17;
constexpr std::uint32_t kTextureGenBit = 1u << 18;

// Gives null both when the matrix has no group index and when that index lies past the group list,
// so callers handle one missing case. The pointer goes into w.transformGroups and lasts only while
// that vector is left alone.
const TransformGroup* worldGroup(const Workload& w, std::size_t k) {
  if (k >= w.worldTransformGroupIndices.size()) return nullptr;
  const std::uint32_t g = w.worldTransformGroupIndices[k];
  return g < w.transformGroups.size() ? &w.transformGroups[g] : nullptr;
}

const TransformGroup* viewGroup(const Workload& w, std::size_t k) {
  if (k >= w.viewProjTransformGroupIndices.size()) return nullptr;
  const std::uint32_t g = w.viewProjTransformGroupIndices[k];
  return g < w.transformGroups.size() ? &w.transformGroups[g] : nullptr;
}

// A matrix without a group record is treated as never interpolated.
std::uint32_t groupIdOf(const TransformGroup* g) { return g != nullptr ? g->groupId : 0u; }

// Resolves a slot, pair and projection triple. Both the stored count and the vector size bound
// each index, because the two are separate values and an entry past the count is not part of the
// workload. A non-null result also proves that slot and pair are in range, which
// projectionJoinsGroup relies on.
const Projection* projectionOf(std::span<const Workload> ring, const ProjectionRef& ref) {
  if (ref.slot >= ring.size()) return nullptr;
  const Workload& w = ring[ref.slot];
  if (ref.pair >= w.framebufferPairs.size() || ref.pair >= w.framebufferPairCount) return nullptr;
  const FramebufferPair& pair = w.framebufferPairs[ref.pair];
  if (ref.projection >= pair.projections.size() || ref.projection >= pair.projectionCount) return nullptr;
  return &pair.projections[ref.projection];
}

// The view and projection matrices a projection draws with, or false when
// its transform index lies outside the streams.
bool cameraOf(std::span<const Workload> ring, const ProjectionRef& ref, const Matrix4x4*& view,
              const Matrix4x4*& projection, std::uint32_t* transformIndex = nullptr) {
  const Projection* p = projectionOf(ring, ref);
  if (p == nullptr) return false;
  const Workload& w = ring[ref.slot];
  if (p->transformIndex >= w.viewTransforms.size() || p->transformIndex >= w.projTransforms.size()) return false;
  view = &w.viewTransforms[p->transformIndex];
  projection = &w.projTransforms[p->transformIndex];
  if (transformIndex != nullptr) *transformIndex = p->transformIndex;
  return true;
}

float translationDistance(const Float3& a, const Float3& b) {
  const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return std::sqrt(x * x + y * y + z * z);
}

// Determinant of the upper left 3x3 part. Its sign tells whether the matrix mirrors, which
// scoreTransformPair uses to refuse a pair.
float det3(const Matrix4x4& m) {
  return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
         m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

// Sorting keys for candidate scores: a NaN goes last instead of breaking
// the ordering the sort relies on.
float sortableScore(float s) { return std::isnan(s) ? std::numeric_limits<float>::infinity() : s; }

// One possible pairing. The two indices name groups in matchGroups and world matrices in
// matchGroupContents; a lower score is a better fit.
struct Candidate {
  std::uint32_t current = 0;
  std::uint32_t previous = 0;
  float score = 0.0f;
};

// Ascending score; equal scores keep their insertion order, which is
// ascending (current, previous) for every list built here.
void sortCandidates(std::vector<Candidate>& list) {
  std::sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
    const float sa = sortableScore(a.score), sb = sortableScore(b.score);
    if (sa != sb) return sa < sb;
    if (a.current != b.current) return a.current < b.current;
    return a.previous < b.previous;
  });
}

using IndexPairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Several draw calls can propose the same pair. Sorting and dropping repeats leaves each pair
// once, in ascending order, which also makes the order in which tiles and look-at records are
// claimed repeatable.
void sortUnique(IndexPairs& pairs) {
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

// The lists split by nesting level. matchWithPrevious holds changed and uploads, matchGroups holds
// groupCandidates and the two taken sets, and matchGroupContents refills the rest on each call. An
// inner level must not clear a list that an outer one is still walking.
struct Scratch {
  std::vector<Candidate> groupCandidates;
  MatchedBits currentTaken, previousTaken;
  std::vector<DrawCallKeyNode> currentKeys, previousKeys;
  IndexPairs worldPairs, tilePairs, lookAtPairs;
  std::vector<Candidate> worldCandidates;
  ChangedWorkloads changed;
  std::vector<BufferUpload> uploads;
};

// Built on a thread's first call and then kept, so capacity carries over. Callers on one thread
// share the same object, so a reference to it must not be handed to another thread.
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Turns a sorted key back into its draw call: memberIndex picks the projection within the group,
// callIndex the call within that projection. The group must be the one the key was collected from.
const DrawCall* drawCallOf(std::span<const Workload> ring, const ProjectionGroup& group, const DrawCallKeyNode& node) {
  if (node.memberIndex >= group.size()) return nullptr;
  const Projection* p = projectionOf(ring, group[node.memberIndex]);
  if (p == nullptr || node.callIndex >= p->drawCallCount || node.callIndex >= p->drawCalls.size()) return nullptr;
  return &p->drawCalls[node.callIndex];
}

// The look-at record a lit, texture-generating call reads: that of the
// first vertex of its first triangle.
bool lookAtRecordOf(const Workload& w, const DrawCall& d, std::uint32_t& record) {
  if (d.faceIndicesStart >= w.faceIndices.size()) return false;
  const std::uint32_t vertex = w.faceIndices[d.faceIndicesStart];
  if (vertex >= w.lookAtIndices.size()) return false;
  // The record number sits above the two low bits, so a stored value of 13 reads record 3.
  record = w.lookAtIndices[vertex] >> 2;
  return record < w.lookAts.size();
}

// Components 0 and 2 run along s, 1 and 3 along t. The period and mode arrays in
// matchGroupContents follow this same order.
Float4 tileCoordinates(const RDPTile& t) { return {t.uls, t.ult, t.lrs, t.lrt}; }

// Compares everything but the coordinates, since those are what is allowed to move between two
// matched tiles.
bool sameTileLayout(const RDPTile& a, const RDPTile& b) {
  return a.fmt == b.fmt && a.siz == b.siz && a.stride == b.stride && a.masks == b.masks && a.maskt == b.maskt &&
         a.shifts == b.shifts && a.shiftt == b.shiftt && a.cms == b.cms && a.cmt == b.cmt;
}

// The remainder in C++ takes the sign of the dividend, so -3 % 128 is -3. Adding m gives 125,
// which lets coordinates on either side of zero compare as the same place in a repeating texture.
// m must be above zero.
std::int64_t positiveModulo(std::int64_t v, std::int64_t m) {
  const std::int64_t r = v % m;
  return r < 0 ? r + m : r;
}

}  // namespace

// -------------------------------------------------------------- containers

void MatchedBits::reset(std::size_t count) {
  count_ = count;
  // Rounds up to whole 64-bit words: 65 entries need 2 words, 0 entries need none. Refilling with
  // zeros also drops what an earlier use had marked.
  words_.assign((count + 63) / 64, 0);
}

void WorkloadInterpolation::clear() {
  viewTransforms.clear();
  worldTransforms.clear();
  tiles.clear();
  lookAts.clear();
  previousWorldMatched.reset(0);
  previousTilesMatched.reset(0);
  previousLookAtsMatched.reset(0);
  // Slot 0 is also a real slot, so this value means nothing on its own; hasPrevious has to be
  // checked first.
  previousWorkload = 0;
  hasPrevious = false;
}

// Entries past count_ are kept from earlier use, and the next one is emptied and handed out again
// with its storage. Only when none is left does the list grow, which may move the groups, so the
// reference is good only until the next append.
ProjectionGroup& ProjectionGroupList::append() {
  if (count_ == groups_.size()) groups_.emplace_back();
  ProjectionGroup& g = groups_[count_++];
  g.clear();
  return g;
}

// Flags only accumulate, so the id pass and the later group passes can each report the same slot
// and it still yields one entry. A report with neither flag leaves no entry, which keeps empty()
// true when nothing was written.
void ChangedWorkloads::merge(std::uint32_t slot, bool positions, bool textureCoordinates) {
  if (slot >= entries.size() || (!positions && !textureCoordinates)) return;
  Entry& e = entries[slot];
  e.present = true;
  e.positions = e.positions || positions;
  e.textureCoordinates = e.textureCoordinates || textureCoordinates;
}

bool ChangedWorkloads::empty() const {
  for (const Entry& e : entries)
    if (e.present) return false;
  return true;
}

// ------------------------------------------------------------------ record

void InterpolationRecord::rebuild(std::span<Workload> ring, std::span<const std::uint32_t> slots) {
  // Stays false until matchWithPrevious has run, so a later record does not take over state from
  // one that was only rebuilt.
  valid = false;
  perspectiveGroups.clear();
  orthographicGroups.clear();
  workloads.clear();
  for (std::uint32_t slot : slots)
    if (slot < ring.size()) workloads.push_back(slot);
  const std::span<const Workload> view(ring.data(), ring.size());
  for (std::uint32_t slot : workloads) {
    const Workload& w = ring[slot];
    const std::uint32_t pairs = std::min<std::uint32_t>(w.framebufferPairCount, std::uint32_t(w.framebufferPairs.size()));
    for (std::uint32_t k = 0; k < pairs; ++k) {
      const FramebufferPair& pair = w.framebufferPairs[k];
      const std::uint32_t count = std::min<std::uint32_t>(pair.projectionCount, std::uint32_t(pair.projections.size()));
      for (std::uint32_t j = 0; j < count; ++j) {
        const std::uint32_t kind = pair.projections[j].kind;
        ProjectionGroupList* list = kind == Projection::Perspective    ? &perspectiveGroups
                                    : kind == Projection::Orthographic ? &orthographicGroups
                                                                       : nullptr;
        // Projections of other kinds are left out of matching altogether.
        if (list == nullptr) continue;
        const ProjectionRef ref{slot, k, j};
        bool joined = false;
        // The first group that accepts the projection takes it, so it lands in exactly one group.
        for (std::size_t g = 0; g < list->size() && !joined; ++g) {
          if (projectionJoinsGroup(view, (*list)[g], ref)) {
            (*list)[g].push_back(ref);
            joined = true;
          }
        }
        if (!joined) list->append().push_back(ref);
      }
    }
  }
  for (WorkloadInterpolation& r : workloadRecords) r.clear();
}

// Tests the candidate against the group's first member only. Small differences therefore cannot
// add up along a chain of members, each one close to its neighbour but far from the first.
bool InterpolationRecord::projectionJoinsGroup(std::span<const Workload> ring, const ProjectionGroup& group,
                                               const ProjectionRef& candidate) {
  if (group.empty()) return false;
  const ProjectionRef& first = group.front();
  const Projection* c = projectionOf(ring, candidate);
  const Projection* f = projectionOf(ring, first);
  if (c == nullptr || f == nullptr) return false;
  // Two projections of the same framebuffer pair share their targets by definition, so only the
  // cameras are left to compare.
  if (candidate.slot != first.slot || candidate.pair != first.pair) {
    const FramebufferPair& pc = ring[candidate.slot].framebufferPairs[candidate.pair];
    const FramebufferPair& pf = ring[first.slot].framebufferPairs[first.pair];
    const bool cDepth = pc.depthRead != 0 || pc.depthWrite == 1;
    const bool fDepth = pf.depthRead != 0 || pf.depthWrite == 1;
    // Depth addresses count only when both sides use depth. A pass without depth may join one that
    // has it, as long as the color target agrees.
    if (cDepth && fDepth && pc.depthAddress != pf.depthAddress) return false;
    if (pc.colorAddress != pf.colorAddress || pc.colorFormat != pf.colorFormat || pc.colorSiz != pf.colorSiz ||
        pc.colorWidth != pf.colorWidth)
      return false;
  }
  const Matrix4x4 *cv, *cp, *fv, *fp;
  if (!cameraOf(ring, candidate, cv, cp) || !cameraOf(ring, first, fv, fp)) return false;
  // Written so that a NaN distance does not refuse.
  if (matrixDistanceL1(*cv, *fv) > 1e-6f) return false;
  if (matrixDistanceL1(*cp, *fp) > 1e-6f) return false;
  return true;
}

// Looks only at the slots kept by rebuild and stops at the first one with the override on.
bool InterpolationRecord::anyFreeCamera(std::span<const Workload> ring) const {
  for (std::uint32_t slot : workloads) {
    if (slot >= ring.size()) continue;
    // The debugger writes the flag from its own thread.
    auto& flag = const_cast<std::uint8_t&>(ring[slot].cameraOverride.enabled);
    // atomic_ref needs a non-const object, hence the cast above; the flag is only read here.
    if (std::atomic_ref<std::uint8_t>(flag).load(std::memory_order_acquire) != 0) return true;
  }
  return false;
}

// Sorts the world matrices by how they may be matched. Id 0 goes to transformIdList, order 0 goes
// to the sorted id map, and the rest appear in neither and wait for the draw call pass. The
// sorted, unique map is what lets matchWithPrevious walk two workloads side by side.
void indexTransformIds(Workload& w) {
  w.transformIdMap.clear();
  w.transformIdList.clear();
  for (std::uint32_t k = 0; k < w.worldTransforms.size(); ++k) {
    const TransformGroup* g = worldGroup(w, k);
    const std::uint32_t id = groupIdOf(g);
    if (id == kNoGroupId) continue;
    if (id == 0) {
      w.transformIdList.push_back(k);
    } else if (g->order == 0) {
      // g cannot be null here: groupIdOf gives 0 for a missing record, and that case was taken
      // above.
      w.transformIdMap.emplace_back(id, k);
    }
  }
  // Within one id the indices ascend, so the first matrix of an id stays.
  std::sort(w.transformIdMap.begin(), w.transformIdMap.end());
  w.transformIdMap.erase(std::unique(w.transformIdMap.begin(), w.transformIdMap.end(),
                                     [](const auto& a, const auto& b) { return a.first == b.first; }),
                         w.transformIdMap.end());
  w.transformIdsIndexed = true;
}

// Records that current matrix a continues previous matrix b, then compares their vertices. Both
// matching passes end here. It does not check whether a or b is already taken, so callers must.
// The result says which velocity streams need an upload; a default result can still mean that the
// matrices themselves were matched.
WorldMatchResult matchWorldTransform(Workload& c, const Workload& p, WorkloadInterpolation& R,
                                     const WorkloadInterpolation* Rp, std::uint32_t a, std::uint32_t b) {
  WorldMatchResult result;
  if (a >= c.worldTransforms.size() || a >= R.worldTransforms.size() || b >= p.worldTransforms.size()) return result;
  TransformInterpolation& T = R.worldTransforms[a];
  // The earlier state has to be taken over first, because the updates below build on it and taking
  // it later would overwrite them.
  if (Rp != nullptr && b < Rp->worldTransforms.size()) T.takeStateOf(Rp->worldTransforms[b]);
  const Matrix4x4& A = c.worldTransforms[a];
  const Matrix4x4& B = p.worldTransforms[b];
  const TransformGroup fallback{};
  // The default group supplies the settings when the matrix has no record. It is a named local so
  // that the reference stays valid to the end of the function.
  const TransformGroup& g = worldGroup(c, a) != nullptr ? *worldGroup(c, a) : fallback;
  T.updatePosition(B, A, g.pos);
  T.updateRotation(B, A, g.rot, g.sca, g.skew);
  T.updatePerspective(B, A, g.persp);
  T.pushSnapshot(A, g.mode);
  T.matchedIndex = b;
  T.matched = true;
  // Marks b as used, so that the draw call pass does not give it to a second current matrix.
  R.previousWorldMatched.set(b);

  // Vertex ranges of the two matrices; a range the streams cannot hold is
  // not compared.
  auto range = [](const Workload& w, std::uint32_t k, std::uint32_t& first, std::uint32_t& end) {
    if (k >= w.worldTransformFirstVertices.size()) return false;
    first = w.worldTransformFirstVertices[k];
    // A range ends where the next matrix starts, and the last one runs to the end of the vertices.
    // With first vertices 0, 4, 10 and 16 vertices, matrix 1 covers 4 to 9 and matrix 2 covers 10
    // to 15.
    end = k + 1 < w.worldTransformFirstVertices.size() ? w.worldTransformFirstVertices[k + 1] : w.vertexCount();
    return first <= end && end <= w.vertexCount() && 3ull * end <= w.positions.size();
  };
  std::uint32_t fc = 0, ec = 0, fp = 0, ep = 0;
  if (!range(c, a, fc, ec) || !range(p, b, fp, ep)) return result;
  const std::uint32_t n = ec - fc;
  // With different vertex counts there is no one-to-one pairing, so the matrix stays matched but
  // no vertex deltas are written.
  if (n != ep - fp) return result;

  bool positionsEqual = false;
  // The positions are also hashed when only tc is 2, because that setting allows texture deltas
  // only if the shape itself did not change.
  if (g.vert != 0 || g.tc == 2) {
    // Three floats of 4 bytes make 12 bytes per vertex. Equal hashes are taken as equal positions,
    // which skips the delta loop for a rigid mesh.
    const XXH64_hash_t hc = XXH3_64bits(c.positions.data() + 3ull * fc, 12ull * n);
    const XXH64_hash_t hp = XXH3_64bits(p.positions.data() + 3ull * fp, 12ull * n);
    positionsEqual = hc == hp;
    if (g.vert != 0 && !positionsEqual && c.velocities.size() >= 3ull * ec) {
      for (std::uint32_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k)
          c.velocities[3ull * (fc + i) + k] = c.positions[3ull * (fc + i) + k] - p.positions[3ull * (fp + i) + k];
      result.positionsWritten = true;
    }
  }
  if (g.tc != 0 && c.texcoords.size() >= 2ull * ec && p.texcoords.size() >= 2ull * ep) {
    const XXH64_hash_t tc = XXH3_64bits(c.texcoords.data() + 2ull * fc, 8ull * n);
    const XXH64_hash_t tp = XXH3_64bits(p.texcoords.data() + 2ull * fp, 8ull * n);
    // Deltas are written only if the coordinates differ, and with tc at 2 only if the positions
    // were equal as well.
    if ((g.tc != 2 || positionsEqual) && tc != tp && n > 0 && c.texcoordVelocities.size() >= 2ull * ec) {
      for (std::uint32_t i = 0; i < n; ++i)
        for (int k = 0; k < 2; ++k) {
          float d = c.texcoords[2ull * (fc + i) + k] - p.texcoords[2ull * (fp + i) + k];
          // A wrap size of 0 (none given) would turn every delta into NaN.
          const float s = c.extendedPoint[k];
          // Takes the short way around the wrap. With a size of 32, a step from 1 to 31 gives 30,
          // which is over 16, so round(30 / 32) = 1 wrap is taken off and the delta becomes -2.
          if (s > 0.0f && std::fabs(d) > s / 2.0f) d -= std::round(d / s) * s;
          c.texcoordVelocities[2ull * (fc + i) + k] = d;
        }
    }
    result.textureCoordinatesHandled = true;
  }
  return result;
}

// Runs the matching in two passes: first by transform id for each pair of workloads, then by
// projection group for what is still open. Both records must have been rebuilt over this ring. The
// uploads come last, so that each changed stream is queued once with the deltas of both passes.
MatchSwitches InterpolationRecord::matchWithPrevious(CommandWorker* worker, std::span<Workload> ring,
                                                     const InterpolationRecord& previous,
                                                     BufferUploadWorker* uploadWorker) {
  MatchSwitches out;
  valid = true;
  Scratch& s = scratch();
  ChangedWorkloads& changed = s.changed;
  changed.clear();
  // Workloads pair by position in the two lists. Those beyond the shorter list keep hasPrevious
  // false, and matchGroupContents then leaves them alone.
  const std::size_t pairs = std::min(workloads.size(), previous.workloads.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::uint32_t ci = workloads[i], pi = previous.workloads[i];
    // rebuild checks slots only against the ring, while workloadRecords is indexed by slot as
    // well, so both limits are tested.
    if (ci >= ring.size() || pi >= ring.size() || ci >= kSlotCount || pi >= kSlotCount) continue;
    Workload& c = ring[ci];
    Workload& p = ring[pi];
    WorkloadInterpolation& R = workloadRecords[ci];
    R.previousWorkload = pi;
    R.hasPrevious = true;
    // Each result list gets one default, unmatched entry per current item, and the bit sets below
    // get one bit per previous item. The group pass depends on these sizes.
    R.viewTransforms.assign(c.viewTransforms.size(), TransformInterpolation{});
    R.worldTransforms.assign(c.worldTransforms.size(), TransformInterpolation{});
    R.tiles.assign(c.rdpTiles.size(), TileInterpolation{});
    R.lookAts.assign(c.lookAts.size(), LookAtInterpolation{});
    R.previousWorldMatched.reset(p.worldTransforms.size());
    R.previousTilesMatched.reset(p.rdpTiles.size());
    R.previousLookAtsMatched.reset(p.lookAts.size());
    indexTransformIds(c);
    // The current workload is indexed afresh each time, the previous one only if that has not been
    // done yet.
    if (!p.transformIdsIndexed) indexTransformIds(p);
    // State is carried on only if the previous record was itself matched and had a predecessor for
    // this slot; otherwise motion starts from nothing.
    const WorkloadInterpolation* Rp =
        previous.valid && previous.workloadRecords[pi].hasPrevious ? &previous.workloadRecords[pi] : nullptr;

    bool positions = false, texcoords = false;
    auto ic = c.transformIdMap.begin(), ip = p.transformIdMap.begin();
    // Both maps are sorted and hold each id once, so one walk finds the common ids. With ids 3, 5,
    // 9 against 5, 7, 9 it skips 3 and 7 and matches 5 and 9. No matrix can come up twice, so no
    // taken check is needed.
    while (ic != c.transformIdMap.end() && ip != p.transformIdMap.end()) {
      if (ic->first < ip->first) {
        ++ic;
      } else if (ip->first < ic->first) {
        ++ip;
      } else {
        const WorldMatchResult r = matchWorldTransform(c, p, R, Rp, ic->second, ip->second);
        positions = positions || r.positionsWritten;
        texcoords = texcoords || r.textureCoordinatesHandled;
        ++ic;
        ++ip;
      }
    }
    changed.merge(ci, positions, texcoords);
    for (std::uint32_t k : c.transformIdList)
      if (k < R.worldTransforms.size()) R.worldTransforms[k] = TransformInterpolation{};
  }

  // The context holds references and pointers to this call's locals and must not outlive it.
  GroupMatchContext context{ring, this, &previous, &changed, &out.tilesChanged, &out.lookAtsChanged};
  context.matchGroups(perspectiveGroups, previous.perspectiveGroups);
  context.matchGroups(orthographicGroups, previous.orthographicGroups);

  if (!changed.empty()) {
    std::vector<BufferUpload>& uploads = s.uploads;
    uploads.clear();
    for (std::uint32_t slot = 0; slot < changed.entries.size(); ++slot) {
      const ChangedWorkloads::Entry& e = changed.entries[slot];
      if (!e.present) continue;
      Workload& w = ring[slot];
      auto deltaUpload = [&](const std::vector<float>& stream, Workload::BufferSet set) {
        BufferUpload u;
        // Points into the workload's own vector and does not copy it, so the stream must not be
        // resized before the upload has read it.
        u.source = stream.data();
        u.first = 0;
        u.end = stream.size();
        u.stride = 4;
        u.usage = rhi::RenderBufferFlag::FORMATTED;
        u.viewFormats = {rhi::RenderFormat::R32_FLOAT};
        u.destination = &w.bufferSets[set];
        uploads.push_back(u);
      };
      if (e.positions) deltaUpload(w.velocities, Workload::kVelocitiesSet);
      if (e.textureCoordinates) deltaUpload(w.texcoordVelocities, Workload::kTexcoordVelocitiesSet);
    }
    // Without both workers nothing is queued and uploadsQueued stays false, although the deltas
    // have been written to the streams.
    if (uploadWorker != nullptr && worker != nullptr && !uploads.empty()) {
      uploadWorker->queueUploads(worker, uploads);
      out.uploadsQueued = true;
    }
  }
  return out;
}

// ------------------------------------------------------------------ groups

void GroupMatchContext::matchGroups(const ProjectionGroupList& U, const ProjectionGroupList& V) {
  if (U.empty() || V.empty()) return;
  Scratch& s = scratch();
  const std::span<const Workload> view(ring.data(), ring.size());
  std::vector<Candidate>& candidates = s.groupCandidates;
  candidates.clear();
  for (std::uint32_t i = 0; i < U.size(); ++i) {
    for (std::uint32_t j = 0; j < V.size(); ++j) {
      const Matrix4x4 *uv, *up, *vv, *vp;
      // A pair whose camera cannot be read keeps an infinite score. It sorts last but may still be
      // matched if both groups are left over.
      float score = std::numeric_limits<float>::infinity();
      if (!U[i].empty() && !V[j].empty() && cameraOf(view, U[i].front(), uv, up) &&
          cameraOf(view, V[j].front(), vv, vp))
        score = matrixDistanceL1(*uv, *vv) + matrixDistanceL1(*up, *vp);
      candidates.push_back({i, j, score});
    }
  }
  s.currentTaken.reset(U.size());
  s.previousTaken.reset(V.size());
  sortCandidates(candidates);
  // Matching a pair's contents reuses the per-thread lists, but not these.
  for (const Candidate& k : candidates) {
    if (s.currentTaken.test(k.current) || s.previousTaken.test(k.previous)) continue;
    current->matchGroupContents(ring, *previous, U[k.current], V[k.previous], *changed, *tilesChanged,
                                *lookAtsChanged);
    s.currentTaken.set(k.current);
    s.previousTaken.set(k.previous);
  }
}

// Appends one key per draw call, hashed from its render state, triangle count and group ids, so
// that equal draws of two workloads meet after sorting. The flags note which kinds of matching its
// groups allow. Call it for a group's members in order, because order is taken from the list's
// length.
void collectDrawCallKeys(std::uint32_t memberIndex, const Workload& w, const Projection& projection,
                         std::vector<DrawCallKeyNode>& keys) {
  const std::uint32_t count = std::min<std::uint32_t>(projection.drawCallCount, std::uint32_t(projection.drawCalls.size()));
  for (std::uint32_t i = 0; i < count; ++i) {
    const DrawCall& d = projection.drawCalls[i];
    DrawCallKeyNode node;
    std::uint32_t idHash = 0;
    if (d.minWorldTransformIndex <= d.maxWorldTransformIndex) {
      for (std::uint32_t k = d.minWorldTransformIndex; k <= d.maxWorldTransformIndex; ++k) {
        const TransformGroup* g = worldGroup(w, k);
        const std::uint32_t id = groupIdOf(g);
        // Multiplying before the xor makes the sequence matter: ids 5, 7 give 5 and then 165 ^ 7 =
        // 162, while 7, 5 give 226. An empty range leaves the hash at 0.
        idHash = (idHash * 33u) ^ id;
        if (id == kNoGroupId || (id != 0 && g->order == 1)) node.orderFlag = true;
        if (g != nullptr && g->tile != 0) node.tilesFlag = true;
        if (g != nullptr && g->tile == 2) node.tileHashFlag = true;
      }
    }
    // The fields are packed by hand into 8 + 5 * 4 = 28 bytes, so no padding bytes get into the
    // hash.
    unsigned char record[28];
    std::memcpy(record, &d.colorCombiner, 8);
    std::memcpy(record + 8, &d.otherModeL, 4);
    std::memcpy(record + 12, &d.otherModeH, 4);
    std::memcpy(record + 16, &d.geometryMode, 4);
    std::memcpy(record + 20, &d.triangleCount, 4);
    std::memcpy(record + 24, &idHash, 4);
    node.key = XXH3_64bits(record, sizeof(record));
    node.memberIndex = memberIndex;
    node.callIndex = i;
    node.order = std::uint32_t(keys.size());
    keys.push_back(node);
  }
}

// Equal keys fall back to the order of collection. std::sort is not stable, and without this
// tie-break repeated draws could pair differently from run to run.
void sortDrawCallKeys(std::vector<DrawCallKeyNode>& keys) {
  std::sort(keys.begin(), keys.end(), [](const DrawCallKeyNode& a, const DrawCallKeyNode& b) {
    return a.key != b.key ? a.key < b.key : a.order < b.order;
  });
}

// Measures how well current matrix A continues previous matrix B through three separate distances.
// The result stays invalid if exactly one of the two mirrors, since no rotation leads from one to
// the other.
TransformMatchScore scoreTransformPair(const Matrix4x4& A, const Matrix4x4& VPc, const Matrix4x4& B,
                                       const Matrix4x4& VPp, const TransformInterpolation* T) {
  TransformMatchScore s;
  if (det3(B) * det3(A) < 0.0f) return s;
  // Row 3 holds the translation. Adding the last known step compares A with where B was heading:
  // an object at x = 10 moving by 2 is expected at 12.
  Float3 predicted{B(3, 0), B(3, 1), B(3, 2), 0.0f};
  if (T != nullptr) {
    predicted.x += T->translationDelta.x;
    predicted.y += T->translationDelta.y;
    predicted.z += T->translationDelta.z;
  }
  s.worldDistance = translationDistance({A(3, 0), A(3, 1), A(3, 2), 0.0f}, predicted);
  float rotation = 0.0f;
  for (int r = 0; r < 3; ++r) {
    const Float3 a{A(r, 0), A(r, 1), A(r, 2), 0.0f}, b{B(r, 0), B(r, 1), B(r, 2), 0.0f};
    const float la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z), lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    // Each row adds 1 minus the cosine between its two directions, so the sum runs from 0 for
    // equal axes to 6 for three reversed ones. Scale cancels out. A row of zero length gives NaN,
    // which the caller leaves out of its sum.
    rotation += 1.0f - (a.x * b.x + a.y * b.y + a.z * b.z) / (la * lb);
  }
  s.rotationDistance = rotation;
  auto screen = [](const Matrix4x4& world, const Matrix4x4& viewProj) {
    Float4 p = transformRow({world(3, 0), world(3, 1), world(3, 2), world(3, 3)}, viewProj);
    // A point with w near zero is left undivided, to avoid huge or infinite coordinates.
    if (std::fabs(p.w) >= 1e-6f) p = {p.x / p.w, p.y / p.w, p.z / p.w, 1.0f};
    return p;
  };
  s.screenDistance = translationDistance(screen(A, VPc), screen(B, VPp));
  s.valid = true;
  return s;
}

// Matches views, world matrices, tiles and look-at records of two paired groups. Results go to the
// record of G's first slot, whose lists matchWithPrevious must have sized. Views pair by member
// position; the rest pair through draw calls with equal keys. An item matched earlier, by id or by
// another group, is kept as it is.
void InterpolationRecord::matchGroupContents(std::span<Workload> ring, const InterpolationRecord& P,
                                             const ProjectionGroup& G, const ProjectionGroup& H,
                                             ChangedWorkloads& changed, bool& tilesChanged, bool& lookAtsChanged) {
  if (G.empty() || H.empty()) return;
  const std::span<const Workload> view(ring.data(), ring.size());
  const std::uint32_t ci = G.front().slot, pi = H.front().slot;
  if (ci >= ring.size() || pi >= ring.size() || ci >= kSlotCount || pi >= kSlotCount) return;
  WorkloadInterpolation& Rc = workloadRecords[ci];
  // Without sized lists there is nothing to write into.
  if (!Rc.hasPrevious) return;
  const WorkloadInterpolation* Rp =
      P.valid && P.workloadRecords[pi].hasPrevious ? &P.workloadRecords[pi] : nullptr;
  Workload& c = ring[ci];
  const Workload& p = ring[pi];
  Scratch& s = scratch();
  s.currentKeys.clear();
  s.previousKeys.clear();

  // Views: the first members that pair give the camera; later members of
  // the group follow the one kept.
  std::uint32_t kept = kNone;
  for (std::uint32_t h = 0; h < G.size(); ++h) {
    const Projection* pm = projectionOf(view, G[h]);
    if (pm == nullptr) continue;
    // Keys are collected before the checks below, so a member of another slot, or one without a
    // usable view, still contributes its draw calls.
    collectDrawCallKeys(h, ring[G[h].slot], *pm, s.currentKeys);
    const std::uint32_t v = pm->transformIndex;
    if (G[h].slot != ci || v >= Rc.viewTransforms.size()) continue;
    if (kept != kNone) {
      // Members of a group have practically the same camera, so they share one motion instead of
      // each being matched on its own.
      Rc.viewTransforms[v] = Rc.viewTransforms[kept];
      continue;
    }
    if (h >= H.size()) continue;
    kept = v;
    TransformInterpolation& T = Rc.viewTransforms[v];
    if (T.matched) continue;
    const Matrix4x4 *vc, *pc, *vp, *pp;
    std::uint32_t vPrev = 0;
    const Workload& wPrev = H[h].slot < ring.size() ? ring[H[h].slot] : p;
    const TransformGroup* g = viewGroup(c, v);
    bool matched = false;
    // These settings serve a view with kNoGroupId, which has no id to compare and is matched as
    // soon as both cameras can be read.
    std::uint8_t mode = 0, pos = 1, rot = 1, sca = 1, skew = 1;
    if (cameraOf(view, G[h], vc, pc) && cameraOf(view, H[h], vp, pp, &vPrev)) {
      const std::uint32_t id = groupIdOf(g);
      if (id == kNoGroupId) {
        matched = true;
      } else if (id != 0) {
        matched = id == groupIdOf(viewGroup(wPrev, vPrev));
        mode = g->mode;
        pos = g->pos;
        rot = g->rot;
        sca = g->sca;
        skew = g->skew;
      }
    }
    if (matched) {
      if (Rp != nullptr && vPrev < Rp->viewTransforms.size()) T.takeStateOf(Rp->viewTransforms[vPrev]);
      T.updatePosition(*vp, *vc, pos);
      T.updateRotation(*vp, *vc, rot, sca, skew);
      T.pushSnapshot(*vc, mode);
      T.matchedIndex = vPrev;
      T.matched = true;
    } else {
      T = TransformInterpolation{};
      // After a failed pairing the next member gets its own try, and later members do not copy an
      // unmatched view.
      kept = kNone;
    }
  }
  for (std::uint32_t h = 0; h < H.size(); ++h)
    if (const Projection* pm = projectionOf(view, H[h])) collectDrawCallKeys(h, ring[H[h].slot], *pm, s.previousKeys);
  sortDrawCallKeys(s.currentKeys);
  sortDrawCallKeys(s.previousKeys);

  // Candidate pairs from draw calls of equal state.
  s.worldPairs.clear();
  s.tilePairs.clear();
  s.lookAtPairs.clear();
  auto ep0 = s.previousKeys.begin();
  for (auto ec = s.currentKeys.begin(); ec != s.currentKeys.end(); ++ec) {
    while (ep0 != s.previousKeys.end() && ep0->key < ec->key) ++ep0;
    // ep0 stays at the start of the run of equal keys while ep walks it, so repeated draws meet in
    // all combinations: 2 current and 3 previous calls with one key give 6 pairs. The score and
    // the taken checks choose among them later.
    for (auto ep = ep0; ep != s.previousKeys.end() && ep->key == ec->key; ++ep) {
      const DrawCall* dc = drawCallOf(view, G, *ec);
      const DrawCall* dp = drawCallOf(view, H, *ep);
      if (dc == nullptr || dp == nullptr) continue;
      const Workload& wc = ring[G[ec->memberIndex].slot];
      const Workload& wp = ring[H[ep->memberIndex].slot];
      // orderFlag is set only while walking a range that is not empty, so the unsigned differences
      // below cannot wrap.
      if (ec->orderFlag && ep->orderFlag) {
        const std::uint32_t fc = dc->minWorldTransformIndex, lc = dc->maxWorldTransformIndex;
        const std::uint32_t fp = dp->minWorldTransformIndex, lp = dp->maxWorldTransformIndex;
        if (lc - fc == lp - fp) {
          for (std::uint32_t k = 0; k <= lc - fc; ++k) {
            const TransformGroup* gc = worldGroup(wc, fc + k);
            const std::uint32_t idc = groupIdOf(gc), idp = groupIdOf(worldGroup(wp, fp + k));
            // gc is read only when the id is neither 0 nor kNoGroupId, and a nonzero id implies
            // that the record exists.
            if (idc == idp && (idc == kNoGroupId || (idc != 0 && gc->order == 1)))
              s.worldPairs.emplace_back(fc + k, fp + k);
          }
        }
      }
      if (ec->tilesFlag && ep->tilesFlag && dc->tileCount == dp->tileCount && dc->tileCount > 0) {
        for (std::uint32_t k = 0; k < dc->tileCount; ++k) {
          const std::uint32_t a = dc->tileIndex + k, b = dp->tileIndex + k;
          // When both calls ask for it, tiles must also agree in their texture hash, so a tile
          // showing another image is not taken for a moved one.
          if (ec->tileHashFlag && ep->tileHashFlag) {
            if (a >= wc.drawTiles.size() || b >= wp.drawTiles.size()) continue;
            if (wc.drawTiles[a].hash != wp.drawTiles[b].hash) continue;
          }
          s.tilePairs.emplace_back(a, b);
        }
      }
      const std::uint32_t lit = kLightingBit | kTextureGenBit;
      if ((dc->geometryMode & lit) == lit && (dp->geometryMode & lit) == lit) {
        std::uint32_t la = 0, lb = 0;
        if (lookAtRecordOf(wc, *dc, la) && lookAtRecordOf(wp, *dp, lb)) s.lookAtPairs.emplace_back(la, lb);
      }
    }
  }
  sortUnique(s.worldPairs);
  sortUnique(s.tilePairs);
  sortUnique(s.lookAtPairs);

  // World matrices, by score.
  const Matrix4x4 *unused, *unusedPrev;
  std::uint32_t vpc = 0, vpp = 0;
  // The first members' cameras give the view-projection matrices for the screen distance. If
  // either is missing, no world matrix is matched by draw calls here, while tiles and look-at
  // records still are.
  const bool camerasKnown = cameraOf(view, G.front(), unused, unused, &vpc) &&
                            cameraOf(view, H.front(), unusedPrev, unusedPrev, &vpp) &&
                            vpc < c.viewProjTransforms.size() && vpp < p.viewProjTransforms.size();
  s.worldCandidates.clear();
  if (camerasKnown) {
    const Matrix4x4& VPc = c.viewProjTransforms[vpc];
    const Matrix4x4& VPp = p.viewProjTransforms[vpp];
    for (const auto& [a, b] : s.worldPairs) {
      if (a >= c.worldTransforms.size() || b >= p.worldTransforms.size()) continue;
      const TransformInterpolation* prior = Rp != nullptr && b < Rp->worldTransforms.size() ? &Rp->worldTransforms[b] : nullptr;
      const TransformMatchScore score = scoreTransformPair(c.worldTransforms[a], VPc, p.worldTransforms[b], VPp, prior);
      if (!score.valid) continue;
      float sum = 0.0f;
      for (float part : {score.worldDistance, score.rotationDistance, score.screenDistance})
        if (part < TransformMatchScore::kUnset) sum += part;
      s.worldCandidates.push_back({a, b, sum});
    }
  }
  sortCandidates(s.worldCandidates);
  bool positions = false, texcoords = false;
  for (const Candidate& k : s.worldCandidates) {
    // Best scores come first, and a match marks both sides at once, so each matrix is used at most
    // once. Matches by id from the earlier pass block candidates in the same way.
    if (k.current >= Rc.worldTransforms.size() || Rc.worldTransforms[k.current].matched ||
        Rc.previousWorldMatched.test(k.previous))
      continue;
    const WorldMatchResult r = matchWorldTransform(c, p, Rc, Rp, k.current, k.previous);
    positions = positions || r.positionsWritten;
    texcoords = texcoords || r.textureCoordinatesHandled;
  }
  changed.merge(ci, positions, texcoords);

  // Tiles.
  for (const auto& [a, b] : s.tilePairs) {
    if (a >= Rc.tiles.size() || a >= c.rdpTiles.size() || b >= p.rdpTiles.size()) continue;
    if (Rc.tiles[a].matched || Rc.previousTilesMatched.test(b)) continue;
    const RDPTile& A = c.rdpTiles[a];
    const RDPTile& B = p.rdpTiles[b];
    if (!sameTileLayout(A, B)) continue;
    TileInterpolation& X = Rc.tiles[a];
    if (Rp != nullptr && b < Rp->tiles.size()) X = Rp->tiles[b];
    const Float4 ca = tileCoordinates(A), cb = tileCoordinates(B);
    const Float4 diff{ca.x - cb.x, ca.y - cb.y, ca.z - cb.z, ca.w - cb.w};
    bool same[4];
    const std::uint32_t periods[4] = {A.masks, A.maskt, A.masks, A.maskt};
    const std::uint32_t modes[4] = {A.cms, A.cmt, A.cms, A.cmt};
    for (int k = 0; k < 4; ++k) {
      const std::int64_t actual = std::int64_t(std::round(ca[k]));
      // Where the coordinate should be now if the tile kept scrolling at its last step.
      const std::int64_t predicted = std::int64_t(std::round(cb[k] + X.delta[k]));
      // Tile coordinates count quarter texels, so a period of 32 texels repeats every 128 units.
      // From 120 with a step of 10 the prediction is 130; an actual value of 2 is the same place
      // modulo 128, so the step of 10 is kept although the raw difference is -118.
      const std::int64_t P4 = 4 * std::int64_t(periods[k]);
      if (modes[k] != 0)
        same[k] = false;
      else if (periods[k] != 0)
        same[k] = positiveModulo(actual, P4) == positiveModulo(predicted, P4);
      else
        same[k] = actual == predicted;
    }
    X.base = {ca.x - X.delta.x, ca.y - X.delta.y, ca.z - X.delta.z, ca.w - X.delta.w};
    for (int k = 0; k < 4; ++k)
      if (!same[k] && std::fabs(diff[k]) < 2.0f * float(periods[k])) X.delta[k] = diff[k];
    X.matched = true;
    Rc.previousTilesMatched.set(b);
    if (diff.x != 0.0f || diff.y != 0.0f || diff.z != 0.0f || diff.w != 0.0f) tilesChanged = true;
  }

  // Look-at records.
  for (const auto& [a, b] : s.lookAtPairs) {
    if (a >= Rc.lookAts.size() || a >= c.lookAts.size() || b >= p.lookAts.size()) continue;
    if (Rc.lookAts[a].matched || Rc.previousLookAtsMatched.test(b)) continue;
    LookAtInterpolation& L = Rc.lookAts[a];
    if (Rp != nullptr && b < Rp->lookAts.size()) L = Rp->lookAts[b];
    L.matched = true;
    const RSPLookAt& A = c.lookAts[a];
    const RSPLookAt& B = p.lookAts[b];
    // The deltas are always taken afresh from the two records, so they replace whatever the
    // carried state held.
    L.deltaX = {A.x[0] - B.x[0], A.x[1] - B.x[1], A.x[2] - B.x[2], 0.0f};
    L.deltaY = {A.y[0] - B.y[0], A.y[1] - B.y[1], A.y[2] - B.y[2], 0.0f};
    Rc.previousLookAtsMatched.set(b);
    lookAtsChanged = true;
  }
}

}  // namespace render
