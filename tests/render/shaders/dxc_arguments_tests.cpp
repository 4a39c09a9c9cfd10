// The DXC arguments of each target profile and output format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/dxc_compiler_wrapper.h"

namespace {

using rhi::RenderShaderFormat;

// The profile's prefix and the format together pick the list, and vector equality makes order
// count. With SPIRV, vs alone adds the inverted y axis and lib alone adds the ray tracing target
// and extension.
TEST(DxcArguments, FollowTheProfileAndFormat) {
  struct Case {
    const wchar_t* profile;
    RenderShaderFormat format;
    std::vector<std::wstring> arguments;
  };
  // The one-letter profile is shorter than either prefix and must get only the common SPIRV
  // arguments. UNKNOWN yields an empty list, without even the debug stripping.
  const Case cases[] = {
      {L"lib_6_3", RenderShaderFormat::DXIL, {L"-Qstrip_debug", L"-Qstrip_reflect"}},
      {L"vs_6_3", RenderShaderFormat::DXIL, {L"-Qstrip_debug", L"-Qstrip_reflect"}},
      {L"vs_6_0", RenderShaderFormat::SPIRV, {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fvk-invert-y"}},
      {L"lib_6_3", RenderShaderFormat::SPIRV,
       {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fspv-target-env=vulkan1.1spirv1.4",
        L"-fspv-extension=SPV_KHR_ray_tracing"}},
      {L"ps_6_0", RenderShaderFormat::SPIRV, {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout"}},
      {L"v", RenderShaderFormat::SPIRV, {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout"}},
      {L"lib_6_3", RenderShaderFormat::UNKNOWN, {}},
  };
  for (const Case& c : cases) {
    // The trace shows the profile's length, not its text: 7 for lib_6_3.
    SCOPED_TRACE(testing::Message() << std::wstring(c.profile).size() << " " << std::uint32_t(c.format));
    EXPECT_EQ(render::dxcCompileArguments(c.profile, c.format), c.arguments);
  }
}

}  // namespace
