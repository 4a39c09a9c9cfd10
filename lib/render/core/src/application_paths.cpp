/*
 * Derives the file locations from one data folder and makes sure that folder exists.
 * setAndCreateDataPath fills in the paths first, then has createDataDirectories check or make the
 * folder, and goes back to default paths if that fails.
 */
#include "render/application_paths.h"

#include <cstdio>
#include <system_error>

#include "platform/fs.h"

namespace render {

void ApplicationPaths::setDataPath(const std::filesystem::path& folder) {
  dataPath = folder;
  // An empty folder changes only dataPath; the derived paths keep the values they had.
  if (folder.empty()) return;
  gamesPath = folder / kGamesFolderName;
  userConfigPath = folder / kUserConfigurationFileName;
  imguiPath = folder / kInspectorLayoutFileName;
  logPath = folder / kLogFileName;
  uberWarmUpPath = folder / kUberWarmUpFileName;
}

bool ApplicationPaths::setAndCreateDataPath(const std::filesystem::path& folder) {
  setDataPath(folder);
  if (isEmpty()) return false;
  if (createDataDirectories(*this)) return true;
  *this = ApplicationPaths();
  return false;
}

std::filesystem::path localAppDataPath(std::string_view applicationId) {
  std::filesystem::path root = platform::fs::local_app_data();
  if (root.empty()) return {};
  return root / applicationId;
}

bool createDataDirectories(const ApplicationPaths& paths) {
  if (paths.dataPath.empty()) return false;
  std::error_code ec;
  auto status = std::filesystem::status(paths.dataPath, ec);
  // A missing folder may be reported through ec as well. That is the normal first run and must
  // reach create_directories below, so only other errors end here.
  if (ec && !platform::fs::is_not_found(ec)) {
    std::fprintf(stderr, "[ZVK] status of the data folder %s failed: %s\n", paths.dataPath.c_str(),
                 ec.message().c_str());
    return false;
  }
  if (std::filesystem::is_directory(status)) return true;
  if (std::filesystem::exists(status)) {
    std::fprintf(stderr, "[ZVK] the data folder %s is not a folder\n", paths.dataPath.c_str());
    return false;
  }
  // Makes missing parent folders too, and clears ec on success, so a not-found error left by
  // status cannot look like a failure here.
  std::filesystem::create_directories(paths.dataPath, ec);
  if (ec) {
    std::fprintf(stderr, "[ZVK] create_directories of the data folder %s failed: %s\n", paths.dataPath.c_str(),
                 ec.message().c_str());
    return false;
  }
  return true;
}

}  // namespace render
