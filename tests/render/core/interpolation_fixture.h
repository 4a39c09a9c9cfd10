#pragma once
// Hand-built workloads for the frame-interpolation tests: cameras, world
// matrices with their transform groups and vertices, one framebuffer pair
// with projections and draw calls, in a ring of four slots.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "render/interpolation.h"
#include "render/math.h"
#include "render/workload.h"

namespace interp_fixture {
using namespace render;

inline Matrix4x4 translated(float x, float y = 0.0f, float z = 0.0f) { return translationMatrix({x, y, z, 0.0f}); }

inline Matrix4x4 scaled(float x, float y, float z) {
  Matrix4x4 m = identityMatrix();
  m(0, 0) = x;
  m(1, 1) = y;
  m(2, 2) = z;
  return m;
}

inline TransformGroup group(std::uint32_t id, std::uint8_t order = 1) {
  TransformGroup g;
  g.groupId = id;
  g.order = order;
  return g;
}

struct Ring {
  std::array<Workload, 4> slots;
  std::span<Workload> span() { return slots; }
  Workload& operator[](std::size_t i) { return slots[i]; }
};

// Empties every table the reset leaves one default entry in, and opens one
// 320-wide framebuffer pair.
inline Workload& clear(Workload& w) {
  w.reset();
  w.viewTransforms.clear();
  w.projTransforms.clear();
  w.viewProjTransforms.clear();
  w.worldTransforms.clear();
  w.transformGroups.clear();
  w.worldTransformGroupIndices.clear();
  w.viewProjTransformGroupIndices.clear();
  w.worldTransformFirstVertices.clear();
  w.viewports.clear();
  w.clipRatios.clear();
  w.viewportOrigins.clear();
  w.framebufferPairCount = 0;
  w.appendFramebufferPair(0x100000, 0, 2, 320, 0x200000);
  w.framebufferPairs[0].scissorRect = SubpixelRect::fromCorners(0, 0, 1280, 960);
  return w;
}

inline std::uint32_t addGroup(Workload& w, const TransformGroup& g) {
  w.transformGroups.push_back(g);
  return std::uint32_t(w.transformGroups.size() - 1);
}

// A camera: view, projection and their product, with its viewport (full
// 320x240 screen, no origin).
inline std::uint32_t addCamera(Workload& w, const Matrix4x4& view, const Matrix4x4& projection,
                               const TransformGroup& g = group(0xFFFFFFFFu)) {
  w.viewTransforms.push_back(view);
  w.projTransforms.push_back(projection);
  w.viewProjTransforms.push_back(multiply(view, projection));
  w.viewProjTransformGroupIndices.push_back(addGroup(w, g));
  w.viewports.push_back({{160.0f, 120.0f, 1.0f}, {160.0f, 120.0f, 0.0f}});
  for (std::int16_t r : {std::int16_t(1), std::int16_t(1), std::int16_t(-1), std::int16_t(-1)}) w.clipRatios.push_back(r);
  w.viewportOrigins.push_back(2048);
  return std::uint32_t(w.viewTransforms.size() - 1);
}

// A world matrix with its own group and `vertices` vertices at the given
// positions (three floats each), texture coordinates (two each) optional.
inline std::uint32_t addWorld(Workload& w, const Matrix4x4& m, const TransformGroup& g,
                              std::initializer_list<float> positions = {}, std::initializer_list<float> texcoords = {}) {
  w.worldTransforms.push_back(m);
  w.worldTransformGroupIndices.push_back(addGroup(w, g));
  w.worldTransformFirstVertices.push_back(w.vertexCount());
  const std::size_t n = positions.size() / 3;
  w.positions.insert(w.positions.end(), positions.begin(), positions.end());
  w.velocities.insert(w.velocities.end(), 3 * n, 0.0f);
  if (texcoords.size() == 2 * n) {
    w.texcoords.insert(w.texcoords.end(), texcoords.begin(), texcoords.end());
  } else {
    w.texcoords.insert(w.texcoords.end(), 2 * n, 0.0f);
  }
  w.texcoordVelocities.insert(w.texcoordVelocities.end(), 2 * n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) w.worldIndices.push_back(std::uint16_t(w.worldTransforms.size() - 1));
  return std::uint32_t(w.worldTransforms.size() - 1);
}

inline Projection& addProjection(Workload& w, std::uint32_t transformIndex, std::uint32_t kind = Projection::Perspective) {
  FramebufferPair& pair = w.framebufferPairs[0];
  pair.appendProjection(transformIndex, kind);
  return pair.lastProjection();
}

// A draw call over the world matrices [first, last], with a scissor over
// the whole screen.
inline DrawCall& addCall(Workload& w, std::uint32_t first, std::uint32_t last, std::uint32_t triangles = 1) {
  DrawCall d;
  d.minWorldTransformIndex = std::uint16_t(first);
  d.maxWorldTransformIndex = std::uint16_t(last);
  d.triangleCount = triangles;
  d.scissorRect = SubpixelRect::fromCorners(0, 0, 1280, 960);
  w.framebufferPairs[0].appendDrawCall(d);
  Projection& p = w.framebufferPairs[0].lastProjection();
  return p.drawCalls[p.drawCallCount - 1];
}

// The two records of a stage: matches slot `current` against `previous`
// after a first workload in `previous`.
struct Records {
  InterpolationRecord first, second;

  MatchSwitches match(Ring& ring, std::uint32_t previousSlot, std::uint32_t currentSlot) {
    first.rebuild(ring.span(), previousSlot);
    first.matchWithPrevious(nullptr, ring.span(), InterpolationRecord{}, nullptr);
    second.rebuild(ring.span(), currentSlot);
    return second.matchWithPrevious(nullptr, ring.span(), first, nullptr);
  }
  WorkloadInterpolation& current(std::uint32_t slot) { return second.workloadRecords[slot]; }
};

}  // namespace interp_fixture
