// The fixed pipeline set over a device that records what it is asked to
// create and when each object is released.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fixed_set_members.h"
#include "null_rhi.h"
#include "render/fixed_graphics_shaders.h"
#include "render/fixed_pipeline_set.h"
#include "spirv_interface.h"

namespace {

using namespace rhi;
using render::FixedPipelineSet;
using render::ShaderBlob;

// Each fake object takes the next number from here when it is made and appends it to released when
// it dies, so one list shows the release order across shaders, samplers, layouts and pipelines.
// The fakes hold the log by reference, so it has to outlive them.
struct Log {
  int nextId = 1;
  std::vector<int> released;
};

// Keeps the address of the shader bytes, not a copy. Tests compare that address with a blob's own
// pointer to tell which blob was used.
struct FakeShader : RenderShader {
  FakeShader(Log& l, const void* d, uint64_t s, std::string e, RenderShaderFormat f)
      : log(l), id(l.nextId++), data(d), size(s), entry(std::move(e)), format(f) {}
  ~FakeShader() override { log.released.push_back(id); }
  void setDebugName(const std::string&) override {}
  Log& log;
  int id;
  const void* data;
  uint64_t size;
  std::string entry;
  RenderShaderFormat format;
};

// The spec is copied because the caller's one may be gone by the time a test reads it.
struct FakeSampler : RenderSampler {
  FakeSampler(Log& l, const RenderSamplerSpec& s) : log(l), id(l.nextId++), spec(s) {}
  ~FakeSampler() override { log.released.push_back(id); }
  Log& log;
  int id;
  RenderSamplerSpec spec;
};

// Flattens the nested arrays of the spec into owned vectors, since those arrays belong to the
// caller and need only live during the create call.
struct FakeLayout : RenderPipelineLayout {
  FakeLayout(Log& l, const RenderPipelineLayoutSpec& spec) : log(l), id(l.nextId++) {
    // A count of zero gives an empty range, so a layout without push constants ends with an empty
    // vector.
    push.assign(spec.pushConstantRanges, spec.pushConstantRanges + spec.pushConstantRangesCount);
    for (uint32_t i = 0; i < spec.descriptorSetDescsCount; i++) {
      const RenderDescriptorSetSpec& set = spec.descriptorSetDescs[i];
      std::vector<std::pair<uint32_t, const RenderSampler*>> bindings;
      for (uint32_t r = 0; r < set.descriptorRangesCount; r++) {
        const RenderDescriptorRange& range = set.descriptorRanges[r];
        // Only the first immutable sampler of a range is kept. A range without one is still listed
        // with a null sampler, so its binding number is not lost.
        bindings.emplace_back(range.binding, range.immutableSampler != nullptr ? range.immutableSampler[0] : nullptr);
      }
      // A set without ranges still adds an empty entry, which keeps sets.size() equal to the
      // number of sets in the spec.
      sets.push_back(bindings);
    }
  }
  ~FakeLayout() override { log.released.push_back(id); }
  Log& log;
  int id;
  std::vector<RenderPushConstantRange> push;
  std::vector<std::vector<std::pair<uint32_t, const RenderSampler*>>> sets;  // binding, immutable sampler
};

// What a pipeline was made of, copied while its shaders still existed.
struct FakePipeline : RenderPipeline {
  FakePipeline(Log& l) : log(l), id(l.nextId++) {}
  ~FakePipeline() override { log.released.push_back(id); }
  void setDebugName(const std::string&) override {}
  RenderPipelineProgram programByName(const std::string&) const override { return {}; }
  Log& log;
  int id;
  bool compute = false;
  // Not owned. Tests compare it by address with the layout members of the set.
  const RenderPipelineLayout* layout = nullptr;
  const void* vertexBytes = nullptr;
  const void* shaderBytes = nullptr;  // the compute or pixel shader's
  // Stays at its defaults for a compute pipeline. The copy also carries raw shader pointers, so
  // read vertexBytes and shaderBytes rather than following them after creation.
  RenderGraphicsPipelineSpec graphics;
};

// Replaces the create calls for shaders, samplers, layouts and pipelines with ones that return
// fakes numbered from one shared log. Any set built on it must be destroyed before it, because the
// fakes write into that log as they die.
struct RecordingDevice : null_rhi::NullDevice {
  std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entry,
                                             RenderShaderFormat format) override {
    // This list is separate from the shader objects, so a call can still be examined after its
    // shader has been released. The entry name becomes a std::string and must not be null.
    shaderCalls.push_back({data, size, entry, format});
    return std::make_unique<FakeShader>(log, data, size, entry, format);
  }
  std::unique_ptr<RenderSampler> createSampler(const RenderSamplerSpec& spec) override {
    return std::make_unique<FakeSampler>(log, spec);
  }
  std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutSpec& spec) override {
    return std::make_unique<FakeLayout>(log, spec);
  }
  std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineSpec& spec) override {
    auto p = std::make_unique<FakePipeline>(log);
    p->compute = true;
    p->layout = spec.pipelineLayout;
    // The downcast holds because the shaders come from createShader above. The pointer is followed
    // at once, so a compute spec without a shader would crash here.
    p->shaderBytes = static_cast<const FakeShader*>(spec.computeShader)->data;
    return p;
  }
  std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineSpec& spec) override {
    auto p = std::make_unique<FakePipeline>(log);
    p->layout = spec.pipelineLayout;
    // Both stages are followed without a null check, so a graphics spec has to name a vertex and a
    // pixel shader.
    p->vertexBytes = static_cast<const FakeShader*>(spec.vertexShader)->data;
    p->shaderBytes = static_cast<const FakeShader*>(spec.pixelShader)->data;
    p->graphics = spec;
    return p;
  }
  struct ShaderCall {
    const void* data;
    uint64_t size;
    std::string entry;
    RenderShaderFormat format;
  };
  Log log;
  std::vector<ShaderCall> shaderCalls;
};

