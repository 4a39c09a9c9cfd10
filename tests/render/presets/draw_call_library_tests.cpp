/*
 * Checks how presets match draw calls, how the library turns matches into materials, and how the
 * editor takes over a call's attributes. A preset compares its key with a call only in the fields
 * its mask selects. The library looks up the material of each enabled matching preset by name and
 * answers with a range of indices into its own material list. It caches answers and clears them
 * when presets or materials change, so the tests ask again after a change.
 */
#include "render/draw_call_library.h"
#include "render/draw_call_preset_editor.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

namespace {

using render::DrawCallAttributes;
using render::DrawCallLibrary;
using render::PresetDrawCall;
using render::PresetMaterial;

// Each bit of mask.attribute turns on one comparison. Bits outside the tested groups, such as bit
// 12 in the table, compare nothing.
constexpr std::uint64_t kTexture = 1ull << 8, kCombine = 1ull << 7, kOtherMode = 1ull << 9, kGeometry = 1ull << 11;

// Hashes fill the slots from 0 with no bounds check, so the list must fit in tmemHashes; slots
// after it count as empty.
DrawCallAttributes attributes(std::vector<std::uint64_t> hashes, std::uint32_t combineL = 1, std::uint32_t combineH = 2) {
  DrawCallAttributes a;
  for (std::size_t i = 0; i < hashes.size(); i++) a.tmemHashes[i] = hashes[i];
  a.combineL = combineL;
  a.combineH = combineH;
  a.otherModeL = 0x00000F00;
  a.otherModeH = 0x00100000;
  a.geometryMode = 0x00000405;
  return a;
}

// wordMask applies to the other mode and geometry words only, and only when their bit is set in
// `bits`. A word mask of 0 lets any value of those words match.
PresetDrawCall preset(const DrawCallAttributes& key, std::uint64_t bits, std::uint32_t wordMask = 0xFFFFFFFFu,
                      const char* material = "") {
  PresetDrawCall p;
  p.key = key;
  p.mask.otherModeL = p.mask.otherModeH = p.mask.geometryMode = wordMask;
  p.mask.attribute = bits;
  p.materialPresetName = material;
  return p;
}

TEST(DrawCallMatching, Table) {
  const DrawCallAttributes call = attributes({0, 0xAA});  // first tile sampled a tile copy
  DrawCallAttributes otherMode = call;
  // Flips a bit the key has clear, 0xF00 to 0xF10. The mask 0xFFFFFFEF leaves out exactly that
  // bit, so the words then compare equal.
  otherMode.otherModeL ^= 0x10;
  DrawCallAttributes geometry = call;
  geometry.geometryMode ^= 0x4;
  struct Case {
    const char* name;
    PresetDrawCall preset;
    DrawCallAttributes drawCall;
    bool matches;
  };
  // Hashes are compared as sets: slots do not matter and zeros are skipped, but a hash missing on
  // either side is a mismatch. For the combiner one equal word is enough, so a key of 1, 9 matches
  // the call's 1, 2.
  const Case cases[] = {
      {"tile-copy slot, own record", preset(call, kTexture), call, true},
      {"hashes in other slots", preset(attributes({0xAA}), kTexture), call, true},
      {"key lacks a hash", preset(attributes({0xAA}), kTexture), attributes({0xAA, 0xBB}), false},
      {"draw call lacks a hash", preset(attributes({0xAA, 0xBB}), kTexture), call, false},
      {"key without hashes, call without", preset(attributes({}), kTexture), attributes({}), true},
      {"key without hashes, call with", preset(attributes({}), kTexture), call, false},
      {"combine low word", preset(attributes({}, 1, 9), kCombine), call, true},
      {"combine high word", preset(attributes({}, 9, 2), kCombine), call, true},
      {"combine neither", preset(attributes({}, 9, 9), kCombine), call, false},
      {"other mode differs", preset(call, kOtherMode), otherMode, false},
      {"other mode masked out", preset(call, kOtherMode, 0xFFFFFFEFu), otherMode, true},
      {"other mode mask 0", preset(call, kOtherMode, 0), otherMode, true},
      {"geometry differs", preset(call, kGeometry), geometry, false},
      {"geometry masked out", preset(call, kGeometry, 0xFFFFFFFBu), geometry, true},
      {"all bits, exact record", preset(call, ~0ull), call, true},
      {"all bits, one word off", preset(call, ~0ull), geometry, false},
      {"tests nothing", preset(attributes({5}, 7, 7), 0), geometry, true},
      {"unrelated bits only", preset(attributes({5}, 7, 7), 1ull << 12), geometry, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.preset.matches(c.drawCall), c.matches) << c.name;
}

TEST(DrawCallAttributesBuilder, FromWorkloadTiles) {
  std::vector<render::DrawCallTile> tiles(12);
  for (std::size_t i = 0; i < tiles.size(); i++) tiles[i].hash = 100 + i;
  tiles[2].fromTileCopy = 1;  // its hash is a tile-copy id
  tiles[3].hash = 0;
  render::DrawCall call;
  // Slot i takes tile 1 + i. Tile 2 leaves slot 1 at zero because it is a tile copy, and tile 3
  // has no hash, which leaves slot 2 at zero.
  call.tileIndex = 1;
  call.tileCount = 9;
  call.colorCombiner = 0x1122334455667788ull;
  call.otherModeL = 3;
  call.otherModeH = 4;
  call.geometryMode = 5;
  const DrawCallAttributes a(call, tiles);
  const std::uint64_t expected[8] = {101, 0, 0, 104, 105, 106, 107, 108};  // the ninth tile (109) is dropped
  for (int i = 0; i < 8; i++) EXPECT_EQ(a.tmemHashes[i], expected[i]) << i;
  // The 64-bit combiner is split, its low half going to combineL and its high half to combineH.
  EXPECT_EQ(a.combineL, 0x55667788u);
  EXPECT_EQ(a.combineH, 0x11223344u);
  EXPECT_EQ(a.otherModeL, 3u);
  EXPECT_EQ(a.otherModeH, 4u);
  EXPECT_EQ(a.geometryMode, 5u);
  EXPECT_EQ(a.zero, 0u);
  // Tiles past the end of the list are not read.
  call.tileIndex = 10;
  // Tiles 10 and 11 are the last of the twelve, so slot 1 gets 111 and slot 2, which would need
  // tile 12, stays zero.
  const DrawCallAttributes tail(call, tiles);
  EXPECT_EQ(tail.tmemHashes[1], 111u);
  EXPECT_EQ(tail.tmemHashes[2], 0u);
}

// Counts material lookups, which shows whether an answer came from the cache. The returned
// function captures this object and must not outlive it; it gives null for an unknown name.
struct CountingLookup {
  render::MaterialLibrary library;
  int calls = 0;
  DrawCallLibrary::MaterialLookup lookup() {
    return [this](const std::string& name) -> const PresetMaterial* {
      calls++;
      auto it = library.find(name);
      return it == library.end() ? nullptr : &it->second;
    };
  }
};

std::vector<std::string> lightNames(const DrawCallLibrary& library, render::MaterialRange range) {
  std::vector<std::string> names;
  for (std::uint32_t index : range) names.push_back(library.materials().at(index).lightPresetName);
  return names;
}

TEST(DrawCallLibrary, FindMaterials) {
  DrawCallLibrary library;
  CountingLookup materials;
  const DrawCallAttributes call = attributes({0xAA});
  EXPECT_TRUE(library.findMaterials(call, materials.library).empty());
  // An empty answer is cached too.
  EXPECT_EQ(library.answeredHashCount(), 1u);

  PresetMaterial m1, m2;
  m1.lightPresetName = "M1";
  m2.lightPresetName = "M2";
  library.storeMaterial(materials.library, "m1", m1);
  library.storeMaterial(materials.library, "m2", m2);
  // For this call p1 to p4 match, p5 is disabled and p6 wants another hash. The material named by
  // p2 does not exist and is skipped, which leaves m1, m2, m1 in preset order.
  library.storePreset("p1", preset(call, kTexture, 0, "m1"));
  library.storePreset("p2", preset(call, 0, 0, "missing"));
  library.storePreset("p3", preset(call, kCombine, 0, "m2"));
  library.storePreset("p4", preset(call, 0, 0, "m1"));
  PresetDrawCall disabled = preset(call, 0, 0, "m2");
  disabled.enabled = false;
  library.storePreset("p5", disabled);
  library.storePreset("p6", preset(attributes({0xBB}), kTexture, 0, "m2"));
  EXPECT_EQ(library.answeredHashCount(), 0u);  // every change clears the answers

  render::MaterialRange range = library.findMaterials(call, materials.lookup());
  EXPECT_EQ(lightNames(library, range), (std::vector<std::string>{"M1", "M2", "M1"}));
  ASSERT_EQ(range.size(), 3u);
  // Both uses of m1 share one index, so the material list holds two entries for a range of three.
  EXPECT_EQ(range.begin()[0], range.begin()[2]);
  EXPECT_EQ(library.materials().size(), 2u);
  const int walked = materials.calls;
  // The failed lookup for p2 is counted; p5 and p6 are ruled out before their material is looked
  // up.
  EXPECT_EQ(walked, 4);  // p1, p2, p3, p4

  range = library.findMaterials(call, materials.lookup());
  EXPECT_EQ(materials.calls, walked);  // answered from the cache
  EXPECT_EQ(range.size(), 3u);

  // A changed material is seen by the next call, not the old copy.
  m1.lightPresetName = "M1 changed";
  library.storeMaterial(materials.library, "m1", m1);
  range = library.findMaterials(call, materials.lookup());
  EXPECT_EQ(lightNames(library, range), (std::vector<std::string>{"M1 changed", "M2", "M1 changed"}));
  EXPECT_TRUE(library.erasePreset("p3"));
  EXPECT_EQ(lightNames(library, library.findMaterials(call, materials.library)),
            (std::vector<std::string>{"M1 changed", "M1 changed"}));
  EXPECT_TRUE(library.eraseMaterial(materials.library, "m1"));
  // p1 and p4 still match, but the material they name is gone.
  EXPECT_TRUE(library.findMaterials(call, materials.library).empty());
  EXPECT_FALSE(library.erasePreset("p3"));
}

TEST(DrawCallPresetEditor, SetFromAttributes) {
  const DrawCallAttributes call = attributes({0, 0xAA});
  // The first pass has no ImGui context, so setFromAttributes must fill the preset without
  // touching windows. The second also checks what it does to an existing window.
  for (bool withContext : {false, true}) {
    ImGuiContext* context = nullptr;
    ImGuiWindow* window = nullptr;
    render::DrawCallPresetEditor editor;
    EXPECT_STREQ(editor.libraryWindowName, "Draw call library");
    if (withContext) {
      context = ImGui::CreateContext();
      ImGuiIO& io = ImGui::GetIO();
      io.IniFilename = nullptr;  // no layout file beside the test
      io.DisplaySize = ImVec2(640, 480);
      unsigned char* pixels = nullptr;
      int w = 0, h = 0;
      io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
      ImGui::NewFrame();
      // Applies to the next Begin only, so the library window starts collapsed and "Other" does
      // not.
      ImGui::SetNextWindowCollapsed(true);
      ImGui::Begin(editor.libraryWindowName);
      ImGui::End();
      // This window appears later and takes the focus, so the NavWindow check below passes only if
      // setFromAttributes moves the focus back.
      ImGui::Begin("Other");
      ImGui::End();
      ImGui::EndFrame();
      window = ImGui::FindWindowByName(editor.libraryWindowName);
      ASSERT_NE(window, nullptr);
      ASSERT_TRUE(window->Collapsed);
    }
    editor.setFromAttributes(call);
    EXPECT_EQ(editor.preset.key, call);
    EXPECT_EQ(editor.preset.mask.attribute, ~0ull);
    EXPECT_EQ(editor.preset.mask.otherModeL, 0xFFFFFFFFu);
    EXPECT_EQ(editor.preset.mask.otherModeH, 0xFFFFFFFFu);
    EXPECT_EQ(editor.preset.mask.geometryMode, 0xFFFFFFFFu);
    EXPECT_TRUE(editor.libraryRequested);
    // With all attribute bits and full word masks, the new preset still has to match the call it
    // was made from.
    EXPECT_TRUE(editor.preset.matches(call));
    if (withContext) {
      EXPECT_FALSE(window->Collapsed);
      EXPECT_EQ(context->NavWindow, window);
      ImGui::DestroyContext(context);
    }
  }
}

}  // namespace
