// The compiler's queue and threads with a stand-in builder on a device that
// makes nothing: what gets queued, in which order it is built, what a failed
// key leaves, and how cancelling and destroying end the threads' work.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "null_rhi.h"
#include "platform/thread.h"
#include "render/raster_shader_compiler.h"

namespace {

using namespace std::chrono_literals;
using render::RasterShader;
using render::RasterShaderCompiler;
using render::RenderParams;

RenderParams key(std::uint32_t n) { return {n, 0, 0, 0, 0}; }

// Whether a call that should end without waiting on anything ends: a lost
// wake-up never does. How soon is a matter for a benchmark, not a test.
bool endsInTime(const std::function<void()>& call) {
  auto done = std::async(std::launch::async, call);
  return done.wait_for(60s) == std::future_status::ready;
}

// Records what it builds; holds each build until released when asked to.
struct Builder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint32_t> built;  // ccL of each key, in build order
  std::vector<std::string> threadNames;
  bool hold = false;
  int busy = 0;
  std::uint32_t failing = ~0u, throwing = ~0u;

  RasterShaderCompiler::ShaderBuilder function() {
    return [this](const RenderParams& k) -> std::unique_ptr<RasterShader> {
      std::unique_lock lock(mutex);
      busy++;
      changed.notify_all();
      changed.wait(lock, [&] { return !hold; });
      busy--;
      built.push_back(k.ccL);
      threadNames.push_back(platform::thread::current_name());
      changed.notify_all();
      if (k.ccL == failing) return nullptr;
      if (k.ccL == throwing) throw std::runtime_error("Shader compilation error: injected");
      auto shader = std::make_unique<RasterShader>();
      shader->params = k;
      return shader;
    };
  }
  bool waitForBuilds(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return built.size() >= count; });
  }
  bool waitForBusy() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return busy > 0; });
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
  std::vector<std::uint32_t> snapshot() {
    std::lock_guard lock(mutex);
    return built;
  }
};

class RasterShaderCompilerTest : public testing::Test {
 protected:
  void start(std::uint32_t threads, bool withDevice = true) {
    compiler = std::make_unique<RasterShaderCompiler>(threads, 1);
    compiler->setShaderBuilder(builder.function());
    if (withDevice) giveDevice();
  }
  void giveDevice() { compiler->createUbershaders(&device, rhi::RenderShaderFormat::SPIRV, nullptr, {}); }
  void TearDown() override {
    builder.release();
    compiler.reset();
  }

  null_rhi::NullDevice device;
  Builder builder;
  std::unique_ptr<RasterShaderCompiler> compiler;
};

TEST_F(RasterShaderCompilerTest, AKeyIsQueuedOncePerCacheLifetime) {
  start(1);
  compiler->requestSpecializedShader(key(1));
  compiler->requestSpecializedShader(key(1));
  compiler->requestSpecializedShader(key(2));
  ASSERT_TRUE(builder.waitForBuilds(2));
  compiler->cancelPendingShaders();
  EXPECT_EQ(builder.snapshot(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(compiler->specializedShaderCount(), 2u);
  ASSERT_NE(compiler->findSpecializedShader(key(1)), nullptr);
  EXPECT_EQ(compiler->findSpecializedShader(key(1))->params, key(1));

  compiler->requestSpecializedShader(key(1));
  compiler->clearSpecializedShaders();
  EXPECT_EQ(compiler->findSpecializedShader(key(1)), nullptr);
  EXPECT_EQ(compiler->specializedShaderCount(), 0u);
  compiler->requestSpecializedShader(key(1));
  ASSERT_TRUE(builder.waitForBuilds(3));
  compiler->cancelPendingShaders();
  EXPECT_EQ(builder.snapshot(), (std::vector<std::uint32_t>{1, 2, 1}));
}

TEST_F(RasterShaderCompilerTest, FindIsNullUntilTheKeyIsBuilt) {
  start(1);
  builder.hold = true;
  compiler->requestSpecializedShader(key(7));
  ASSERT_TRUE(builder.waitForBusy());
  EXPECT_EQ(compiler->findSpecializedShader(key(7)), nullptr);
  builder.release();
  ASSERT_TRUE(builder.waitForBuilds(1));
  compiler->cancelPendingShaders();
  EXPECT_NE(compiler->findSpecializedShader(key(7)), nullptr);
  EXPECT_EQ(compiler->findSpecializedShader(key(8)), nullptr);
}

TEST_F(RasterShaderCompilerTest, KeysWaitForADeviceAndAreBuiltInRequestOrder) {
  start(1, false);
  for (std::uint32_t n = 10; n > 0; n--) compiler->requestSpecializedShader(key(n));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(builder.snapshot().empty());
  giveDevice();
  ASSERT_TRUE(builder.waitForBuilds(10));
  EXPECT_EQ(builder.snapshot(), (std::vector<std::uint32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(builder.threadNames.front(), "Render Shader");
}

TEST_F(RasterShaderCompilerTest, CancelDropsTheQueueAndWaitsForTheBuildInProgress) {
  start(1);
  // Idle: nothing to wait for. The wait's bound is only a safety net.
  EXPECT_TRUE(endsInTime([&] { compiler->cancelPendingShaders(); }));

  builder.hold = true;
  for (std::uint32_t n = 1; n <= 5; n++) compiler->requestSpecializedShader(key(n));
  ASSERT_TRUE(builder.waitForBusy());
  std::thread cancelling([&] { compiler->cancelPendingShaders(); });
  // Released only once the queue is gone: a release before that would let
  // the compile thread take the next key first.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (compiler->pendingShaderCount() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(compiler->pendingShaderCount(), 0u);
  builder.release();
  cancelling.join();
  // The build in progress is stored; the dropped keys stay requested.
  EXPECT_EQ(builder.snapshot(), (std::vector<std::uint32_t>{1}));
  EXPECT_NE(compiler->findSpecializedShader(key(1)), nullptr);
  compiler->requestSpecializedShader(key(2));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(builder.snapshot().size(), 1u);
}

TEST_F(RasterShaderCompilerTest, AFailedKeyLeavesNoRecordAndTheThreadGoesOn) {
  start(1);
  builder.failing = 1;
  builder.throwing = 2;
  testing::internal::CaptureStderr();
  for (std::uint32_t n = 1; n <= 3; n++) compiler->requestSpecializedShader(key(n));
  ASSERT_TRUE(builder.waitForBuilds(3));
  compiler->cancelPendingShaders();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ZVK] Raster shader build failed: Shader compilation error: injected\n");
  EXPECT_EQ(compiler->findSpecializedShader(key(1)), nullptr);
  EXPECT_EQ(compiler->findSpecializedShader(key(2)), nullptr);
  EXPECT_NE(compiler->findSpecializedShader(key(3)), nullptr);
  EXPECT_EQ(compiler->specializedShaderCount(), 1u);
}

TEST_F(RasterShaderCompilerTest, DestroyingEndsWaitingThreadsPromptly) {
  for (bool withDevice : {true, false}) {
    SCOPED_TRACE(withDevice);
    const std::size_t builtBefore = builder.snapshot().size();
    start(4, withDevice);
    compiler->requestSpecializedShader(key(1));
    if (withDevice) {
      ASSERT_TRUE(builder.waitForBuilds(builtBefore + 1));
    }
    EXPECT_TRUE(endsInTime([&] { compiler.reset(); }));
  }
}

}  // namespace
