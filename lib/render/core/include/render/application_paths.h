#pragma once
// The renderer's data folder and the files it keeps there.
#include <filesystem>
#include <string_view>

namespace render {

inline constexpr std::string_view kGamesFolderName = "games";
inline constexpr std::string_view kUserConfigurationFileName = "render.json";
inline constexpr std::string_view kInspectorLayoutFileName = "render-imgui.ini";
inline constexpr std::string_view kLogFileName = "render.log";
inline constexpr std::string_view kUberWarmUpFileName = "render-uber-warm-up.txt";

struct ApplicationPaths {
  std::filesystem::path dataPath;
  std::filesystem::path gamesPath;
  std::filesystem::path userConfigPath;  // "render.json"
  std::filesystem::path imguiPath;       // "render-imgui.ini"
  std::filesystem::path logPath;         // "render.log"
  // The driver and build whose uber shaders a warm-up put in the driver's
  // shader cache: "render-uber-warm-up.txt".
  std::filesystem::path uberWarmUpPath;

  // Stores the folder; when it is not empty, derives the other paths from it.
  void setDataPath(const std::filesystem::path& folder);
  bool isEmpty() const { return dataPath.empty(); }
  // Set-up's step: sets the folder and creates it. A folder that cannot be
  // created leaves the paths empty, so the renderer runs without one.
  bool setAndCreateDataPath(const std::filesystem::path& folder);
};

// The per-user data folder joined with the application id ("native" for the
// renderer); empty when the platform knows no such folder.
std::filesystem::path localAppDataPath(std::string_view applicationId);

// True when the data folder exists as a directory, creating it with its
// parents when missing. Never throws: a file-system error prints one line on
// standard error and gives false.
bool createDataDirectories(const ApplicationPaths& paths);

}  // namespace render
