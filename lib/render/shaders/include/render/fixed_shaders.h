#pragma once
// The compiled shaders of the fixed passes, carried in the program. Each blob
// has a DXIL and a SPIR-V form; the build has no DXIL compiler, so the DXIL
// pointer is null and its size 0 in every blob of this build.
#include <cstdint>

#include "rhi/render_types.h"

namespace render {

struct ShaderBlob {
  const void* dxil = nullptr;
  std::uint64_t dxilSize = 0;
  const void* spirv = nullptr;
  std::uint64_t spirvSize = 0;
  const char* entryPoint = nullptr;

  // The form a device of the given shader format consumes; none for any other format.
  const void* bytes(rhi::RenderShaderFormat format) const {
    if (format == rhi::RenderShaderFormat::DXIL) return dxil;
    if (format == rhi::RenderShaderFormat::SPIRV) return spirv;
    return nullptr;
  }
  std::uint64_t size(rhi::RenderShaderFormat format) const {
    if (format == rhi::RenderShaderFormat::DXIL) return dxilSize;
    if (format == rhi::RenderShaderFormat::SPIRV) return spirvSize;
    return 0;
  }
};

namespace shaders {
// Compute passes (entry point "CSMain").
extern const ShaderBlob bloom;
extern const ShaderBlob boxFilter;
extern const ShaderBlob outputCountClear;
extern const ShaderBlob idle;
extern const ShaderBlob framebufferCompare;
extern const ShaderBlob framebufferChangesFromNew;
extern const ShaderBlob framebufferReinterpret;
extern const ShaderBlob framebufferWriteColor;
extern const ShaderBlob framebufferWriteDepth;
extern const ShaderBlob framebufferWriteDepthMS;
extern const ShaderBlob rspModify;
extern const ShaderBlob rspProcess;
extern const ShaderBlob rspWorld;
extern const ShaderBlob vertexTestZ;
extern const ShaderBlob vertexTestZMS;
extern const ShaderBlob textureDecode;
}  // namespace shaders

}  // namespace render
