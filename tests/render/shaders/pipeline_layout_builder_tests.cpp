// The layout builder's description: what end() points at, and that every
// range and sampler array it holds is its own copy.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "render/pipeline_layout_builder.h"
#include "rhi/render_interface.h"

namespace {

using rhi::RenderDescriptorRange;
using rhi::RenderDescriptorRangeType;
using rhi::RenderDescriptorSetSpec;

// With no descriptor set added, end() has to leave the set pointer null and not aim it at an empty
// list. The single range carries 36 bytes for the pixel stage, and open is false once end() has
// run.
TEST(PipelineLayoutDescBuilder, PushConstantsOnlyGiveOneRangeAndNoSets) {
  render::PipelineLayoutDescBuilder builder;
  builder.reset(false, false);
  builder.addPushConstant({0, 0, 0, 36, rhi::RenderShaderStageFlag::PIXEL});
  builder.end();
  const rhi::RenderPipelineLayoutSpec& d = builder.description;
  ASSERT_EQ(d.pushConstantRangesCount, 1u);
  ASSERT_NE(d.pushConstantRanges, nullptr);
  EXPECT_EQ(d.pushConstantRanges[0].size, 36u);
  EXPECT_EQ(d.pushConstantRanges[0].stageFlags, rhi::RenderShaderStageFlag::PIXEL);
  EXPECT_EQ(d.descriptorSetDescs, nullptr);
  EXPECT_EQ(d.descriptorSetDescsCount, 0u);
  EXPECT_FALSE(builder.open);
}

// Ranges of all sets share one list, so the second set begins where the first one stops, at index
// 3. The pointers are compared after end(), when the list has stopped growing.
TEST(PipelineLayoutDescBuilder, SecondSetPointsAtTheFourthRange) {
  const RenderDescriptorRange first[] = {{RenderDescriptorRangeType::TEXTURE, 1, 1, nullptr},
                                         {RenderDescriptorRangeType::TEXTURE, 1, 2, nullptr},
                                         {RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 3, nullptr}};
  const RenderDescriptorRange second[] = {{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
                                          {RenderDescriptorRangeType::STRUCTURED_BUFFER, 1, 7, nullptr}};
  render::PipelineLayoutDescBuilder builder;
  // The second argument is the one that allows an input layout; isLocal stays false.
  builder.reset(false, true);
  builder.addPushConstant({0, 0, 0, 16, rhi::RenderShaderStageFlag::COMPUTE});
  // The second push-constant range starts at byte 16, directly after the 16 bytes of the first.
  builder.addPushConstant({0, 0, 16, 8, rhi::RenderShaderStageFlag::COMPUTE});
  builder.addDescriptorSet({first, 3, false, 0});
  // Marks the last range of this set as boundless with 64 entries. The first set asks for neither,
  // which shows that the values are kept per set.
  builder.addDescriptorSet({second, 2, true, 64});
  builder.end();
  const rhi::RenderPipelineLayoutSpec& d = builder.description;
  EXPECT_TRUE(d.allowInputLayout);
  EXPECT_FALSE(d.isLocal);
  ASSERT_EQ(d.pushConstantRangesCount, 2u);
  EXPECT_EQ(d.pushConstantRanges[1].offset, 16u);
  ASSERT_EQ(d.descriptorSetDescsCount, 2u);
  EXPECT_EQ(d.descriptorSetDescs[0].descriptorRanges, builder.descriptorRanges.data());
  EXPECT_EQ(d.descriptorSetDescs[1].descriptorRanges, builder.descriptorRanges.data() + 3);
  EXPECT_EQ(d.descriptorSetDescs[1].descriptorRanges[1].binding, 7u);
  EXPECT_TRUE(d.descriptorSetDescs[1].lastRangeIsBoundless);
  EXPECT_EQ(d.descriptorSetDescs[1].boundlessRangeSize, 64u);
  EXPECT_NE(d.descriptorSetDescs[0].descriptorRanges, first) << "the ranges are copies";
}

// The caller may free its array of sampler pointers as soon as addDescriptorSet returns. The
// sampler objects themselves are not copied and have to live on, which is why they are declared
// outside the inner block.
TEST(PipelineLayoutDescBuilder, ImmutableSamplersOutliveTheirSourceArray) {
  // Stand-in sampler objects: only their addresses matter to the builder.
  std::vector<rhi::RenderSampler> samplers(4);
  render::PipelineLayoutDescBuilder builder;
  builder.reset(false, false);
  {
    auto source = std::make_unique<const rhi::RenderSampler*[]>(4);
    for (int i = 0; i < 4; i++) source[i] = &samplers[i];
    const RenderDescriptorRange range{RenderDescriptorRangeType::SAMPLER, 4, 5, source.get()};
    builder.addDescriptorSet({&range, 1, false, 0});
    // Frees the pointer array before the builder is used again, so a description that still
    // pointed at it would refer to released memory.
    source.reset();
  }
  // A later set may grow the lists; the held pointers must not move.
  const RenderDescriptorRange more[] = {{RenderDescriptorRangeType::TEXTURE, 1, 1, nullptr},
                                        {RenderDescriptorRangeType::TEXTURE, 1, 2, nullptr}};
  // Eight sets of two ranges bring the list from 1 range to 17, enough to make a growing vector
  // move its storage after the first set was recorded.
  for (int i = 0; i < 8; i++) builder.addDescriptorSet({more, 2, false, 0});
  builder.end();
  const RenderDescriptorRange& held = builder.description.descriptorSetDescs[0].descriptorRanges[0];
  ASSERT_EQ(held.count, 4u);
  // Compares addresses: each entry must still be the sampler that was put in the source array, in
  // the same order.
  for (int i = 0; i < 4; i++) EXPECT_EQ(held.immutableSampler[i], &samplers[i]) << i;
}

// A builder is used twice. After the second reset nothing of the first description may remain,
// neither the push-constant pointer nor the set count that the returned indices come from.
TEST(PipelineLayoutDescBuilder, SetIndicesStartAgainAfterReset) {
  const RenderDescriptorRange range{RenderDescriptorRangeType::TEXTURE, 1, 1, nullptr};
  render::PipelineLayoutDescBuilder builder;
  builder.reset(false, false);
  builder.addDescriptorSet({&range, 1, false, 0});
  builder.addPushConstant({0, 0, 0, 4, rhi::RenderShaderStageFlag::COMPUTE});
  builder.end();
  builder.reset(false, false);
  EXPECT_TRUE(builder.open);
  EXPECT_EQ(builder.description.pushConstantRanges, nullptr);
  EXPECT_EQ(builder.description.pushConstantRangesCount, 0u);
  // addDescriptorSet returns the index of the set it added, so three calls after a reset give 0, 1
  // and 2.
  for (std::uint32_t expected : {0u, 1u, 2u}) EXPECT_EQ(builder.addDescriptorSet({&range, 1, false, 0}), expected);
  builder.end();
  EXPECT_EQ(builder.description.descriptorSetDescsCount, 3u);
  // Three and not four: the range added before the reset is gone from the list.
  EXPECT_EQ(builder.descriptorRanges.size(), 3u);
}

}  // namespace
