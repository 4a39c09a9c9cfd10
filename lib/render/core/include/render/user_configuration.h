#pragma once
// The renderer's user settings, their defaults and ranges, and the file
// "render.json" that can hold them.
#include <cstdint>
#include <filesystem>
#include <iosfwd>

#include <nlohmann/json_fwd.hpp>

namespace render {

struct UserConfiguration {
  // Enumerations are 32-bit signed values; their JSON strings are in order in
  // the source, the first row being the fallback in both directions.
  enum class GraphicsAPI : std::int32_t { D3D12 = 0, Vulkan = 1, Metal = 2, Automatic = 3 };
  enum class Resolution : std::int32_t { Original = 0, WindowIntegerScale = 1, Manual = 2 };
  enum class DisplayBuffering : std::int32_t { Double = 0, Triple = 1 };
  enum class Antialiasing : std::int32_t { None = 0, MSAA2X = 1, MSAA4X = 2, MSAA8X = 3 };
  enum class Filtering : std::int32_t { Nearest = 0, Linear = 1, AntiAliasedPixelScaling = 2 };
  enum class AspectRatio : std::int32_t { Original = 0, Expand = 1, Manual = 2 };
  enum class Upscale2D : std::int32_t { Original = 0, ScaledOnly = 1, All = 2 };
  enum class RefreshRate : std::int32_t { Original = 0, Display = 1, Manual = 2 };
  enum class InternalColorFormat : std::int32_t { Standard = 0, High = 1, Automatic = 2 };
  enum class HardwareResolve : std::int32_t { Disabled = 0, Enabled = 1, Automatic = 2 };

  // 16/9 and 0.1 rounded to single precision and widened, as the file holds them.
  static constexpr double kDefaultAspect = double(16.0f / 9.0f);
  static constexpr double kMinimumAspect = double(0.1f);

  GraphicsAPI graphicsAPI = GraphicsAPI::Automatic;
  Resolution resolution = Resolution::WindowIntegerScale;
  DisplayBuffering displayBuffering = DisplayBuffering::Double;
  Antialiasing antialiasing = Antialiasing::None;
  double resolutionMultiplier = 2.0;
  std::int32_t downsampleMultiplier = 1;
  Filtering filtering = Filtering::AntiAliasedPixelScaling;
  AspectRatio aspectRatio = AspectRatio::Original;
  double aspectTarget = kDefaultAspect;
  AspectRatio extAspectRatio = AspectRatio::Original;
  double extAspectTarget = kDefaultAspect;
  Upscale2D upscale2D = Upscale2D::ScaledOnly;
  bool threePointFiltering = true;
  RefreshRate refreshRate = RefreshRate::Original;
  std::int32_t refreshRateTarget = 60;
  InternalColorFormat internalColorFormat = InternalColorFormat::Automatic;
  HardwareResolve hardwareResolve = HardwareResolve::Automatic;
  bool idleWorkActive = true;
  bool developerMode = false;

  UserConfiguration() = default;

  void clampToRanges();
  std::uint32_t antialiasingSampleCount() const { return sampleCountOfAntialiasing(antialiasing); }
  static std::uint32_t sampleCountOfAntialiasing(Antialiasing antialiasing);
  static bool graphicsAPIAvailable(GraphicsAPI api);
  // Automatic resolves to the back end this platform runs; the rest pass through.
  static GraphicsAPI pickGraphicsAPI(GraphicsAPI api);

  friend bool operator==(const UserConfiguration&, const UserConfiguration&) = default;
};

// A key that is absent gives its default; a present key of the wrong type
// raises the JSON library's type error.
void to_json(nlohmann::json& j, const UserConfiguration& config);
void from_json(const nlohmann::json& j, UserConfiguration& config);

// On a parse or type error: "JSON parsing error: ..." on standard error, every
// field at its default and false. Otherwise true unless the stream went bad.
bool readUserConfiguration(UserConfiguration& config, std::istream& stream);
bool writeUserConfiguration(const UserConfiguration& config, std::ostream& stream);

// The file "render.json". Loading leaves the values alone when the file cannot
// be opened, and clamps them after every read of an opened file. Saving goes
// through the safe-write helper, so the previous file stays as the backup.
bool loadUserConfigurationFile(const std::filesystem::path& file, UserConfiguration& config);
bool saveUserConfigurationFile(const std::filesystem::path& file, const UserConfiguration& config);
// Set-up's step: load, and when that fails write what is then held (the
// defaults for a damaged file, which is first kept aside as the backup).
// Returns the load's result.
bool loadOrCreateUserConfigurationFile(const std::filesystem::path& file, UserConfiguration& config);

}  // namespace render