// Tells the set which shader format to pick. createDevice returns null because the tests pass
// their RecordingDevice separately.
struct FakeInterface : RenderInterface {
  explicit FakeInterface(RenderShaderFormat format) { capabilities.shaderFormat = format; }
  std::unique_ptr<RenderDevice> createDevice(const std::string&) override { return {}; }
  const std::vector<std::string>& listDeviceNames() const override { return names; }
  const RenderInterfaceCapabilities& interfaceCapabilities() const override { return capabilities; }
  RenderInterfaceCapabilities capabilities;
  std::vector<std::string> names;
};

// Unchecked downcast and dereference: the member must be non-null and made by RecordingDevice.
// Tests that expect a missing pipeline compare the member itself with null. The two helpers below
// follow the same rule.
const FakePipeline& pipeline(const std::unique_ptr<RenderPipeline>& p) { return *static_cast<const FakePipeline*>(p.get()); }
const FakeLayout& layout(const std::unique_ptr<RenderPipelineLayout>& l) {
  return *static_cast<const FakeLayout*>(l.get());
}
const FakeSampler& sampler(const std::unique_ptr<RenderSampler>& s) { return *static_cast<const FakeSampler*>(s.get()); }

RenderMultisampling samples(uint32_t count) {
  RenderMultisampling ms;
  ms.sampleCount = count;
  return ms;
}

// Owns one recording device per test. build may be called more than once in a test, and the
// numbers and the release list then run on, since the device stays the same.
class FixedSet : public ::testing::Test {
 protected:
  // Makes the fixed passes first and then those that depend on the sample count, because the
  // multisampled conversions use layouts that belong to their single-sample twins.
  void build(RenderShaderFormat format, uint32_t sampleCount, bool usesHDR = false) {
    renderInterface = std::make_unique<FakeInterface>(format);
    // The new set is constructed before the assignment destroys the old one, so on a second build
    // the old set's objects enter the release log at this line.
    set = std::make_unique<FixedPipelineSet>(usesHDR, false);
    set->createPipelines(renderInterface.get(), &device);
    set->createMultisamplePipelines(renderInterface.get(), &device, samples(sampleCount));
  }
  // Destroying the set appends to device.log, so it has to happen while the device is alive.
  // Declaring set after device gives the same order should the members be destroyed on their own.
  void TearDown() override { set.reset(); }

  RecordingDevice device;
  std::unique_ptr<FakeInterface> renderInterface;
  std::unique_ptr<FixedPipelineSet> set;
};

