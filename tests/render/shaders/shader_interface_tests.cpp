// Each embedded module against the pipeline layout it is created with: every
// resource it declares sits at a set and binding of its layout classes with
// the same kind, and its push-constant block has the pass's size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout_tables.h"
#include "render/fixed_shaders.h"
#include "spirv_interface.h"

namespace {

// One row per pass. The position of a class name in sets is the descriptor set number the shader
// must use.
struct PassInterface {
  const char* name;
  const render::ShaderBlob* blob;
  std::vector<std::string> sets;  // layout classes in set order
  std::uint32_t pushSize;
  // Left out in most rows; only the passes that read a multisampled texture set it.
  bool multisampled = false;
};

const std::vector<PassInterface>& computePasses() {
  using namespace render::shaders;
  // Sizes are in bytes, and 0 means that the module must have no push-constant block. The table is
  // built on the first call and shared after that.
  static const std::vector<PassInterface> passes = {
      {"bloom", &bloom, {"TextureToImage"}, 20},
      {"boxFilter", &boxFilter, {"TextureToImage"}, 24},
      {"outputCountClear", &outputCountClear, {"OutputCount"}, 0},
      {"idle", &idle, {}, 0},
      {"framebufferCompare", &framebufferCompare, {"FramebufferCompare", "FramebufferChangesWrite"}, 36},
      {"framebufferChangesFromNew", &framebufferChangesFromNew, {"FramebufferCompare", "FramebufferChangesWrite"}, 36},
      {"framebufferReinterpret", &framebufferReinterpret, {"FramebufferReinterpret"}, 52},
      {"framebufferWriteColor", &framebufferWriteColor, {"FramebufferWriteBuffer", "FramebufferWriteTexture"}, 36},
      {"framebufferWriteDepth", &framebufferWriteDepth, {"FramebufferWriteBuffer", "FramebufferWriteTexture"}, 36},
      {"framebufferWriteDepthMS", &framebufferWriteDepthMS, {"FramebufferWriteBuffer", "FramebufferWriteTexture"}, 36, true},
      {"rspModify", &rspModify, {"RSPModify"}, 4},
      {"rspProcess", &rspProcess, {"RSPProcess"}, 16},
      {"rspWorld", &rspWorld, {"RSPWorld"}, 16},
      {"vertexTestZ", &vertexTestZ, {"VertexTestZ", "FramebufferParams"}, 24},
      {"vertexTestZMS", &vertexTestZMS, {"VertexTestZ", "FramebufferParams"}, 24, true},
      {"textureDecode", &textureDecode, {"TextureDecode"}, 32},
  };
  return passes;
}

// The bindings of one set: the renderer core's classes are described here, the rest come from the table.
std::vector<shaders_test::ExpectedBinding> expectedSet(const std::string& name) {
  using K = rhi::RenderDescriptorRangeType;
  // Binding numbers start at 1 here, so a module that used binding 0 of this set would be reported
  // as not in the layout.
  if (name == "TextureToImage") return {{K::TEXTURE, 1}, {K::READ_WRITE_TEXTURE, 2}};
  return shaders_test::layoutClass(name).bindings;
}

TEST(FixedShaderInterfaces, ComputeModulesMatchTheirLayouts) {
  for (const PassInterface& pass : computePasses()) {
    SCOPED_TRACE(pass.name);
    // The compute passes carry SPIR-V only, so both DXIL fields must be empty.
    EXPECT_EQ(pass.blob->dxil, nullptr);
    EXPECT_EQ(pass.blob->dxilSize, 0u);
    EXPECT_STREQ(pass.blob->entryPoint, "CSMain");
    const shaders_test::ModuleInterface module = shaders_test::readModuleInterface(pass.blob->spirv, pass.blob->spirvSize);
    ASSERT_TRUE(module.valid);
    EXPECT_EQ(module.pushConstantSize, pass.pushSize);
    // idle has no resources and is the one pass allowed an empty list. For the others an empty
    // list would make the loop below pass without checking anything. The std::string makes this a
    // comparison of text and not of pointers.
    if (pass.name != std::string("idle")) {
      EXPECT_FALSE(module.bindings.empty());
    }
    bool sawMultisampled = false;
    for (const shaders_test::ModuleBinding& b : module.bindings) {
      // Ends the test before pass.sets is indexed with a set number the layout does not have.
      ASSERT_LT(b.set, pass.sets.size()) << "binding " << b.binding;
      bool found = false;
      // The match goes one way: each binding the module declares must be in the layout, but the
      // layout may hold bindings the module does not use.
      for (const auto& e : expectedSet(pass.sets[b.set])) {
        if (e.binding == b.binding) {
          found = true;
          EXPECT_EQ(e.kind, b.kind) << "set " << b.set << " binding " << b.binding;
        }
      }
      EXPECT_TRUE(found) << "set " << b.set << " binding " << b.binding << " is not in " << pass.sets[b.set];
      sawMultisampled = sawMultisampled || b.multisampled;
    }
    // Checked for equality, so a multisampled read in an ordinary pass fails just as a missing one
    // in an MS pass does.
    EXPECT_EQ(sawMultisampled, pass.multisampled);
  }
}

TEST(FixedShaderInterfaces, BlobChoosesTheFormTheDeviceConsumes) {
  // The addresses are made up and are only compared, not read through. Different addresses and
  // sizes make a mix-up of the two forms visible.
  const render::ShaderBlob blob{reinterpret_cast<const void*>(0x10), 3, reinterpret_cast<const void*>(0x20), 5, "CSMain"};
  EXPECT_EQ(blob.bytes(rhi::RenderShaderFormat::DXIL), blob.dxil);
  EXPECT_EQ(blob.size(rhi::RenderShaderFormat::DXIL), 3u);
  EXPECT_EQ(blob.bytes(rhi::RenderShaderFormat::SPIRV), blob.spirv);
  EXPECT_EQ(blob.size(rhi::RenderShaderFormat::SPIRV), 5u);
  // An unknown format gives a null pointer and size 0 rather than falling back to one of the
  // forms.
  EXPECT_EQ(blob.bytes(rhi::RenderShaderFormat::UNKNOWN), nullptr);
  EXPECT_EQ(blob.size(rhi::RenderShaderFormat::UNKNOWN), 0u);
}

}  // namespace
