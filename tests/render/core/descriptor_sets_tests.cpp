/*
 * Checks how descriptor set layouts are built up from ranges and what the ready-made sets contain.
 * Ranges are added to a builder between restart and end, each call returns the index of the
 * range's first descriptor, and end publishes the ranges in the description. The sets built on
 * this can be made without a device, giving just the description, or with one, which also creates
 * the descriptor set. Indices count descriptors from zero and are separate from the binding
 * numbers.
 */
#include "render/descriptor_sets.h"

#include <gtest/gtest.h>

#include "recording_rhi.h"

namespace {

using rhi::RenderDescriptorRangeType;
using Range = rhi::RenderDescriptorRange;

// Has no content; the tests tell samplers apart by address.
struct FakeSampler : rhi::RenderSampler {};

// The returned index is the sum of the counts added earlier: 0, then 4 after four textures, then 4
// + 2 = 6 after two samplers. The bindings 1, 5 and 0 have no influence on it.
TEST(DescriptorSetDescBuilder, IndicesCountEveryDescriptorBeforeTheRange) {
  render::DescriptorSetDescBuilder builder;
  builder.restart();
  FakeSampler a, b;
  const rhi::RenderSampler* samplers[] = {&a, &b};
  EXPECT_EQ(builder.addRange(RenderDescriptorRangeType::TEXTURE, 4, 1), 0u);
  EXPECT_EQ(builder.appendSamplerRange(5, samplers, 2), 4u);
  EXPECT_EQ(builder.addRange(RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0), 6u);
  EXPECT_EQ(builder.descriptorCount, 7u);
  EXPECT_TRUE(builder.open);
  // Without a device the description is filled in and no descriptor set is created.
  builder.end(nullptr);
  EXPECT_FALSE(builder.open);
  EXPECT_EQ(builder.description.descriptorRangesCount, 3u);
  // The description points into the builder's own vector, so it is valid only while the builder
  // lives and its ranges stay unchanged.
  EXPECT_EQ(builder.description.descriptorRanges, builder.ranges.data());
  EXPECT_FALSE(builder.description.lastRangeIsBoundless);
  EXPECT_EQ(builder.descriptorSet, nullptr);

  builder.restart();
  EXPECT_TRUE(builder.ranges.empty());
  EXPECT_TRUE(builder.samplerArrays.empty());
  EXPECT_EQ(builder.descriptorCount, 0u);
  EXPECT_EQ(builder.description.descriptorRangesCount, 0u);
}

TEST(DescriptorSetDescBuilder, SamplerRangeKeepsItsOwnCopyOfThePointers) {
  FakeSampler a, b, c;
  render::DescriptorSetDescBuilder builder;
  builder.restart();
  {
    // On the heap and freed at the end of the scope, so that a kept pointer would really be stale.
    auto caller = std::make_unique<const rhi::RenderSampler*[]>(3);
    caller[0] = &a;
    caller[1] = &b;
    caller[2] = &c;
    builder.appendSamplerRange(7, caller.get(), 3);
  }  // freed: a range that kept the caller's array would now read freed memory
  // Growth moves the range entries to new memory, and the sampler pointers they refer to must
  // survive that as well.
  for (int i = 0; i < 20; i++) builder.addRange(RenderDescriptorRangeType::TEXTURE, 1, 8 + i);  // ranges regrow
  builder.end(nullptr);
  const Range& range = builder.description.descriptorRanges[0];
  EXPECT_EQ(range.type, RenderDescriptorRangeType::SAMPLER);
  EXPECT_EQ(range.binding, 7u);
  // Fatal, so that the three reads below stay inside the array.
  ASSERT_EQ(range.count, 3u);
  EXPECT_EQ(range.immutableSampler[0], &a);
  EXPECT_EQ(range.immutableSampler[1], &b);
  EXPECT_EQ(range.immutableSampler[2], &c);
}

// Compares the ranges in order. A failed ASSERT leaves this helper but not the test that called
// it.
void expectRanges(const rhi::RenderDescriptorSetSpec& spec, const std::vector<Range>& expected) {
  ASSERT_EQ(spec.descriptorRangesCount, expected.size());
  for (size_t i = 0; i < expected.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(spec.descriptorRanges[i].type, expected[i].type);
    EXPECT_EQ(spec.descriptorRanges[i].count, expected[i].count);
    EXPECT_EQ(spec.descriptorRanges[i].binding, expected[i].binding);
    if (expected[i].immutableSampler == nullptr) {
      EXPECT_EQ(spec.descriptorRanges[i].immutableSampler, nullptr);
    } else {
      ASSERT_NE(spec.descriptorRanges[i].immutableSampler, nullptr);
      // Compares the sampler and not the array holding it, since the set may keep its own array.
      // Looking at the first entry is enough for the ranges passed here, which hold one sampler
      // each.
      EXPECT_EQ(spec.descriptorRanges[i].immutableSampler[0], expected[i].immutableSampler[0]);
    }
  }
}

// The same two ranges are expected from both forms of the constructor. Indices 0 and 1 go with
// bindings 1 and 2.
TEST(DescriptorSets, TextureToImageDescribesTextureThenImage) {
  render::TextureToImageDescriptorSet described;
  EXPECT_EQ(described.textureIndex, 0u);
  EXPECT_EQ(described.imageIndex, 1u);
  EXPECT_EQ(described.descriptorSet, nullptr);
  expectRanges(described.description, {{RenderDescriptorRangeType::TEXTURE, 1, 1, nullptr},
                                        {RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 2, nullptr}});

  recording_rhi::RecordingDevice device;
  render::TextureToImageDescriptorSet created(&device);
  ASSERT_NE(created.descriptorSet, nullptr);
  const auto& made = static_cast<recording_rhi::FakeDescriptorSet&>(*created.descriptorSet);
  // Wraps the ranges the device received in a spec, so that the same helper can check what was
  // really created.
  expectRanges({made.ranges.data(), uint32_t(made.ranges.size()), false, 0},
               {{RenderDescriptorRangeType::TEXTURE, 1, 1, nullptr},
                {RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 2, nullptr}});
}

TEST(DescriptorSets, VideoOutputTakesTheFilterSamplerAtTwoAndTheBloomSamplerAtFive) {
  FakeSampler filter, bloom;
  // A range refers to an array of sampler pointers, so each expected entry needs the address of a
  // pointer.
  const rhi::RenderSampler* filterPtr = &filter;
  const rhi::RenderSampler* bloomPtr = &bloom;
  recording_rhi::RecordingDevice device;
  render::VideoOutputDescriptorSet set(&filter, &bloom, &device);
  // Each range holds one descriptor and the bindings start at 1, so every index here is its
  // binding minus one.
  EXPECT_EQ(set.frameTexture, 0u);
  EXPECT_EQ(set.frameSampler, 1u);
  EXPECT_EQ(set.bloomTexture1, 2u);
  EXPECT_EQ(set.bloomTexture2, 3u);
  EXPECT_EQ(set.bloomSampler, 4u);
  EXPECT_NE(set.descriptorSet, nullptr);
  expectRanges(set.description, {{RenderDescriptorRangeType::TEXTURE, 1, 1, nullptr},
                                 {RenderDescriptorRangeType::SAMPLER, 1, 2, &filterPtr},
                                 {RenderDescriptorRangeType::TEXTURE, 1, 3, nullptr},
                                 {RenderDescriptorRangeType::TEXTURE, 1, 4, nullptr},
                                 {RenderDescriptorRangeType::SAMPLER, 1, 5, &bloomPtr}});
}

TEST(DescriptorSets, TargetFormats) {
  EXPECT_EQ(render::colorBufferFormat(false), rhi::RenderFormat::R8G8B8A8_UNORM);
  EXPECT_EQ(render::colorBufferFormat(true), rhi::RenderFormat::R16G16B16A16_UNORM);
  EXPECT_EQ(render::depthBufferFormat(), rhi::RenderFormat::D32_FLOAT);
  // The numeric checks pin the enum values themselves, so renumbering the enum would fail here
  // even if the names still matched.
  EXPECT_EQ(uint32_t(render::colorBufferFormat(false)), 20u);
  EXPECT_EQ(uint32_t(render::colorBufferFormat(true)), 11u);
  EXPECT_EQ(uint32_t(render::depthBufferFormat()), 32u);
}

}  // namespace
