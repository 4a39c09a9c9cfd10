/*
 * Drives the editor's configuration tab through ImGui frames with a simulated mouse and keyboard,
 * and checks what reaches a fake renderer. Each frame draws the tab, keeps the text ImGui logged
 * and then publishes the changes, so an edit shows up in the fake's lists within the same helper
 * call. Tests write the fake's live settings directly to set a scene, or click and type to make an
 * edit; only edits may publish. Items are found by ImGui ID, so the labels in the tests must match
 * the tab's exactly.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "fake_game_editor_renderer.h"
#include "imgui_frames.h"
#include "render/game_editor_configuration.h"

namespace {

using API = render::UserConfiguration::GraphicsAPI;
using inspector_test::FakeEditorRenderer;
using inspector_test::ImGuiFrames;

constexpr const char* kRestart = "You must restart the application for this change to be applied.";
constexpr const char* kNoMetal = "This API is not available on this platform!";

// Counts without overlap, since the search resumes behind each match. The part must not be empty,
// or the position would never move on.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The tab drawn as the editor draws it, then published as the editor does
// after its frame.
struct ConfigurationTab : ::testing::Test {
  ImGuiFrames imgui{ImVec2(900, 1400)};
  FakeEditorRenderer renderer;
  std::string text;

  ConfigurationTab() {
    imgui.park();
    imgui.frame({});  // the window items are found in
  }
  static bool comboOpen() { return ImGui::GetCurrentContext()->OpenPopupStack.Size > 0; }
  // The items of the open combo's list, found by moving down its middle.
  // (The log cannot show them: a popup's end stops ImGui's logging.)
  std::set<ImGuiID> comboItems() {
    // ImGui works out the hovered item while a frame is drawn, hence one frame for each step of 2
    // pixels. An entry is met on several steps and the set keeps it once. Without a popup the
    // result is empty.
    std::set<ImGuiID> items;
    const ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
    if (popup == nullptr) return items;
    for (float y = popup->Pos.y + 1; y < popup->Pos.y + popup->Size.y; y += 2) {
      imgui.io().MousePos = ImVec2(popup->Pos.x + popup->Size.x / 2, y);
      frame();
      if (imgui.hoveredId() != 0) items.insert(imgui.hoveredId());
    }
    return items;
  }
  // Entries of this list hang directly on the popup's ID, with no index between as in choose().
  // The popup must have been drawn before, since its window is dereferenced.
  static ImGuiID listEntry(const char* name) {
    return ImHashStr(name, 0, ImGui::FindWindowByName("##Combo_00")->ID);
  }

  ImGuiFrames::Body body() {
    return [this] {
      // Taken before drawing, because a choice in the tab changes the setting within the frame and
      // publishing needs the count from before it.
      const std::uint32_t samples = renderer.user.antialiasingSampleCount();
      render::EditorChanges changes;
      ImGui::LogToBuffer(0);
      render::drawConfigurationTab(renderer, changes);
      // Copied before LogFinish(), which empties the buffer.
      text = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
      render::publishEditorChanges(renderer, changes, samples);
    };
  }
  void frame() { imgui.frame(body()); }
  ImGuiID id(const std::string& label) { return imgui.id("Test", {}, label); }
  bool click(const std::string& label) { return imgui.clickItem(id(label), body()); }
  // Opens a combo and picks its entry; Combo() scopes each entry by index.
  bool choose(const std::string& combo, int index, const std::string& entry) {
    if (!click(combo)) return false;
    return imgui.clickItem(imgui.id("##Combo_00", {index}, entry), body());
  }
  // Whether a line of the last frame's text, as ImGui logged it, is that
  // heading or ends in that control's label ("{ value } label", "[x] label").
  bool hasLine(const std::string& line) {
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
      // The label starts two characters after the last bracket: in "[x] Scale LOD" the bracket is
      // at 2 and the label at 4. min() keeps substr() from throwing when a line ends in the
      // bracket. Labels are compared whole, so "Aspect Ratio" does not match "Extended GBI Aspect
      // Ratio".
      const auto box = l.find_last_of("}]");
      const std::string label = box == std::string::npos ? l : l.substr(std::min(l.size(), box + 2));
      if (label == line) return true;
    }
    return false;
  }
  // The field must have the focus already. Characters go in one per frame, and the click elsewhere
  // at the end takes the focus away, so that the edit is finished in a frame that also publishes.
  void type(const std::string& characters) {
    for (char ch : characters) {
      imgui.io().AddInputCharacter(static_cast<unsigned>(ch));
      frame();
    }
    imgui.park();
    imgui.click(ImVec2(880, 1390), body());  // empty space: the field lets go
  }
};

TEST_F(ConfigurationTab, ShowsTheThreeSectionsAndPublishesNothingUntouched) {
  frame();
  frame();
  for (const char* heading : {"User Configuration (persistent)", "Emulator Configuration (not persistent)",
                              "Enhancement Configuration (not persistent)", "Dither", "Presentation", "Rect", "F3DEX",
                              "S2DEX", "Textures"})
    EXPECT_TRUE(hasLine(heading)) << heading << "\n" << text;
  EXPECT_EQ(renderer.publications(), 0u);
  EXPECT_EQ(renderer.saveRequests, 0);
}

TEST_F(ConfigurationTab, MetalShowsItsNoticeAndIsPublishedAsAutomatic) {
  renderer.user.graphicsAPI = API::Metal;
  frame();
  EXPECT_NE(text.find(kNoMetal), std::string::npos) << text;
  EXPECT_EQ(text.find(kRestart), std::string::npos) << text;
  // Chosen, it is clamped in the frame of the choice, before it is published.
  renderer.user.graphicsAPI = API::Vulkan;
  ASSERT_TRUE(choose("Graphics API", 2, "Metal"));
  // The single entry also shows that the first frame, drawn with Metal set, published nothing.
  ASSERT_EQ(renderer.publishedUser.size(), 1u);
  EXPECT_EQ(renderer.publishedUser[0].graphicsAPI, API::Automatic);
  EXPECT_FALSE(renderer.resolutionFlags[0]);
  EXPECT_EQ(renderer.saveRequests, 1);
  frame();
  EXPECT_EQ(renderer.user.graphicsAPI, API::Automatic);
  EXPECT_EQ(text.find(kNoMetal), std::string::npos);
  EXPECT_EQ(renderer.publishedUser.size(), 1u);
}

// The rule is on the resolved API: Automatic counts as the API it stands for, so only the pairs
// that differ after that bring the notice.
TEST_F(ConfigurationTab, TheRestartNoticeComparesWithTheAPIInUse) {
  struct Case {
    API chosen;
    API inUse;
    bool notice;
  };
  const Case cases[] = {
      {API::Vulkan, API::Vulkan, false},
      {API::Automatic, API::Vulkan, false},  // Automatic is Vulkan here
      {API::D3D12, API::Vulkan, true},
      {API::Vulkan, API::D3D12, true},
      {API::D3D12, API::D3D12, false},
  };
  for (const Case& c : cases) {
    renderer.user.graphicsAPI = c.chosen;
    renderer.inUse = c.inUse;
    frame();
    // Counted and not just looked for, because the colour format has a notice with the same words;
    // here that format stays untouched.
    EXPECT_EQ(occurrences(text, kRestart), c.notice ? 1u : 0u) << int(c.chosen) << " in use " << int(c.inUse);
    EXPECT_EQ(text.find(kNoMetal), std::string::npos);
  }
}

TEST_F(ConfigurationTab, TheColorFormatComparesWithTheFirstValueSeen) {
  frame();  // first seen: the default, Automatic
  renderer.user.internalColorFormat = render::UserConfiguration::InternalColorFormat::High;
  frame();
  EXPECT_EQ(occurrences(text, kRestart), 1u);
  // Back at the first value the notice goes. Compared with the previous frame instead, High to
  // Automatic would still count as a change.
  renderer.user.internalColorFormat = render::UserConfiguration::InternalColorFormat::Automatic;
  frame();
  EXPECT_EQ(occurrences(text, kRestart), 0u);
}

TEST_F(ConfigurationTab, FieldsShowOnlyInTheirManualModes) {
  struct Case {
    const char* field;
    std::function<void(render::UserConfiguration&)> manual;
  };
  const Case cases[] = {
      {"Resolution Multiplier", [](auto& u) { u.resolution = render::UserConfiguration::Resolution::Manual; }},
      {"Aspect Ratio", [](auto& u) { u.aspectRatio = render::UserConfiguration::AspectRatio::Manual; }},
      {"Extended GBI Aspect Ratio", [](auto& u) { u.extAspectRatio = render::UserConfiguration::AspectRatio::Manual; }},
      {"Refresh Rate Target", [](auto& u) { u.refreshRate = render::UserConfiguration::RefreshRate::Manual; }},
  };
  for (const Case& c : cases) {
    // Defaults again, so that the manual mode of the case before does not leave its field on show.
    renderer.user = {};
    frame();
    EXPECT_FALSE(hasLine(c.field)) << c.field << "\n" << text;
    c.manual(renderer.user);
    frame();
    EXPECT_TRUE(hasLine(c.field)) << c.field << "\n" << text;
  }
  EXPECT_EQ(renderer.publications(), 0u);
}

TEST_F(ConfigurationTab, ATypedMultiplierOf50IsPublishedAs32) {
  renderer.user.resolution = render::UserConfiguration::Resolution::Manual;
  ASSERT_TRUE(click("Resolution Multiplier"));
  type("50");
  ASSERT_FALSE(renderer.publishedUser.empty());
  // The last entry counts, since typing may publish more than once on the way to 50.
  EXPECT_EQ(renderer.publishedUser.back().resolutionMultiplier, 32.0);
  EXPECT_EQ(renderer.user.resolutionMultiplier, 32.0);
  EXPECT_TRUE(renderer.resolutionFlags.back());
}

TEST_F(ConfigurationTab, ARefreshTargetOf5IsPublishedAs10) {
  renderer.user.refreshRate = render::UserConfiguration::RefreshRate::Manual;
  ASSERT_TRUE(click("Refresh Rate Target"));
  type("5");
  ASSERT_FALSE(renderer.publishedUser.empty());
  EXPECT_EQ(renderer.publishedUser.back().refreshRateTarget, 10);
  EXPECT_FALSE(renderer.resolutionFlags.back());
}

// Which copy each control reaches; the four enhancement options the
// interpreter reads directly publish nothing of their own.
TEST_F(ConfigurationTab, EachControlRaisesItsOwnFlag) {
  enum Reaches { User, Resolution, Emulator, Enhancement, Nothing };
  struct Case {
    const char* control;
    Reaches reaches;
  };
  // The order matters: Force Branch is switched on before Scale LOD, so Scale LOD's publication is
  // the one that must carry it, while the two earlier Enhancement cases still publish it as off.
  const Case cases[] = {
      {"Three-Point Filtering", User},
      {"High Performance State", User},
      {"Post Blend Noise", Emulator},
      {"Copy with GPU", Emulator},
      {"Reinterpretation Fix ULS", Nothing},
      {"Remove Black Borders", Enhancement},
      {"Fix LR with Scissor", Enhancement},
      {"Force Branch", Nothing},
      {"Fix Bilerp Mismatch", Nothing},
      {"Framebuffer Fast Path", Nothing},
      {"Scale LOD", Enhancement},
  };
  for (const Case& c : cases) {
    const bool forceBranch = renderer.enhancement.forceBranch;
    // Emptied for each control, so that the sizes below count this click alone.
    renderer.publishedUser.clear();
    renderer.resolutionFlags.clear();
    renderer.publishedEmulator.clear();
    renderer.publishedEnhancement.clear();
    ASSERT_TRUE(click(c.control)) << c.control;
    EXPECT_EQ(renderer.publishedUser.size(), c.reaches == User || c.reaches == Resolution ? 1u : 0u) << c.control;
    EXPECT_EQ(renderer.publishedEmulator.size(), c.reaches == Emulator ? 1u : 0u) << c.control;
    EXPECT_EQ(renderer.publishedEnhancement.size(), c.reaches == Enhancement ? 1u : 0u) << c.control;
    if (c.reaches == Enhancement) {
      // What was changed without a publication travels with this one.
      EXPECT_EQ(renderer.publishedEnhancement[0].forceBranch, forceBranch);
    }
  }
  EXPECT_TRUE(renderer.enhancement.forceBranch);
  EXPECT_FALSE(renderer.emulator.postBlendNoise);
}

// An unpublished change is not lost: the next publication of the enhancement settings holds the
// whole structure, so Scale LOD takes Force Branch along.
TEST_F(ConfigurationTab, ForceBranchAlonePublishesNothing) {
  ASSERT_TRUE(click("Force Branch"));
  EXPECT_TRUE(renderer.enhancement.forceBranch);  // the interpreter sees it at once
  EXPECT_EQ(renderer.publications(), 0u);
  ASSERT_TRUE(click("Scale LOD"));
  ASSERT_EQ(renderer.publishedEnhancement.size(), 1u);
  EXPECT_TRUE(renderer.publishedEnhancement[0].forceBranch);
  EXPECT_TRUE(renderer.publishedEnhancement[0].scaleLOD);
}

TEST_F(ConfigurationTab, ResolutionControlsRaiseTheResolutionFlag) {
  ASSERT_TRUE(choose("Resolution Mode", 0, "Original"));
  ASSERT_EQ(renderer.publishedUser.size(), 1u);
  EXPECT_TRUE(renderer.resolutionFlags[0]);
  ASSERT_TRUE(choose("Filtering", 1, "Linear"));
  ASSERT_EQ(renderer.publishedUser.size(), 2u);
  EXPECT_FALSE(renderer.resolutionFlags[1]);
  EXPECT_EQ(renderer.publishedUser[1].filtering, render::UserConfiguration::Filtering::Linear);
  EXPECT_EQ(renderer.saveRequests, 2);
}

// Disabled switches the resolve off, Automatic and Enabled switch it on. Each choice differs from
// the one before it, so each is a change and is published.
TEST_F(ConfigurationTab, HardwareResolveTakesEffectAtOnce) {
  ASSERT_TRUE(choose("Hardware Resolve", 0, "Disabled"));
  ASSERT_TRUE(choose("Hardware Resolve", 2, "Automatic"));
  ASSERT_TRUE(choose("Hardware Resolve", 1, "Enabled"));
  EXPECT_EQ(renderer.hardwareResolveSwitches, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(renderer.publishedUser.size(), 3u);
}

TEST_F(ConfigurationTab, AnAntialiasingChangeRebuildsOnce) {
  ASSERT_TRUE(click("Antialiasing"));
  // choose() does not fit here, because this list does not scope its entries by index.
  ASSERT_TRUE(imgui.clickItem(imgui.id("##Combo_00", {}, "MSAA 4X"), body()));
  EXPECT_EQ(renderer.user.antialiasing, render::UserConfiguration::Antialiasing::MSAA4X);
  EXPECT_EQ(renderer.rebuilds, 1);
  ASSERT_EQ(renderer.publishedUser.size(), 1u);
  EXPECT_EQ(renderer.publishedUser[0].antialiasing, render::UserConfiguration::Antialiasing::MSAA4X);
  // These frames begin with the new sample count already in place, so there is nothing left to
  // rebuild for.
  frame();
  frame();
  EXPECT_EQ(renderer.rebuilds, 1);
}

TEST_F(ConfigurationTab, TheAntialiasingListOffersSupportedCountsOnly) {
  struct Case {
    bool highPrecision;
    rhi::RenderSampleCounts color, highColor, depth;
    std::vector<const char*> offered, missing;
  };
  // A mask's bit has the value of the sample count it allows, and a count is offered when both
  // colour and depth allow it. First case: 0xF & 0x5 = 0x5, so 1 and 4. Second: the high-precision
  // mask applies, 0x3 & 0xF = 0x3, so 1 and 2. Third: 0xE & 0xF = 0xE, so 2, 4 and 8 without None.
  const Case cases[] = {
      {false, 0xF, 0x1, 0x5, {"None", "MSAA 4X"}, {"MSAA 2X", "MSAA 8X"}},
      // The colour format follows the pipeline set's high-precision switch.
      {true, 0xF, 0x3, 0xF, {"None", "MSAA 2X"}, {"MSAA 4X", "MSAA 8X"}},
      {false, 0xE, 0xF, 0xF, {"MSAA 2X", "MSAA 8X"}, {"None"}},
  };
  for (const Case& c : cases) {
    renderer.highPrecision = c.highPrecision;
    renderer.colorCounts = c.color;
    renderer.highColorCounts = c.highColor;
    renderer.depthCounts = c.depth;
    // 8X is current in every case, though the first two do not offer it; showing the list must not
    // publish a correction.
    renderer.user.antialiasing = render::UserConfiguration::Antialiasing::MSAA8X;
    ASSERT_TRUE(click("Antialiasing"));
    frame();  // a popup sizes itself unseen in its first frame
    ASSERT_TRUE(comboOpen());
    const std::set<ImGuiID> items = comboItems();
    for (const char* name : c.offered) EXPECT_EQ(items.count(listEntry(name)), 1u) << name;
    for (const char* name : c.missing) EXPECT_EQ(items.count(listEntry(name)), 0u) << name;
    imgui.click(ImVec2(880, 1390), body());  // closes it
    ASSERT_FALSE(comboOpen());
  }
  EXPECT_EQ(renderer.publications(), 0u);
}

TEST_F(ConfigurationTab, TheAntialiasingListIsDisabledWithoutSampleLocations) {
  renderer.capabilities.sampleLocations = false;
  frame();
  // find() leaves the mouse on the item, which hoveredDisabled() then asks about.
  ASSERT_TRUE(imgui.find(id("Antialiasing"), body()));
  EXPECT_TRUE(imgui.hoveredDisabled());
  ASSERT_TRUE(click("Antialiasing"));
  EXPECT_FALSE(comboOpen());
  // The closed box still names the current value.
  EXPECT_NE(text.find("None"), std::string::npos) << text;
  EXPECT_EQ(renderer.publications(), 0u);
}

TEST_F(ConfigurationTab, PresentationModeIsPublished) {
  ASSERT_TRUE(choose("Mode##Presentation", 2, "Present Early"));
  ASSERT_EQ(renderer.publishedEnhancement.size(), 1u);
  EXPECT_EQ(renderer.publishedEnhancement[0].presentationMode,
            render::EnhancementConfiguration::PresentationMode::PresentEarly);
  EXPECT_TRUE(renderer.publishedUser.empty());
}

}  // namespace
