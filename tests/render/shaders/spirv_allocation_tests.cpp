// A warmed-up compile thread specializes the raster modules without
// allocating. Its own program: the counter replaces the global operator new.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kit/counting_new.h"
#include "render/specialized_shader.h"

namespace {

TEST(SpirvAllocations, WarmThreadsSpecializeWithoutAllocating) {
  render::SpirvSpecializer slots[render::kRasterModuleSlotCount];
  ASSERT_TRUE(render::parseSpecializationSPIRV(slots));
  std::mt19937 rng(28);
  std::vector<std::vector<render::SpecConstant>> keys;
  for (int i = 0; i < 8; i++) {
    std::vector<render::SpecConstant> c;
    for (std::uint32_t id = 0; id < 5; id++) c.push_back({id, {std::uint32_t(rng())}});
    keys.push_back(c);
  }
  std::vector<std::uint8_t> vertex, pixel;
  auto runAll = [&] {
    for (const auto& c : keys)
      for (std::uint32_t slot : {0u, 1u, 2u, 3u, 8u, 9u})
        ASSERT_TRUE(slots[slot].specialize(c.data(), 5, slot < 2 ? vertex : pixel, true));
  };
  runAll();  // the thread's scratch and the two buffers reach their sizes
  counting_new::CountAllocations counter;
  runAll();
  EXPECT_EQ(counter.allocations(), 0u);
}

}  // namespace
