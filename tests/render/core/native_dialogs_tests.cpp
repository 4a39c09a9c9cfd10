#include "render/native_dialogs.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/dialogs.h"
#include "platform/init.h"

namespace {
// Tests run headless: dialogs take scripted answers.
class NativeDialogsTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::set_headless_for_tests(true);
    ASSERT_TRUE(render::NativeDialogs::initialize());
  }
  void TearDown() override {
    platform::dialogs::script({});
    render::NativeDialogs::shutdown();
  }
};

TEST_F(NativeDialogsTest, ScriptedAnswersAndCancel) {
  platform::dialogs::script({{true, {"/packs/a"}}, {false, {}}, {true, {"/x/t.dds", "/x/u.dds"}}, {true, {"/out.json"}}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(render::NativeDialogs::chooseFolder(), "/packs/a");
  EXPECT_EQ(render::NativeDialogs::chooseFileToOpen({{"Textures", "dds,png"}}), "");
  EXPECT_EQ(render::NativeDialogs::chooseFileToOpen({}), "/x/t.dds");
  EXPECT_EQ(render::NativeDialogs::chooseFileToSave({{"Preset", "json"}}), "/out.json");
  EXPECT_EQ(render::NativeDialogs::chooseFolder(), "");  // none left: cancel
  std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("[ZVK] file dialog: choose folder: /packs/a\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[ZVK] file dialog: open file: cancel\n"), std::string::npos) << lines;
  EXPECT_FALSE(render::NativeDialogs::dialogOpen.load());
}

TEST_F(NativeDialogsTest, DialogOpenIsSetWhileShown) {
  // Another thread watches the flag while this one shows a dialog.
  platform::dialogs::script({{true, {"/p"}}});
  std::atomic<bool> seen{false};
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    while (!stop.load())
      if (render::NativeDialogs::dialogOpen.load()) seen = true;
  });
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2000 && !seen.load(); ++i) {
    platform::dialogs::script({{true, {"/p"}}});
    render::NativeDialogs::chooseFolder();
  }
  testing::internal::GetCapturedStderr();
  stop = true;
  watcher.join();
  EXPECT_TRUE(seen.load());
  EXPECT_FALSE(render::NativeDialogs::dialogOpen.load());
}

TEST(LibraryPreload, ShaderCompilerIsLinkedInSoPreloadSucceeds) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(render::preloadShaderCompilerLibraries());
  EXPECT_TRUE(render::preloadShaderCompilerLibraries());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
}  // namespace
