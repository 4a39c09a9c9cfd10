// The uber set's builder threads on a fake device that logs, per pipeline,
// which thread made it and when it started and finished.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "null_rhi.h"
#include "render/uber_shader_set.h"

namespace {

using namespace rhi;

struct FakeShader : RenderShader {
  void setDebugName(const std::string&) override {}
};
struct FakePipeline : RenderPipeline {
  void setDebugName(const std::string&) override {}
  RenderPipelineProgram programByName(const std::string&) const override { return {}; }
};
struct FakeLayout : RenderPipelineLayout {};

struct Build {
  std::thread::id thread;
  int index = -1;  // uber index, or -1 for a noise pipeline
  // Readings of the device's clock, a counter rather than a time: every start and finish takes the
  // next number, so any two events on any threads can be ordered.
  int started = 0, finished = 0;
  RenderBlendSpec blend;
  // Only compared by address, never followed, since the set may have released the shader by the
  // time a test looks.
  const RenderShader* pixelShader = nullptr;
};

struct BuildLogDevice : null_rhi::NullDevice {
  std::mutex mutex;
  std::vector<Build> builds;
  std::vector<std::unique_ptr<RenderShader>*> unused;
  std::set<const RenderShader*> noiseShaders;
  const RenderShader* uberPixel = nullptr;
  int clock = 0;
  int shaders = 0, layouts = 0;

  std::unique_ptr<RenderShader> createShader(const void*, uint64_t, const char*, RenderShaderFormat) override {
    std::lock_guard lock(mutex);
    auto s = std::make_unique<FakeShader>();
    // Made in order: uber vertex, uber pixel, then the three noise shaders.
    if (shaders == 1) uberPixel = s.get();
    if (shaders >= 2) noiseShaders.insert(s.get());
    // Raised last, so the checks above see this shader's number counted from 0.
    shaders++;
    return s;
  }
  std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutSpec&) override {
    layouts++;
    return std::make_unique<FakeLayout>();
  }
  std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineSpec& spec) override {
    Build b;
    b.thread = std::this_thread::get_id();
    b.blend = spec.renderTargetBlend[0];
    b.pixelShader = spec.pixelShader;
    // Decided by shader, not by state: the noise pipelines also have a dstBlendAlpha of ONE, so
    // the formula below would give them an uber index.
    const bool noise = spec.pixelShader != uberPixel;
    // Rebuilds the uber index from the state requested, one bit each for the LESS depth test,
    // depth writes and a dstBlendAlpha of ONE. LESS without depth writes but with ONE gives 1 + 0
    // + 4 = 5.
    b.index = noise ? -1
                    : int(spec.depthFunction == RenderComparisonFunction::LESS) + 2 * int(spec.depthWriteEnabled) +
                          4 * int(spec.renderTargetBlend[0].dstBlendAlpha == RenderBlend::ONE);
    {
      // Held for this stamp only. If it were kept through the sleep, no other thread could take a
      // start number meanwhile, and one that failed to wait would go unnoticed.
      std::lock_guard lock(mutex);
      b.started = ++clock;
    }
    // Long enough for a thread that did not wait to show up before it.
    if (b.index == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::lock_guard lock(mutex);
    b.finished = ++clock;
    // Logged on finishing, so builds is in order of completion, which within one thread is also
    // the order of building.
    builds.push_back(b);
    return std::make_unique<FakePipeline>();
  }

  // Takes no lock, so call it only after waitForPipelines has returned.
  std::vector<Build> uberBuilds() const {
    std::vector<Build> out;
    for (const Build& b : builds)
      if (b.index >= 0) out.push_back(b);
    return out;
  }
};

const render::SamplerSet kSamplers;
const render::RasterFixedResources kFixed{&kSamplers, &kSamplers, false};

// Uber indices grouped by the thread that built them, in build order.
std::vector<std::vector<int>> indicesByThread(const std::vector<Build>& builds) {
  std::map<std::thread::id, std::size_t> slot;
  std::vector<std::vector<int>> out;
  for (const Build& b : builds) {
    // out.size() is the place of the group about to be added and is stored only for a new thread.
    // Threads A, B, A building 0, 1, 3 give {{0, 3}, {1}}.
    auto [it, added] = slot.try_emplace(b.thread, out.size());
    if (added) out.emplace_back();
    out[it->second].push_back(b.index);
  }
  return out;
}

TEST(UberShaderSet, OneThreadBuildsEveryPipelineInIndexOrder) {
  BuildLogDevice device;
  render::UberShaderSet set(&device, RenderShaderFormat::SPIRV, {}, kFixed, 1);
  set.waitForPipelines();
  const auto groups = indicesByThread(device.uberBuilds());
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Even a single builder is a thread of its own, not the caller's.
  EXPECT_NE(device.uberBuilds()[0].thread, std::this_thread::get_id());
  for (int i = 0; i < 8; i++) EXPECT_NE(set.pipelines[i], nullptr) << i;
  // LESS, no depth writes and the third flag make 1 + 0 + 4 = 5, the same numbering the device log
  // uses.
  EXPECT_EQ(set.pipelineFor(true, false, true), set.pipelines[5].get());
  EXPECT_EQ(device.layouts, 1);
}

