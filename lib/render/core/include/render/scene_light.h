#pragma once
// Scene lights: the game's RSP lights gathered per projection while a display
// list is drawn, and the one light estimated from them at full sync.
#include <cstdint>
#include <vector>

#include "render/math.h"

namespace render {

struct SceneLight {
  Float3 position;
  Float3 direction;
  Float3 diffuseColor;
  float attenuationRadius = 0.0f;
  float pointRadius = 0.0f;
  float spotFalloffCosine = 0.0f;
  float spotMaxCosine = 0.0f;
  Float3 specularColor;
  float shadowOffset = 0.0f;
  float attenuationExponent = 0.0f;
  float flickerIntensity = 0.0f;
  std::uint32_t groupBits = 0;
};

struct AccumulatedLight {
  Float4 direction;    // w is 0
  Float4 colorSum;     // colour weighted by squared brightness
  float weight = 0.0f;
};

struct LightAccumulator {
  std::vector<AccumulatedLight> directionalLights;
  std::vector<AccumulatedLight> secondaryLights;
  Float4 ambientSum;
  std::uint32_t ambientCount = 0;

  void reset();
};

// light: the 16 bytes of one RSP light in N64 byte order (colour 0-2, kc 3,
// signed direction 8-10). A light with a non-zero kc is positional and
// skipped while point lighting is on.
void accumulateDirectionalLight(LightAccumulator& accumulator, const std::uint8_t* light, bool pointLighting);
void accumulateAmbientLight(LightAccumulator& accumulator, const std::uint8_t* light);
// The strongest accumulated direction, or a fixed warm light from above when
// nothing with any brightness was gathered.
SceneLight estimateSceneLighting(const LightAccumulator& accumulator, float intensity, float range);

}  // namespace render
