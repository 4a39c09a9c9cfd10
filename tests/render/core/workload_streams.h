#pragma once
// Workload streams whose bytes differ element by element and stream by
// stream, so that an upload with a wrong stride, range or destination shows
// when its GPU copy is read back and compared with the CPU stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/workload.h"

namespace workload_streams {

template <typename T>
void fill(std::vector<T>& stream, std::size_t count, std::uint32_t seed) {
  stream.resize(count);
  auto* b = reinterpret_cast<std::uint8_t*>(stream.data());
  for (std::size_t i = 0; i < count * sizeof(T); ++i) b[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + (i >> 8));
}

template <typename T>
std::vector<std::uint8_t> bytesOf(const std::vector<T>& stream) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(stream.data());
  return std::vector<std::uint8_t>(b, b + stream.size() * sizeof(T));
}

// The streams with one entry (or one vector) per vertex, seeded from `seed`
// on; returns the seed for the next stream.
inline std::uint32_t fillVertexStreams(render::Workload& w, std::size_t vertices, std::uint32_t seed = 1) {
  fill(w.positions, vertices * 3, seed++);
  fill(w.velocities, vertices * 3, seed++);
  fill(w.texcoords, vertices * 2, seed++);
  fill(w.texcoordVelocities, vertices * 2, seed++);
  fill(w.colorsNormals, vertices * 4, seed++);
  fill(w.viewProjIndices, vertices, seed++);
  fill(w.worldIndices, vertices, seed++);
  fill(w.fogIndices, vertices, seed++);
  fill(w.lightIndices, vertices, seed++);
  fill(w.lightCounts, vertices, seed++);
  fill(w.lookAtIndices, vertices, seed++);
  return seed;
}

}  // namespace workload_streams
