/*
 * Builds the table of descriptor-set classes once and serves it whole or by name. Each row joins
 * the bindings written out by hand with two type-erased functions: one constructs the class, the
 * other reads its index members back through the base type. A caller makes a builder with a row's
 * make and passes it to the same row's indices, because the cast inside accepts only that class.
 * The rows live in a function-local static, so references to them stay valid for later callers.
 */
#include "layout_tables.h"

#include <stdexcept>

namespace shaders_test {
namespace {

using K = rhi::RenderDescriptorRangeType;
// Short names for the range kinds, so that a row of the table fits on a line or two.
constexpr K CB = K::CONSTANT_BUFFER, FB = K::FORMATTED_BUFFER, RWFB = K::READ_WRITE_FORMATTED_BUFFER,
            TEX = K::TEXTURE, RWTEX = K::READ_WRITE_TEXTURE, SMP = K::SAMPLER, SB = K::STRUCTURED_BUFFER,
            RWSB = K::READ_WRITE_STRUCTURED_BUFFER;

// Makes one row for the class T. F is a generic lambda that receives the concrete T and lists its
// index members; those members are not reachable through the base class, which is why the type is
// captured here.
template <typename T, typename F>
LayoutClass entry(std::string name, std::vector<ExpectedBinding> bindings, F members) {
  LayoutClass c;
  c.name = std::move(name);
  c.bindings = std::move(bindings);
  // Both sampler sets are part of the signature for every class so that callers can treat all rows
  // alike, though only one class uses them.
  c.make = [](rhi::RenderDevice* device, const render::SamplerSet& linear, const render::SamplerSet& nearest)
      -> std::unique_ptr<render::DescriptorSetDescBuilder> {
    // The choice has to be made at compile time: the other classes are constructed from the device
    // alone, and the three-argument call need not compile for them.
    if constexpr (std::is_same_v<T, render::FramebufferRendererDescriptorSet>) {
      return std::make_unique<T>(linear, nearest, device);
    } else {
      (void)linear;
      (void)nearest;
      return std::make_unique<T>(device);
    }
  };
  // The lambda is copied into the function and so outlives this call. A builder of another class
  // makes the reference cast throw std::bad_cast instead of reading wrong members.
  c.indices = [members](const render::DescriptorSetDescBuilder& b) {
    return members(dynamic_cast<const T&>(b));
  };
  return c;
}

// Gives count bindings of one kind with consecutive numbers: sequence(SB, 13, 6) yields 13 to 18.
// A count of zero gives an empty list.
std::vector<ExpectedBinding> sequence(K kind, std::uint32_t first, std::uint32_t count) {
  std::vector<ExpectedBinding> out;
  for (std::uint32_t i = 0; i < count; i++) out.push_back({kind, first + i});
  return out;
}
// Appends the parts in the order given, which matters because the resulting list stands for the
// append order of the class.
std::vector<ExpectedBinding> join(std::initializer_list<std::vector<ExpectedBinding>> parts) {
  std::vector<ExpectedBinding> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// In each row the lambda must name as many members as there are bindings, and in the same order;
// nothing in this function compares the two lists.
std::vector<LayoutClass> build() {
  using namespace render;
  using V = std::vector<std::uint32_t>;
  std::vector<LayoutClass> t;
  t.push_back(entry<OutputCountDescriptorSet>("OutputCount", {{RWSB, 0}},
                                              [](auto& s) { return V{s.gOutputCount}; }));
  t.push_back(entry<FramebufferCompareDescriptorSet>("FramebufferCompare", {{FB, 1}, {FB, 2}, {RWSB, 3}}, [](auto& s) {
    return V{s.gNewInput, s.gCurInput, s.gOutputCount};
  }));
  t.push_back(entry<FramebufferChangesWriteDescriptorSet>(
      "FramebufferChangesWrite", {{RWTEX, 0}, {RWTEX, 1}, {RWTEX, 2}},
      [](auto& s) { return V{s.gOutputChangeColor, s.gOutputChangeDepth, s.gOutputChangeBoolean}; }));
  t.push_back(entry<FramebufferReinterpretDescriptorSet>("FramebufferReinterpret", {{TEX, 1}, {TEX, 2}, {RWTEX, 3}},
                                                         [](auto& s) { return V{s.gInputColor, s.gInputTLUT, s.gOutput}; }));
  t.push_back(entry<FramebufferWriteBufferDescriptorSet>("FramebufferWriteBuffer", {{RWFB, 1}},
                                                         [](auto& s) { return V{s.gOutput}; }));
  t.push_back(entry<FramebufferWriteTextureDescriptorSet>("FramebufferWriteTexture", {{TEX, 0}},
                                                          [](auto& s) { return V{s.gInput}; }));
  t.push_back(entry<RSPModifyDescriptorSet>("RSPModify", {{FB, 1}, {RWSB, 2}},
                                            [](auto& s) { return V{s.srcModifyPos, s.screenPos}; }));
  // The three runs meet without a gap: 12 formatted buffers at 1 to 12, 6 structured buffers at 13
  // to 18 and 3 writable ones at 19 to 21, which makes 21 bindings for the 21 members listed.
  t.push_back(entry<RSPProcessDescriptorSet>(
      "RSPProcess", join({sequence(FB, 1, 12), sequence(SB, 13, 6), sequence(RWSB, 19, 3)}), [](auto& s) {
        return V{s.srcPos,          s.srcVel,          s.srcTc,           s.srcTcVel,         s.srcCol,
                 s.srcNorm,         s.srcViewProjIndices, s.srcWorldIndices, s.srcFogIndices, s.srcLightIndices,
                 s.srcLightCounts,  s.srcLookAtIndices, s.rspViewportVector, s.rspFogVector, s.rspLightVector,
                 s.rspLookAtVector, s.viewProjTransforms, s.worldTransforms, s.dstPos,        s.dstTc,
                 s.dstCol};
      }));
  // Ten bindings in all: 1 to 4 are formatted buffers, 5 to 7 structured and 8 to 10 writable.
  t.push_back(entry<RSPWorldDescriptorSet>(
      "RSPWorld", join({sequence(FB, 1, 4), sequence(SB, 5, 3), sequence(RWSB, 8, 3)}), [](auto& s) {
        return V{s.srcPos,        s.srcVel,        s.srcNorm, s.srcIndices, s.worldMats,
                 s.invTWorldMats, s.prevWorldMats, s.dstPos,  s.dstNorm,    s.dstVel};
      }));
  t.push_back(entry<TextureCopyDescriptorSet>("TextureCopy", {{TEX, 1}}, [](auto& s) { return V{s.gInput}; }));
  t.push_back(entry<FramebufferChangesReadDescriptorSet>("FramebufferChangesRead", {{TEX, 1}, {TEX, 2}, {TEX, 3}},
                                                         [](auto& s) { return V{s.gColor, s.gDepth, s.gBoolean}; }));
  t.push_back(entry<RenderTargetCopyDescriptorSet>("RenderTargetCopy", {{TEX, 1}}, [](auto& s) { return V{s.gInput}; }));
  // One constant buffer at 1, structured buffers at 2 to 6 and samplers at 7 to 24. The samplers
  // are nine linear ones followed by nine nearest ones, each group running through wrap, mirror
  // and clamp for the first axis and, within that, for the second.
  t.push_back(entry<FramebufferRendererDescriptorSet>(
      "FramebufferRenderer", join({{{CB, 1}}, sequence(SB, 2, 5), sequence(SMP, 7, 18)}), [](auto& s) {
        return V{s.FrParams,
                 s.instanceRDPParams,
                 s.RDPTiles,
                 s.GPUTiles,
                 s.instanceRenderIndices,
                 s.DynamicRenderParams,
                 s.gLinearWrapWrapSampler,
                 s.gLinearWrapMirrorSampler,
                 s.gLinearWrapClampSampler,
                 s.gLinearMirrorWrapSampler,
                 s.gLinearMirrorMirrorSampler,
                 s.gLinearMirrorClampSampler,
                 s.gLinearClampWrapSampler,
                 s.gLinearClampMirrorSampler,
                 s.gLinearClampClampSampler,
                 s.gNearestWrapWrapSampler,
                 s.gNearestWrapMirrorSampler,
                 s.gNearestWrapClampSampler,
                 s.gNearestMirrorWrapSampler,
                 s.gNearestMirrorMirrorSampler,
                 s.gNearestMirrorClampSampler,
                 s.gNearestClampWrapSampler,
                 s.gNearestClampMirrorSampler,
                 s.gNearestClampClampSampler};
      }));
  t.push_back(entry<TextureArrayDescriptorSet>("TextureArray", {{TEX, 0}}, [](auto& s) { return V{s.gTextures}; }));
  t.push_back(entry<FramebufferParamsDescriptorSet>("FramebufferParams", {{CB, 0}, {TEX, 1}, {TEX, 2}}, [](auto& s) {
    return V{s.FbParams, s.backgroundColor, s.gBackgroundDepth};
  }));
  t.push_back(entry<VertexTestZDescriptorSet>("VertexTestZ", {{SB, 1}, {SB, 2}, {RWSB, 3}}, [](auto& s) {
    return V{s.screenPos, s.srcFaceIndices, s.dstFaceIndices};
  }));
  t.push_back(entry<TextureDecodeDescriptorSet>("TextureDecode", {{TEX, 1}, {RWTEX, 2}},
                                                [](auto& s) { return V{s.TMEM, s.RGBA32}; }));
  return t;
}

}  // namespace

const std::vector<LayoutClass>& layoutClasses() {
  // Built on the first call, and initialised once even if several threads arrive together.
  static const std::vector<LayoutClass> table = build();
  return table;
}

// A linear search by exact name. An unknown name throws, so a misspelt class stops the test that
// asked for it instead of giving it an empty row.
const LayoutClass& layoutClass(const std::string& name) {
  for (const LayoutClass& c : layoutClasses()) {
    if (c.name == name) return c;
  }
  throw std::out_of_range("no layout class " + name);
}

}  // namespace shaders_test
