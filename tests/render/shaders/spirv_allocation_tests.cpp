// A warmed-up compile thread specializes the raster modules without
// allocating: every operator new of the process is counted here.
// Replacing the allocation functions pairs malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "render/specialized_shader.h"

namespace {
thread_local bool tCounting = false;
thread_local std::size_t tAllocations = 0;

void* allocate(std::size_t size) {
  if (tCounting) tAllocations++;
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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
  tAllocations = 0;
  tCounting = true;
  runAll();
  tCounting = false;
  EXPECT_EQ(tAllocations, 0u);
}

}  // namespace
