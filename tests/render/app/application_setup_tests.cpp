// The set-up rules that need no GPU: graphics-API choice and fallback, the
// driver workarounds, pool sizes and the antialiasing levels.
#include <gtest/gtest.h>

#include <string>

#include "fake_rhi.h"
#include "render/application_setup.h"
#include "render/application_window.h"

namespace {
using namespace render;
using API = UserConfiguration::GraphicsAPI;

// Runs the set-up decisions on made-up devices, mostly as tables with one row per rule. facts()
// describes a device by name, vendor and driver version; a fake backend offers it, and an opener
// passes that backend to the function that picks a graphics API. The tests then compare the
// result, the API, the device obtained and the exact text printed. The driver rules are also
// evaluated directly on a description, without opening anything, and thread counts, antialiasing
// levels and refresh rates are plain calls on numbers.
fake_rhi::DeviceFacts facts(std::string name, std::uint32_t vendor, std::uint64_t driver) {
  fake_rhi::DeviceFacts f;
  f.description.name = std::move(name);
  f.description.vendor = vendor;
  f.description.driverVersion = driver;
  return f;
}

// chosen is the API tried first and configured is the user's setting; a fallback is expected only
// where configured is Automatic. The three flags of a backend are stages: built gives it an
// opener, opens lets the interface open, device puts a device behind it. Vulkan with true, false,
// false ends in GraphicsAPINotFound, with true, true, false in GraphicsDeviceNotFound, when there
// is nothing to fall back to.
struct ChoiceCase {
  const char* what;
  API chosen, configured;
  bool vulkanBuilt, vulkanOpens, vulkanDevice;
  bool d3d12Built, d3d12Opens, d3d12Device;
  SetupResult result;
  API api;
  const char* errorText;  // standard error, exactly
};

class GraphicsApiChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(GraphicsApiChoice, OpensFallsBackOrFailsWithItsLine) {
  const ChoiceCase& c = GetParam();
  // The names "vk" and "dx" mark which backend a device came from. An empty optional stands for an
  // interface that opens but finds no device.
  fake_rhi::Backend vulkan{c.vulkanOpens, c.vulkanDevice ? std::optional(facts("vk", 1, 1)) : std::nullopt};
  fake_rhi::Backend d3d12{c.d3d12Opens, c.d3d12Device ? std::optional(facts("dx", 1, 1)) : std::nullopt};
  RenderInterfaceOpeners openers;
  // An API that is not built leaves its opener unset, which differs from an opener whose interface
  // fails to open.
  if (c.vulkanBuilt) openers.vulkan = fake_rhi::opener(vulkan);
  if (c.d3d12Built) openers.d3d12 = fake_rhi::opener(d3d12);
  // Capturing starts just before the call and ends just after it, so errorText must match all that
  // the call prints, newline included; an empty text demands silence.
  testing::internal::CaptureStderr();
  GraphicsDeviceChoice choice = openGraphicsDevice(c.chosen, c.configured, openers);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errorText) << c.what;
  EXPECT_EQ(choice.result, c.result) << c.what;
  EXPECT_EQ(choice.api, c.api) << c.what;
  // A device comes with Success and with no other result.
  EXPECT_EQ(choice.device != nullptr, c.result == SetupResult::Success) << c.what;
  if (choice.device) {
    // Ties the reported API to the device really opened, which a fallback could get out of step.
    EXPECT_EQ(choice.device->deviceDescription().name, c.api == API::Vulkan ? "vk" : "dx") << c.what;
  }
}