// Every blob the set may hand out, so a SPIR-V call can be traced to its blob.
const std::vector<const ShaderBlob*>& allBlobs() {
  using namespace render::shaders;
  // A blob that the set uses but this list lacks makes the SPIR-V check fail, and makes blobOf
  // return null, which stops the graphics test.
  static const std::vector<const ShaderBlob*> blobs = {
      &bloom, &boxFilter, &outputCountClear, &idle, &framebufferCompare, &framebufferChangesFromNew,
      &framebufferReinterpret, &framebufferWriteColor, &framebufferWriteDepth, &framebufferWriteDepthMS,
      &rspModify, &rspProcess, &rspWorld, &vertexTestZ, &vertexTestZMS, &textureDecode, &fullScreenVertex,
      &fullScreenPositionVertex,
      &framebufferChangesDrawColor, &framebufferChangesDrawDepth, &depthToColor, &colorToDepth, &depthToColorMS2,
      &depthToColorMS4, &depthToColorMS8, &colorToDepthMS2, &colorToDepthMS4, &colorToDepthMS8, &textureCopy,
      &msaaResolve2, &msaaResolve4, &msaaResolve8, &videoInterface, &videoInterfacePixelScaling};
  return blobs;
}

// Finds a blob by the address of its SPIR-V bytes, not by content, so it is of use only for
// pipelines built with the SPIR-V format.
const ShaderBlob* blobOf(const void* bytes) {
  for (const ShaderBlob* b : allBlobs())
    if (b->spirv == bytes) return b;
  return nullptr;
}

TEST_F(FixedSet, EveryShaderComesFromTheFormThatTheInterfaceConsumes) {
  // UNKNOWN goes through the same branch as DXIL below: both are expected to pass null bytes of
  // size zero, while the call still carries the format that was asked for.
  for (RenderShaderFormat format : {RenderShaderFormat::SPIRV, RenderShaderFormat::DXIL, RenderShaderFormat::UNKNOWN}) {
    SCOPED_TRACE(int(format));
    // Without this the second round would also see the calls of the first and fail the format
    // check. It also means that the list holds only the UNKNOWN build's calls once the loop ends.
    device.shaderCalls.clear();
    // Four samples, so that the multisampled conversions and the resolve ask for their shaders
    // too.
    build(format, 4);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(device.shaderCalls.empty());
    for (const auto& call : device.shaderCalls) {
      EXPECT_EQ(call.format, format);
      if (format == RenderShaderFormat::SPIRV) {
        bool known = false;
        // Address and size have to match the same blob, so the bytes of one blob with the size of
        // another do not count as known.
        for (const ShaderBlob* b : allBlobs()) known |= call.data == b->spirv && call.size == b->spirvSize;
        EXPECT_TRUE(known && call.data != nullptr) << call.entry;
      } else {
        // This build carries no DXIL forms: the DXIL arm hands over their empty pointers.
        EXPECT_EQ(call.data, nullptr);
        EXPECT_EQ(call.size, 0u);
      }
    }
  }
  // Entry points follow the stage.
  std::map<std::string, int> entries;
  for (const auto& call : device.shaderCalls) entries[call.entry]++;
  // Checked before the lookups below, because operator[] on a map inserts a missing key and would
  // change the size.
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_GT(entries["VSMain"], 0);
  EXPECT_GT(entries["PSMain"], 0);
  EXPECT_GT(entries["CSMain"], 0);
}

TEST_F(FixedSet, OneSampleBuildsNoMultisampledPixelPasses) {
  build(RenderShaderFormat::SPIRV, 1);
  // On a new set these stay null, so code that uses a multisampled pass has to be sure that the
  // set was built with more than one sample.
  EXPECT_EQ(set->colorToDepthMSPipeline, nullptr);
  EXPECT_EQ(set->depthToColorMSPipeline, nullptr);
  EXPECT_EQ(set->msaaResolvePipeline, nullptr);
  EXPECT_EQ(set->msaaResolveLayout, nullptr);
  // Both multisampled conversions have a layout even though their pipelines are null; of the
  // layouts only the resolve's is left out. A non-null layout is therefore no sign that the pass
  // can be drawn.
  for (auto* l : {&set->depthToColorLayout, &set->depthToColorMSLayout, &set->colorToDepthLayout,
                  &set->colorToDepthMSLayout, &set->vertexTestZLayout, &set->vertexTestZMSLayout})
    EXPECT_NE(*l, nullptr);
  EXPECT_NE(set->vertexTestZPipeline, nullptr);
  // The multisampled vertex depth test exists at one sample too, unlike the pixel passes above.
  EXPECT_NE(set->vertexTestZMSPipeline, nullptr);
  EXPECT_NE(set->depthToColorPipeline, nullptr);
  EXPECT_NE(set->colorToDepthPipeline, nullptr);
  // These two passes take over the sample count given to createMultisamplePipelines, here 1, where
  // the next test sees 2, 4 and 8.
  EXPECT_EQ(pipeline(set->framebufferChangesDrawColorPipeline).graphics.multisampling.sampleCount, 1u);
  EXPECT_EQ(pipeline(set->framebufferChangesDrawDepthPipeline).graphics.multisampling.sampleCount, 1u);
}

