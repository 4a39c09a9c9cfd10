#pragma once
// Every pipeline that draws N64 triangles and rectangles: the uber set, which
// draws any key at once, and one specialized pipeline per key, built on
// background "Render Shader" threads after the display-list side asks for it
// and kept while the application runs. A draw never waits: until its key's
// pipeline exists it draws with the uber pipeline for its switches.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "render/dxc_compiler_wrapper.h"
#include "render/fixed_pipeline_set.h"
#include "render/specialized_shader.h"
#include "render/spirv_specializer.h"
#include "render/uber_shader_set.h"
#include "render/workload_records.h"
#include "rhi/render_interface.h"

namespace render {

// XXH3-64 (seed 0) of the key's 20 bytes: every cache below is keyed by it alone.
std::uint64_t hashRenderParams(const RenderParams& key);

class RasterShaderCompiler {
 public:
  struct CompileThread {
    RasterShaderCompiler* compiler = nullptr;
    std::thread thread;
    std::atomic<bool> running{false};
  };
  // Stands in for buildSpecializedShader; set before the first request.
  using ShaderBuilder = std::function<std::unique_ptr<RasterShader>(const RenderParams&)>;

  // Starts the compile threads; they wait until createUbershaders gives them
  // a device.
  RasterShaderCompiler(std::uint32_t threadCount, std::uint32_t uberThreadCount);
  ~RasterShaderCompiler();
  RasterShaderCompiler(const RasterShaderCompiler&) = delete;
  RasterShaderCompiler& operator=(const RasterShaderCompiler&) = delete;

  // Builds a new uber set before the old one goes; does not wait for its
  // pipelines (the set's waitForPipelines does). Called at set-up and, after
  // cancelPendingShaders has left every compile thread idle, on a
  // multisampling change.
  void createUbershaders(rhi::RenderDevice* device, rhi::RenderShaderFormat format, const FixedPipelineSet* fixed,
                         const rhi::RenderMultisampling& multisampling);
  // Queues the key once per cache lifetime; returns at once.
  void requestSpecializedShader(const RenderParams& key);
  // Null until the key's pipeline is built; valid until clearSpecializedShaders.
  RasterShader* findSpecializedShader(const RenderParams& key);
  UberShaderSet* ubershaders() { return uberShaderSet.get(); }
  std::uint32_t specializedShaderCount();
  // Keys queued and not yet taken by a compile thread.
  std::size_t pendingShaderCount();
  // Drops every queued key and returns when no compile thread is busy; the
  // dropped keys stay requested until clearSpecializedShaders.
  void cancelPendingShaders();
  // Destroys every compiled pipeline and forgets every request.
  void clearSpecializedShaders();
  void setShaderBuilder(ShaderBuilder builder) { shaderBuilder = std::move(builder); }

  rhi::RenderDevice* device = nullptr;
  std::unique_ptr<UberShaderSet> uberShaderSet;
  SpirvSpecializer specializers[kRasterModuleSlotCount];
  std::mutex requestMutex;
  std::unordered_map<std::uint64_t, bool> requestedShaders;
  std::deque<RenderParams> pendingKeys;
  std::mutex queueMutex;
  std::int32_t activeThreads = 0;  // compile threads not waiting for work
  std::condition_variable queueChanged;
  std::unordered_map<std::uint64_t, std::unique_ptr<RasterShader>> compiledShaders;
  std::mutex compiledMutex;
  std::vector<std::unique_ptr<CompileThread>> compileThreads;
  std::uint32_t threadCount = 0;
  std::uint32_t uberThreadCount = 0;
  rhi::RenderShaderFormat shaderFormat = rhi::RenderShaderFormat::UNKNOWN;
#ifdef _WIN32
  std::unique_ptr<DxcCompilerWrapper> dxcCompiler;
#endif
  rhi::RenderMultisampling multisampling;

 private:
  void runCompileThread(CompileThread* self);
  std::unique_ptr<RasterShader> build(const RenderParams& key);

  ShaderBuilder shaderBuilder;
};

}  // namespace render
