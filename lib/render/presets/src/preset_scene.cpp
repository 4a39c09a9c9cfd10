/*
 * Converts a scene preset's lighting, tonemapping and luminance settings to and from JSON. Both
 * directions run the base class's part first and stop if it fails. The key strings are spelled out
 * separately in the loader and the saver, so a new or renamed setting has to change in both.
 */
#include "preset_json.h"
#include "render/presets.h"

namespace render {

using namespace preset_json;

// An absent key does not keep the constructed value: only the ambient
// estimate and its intensity come back as constructed, the rest as zero.
bool PresetScene::loadFromJson(const json& json) {
  // A base failure returns before any field below is reset, so these keep their previous values.
  if (!PresetBase::loadFromJson(json)) return false;
  // Each field is reset before its read, so loading into an already used object cannot carry over
  // an old setting.
  estimateAmbientLight = true;
  readIfPresent(json, "estimateAmbientLight", estimateAmbientLight, readBool);
  ambientLightIntensity = 0.03f;
  readIfPresent(json, "ambientLightIntensity", ambientLightIntensity);
  for (auto [key, field] : {std::pair{"ambientBaseColor", &ambientBaseColor}, std::pair{"ambientNoGIColor", &ambientNoGIColor},
                            std::pair{"eyeLightDiffuseColor", &eyeLightDiffuseColor},
                            std::pair{"eyeLightSpecularColor", &eyeLightSpecularColor}}) {
    *field = PresetFloat3{};
    readIfPresent(json, key, *field);
  }
  // Kept apart from the colours because a braced list needs one element type, and these pairs hold
  // float pointers.
  for (auto [key, field] : {std::pair{"giDiffuseStrength", &giDiffuseStrength},
                            std::pair{"giBackgroundStrength", &giBackgroundStrength},
                            std::pair{"tonemapExposure", &tonemapExposure}, std::pair{"tonemapWhite", &tonemapWhite},
                            std::pair{"tonemapBlack", &tonemapBlack}, std::pair{"minLuminance", &minLuminance},
                            std::pair{"luminanceRange", &luminanceRange}, std::pair{"lumaUpdateTime", &lumaUpdateTime}}) {
    *field = 0.0f;
    readIfPresent(json, key, *field);
  }
  return true;
}

bool PresetScene::saveToJson(json& json) const {
  // On failure none of the keys below are written.
  if (!PresetBase::saveToJson(json)) return false;
  json["estimateAmbientLight"] = estimateAmbientLight;
  json["ambientLightIntensity"] = writeFloat(ambientLightIntensity);
  json["ambientBaseColor"] = writeFloats(ambientBaseColor);
  json["ambientNoGIColor"] = writeFloats(ambientNoGIColor);
  json["eyeLightDiffuseColor"] = writeFloats(eyeLightDiffuseColor);
  json["eyeLightSpecularColor"] = writeFloats(eyeLightSpecularColor);
  json["giDiffuseStrength"] = writeFloat(giDiffuseStrength);
  json["giBackgroundStrength"] = writeFloat(giBackgroundStrength);
  // Without this line, an exposure of 1.5 would load back as 0.
  json["tonemapExposure"] = writeFloat(tonemapExposure);
  json["tonemapWhite"] = writeFloat(tonemapWhite);
  json["tonemapBlack"] = writeFloat(tonemapBlack);
  json["minLuminance"] = writeFloat(minLuminance);
  json["luminanceRange"] = writeFloat(luminanceRange);
  json["lumaUpdateTime"] = writeFloat(lumaUpdateTime);
  return true;
}

}  // namespace render
