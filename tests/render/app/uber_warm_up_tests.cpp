// The shader warm-up's record and its start, over fake devices: what its
// identity names, which marker counts as a record, which devices warm up at
// all, a device that cannot be made, and the game's first display list
// arriving while a warm-up runs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "fake_device_application.h"
#include "fake_rhi.h"
#include "kit/temp_folder.h"
#include "render/uber_warm_up.h"

namespace {
using render::UberWarmUp;

// A safety net for waits on the warm-up thread, which reaches each point in
// far less.
constexpr std::chrono::seconds kSafetyNet{120};

rhi::RenderDeviceDescription softwareDevice() {
  rhi::RenderDeviceDescription d;
  d.name = "llvmpipe";
  d.type = rhi::RenderDeviceType::CPU;
  d.vendor = 0x10005;
  d.deviceId = 0;
  d.driverVersion = 0x6400003;
  for (std::uint8_t i = 0; i < 16; i++) d.pipelineCacheId[i] = std::uint8_t(0xA0 + i);
  return d;
}

struct IdentityInputs {
  rhi::RenderDeviceDescription device = softwareDevice();
  render::UberShaderCode code = render::uberShaderCode(rhi::RenderShaderFormat::SPIRV, 1);
  rhi::RenderMultisampling multisampling;
  bool highPrecision = false;
  std::string identity() const {
    return render::uberWarmUpIdentity(device, rhi::RenderShaderFormat::SPIRV, code, multisampling, highPrecision);
  }
};

TEST(UberWarmUpIdentity, ChangesWithEveryFactTheDriversCompiledShadersDependOn) {
  const std::string base = IdentityInputs{}.identity();
  EXPECT_EQ(IdentityInputs{}.identity(), base);
  ASSERT_EQ(base.back(), '\n');
  EXPECT_EQ(base.find('\n'), base.size() - 1) << "one line";
  const std::vector<std::pair<const char*, std::function<void(IdentityInputs&)>>> changes = {
      {"vendor", [](IdentityInputs& in) { in.device.vendor = 0x1002; }},
      {"device id", [](IdentityInputs& in) { in.device.deviceId = 0x73BF; }},
      {"driver version", [](IdentityInputs& in) { in.device.driverVersion += 1; }},
      {"pipeline-cache identity", [](IdentityInputs& in) { in.device.pipelineCacheId[15] ^= 1; }},
      {"uber code", [](IdentityInputs& in) { in.code = render::uberShaderCode(rhi::RenderShaderFormat::SPIRV, 4); }},
      {"sample count", [](IdentityInputs& in) { in.multisampling.sampleCount = 4; }},
      {"sample locations",
       [](IdentityInputs& in) {
         in.multisampling.sampleCount = 4;
         in.multisampling.sampleLocationsEnabled = true;
         in.multisampling.sampleLocations[0] = {-2, 6};
       }},
      {"colour precision", [](IdentityInputs& in) { in.highPrecision = true; }},
  };
  for (const auto& [what, change] : changes) {
    IdentityInputs in;
    change(in);
    EXPECT_NE(in.identity(), base) << what;
  }
}

TEST(UberWarmUpMarker, OnlyTheExactIdentityCountsAsARecord) {
  kit::TempFolder folder;
  const std::filesystem::path marker = folder / "render-uber-warm-up.txt";
  const std::string identity = IdentityInputs{}.identity();
  EXPECT_FALSE(render::uberWarmUpRecorded(marker, identity));
  kit::write_file(marker, identity);
  EXPECT_TRUE(render::uberWarmUpRecorded(marker, identity));
  IdentityInputs other;
  other.highPrecision = true;
  for (const std::string& text : {other.identity(), identity + "x", identity.substr(0, identity.size() - 1),
                                  std::string()}) {
    kit::write_file(marker, text);
    EXPECT_FALSE(render::uberWarmUpRecorded(marker, identity)) << text;
  }
  for (const kit::NonFile kind : kit::kNonFiles) {
    kit::place_non_file(marker, kind);
    EXPECT_FALSE(render::uberWarmUpRecorded(marker, identity)) << kit::name_of(kind);
  }
}

// The game's device as set-up has it, and an interface that counts the
// devices asked of it (none can be made).
struct StartCase {
  fake_rhi::FakeDevice device{fake_rhi::DeviceFacts{}};
  fake_rhi::FakeInterface renderInterface{std::nullopt};
  kit::TempFolder folder;
  std::filesystem::path marker = folder / "render-uber-warm-up.txt";
  std::unique_ptr<UberWarmUp> start() {
    return render::startUberWarmUp(&renderInterface, device, {}, false, marker);
  }
  // Starts a warm-up that must run and waits for its end; gives what it said.
  std::string runToItsEnd(std::unique_ptr<UberWarmUp>& warmUp) {
    testing::internal::CaptureStderr();
    warmUp = start();
    if (warmUp) warmUp->join();
    return testing::internal::GetCapturedStderr();
  }
};

TEST(UberWarmUpStart, OnlyADriverThatCompilesAtTheFirstDrawWarmsUp) {
  using Type = rhi::RenderDeviceType;
  for (const Type type : {Type::UNKNOWN, Type::INTEGRATED, Type::DISCRETE, Type::VIRTUAL}) {
    StartCase c;
    c.device.facts.description = softwareDevice();
    c.device.facts.description.type = type;
    EXPECT_EQ(c.start(), nullptr) << int(type);
    EXPECT_EQ(c.renderInterface.devicesAsked.load(), 0) << int(type);
  }
  StartCase c;
  c.device.facts.description = softwareDevice();
  std::unique_ptr<UberWarmUp> warmUp;
  c.runToItsEnd(warmUp);
  ASSERT_NE(warmUp, nullptr);
  EXPECT_EQ(c.renderInterface.devicesAsked.load(), 1);
}

TEST(UberWarmUpStart, AMarkerThatRecordsThisDriverAndBuildSkipsIt) {
  StartCase c;
  c.device.facts.description = softwareDevice();
  const std::string identity = IdentityInputs{}.identity();
  kit::write_file(c.marker, identity);
  EXPECT_EQ(c.start(), nullptr);
  EXPECT_EQ(c.renderInterface.devicesAsked.load(), 0);
  // Another driver version is another record.
  c.device.facts.description.driverVersion += 1;
  std::unique_ptr<UberWarmUp> warmUp;
  c.runToItsEnd(warmUp);
  ASSERT_NE(warmUp, nullptr);
}

TEST(UberWarmUpStart, ASecondDeviceThatCannotBeMadeIsSaidOnceAndLeavesNoRecord) {
  StartCase c;
  c.device.facts.description = softwareDevice();
  std::unique_ptr<UberWarmUp> warmUp;
  const std::string said = c.runToItsEnd(warmUp);
  ASSERT_NE(warmUp, nullptr);
  EXPECT_EQ(warmUp->outcome(), UberWarmUp::Outcome::Failed);
  EXPECT_EQ(warmUp->drawsDone(), 0u);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(said.rfind("[ZVK] shader warm-up: ", 0), 0u) << said;
  EXPECT_FALSE(std::filesystem::exists(c.marker));
}

class WarmUpBesideTheApplication : public apptest::FakeDeviceApplication {
 protected:
  WarmUpBesideTheApplication() : FakeDeviceApplication("render warm-up") {}
  std::uint32_t mi = 0;
};

// The game's first display list tells a running warm-up to stop and goes on:
// here the warm-up's device is held back until the list has been processed,
// so a list that waited for the warm-up would wait for ever (until the
// safety net).
TEST_F(WarmUpBesideTheApplication, TheGamesFirstDisplayListEndsItWithoutWaitingForIt) {
  backend.device->description = softwareDevice();
  std::promise<void> entered, released;
  std::shared_future<void> release = released.get_future().share();
  std::atomic<bool> heldUntilReleased{false};
  backend.beforeLaterDevices = [&] {
    entered.set_value();
    heldUntilReleased.store(release.wait_for(kSafetyNet) == std::future_status::ready);
  };
  warmUpUberShaders = true;
  render::Application::Core core;
  core.miInterruptRegister = &mi;
  startWith(core, false);
  ASSERT_NE(app->uberWarmUp, nullptr);
  ASSERT_EQ(entered.get_future().wait_for(kSafetyNet), std::future_status::ready);

  app->processDisplayLists(memory.rdram(), 0x1000, 0x1000, false);
  released.set_value();
  app->uberWarmUp->join();
  EXPECT_TRUE(heldUntilReleased.load()) << "the display list waited for the warm-up";
  EXPECT_EQ(app->uberWarmUp->outcome(), UberWarmUp::Outcome::Stopped);
  EXPECT_EQ(app->uberWarmUp->drawsDone(), 0u);
}

TEST_F(WarmUpBesideTheApplication, AProgramThatStartsItsGameAtOnceGetsNone) {
  backend.device->description = softwareDevice();
  render::Application::Core core;
  core.miInterruptRegister = &mi;
  startWith(core, false);
  EXPECT_EQ(app->uberWarmUp, nullptr);
}

}  // namespace
