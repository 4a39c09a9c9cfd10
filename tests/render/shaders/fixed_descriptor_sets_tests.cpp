// The layout classes' descriptions, made without a device.
#include <gtest/gtest.h>

#include "layout_tables.h"

namespace {

using shaders_test::layoutClasses;

// Each member gets its own default-made sampler, so the ten pointers are non-null and distinct,
// and two calls share none. That lets a test tell by address which sampler went where.
render::SamplerSet standInSamplers() {
  render::SamplerSet s;
  for (auto* m : {&s.wrapWrap, &s.wrapMirror, &s.wrapClamp, &s.mirrorWrap, &s.mirrorMirror, &s.mirrorClamp,
                  &s.clampWrap, &s.clampMirror, &s.clampClamp, &s.borderBorder}) {
    *m = std::make_unique<rhi::RenderSampler>();
  }
  return s;
}

// The null device leaves descriptorSet empty but the description filled in, so the layouts can be
// checked alone.
TEST(FixedDescriptorSets, EveryClassDescribesItsBindingsWithIndicesInBindingOrder) {
  const render::SamplerSet linear = standInSamplers(), nearest = standInSamplers();
  ASSERT_EQ(layoutClasses().size(), 17u);
  for (const auto& c : layoutClasses()) {
    SCOPED_TRACE(c.name);
    auto set = c.make(nullptr, linear, nearest);
    EXPECT_EQ(set->descriptorSet, nullptr);
    EXPECT_FALSE(set->open);
    const rhi::RenderDescriptorSetSpec& d = set->description;
    ASSERT_EQ(d.descriptorRangesCount, c.bindings.size());
    // The description points into the set's own ranges vector, so it is usable only while the set
    // lives and that vector is not reallocated.
    ASSERT_EQ(d.descriptorRanges, set->ranges.data());
    const std::vector<std::uint32_t> indices = c.indices(*set);
    ASSERT_EQ(indices.size(), c.bindings.size());
    for (size_t i = 0; i < c.bindings.size(); i++) {
      EXPECT_EQ(d.descriptorRanges[i].type, c.bindings[i].kind) << "range " << i;
      EXPECT_EQ(d.descriptorRanges[i].binding, c.bindings[i].binding) << "range " << i;
      // An index member holds the position of its range in the list, not the binding number; the
      // two differ wherever bindings have gaps.
      EXPECT_EQ(indices[i], i) << "index member " << i;
    }
  }
}

TEST(FixedDescriptorSets, TextureArrayIsOneBoundlessRangeOf8192) {
  struct Case {
    std::uint32_t bound, described;
  };
  // Above the binding's size the bound is invalid on the device: it is clamped.
  for (const Case& c : {Case{0, 0}, Case{300, 300}, Case{8192, 8192}, Case{8193, 8192}, Case{100000, 8192}}) {
    SCOPED_TRACE(c.bound);
    // The range's count stays 8192 for every bound, and only boundlessRangeSize and upperBound
    // follow it: 300 stays 300, 8193 becomes 8192.
    const render::TextureArrayDescriptorSet set(nullptr, c.bound);
    ASSERT_EQ(set.description.descriptorRangesCount, 1u);
    EXPECT_EQ(set.description.descriptorRanges[0].count, 8192u);
    EXPECT_TRUE(set.description.lastRangeIsBoundless);
    EXPECT_EQ(set.description.boundlessRangeSize, c.described);
    EXPECT_EQ(set.upperBound, c.described);
    // Both members name range 0, the only one.
    EXPECT_EQ(set.gTextures, 0u);
    EXPECT_EQ(set.gTMEM, 0u);
  }
}

TEST(FixedDescriptorSets, RasterSetTakesNineSamplersOfEachSetLinearFirst) {
  const render::SamplerSet linear = standInSamplers(), nearest = standInSamplers();
  const render::FramebufferRendererDescriptorSet set(linear, nearest);
  std::vector<const rhi::RenderSampler*> expected;
  for (const render::SamplerSet* s : {&linear, &nearest}) {
    for (auto* m : {&s->wrapWrap, &s->wrapMirror, &s->wrapClamp, &s->mirrorWrap, &s->mirrorMirror, &s->mirrorClamp,
                    &s->clampWrap, &s->clampMirror, &s->clampClamp}) {
      expected.push_back(m->get());
    }
  }
  ASSERT_EQ(set.ranges.size(), 6u + 18u);
  // The samplers follow six other ranges. For i = 9 the range is 15 and the expected sampler is
  // nearest.wrapWrap; borderBorder is not among the nine.
  for (size_t i = 0; i < 18; i++) {
    const rhi::RenderDescriptorRange& r = set.ranges[6 + i];
    ASSERT_EQ(r.count, 1u);
    ASSERT_NE(r.immutableSampler, nullptr);
    EXPECT_EQ(r.immutableSampler[0], expected[i]) << "sampler binding " << r.binding;
  }
}

}  // namespace
