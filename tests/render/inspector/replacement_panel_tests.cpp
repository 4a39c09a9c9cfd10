/*
 * Checks the replacement panel, the debugger view that embeds it and the file dumps, with a fake
 * texture cache and scripted dialog answers in place of real packs and file choosers. The panel
 * tests draw into a headless ImGui window, capture the text it shows and click items by id, then
 * look at what the fake cache recorded. Scripted answers stay queued until a dialog asks for one,
 * so an unused answer shows that no dialog was opened.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "fake_texture_cache.h"
#include "imgui_frames.h"
#include "platform/dialogs.h"
#include "render/debugger_dumps.h"
#include "render/debugger_state.h"
#include "render/framebuffer_tracker.h"
#include "render/presets.h"
#include "render/replacement_panel.h"
#include "render/vi_registers.h"
#include "render/workload.h"

namespace {

using inspector_test::FakeTextureCache;
using inspector_test::ImGuiFrames;

constexpr std::uint64_t kHash = 0x1234;

// Builds a pack's entry for kHash. Only the path varies, which lets a test with several packs tell
// whose entry is shown.
render::ResolvedReplacement entry(const std::string& path) {
  render::ResolvedReplacement r;
  r.hash = kHash;
  r.path = path;
  r.shift = render::TextureShift::Half;
  r.operation = render::TextureOperation::Stall;
  return r;
}

struct PanelFixture : ::testing::Test {
  ImGuiFrames imgui{ImVec2(900, 400)};
  FakeTextureCache cache;
  render::TextureShift newShift = render::TextureShift::Auto;
  std::string text;

  PanelFixture() {
    imgui.park();
    // Ids are seeded from the "Test" window, which has to exist before id() is called. Some tests
    // click without drawing a frame of their own first, and the seed would then be 0.
    imgui.frame({});
  }
  // Whether the item can be hovered and is not disabled.
  bool enabled(const std::string& label) {
    // find returns with the mouse still on the item, so the disabled flag read next belongs to
    // that item. An item that is never hovered counts as not enabled.
    if (!imgui.find(id(label), body())) return false;
    return !imgui.hoveredDisabled();
  }
  ImGuiFrames::Body body() {
    return [this] {
      // Logging collects the text of the widgets drawn from here on. Each frame overwrites `text`,
      // so after a click it holds what the last frame showed.
      ImGui::LogToBuffer(0);
      render::drawReplacementPanel(render::ReplacementPopupIds{&cache}, kHash, newShift);
      // The text must be copied before LogFinish, which clears the buffer.
      text = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    };
  }
  ImGuiID id(const std::string& label) { return imgui.id("Test", {}, label); }
  bool click(const std::string& label) { return imgui.clickItem(id(label), body()); }
  bool popupOpen(const char* name) {
    // A popup's id is its name hashed under the window's id, the same as for an item, so id()
    // serves for both.
    for (const ImGuiPopupData& p : ImGui::GetCurrentContext()->OpenPopupStack)
      if (p.PopupId == id(name)) return true;
    return false;
  }
};

TEST_F(PanelFixture, ShowsAndCopiesTheHash) {
  imgui.frame(body());
  // The hash is padded to 16 digits. The clipboard gets the same digits without the 0x.
  EXPECT_NE(text.find("Hash: 0x0000000000001234"), std::string::npos) << text;
  EXPECT_EQ(text.find("Replacement:"), std::string::npos);  // no pack holds it
  ASSERT_TRUE(click("Copy hash"));
  EXPECT_STREQ(ImGui::GetClipboardText(), "0000000000001234");
}

TEST_F(PanelFixture, TwoPacksAllowNoEditing) {
  cache.singleDirectory = false;
  cache.paths = {"/packs/one", "/packs/two"};
  cache.packs = {{{kHash, entry("first.png")}}, {{kHash, entry("second.png")}}};
  imgui.frame(body());
  // The last loaded pack's entry is the one shown.
  EXPECT_NE(text.find("Replacement: second.png"), std::string::npos) << text;
  EXPECT_NE(text.find("Properties can only be edited when loading a texture pack as a single directory."),
            std::string::npos);
  // The combos are disabled: they cannot even be hovered.
  EXPECT_TRUE(imgui.find(id("Shift"), body()));
  // The find above succeeded, so a false here comes from the disabled flag and not from a combo
  // that was missed.
  EXPECT_FALSE(enabled("Shift"));
  EXPECT_FALSE(enabled("Operation"));
  imgui.park();
  ASSERT_TRUE(click("Replace"));
  EXPECT_TRUE(popupOpen("Replace directory only"));
  // WasActive is set at the start of a frame from the frame before, so one more frame is run
  // before the modal's flag is read.
  imgui.frame(body());
  const ImGuiWindow* modal = ImGui::FindWindowByName("Replace directory only");
  ASSERT_NE(modal, nullptr);
  EXPECT_TRUE(modal->WasActive);
  EXPECT_TRUE(cache.replaced.empty());
}

TEST_F(PanelFixture, OneDirectoryPackEditsItsEntry) {
  cache.packs = {{{kHash, entry("first.png")}}};
  imgui.frame(body());
  EXPECT_EQ(text.find("Properties can only"), std::string::npos);
  EXPECT_TRUE(enabled("Shift"));
  EXPECT_TRUE(enabled("Operation"));
}

TEST_F(PanelFixture, AnOldDatabaseRefusesReplacement) {
  cache.hashVersion = 4;
  // This answer must survive the refused attempt, because the second click below takes it without
  // a new script.
  platform::dialogs::script({{true, {"/packs/one/a.png"}}});
  ASSERT_TRUE(click("Replace"));
  EXPECT_TRUE(popupOpen("Replace outdated"));
  EXPECT_TRUE(cache.replaced.empty());
  // The scripted answer was not taken: a version 5 database asks for it.
  cache.hashVersion = 5;
  // The button is inside the modal, so its id is seeded from that window. The part after ## is not
  // displayed but does belong to the hash.
  ASSERT_TRUE(imgui.clickItem(imgui.id("Replace outdated", {}, "Close##replaceOutdated"), body()));
  EXPECT_FALSE(popupOpen("Replace outdated"));
  ASSERT_TRUE(click("Replace"));
  ASSERT_EQ(cache.replaced.size(), 1u);
  EXPECT_EQ(cache.replaced[0].path, "a.png");
  EXPECT_EQ(cache.replaced[0].shift, render::TextureShift::Auto);
}

TEST_F(PanelFixture, ChosenFilesArePackRelative) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "replacement_panel";
  std::filesystem::create_directories(root / "pack");
  cache.paths = {root / "pack"};
  newShift = render::TextureShift::None;
  // One answer for each click below: a file outside the pack, then a cancel. The file is never
  // created, since only its path counts.
  platform::dialogs::script({{true, {root / "other" / "wall.png"}}, {false, {}}});
  ASSERT_TRUE(click("Replace"));
  ASSERT_EQ(cache.replaced.size(), 1u);
  // From <temp>/replacement_panel/pack, the path to other/wall.png goes up one level and back
  // down.
  EXPECT_EQ(cache.replaced[0].path, "../other/wall.png");
  EXPECT_EQ(cache.replaced[0].shift, render::TextureShift::None);
  ASSERT_TRUE(click("Replace"));  // cancelled
  EXPECT_EQ(cache.replaced.size(), 1u);
  EXPECT_FALSE(popupOpen("Replace error"));

  EXPECT_EQ(render::packRelativePath(root / "pack" / "a" / "b.dds", root / "pack"), "a/b.dds");
  std::filesystem::remove_all(root);
}

// The shift a tile's replacement gets follows the call's filtering.
TEST(ReplacementFromTheDebugger, TilesOfFilteredCallsGetTheAutomaticShift) {
  struct Case {
    const char* name;
    std::uint32_t otherModeH;
    render::TextureShift shift;
  };
  // The copy mode row has the same filter bits as the bilinear one, so the added bits at 20 alone
  // turn the automatic shift off.
  const Case cases[] = {
      {"bilinear", 2u << 12, render::TextureShift::Auto},
      {"point sampled", 0, render::TextureShift::None},
      {"copy mode", (2u << 12) | (2u << 20), render::TextureShift::None},
  };
  for (const Case& c : cases) {
    // A context per case keeps open nodes and popups of one case from reaching the next.
    ImGuiFrames imgui{ImVec2(900, 1400)};
    imgui.park();
    render::Workload w;
    // The workload keeps its counts apart from its vectors, so both are set at each level: one
    // pair, one projection, one call, one tile.
    w.framebufferPairs.resize(1);
    w.framebufferPairCount = 1;
    w.framebufferPairs[0].projections.resize(1);
    w.framebufferPairs[0].projectionCount = 1;
    w.framebufferPairs[0].projections[0].kind = render::Projection::Rectangle;
    w.framebufferPairs[0].projections[0].drawCalls.resize(1);
    w.framebufferPairs[0].projections[0].drawCallCount = 1;
    render::DrawCall& call = w.framebufferPairs[0].projections[0].drawCalls[0];
    call.otherModeH = c.otherModeH;
    call.tileCount = 1;
    w.drawCallCount = 1;
    w.drawTiles.resize(1);
    w.drawTiles[0].hash = kHash;
    w.rdpTiles.resize(1);
    render::DebuggerState debug;
    // Preselects the tile and asks for the call to be opened, so the panel is reached without
    // clicking through the tree.
    debug.selectedTileIndex = 0;
    debug.openSelectedCall = true;
    FakeTextureCache cache;
    render::VIRegisters vi;
    render::FramebufferTracker tracker;
    render::DrawCallAttributes attributes;
    bool create = false;
    auto body = [&] { debug.draw(vi, w, tracker, &cache, attributes, create); };
    // The id below is computed before clickItem runs its frames, so the debugger window must
    // already exist to seed it.
    imgui.frame(body);
    platform::dialogs::script({{true, {"/packs/one/t.png"}}});
    // The scopes are hashed from left to right and must follow the order in which the debugger
    // pushes its ids, the tile's child scope last.
    ASSERT_TRUE(imgui.clickItem(imgui.id("##debugger", {0, 0, 0, 0, std::string("##tile")}, "Replace"), body)) << c.name;
    ASSERT_EQ(cache.replaced.size(), 1u) << c.name;
    EXPECT_EQ(cache.replaced[0].shift, c.shift) << c.name;
  }
}

TEST(DebuggerDumps, TmemDumpsOpenADialogOnlyForKnownTextures) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "debugger_dumps";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  FakeTextureCache cache;
  cache.tmem[7] = {9, 8, 7};
  platform::dialogs::script({{true, {dir / "a.bin"}}});
  render::dumpTextureTMEM(cache, 99, 1);  // unknown: no dialog, no file
  EXPECT_FALSE(std::filesystem::exists(dir / "a.bin"));
  render::dumpTextureTMEM(cache, 7, 1);  // takes the answer the first one left
  std::ifstream in(dir / "a.bin", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "\x09\x08\x07");

  // A file that cannot be created is named, with the reason, on one line.
  const std::filesystem::path unwritable = dir / "missing" / "b.bin";
  platform::dialogs::script({{true, {unwritable}}});
  testing::internal::CaptureStderr();
  render::dumpTextureTMEM(cache, 7, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  // Drops whatever was printed earlier, so the newline count covers this message alone. If the
  // message is absent, substr throws and the test fails.
  const std::string line = err.substr(err.find("The dump file"));
  EXPECT_NE(line.find(unwritable.string()), std::string::npos) << err;
  EXPECT_NE(line.find("No such file or directory"), std::string::npos) << err;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);

  // Shader dumps write the generated text; a cancel writes nothing.
  platform::dialogs::script({{true, {dir / "ps.hlsl"}}, {false, {}}});
  render::dumpShaderText(render::RenderParams{}, true);
  // file_size throws when the file is missing, so this covers its existence as well.
  EXPECT_GT(std::filesystem::file_size(dir / "ps.hlsl"), 0u);
  render::dumpShaderText(render::RenderParams{}, false);
  std::filesystem::remove_all(dir);
}

}  // namespace
