// Each embedded graphics module against the descriptor-set class its pass's
// layout is described from: every resource sits at a binding of that class
// with the same kind, multisampled exactly in the multisampled forms, and
// the push-constant block has the size the shader reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "render/descriptor_sets.h"
#include "render/fixed_descriptor_sets.h"
#include "render/fixed_graphics_shaders.h"
#include "spirv_interface.h"

namespace {

using render::ShaderBlob;

// One row of expectations for an embedded module. The blob and set pointers are borrowed, so the
// descriptor-set objects in the test have to stay alive while the rows are read.
struct GraphicsModule {
  const char* name;
  const ShaderBlob* blob;
  const rhi::RenderDescriptorSetSpec* set;  // null: no resources
  std::uint32_t pushSize;
  // Counts what the module itself declares, which may be fewer than the class offers: the
  // framebufferChanges draws use 2 bindings of their class.
  std::size_t bindingCount;
  bool multisampled = false;
};

// Reads the interface out of each module's SPIR-V words and looks every binding up in the class.
// The check runs one way only, so a range of the class that a module does not use is no failure.
TEST(FixedGraphicsShaderInterfaces, ModulesMatchTheirLayoutClasses) {
  using namespace render::shaders;
  const render::FramebufferChangesReadDescriptorSet changes;
  const render::RenderTargetCopyDescriptorSet conversion;
  const render::TextureCopyDescriptorSet copy;
  // The samplers are immutable in the class; their kind is all these modules see.
  const render::VideoOutputDescriptorSet output(nullptr, nullptr);
  // Rows that leave out the last value get multisampled = false; the MS2, MS4 and MS8 conversions
  // and the msaaResolve modules set it. Single-sampled and multisampled forms share one layout
  // class, because the range type does not tell them apart.
  const GraphicsModule modules[] = {
      {"fullScreenVertex", &fullScreenVertex, nullptr, 0, 0},
      {"fullScreenPositionVertex", &fullScreenPositionVertex, nullptr, 0, 0},
      {"framebufferChangesDrawColor", &framebufferChangesDrawColor, &changes.description, 8, 2},
      {"framebufferChangesDrawDepth", &framebufferChangesDrawDepth, &changes.description, 8, 2},
      {"depthToColor", &depthToColor, &conversion.description, 0, 1},
      {"colorToDepth", &colorToDepth, &conversion.description, 4, 1},
      {"depthToColorMS2", &depthToColorMS2, &conversion.description, 0, 1, true},
      {"depthToColorMS4", &depthToColorMS4, &conversion.description, 0, 1, true},
      {"depthToColorMS8", &depthToColorMS8, &conversion.description, 0, 1, true},
      {"colorToDepthMS2", &colorToDepthMS2, &conversion.description, 4, 1, true},
      {"colorToDepthMS4", &colorToDepthMS4, &conversion.description, 4, 1, true},
      {"colorToDepthMS8", &colorToDepthMS8, &conversion.description, 4, 1, true},
      {"textureCopy", &textureCopy, &copy.description, 16, 1},
      {"msaaResolve2", &msaaResolve2, &copy.description, 16, 1, true},
      {"msaaResolve4", &msaaResolve4, &copy.description, 16, 1, true},
      {"msaaResolve8", &msaaResolve8, &copy.description, 16, 1, true},
      {"videoInterface", &videoInterface, &output.description, 36, 5},
      {"videoInterfacePixelScaling", &videoInterfacePixelScaling, &output.description, 36, 5},
  };
  for (const GraphicsModule& m : modules) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.blob->dxil, nullptr);
    EXPECT_EQ(m.blob->dxilSize, 0u);
    // The two vertex modules are recognised by the address of their blob, so a new vertex module
    // has to be added to this condition as well as to the table.
    EXPECT_STREQ(m.blob->entryPoint, m.blob == &fullScreenVertex || m.blob == &fullScreenPositionVertex ? "VSMain" : "PSMain");
    const shaders_test::ModuleInterface module = shaders_test::readModuleInterface(m.blob->spirv, m.blob->spirvSize);
    // An unreadable module ends the whole test here, since its push size and bindings would mean
    // nothing; the rows after it are then not checked.
    ASSERT_TRUE(module.valid);
    EXPECT_EQ(module.pushConstantSize, m.pushSize);
    EXPECT_EQ(module.bindings.size(), m.bindingCount);
    for (const shaders_test::ModuleBinding& b : module.bindings) {
      EXPECT_EQ(b.set, 0u);
      EXPECT_EQ(b.multisampled, m.multisampled) << "binding " << b.binding;
      // A row without a class expects no bindings, so reaching this line with a null set is
      // already a failure; stopping also keeps the loop below from dereferencing it.
      ASSERT_NE(m.set, nullptr);
      bool found = false;
      // Ranges are matched by binding number and not by position, because a module may skip some
      // of them.
      for (std::uint32_t r = 0; r < m.set->descriptorRangesCount; r++) {
        if (m.set->descriptorRanges[r].binding != b.binding) continue;
        found = true;
        EXPECT_EQ(m.set->descriptorRanges[r].type, b.kind) << "binding " << b.binding;
      }
      EXPECT_TRUE(found) << "binding " << b.binding << " is not in the layout";
    }
  }
  // The per-count forms are separate modules.
  EXPECT_NE(msaaResolve2.spirv, msaaResolve4.spirv);
  EXPECT_EQ(multisampleShaders(8).msaaResolve, &msaaResolve8);
  // Sample counts without modules of their own, here 1 and 16, give null entries instead of the
  // nearest form.
  EXPECT_EQ(multisampleShaders(1).depthToColor, nullptr);
  EXPECT_EQ(multisampleShaders(16).colorToDepth, nullptr);
}

}  // namespace
