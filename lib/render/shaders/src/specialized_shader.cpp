/*
 * Builds the complete pipeline for one key. For SPIR-V, the modules parsed beforehand by
 * parseSpecializationSPIRV are specialized with the key's five words; for DXIL, on Windows,
 * generated entry points are compiled and linked with the prebuilt libraries. Both ways end in a
 * vertex and a pixel shader, which are joined with the state that describeRasterPipeline reads
 * from the same key. A failure at any stage yields null, which the compile thread takes as no
 * shader for this key.
 */
#include "render/specialized_shader.h"

#include <cstdio>
#include <vector>

#include "render/raster_pipeline.h"

#ifdef _WIN32
#include "render/raster_shader_text.h"
#endif

namespace render {

namespace {

// Must list slots for which specializedRasterModule has a module, and cover every slot that
// rasterModuleSlots can return.
constexpr std::uint32_t kSpecializedSlots[] = {0, 1, 2, 3, 8, 9};

// Per compile thread, reused from key to key: the five constants (ids 0 to
// 4, one value each) and the two specialized modules.
struct BuildScratch {
  std::vector<SpecConstant> constants;
  std::vector<std::uint8_t> vertexModule, pixelModule;
};

// One per thread, so builds can run side by side without a lock.
thread_local BuildScratch tBuild;

// Writes the key into the constants and specializes the two modules it needs. The specializers are
// shared and const, while the output goes to the caller's scratch. With flags of 0 and one sample,
// slots 1 and 8 are used.
bool specializeModules(const RenderParams& key, const rhi::RenderMultisampling& multisampling,
                       const SpirvSpecializer* specializers, BuildScratch& b) {
  // Runs on a thread's first key only; later keys just overwrite the values.
  if (b.constants.empty()) {
    b.constants.resize(5);
    for (std::uint32_t i = 0; i < 5; i++) {
      b.constants[i].specId = i;
      b.constants[i].values.assign(1, 0);
    }
  }
  // This order is the contract with the shaders: ids 0 to 4 are omL, omH, ccL, ccH and flags.
  b.constants[0].values[0] = key.omL;
  b.constants[1].values[0] = key.omH;
  b.constants[2].values[0] = key.ccL;
  b.constants[3].values[0] = key.ccH;
  b.constants[4].values[0] = key.flags;
  const RasterModuleSlots slots = rasterModuleSlots(key.flags, multisampling.sampleCount);
  return specializers[slots.vertex].specialize(b.constants.data(), 5, b.vertexModule, true) &&
         specializers[slots.pixel].specialize(b.constants.data(), 5, b.pixelModule, true);
}

#ifdef _WIN32
// Releases a COM object at scope exit, so the early returns below leak nothing. It must not be
// copied, or the object would be released twice.
template <typename T>
struct Held {
  T* object = nullptr;
  ~Held() {
    if (object != nullptr) object->Release();
  }
};

bool buildDxilShaders(rhi::RenderDevice* device, const RenderParams& key, const rhi::RenderMultisampling& multisampling,
                      DxcCompilerWrapper* dxc, std::unique_ptr<rhi::RenderShader>& vertexShader,
                      std::unique_ptr<rhi::RenderShader>& pixelShader) {
  if (dxc == nullptr || dxc->utils == nullptr) return false;
  const RasterShaderText text = generateRasterShaderText(key);
  // One library serves keys with and without flat colour, because the generated entry point deals
  // with that difference; only the sample count changes the pixel library.
  const ShaderBlob& vertexLibrary = shaders::rasterVS;
  const ShaderBlob& pixelLibrary = multisampling.sampleCount >= 2 ? shaders::rasterPSMS : shaders::rasterPS;
  Held<IDxcBlobEncoding> vertexLibraryBlob, pixelLibraryBlob;
  // Pinned blobs refer to the library bytes without copying them, so those bytes must outlive the
  // blobs.
  dxc->utils->CreateBlobFromPinned(vertexLibrary.dxil, UINT32(vertexLibrary.dxilSize), 0, &vertexLibraryBlob.object);
  dxc->utils->CreateBlobFromPinned(pixelLibrary.dxil, UINT32(pixelLibrary.dxilSize), 0, &pixelLibraryBlob.object);
  if (vertexLibraryBlob.object == nullptr || pixelLibraryBlob.object == nullptr) return false;
  Held<IDxcBlob> vertexEntry, pixelEntry, vertexLinked, pixelLinked;
  // Compiled as a library because RasterVS is only declared in the text; the link step below finds
  // its body.
  dxc->compile(text.vertexShader, L"VSMain", L"lib_6_3", rhi::RenderShaderFormat::DXIL, &vertexEntry.object);
  dxc->compile(text.pixelShader, L"PSMain", L"lib_6_3", rhi::RenderShaderFormat::DXIL, &pixelEntry.object);
  if (vertexEntry.object == nullptr || pixelEntry.object == nullptr) return false;
  IDxcBlob* vertexLibraries[] = {vertexEntry.object, vertexLibraryBlob.object};
  // Each name belongs to the blob at the same index, so both arrays must keep the same order.
  const std::wstring vertexNames[] = {L"RasterVSEntry", L"RasterVSLibrary"};
  dxc->link(L"VSMain", L"vs_6_3", vertexLibraries, vertexNames, 2, &vertexLinked.object);
  IDxcBlob* pixelLibraries[] = {pixelEntry.object, pixelLibraryBlob.object};
  const std::wstring pixelNames[] = {L"RasterPSEntry", L"RasterPSLibrary"};
  dxc->link(L"PSMain", L"ps_6_3", pixelLibraries, pixelNames, 2, &pixelLinked.object);
  if (vertexLinked.object == nullptr || pixelLinked.object == nullptr) return false;
  vertexShader = device->createShader(vertexLinked.object->GetBufferPointer(), vertexLinked.object->GetBufferSize(),
                                      "VSMain", rhi::RenderShaderFormat::DXIL);
  pixelShader = device->createShader(pixelLinked.object->GetBufferPointer(), pixelLinked.object->GetBufferSize(),
                                     "PSMain", rhi::RenderShaderFormat::DXIL);
  return true;
}
#endif

}  // namespace

// Fills specializers by slot number, so the array needs at least ten entries; 4 to 7 are left
// untouched. It has to run before any SPIR-V build.
bool parseSpecializationSPIRV(SpirvSpecializer* specializers) {
  bool result = false;
  for (std::uint32_t slot : kSpecializedSlots) {
    const ShaderBlob* blob = specializedRasterModule(slot);
    result = blob != nullptr && specializers[slot].parse(blob->spirv, blob->spirvSize);
  }
  return result;
}

std::unique_ptr<RasterShader> buildSpecializedShader(rhi::RenderDevice* device, const RenderParams& key,
                                                     const rhi::RenderPipelineLayout* pipelineLayout,
                                                     rhi::RenderShaderFormat format,
                                                     const rhi::RenderMultisampling& multisampling,
                                                     [[maybe_unused]] DxcCompilerWrapper* dxcCompiler,
                                                     const SpirvSpecializer* specializers) {
  if (device == nullptr) return nullptr;
  std::unique_ptr<rhi::RenderShader> vertexShader, pixelShader;
  if (format == rhi::RenderShaderFormat::SPIRV) {
    // The module bytes stay valid until this thread specializes its next key.
    BuildScratch& b = tBuild;
    if (specializers == nullptr || !specializeModules(key, multisampling, specializers, b)) return nullptr;
    vertexShader = device->createShader(b.vertexModule.data(), b.vertexModule.size(), "VSMain", format);
    pixelShader = device->createShader(b.pixelModule.data(), b.pixelModule.size(), "PSMain", format);
  }
#ifdef _WIN32
  else if (format == rhi::RenderShaderFormat::DXIL) {
    if (!buildDxilShaders(device, key, multisampling, dxcCompiler, vertexShader, pixelShader)) return nullptr;
  }
#endif
  else {
    // Reached by DXIL too on platforms other than Windows.
    std::fprintf(stderr, "[ZVK] No specialized raster shaders for shader format %u.\n", std::uint32_t(format));
    return nullptr;
  }
  if (vertexShader == nullptr || pixelShader == nullptr) return nullptr;

  RasterPipelineDescription d = describeRasterPipeline(key, multisampling);
  d.device = device;
  d.pipelineLayout = pipelineLayout;
  // The description borrows both shaders, which live until this function returns and so outlast
  // the pipeline's creation.
  d.vertexShader = vertexShader.get();
  d.pixelShader = pixelShader.get();
  auto shader = std::make_unique<RasterShader>();
  shader->params = key;
  shader->device = device;
  createRasterPipeline(shader->pipeline, d);
  // Checked here so that a record without a pipeline is never stored as a finished shader.
  if (shader->pipeline == nullptr) return nullptr;
  // The pipeline keeps what it needs of the shaders.
  return shader;
}

}  // namespace render
