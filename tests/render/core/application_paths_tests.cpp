/*
 * Checks how the renderer's data folder is located, turned into file paths and created on disk.
 * setDataPath derives the paths without needing the folder to exist, createDataDirectories then
 * makes the folder, and setAndCreateDataPath does both steps and leaves the paths empty when
 * creation fails. The tests that touch the disk work inside a temporary folder.
 */
#include "render/application_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/temp_folder.h"

namespace {
TEST(ApplicationPaths, DerivesItsFilesFromTheDataFolder) {
  render::ApplicationPaths paths;
  EXPECT_TRUE(paths.isEmpty());
  // An empty folder has to leave the derived paths empty too; joining the names anyway would give
  // a relative render.json in the working directory.
  paths.setDataPath({});
  EXPECT_TRUE(paths.isEmpty());
  EXPECT_TRUE(paths.userConfigPath.empty());
  paths.setDataPath("/data/native");
  EXPECT_FALSE(paths.isEmpty());
  EXPECT_EQ(paths.gamesPath, "/data/native/games");
  EXPECT_EQ(paths.userConfigPath, "/data/native/render.json");
  EXPECT_EQ(paths.imguiPath, "/data/native/render-imgui.ini");
  EXPECT_EQ(paths.logPath, "/data/native/render.log");
  EXPECT_EQ(paths.uberWarmUpPath, "/data/native/render-uber-warm-up.txt");
}

TEST(ApplicationPaths, LocalAppDataJoinsTheApplicationId) {
  kit::TempFolder dir;
  kit::EnvOverride xdg("XDG_DATA_HOME", dir.path().string());
  EXPECT_EQ(render::localAppDataPath("native"), dir / "native");
  // With XDG_DATA_HOME unset the lookup falls back to .local/share under HOME, so HOME has to
  // point into the temporary folder as well.
  kit::EnvOverride noXdg("XDG_DATA_HOME", std::nullopt);
  kit::EnvOverride home("HOME", dir.path().string());
  EXPECT_EQ(render::localAppDataPath("native"), dir / ".local" / "share" / "native");
}

TEST(ApplicationPaths, CreatesMissingParentsAndAcceptsAnExistingFolder) {
  kit::TempFolder dir;
  render::ApplicationPaths paths;
  paths.setDataPath(dir / "a" / "b" / "native");
  EXPECT_TRUE(render::createDataDirectories(paths));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "native"));
  EXPECT_TRUE(render::createDataDirectories(paths));
}

TEST(ApplicationPaths, UncreatableFolderLeavesTheRendererWithoutOne) {
  kit::TempFolder dir;
  kit::write_file(dir / "file", "x");
  std::filesystem::create_directories(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0500);
  bool root = ::geteuid() == 0;  // root writes anywhere: only the file cases hold
  // The cases are a regular file at the folder's own path, a regular file as its parent, and a
  // parent without write permission.
  struct Case {
    std::filesystem::path folder;
    bool fails;
  } cases[] = {{dir / "file", true}, {dir / "file" / "native", true}, {dir / "locked" / "native", !root}};
  for (const Case& c : cases) {
    render::ApplicationPaths paths;
    testing::internal::CaptureStderr();
    bool created = false;
    EXPECT_NO_THROW(created = paths.setAndCreateDataPath(c.folder));
    // Failure is reported on stderr and through the return value, not by an exception, and success
    // must print nothing.
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(created, !c.fails) << c.folder;
    EXPECT_EQ(paths.isEmpty(), c.fails) << c.folder;
    EXPECT_EQ(errors.empty(), !c.fails) << errors;
  }
  ::chmod((dir / "locked").c_str(), 0700);
}
}  // namespace
