/*
 * Draws the debugger window frame by frame against a small workload and checks what the drawing
 * reads and writes: the logged text, the limits clamped to the frame, the tints put on draw calls,
 * the tree nodes opened and the results of clicks. The debugger state and the workload live in the
 * fixture and persist between frames, so one frame's input can show its effect in the next. Most
 * tests park the mouse, draw a frame so that the items exist, and then click items by their ImGui
 * id.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "fake_texture_cache.h"
#include "imgui_frames.h"
#include "platform/dialogs.h"
#include "render/color_conversion.h"
#include "render/debugger_frame.h"
#include "render/debugger_state.h"
#include "render/debugger_text.h"
#include "render/framebuffer_tracker.h"
#include "render/inspector_keys.h"
#include "render/presets.h"
#include "render/vi_registers.h"

namespace {

using inspector_test::FakeTextureCache;
using inspector_test::ImGuiFrames;

// Two pairs: pair 0 a perspective projection with two calls sharing their
// tiles, pair 1 a rectangle projection with one call.
render::Workload twoPairWorkload() {
  render::Workload w;
  w.framebufferPairs.resize(2);
  w.framebufferPairCount = 2;
  render::FramebufferPair& p0 = w.framebufferPairs[0];
  p0.colorAddress = 0x100000;
  p0.depthAddress = 0x200000;
  p0.syncRequired = 1;
  p0.projections.resize(1);
  p0.projectionCount = 1;
  p0.projections[0].kind = render::Projection::Perspective;
  p0.projections[0].drawCalls.resize(2);
  p0.projections[0].drawCallCount = 2;
  for (render::DrawCall& c : p0.projections[0].drawCalls) {
    c.triangleCount = 2;
    c.tileIndex = 0;
    // Both calls cover tiles 0 and 1, so looking up a tile finds two candidates.
    c.tileCount = 2;
    c.minWorldTransformIndex = 0;
  }
  render::FramebufferPair& p1 = w.framebufferPairs[1];
  p1.colorAddress = 0x300000;
  p1.depthAddress = 0x400000;
  p1.projections.resize(1);
  p1.projectionCount = 1;
  p1.projections[0].kind = render::Projection::Rectangle;
  p1.projections[0].drawCalls.resize(1);
  p1.projections[0].drawCallCount = 1;
  p1.projections[0].drawCalls[0].triangleCount = 3;
  // Set by hand to match the 2 + 1 calls above.
  w.drawCallCount = 3;
  w.drawTiles.resize(2);
  w.drawTiles[0].hash = 0xAAAA;
  w.drawTiles[1].hash = 0xBBBB;
  w.rdpTiles.resize(2);
  w.rdpTiles[0].nativeSampler = 1;
  w.rdpTiles[1].nativeSampler = 0;
  w.transformGroups.resize(1);
  w.transformGroups[0].groupId = 0x77;
  // World transform 0 belongs to group entry 0, whose id is 0x77. Pair 0's calls reach it through
  // their minWorldTransformIndex.
  w.worldTransformGroupIndices = {0};
  return w;
}

render::DrawCall& callAt(render::Workload& w, std::uint32_t pair, std::uint32_t call) {
  // Looks in projection 0 only, which is enough because each pair of the workload above has just
  // one.
  return w.framebufferPairs[pair].projections[0].drawCalls[call];
}

// Owns everything the window draws from, so a test changes a member and draws again. The clicks go
// through body as well, which keeps the text and the flags up to date.
struct DebuggerFixture : ::testing::Test {
  ImGuiFrames imgui{ImVec2(900, 1400)};
  render::DebuggerState debug;
  render::Workload w = twoPairWorkload();
  render::VIRegisters vi;
  render::FramebufferTracker tracker;
  FakeTextureCache cache;
  render::DrawCallAttributes attributes;
  bool createMod = false;
  // Stays set once createMod has been seen. A click spans several frames and each draw clears
  // createMod first, so the flag alone could be gone by the time a test looks.
  bool createSeen = false;
  std::string text;  // the text of the last frame

  ImGuiFrames::Body body() {
    return [this] {
      // A depth of 0 keeps the logging from opening tree nodes by itself, which would spoil the
      // checks on what is open.
      ImGui::LogToBuffer(0);
      debug.draw(vi, w, tracker, &cache, attributes, createMod);
      // Copied before LogFinish, which empties the buffer.
      text = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
      createSeen = createSeen || createMod;
    };
  }
  void frame() { imgui.frame(body()); }
  // The scopes are the ids pushed on the way to the item. In the draw call tree {0, 0, 1} stands
  // for pair 0, projection 0, call 1.
  ImGuiID id(std::initializer_list<ImGuiFrames::Scope> scopes, const std::string& label) {
    return imgui.id("##debugger", scopes, label);
  }
  bool click(std::initializer_list<ImGuiFrames::Scope> scopes, const std::string& label) {
    return imgui.clickItem(id(scopes, label), body());
  }
  bool isOpen(std::initializer_list<ImGuiFrames::Scope> scopes, const std::string& label) {
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
      // The tree lives in a child window, and the open state is kept in that window's storage. A
      // node with no entry there reads as closed.
      if (std::string(window->Name).find("/##debugger_") != std::string::npos) {
        return window->StateStorage.GetInt(id(scopes, label), 0) != 0;
      }
    }
    return false;
  }
};

TEST_F(DebuggerFixture, CountersCountEveryPairAndTheLastPairsSynchronisation) {
  imgui.park();
  frame();
  EXPECT_NE(text.find("Draw calls: 3"), std::string::npos) << text;
  // 2 + 2 triangles in pair 0 and 3 in pair 1.
  EXPECT_NE(text.find("Triangles: 7"), std::string::npos);
  EXPECT_NE(text.find("Framebuffer Pairs: 2"), std::string::npos);
  // Pair 0 asks for it; pair 1 is the last and synchronises anyway.
  EXPECT_NE(text.find("RDRAM Synchronizations: 2"), std::string::npos);

  w.framebufferPairs[0].syncRequired = 0;
  // Pair 0 no longer asks, which leaves the one synchronisation of the last pair.
  EXPECT_EQ(render::passOverFrame(debug, w), (render::FrameStats{3, 7, 2, 1}));
  render::Workload empty;
  // Without pairs there is no last pair to synchronise, so this count is zero too.
  EXPECT_EQ(render::passOverFrame(debug, empty), (render::FrameStats{0, 0, 0, 0}));
}

TEST_F(DebuggerFixture, SlidersClampToTheFrame) {
  imgui.park();
  debug.renderLimit.pairIndex = 5;
  debug.renderLimit.drawCallIndex = 10;
  frame();
  // Two pairs, so 5 is cut to the last index, 1.
  EXPECT_EQ(debug.renderLimit.pairIndex, 1);
  // The draw-call count itself is allowed: every call is rendered.
  EXPECT_EQ(debug.renderLimit.drawCallIndex, 3);
  // The viewed address is taken after the clamping: it is the colour image of pair 1.
  EXPECT_EQ(debug.renderLimit.viewedAddress, 0x300000u);

  render::Workload empty;
  std::swap(w, empty);
  frame();
  // -1 stands for no pair selected, the only choice left in an empty frame.
  EXPECT_EQ(debug.renderLimit.pairIndex, -1);
  EXPECT_EQ(debug.renderLimit.drawCallIndex, 0);
}

TEST_F(DebuggerFixture, ViewDepthBufferNeedsAFramebufferAndTakesItsAddressAtOnce) {
  imgui.park();
  frame();
  ASSERT_TRUE(click({}, "View Depth Buffer"));
  EXPECT_EQ(debug.renderLimit.viewDepth, 0);  // disabled while "View Framebuffer" is -1

  debug.renderLimit.pairIndex = 1;
  // The click is played by hand, one frame per step, so that the address is checked right after
  // the frame that ticks the box. Further frames could correct a late address and hide the delay.
  const ImGuiID box = id({}, "View Depth Buffer");
  const std::optional<ImVec2> at = imgui.find(box, body());
  ASSERT_TRUE(at);
  imgui.io().MousePos = *at;
  frame();
  imgui.io().MouseDown[0] = true;
  frame();
  imgui.io().MouseDown[0] = false;
  frame();  // the click lands here
  EXPECT_EQ(debug.renderLimit.viewDepth, 1);
  // The depth image of pair 1, in place of its colour image at 0x300000.
  EXPECT_EQ(debug.renderLimit.viewedAddress, 0x400000u);
}

TEST_F(DebuggerFixture, TintsFollowTheViewModes) {
  imgui.park();
  const render::DebugTints& tints = render::debugTints();
  // A leftover colour, to show that the tints are written anew on each draw.
  callAt(w, 0, 0).highlightColor = 0x12345678;
  frame();
  EXPECT_EQ(callAt(w, 0, 0).highlightColor, 0u);  // no view mode: no tint, the first call too

  debug.viewTransformGroups = true;
  frame();
  EXPECT_EQ(callAt(w, 0, 0).highlightColor, render::transformGroupTint(0x77, 0));
  EXPECT_EQ(callAt(w, 1, 0).highlightColor, 0u);  // rectangles have no transform group

  debug.viewNativeSamplers = true;  // wins over transform groups
  w.framebufferPairs[0].projections[0].drawCalls[1].tileIndex = 0;
  // Call 1 now covers tile 0 only, whose sampler is native, while call 0 still covers one native
  // and one other tile. That gives "all" for call 1 and "some" for call 0; the rectangle call has
  // no tiles.
  w.framebufferPairs[0].projections[0].drawCalls[1].tileCount = 1;
  frame();
  EXPECT_EQ(callAt(w, 0, 0).highlightColor, tints.nativeSamplersSome);
  EXPECT_EQ(callAt(w, 0, 1).highlightColor, tints.nativeSamplersAll);
  EXPECT_EQ(callAt(w, 1, 0).highlightColor, tints.noTiles);
  // Neither of call 0's tiles is native any more.
  w.rdpTiles[0].nativeSampler = 0;
  frame();
  EXPECT_EQ(callAt(w, 0, 0).highlightColor, tints.nativeSamplersNone);
}

TEST_F(DebuggerFixture, HeldF4TogglesAtEachRepeat) {
  imgui.park();
  imgui.io().KeysDown[render::inspector_keys::kPause] = true;
  int toggles = 0;
  for (int i = 0; i < 60; ++i) {
    const bool before = debug.paused.load();
    bool expected = false;
    imgui.frame([&] {
      // ImGui's own answer for this frame is the expectation, so the test follows its repeat
      // timing. It has to be asked inside the frame, after the key timers have advanced.
      expected = ImGui::IsKeyPressed(render::inspector_keys::kPause, true);
      body()();
    });
    EXPECT_EQ(debug.paused.load() != before, expected) << "frame " << i;
    toggles += debug.paused.load() != before ? 1 : 0;
  }
  // One press and a repeat every 50 ms after the first 275 ms of a second.
  EXPECT_GE(toggles, 10);
}

TEST_F(DebuggerFixture, ATileWarningSelectsTheLastCallUsingItForOneFrame) {
  render::WorkloadWarning warning;
  warning.kind = 1;
  warning.message = "Tile exceeds TMEM";
  // For this kind of warning the first value is the index of the tile. Both calls of pair 0 use
  // tile 1, so the later one, call 1, must be selected.
  warning.values[0] = 1;
  w.warnings.push_back(warning);
  imgui.park();
  frame();
  ASSERT_TRUE(click({}, "Warnings"));
  ASSERT_TRUE(click({0}, "Tile exceeds TMEM"));
  EXPECT_EQ(debug.selectedPair, 0u);
  EXPECT_EQ(debug.selectedProjection, 0u);
  EXPECT_EQ(debug.selectedCall, 1u);
  EXPECT_EQ(debug.selectedTileIndex, 1);
  EXPECT_EQ(debug.selectedLoadIndex, -1);
  EXPECT_FALSE(debug.openSelectedCall);  // consumed by the frame that opened the tree
  EXPECT_TRUE(isOpen({0}, "Framebuffers #0"));
  EXPECT_FALSE(isOpen({1}, "Framebuffers #1"));
  EXPECT_TRUE(isOpen({0, 0}, "Perspective #0"));
  EXPECT_TRUE(isOpen({0, 0, 1}, "Call #1"));
  // Only the path to the selected call is opened; its sibling stays closed.
  EXPECT_FALSE(isOpen({0, 0, 0}, "Call #0"));
  EXPECT_TRUE(isOpen({0, 0, 1, 1}, "##tile"));
  EXPECT_FALSE(isOpen({0, 0, 1, 0}, "##tile"));

  // Folded by hand afterwards, it stays folded.
  imgui.park();
  frame();
  // If the request to open the tree were still pending, the next frame would undo this click.
  ASSERT_TRUE(click({0, 0, 1}, "Call #1"));
  frame();
  EXPECT_FALSE(isOpen({0, 0, 1}, "Call #1"));
}

TEST_F(DebuggerFixture, CreateDrawCallModFillsTheBuildersAttributes) {
  render::DrawCall& call = callAt(w, 0, 0);
  call.colorCombiner = 0x1122334455667788ull;
  call.otherModeL = 0x0C184240;
  call.otherModeH = 0x00102000;
  call.geometryMode = 0x22205;
  w.drawTiles[1].fromTileCopy = 1;  // a tile copy has no texture hash
  // The selection has not been touched, so this opens the first call of the first pair and brings
  // its button into view.
  debug.openSelectedCall = true;
  imgui.park();
  frame();
  ASSERT_TRUE(click({0, 0, 0}, "Create draw call mod"));
  EXPECT_TRUE(createSeen);
  EXPECT_EQ(attributes, render::DrawCallAttributes(call, w.drawTiles));
  EXPECT_EQ(attributes.tmemHashes[0], 0xAAAAu);
  EXPECT_EQ(attributes.tmemHashes[1], 0u);
  // The upper 32 bits of the 64-bit combiner value.
  EXPECT_EQ(attributes.combineH, 0x11223344u);
  frame();
  EXPECT_FALSE(createMod);  // cleared on entry
}

TEST_F(DebuggerFixture, TheFreeCameraStartsFromTheLastPairWithAPerspective) {
  render::Workload three;
  three.framebufferPairs.resize(3);
  three.framebufferPairCount = 3;
  for (std::uint32_t p = 0; p < 3; ++p) {
    render::FramebufferPair& pair = three.framebufferPairs[p];
    pair.projections.resize(2);
    pair.projectionCount = 2;
    pair.projections[0].kind = render::Projection::Orthographic;
    pair.projections[0].transformIndex = 0;
    // Pair 1 has no perspective at all. Pairs 0 and 2 have one each, with transforms 1 and 3, and
    // the later pair must win.
    pair.projections[1].kind = p == 1 ? render::Projection::Rectangle : render::Projection::Perspective;
    pair.projections[1].transformIndex = p + 1;
  }
  three.viewTransforms.resize(4, render::identityMatrix());
  three.projTransforms.resize(4);
  // Each transform shifts x by ten times its index, so the camera's 30 can only come from
  // transform 3.
  for (int t = 0; t < 4; ++t) three.viewTransforms[t](3, 0) = float(t * 10);
  std::swap(w, three);
  imgui.park();
  frame();
  ASSERT_TRUE(click({}, "Free Camera Enabled"));
  EXPECT_TRUE(debug.camera.enabled);
  EXPECT_EQ(debug.camera.viewMatrix(3, 0), 30.0f);  // pair 2's perspective, transform 3
  // The view is a pure translation, so its inverse is the negated shift.
  EXPECT_EQ(debug.camera.inverseViewMatrix(3, 0), -30.0f);

  ASSERT_TRUE(click({}, "Free Camera Enabled"));
  EXPECT_FALSE(debug.camera.enabled);
  EXPECT_EQ(debug.camera.viewMatrix(3, 0), 30.0f);  // unticking only disables
}

TEST_F(DebuggerFixture, DumpTmemWritesTheKeptBytesThroughTheSaveDialog) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "debugger_dump_tmem";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // Stored under the hash of tile 1. The zero and the 255 would show a dump that stops at a null
  // byte or alters its bytes.
  cache.tmem[0xBBBB] = {1, 2, 3, 0, 255};
  w.workloadId = 42;
  // The answer is queued before the click, as the dialog is asked for while the button is handled.
  platform::dialogs::script({{true, {dir / "tile.bin"}}});
  debug.selectedTileIndex = 1;
  debug.openSelectedCall = true;
  imgui.park();
  frame();
  ASSERT_TRUE(click({0, 0, 0, 1, std::string("##tile")}, "Dump TMEM"));
  std::ifstream in(dir / "tile.bin", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The length is given because the text contains a zero byte and would otherwise end after three.
  EXPECT_EQ(bytes, std::string("\x01\x02\x03\x00\xff", 5));
  ASSERT_FALSE(cache.tmemFrames.empty());
  EXPECT_EQ(cache.tmemFrames.back(), 42u);  // the workload is the frame that uses it
  std::filesystem::remove_all(dir);
}

}  // namespace

// Two backgrounds: one drawn by the first call of pair 0, one by the call
// of pair 1.
TEST_F(DebuggerFixture, S2DCommandsHighlightTheirCallsAndReplaceTheirTexturesWithTheAutomaticShift) {
  imgui.park();
  frame();
  EXPECT_EQ(text.find("S2D Commands"), std::string::npos) << "no header without commands";
  // The last value of a command is the texture hash, which the replacement is expected to use.
  w.s2dCommands = {{0, 0, 0, 1, 0x5151}, {1, 0, 0, 1, 0x5252}};
  frame();
  EXPECT_NE(text.find("S2D Commands"), std::string::npos);
  const std::uint32_t highlight = render::debugTints().highlight;
  // Reads the tints left by the latest frame, in the order pair 0 call 0, pair 0 call 1, pair 1
  // call 0.
  auto highlighted = [&] {
    return std::vector<bool>{callAt(w, 0, 0).highlightColor == highlight, callAt(w, 0, 1).highlightColor == highlight,
                             callAt(w, 1, 0).highlightColor == highlight};
  };

  ASSERT_TRUE(imgui.find(id({}, "S2D Commands"), body()));
  // On the header the calls of both commands light up; on a single command only its own does. Call
  // 1 of pair 0 belongs to neither.
  EXPECT_EQ(highlighted(), (std::vector<bool>{true, false, true}));
  ASSERT_TRUE(click({}, "S2D Commands"));
  EXPECT_NE(text.find("Command #1"), std::string::npos);
  ASSERT_TRUE(imgui.find(id({1}, "Command #1"), body()));
  EXPECT_EQ(highlighted(), (std::vector<bool>{false, false, true}));

  ASSERT_TRUE(click({0}, "Command #0"));
  // Supplies the image path that the Replace button asks for.
  platform::dialogs::script({{true, {"/packs/one/background.png"}}});
  ASSERT_TRUE(click({0}, "Replace"));
  ASSERT_EQ(cache.replaced.size(), 1u);
  EXPECT_EQ(cache.replaced[0].hash, 0x5151u);
  EXPECT_EQ(cache.replaced[0].shift, render::TextureShift::Auto);
}
