/*
 * Checks the editor's textures tab against a fake cache that notes its calls as lines of text,
 * with file dialogs answered from a script. Pressed buttons become posted actions, and the answers
 * are used up in the order the dialogs ask. Most tests draw the tab alone through the fixture; the
 * last one puts it into the whole editor to check that its dialog opens with the present lock
 * free. The dialog observer and the stderr capture outlive a test unless they are taken out at its
 * end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_test_context.h"
#include "fake_texture_cache.h"
#include "imgui_frames.h"
#include "platform/dialogs.h"
#include "platform/init.h"
#include "render/game_editor.h"
#include "render/game_editor_textures.h"
#include "render/inspector.h"
#include "render/vi_registers.h"
#include "render/workload.h"

namespace {

using inspector_test::FakeTextureCache;
using inspector_test::ImGuiFrames;
using Answer = platform::dialogs::Result;

const Answer kCancel{false, {}};
Answer chosen(const char* path) { return {true, {path}}; }

// The tab over a fake cache, with scripted dialogs whose kinds and filters
// are noted as they are asked.
struct TexturesTabFixture : ::testing::Test {
  ImGuiFrames imgui{ImVec2(1400, 400)};
  FakeTextureCache cache;
  std::filesystem::path dumpFolder;
  // Filled from the start, so that a test can see whether an action emptied the set.
  std::set<std::uint64_t> dumpedHashes{1, 2, 3};
  std::vector<std::string> dialogs;
  std::string text;

  TexturesTabFixture() {
    platform::set_headless_for_tests(true);
    // The observer turns each dialog into one string, such as "open file [TPZ Files: tpz]", in the
    // order asked. It holds this fixture's address, so the destructor must take it out.
    platform::dialogs::observe_script([this](std::string_view kind, std::span<const platform::dialogs::Filter> filters) {
      std::string asked(kind);
      for (const auto& f : filters) asked += " [" + f.name + ": " + f.extensions + "]";
      dialogs.push_back(asked);
    });
    testing::internal::CaptureStderr();  // the scripted dialogs' lines
    imgui.park();
    imgui.frame({});
  }
  // The capture must end here, as GoogleTest allows one stderr capture at a time; the observer and
  // the remaining answers are dropped so that they do not reach the next test.
  ~TexturesTabFixture() override {
    testing::internal::GetCapturedStderr();
    platform::dialogs::observe_script({});
    platform::dialogs::script({});
  }
  render::TexturesTabTargets targets() { return {&cache, &dumpFolder, &dumpedHashes}; }
  ImGuiFrames::Body body() {
    return [this] {
      ImGui::LogToBuffer(0);
      render::drawTexturesTab(targets());
      text = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    };
  }
  ImGuiID id(const std::string& label) { return imgui.id("Test", {}, label); }
  bool click(const std::string& label) { return imgui.clickItem(id(label), body()); }
  // Moves the mouse over the window in search of the item and draws frames meanwhile, so text is
  // renewed too.
  bool shown(const std::string& label) { return imgui.find(id(label), body()).has_value(); }
  // hoveredDisabled() speaks of the item under the mouse, so shown() has to run first; a hidden
  // item counts as not enabled.
  bool enabled(const std::string& label) { return shown(label) && !imgui.hoveredDisabled(); }
  bool says(const std::string& line) const { return text.find(line) != std::string::npos; }
  // What the posted actions did, once they ran.
  void act(const render::TexturesTabPresses& presses) {
    // Skips the drawing, so that presses no single frame of clicking could combine reach the
    // action code together.
    render::actOnTexturesTab(targets(), presses);
    render::inspectorActions().runPending();
  }
};

const std::string kPackDialog = "open file [TPZ Files: tpz]";

TEST_F(TexturesTabFixture, TheFirstOfTheRowWinsAndLoadPacksGoesBeforeLoadDirectories) {
  struct Case {
    const char* name;
    render::TexturesTabPresses presses;
    std::vector<Answer> answers;
    std::vector<std::string> dialogs;
    std::vector<std::string> calls;
  };
  // The first four presses are the row: load pack, load directory, save, dumping, of which one
  // acts. With all eight set, a.tpz answers the row's load pack, b.tpz and the cancel answer Load
  // packs, and Load directories asks nothing; the two removals run in between.
  const std::vector<Case> cases = {
      {"every button",
       {true, true, true, true, true, true, true, true},
       {chosen("/p/a.tpz"), chosen("/p/b.tpz"), kCancel},
       {kPackDialog, kPackDialog, kPackDialog},
       {"load /p/a.tpz", "drop unused", "unload", "load all /p/b.tpz"}},
      {"directory before save and dumping",
       {false, true, true, true, false, false, false, false},
       {chosen("/p/folder")},
       {"choose folder"},
       {"load /p/folder"}},
      {"save before dumping", {false, false, true, true, false, false, false, false}, {}, {}, {"save"}},
      {"load directories alone",
       {false, false, false, false, false, false, false, true},
       {chosen("/p/x"), chosen("/p/y"), kCancel},
       {"choose folder", "choose folder", "choose folder"},
       {"load all /p/x /p/y"}},
      {"nothing pressed", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    cache.packCalls.clear();
    dialogs.clear();
    platform::dialogs::script(c.answers);
    act(c.presses);
    EXPECT_EQ(dialogs, c.dialogs) << c.name;
    EXPECT_EQ(cache.packCalls, c.calls) << c.name;
    // Starting to dump would ask for a folder and empty the set, so both staying as they were
    // shows that it did not run in any case.
    EXPECT_TRUE(dumpFolder.empty()) << c.name;
    EXPECT_EQ(dumpedHashes.size(), 3u) << c.name;
  }
}

TEST_F(TexturesTabFixture, LoadPacksAsksUntilCancelledAndLoadsInTheOrderChosen) {
  // Two choices and the cancel use up three answers. The packs go to the cache in one call, b
  // before a as chosen and not sorted.
  platform::dialogs::script({chosen("/p/b.tpz"), chosen("/p/a.tpz"), kCancel, chosen("/p/left.tpz")});
  ASSERT_TRUE(click("Load packs"));
  EXPECT_EQ(dialogs, (std::vector<std::string>{kPackDialog, kPackDialog, kPackDialog}));
  EXPECT_EQ(cache.packCalls, (std::vector<std::string>{"load all /p/b.tpz /p/a.tpz"}));
  // The answer after the cancel was never asked for.
  EXPECT_EQ(platform::dialogs::open_file().paths, (std::vector<std::filesystem::path>{"/p/left.tpz"}));

  // Cancelled at the first dialog: nothing is loaded.
  cache.packCalls.clear();
  platform::dialogs::script({kCancel});
  ASSERT_TRUE(click("Load packs"));
  EXPECT_TRUE(cache.packCalls.empty());
}

TEST_F(TexturesTabFixture, ACancelledLoadPackOrLoadDirectoryDoesNothing) {
  // A cancelled answer holds no path, so each action must stop before it calls the cache.
  platform::dialogs::script({kCancel, kCancel});
  ASSERT_TRUE(click("Load pack"));
  ASSERT_TRUE(click("Load directory"));
  EXPECT_EQ(dialogs, (std::vector<std::string>{kPackDialog, "choose folder"}));
  EXPECT_TRUE(cache.packCalls.empty());
}

TEST_F(TexturesTabFixture, ACancelledStartDumpingEmptiesTheDumpedSetAndKeepsItsLabel) {
  platform::dialogs::script({kCancel});
  ASSERT_TRUE(click("Start dumping textures"));
  // The set is emptied even though no folder was chosen. The label follows the folder: empty means
  // Start, set means Stop.
  EXPECT_TRUE(dumpFolder.empty());
  EXPECT_TRUE(dumpedHashes.empty());
  EXPECT_TRUE(shown("Start dumping textures"));
  EXPECT_FALSE(shown("Stop dumping textures"));

  dumpedHashes = {7};
  platform::dialogs::script({chosen("/dumps")});
  ASSERT_TRUE(click("Start dumping textures"));
  EXPECT_EQ(dumpFolder, "/dumps");
  EXPECT_TRUE(dumpedHashes.empty());
  EXPECT_FALSE(shown("Start dumping textures"));

  // Stopping asks nothing and keeps what was dumped.
  dumpedHashes = {7};
  dialogs.clear();
  ASSERT_TRUE(click("Stop dumping textures"));
  EXPECT_TRUE(dumpFolder.empty());
  EXPECT_EQ(dumpedHashes, (std::set<std::uint64_t>{7}));
  EXPECT_TRUE(dialogs.empty());
  EXPECT_TRUE(shown("Start dumping textures"));
}

TEST_F(TexturesTabFixture, TheDefaultsAndButtonsFollowHowThePacksWereLoaded) {
  struct Case {
    const char* name;
    std::vector<std::filesystem::path> paths;
    bool singleDirectory;
    render::TextureOperation operation;
    bool editable, warnings, onlyDirectoryLine, removeUnused, unload;
  };
  using Op = render::TextureOperation;
  // One folder can be edited and cleaned of unused entries; with two packs the fields are disabled
  // and a line says why, but unloading stays. Auto and Stall each bring both warnings, Stream
  // none.
  const std::vector<Case> cases = {
      {"no pack", {}, false, Op::Stream, false, false, false, false, false},
      {"one folder", {"/packs/one"}, true, Op::Stream, true, false, false, true, true},
      {"one folder, Auto", {"/packs/one"}, true, Op::Auto, true, true, false, true, true},
      {"two packs, Stall", {"/packs/one", "/packs/two.tpz"}, false, Op::Stall, false, true, true, false, true},
  };
  for (const Case& c : cases) {
    cache.paths = c.paths;
    cache.singleDirectory = c.singleDirectory;
    cache.defaultOperation = c.operation;
    imgui.park();
    imgui.frame(body());
    for (const auto& path : c.paths)
      EXPECT_TRUE(says("Texture replacement path: " + path.string())) << c.name << "\n" << text;
    EXPECT_EQ(shown("Default Shift"), !c.paths.empty()) << c.name;
    // Asked only when there is a pack, because enabled() also says false for a hidden field.
    if (!c.paths.empty()) {
      EXPECT_EQ(enabled("Default Shift"), c.editable) << c.name;
      EXPECT_EQ(enabled("Default Operation"), c.editable) << c.name;
    }
    EXPECT_EQ(says("Operation modes other than 'Stream' are not good for performance."), c.warnings) << c.name;
    EXPECT_EQ(says("Only set this if you know what you're doing!"), c.warnings) << c.name;
    EXPECT_EQ(says("Properties can only be edited when loading a texture pack as a single directory."),
              c.onlyDirectoryLine)
        << c.name;
    EXPECT_EQ(shown("Remove unused entries"), c.removeUnused) << c.name;
    EXPECT_EQ(shown("Unload textures"), c.unload) << c.name;
    EXPECT_TRUE(shown("Load directories")) << c.name;
  }
}

// The filters a save keeps but loading passes by are named where the pack
// is edited, and only there.
TEST_F(TexturesTabFixture, FiltersLoadingLeavesOutAreSaid) {
  const struct {
    const char* name;
    bool singleDirectory;
    std::vector<std::string> leftOut;
    bool said;
  } cases[] = {
      {"a folder with two left out", true, {"t/*", "t/*zz*7"}, true},
      {"a folder with none left out", true, {}, false},
      {"two packs", false, {"t/*"}, false},
  };
  // Two filters in a single folder give the sentence with the count 2 and the first filter as its
  // example. The third case has a filter left out too, but two packs cannot be edited, so nothing
  // is said.
  for (const auto& c : cases) {
    cache.singleDirectory = c.singleDirectory;
    cache.leftOut = c.leftOut;
    imgui.park();
    imgui.frame(body());
    EXPECT_EQ(says("2 filters are kept on saving but left out when the pack loads, such as 't/*'."), c.said)
        << c.name << "\n" << text;
    EXPECT_EQ(says("left out when the pack loads"), c.said) << c.name;
  }
}

TEST_F(TexturesTabFixture, AChosenOperationReachesTheDatabaseAndBringsItsWarnings) {
  cache.defaultShift = render::TextureShift::Auto;  // no entry of the combo: an empty box
  imgui.frame(body());
  EXPECT_FALSE(says("{ None }") || says("{ Half }")) << text;
  EXPECT_TRUE(says("{ Stream } Default Operation")) << text;
  EXPECT_FALSE(says("Operation modes other than"));
  ASSERT_TRUE(click("Default Operation"));
  ASSERT_TRUE(imgui.clickItem(imgui.id("##Combo_", {}, "Stall"), body()));
  EXPECT_EQ(cache.packCalls, (std::vector<std::string>{"operation 2"}));
  imgui.park();
  imgui.frame(body());
  EXPECT_TRUE(says("Operation modes other than 'Stream' are not good for performance.")) << text;
  EXPECT_TRUE(says("{ Stall } Default Operation")) << text;
  // Auto, outside the list, shows an empty box and the warnings.
  cache.defaultOperation = render::TextureOperation::Auto;
  imgui.frame(body());
  for (const char* name : {"{ Preload }", "{ Stream }", "{ Stall }"}) EXPECT_FALSE(says(name)) << text;
  EXPECT_TRUE(says("Only set this if you know what you're doing!")) << text;

  // The shift combo offers None and Half only.
  ASSERT_TRUE(click("Default Shift"));
  // Half being found shows that the list is open, which gives the missing Auto its meaning.
  EXPECT_TRUE(imgui.find(imgui.id("##Combo_", {}, "Half"), body()).has_value());
  EXPECT_FALSE(imgui.find(imgui.id("##Combo_", {}, "Auto"), body()).has_value());
}

// The tab inside the editor's window: its dialog waits for the frame's end
// and runs with the present stage's lock free.
TEST(TexturesTabInTheEditor, ItsDialogRunsOnceTheFrameHasLetTheLockGo) {
  platform::set_headless_for_tests(true);
  inspector_test::EditorTestContext editor;
  editor.inspector = std::make_unique<render::Inspector>(nullptr, nullptr, 7u, nullptr);
  // Without a settings file, the window's place does not depend on an earlier run.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().DisplaySize = ImVec2(1200, 600);
  editor.opened = true;
  FakeTextureCache cache;
  std::filesystem::path dumpFolder;
  std::set<std::uint64_t> dumped{5};
  render::GameEditorContext& context = editor.context;
  context.textureCache = &cache;
  context.textureDumpFolder = &dumpFolder;
  context.dumpedTextureHashes = &dumped;
  render::VIRegisters vi;
  render::Workload workload;
  const render::EditorViewport viewport{0, 0, 1200, 600, 1.0f};

  bool lockFree = false;
  // Runs at the moment the dialog is asked for; another thread tries the lock, as its holder may
  // not.
  platform::dialogs::observe_script([&](std::string_view, std::span<const platform::dialogs::Filter>) {
    std::thread other([&] {
      lockFree = editor.presentMutex.try_lock();
      if (lockFree) editor.presentMutex.unlock();
    });
    other.join();
  });
  platform::dialogs::script({chosen("/dumps")});
  testing::internal::CaptureStderr();
  ImGuiIO& io = ImGui::GetIO();
  auto frame = [&] { ASSERT_TRUE(render::drawGameEditor(context, vi, workload, viewport)); };
  io.MousePos = ImVec2(-10, -10);
  for (int i = 0; i < 3; ++i) frame();  // the window fits itself to its contents
  const ImGuiWindow* window = ImGui::FindWindowByName("Game editor");
  ASSERT_NE(window, nullptr);
  // The ID is built along window, tab bar, tab and label. No tab is clicked first, so Textures has
  // to be the selected one.
  const ImGuiID button =
      ImHashStr("Start dumping textures", 0, ImHashStr("Textures", 0, ImHashStr("##tabs", 0, window->ID)));
  bool clicked = false;
  // Position and size are read anew at each step, because the window may refit itself while frames
  // are drawn.
  for (float y = window->Pos.y; y < window->Pos.y + window->Size.y && !clicked; y += 4.0f) {
    for (float x = window->Pos.x + 4.0f; x < window->Pos.x + window->Size.x && !clicked; x += 12.0f) {
      io.MousePos = ImVec2(x, y);
      frame();
      if (ImGui::GetCurrentContext()->HoveredId != button) continue;
      io.MouseDown[0] = true;
      frame();
      io.MouseDown[0] = false;
      frame();
      clicked = true;
    }
  }
  // Cleaned up before the checks, since a failing ASSERT_TRUE leaves the test at once and the
  // observer refers to its locals.
  testing::internal::GetCapturedStderr();
  platform::dialogs::observe_script({});
  ASSERT_TRUE(clicked) << "no \"Start dumping textures\" in the editor's Textures tab";
  EXPECT_TRUE(lockFree);
  EXPECT_EQ(dumpFolder, "/dumps");
  EXPECT_TRUE(dumped.empty());
  // The inspector goes while the cache, folder and set that the context points to still exist;
  // they were declared after the editor and would be destroyed before it.
  editor.inspector.reset();
}

}  // namespace
