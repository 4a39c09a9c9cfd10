/*
 * Checks how the render presets are read from JSON and written back to it. The loading tests parse
 * a literal text, hand it to a preset and compare its fields, including what missing keys and
 * surplus array elements leave behind. loadFromJson returns false when a main section is missing
 * and lets the JSON library's exception through when a value has the wrong kind, so the state
 * after both outcomes is tested too. The last test compares saved text with golden files and loads
 * two of them again.
 */
#include "render/presets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "kit/build_path.h"

namespace {

using nlohmann::json;
using render::PresetDrawCall;
using render::PresetLights;
using render::PresetMaterial;
using render::PresetScene;

// A file that can't be opened gives an empty string, not an error. expectGolden then reports a
// mismatch, because the dumped text has at least its final newline.
std::string golden(const char* name) {
  std::ifstream in(kit::build_path(RENDER_PRESETS_GOLDEN_DIR) / name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A failing ASSERT leaves this helper alone, so the caller goes on to its next preset. The json
// type sorts object keys, so the order in which a preset writes them doesn't affect the text.
void expectGolden(const render::PresetBase& preset, const char* name) {
  json out;
  ASSERT_TRUE(preset.saveToJson(out));
  EXPECT_EQ(out.dump(2) + "\n", golden(name)) << name;
}

TEST(PresetJson, SceneFromEmptyObjectIsNotTheConstructedScene) {
  PresetScene scene;
  ASSERT_TRUE(scene.loadFromJson(json::object()));
  PresetScene expected;
  expected.enabled = false;
  expected.ambientBaseColor = expected.ambientNoGIColor = {};
  expected.eyeLightDiffuseColor = expected.eyeLightSpecularColor = {};
  expected.giDiffuseStrength = expected.giBackgroundStrength = expected.tonemapExposure = 0;
  expected.tonemapWhite = expected.minLuminance = expected.lumaUpdateTime = 0;
  EXPECT_EQ(scene, expected);
  // The comparison above takes these two from a constructed scene, so it would still pass if the
  // defaults changed. Here their values are pinned.
  EXPECT_TRUE(scene.estimateAmbientLight);
  EXPECT_EQ(scene.ambientLightIntensity, 0.03f);
}

TEST(PresetJson, DrawCallForms) {
  struct Case {
    const char* name;
    const char* text;
    std::uint64_t hashes[8];
    std::uint32_t combineL, combineH;
    std::uint32_t wordMask;
    std::uint64_t attribute;
  };
  // A JSON -1 read as an unsigned 64-bit number has every bit set; an empty textureHashes list
  // fills all eight slots with the same value.
  const std::uint64_t ones = ~0ull;
  // Hash lists are cut to eight or padded with zeros. The combined number 81985529216486895 is
  // 0x0123456789ABCDEF, so its low half goes to combineL and its high half to combineH.
  // 4294967297.9 loses its fraction and then keeps its low 32 bits: 2^32 + 1 becomes 1.
  const Case cases[] = {
      {"filter form", R"({"filter":{"enabledAttributes":-1,"combineL":5}})", {}, 5, 0, 0xFFFFFFFFu, ones},
      {"textureHashes wins", R"({"key":{"textureHashes":[],"tmemHashes":[1,2]}})",
       {ones, ones, ones, ones, ones, ones, ones, ones}, 0, 0, 0, 0},
      {"ten hashes", R"({"key":{"tmemHashes":[1,2,3,4,5,6,7,8,9,10]}})", {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, 0, 0},
      {"three hashes", R"({"key":{"tmemHashes":[1,2,3]}})", {1, 2, 3}, 0, 0, 0, 0},
      {"combine wins", R"({"key":{"combine":81985529216486895,"combineL":1,"combineH":2}})", {}, 0x89ABCDEFu,
       0x01234567u, 0, 0},
      {"no mask tests nothing", R"({"key":{"combineL":4294967297.9}})", {}, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    PresetDrawCall p;
    ASSERT_TRUE(p.loadFromJson(json::parse(c.text))) << c.name;
    EXPECT_EQ(std::vector<std::uint64_t>(p.key.tmemHashes, p.key.tmemHashes + 8),
              std::vector<std::uint64_t>(c.hashes, c.hashes + 8))
        << c.name;
    EXPECT_EQ(p.key.combineL, c.combineL) << c.name;
    EXPECT_EQ(p.key.combineH, c.combineH) << c.name;
    EXPECT_EQ(p.mask.otherModeL, c.wordMask) << c.name;
    EXPECT_EQ(p.mask.geometryMode, c.wordMask) << c.name;
    EXPECT_EQ(p.mask.attribute, c.attribute) << c.name;
    // None of the texts has an "enabled" key, and a missing one loads as false.
    EXPECT_FALSE(p.enabled) << c.name;
  }
}

TEST(PresetJson, Float3Lengths) {
  PresetMaterial m;
  ASSERT_TRUE(m.loadFromJson(json::parse(R"({"description":{"specularColor":[1,2,3,4]}})")));
  EXPECT_EQ(m.description.specularColor, (render::PresetFloat3{1, 2, 3}));
  EXPECT_THROW(m.loadFromJson(json::parse(R"({"description":{"selfLight":[1,2]}})")), json::out_of_range);
  // The throwing text has no specularColor, so a half-applied description would show up here as a
  // reset value.
  EXPECT_EQ(m.description.specularColor, (render::PresetFloat3{1, 2, 3}));
}

TEST(PresetJson, MaterialWithoutDescriptionKeepsItsFields) {
  PresetMaterial m;
  m.lightPresetName = "torches";
  m.lightPrimColorTint = 0.5f;
  m.description.roughnessFactor = 0.25f;
  const PresetMaterial before = m;
  // The load returns false, yet "enabled" has already been applied; the light fields after it are
  // left as they were.
  EXPECT_FALSE(m.loadFromJson(json::parse(R"({"enabled":true,"lightPresetName":"other","lightScale":3})")));
  PresetMaterial expected = before;
  expected.enabled = true;
  EXPECT_EQ(m, expected);
  // An empty description is a fresh record of defaults.
  ASSERT_TRUE(m.loadFromJson(json::parse(R"({"description":{}})")));
  EXPECT_EQ(m.description, render::MaterialDescription{});
  // A load that succeeds does replace the name: the key is missing, so "torches" is cleared.
  EXPECT_EQ(m.lightPresetName, "");
}

TEST(PresetJson, LightsMergeOverLoads) {
  PresetLights lights;
  // The element with the empty name is skipped, and the second "b" overwrites the first, so this
  // load leaves two lights.
  ASSERT_TRUE(lights.loadFromJson(json::parse(R"({"lights":[
      {"name":"a","description":{"pointRadius":1},"enabled":true},
      {"name":"","description":{},"enabled":true},
      {"name":"b","description":{"pointRadius":2},"enabled":true},
      {"name":"b","description":{"pointRadius":3},"enabled":false}]})")));
  // Loading doesn't clear the map: "c" joins "a" and "b", which makes three.
  ASSERT_TRUE(lights.loadFromJson(json::parse(R"({"lights":[{"name":"c","description":{},"enabled":true}]})")));
  ASSERT_EQ(lights.lights.size(), 3u);
  EXPECT_EQ(lights.lights.at("a").description.pointRadius, 1.0f);
  EXPECT_EQ(lights.lights.at("b").description.pointRadius, 3.0f);
  EXPECT_FALSE(lights.lights.at("b").enabled);
  EXPECT_EQ(lights.lights.at("c").description, render::LightDescription{});
  EXPECT_FALSE(lights.loadFromJson(json::parse(R"({"enabled":true})")));
  EXPECT_EQ(lights.lights.size(), 3u);
}

TEST(PresetJson, WrongKindsRaiseTheLibraryError) {
  struct Case {
    const char* name;
    std::function<void()> load;
  };
  PresetMaterial material;
  material.description.uvDetailScale = 7.0f;
  PresetLights lights;
  PresetScene scene;
  PresetDrawCall drawCall;
  // The lambdas capture the presets by reference, so the checks after the loop see what the failed
  // loads left in them.
  const Case cases[] = {
      {"string for a float", [&] { material.loadFromJson(json::parse(R"({"description":{"uvDetailScale":"x"}})")); }},
      {"number for enabled", [&] { scene.loadFromJson(json::parse(R"({"enabled":1})")); }},
      {"not an object", [&] { drawCall.loadFromJson(json::parse("[]")); }},
      {"vector not an array", [&] { scene.loadFromJson(json::parse(R"({"ambientBaseColor":1})")); }},
      {"light name not a string",
       [&] { lights.loadFromJson(json::parse(R"({"lights":[{"name":1,"description":{},"enabled":true}]})")); }},
      {"light enabled not a boolean",
       [&] { lights.loadFromJson(json::parse(R"({"lights":[{"name":"x","description":{},"enabled":0}]})")); }},
      {"hash not a number", [&] { drawCall.loadFromJson(json::parse(R"({"key":{"tmemHashes":["1"]}})")); }},
  };
  for (const Case& c : cases) EXPECT_THROW(c.load(), json::type_error) << c.name;
  EXPECT_EQ(material.description.uvDetailScale, 7.0f);
  EXPECT_TRUE(lights.lights.empty());
  // A light element lacking a key fails too, after the elements before it.
  EXPECT_THROW(lights.loadFromJson(json::parse(R"({"lights":[{"name":"kept","description":{},"enabled":true},
                                                              {"name":"lost","enabled":true}]})")),
               json::out_of_range);
  // Loading lights is not all or nothing: elements before the failing one stay in the map.
  EXPECT_EQ(lights.lights.count("kept"), 1u);
  EXPECT_EQ(lights.lights.count("lost"), 0u);
}

TEST(PresetJson, GoldenFiles) {
  PresetDrawCall drawCall;
  // This hash is above the signed 64-bit maximum, so it would come out negative if it were saved
  // as a signed number.
  drawCall.key.tmemHashes[0] = 0xFEDCBA9876543210ull;
  drawCall.key.combineL = 0x00FC1234;
  drawCall.key.combineH = 0xFF5FFEF8;
  drawCall.key.otherModeL = 0x00504240;
  drawCall.key.otherModeH = 0x00102C00;
  drawCall.key.geometryMode = 0x00220405;
  drawCall.mask.otherModeL = 0xFFFF0000;
  drawCall.mask.attribute = (1ull << 8) | (1ull << 9);
  drawCall.materialPresetName = "water";
  expectGolden(drawCall, "draw_call.json");

  PresetMaterial material;
  material.description.roughnessFactor = 0.03f;
  material.description.specularColor = {0.1f, 0.2f, 0.3f};
  material.description.lightGroupMaskBits = 6;
  material.description.enabledAttributes = 0x80000010u;
  material.lightPresetName = "torches";
  material.lightScale = 2.5f;
  expectGolden(material, "material.json");

  PresetLights lights;
  lights.lights["torch b"].description.position = {10, 20, 30};
  lights.lights["torch a"].enabled = false;
  expectGolden(lights, "lights.json");

  expectGolden(PresetScene{}, "scene.json");

  // Each golden file reads back to the preset that wrote it.
  PresetMaterial readBack;
  // The presets read into start out default-constructed, so a field that is saved but not loaded
  // shows up as a difference wherever the original was given another value.
  ASSERT_TRUE(readBack.loadFromJson(json::parse(golden("material.json"))));
  EXPECT_EQ(readBack, material);
  PresetDrawCall drawCallBack;
  ASSERT_TRUE(drawCallBack.loadFromJson(json::parse(golden("draw_call.json"))));
  EXPECT_EQ(drawCallBack, drawCall);
}

}  // namespace