TEST(UberShaderSet, ThreeThreadsShareTheListsAndWaitForTheFirstPipeline) {
  BuildLogDevice device;
  render::UberShaderSet set(&device, RenderShaderFormat::SPIRV, {}, kFixed, 3);
  ASSERT_EQ(set.builderLists.size(), 3u);
  set.waitForPipelines();
  const std::vector<Build> builds = device.uberBuilds();
  std::map<int, Build> byIndex;
  for (const Build& b : builds) byIndex[b.index] = b;
  // Indices run from 0 to 7, so eight entries mean each was built, and the lookups below cannot
  // add blank ones.
  ASSERT_EQ(byIndex.size(), 8u);
  // Indices are dealt out in turn, index modulo 3 naming the list: 7 goes to list 1, and list 2
  // ends up one short.
  const std::vector<std::vector<int>> lists = {{0, 3, 6}, {1, 4, 7}, {2, 5}};
  for (const auto& list : lists) {
    for (int i : list) EXPECT_EQ(byIndex[i].thread, byIndex[list[0]].thread) << i;
  }
  EXPECT_NE(byIndex[0].thread, byIndex[1].thread);
  EXPECT_NE(byIndex[1].thread, byIndex[2].thread);
  // Needed besides the two checks above, which would still pass if lists 0 and 2 shared a thread.
  EXPECT_NE(byIndex[0].thread, byIndex[2].thread);
  EXPECT_LT(byIndex[3].started, byIndex[6].started);
  EXPECT_LT(byIndex[1].started, byIndex[4].started);
  // Threads 1 and 2 start only once pipeline 0 exists.
  for (int i = 1; i < 8; i++) EXPECT_GT(byIndex[i].started, byIndex[0].finished) << i;
}

TEST(UberShaderSet, AtMostEightBuilderThreads) {
  BuildLogDevice device;
  render::UberShaderSet set(&device, RenderShaderFormat::SPIRV, {}, kFixed, 14);
  // Fourteen were asked for, but eight pipelines fill only eight lists of one. The lists and
  // threads are inspected before waiting, because waitForPipelines empties both.
  ASSERT_EQ(set.builderLists.size(), 8u);
  for (const auto& list : set.builderLists) EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(set.builderThreads.size(), 8u);
  set.waitForPipelines();
  EXPECT_EQ(indicesByThread(device.uberBuilds()).size(), 8u);
}

TEST(UberShaderSet, WaitingTwiceReturnsAtOnceAndReleasesTheShaders) {
  BuildLogDevice device;
  render::UberShaderSet set(&device, RenderShaderFormat::SPIRV, {}, kFixed, 2);
  set.waitForPipelines();
  EXPECT_TRUE(set.pipelinesReady);
  EXPECT_TRUE(set.builderThreads.empty());
  EXPECT_TRUE(set.builderLists.empty());
  EXPECT_EQ(set.vertexShader, nullptr);
  EXPECT_EQ(set.pixelShader, nullptr);
  const std::size_t builds = device.builds.size();
  set.waitForPipelines();
  EXPECT_EQ(device.builds.size(), builds);
  // Eight uber pipelines and three noise pipelines; the second wait added none.
  EXPECT_EQ(builds, 11u);
}

TEST(UberShaderSet, NoisePipelinesAddOrSubtractAndKeepAlpha) {
  BuildLogDevice device;
  render::UberShaderSet set(&device, RenderShaderFormat::SPIRV, {}, kFixed, 1);
  set.waitForPipelines();
  std::vector<Build> noise;
  for (const Build& b : device.builds)
    if (b.index < 0) noise.push_back(b);
  ASSERT_EQ(noise.size(), 3u);
  // Matched by place in the log. With both factors ONE, ADD gives target + source and REV_SUBTRACT
  // target - source: 0.5 and 0.2 make 0.7 or 0.3.
  const RenderBlendOperation ops[] = {RenderBlendOperation::ADD, RenderBlendOperation::REV_SUBTRACT,
                                      RenderBlendOperation::REV_SUBTRACT};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(device.noiseShaders.count(noise[i].pixelShader));
    EXPECT_TRUE(noise[i].blend.blendEnabled);
    EXPECT_EQ(noise[i].blend.srcBlend, RenderBlend::ONE);
    EXPECT_EQ(noise[i].blend.dstBlend, RenderBlend::ONE);
    EXPECT_EQ(noise[i].blend.blendOp, ops[i]);
    // Source alpha times 0 and target alpha times 1 leave the target's alpha as it was, whether
    // the two are added or subtracted in reverse.
    EXPECT_EQ(noise[i].blend.srcBlendAlpha, RenderBlend::ZERO);
    EXPECT_EQ(noise[i].blend.dstBlendAlpha, RenderBlend::ONE);
  }
  EXPECT_NE(set.noiseAddPipeline, nullptr);
  EXPECT_NE(set.noiseSubtractPipeline, nullptr);
  EXPECT_NE(set.noiseSubtractAltPipeline, nullptr);
}

TEST(UberShaderSet, FormatsWithoutCodeLeaveTheSetEmpty) {
  // This build carries SPIR-V only, so DXIL is as unusable as an unknown format.
  for (RenderShaderFormat format : {RenderShaderFormat::UNKNOWN, RenderShaderFormat::DXIL}) {
    BuildLogDevice device;
    render::UberShaderSet set(&device, format, {}, kFixed, 3);
    // Must return even though three threads were requested and there is nothing to build.
    set.waitForPipelines();
    EXPECT_EQ(set.pipelineLayout, nullptr);
    // Asking an empty set for a pipeline gives null, so a caller can test the result.
    EXPECT_EQ(set.pipelineFor(true, false, true), nullptr);
    EXPECT_EQ(set.noiseAddPipeline, nullptr);
    EXPECT_TRUE(device.builds.empty());
    EXPECT_EQ(device.shaders, 0);
  }
}

}  // namespace
