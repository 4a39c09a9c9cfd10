/*
 * Checks the user configuration as a record, as JSON text and as a file. Reading and clamping are
 * separate steps: the stream reader keeps out-of-range numbers, and loading a file clamps them.
 * Unknown enumeration text is tolerated silently, but a wrong type elsewhere drops the whole
 * record to defaults and reports an error. The file tests add what happens when a file is missing,
 * damaged or cannot be opened. Most tables describe a case as an edit to a default record, so
 * untouched fields are checked too.
 */
#include "render/user_configuration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "kit/build_path.h"
#include "kit/temp_folder.h"
#include "platform/safe_write.h"

namespace {
using render::UserConfiguration;
using UC = UserConfiguration;

// The outcome of one read: the return value, the record afterwards and what was printed to stderr.
struct ReadResult {
  bool ok;
  UserConfiguration config;
  std::string errors;
};

ReadResult read(const std::string& text) {
  UserConfiguration config;
  config.developerMode = true;  // must not survive: absent keys give defaults
  config.refreshRateTarget = 123;
  std::istringstream in(text);
  // Only one stderr capture can be active at a time, so it must be ended by GetCapturedStderr
  // before the next read begins.
  testing::internal::CaptureStderr();
  bool ok = render::readUserConfiguration(config, in);
  return {ok, config, testing::internal::GetCapturedStderr()};
}

std::string write(const UserConfiguration& config) {
  std::ostringstream out;
  EXPECT_TRUE(render::writeUserConfiguration(config, out));
  return out.str();
}

// Wraps members in the outer "configuration" object that the reader looks for.
std::string configuration(const std::string& body) { return "{\"configuration\": {" + body + "}}"; }

TEST(UserConfiguration, DefaultRecordIsTheGoldenFile) {
  std::string golden = kit::read_file(kit::build_path(RENDER_CORE_GOLDEN_DIR) / "render.json");
  // Stops here if the golden text is empty, so that the comparison below has something real to
  // check against.
  ASSERT_FALSE(golden.empty());
  // The comparison is on the whole text, so key order, spacing and number formatting are all part
  // of the file format.
  EXPECT_EQ(write(UserConfiguration()), golden);
}

TEST(UserConfiguration, WrittenRecordReadsBackIdentical) {
  // A key that is lost in writing or reading comes back as its default, so a field shows such a
  // loss only when it is set to something else here. A new field should get a non-default value in
  // this record.
  UserConfiguration c;
  c.graphicsAPI = UC::GraphicsAPI::Vulkan;
  c.resolution = UC::Resolution::Manual;
  c.displayBuffering = UC::DisplayBuffering::Triple;
  c.antialiasing = UC::Antialiasing::MSAA8X;
  // 3.3 has no exact binary form, so it reads back equal only if enough digits are written.
  c.resolutionMultiplier = 3.3;
  c.downsampleMultiplier = 4;
  c.filtering = UC::Filtering::Linear;
  c.aspectRatio = UC::AspectRatio::Manual;
  c.aspectTarget = 2.3333333333;
  c.extAspectRatio = UC::AspectRatio::Expand;
  c.upscale2D = UC::Upscale2D::All;
  c.threePointFiltering = false;
  c.refreshRate = UC::RefreshRate::Display;
  c.refreshRateTarget = 144;
  c.internalColorFormat = UC::InternalColorFormat::High;
  c.hardwareResolve = UC::HardwareResolve::Disabled;
  c.idleWorkActive = false;
  c.developerMode = true;
  for (const UserConfiguration& record : {UserConfiguration(), c}) {
    ReadResult r = read(write(record));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.config, record);
  }
  // This is 16/9 rounded to a float and then widened to a double; the text must carry all of its
  // digits.
  EXPECT_EQ(read(write(UserConfiguration())).config.aspectTarget, 1.7777777910232544);
}

