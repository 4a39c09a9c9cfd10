/*
 * Turns HLSL text into shader code through DXC and links compiled libraries into one shader;
 * outside Windows only the argument list is built. compile gets its arguments from
 * dxcCompileArguments, and both compile and link pass their result through checkDxcResult before
 * handing out the blob. Failures come in two kinds: a setup step that fails prints a line and
 * returns with the caller's blob pointer untouched, while a rejected shader throws
 * std::runtime_error. Callers therefore start with a null blob pointer, test it afterwards and
 * catch the exception.
 */
#include "render/dxc_compiler_wrapper.h"

#ifdef _WIN32
#include <cstdio>
#include <stdexcept>
#endif

namespace render {

// A format other than DXIL or SPIRV gives an empty list, which compile takes as nothing to do.
std::vector<std::wstring> dxcCompileArguments(std::wstring_view targetProfile, rhi::RenderShaderFormat format) {
  std::vector<std::wstring> arguments;
  if (format != rhi::RenderShaderFormat::DXIL && format != rhi::RenderShaderFormat::SPIRV) return arguments;
  arguments.emplace_back(L"-Qstrip_debug");
  if (format == rhi::RenderShaderFormat::DXIL) {
    arguments.emplace_back(L"-Qstrip_reflect");
    return arguments;
  }
  arguments.emplace_back(L"-spirv");
  arguments.emplace_back(L"-fvk-use-dx-layout");
  // The profile is matched by substring: a vs profile ends with four arguments, a lib profile with
  // five, and a pixel profile such as ps_6_0 keeps just the three added so far.
  if (targetProfile.size() >= 2) {
    // Vertex stages flip y as Vulkan's clip space wants; libraries are built
    // for the ray-tracing environment their exports need.
    if (targetProfile.find(L"vs") != std::wstring_view::npos) {
      arguments.emplace_back(L"-fvk-invert-y");
    } else if (targetProfile.size() >= 3 && targetProfile.find(L"lib") != std::wstring_view::npos) {
      arguments.emplace_back(L"-fspv-target-env=vulkan1.1spirv1.4");
      arguments.emplace_back(L"-fspv-extension=SPV_KHR_ray_tracing");
    }
  }
  return arguments;
}

#ifdef _WIN32

namespace {

// Nulling the pointer makes a second release of the same variable do nothing.
template <typename T>
void release(T*& object) {
  if (object != nullptr) {
    object->Release();
    object = nullptr;
  }
}

// Releases what it holds when an error leaves the scope.
template <typename T>
struct Held {
  T* object = nullptr;
  ~Held() { release(object); }
};

}  // namespace

void checkDxcResult(IDxcOperationResult* result) {
  HRESULT status = S_OK;
  result->GetStatus(&status);
  if (SUCCEEDED(status)) return;
  Held<IDxcBlobEncoding> errors;
  if (FAILED(result->GetErrorBuffer(&errors.object)) || errors.object == nullptr)
    throw std::runtime_error("Failed to get shader compiler error");
  // The text is cut at its first NUL by going through c_str(), so a terminator counted in the
  // buffer size does not end up inside the message.
  const std::string text(static_cast<const char*>(errors.object->GetBufferPointer()), errors.object->GetBufferSize());
  throw std::runtime_error("Shader compilation error: " + std::string(text.c_str()));
}

DxcCompilerWrapper::DxcCompilerWrapper() {
  HRESULT hr = DxcCreateInstance(CLSID_DxcCompiler, IID_PPV_ARGS(&compiler));
  if (FAILED(hr)) {
    std::fprintf(stderr, "DxcCreateInstance(DxcCompiler) failed with error code 0x%lX.\n", static_cast<unsigned long>(hr));
    // A null pointer is how compile learns that DXC could not be set up; the constructor itself
    // does not throw.
    compiler = nullptr;
    return;
  }
  hr = DxcCreateInstance(CLSID_DxcUtils, IID_PPV_ARGS(&utils));
  if (FAILED(hr)) {
    std::fprintf(stderr, "DxcCreateInstance(DxcUtils) failed with error code 0x%lX.\n", static_cast<unsigned long>(hr));
    utils = nullptr;
  }
}

DxcCompilerWrapper::~DxcCompilerWrapper() {
  release(compiler);
  release(utils);
}

void DxcCompilerWrapper::compile(const std::string& shaderCode, const std::wstring& entryName,
                                 const std::wstring& profile, rhi::RenderShaderFormat format, IDxcBlob** shaderBlob) {
  if (compiler == nullptr || utils == nullptr) return;
  Held<IDxcBlobEncoding> source;
  // A pinned blob refers to shaderCode's memory without copying it. The string must stay unchanged
  // until Compile returns, which holds because the whole call is synchronous.
  const HRESULT hr = utils->CreateBlobFromPinned(shaderCode.data(), UINT32(shaderCode.size()), 0, &source.object);
  if (FAILED(hr)) {
    std::fprintf(stderr, "CreateBlobFromPinned failed with error code 0x%lX.\n", static_cast<unsigned long>(hr));
    return;
  }
  const std::vector<std::wstring> arguments = dxcCompileArguments(profile, format);
  if (arguments.empty()) return;
  // These pointers lead into the strings of `arguments`, so that vector must outlive the Compile
  // call and must not change after this loop.
  std::vector<LPCWSTR> argumentPointers;
  for (const std::wstring& a : arguments) argumentPointers.push_back(a.c_str());
  Held<IDxcOperationResult> result;
  compiler->Compile(source.object, L"", entryName.c_str(), profile.c_str(), argumentPointers.data(),
                    UINT32(argumentPointers.size()), nullptr, 0, nullptr, &result.object);
  if (result.object == nullptr) throw std::runtime_error("Failed to get shader compiler error");
  checkDxcResult(result.object);
  // The caller receives its own reference and has to release the blob.
  result.object->GetResult(shaderBlob);
}

void DxcCompilerWrapper::link(const std::wstring& entryName, const std::wstring& profile, IDxcBlob** libraryBlobs,
                              const std::wstring* libraryNames, std::uint32_t libraryCount, IDxcBlob** shaderBlob) {
  // The linker lives for one call and the members made by the constructor are not used, so link
  // does not depend on them.
  Held<IDxcLinker> linker;
  HRESULT hr = DxcCreateInstance(CLSID_DxcLinker, IID_PPV_ARGS(&linker.object));
  if (FAILED(hr)) {
    std::fprintf(stderr, "DxcCreateInstance(DxcLinker) failed with error code 0x%lX.\n", static_cast<unsigned long>(hr));
    linker.object = nullptr;
    return;
  }
  std::vector<LPCWSTR> names;
  for (std::uint32_t i = 0; i < libraryCount; i++) {
    // libraryNames and libraryBlobs run in parallel. Each library is registered under its name,
    // and Link below selects the libraries by those same names.
    hr = linker.object->RegisterLibrary(libraryNames[i].c_str(), libraryBlobs[i]);
    if (FAILED(hr)) {
      std::fprintf(stderr, "RegisterLibrary failed with error code 0x%lX.\n", static_cast<unsigned long>(hr));
      return;
    }
    names.push_back(libraryNames[i].c_str());
  }
  Held<IDxcOperationResult> result;
  linker.object->Link(entryName.c_str(), profile.c_str(), names.data(), libraryCount, nullptr, 0, &result.object);
  if (result.object == nullptr) throw std::runtime_error("Failed to get shader compiler error");
  checkDxcResult(result.object);
  result.object->GetResult(shaderBlob);
}

#endif  // _WIN32

}  // namespace render