// Runs one set through 2, 4 and 8 samples and back to 1, checking at each step which members are
// replaced and which keep their address.
TEST_F(FixedSet, EachSampleCountTakesItsOwnFormsAndReplacesOnlyItsPasses) {
  using namespace render::shaders;
  struct Case {
    uint32_t count;
    const ShaderBlob *toColor, *toDepth, *resolve;
  };
  const Case cases[] = {{2, &depthToColorMS2, &colorToDepthMS2, &msaaResolve2},
                        {4, &depthToColorMS4, &colorToDepthMS4, &msaaResolve4},
                        {8, &depthToColorMS8, &colorToDepthMS8, &msaaResolve8}};
  // Starting at one sample leaves the multisampled pixel passes null, so the first case creates
  // them and the later cases replace existing ones.
  build(RenderShaderFormat::SPIRV, 1);
  // Members createPipelines made, which no later call may touch.
  const std::vector<const void*> fixed = {
      set->bloomPipeline.get(), set->boxFilterLayout.get(), set->framebufferComparePipeline.get(),
      set->textureCopyPipeline.get(), set->textureDecodePipeline.get(), set->videoInterfaceLinearPipeline.get(),
      set->linearSamplers.wrapWrap.get(), set->nearestSamplers.borderBorder.get()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // The object behind this address may be gone after the next call, so the address is only
    // compared and never followed.
    const void* oldChanges = set->framebufferChangesDrawColorPipeline.get();
    const void* oldTestZ = set->vertexTestZMSPipeline.get();
    const size_t releasedBefore = device.log.released.size();
    set->createMultisamplePipelines(renderInterface.get(), &device, samples(c.count));
    // The address of the pixel shader's bytes shows which variant was chosen: a count of 4 has to
    // give depthToColorMS4, colorToDepthMS4 and msaaResolve4.
    EXPECT_EQ(pipeline(set->depthToColorMSPipeline).shaderBytes, c.toColor->spirv);
    EXPECT_EQ(pipeline(set->colorToDepthMSPipeline).shaderBytes, c.toDepth->spirv);
    EXPECT_EQ(pipeline(set->msaaResolvePipeline).shaderBytes, c.resolve->spirv);
    EXPECT_EQ(pipeline(set->depthToColorMSPipeline).graphics.multisampling.sampleCount, c.count);
    EXPECT_EQ(pipeline(set->colorToDepthMSPipeline).graphics.multisampling.sampleCount, c.count);
    EXPECT_EQ(pipeline(set->framebufferChangesDrawDepthPipeline).graphics.multisampling.sampleCount, c.count);
    EXPECT_EQ(pipeline(set->msaaResolvePipeline).graphics.multisampling.sampleCount, 1u) << "resolves into one sample";
    // The single-sample conversions stay at one sample whatever count the call receives.
    EXPECT_EQ(pipeline(set->depthToColorPipeline).graphics.multisampling.sampleCount, 1u);
    EXPECT_EQ(pipeline(set->colorToDepthPipeline).graphics.multisampling.sampleCount, 1u);
    // The multisampled twins use the single-sample layout of the same description.
    EXPECT_EQ(pipeline(set->depthToColorMSPipeline).layout, set->depthToColorLayout.get());
    EXPECT_EQ(pipeline(set->colorToDepthMSPipeline).layout, set->colorToDepthLayout.get());
    EXPECT_NE(set->framebufferChangesDrawColorPipeline.get(), oldChanges);
    EXPECT_NE(set->vertexTestZMSPipeline.get(), oldTestZ);
    EXPECT_GT(device.log.released.size(), releasedBefore) << "replaced passes are released";
    // The same members in the same order as in fixed, since the vectors are compared element by
    // element.
    const std::vector<const void*> now = {
        set->bloomPipeline.get(), set->boxFilterLayout.get(), set->framebufferComparePipeline.get(),
        set->textureCopyPipeline.get(), set->textureDecodePipeline.get(), set->videoInterfaceLinearPipeline.get(),
        set->linearSamplers.wrapWrap.get(), set->nearestSamplers.borderBorder.get()};
    EXPECT_EQ(now, fixed);
  }
  // Back to one sample: the multisampled pixel passes of 8 samples stay.
  const void* resolve = set->msaaResolvePipeline.get();
  // A set that once had more samples does not go back to the null members of a new one-sample set:
  // the call leaves the existing resolve in place.
  set->createMultisamplePipelines(renderInterface.get(), &device, samples(1));
  EXPECT_EQ(set->msaaResolvePipeline.get(), resolve);
}