TEST(UserConfiguration, ReadsDefaultsFallbacksAndAcceptedTypes) {
  // Accepted input, with the difference from a default record that it should cause. An absent key
  // gives the default, while a present but unknown enumeration gives a fixed fallback, such as
  // D3D12 for "Glide". Numbers are lenient: true counts as 1 for a multiplier, and 1e300 saturates
  // at INT32_MAX, since converting it to an integer directly is undefined in C++. Text after the
  // closing brace is ignored.
  struct Case {
    const char* name;
    std::string text;
    void (*change)(UserConfiguration&);
  } cases[] = {
      {"empty object", "{}", [](UC&) {}},
      {"empty configuration", configuration(""), [](UC&) {}},
      {"unknown graphics API", configuration("\"graphicsAPI\": \"Glide\""),
       [](UC& c) { c.graphicsAPI = UC::GraphicsAPI::D3D12; }},
      {"enumeration given as a number", configuration("\"filtering\": 1"),
       [](UC& c) { c.filtering = UC::Filtering::Nearest; }},
      {"unknown resolution and upscale", configuration("\"resolution\": \"Huge\", \"upscale2D\": null"),
       [](UC& c) {
         // An unknown string and a null are treated alike for enumerations, and neither makes the
         // read fail.
         c.resolution = UC::Resolution::Original;
         c.upscale2D = UC::Upscale2D::Original;
       }},
      {"metal stays until clamped", configuration("\"graphicsAPI\": \"Metal\""),
       [](UC& c) { c.graphicsAPI = UC::GraphicsAPI::Metal; }},
      {"boolean multiplier", configuration("\"downsampleMultiplier\": true"), [](UC& c) { c.downsampleMultiplier = 1; }},
      {"truncated float", configuration("\"refreshRateTarget\": 75.9, \"displayBuffering\": 1.7"),
       [](UC& c) {
         // Fractions are cut off, not rounded. displayBuffering is stored as a number, unlike the
         // other enumerations, so 1.7 becomes 1, which is Triple.
         c.refreshRateTarget = 75;
         c.displayBuffering = UC::DisplayBuffering::Triple;
       }},
      {"integer for a float", configuration("\"aspectTarget\": 2"), [](UC& c) { c.aspectTarget = 2.0; }},
      {"out of range kept until clamped", configuration("\"refreshRateTarget\": 5000, \"aspectTarget\": 0.01"),
       [](UC& c) {
         // Reading must not clamp; 5000 becomes 1000 only in clampToRanges.
         c.refreshRateTarget = 5000;
         c.aspectTarget = 0.01;
       }},
      {"huge float saturates", configuration("\"downsampleMultiplier\": 1e300"),
       [](UC& c) { c.downsampleMultiplier = INT32_MAX; }},
      {"unknown keys ignored", configuration("\"bloom\": 3, \"developerMode\": true"), [](UC& c) { c.developerMode = true; }},
      {"text after the value", "{} trailing words", [](UC&) {}},
  };
  for (const Case& c : cases) {
    ReadResult r = read(c.text);
    UserConfiguration expected;
    c.change(expected);
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.config, expected) << c.name;
    // Fallbacks are silent: nothing may be printed when the read succeeds.
    EXPECT_EQ(r.errors, "") << c.name;
  }
}

TEST(UserConfiguration, WrongTypesGiveDefaultsAndFalse) {
  // Input that makes the read fail. The rules differ by field: a number is refused for a boolean,
  // and true is refused for displayBuffering although a multiplier takes it. Null is refused for
  // developerMode but accepted for an enumeration. A comment before the value is an error, unlike
  // text after it.
  const char* cases[] = {
      "",
      "{",
      "[]",
      "{\"configuration\": []}",
      "{\"configuration\": 3}",
      "{\"configuration\": {\"threePointFiltering\": 1}}",
      "{\"configuration\": {\"displayBuffering\": true}}",
      "{\"configuration\": {\"resolutionMultiplier\": \"2\"}}",
      "{\"configuration\": {\"refreshRateTarget\": \"60\"}}",
      "{\"configuration\": {\"developerMode\": null}}",
      "// comment\n{}",
  };
  for (const char* text : cases) {
    ReadResult r = read(text);
    EXPECT_FALSE(r.ok) << text;
    // One bad member is enough to lose the whole record, including the values that the helper set
    // beforehand.
    EXPECT_EQ(r.config, UserConfiguration()) << text;
    // rfind with position 0 tests only the start of the string, so this checks the prefix.
    EXPECT_EQ(r.errors.rfind("JSON parsing error: ", 0), 0u) << text << ": " << r.errors;
    EXPECT_EQ(r.errors.back(), '\n');
  }
}

