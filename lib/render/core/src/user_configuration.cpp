/*
 * Reads, writes and limits the user's settings, stored as JSON under a "configuration" key. On
 * reading, a missing setting takes its default, an unknown enum name takes the first enumerator,
 * and a number or boolean of the wrong type throws. The stream reader catches that and falls back
 * to defaults as a whole. Numbers are stored as read, so the file loader clamps them afterwards.
 * Saving builds the whole text in memory before the file is written.
 */
#include "render/user_configuration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/safe_write.h"

namespace render {
namespace {
using json = nlohmann::json;
using UC = UserConfiguration;

// The enum type is not stored; it ties a table to its enum, so passing a value of another enum
// does not compile.
template <typename E, std::size_t N>
struct EnumTable {
  std::array<std::string_view, N> names;
};

// A name's position is its enumerator's number, so the order must follow the enum. Too few names
// for the stated size would leave empty ones at the end without an error.
constexpr EnumTable<UC::GraphicsAPI, 4> kGraphicsAPI{{"D3D12", "Vulkan", "Metal", "Automatic"}};
constexpr EnumTable<UC::Resolution, 3> kResolution{{"Original", "WindowIntegerScale", "Manual"}};
constexpr EnumTable<UC::Antialiasing, 4> kAntialiasing{{"None", "MSAA2X", "MSAA4X", "MSAA8X"}};
constexpr EnumTable<UC::Filtering, 3> kFiltering{{"Nearest", "Linear", "AntiAliasedPixelScaling"}};
constexpr EnumTable<UC::AspectRatio, 3> kAspectRatio{{"Original", "Expand", "Manual"}};
constexpr EnumTable<UC::Upscale2D, 3> kUpscale2D{{"Original", "ScaledOnly", "All"}};
constexpr EnumTable<UC::RefreshRate, 3> kRefreshRate{{"Original", "Display", "Manual"}};
constexpr EnumTable<UC::InternalColorFormat, 3> kInternalColorFormat{{"Standard", "High", "Automatic"}};
constexpr EnumTable<UC::HardwareResolve, 3> kHardwareResolve{{"Disabled", "Enabled", "Automatic"}};

// A value outside the table is written as the first name.
template <typename E, std::size_t N>
std::string enumName(const EnumTable<E, N>& table, E value) {
  auto i = static_cast<std::int32_t>(value);
  return std::string(i >= 0 && std::size_t(i) < N ? table.names[std::size_t(i)] : table.names[0]);
}

// The match is exact, case included. A value that is not a string equals no name, so it also gives
// the first enumerator instead of throwing.
template <typename E, std::size_t N>
E enumValue(const EnumTable<E, N>& table, const json& j) {
  for (std::size_t i = 0; i < N; ++i)
    if (j == table.names[i]) return static_cast<E>(i);
  return static_cast<E>(0);
}

// Throws the library's own exception type, which the catch in readUserConfiguration takes along
// with syntax errors.
[[noreturn]] void typeError(const json& j, const char* key, const char* wanted) {
  throw json::type_error::create(302, std::string("type must be ") + wanted + " for \"" + key + "\", but is " +
                                          j.type_name(),
                                 &j);
}

// Out-of-range numbers saturate: converting them directly would be undefined.
std::int32_t saturatedInt(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  // The limits are checked before the cast: 1e12 gives 2147483647, while -3.9 has already been cut
  // to -3.
  if (v <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// Takes any JSON number, since the parser stores negative integers as signed, others as unsigned,
// and fractions as floating point. All are brought into 32 bits.
std::int32_t readInteger(const json& j, const char* key, bool acceptBoolean) {
  switch (j.type()) {
    case json::value_t::number_integer: {
      auto v = j.get<std::int64_t>();
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    }
    case json::value_t::number_unsigned:
      // An unsigned value can only be too large: 4000000000 becomes 2147483647.
      return static_cast<std::int32_t>(std::min<std::uint64_t>(j.get<std::uint64_t>(), INT32_MAX));
    case json::value_t::number_float:
      return saturatedInt(j.get<double>());
    case json::value_t::boolean:
      if (acceptBoolean) return j.get<bool>() ? 1 : 0;
      break;
    default:
      break;
  }
  // Does not return, so no path leaves the function without a value.
  typeError(j, key, "number");
}

double readFloat(const json& j, const char* key) {
  if (!j.is_number()) typeError(j, key, "number");
  return j.get<double>();
}

bool readBoolean(const json& j, const char* key) {
  if (!j.is_boolean()) typeError(j, key, "boolean");
  return j.get<bool>();
}
}  // namespace

// Brings each number and enum into its allowed range, whatever was read or set before. The upper
// enum bounds repeat the last positions of the name tables, so a new enumerator needs both
// changed.
void UserConfiguration::clampToRanges() {
  auto clampEnum = [](auto& e, std::int32_t lo, std::int32_t hi) {
    using E = std::remove_reference_t<decltype(e)>;
    // Compared as integers, because an enum may hold a number that none of its enumerators has.
    e = static_cast<E>(std::clamp(static_cast<std::int32_t>(e), lo, hi));
  };
  clampEnum(graphicsAPI, 0, 3);
  clampEnum(resolution, 0, 2);
  clampEnum(antialiasing, 0, 3);
  clampEnum(aspectRatio, 0, 2);
  clampEnum(extAspectRatio, 0, 2);
  clampEnum(upscale2D, 0, 2);
  clampEnum(filtering, 0, 2);
  clampEnum(refreshRate, 0, 2);
  clampEnum(internalColorFormat, 0, 2);
  clampEnum(hardwareResolve, 0, 2);
  // Any positive number means Triple; zero and negative ones mean Double.
  displayBuffering = static_cast<std::int32_t>(displayBuffering) > 0 ? DisplayBuffering::Triple : DisplayBuffering::Double;
  // NaN compares false everywhere, so it would survive std::clamp: give the default.
  auto clampDouble = [](double& v, double lo, double hi, double fallback) {
    v = std::isnan(v) ? fallback : std::clamp(v, lo, hi);
  };
  // For example, 50 becomes 32 and NaN becomes 2.
  clampDouble(resolutionMultiplier, 0.0, 32.0, 2.0);
  downsampleMultiplier = std::clamp(downsampleMultiplier, 1, 32);
  refreshRateTarget = std::clamp(refreshRateTarget, 10, 1000);
  clampDouble(aspectTarget, kMinimumAspect, 100.0, kDefaultAspect);
  clampDouble(extAspectTarget, kMinimumAspect, 100.0, kDefaultAspect);
  // Metal lies within the enum's range and passes the clamp above, but graphicsAPIAvailable
  // refuses it, so it is replaced here.
  if (graphicsAPI == GraphicsAPI::Metal) graphicsAPI = GraphicsAPI::Automatic;
}

// None, and any number outside the enum, means one sample.
std::uint32_t UserConfiguration::sampleCountOfAntialiasing(Antialiasing a) {
  switch (a) {
    case Antialiasing::MSAA2X:
      return 2;
    case Antialiasing::MSAA4X:
      return 4;
    case Antialiasing::MSAA8X:
      return 8;
    default:
      return 1;
  }
}

bool UserConfiguration::graphicsAPIAvailable(GraphicsAPI api) { return api != GraphicsAPI::Metal; }

UserConfiguration::GraphicsAPI UserConfiguration::pickGraphicsAPI(GraphicsAPI api) {
  // No Direct3D 12 runs here and no compatibility layer is in between, so
  // Automatic always means Vulkan; there is nothing to probe or cache.
  return api == GraphicsAPI::Automatic ? GraphicsAPI::Vulkan : api;
}

// The keys are the file format and must match those in from_json. Enums are written by name,
// except displayBuffering, which is written as its number. The library sorts object keys, so the
// order of these lines does not show in the file.
void to_json(json& j, const UserConfiguration& c) {
  j = json::object();
  j["graphicsAPI"] = enumName(kGraphicsAPI, c.graphicsAPI);
  j["resolution"] = enumName(kResolution, c.resolution);
  j["displayBuffering"] = static_cast<std::int32_t>(c.displayBuffering);
  j["antialiasing"] = enumName(kAntialiasing, c.antialiasing);
  j["resolutionMultiplier"] = c.resolutionMultiplier;
  j["downsampleMultiplier"] = c.downsampleMultiplier;
  j["filtering"] = enumName(kFiltering, c.filtering);
  j["aspectRatio"] = enumName(kAspectRatio, c.aspectRatio);
  j["aspectTarget"] = c.aspectTarget;
  j["extAspectRatio"] = enumName(kAspectRatio, c.extAspectRatio);
  j["extAspectTarget"] = c.extAspectTarget;
  j["upscale2D"] = enumName(kUpscale2D, c.upscale2D);
  j["threePointFiltering"] = c.threePointFiltering;
  j["refreshRate"] = enumName(kRefreshRate, c.refreshRate);
  j["refreshRateTarget"] = c.refreshRateTarget;
  j["internalColorFormat"] = enumName(kInternalColorFormat, c.internalColorFormat);
  j["hardwareResolve"] = enumName(kHardwareResolve, c.hardwareResolve);
  j["idleWorkActive"] = c.idleWorkActive;
  j["developerMode"] = c.developerMode;
}

// Fields are assigned one after another, so a throw halfway leaves the target partly changed;
// readUserConfiguration therefore passes a temporary.
void from_json(const json& j, UserConfiguration& c) {
  if (!j.is_object()) typeError(j, "configuration", "object");
  // Defaults for missing keys come from a fresh object, not from what the target held before.
  const UserConfiguration d;
  // Null means the key is missing. A key whose value is JSON null is present, and fails as a wrong
  // type for numbers and booleans.
  auto find = [&](const char* key) -> const json* {
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  };
  // The fallback serves a missing key only; an unknown name gives the first enumerator, which need
  // not be the default.
  auto enumField = [&](const char* key, auto& field, const auto& table, auto fallback) {
    const json* v = find(key);
    field = v ? enumValue(table, *v) : fallback;
  };
  enumField("graphicsAPI", c.graphicsAPI, kGraphicsAPI, d.graphicsAPI);
  enumField("resolution", c.resolution, kResolution, d.resolution);
  enumField("antialiasing", c.antialiasing, kAntialiasing, d.antialiasing);
  enumField("filtering", c.filtering, kFiltering, d.filtering);
  enumField("aspectRatio", c.aspectRatio, kAspectRatio, d.aspectRatio);
  enumField("extAspectRatio", c.extAspectRatio, kAspectRatio, d.extAspectRatio);
  enumField("upscale2D", c.upscale2D, kUpscale2D, d.upscale2D);
  enumField("refreshRate", c.refreshRate, kRefreshRate, d.refreshRate);
  enumField("internalColorFormat", c.internalColorFormat, kInternalColorFormat, d.internalColorFormat);
  enumField("hardwareResolve", c.hardwareResolve, kHardwareResolve, d.hardwareResolve);

  // The number is cast unchecked, so it may match no enumerator until clampToRanges runs. Booleans
  // are refused here.
  const json* v = find("displayBuffering");
  c.displayBuffering = v ? static_cast<UC::DisplayBuffering>(readInteger(*v, "displayBuffering", false))
                         : d.displayBuffering;
  v = find("downsampleMultiplier");
  // Here a boolean is accepted: true reads as 1 and false as 0.
  c.downsampleMultiplier = v ? readInteger(*v, "downsampleMultiplier", true) : d.downsampleMultiplier;
  v = find("refreshRateTarget");
  c.refreshRateTarget = v ? readInteger(*v, "refreshRateTarget", true) : d.refreshRateTarget;
  v = find("resolutionMultiplier");
  c.resolutionMultiplier = v ? readFloat(*v, "resolutionMultiplier") : d.resolutionMultiplier;
  v = find("aspectTarget");
  c.aspectTarget = v ? readFloat(*v, "aspectTarget") : d.aspectTarget;
  v = find("extAspectTarget");
  c.extAspectTarget = v ? readFloat(*v, "extAspectTarget") : d.extAspectTarget;
  v = find("threePointFiltering");
  c.threePointFiltering = v ? readBoolean(*v, "threePointFiltering") : d.threePointFiltering;
  v = find("idleWorkActive");
  c.idleWorkActive = v ? readBoolean(*v, "idleWorkActive") : d.idleWorkActive;
  v = find("developerMode");
  c.developerMode = v ? readBoolean(*v, "developerMode") : d.developerMode;
}

bool readUserConfiguration(UserConfiguration& config, std::istream& stream) {
  try {
    json root;
    // The stream operator parses one value and leaves whatever follows it.
    stream >> root;
    if (!root.is_object()) typeError(root, "root", "object");
    UserConfiguration read;
    auto it = root.find("configuration");
    // A root without this key still counts as success and yields the defaults.
    if (it != root.end()) from_json(*it, read);
    // Assigned only once everything has been read, so the caller never gets a half-read mixture.
    config = read;
  } catch (const json::exception& e) {
    std::fprintf(stderr, "JSON parsing error: %s\n", e.what());
    config = UserConfiguration();
    return false;
  }
  // Reaching the end of the input is normal after a value, so only a broken stream counts as
  // failure.
  return !stream.bad();
}

bool writeUserConfiguration(const UserConfiguration& config, std::ostream& stream) {
  json root = json::object();
  // The index operator creates a null member, which to_json then turns into an object.
  to_json(root["configuration"], config);
  // The library takes the stream width as its indent. Flushing first lets a write error show in
  // the check below.
  stream << std::setw(4) << root << '\n' << std::flush;
  return !stream.bad();
}

bool loadUserConfigurationFile(const std::filesystem::path& file, UserConfiguration& config) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened leaves the configuration as the caller passed it.
  if (!in.is_open()) return false;
  bool ok = readUserConfiguration(config, in);
  // Runs after a failed read as well, when the defaults are held.
  config.clampToRanges();
  return ok;
}

bool saveUserConfigurationFile(const std::filesystem::path& file, const UserConfiguration& config) {
  // If making the text fails, the file has not been touched.
  std::ostringstream text;
  if (!writeUserConfiguration(config, text)) return false;
  return platform::fs::safe_write(file, text.str());
}

// True means settings were loaded from the file. False covers a missing file too, even when a new
// one was then written; in that case what gets saved is what the caller passed in. The result of
// the save is not reported.
bool loadOrCreateUserConfigurationFile(const std::filesystem::path& file, UserConfiguration& config) {
  if (loadUserConfigurationFile(file, config)) return true;
  // A damaged file is replaced by the defaults now held; the safe write keeps
  // the damaged one as the backup beside it, so nothing the user wrote is lost.
  saveUserConfigurationFile(file, config);
  return false;
}

}  // namespace render
