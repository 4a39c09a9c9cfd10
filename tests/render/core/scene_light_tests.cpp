/*
 * Checks how light records gathered in an accumulator become one estimated scene light. Each test
 * resets an accumulator, feeds it raw 16-byte records and then asks for the estimate, which
 * depends on what has been gathered so far. The cases cover the fallback without usable lights,
 * merging, positional records and a zero direction.
 */
#include <gtest/gtest.h>

#include <bit>

#include "render/scene_light.h"

namespace {
using render::LightAccumulator;

// Builds a record with colour in bytes 0-2, kc in byte 3 and the signed direction in bytes 8-10;
// the rest stays zero. A non-zero kc makes the record positional.
std::array<std::uint8_t, 16> light(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::int8_t x, std::int8_t y,
                                   std::int8_t z, std::uint8_t kc = 0) {
  std::array<std::uint8_t, 16> l{};
  l[0] = r;
  l[1] = g;
  l[2] = b;
  l[3] = kc;
  l[8] = std::uint8_t(x);
  l[9] = std::uint8_t(y);
  l[10] = std::uint8_t(z);
  return l;
}

TEST(SceneLights, WithoutLightsTheDefaultWarmLightFromAbove) {
  LightAccumulator acc;
  acc.reset();
  auto s = render::estimateSceneLighting(acc, 1.5f, 25000.0f);
  EXPECT_FLOAT_EQ(s.direction.x, 0.5f);
  EXPECT_FLOAT_EQ(s.direction.y, 1.0f);
  // The direction is returned unnormalised, but the position uses its unit form: (0.5, 1) has
  // length 1.118, giving 0.4472 and 0.8944, times the distance.
  EXPECT_FLOAT_EQ(s.position.x, 0.4472136f * 25000.0f);
  EXPECT_FLOAT_EQ(s.position.y, 0.8944272f * 25000.0f);
  EXPECT_FLOAT_EQ(s.diffuseColor.x, 0.8f * 1.5f);
  EXPECT_FLOAT_EQ(s.pointRadius, 250.0f);
  // Compares the exact bits, so even a last-digit change in the calculation shows.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(s.attenuationRadius), 0x51BA43B7u);
  EXPECT_EQ(s.groupBits, 1u);
}

TEST(SceneLights, BlackLightIsNeverChosenAndEqualDirectionsMerge) {
  LightAccumulator acc;
  acc.reset();
  auto black = light(0, 0, 0, 127, 0, 0);
  render::accumulateDirectionalLight(acc, black.data(), false);
  // The black light is stored all the same; it is only passed over when the estimate picks a
  // light.
  EXPECT_EQ(acc.directionalLights.size(), 1u);
  auto s = render::estimateSceneLighting(acc, 1.0f, 100.0f);
  EXPECT_FLOAT_EQ(s.direction.x, 0.5f);  // still the default

  auto red = light(255, 0, 0, 0, 127, 0);
  auto dim = light(0, 0, 51, 0, 127, 0);
  render::accumulateDirectionalLight(acc, red.data(), false);
  render::accumulateDirectionalLight(acc, dim.data(), false);
  // Two entries, not three: red and dim share a direction and merge, while black keeps its own.
  ASSERT_EQ(acc.directionalLights.size(), 2u);
  s = render::estimateSceneLighting(acc, 1.0f, 100.0f);
  EXPECT_FLOAT_EQ(s.direction.y, 1.0f);
  // Mean weighted by squared brightness: red 1 (weight 1), blue 0.2 (weight 0.04).
  EXPECT_NEAR(s.diffuseColor.x, 1.0f / 1.04f, 1e-6);
  EXPECT_NEAR(s.diffuseColor.z, 0.2f * 0.04f / 1.04f, 1e-6);
}

TEST(SceneLights, PositionalLightsSkippedOnlyWithPointLighting) {
  LightAccumulator acc;
  acc.reset();
  auto point = light(255, 255, 255, 1, 2, 3, 8);
  render::accumulateDirectionalLight(acc, point.data(), true);
  EXPECT_TRUE(acc.directionalLights.empty());
  // With the flag off, the same positional record is taken as a directional one.
  render::accumulateDirectionalLight(acc, point.data(), false);
  EXPECT_EQ(acc.directionalLights.size(), 1u);
  render::accumulateAmbientLight(acc, point.data());
  EXPECT_EQ(acc.ambientCount, 1u);
}

TEST(SceneLights, ZeroDirectionGivesNoNaN) {
  LightAccumulator acc;
  acc.reset();
  auto l = light(255, 255, 255, 0, 0, 0);
  render::accumulateDirectionalLight(acc, l.data(), false);
  auto s = render::estimateSceneLighting(acc, 1.0f, 100.0f);
  // NaN equals nothing, so comparing with zero also proves that no division by the zero length got
  // through.
  EXPECT_EQ(s.position.x, 0.0f);
  EXPECT_EQ(s.position.y, 0.0f);
}

}  // namespace
