#pragma once
// The compiled shaders of the fixed graphics passes: the full-screen vertex
// shader ("VSMain"), once more without the texture coordinate for the pixel
// shaders that read only the position, and the pixel shaders ("PSMain"). The multisampled pixel
// shaders exist once per sample count; their sample loops are unrolled.
#include <cstdint>

#include "render/fixed_shaders.h"

namespace render::shaders {

extern const ShaderBlob fullScreenVertex;
extern const ShaderBlob fullScreenPositionVertex;
extern const ShaderBlob framebufferChangesDrawColor;
extern const ShaderBlob framebufferChangesDrawDepth;
extern const ShaderBlob depthToColor;
extern const ShaderBlob colorToDepth;
extern const ShaderBlob depthToColorMS2, depthToColorMS4, depthToColorMS8;
extern const ShaderBlob colorToDepthMS2, colorToDepthMS4, colorToDepthMS8;
extern const ShaderBlob textureCopy;
extern const ShaderBlob msaaResolve2, msaaResolve4, msaaResolve8;
extern const ShaderBlob videoInterface;
extern const ShaderBlob videoInterfacePixelScaling;

// The three multisampled pixel shaders of one sample count.
struct MultisampleShaders {
  const ShaderBlob* depthToColor;
  const ShaderBlob* colorToDepth;
  const ShaderBlob* msaaResolve;
};
// Null members for a sample count without compiled forms (1 among them).
MultisampleShaders multisampleShaders(std::uint32_t sampleCount);

}  // namespace render::shaders
