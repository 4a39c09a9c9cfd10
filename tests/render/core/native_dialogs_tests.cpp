/*
 * Runs the folder, open-file and save-file choosers against a scripted dialog layer and checks the
 * returned paths, the log lines on stderr, the open flag and the filters the layer receives. The
 * fixture initializes the dialogs before each of its tests and empties the script afterwards. A
 * fixture test installs its answers, captures stderr, makes the calls and then reads or drops the
 * captured text. The last two tests need no dialogs: they check filter text that cannot be
 * converted and the shader compiler preload.
 */
#include "render/native_dialogs.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/dialogs.h"
#include "platform/init.h"
#include "render/widen_utf8.h"

namespace {
// Tests run headless: dialogs take scripted answers.
class NativeDialogsTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::set_headless_for_tests(true);
    // A fatal failure here makes the framework skip the test body, while TearDown still runs.
    ASSERT_TRUE(render::NativeDialogs::initialize());
  }
  void TearDown() override {
    // Emptying the script keeps answers one test left unused from being taken by the next.
    platform::dialogs::script({});
    render::NativeDialogs::shutdown();
  }
};

TEST_F(NativeDialogsTest, ScriptedAnswersAndCancel) {
  // Each answer is an accepted flag with its paths, and calls take them in order: folder accepted,
  // open cancelled, open with two paths, save accepted.
  platform::dialogs::script({{true, {"/packs/a"}}, {false, {}}, {true, {"/x/t.dds", "/x/u.dds"}}, {true, {"/out.json"}}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(render::NativeDialogs::chooseFolder(), "/packs/a");
  EXPECT_EQ(render::NativeDialogs::chooseFileToOpen({{"Textures", "dds,png"}}), "");
  // Two paths were scripted but a single one is returned, the first.
  EXPECT_EQ(render::NativeDialogs::chooseFileToOpen({}), "/x/t.dds");
  EXPECT_EQ(render::NativeDialogs::chooseFileToSave({{"Preset", "json"}}), "/out.json");
  EXPECT_EQ(render::NativeDialogs::chooseFolder(), "");  // none left: cancel
  std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("[ZVK] file dialog: choose folder: /packs/a\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[ZVK] file dialog: open file: cancel\n"), std::string::npos) << lines;
  EXPECT_FALSE(render::NativeDialogs::dialogOpen.load());
}

TEST_F(NativeDialogsTest, DialogOpenIsSetWhileShown) {
  // The scripted dialog stays up until another thread has seen the flag.
  std::atomic<bool> seen{false};
  platform::dialogs::observe_script([&](std::string_view, std::span<const platform::dialogs::Filter>) {
    std::thread watcher([&] {
      // The bounded loop turns a flag that is not set into a failed expectation instead of a hang.
      for (int i = 0; i < 100000 && !seen.load(); ++i)
        if (render::NativeDialogs::dialogOpen.load()) seen = true;
    });
    // Joining inside the observer holds the dialog call up until the watcher has finished, so the
    // flag must already be set when the observer runs.
    watcher.join();
  });
  platform::dialogs::script({{true, {"/p"}}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(render::NativeDialogs::chooseFolder(), "/p");
  testing::internal::GetCapturedStderr();
  // The observer refers to the local `seen`, so it is removed before that variable goes away.
  platform::dialogs::observe_script({});
  EXPECT_TRUE(seen.load());
  EXPECT_FALSE(render::NativeDialogs::dialogOpen.load());
}

TEST_F(NativeDialogsTest, FiltersReachTheDialogAsTheyWereWritten) {
  // Two, three and four-byte forms survive the trip to the wide form and back.
  const render::FileFilter pictures("Bilder \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x96\xBC", "dds,png");
  EXPECT_EQ(pictures.name, u"Bilder \u00E9 \u20AC \U0001F5BC");
  EXPECT_EQ(pictures.pattern, u"dds,png");
  std::vector<std::pair<std::string, std::vector<platform::dialogs::Filter>>> asked;
  platform::dialogs::observe_script([&](std::string_view kind, std::span<const platform::dialogs::Filter> filters) {
    // The span does not own its filters, so they are copied for the checks after the calls.
    asked.emplace_back(std::string(kind), std::vector<platform::dialogs::Filter>(filters.begin(), filters.end()));
  });
  platform::dialogs::script({{false, {}}, {false, {}}, {false, {}}});
  testing::internal::CaptureStderr();
  render::NativeDialogs::chooseFileToOpen({pictures, {"TPZ Files", "tpz"}});
  render::NativeDialogs::chooseFileToSave({{"BIN Files", "bin"}});
  render::NativeDialogs::chooseFolder();
  testing::internal::GetCapturedStderr();
  platform::dialogs::observe_script({});
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].first, "open file");
  ASSERT_EQ(asked[0].second.size(), 2u);
  EXPECT_EQ(asked[0].second[0].name, "Bilder \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x96\xBC");
  EXPECT_EQ(asked[0].second[0].extensions, "dds,png");
  EXPECT_EQ(asked[0].second[1].name, "TPZ Files");
  EXPECT_EQ(asked[1].first, "save file");
  ASSERT_EQ(asked[1].second.size(), 1u);
  EXPECT_EQ(asked[1].second[0].extensions, "bin");
  EXPECT_EQ(asked[2].first, "choose folder");
  EXPECT_TRUE(asked[2].second.empty());
}

TEST(FileFilter, AnInvalidTextThrowsTheConversionsError) {
  // The first pair has a bad name, a continuation byte with no lead byte; the second has a bad
  // pattern that stops two bytes into a three-byte form.
  for (const auto& [name, pattern] : {std::pair{"\x80", "tpz"}, std::pair{"TPZ Files", "tp\xE2\x82"}}) {
    try {
      render::FileFilter filter(name, pattern);
      ADD_FAILURE() << "no error for " << name << " / " << pattern;
    } catch (const win32::Utf8ConversionException& e) {
      EXPECT_EQ(e.errorCode(), win32::kNoUnicodeTranslation);
      EXPECT_STREQ(e.what(), "Invalid UTF-8 sequence found in input string.");
    }
  }
}

TEST(LibraryPreload, ShaderCompilerIsLinkedInSoPreloadSucceeds) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(render::preloadShaderCompilerLibraries());
  // The second call checks that preloading can be repeated, and the empty stderr that neither call
  // logs.
  EXPECT_TRUE(render::preloadShaderCompilerLibraries());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
}  // namespace