TEST(UserConfiguration, ClampingTable) {
  // Each row damages a default record with the first function and describes the clamped result
  // with the second. Refresh rate is held to 10..1000, the aspect targets to at most 100, the
  // downsample multiplier to 1..32 and the resolution multiplier to 0..32. The lower aspect bound
  // is 0.1 as a float, hence its long double form. NaN cannot be ordered against a bound, so it
  // needs its own handling and returns to the default.
  struct Case {
    const char* name;
    void (*set)(UC&);
    void (*expect)(UC&);
  } cases[] = {
      {"refresh and aspect", [](UC& c) { c.refreshRateTarget = 5000, c.aspectTarget = 0.01, c.extAspectTarget = 500; },
       [](UC& c) { c.refreshRateTarget = 1000, c.aspectTarget = 0.10000000149011612, c.extAspectTarget = 100; }},
      {"low values", [](UC& c) { c.refreshRateTarget = 1, c.downsampleMultiplier = 0, c.resolutionMultiplier = -1; },
       [](UC& c) { c.refreshRateTarget = 10, c.downsampleMultiplier = 1, c.resolutionMultiplier = 0; }},
      {"high values", [](UC& c) { c.downsampleMultiplier = 99, c.resolutionMultiplier = 64; },
       [](UC& c) { c.downsampleMultiplier = 32, c.resolutionMultiplier = 32; }},
      {"buffering above", [](UC& c) { c.displayBuffering = UC::DisplayBuffering(7); },
       [](UC& c) { c.displayBuffering = UC::DisplayBuffering::Triple; }},
      {"buffering below", [](UC& c) { c.displayBuffering = UC::DisplayBuffering(-3); },
       [](UC& c) { c.displayBuffering = UC::DisplayBuffering::Double; }},
      {"metal", [](UC& c) { c.graphicsAPI = UC::GraphicsAPI::Metal; },
       [](UC& c) { c.graphicsAPI = UC::GraphicsAPI::Automatic; }},
      {"enumerations", [](UC& c) {
         // Numbers outside an enumeration stand for a damaged or foreign record; they are created
         // by casts because no name exists for them.
         c.graphicsAPI = UC::GraphicsAPI(-4), c.antialiasing = UC::Antialiasing(9), c.filtering = UC::Filtering(5),
         c.hardwareResolve = UC::HardwareResolve(-1), c.upscale2D = UC::Upscale2D(3);
       },
       [](UC& c) {
         // A number below the range goes to the lowest value and one above it to the highest, so
         // -4 becomes D3D12 and 9 becomes MSAA8X.
         c.graphicsAPI = UC::GraphicsAPI::D3D12, c.antialiasing = UC::Antialiasing::MSAA8X,
         c.filtering = UC::Filtering::AntiAliasedPixelScaling, c.hardwareResolve = UC::HardwareResolve::Disabled,
         c.upscale2D = UC::Upscale2D::All;
       }},
      {"not a number", [](UC& c) { c.aspectTarget = std::nan(""); }, [](UC&) {}},
  };
  for (const Case& c : cases) {
    UserConfiguration config, expected;
    c.set(config);
    c.expect(expected);
    config.clampToRanges();
    EXPECT_EQ(config, expected) << c.name;
  }
  // Default values must already lie inside the ranges, otherwise clamping a fresh record would
  // change it.
  UserConfiguration inRange;
  UserConfiguration copy = inRange;
  copy.clampToRanges();
  EXPECT_EQ(copy, inRange);
}

