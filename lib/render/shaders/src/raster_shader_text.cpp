/*
 * Writes the HLSL entry points for one key, as text to be compiled and linked with a library that
 * supplies RasterVS and RasterPS. Both stages begin with the same head, whose getRenderParams
 * returns the key as literal numbers, so the compiler sees constants instead of a buffer read. Bit
 * 3 of flags must shape both stages alike, because the vertex outputs have to match the pixel
 * inputs.
 */
#include "render/raster_shader_text.h"

namespace render {

namespace {

// The functions declared later take this struct, so its layout has to agree with the library's.
constexpr const char* kPrefix =
    "uint select_uint(bool cond, uint val1, uint val2) {\n    return select(cond, val1, val2);\n}\n"
    "int select_int(bool cond, int val1, int val2) {\n    return select(cond, val1, val2);\n}\n"
    " typedef uint RenderFlags;\n    struct RenderParams {\n        uint ccL;\n        uint ccH;\n"
    "        uint omL;\n        uint omH;\n        RenderFlags flags;\n    };\n\n";

std::string commonHead(const RenderParams& key) {
  return std::string(kPrefix) + "RenderParams getRenderParams() {" + writeRenderParamsHlsl(key) + "; return rp; }";
}

}  // namespace

// The U suffix keeps large values unsigned: an omL of 0x80000000 becomes 2147483648U.
std::string writeRenderParamsHlsl(const RenderParams& key) {
  return "RenderParams rp;rp.omL = " + std::to_string(key.omL) + "U;rp.omH = " + std::to_string(key.omH) +
         "U;rp.ccL = " + std::to_string(key.ccL) + "U;rp.ccH = " + std::to_string(key.ccH) +
         "U;rp.flags = " + std::to_string(key.flags) + ";";
}

RasterShaderText generateRasterShaderText(const RenderParams& key) {
  // Without the flat-colour interpolant the stages pass the smooth colour in its place.
  const bool noFlatColor = (key.flags >> 3) & 1;
  RasterShaderText text;
  text.vertexShader = commonHead(key);
  text.vertexShader +=
      "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out float4, out "
      "float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : TEXCOORD,   in "
      "float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out float2 oUV : TEXCOORD,   out float4 "
      "oSmoothColor : COLOR0";
  // Either branch closes the parameter list and opens the body. Flags of 8 turn the flat colour
  // into a local that is written and dropped.
  text.vertexShader += noFlatColor ? ") { float4 oFlatColor;" : ", out float4 oFlatColor : COLOR1) {";
  text.vertexShader += "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}";

  text.pixelShader = commonHead(key);
  text.pixelShader +=
      "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out "
      "float4);[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD, "
      "in float4 vertexSmoothColor : COLOR0";
  if (!noFlatColor) text.pixelShader += ", nointerpolation in float4 vertexFlatColor : COLOR1";
  text.pixelShader += ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {";
  // Declares the name that the call below passes, whichever branch was taken.
  if (noFlatColor) text.pixelShader += "float4 vertexFlatColor = vertexSmoothColor;";
  // A false return from RasterPS discards the pixel before either output is written.
  text.pixelShader +=
      "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, "
      "vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = resultColor;   "
      "pixelAlpha = resultAlpha;}";
  return text;
}

}  // namespace render