// Rows two and four have the same backends and differ only in the setting: D3D12 opens without a
// device, Vulkan is ready. Automatic prints the fallback line and succeeds with "vk"; explicit
// D3D12 fails with GraphicsDeviceNotFound. The fallback line is also absent where the other API is
// not built. The value 7 lies outside the named APIs and must be rejected with its own message.
INSTANTIATE_TEST_SUITE_P(
    Table, GraphicsApiChoice,
    testing::Values(
        ChoiceCase{"vulkan device", API::Vulkan, API::Automatic, true, true, true, false, false, false,
                   SetupResult::Success, API::Vulkan, ""},
        ChoiceCase{"automatic D3D12 without a device falls back to Vulkan", API::D3D12, API::Automatic, true, true,
                   true, true, true, false, SetupResult::Success, API::Vulkan,
                   "Unable to initialize a D3D12 device. Falling back to Vulkan.\n"},
        ChoiceCase{"automatic Vulkan without a device falls back to D3D12", API::Vulkan, API::Automatic, true, true,
                   false, true, true, true, SetupResult::Success, API::D3D12,
                   "Unable to initialize a Vulkan device. Falling back to D3D12.\n"},
        ChoiceCase{"explicit D3D12 never falls back", API::D3D12, API::D3D12, true, true, true, true, true, false,
                   SetupResult::GraphicsDeviceNotFound, API::D3D12, "Unable to find compatible graphics device.\n"},
        ChoiceCase{"explicit D3D12 where it is not built", API::D3D12, API::D3D12, true, true, true, false, false,
                   false, SetupResult::GraphicsAPINotFound, API::D3D12, "Unable to initialize graphics API.\n"},
        ChoiceCase{"no Vulkan driver and no D3D12 built: no fallback line", API::Vulkan, API::Automatic, true, false,
                   false, false, false, false, SetupResult::GraphicsAPINotFound, API::Vulkan,
                   "Unable to initialize graphics API.\n"},
        ChoiceCase{"Vulkan without a device and no D3D12 built", API::Vulkan, API::Automatic, true, true, false,
                   false, false, false, SetupResult::GraphicsDeviceNotFound, API::Vulkan,
                   "Unable to find compatible graphics device.\n"},
        ChoiceCase{"Metal", API::Metal, API::Metal, true, true, true, false, false, false,
                   SetupResult::InvalidGraphicsAPI, API::Metal,
                   "Metal is not supported on this platform. Please select a different Graphics API.\n"},
        ChoiceCase{"unknown value", static_cast<API>(7), static_cast<API>(7), true, true, true, false, false, false,
                   SetupResult::InvalidGraphicsAPI, static_cast<API>(7),
                   "Unknown Graphics API specified in configuration.\n"}));

// moves is the answer expected while running on D3D12. The test evaluates the same row on Vulkan
// as well, where the answer must be false whatever moves says.
struct WorkaroundCase {
  const char* what;
  const char* name;
  std::uint32_t vendor;
  std::uint64_t driver;
  API configured;
  UserConfiguration::InternalColorFormat colorFormat;
  bool preferHDR;
  bool moves;
};

class DriverWorkarounds : public testing::TestWithParam<WorkaroundCase> {};

TEST_P(DriverWorkarounds, MoveD3D12ToVulkanOnlyWhereTheRowSays) {
  const WorkaroundCase& c = GetParam();
  UserConfiguration config;
  config.graphicsAPI = c.configured;
  config.internalColorFormat = c.colorFormat;
  const fake_rhi::DeviceFacts f = facts(c.name, c.vendor, c.driver);
  EXPECT_EQ(evaluateDriverWorkarounds(f.description, c.preferHDR, config, API::D3D12).moveToVulkan, c.moves)
      << c.what;
  // On Vulkan no row applies.
  EXPECT_FALSE(evaluateDriverWorkarounds(f.description, c.preferHDR, config, API::Vulkan).moveToVulkan) << c.what;
}

// Driver versions pack four 16-bit parts, highest first, so this one reads 32.0.31041.1005. It is
// also the limit for an explicit D3D12 on the RX 90 rows: this version stays, one less moves.
constexpr std::uint64_t kRecentAmd = 0x200000794103EDull;
constexpr auto Auto = UserConfiguration::InternalColorFormat::Automatic;
constexpr auto Standard = UserConfiguration::InternalColorFormat::Standard;

