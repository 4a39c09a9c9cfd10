// Native libraries: by absolute path only, exported variables and
// functions, and where the loader looks for a library's own dependencies.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "kit/build_path.h"
#include "kit/temp_folder.h"
#include "platform/library.h"

namespace {

namespace fs = std::filesystem;

using Answer = int (*)();

TEST(Library, ExportedVariablesAndFunctionsAreFoundByName) {
  platform::Library with = platform::Library::open(kit::build_path(ZVK_TEST_LIB_API_ZERO));
  ASSERT_TRUE(with.loaded()) << with.error();
  EXPECT_EQ(with.error(), "");
  auto* version = static_cast<const std::int32_t*>(with.symbol("runtime_api_version"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(*version, 0);
  EXPECT_EQ(reinterpret_cast<Answer>(with.symbol("library_answer"))(), 42);

  platform::Library without = platform::Library::open(kit::build_path(ZVK_TEST_LIB_NO_API));
  ASSERT_TRUE(without.loaded()) << without.error();
  EXPECT_EQ(without.symbol("runtime_api_version"), nullptr);
  EXPECT_EQ(reinterpret_cast<Answer>(without.symbol("library_answer"))(), 7);

  // Moving hands the handle over; the moved-from library is empty.
  platform::Library moved = std::move(without);
  EXPECT_TRUE(moved.loaded());
  EXPECT_FALSE(without.loaded());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(without.symbol("library_answer"), nullptr);
}

TEST(Library, ARelativePathOrAMissingFileIsNotLoadedAndSaysWhy) {
  kit::TempFolder folder;
  fs::copy_file(kit::build_path(ZVK_TEST_LIB_NO_API), folder / "mod.so");
  kit::WorkingFolder here(folder.path());
  // The file is right here, but a relative name is never searched for.
  for (const char* name : {"mod.so", "./mod.so"}) {
    platform::Library lib = platform::Library::open(name);
    EXPECT_FALSE(lib.loaded()) << name;
    EXPECT_NE(lib.error().find("not an absolute path"), std::string::npos) << lib.error();
  }
  platform::Library missing = platform::Library::open(folder / "gone.so");
  EXPECT_FALSE(missing.loaded());
  EXPECT_NE(missing.error().find("gone.so"), std::string::npos) << missing.error();
  EXPECT_EQ(platform::library_suffix(), ".so");
}

TEST(Library, ANeighbourIsFoundThroughOriginButNotInTheCurrentFolder) {
  kit::TempFolder folder;
  const fs::path origin = kit::build_path(ZVK_TEST_LIB_ORIGIN);
  const fs::path neighbour = kit::build_path(ZVK_TEST_LIB_NEIGHBOUR);
  const fs::path no_origin = kit::build_path(ZVK_TEST_LIB_NO_ORIGIN);
  const fs::path cwd_neighbour = kit::build_path(ZVK_TEST_LIB_CWD_NEIGHBOUR);
  // Away from the build folder, beside its neighbour.
  fs::create_directories(folder / "with");
  fs::copy_file(origin, folder / "with" / origin.filename());
  fs::copy_file(neighbour, folder / "with" / neighbour.filename());
  platform::Library found = platform::Library::open(folder / "with" / origin.filename());
  ASSERT_TRUE(found.loaded()) << found.error();
  EXPECT_EQ(reinterpret_cast<Answer>(found.symbol("library_answer"))(), 1234);

  // Without $ORIGIN the neighbour lying in the current folder is not used.
  fs::create_directories(folder / "mods");
  fs::copy_file(no_origin, folder / "mods" / "mod.so");
  fs::copy_file(cwd_neighbour, folder / cwd_neighbour.filename());
  kit::WorkingFolder here(folder.path());
  platform::Library refused = platform::Library::open(folder / "mods" / "mod.so");
  EXPECT_FALSE(refused.loaded());
  EXPECT_NE(refused.error().find(cwd_neighbour.filename().string()), std::string::npos)
      << refused.error();
}

}  // namespace
