/*
 * Gathers lights by direction and boils them down to one scene light. Directional lights that
 * share a direction are merged into one weighted colour sum, and the estimate picks the direction
 * with the greatest weight, or a fixed fallback if there is none. Ambient light is summed apart
 * and does not enter the estimate. A reset starts a new gathering.
 */
#include "render/scene_light.h"

#include <bit>
#include <cmath>

namespace render {

void LightAccumulator::reset() {
  directionalLights.clear();
  secondaryLights.clear();
  ambientSum = Float4{};
  ambientCount = 0;
}

void accumulateDirectionalLight(LightAccumulator& accumulator, const std::uint8_t* light, bool pointLighting) {
  if (pointLighting && light[3] != 0) return;
  float r = light[0] / 255.0f, g = light[1] / 255.0f, b = light[2] / 255.0f;
  // The weight is the squared length of the colour, so bright lights dominate: full white weighs
  // 3, half grey 0.75.
  float w = (r * r + g * g) + b * b;
  Float4 dir{static_cast<std::int8_t>(light[8]) / 127.0f, static_cast<std::int8_t>(light[9]) / 127.0f,
             static_cast<std::int8_t>(light[10]) / 127.0f, 0.0f};
  // Exact float comparison works here because equal direction bytes give equal quotients.
  for (AccumulatedLight& e : accumulator.directionalLights) {
    if (e.direction.x == dir.x && e.direction.y == dir.y && e.direction.z == dir.z) {
      e.colorSum.x += r * w;
      e.colorSum.y += g * w;
      e.colorSum.z += b * w;
      e.weight += w;
      return;
    }
  }
  accumulator.directionalLights.push_back({dir, Float4{r * w, g * w, b * w, 0.0f}, w});
}

void accumulateAmbientLight(LightAccumulator& accumulator, const std::uint8_t* light) {
  accumulator.ambientSum.x += light[0] / 255.0f;
  accumulator.ambientSum.y += light[1] / 255.0f;
  accumulator.ambientSum.z += light[2] / 255.0f;
  accumulator.ambientCount += 1;
}

SceneLight estimateSceneLighting(const LightAccumulator& accumulator, float intensity, float range) {
  const AccumulatedLight* chosen = nullptr;
  for (const AccumulatedLight& e : accumulator.directionalLights) {
    // Black lights weigh nothing and would divide by zero below. On equal weights the earlier
    // entry stays chosen.
    if (!(e.weight > 0.0f)) continue;
    if (chosen == nullptr || e.weight > chosen->weight) chosen = &e;
  }
  Float4 e{0.8f, 0.7f, 0.6f, 0.0f};
  Float4 f{0.5f, 1.0f, 0.0f, 0.0f};
  if (chosen != nullptr) {
    // Dividing by the weight gives the weighted mean: red 1.0 at weight 3 and red 0.5 at weight
    // 0.75 give 3.375 / 3.75 = 0.9.
    e = Float4{chosen->colorSum.x / chosen->weight, chosen->colorSum.y / chosen->weight,
               chosen->colorSum.z / chosen->weight, 0.0f};
    f = chosen->direction;
  }
  float len = std::sqrt((f.x * f.x + f.y * f.y) + f.z * f.z);
  SceneLight light;
  // A zero direction cannot be normalised, so the position then keeps its initial value.
  if (len > 0.0f) light.position = Float4{f.x / len * range, f.y / len * range, f.z / len * range, 0.0f};
  light.direction = Float4{f.x, f.y, f.z, 0.0f};
  light.diffuseColor = Float4{e.x * intensity, e.y * intensity, e.z * intensity, 0.0f};
  light.attenuationRadius = std::bit_cast<float>(0x51BA43B7u);
  light.pointRadius = range * 0.01f;
  light.spotFalloffCosine = 1.0f;
  light.spotMaxCosine = 1.0f;
  light.specularColor = Float4{e.x * intensity * 0.5f, e.y * intensity * 0.5f, e.z * intensity * 0.5f, 0.0f};
  light.shadowOffset = 0.0f;
  light.attenuationExponent = 1.0f;
  light.flickerIntensity = 0.0f;
  light.groupBits = 1;
  return light;
}

}  // namespace render