// Push-constant ranges and set counts of every layout.
TEST_F(FixedSet, LayoutsCarryTheirPushRangesAndSets) {
  // More than one sample is needed here because the resolve layout is null at one, and layout()
  // would dereference it.
  build(RenderShaderFormat::SPIRV, 4);
  const uint32_t C = RenderShaderStageFlag::COMPUTE, P = RenderShaderStageFlag::PIXEL;
  // push is a size in bytes, and 0 means that the layout has no push range, in which case stage is
  // not looked at. The layouts are held by reference, so the rows are valid only while the set
  // lives.
  struct Row {
    const char* name;
    const std::unique_ptr<RenderPipelineLayout>& layout;
    uint32_t push, stage;
    size_t sets;
  };
  const FixedPipelineSet& s = *set;
  const Row rows[] = {
      {"bloom", s.bloomLayout, 20, C, 1},
      {"boxFilter", s.boxFilterLayout, 24, C, 1},
      {"outputCountClear", s.outputCountClearLayout, 0, 0, 1},
      {"framebufferChangesDrawColor", s.framebufferChangesDrawColorLayout, 8, P, 1},
      {"framebufferChangesDrawDepth", s.framebufferChangesDrawDepthLayout, 8, P, 1},
      {"framebufferCompare", s.framebufferCompareLayout, 36, C, 2},
      {"framebufferChangesFromNew", s.framebufferChangesFromNewLayout, 36, C, 2},
      {"framebufferReinterpret", s.framebufferReinterpretLayout, 52, C, 1},
      {"framebufferWriteColor", s.framebufferWriteColorLayout, 36, C, 2},
      {"framebufferWriteDepth", s.framebufferWriteDepthLayout, 36, C, 2},
      {"framebufferWriteDepthMS", s.framebufferWriteDepthMSLayout, 36, C, 2},
      {"idle", s.idleLayout, 0, 0, 0},
      {"rspModify", s.rspModifyLayout, 4, C, 1},
      {"rspProcess", s.rspProcessLayout, 16, C, 1},
      {"vertexTestZ", s.vertexTestZLayout, 24, C, 2},
      {"vertexTestZMS", s.vertexTestZMSLayout, 24, C, 2},
      {"rspWorld", s.rspWorldLayout, 16, C, 1},
      {"colorToDepth", s.colorToDepthLayout, 4, P, 1},
      {"depthToColor", s.depthToColorLayout, 4, P, 1},
      {"colorToDepthMS", s.colorToDepthMSLayout, 4, P, 1},
      {"depthToColorMS", s.depthToColorMSLayout, 4, P, 1},
      {"textureDecode", s.textureDecodeLayout, 32, C, 1},
      {"textureCopy", s.textureCopyLayout, 16, P, 1},
      {"msaaResolve", s.msaaResolveLayout, 16, P, 1},
      {"videoInterfaceLinear", s.videoInterfaceLinearLayout, 36, P, 1},
      {"videoInterfaceNearest", s.videoInterfaceNearestLayout, 36, P, 1},
      {"videoInterfacePixelScaling", s.videoInterfacePixelScalingLayout, 36, P, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const FakeLayout& l = layout(r.layout);
    EXPECT_EQ(l.sets.size(), r.sets);
    // Reached by outputCountClear and idle. idle also has no descriptor sets, so its layout is
    // empty altogether.
    if (r.push == 0) {
      EXPECT_TRUE(l.push.empty());
      continue;
    }
    // Stops the test on a wrong count, because the lines below index the first range.
    ASSERT_EQ(l.push.size(), 1u);
    EXPECT_EQ(l.push[0].offset, 0u);
    EXPECT_EQ(l.push[0].size, r.push);
    EXPECT_EQ(l.push[0].stageFlags, r.stage);
  }
  // Passes that share a description still own a layout each.
  EXPECT_NE(s.framebufferCompareLayout, s.framebufferChangesFromNewLayout);
  // These two have the same push size, stage and set count in the table, so only their addresses
  // tell them apart.
  EXPECT_NE(s.videoInterfaceLinearLayout, s.videoInterfacePixelScalingLayout);
}

TEST_F(FixedSet, GraphicsPassesDrawIntoTheTargetsFormats) {
  // The flag changes the format of the internal colour targets. The three video interface passes
  // keep B8G8R8A8_UNORM in both rounds.
  for (bool hdr : {false, true}) {
    SCOPED_TRACE(hdr ? "high precision" : "8 bits");
    // Four samples make the multisampled rows non-null. Each round replaces the set, so the rows
    // have to be formed again after this call.
    build(RenderShaderFormat::SPIRV, 4, hdr);
    const RenderFormat color = hdr ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
    // depth marks the passes that write a depth target as well as colour.
    struct Row {
      const char* name;
      const std::unique_ptr<RenderPipeline>& pipeline;
      RenderFormat format;
      bool depth;
    };
    const FixedPipelineSet& s = *set;
    const Row rows[] = {
        {"framebufferChangesDrawColor", s.framebufferChangesDrawColorPipeline, color, false},
        {"framebufferChangesDrawDepth", s.framebufferChangesDrawDepthPipeline, color, true},
        {"colorToDepth", s.colorToDepthPipeline, color, true},
        {"depthToColor", s.depthToColorPipeline, color, false},
        {"colorToDepthMS", s.colorToDepthMSPipeline, color, true},
        {"depthToColorMS", s.depthToColorMSPipeline, color, false},
        {"textureCopy", s.textureCopyPipeline, color, false},
        {"msaaResolve", s.msaaResolvePipeline, color, false},
        {"videoInterfaceLinear", s.videoInterfaceLinearPipeline, RenderFormat::B8G8R8A8_UNORM, false},
        {"videoInterfaceNearest", s.videoInterfaceNearestPipeline, RenderFormat::B8G8R8A8_UNORM, false},
        {"videoInterfacePixelScaling", s.videoInterfacePixelScalingPipeline, RenderFormat::B8G8R8A8_UNORM, false},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      const FakePipeline& p = pipeline(r.pipeline);
      // A compute pipeline leaves the graphics spec at its defaults, so the checks below would say
      // nothing about it.
      ASSERT_FALSE(p.compute);
      // The vertex stage writes exactly what the pixel stage reads.
      const ShaderBlob* vertex = blobOf(p.vertexBytes);
      const ShaderBlob* pixel = blobOf(p.shaderBytes);
      ASSERT_NE(vertex, nullptr);
      ASSERT_NE(pixel, nullptr);
      EXPECT_TRUE(vertex == &render::shaders::fullScreenVertex || vertex == &render::shaders::fullScreenPositionVertex);
      // Compares the interface locations read from the two modules. A pixel shader without inputs
      // therefore has to be paired with a vertex shader without outputs, and one that reads a
      // location with one that writes it.
      EXPECT_EQ(shaders_test::readModuleInterface(vertex->spirv, vertex->spirvSize).outputLocations,
                shaders_test::readModuleInterface(pixel->spirv, pixel->spirvSize).inputLocations);
      const RenderGraphicsPipelineSpec& g = p.graphics;
      EXPECT_EQ(g.renderTargetCount, 1u);
      EXPECT_EQ(g.renderTargetFormat[0], r.format);
      EXPECT_FALSE(g.renderTargetBlend[0].blendEnabled);
      EXPECT_EQ(g.renderTargetBlend[0].renderTargetWriteMask, RenderColorWriteEnable::ALL);
      EXPECT_EQ(g.cullMode, RenderCullMode::NONE);
      EXPECT_EQ(g.frontFace, RenderFrontFace::CLOCKWISE);
      EXPECT_FALSE(g.depthClipEnabled);
      EXPECT_FALSE(g.stencilEnabled);
      // No vertex buffers feed these passes, so the vertex shader has to form the positions by
      // itself.
      EXPECT_EQ(g.inputSlotsCount, 0u);
      EXPECT_EQ(g.depthEnabled, r.depth);
      EXPECT_EQ(g.depthWriteEnabled, r.depth);
      if (r.depth) {
        // Depth is written only while the depth test is enabled, so the test is on with a
        // comparison that always passes. Any other function would drop pixels depending on what
        // the target held before.
        EXPECT_EQ(g.depthFunction, RenderComparisonFunction::ALWAYS);
        EXPECT_EQ(g.depthTargetFormat, RenderFormat::D32_FLOAT);
      }
    }
    EXPECT_EQ(pipeline(s.videoInterfacePixelScalingPipeline).shaderBytes,
              render::shaders::videoInterfacePixelScaling.spirv);
    // Nearest and linear share one pixel shader. They differ in the sampler built into their
    // layouts, which the sampler test checks.
    EXPECT_EQ(pipeline(s.videoInterfaceNearestPipeline).shaderBytes, render::shaders::videoInterface.spirv);
    EXPECT_EQ(pipeline(s.videoInterfaceLinearPipeline).shaderBytes, render::shaders::videoInterface.spirv);
    EXPECT_TRUE(pipeline(s.textureDecodePipeline).compute);
  }
}

TEST_F(FixedSet, SamplersMatchTheirNamesAndTheSharedSettings) {
  build(RenderShaderFormat::SPIRV, 1);
  using Mode = RenderTextureAddressMode;
  for (bool linear : {true, false}) {
    SCOPED_TRACE(linear ? "linear" : "nearest");
    const render::SamplerSet& s = linear ? set->linearSamplers : set->nearestSamplers;
    // The first word of a member's name is the mode along U and the second the mode along V, so
    // wrapMirror repeats across and mirrors down. Border is paired only with itself.
    struct Row {
      const std::unique_ptr<RenderSampler>& sampler;
      Mode u, v;
    };
    const Row rows[] = {{s.wrapWrap, Mode::WRAP, Mode::WRAP},          {s.wrapMirror, Mode::WRAP, Mode::MIRROR},
                        {s.wrapClamp, Mode::WRAP, Mode::CLAMP},        {s.mirrorWrap, Mode::MIRROR, Mode::WRAP},
                        {s.mirrorMirror, Mode::MIRROR, Mode::MIRROR}, {s.mirrorClamp, Mode::MIRROR, Mode::CLAMP},
                        {s.clampWrap, Mode::CLAMP, Mode::WRAP},        {s.clampMirror, Mode::CLAMP, Mode::MIRROR},
                        {s.clampClamp, Mode::CLAMP, Mode::CLAMP},      {s.borderBorder, Mode::BORDER, Mode::BORDER}};
    for (const Row& r : rows) {
      const RenderSamplerSpec& spec = sampler(r.sampler).spec;
      const RenderFilter filter = linear ? RenderFilter::LINEAR : RenderFilter::NEAREST;
      EXPECT_EQ(spec.minFilter, filter);
      EXPECT_EQ(spec.magFilter, filter);
      // Mip levels are blended in the nearest set too; only the filters within a level differ.
      EXPECT_EQ(spec.mipmapMode, RenderMipmapMode::LINEAR);
      EXPECT_EQ(spec.addressU, r.u);
      EXPECT_EQ(spec.addressV, r.v);
      EXPECT_EQ(spec.addressW, Mode::CLAMP);
      EXPECT_FLOAT_EQ(spec.mipLODBias, -0.25f);
      EXPECT_EQ(spec.maxAnisotropy, 16u);
      // Both sets carry the limit of 16, but only the linear set turns anisotropy on.
      EXPECT_EQ(spec.anisotropyEnabled, linear);
      EXPECT_FALSE(spec.comparisonEnabled);
      EXPECT_EQ(spec.borderColor, RenderBorderColor::OPAQUE_BLACK);
      EXPECT_EQ(spec.minLOD, 0.0f);
      // With a minimum of zero, this leaves the mip range without an upper limit.
      EXPECT_EQ(spec.maxLOD, std::numeric_limits<float>::max());
    }
  }
  // The VI layouts hold the frame's border sampler at binding 2 and the bloom's at 5.
  auto samplerAt = [](const FakeLayout& l, uint32_t binding) {
    // Looks only in the first set. A missing binding and a range without a sampler both give null,
    // and either fails a comparison with a real sampler.
    for (const auto& [b, s] : l.sets[0]) if (b == binding) return s;
    return static_cast<const RenderSampler*>(nullptr);
  };
  const FakeLayout& nearestVI = layout(set->videoInterfaceNearestLayout);
  const FakeLayout& linearVI = layout(set->videoInterfaceLinearLayout);
  EXPECT_EQ(samplerAt(nearestVI, 2), set->nearestSamplers.borderBorder.get());
  EXPECT_EQ(samplerAt(linearVI, 2), set->linearSamplers.borderBorder.get());
  // Pixel scaling takes the linear border sampler, as the linear pass does.
  EXPECT_EQ(samplerAt(layout(set->videoInterfacePixelScalingLayout), 2), set->linearSamplers.borderBorder.get());
  // The bloom sampler is linear even in the nearest layout, so the choice of frame filter does not
  // affect it.
  for (const FakeLayout* l : {&nearestVI, &linearVI}) EXPECT_EQ(samplerAt(*l, 5), set->linearSamplers.clampClamp.get());
  // The view the render targets and post effects read hands out the same objects.
  const render::FixedPasses passes = set->passes();
  EXPECT_EQ(passes.viNearestSampler, set->nearestSamplers.borderBorder.get());
  EXPECT_EQ(passes.viLinearSampler, set->linearSamplers.borderBorder.get());
  EXPECT_EQ(passes.bloomSampler, set->linearSamplers.clampClamp.get());
  // The view uses another name here: writeBackDepth is the framebufferChangesDrawDepth pass.
  EXPECT_EQ(passes.writeBackDepth.pipeline, set->framebufferChangesDrawDepthPipeline.get());
  EXPECT_EQ(passes.framebufferWriteDepthMS.layout, set->framebufferWriteDepthMSLayout.get());
}

// The overload is picked by the pointer's static type, and the cast is unchecked, so the pointer
// must be non-null and come from RecordingDevice.
int idOf(const RenderPipeline* p) { return static_cast<const FakePipeline*>(p)->id; }
int idOf(const RenderPipelineLayout* l) { return static_cast<const FakeLayout*>(l)->id; }

// Works out the whole release order from the live objects, destroys the set and compares. The
// order follows from the order in which the set declares its members, so moving a member there
// changes the result.
TEST_F(FixedSet, DestructorReleasesTheLastPassFirstThenNearestThenLinearSamplers) {
  // idOf does not check for null, so every pass has to exist, the multisampled ones included.
  build(RenderShaderFormat::SPIRV, 4);
  const FixedPipelineSet& s = *set;
  const std::vector<shaders_test::PassMembers> passes = shaders_test::passMembers(s);
  // One entry for each row of the layout table above. With two objects per pass and ten samplers
  // in each of two sets, expected ends up with 27 * 2 + 20 = 74 numbers.
  ASSERT_EQ(passes.size(), 27u);
  std::vector<int> expected;
  for (auto it = std::rbegin(passes); it != std::rend(passes); ++it) {
    // Within a pass the layout is released before its pipeline.
    expected.push_back(idOf(it->layout->get()));
    expected.push_back(idOf(it->pipeline->get()));
  }
  // The samplers come after the passes, in the reverse of the order in the sampler table, from
  // borderBorder to wrapWrap.
  for (const render::SamplerSet* samplers : {&s.nearestSamplers, &s.linearSamplers}) {
    for (const auto* member : {&samplers->borderBorder, &samplers->clampClamp, &samplers->clampMirror,
                               &samplers->clampWrap, &samplers->mirrorClamp, &samplers->mirrorMirror,
                               &samplers->mirrorWrap, &samplers->wrapClamp, &samplers->wrapMirror, &samplers->wrapWrap})
      expected.push_back(sampler(*member).id);
  }
  // Drops what was released during the build. The numbers in expected had to be read before the
  // reset, while the objects still existed.
  device.log.released.clear();
  set.reset();
  // Full equality, so an extra, missing or misplaced release fails the test.
  EXPECT_EQ(device.log.released, expected);
}

}  // namespace