TEST(UserConfiguration, SampleCountsAndGraphicsAPI) {
  // Values 0 to 3 double the sample count each time: 1, 2, 4, 8. Outside that range the answer is
  // 1, never a shift by a bad amount.
  struct Case {
    int value;
    std::uint32_t samples;
  } cases[] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 1}, {-1, 1}};
  for (const Case& c : cases) {
    UserConfiguration config;
    config.antialiasing = UC::Antialiasing(c.value);
    EXPECT_EQ(config.antialiasingSampleCount(), c.samples) << c.value;
  }
  // Metal counts as unavailable here, which matches the clamping table turning it into Automatic.
  EXPECT_FALSE(UC::graphicsAPIAvailable(UC::GraphicsAPI::Metal));
  EXPECT_TRUE(UC::graphicsAPIAvailable(UC::GraphicsAPI::Vulkan));
  EXPECT_EQ(UC::pickGraphicsAPI(UC::GraphicsAPI::Automatic), UC::GraphicsAPI::Vulkan);
  // Only Automatic is resolved to a concrete choice. A named API comes back unchanged even when
  // unavailable, so availability must be dealt with separately, as clampToRanges does for Metal.
  EXPECT_EQ(UC::pickGraphicsAPI(UC::GraphicsAPI::Metal), UC::GraphicsAPI::Metal);
  EXPECT_EQ(UC::pickGraphicsAPI(UC::GraphicsAPI::D3D12), UC::GraphicsAPI::D3D12);
  // An enumeration outside its table is written as the table's first string.
  UserConfiguration odd;
  odd.hardwareResolve = UC::HardwareResolve(9);
  EXPECT_NE(write(odd).find("\"hardwareResolve\": \"Disabled\""), std::string::npos);
}

TEST(UserConfigurationFile, MissingFileIsCreatedWithTheCurrentValues) {
  kit::TempFolder dir;
  UserConfiguration config;
  config.refreshRateTarget = 90;
  // False means that no existing settings were loaded, not that creating the file failed; the
  // reload below proves that it was written.
  EXPECT_FALSE(render::loadOrCreateUserConfigurationFile(dir / "render.json", config));
  EXPECT_EQ(config.refreshRateTarget, 90);
  UserConfiguration back;
  EXPECT_TRUE(render::loadUserConfigurationFile(dir / "render.json", back));
  EXPECT_EQ(back, config);
  // The temporary file used for writing must not be left behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "render.json.temp"));
}

TEST(UserConfigurationFile, DamagedFileIsKeptAsBackupBeforeDefaultsAreWritten) {
  kit::TempFolder dir;
  // The text breaks off inside "true", as after an interrupted write, and still holds a setting
  // worth recovering.
  const std::string damaged = "{\"configuration\": {\"refreshRateTarget\": 144, \"developerMode\": tru";
  kit::write_file(dir / "render.json", damaged);
  UserConfiguration config;
  // Differs from the default, so the later comparison shows that a damaged file resets the record,
  // whereas a missing one leaves it alone.
  config.developerMode = true;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(render::loadOrCreateUserConfigurationFile(dir / "render.json", config));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("JSON parsing error: "), std::string::npos);
  EXPECT_EQ(config, UserConfiguration());
  // The backup must hold the damaged text byte for byte, because the file itself is replaced by
  // defaults.
  EXPECT_EQ(kit::read_file(platform::fs::backup_path(dir / "render.json")), damaged);
  EXPECT_EQ(kit::read_file(dir / "render.json"), kit::read_file(kit::build_path(RENDER_CORE_GOLDEN_DIR) / "render.json"));
}

TEST(UserConfigurationFile, LoadClampsAndUnopenableFileKeepsValues) {
  kit::TempFolder dir;
  kit::write_file(dir / "render.json", configuration("\"refreshRateTarget\": 5000"));
  UserConfiguration config;
  EXPECT_TRUE(render::loadUserConfigurationFile(dir / "render.json", config));
  // 5000 comes back as 1000: loading a file includes the clamping that the stream reader leaves
  // out.
  EXPECT_EQ(config.refreshRateTarget, 1000);
  config.refreshRateTarget = 77;
  // A file that cannot be opened is not a parse failure, so the record keeps 77 instead of falling
  // back to defaults.
  EXPECT_FALSE(render::loadUserConfigurationFile(dir / "absent.json", config));
  EXPECT_EQ(config.refreshRateTarget, 77);
  // A folder in the file's place cannot be written: false, values stay.
  std::filesystem::create_directories(dir / "blocked.json");
  EXPECT_FALSE(render::saveUserConfigurationFile(dir / "blocked.json", config));
  EXPECT_EQ(config.refreshRateTarget, 77);
}
}  // namespace