// Rows come in near pairs that differ in one input, so each condition is seen both ways. RX 90
// moves under Automatic even with the recent driver. RX 7 needs both the HDR preference and a
// colour format other than Standard. Driver limits are exclusive: NVIDIA 30.0.14.7514 moves under
// Automatic and 30.0.14.7515 does not. An explicit D3D12 setting holds off the NVIDIA rule but not
// the Intel one or the one for old AMD drivers.
INSTANTIATE_TEST_SUITE_P(
    Table, DriverWorkarounds,
    testing::Values(
        WorkaroundCase{"AMD RX 90, automatic, recent driver", "AMD Radeon RX 9070", 0x1002, kRecentAmd,
                       API::Automatic, Auto, false, true},
        WorkaroundCase{"AMD RX 90, explicit, recent driver", "AMD Radeon RX 9070", 0x1002, kRecentAmd, API::D3D12,
                       Auto, false, false},
        WorkaroundCase{"AMD RX 90, explicit, older driver", "AMD Radeon RX 9070", 0x1002, kRecentAmd - 1, API::D3D12,
                       Auto, false, true},
        WorkaroundCase{"AMD RX 7 with HDR, automatic", "AMD Radeon RX 7900", 0x1002, kRecentAmd, API::Automatic, Auto,
                       true, true},
        WorkaroundCase{"AMD RX 7 (TM) with HDR, automatic", "AMD Radeon(TM) RX 7600", 0x1002, kRecentAmd,
                       API::Automatic, Auto, true, true},
        WorkaroundCase{"AMD RX 7 with HDR, standard colour", "AMD Radeon RX 7900", 0x1002, kRecentAmd, API::Automatic,
                       Standard, true, false},
        WorkaroundCase{"AMD RX 7 without HDR", "AMD Radeon RX 7900", 0x1002, kRecentAmd, API::Automatic, Auto, false,
                       false},
        WorkaroundCase{"AMD any, driver below 24.20.11016.5, explicit", "AMD Radeon RX 580", 0x1002,
                       0x1800142B080004ull, API::D3D12, Auto, false, true},
        WorkaroundCase{"Intel older driver, explicit", "Intel Arc", 0x8086, 0x1F000000650843ull, API::D3D12, Auto,
                       false, true},
        WorkaroundCase{"Intel at the threshold", "Intel Arc", 0x8086, 0x1F000000650844ull, API::Automatic, Auto,
                       false, false},
        WorkaroundCase{"NVIDIA one below, automatic", "NVIDIA GeForce", 0x10DE, 0x1E0000000E1D5Aull, API::Automatic,
                       Auto, false, true},
        WorkaroundCase{"NVIDIA at the threshold", "NVIDIA GeForce", 0x10DE, 0x1E0000000E1D5Bull, API::Automatic,
                       Auto, false, false},
        WorkaroundCase{"NVIDIA one below, explicit", "NVIDIA GeForce", 0x10DE, 0x1E0000000E1D5Aull, API::D3D12, Auto,
                       false, false}));

TEST(DriverWorkarounds, NvidiaOnD3D12ResolvesInHardwareOnlyOnOlderDriversOrWhenForced) {
  UserConfiguration config;
  // config is captured by reference, so the assignments further down change what later calls
  // evaluate.
  const auto resolve = [&](std::uint64_t driver, API api) {
    return evaluateDriverWorkarounds(facts("NVIDIA", 0x10DE, driver).description, false, config, api).hardwareResolve;
  };
  // The last part is 0x19BD = 6589; plus one gives 6590, still below 6591, so hardware resolve
  // stays on. The next driver, 6590, reaches the limit.
  EXPECT_TRUE(resolve(0x200000000F19BDull, API::D3D12));
  EXPECT_FALSE(resolve(0x200000000F19BEull, API::D3D12));  // plus one reaches 32.0.15.6591
  // The driver that loses hardware resolve on D3D12 keeps it on Vulkan, so the limit belongs to
  // D3D12 alone.
  EXPECT_TRUE(resolve(0x200000000F19BEull, API::Vulkan));
  config.hardwareResolve = UserConfiguration::HardwareResolve::Enabled;
  // Enabled wins over the driver limit, which this much higher version is far past.
  EXPECT_TRUE(resolve(0x300000000000000ull, API::D3D12));
  config.hardwareResolve = UserConfiguration::HardwareResolve::Disabled;
  // Disabled wins too, even on Vulkan, where the default setting gave true above.
  EXPECT_FALSE(resolve(0x1F00000000000000ull, API::Vulkan));
}

