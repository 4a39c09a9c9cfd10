#pragma once
// Follows every image read of a module back to where its image came from:
// reads whose image was picked out of a texture array by an index the pixel
// stage computes, and the values on the way that lack NonUniform. Vulkan
// wants the decoration on each of them (the pointer into the array, the
// image loaded through it, the sampled image made of it), or a GPU may use
// one lane's texture for the whole group.
#include <cstdint>
#include <set>
#include <vector>

namespace shaders_test {

struct NonUniformReads {
  std::size_t indexedReads = 0;           // image instructions fed from a texture array
  std::set<std::uint32_t> undecorated;    // ids on those paths without NonUniform
  bool capabilities = false;              // ShaderNonUniform and SampledImageArrayNonUniformIndexing
  bool extension = false;                 // SPV_EXT_descriptor_indexing declared
};

NonUniformReads traceNonUniformReads(const std::uint32_t* words, std::size_t wordCount);

}  // namespace shaders_test
