/*
 * Builds specialized raster shaders on background threads while drawing goes on with the uber
 * pipelines. A request marks the key's hash, queues the key and wakes the threads; one of them
 * builds it and stores the result, which findSpecializedShader then returns. Three mutexes guard
 * the request marks, the queue with the device state, and the finished shaders, and no two are
 * held at once. Keys may be queued before createUbershaders supplies a device, but they wait until
 * then.
 */
#include "render/raster_shader_compiler.h"

#include <xxhash.h>

#include <cstdio>
#include <exception>

#include "render/thread_naming.h"

namespace render {

// Hashes the raw bytes, so any padding in RenderParams would count too. The maps compare just this
// hash, never the full key.
std::uint64_t hashRenderParams(const RenderParams& key) { return XXH3_64bits(&key, sizeof(key)); }

RasterShaderCompiler::RasterShaderCompiler(std::uint32_t threadCount, std::uint32_t uberThreadCount)
    : threadCount(threadCount), uberThreadCount(uberThreadCount) {
#ifdef _WIN32
  dxcCompiler = std::make_unique<DxcCompilerWrapper>();
#endif
  // Set before any thread starts, because each one lowers the count on its way into its first
  // wait.
  activeThreads = std::int32_t(threadCount);
  compileThreads.reserve(threadCount);
  for (std::uint32_t i = 0; i < threadCount; i++) {
    auto t = std::make_unique<CompileThread>();
    t->compiler = this;
    // Must be true before the thread starts, or its loop could end at once.
    t->running = true;
    t->thread = std::thread(&RasterShaderCompiler::runCompileThread, this, t.get());
    compileThreads.push_back(std::move(t));
  }
}

RasterShaderCompiler::~RasterShaderCompiler() {
  for (auto& t : compileThreads) {
    {
      // Cleared under the lock, so a thread about to wait cannot miss it.
      std::lock_guard lock(queueMutex);
      t->running = false;
    }
    queueChanged.notify_all();
    // Joined before the members below are released, since a build in progress still uses the
    // compiler, the uber set's layout and the maps.
    if (t->thread.joinable()) t->thread.join();
  }
  compileThreads.clear();
#ifdef _WIN32
  dxcCompiler.reset();
#endif
  compiledShaders.clear();
  requestedShaders.clear();
  pendingKeys.clear();
  uberShaderSet.reset();
}

void RasterShaderCompiler::createUbershaders(rhi::RenderDevice* newDevice, rhi::RenderShaderFormat format,
                                             const FixedPipelineSet* fixed,
                                             const rhi::RenderMultisampling& newMultisampling) {
  RasterFixedResources resources;
  if (fixed != nullptr) resources = {&fixed->linearSamplers, &fixed->nearestSamplers, fixed->usesHDR};
  auto set = std::make_unique<UberShaderSet>(newDevice, format, newMultisampling, resources, uberThreadCount);
  // The old set's destructor waits for its own builder threads.
  uberShaderSet = std::move(set);
  // Parsed before the device is published, because a woken thread may start on a queued key at
  // once and read the specializers.
  if (format == rhi::RenderShaderFormat::SPIRV) parseSpecializationSPIRV(specializers);
  {
    // The compile threads are idle here; the lock publishes the new state
    // to them and wakes those that hold keys queued before a device existed.
    std::lock_guard lock(queueMutex);
    device = newDevice;
    shaderFormat = format;
    multisampling = newMultisampling;
  }
  queueChanged.notify_all();
}

void RasterShaderCompiler::requestSpecializedShader(const RenderParams& key) {
  const std::uint64_t hash = hashRenderParams(key);
  {
    std::lock_guard lock(requestMutex);
    // A new entry starts as false, so just the first request for a hash reaches the queue. A key
    // whose build fails stays marked and is not retried until clearSpecializedShaders.
    bool& requested = requestedShaders[hash];
    if (requested) return;
    requested = true;
  }
  {
    std::lock_guard lock(queueMutex);
    pendingKeys.push_back(key);
  }
  queueChanged.notify_all();
}

// Returns null while the key is unbuilt. The map keeps ownership, so clearSpecializedShaders or
// the destructor invalidates the pointer.
RasterShader* RasterShaderCompiler::findSpecializedShader(const RenderParams& key) {
  const std::uint64_t hash = hashRenderParams(key);
  std::lock_guard lock(compiledMutex);
  auto it = compiledShaders.find(hash);
  return it != compiledShaders.end() ? it->second.get() : nullptr;
}

std::uint32_t RasterShaderCompiler::specializedShaderCount() {
  std::lock_guard lock(compiledMutex);
  return std::uint32_t(compiledShaders.size());
}

// Counts waiting keys; one that a thread has already taken is no longer included.
std::size_t RasterShaderCompiler::pendingShaderCount() {
  std::lock_guard lock(queueMutex);
  return pendingKeys.size();
}

void RasterShaderCompiler::cancelPendingShaders() {
  std::deque<RenderParams> dropped;
  {
    std::lock_guard lock(queueMutex);
    // Swapped out so that the keys are freed after the lock is released.
    dropped.swap(pendingKeys);
  }
  dropped.clear();
  // A compile in progress finishes and is stored.
  for (;;) {
    {
      std::lock_guard lock(queueMutex);
      // A thread lowers the count only when it returns to wait, after storing its shader, so zero
      // means that every started build has finished.
      if (activeThreads <= 0) break;
    }
    std::this_thread::yield();
  }
}

// Forgetting the marks as well lets the same keys be requested and built again.
void RasterShaderCompiler::clearSpecializedShaders() {
  {
    std::lock_guard lock(compiledMutex);
    compiledShaders.clear();
  }
  std::lock_guard lock(requestMutex);
  requestedShaders.clear();
}

std::unique_ptr<RasterShader> RasterShaderCompiler::build(const RenderParams& key) {
  if (shaderBuilder) return shaderBuilder(key);
#ifdef _WIN32
  DxcCompilerWrapper* dxc = dxcCompiler.get();
#else
  DxcCompilerWrapper* dxc = nullptr;
#endif
  // Borrowed from the uber set, so specialized and uber pipelines share one layout.
  const rhi::RenderPipelineLayout* layout = uberShaderSet ? uberShaderSet->pipelineLayout.get() : nullptr;
  return buildSpecializedShader(device, key, layout, shaderFormat, multisampling, dxc, specializers);
}

void RasterShaderCompiler::runCompileThread(CompileThread* self) {
  nameCurrentThread(kShaderThreadName);
  applyThreadPriority(kIdlePriority);
  while (self->running) {
    RenderParams key;
    {
      std::unique_lock lock(queueMutex);
      activeThreads--;
      // Keys asked for before the first device stay queued until it exists.
      queueChanged.wait(lock, [&] { return !self->running || (!pendingKeys.empty() && device != nullptr); });
      activeThreads++;
      // Going back to the loop's head tests running again, which is how a stopped thread leaves.
      if (!self->running || pendingKeys.empty() || device == nullptr) continue;
      key = pendingKeys.front();
      pendingKeys.pop_front();
    }
    // Built outside every lock, so finds are never held up by a build. A
    // failed key gets no record and keeps drawing with the uber pipelines.
    std::unique_ptr<RasterShader> shader;
    try {
      shader = build(key);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[ZVK] Raster shader build failed: %s\n", e.what());
    }
    if (!shader) continue;
    const std::uint64_t hash = hashRenderParams(key);
    std::lock_guard lock(compiledMutex);
    compiledShaders[hash] = std::move(shader);
  }
}

}  // namespace render