TEST(DriverWorkarounds, AFiringWorkaroundReopensOnVulkanAndPrintsTheNotice) {
  fake_rhi::Backend d3d12{true, facts("AMD Radeon RX 9070", 0x1002, kRecentAmd)};
  fake_rhi::Backend vulkan{true, facts("vk", 0x1002, 7)};
  // The Vulkan opener comes first. Both have the same type, so swapping them would still compile
  // and exchange the two backends.
  RenderInterfaceOpeners openers{fake_rhi::opener(vulkan), fake_rhi::opener(d3d12)};
  UserConfiguration config;
  // Starts false so that the true expected at the end can only have been written by the call.
  bool hardwareResolve = false;
  testing::internal::CaptureStdout();
  GraphicsDeviceChoice choice = openGraphicsDeviceWithWorkarounds(API::D3D12, config, openers, hardwareResolve);
  // Only the D3D12 device is described, followed by the notice; the Vulkan device opened
  // afterwards adds no lines. This text goes to standard output, while the fallback for a missing
  // device goes to standard error.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Device Name: AMD Radeon RX 9070\nDevice Vendor: 0x1002\nDriver Version: 0x200000794103ed\n"
            "Falling back to Vulkan due to device workaround.\n");
  // Fatal, because the checks below dereference choice.device.
  ASSERT_EQ(choice.result, SetupResult::Success);
  EXPECT_EQ(choice.api, API::Vulkan);
  EXPECT_EQ(choice.device->deviceDescription().name, "vk");
  EXPECT_TRUE(hardwareResolve);
}

// One hardware thread must still give each pool a worker, so no count may come out as zero. For
// sixteen the pools get 8 + 14 + 4 = 26 workers: they are sized independently and do not share out
// the threads.
TEST(SetupSizes, ThreadCountsForOneAndSixteenThreads) {
  const ThreadCounts one = threadCountsFor(1);
  EXPECT_EQ(one.shaderCompile, 1u);
  EXPECT_EQ(one.ubershaderBuild, 1u);
  EXPECT_EQ(one.textureStream, 1u);
  const ThreadCounts sixteen = threadCountsFor(16);
  EXPECT_EQ(sixteen.shaderCompile, 8u);
  EXPECT_EQ(sixteen.ubershaderBuild, 14u);
  EXPECT_EQ(sixteen.textureStream, 4u);
}

// The masks hold one bit per sample count, colour first and depth second, and only counts in both
// are usable. With 8x missing in depth, a choice of MSAA8X drops to None and not to 4x. Levels
// count upwards from 0 for none, through 1 for 2x and 2 for 4x, to 3 for 8x.
TEST(SetupSizes, AntialiasingNeedsTheSampleCountInColourAndDepth) {
  using AA = UserConfiguration::Antialiasing;
  EXPECT_EQ(supportedAntialiasing(AA::MSAA8X, 1 | 2 | 4 | 8, 1 | 2 | 4), AA::None);
  EXPECT_EQ(supportedAntialiasing(AA::MSAA4X, 1 | 2 | 4 | 8, 1 | 2 | 4), AA::MSAA4X);
  EXPECT_EQ(maxAntialiasingLevel(1 | 2 | 4 | 8, 1 | 2 | 4), 2u);
  EXPECT_EQ(maxAntialiasingLevel(1 | 2 | 4 | 8, 1 | 2 | 4 | 8), 3u);
  EXPECT_EQ(maxAntialiasingLevel(1 | 4, 1 | 4), 0u);  // 4x without 2x still offers none
  // The common counts are 1 and 2, so the extra 4x in depth does not raise the level above 1.
  EXPECT_EQ(maxAntialiasingLevel(1 | 2, 1 | 2 | 4), 1u);
}

// Only rates one short of the NTSC family go up, as 59 to 60; 144 passes unchanged. An interlaced
// 30 doubles to 60, and 0 must stay 0 and not become a rate.
TEST(RefreshRate, NtscRatesRoundUpAndInterlacedModesDouble) {
  EXPECT_EQ(roundRefreshRate(59, false), 60u);
  EXPECT_EQ(roundRefreshRate(119, false), 120u);
  EXPECT_EQ(roundRefreshRate(239, false), 240u);
  EXPECT_EQ(roundRefreshRate(144, false), 144u);
  EXPECT_EQ(roundRefreshRate(30, true), 60u);
  EXPECT_EQ(roundRefreshRate(0, false), 0u);
}

}  // namespace
