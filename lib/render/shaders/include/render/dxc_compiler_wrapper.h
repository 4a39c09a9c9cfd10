#pragma once
// The renderer's layer over the DirectX Shader Compiler, which D3D12 builds
// use to compile the per-key entry points and link them with the precompiled
// raster stage libraries. DXC exists only on Windows; elsewhere only the
// choice of compiler arguments is built, since it is what the tests check.
#include <string>
#include <string_view>
#include <vector>

#include "rhi/render_types.h"

#ifdef _WIN32
#include <windows.h>
#if __has_include(<dxcapi.h>)
#include <dxcapi.h>
#else
#include "render/dxc_interfaces.h"
#endif
#endif

namespace render {

// The arguments `compile` passes for a target profile and output format, in
// order; empty for a format other than DXIL and SPIR-V, which compiles nothing.
std::vector<std::wstring> dxcCompileArguments(std::wstring_view targetProfile, rhi::RenderShaderFormat format);

#ifdef _WIN32
// Raises "Shader compilation error: " and DXC's messages when the result failed.
void checkDxcResult(IDxcOperationResult* result);

// Shared by every compile thread: DXC's compiler and utilities accept
// concurrent calls, and each link makes its own linker.
class DxcCompilerWrapper {
 public:
  DxcCompilerWrapper();
  ~DxcCompilerWrapper();
  DxcCompilerWrapper(const DxcCompilerWrapper&) = delete;
  DxcCompilerWrapper& operator=(const DxcCompilerWrapper&) = delete;

  // The out blob belongs to the caller; it is left untouched when nothing
  // was compiled (a creation failure, printed, or another format).
  void compile(const std::string& shaderCode, const std::wstring& entryName, const std::wstring& profile,
               rhi::RenderShaderFormat format, IDxcBlob** shaderBlob);
  void link(const std::wstring& entryName, const std::wstring& profile, IDxcBlob** libraryBlobs,
            const std::wstring* libraryNames, std::uint32_t libraryCount, IDxcBlob** shaderBlob);

  IDxcCompiler* compiler = nullptr;
  IDxcUtils* utils = nullptr;
};
#else
class DxcCompilerWrapper;
#endif

}  // namespace render
