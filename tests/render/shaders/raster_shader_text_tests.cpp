// The per-key HLSL text: exact pieces, since a D3D12 build compiles and
// links it against the stage libraries' declared signatures.
#include <gtest/gtest.h>

#include <string>

#include "render/raster_shader_text.h"

namespace {

using render::RenderParams;

// Spelled out in full rather than taken from the generator, so that any change in the generated
// text shows up here.
const std::string kPrefix =
    "uint select_uint(bool cond, uint val1, uint val2) {\n    return select(cond, val1, val2);\n}\n"
    "int select_int(bool cond, int val1, int val2) {\n    return select(cond, val1, val2);\n}\n"
    " typedef uint RenderFlags;\n    struct RenderParams {\n        uint ccL;\n        uint ccH;\n"
    "        uint omL;\n        uint omH;\n        RenderFlags flags;\n    };\n\n";

TEST(RasterShaderText, KeyBecomesLiteralStatements) {
  EXPECT_EQ(render::writeRenderParamsHlsl({}),
            "RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 0U;rp.ccH = 0U;rp.flags = 0;");
  // 4000000000 and 0xFFFFFFFF do not fit a signed 32-bit integer, so a signed conversion would
  // print them as negative numbers. The flags literal carries no U suffix, unlike the other four.
  const RenderParams key{1, 2, 3, 4000000000u, 0xFFFFFFFFu};
  EXPECT_EQ(render::writeRenderParamsHlsl(key),
            "RenderParams rp;rp.omL = 3U;rp.omH = 4000000000U;rp.ccL = 1U;rp.ccH = 2U;rp.flags = 4294967295;");
}

TEST(RasterShaderText, BothTextsOpenWithThePrefixAndTheKeyFunction) {
  // Checks the expected text itself, so a slip in editing it is not mistaken for a generator
  // error.
  ASSERT_EQ(kPrefix.size(), 338u);
  const render::RasterShaderText text = render::generateRasterShaderText({});
  // The doubled semicolon is expected: the key statements already end in one and the function
  // wrapper adds another.
  const std::string head = kPrefix +
                           "RenderParams getRenderParams() {RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 0U;"
                           "rp.ccH = 0U;rp.flags = 0;; return rp; }";
  EXPECT_EQ(text.vertexShader.substr(0, head.size()), head);
  EXPECT_EQ(text.pixelShader.substr(0, head.size()), head);
}

TEST(RasterShaderText, FlatColourVariants) {
  struct Case {
    std::uint32_t flags;
    const char* vertexTail;
    bool pixelFlatInput;
  };
  // With flag 8 the flat colour is a local of the vertex entry and the pixel entry copies the
  // smooth colour into it. Without it, COLOR1 is a vertex output and a nointerpolation pixel
  // input. Both stages must switch together or their signatures no longer match.
  const Case cases[] = {
      {8, "oSmoothColor : COLOR0) { float4 oFlatColor;   RasterVS(", false},
      {0, "oSmoothColor : COLOR0, out float4 oFlatColor : COLOR1) {   RasterVS(", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const render::RasterShaderText text = render::generateRasterShaderText({0, 0, 0, 0, c.flags});
    EXPECT_NE(text.vertexShader.find(c.vertexTail), std::string::npos);
    EXPECT_TRUE(text.vertexShader.ends_with(
        "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}"));
    // This check and the next are opposites, so the pixel entry must declare vertexFlatColor in
    // exactly one of the two ways.
    EXPECT_EQ(text.pixelShader.find(", nointerpolation in float4 vertexFlatColor : COLOR1") != std::string::npos,
              c.pixelFlatInput);
    EXPECT_EQ(text.pixelShader.find("{float4 vertexFlatColor = vertexSmoothColor;") != std::string::npos,
              !c.pixelFlatInput);
    EXPECT_NE(text.pixelShader.find("bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out "
                                    "float4, out float4);[shader(\"pixel\")]void PSMain("),
              std::string::npos);
    EXPECT_TRUE(text.pixelShader.ends_with(
        "if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, vertexSmoothColor, vertexFlatColor, false, "
        "resultColor, resultAlpha)) discard;   pixelColor = resultColor;   pixelAlpha = resultAlpha;}"));
  }
}

}  // namespace
