// The shader warm-up on lavapipe, a second device beside the fixture's, with
// the validation layer on: a completed warm-up is recorded and the next start
// with the same driver and state skips it; the game's start between two draws
// ends it without waiting; a warm-up stopped as soon as it started ends
// cleanly. Each draws at most the first uber pipeline, whose compiled shader
// the suite's shader cache keeps after the first run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "kit/temp_folder.h"
#include "render/uber_warm_up.h"
#include "vulkan_fixture.h"

namespace {
using render::UberWarmUp;

// A safety net for waits on the warm-up thread; a draw's first compile on a
// loaded machine takes a minute at most.
constexpr std::chrono::seconds kSafetyNet{600};
constexpr std::uint32_t kFirstPipeline[] = {0};

class UberWarmUpGpu : public rhi_test::VulkanTest {
 protected:
  std::string identity(bool highPrecision) const {
    const render::UberShaderCode code = render::uberShaderCode(rhi::RenderShaderFormat::SPIRV, 1);
    return render::uberWarmUpIdentity(device->deviceDescription(), rhi::RenderShaderFormat::SPIRV, code, {},
                                      highPrecision);
  }
  std::unique_ptr<UberWarmUp> start(bool highPrecision) {
    return render::startUberWarmUp(renderInterface.get(), *device, {}, highPrecision, marker, kFirstPipeline);
  }

  kit::TempFolder folder;
  std::filesystem::path marker = folder / "render-uber-warm-up.txt";
};

TEST_F(UberWarmUpGpu, ACompletedWarmUpIsRecordedAndTheNextStartSkipsIt) {
  ASSERT_EQ(device->deviceDescription().type, rhi::RenderDeviceType::CPU);
  std::unique_ptr<UberWarmUp> warmUp = start(false);
  ASSERT_NE(warmUp, nullptr);
  warmUp->join();
  EXPECT_EQ(warmUp->outcome(), UberWarmUp::Outcome::Completed);
  EXPECT_EQ(warmUp->drawsDone(), 1u);
  EXPECT_TRUE(render::uberWarmUpRecorded(marker, identity(false)));
  EXPECT_EQ(start(false), nullptr);

  // Other targets are other compiled shaders: that start warms up, here
  // stopped before its first draw.
  std::unique_ptr<UberWarmUp> other = start(true);
  ASSERT_NE(other, nullptr);
  other->stop();
  EXPECT_EQ(other->outcome(), UberWarmUp::Outcome::Stopped);
  EXPECT_TRUE(render::uberWarmUpRecorded(marker, identity(false)));
}

// The game starts while the warm-up waits after its first draw: the start
// returns at once (the warm-up's thread is still held), no second draw
// follows and nothing is recorded.
TEST_F(UberWarmUpGpu, TheGamesStartBetweenTwoDrawsEndsItWithoutWaiting) {
  std::promise<void> drawn, released;
  std::shared_future<void> release = released.get_future().share();
  std::atomic<bool> heldUntilReleased{false};
  UberWarmUp::Setup setup;
  setup.renderInterface = renderInterface.get();
  setup.deviceName = device->deviceDescription().name;
  setup.pipelines = {0, 3};
  setup.marker = marker;
  setup.identity = identity(false);
  setup.afterDraw = [&](std::uint32_t index) {
    if (index != 0) return;
    drawn.set_value();
    heldUntilReleased.store(release.wait_for(kSafetyNet) == std::future_status::ready);
  };
  UberWarmUp warmUp;
  testing::internal::CaptureStderr();
  warmUp.start(setup);
  ASSERT_EQ(drawn.get_future().wait_for(kSafetyNet), std::future_status::ready);
  warmUp.gameStarted();
  released.set_value();
  warmUp.stop();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(heldUntilReleased.load()) << "the game's start waited for the warm-up";
  EXPECT_EQ(warmUp.outcome(), UberWarmUp::Outcome::Stopped);
  EXPECT_EQ(warmUp.drawsDone(), 1u);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_NE(said.find("[ZVK] shader warm-up stopped after 1 of 2 draws"), std::string::npos)
      << said;
}

// Wherever the thread is when it is told (making its device, its pipeline or
// its draw), it ends without a validation error, a leak or a record of a
// warm-up it did not finish.
TEST_F(UberWarmUpGpu, AWarmUpDestroyedAsSoonAsItStartedEndsCleanly) {
  std::unique_ptr<UberWarmUp> warmUp = start(false);
  ASSERT_NE(warmUp, nullptr);
  warmUp.reset();
  // Done now or not at all: the one draw may have finished before it was told.
  EXPECT_EQ(std::filesystem::exists(marker), render::uberWarmUpRecorded(marker, identity(false)));
}

}  // namespace
