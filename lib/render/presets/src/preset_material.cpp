/*
 * Converts a material preset to and from JSON: the surface parameters sit in a nested
 * "description" object, the light settings and the interpolation switch beside it. Reading goes in
 * stages, first the shared flag, then the description, then the rest, so an error leaves the
 * stages before it in place. Writing always produces the "description" that reading insists on.
 */
#include "preset_json.h"
#include "render/presets.h"

namespace render {

using namespace preset_json;

// Every absent key takes the record's default.
void MaterialDescription::loadFromJson(const json& json) {
  // An absent key just leaves its field as it is; the defaults come from the caller handing in a
  // newly built record.
  readIfPresent(json, "rspLightDiffuseMix", rspLightDiffuseMix);
  readIfPresent(json, "ignoreNormalFactor", ignoreNormalFactor);
  readIfPresent(json, "uvDetailScale", uvDetailScale);
  readIfPresent(json, "reflectionFactor", reflectionFactor);
  readIfPresent(json, "reflectionFresnelFactor", reflectionFresnelFactor);
  readIfPresent(json, "roughnessFactor", roughnessFactor);
  readIfPresent(json, "refractionFactor", refractionFactor);
  readIfPresent(json, "shadowCatcherFactor", shadowCatcherFactor);
  // The array's length sets how many numbers are needed: three here and for selfLight, four for
  // diffuseColorMix.
  readIfPresent(json, "specularColor", specularColor);
  readIfPresent(json, "specularExponent", specularExponent);
  readIfPresent(json, "solidAlphaMultiplier", solidAlphaMultiplier);
  readIfPresent(json, "shadowAlphaMultiplier", shadowAlphaMultiplier);
  readIfPresent(json, "depthOrderBias", depthOrderBias);
  readIfPresent(json, "depthDecalBias", depthDecalBias);
  readIfPresent(json, "shadowRayBias", shadowRayBias);
  readIfPresent(json, "selfLight", selfLight);
  readIfPresent(json, "lightGroupMaskBits", lightGroupMaskBits, readU32);
  readIfPresent(json, "diffuseColorMix", diffuseColorMix);
  // Stored signed by older writers; the low 32 bits are the set either way.
  readIfPresent(json, "enabledAttributes", enabledAttributes, readU32);
}

// Values are written whether or not their bit is set: with only roughnessFactor's bit 4 on,
// enabledAttributes is 16 and the other parameters still keep their numbers in the JSON.
void MaterialDescription::saveToJson(json& json) const {
  json["rspLightDiffuseMix"] = writeFloat(rspLightDiffuseMix);
  json["ignoreNormalFactor"] = writeFloat(ignoreNormalFactor);
  json["uvDetailScale"] = writeFloat(uvDetailScale);
  json["reflectionFactor"] = writeFloat(reflectionFactor);
  json["reflectionFresnelFactor"] = writeFloat(reflectionFresnelFactor);
  json["roughnessFactor"] = writeFloat(roughnessFactor);
  json["refractionFactor"] = writeFloat(refractionFactor);
  json["shadowCatcherFactor"] = writeFloat(shadowCatcherFactor);
  json["specularColor"] = writeFloats(specularColor);
  json["specularExponent"] = writeFloat(specularExponent);
  json["solidAlphaMultiplier"] = writeFloat(solidAlphaMultiplier);
  json["shadowAlphaMultiplier"] = writeFloat(shadowAlphaMultiplier);
  json["depthOrderBias"] = writeFloat(depthOrderBias);
  json["depthDecalBias"] = writeFloat(depthDecalBias);
  json["shadowRayBias"] = writeFloat(shadowRayBias);
  json["selfLight"] = writeFloats(selfLight);
  json["lightGroupMaskBits"] = lightGroupMaskBits;
  json["diffuseColorMix"] = writeFloats(diffuseColorMix);
  // Written unsigned, so a set read from -1 goes out as 4294967295 and reads back the same.
  json["enabledAttributes"] = enabledAttributes;
}

bool PresetMaterial::loadFromJson(const json& json) {
  if (!PresetBase::loadFromJson(json)) return false;
  const auto* source = member(json, "description");
  // Leaves before anything below is reset, so the light settings keep their old values too.
  if (source == nullptr) return false;
  MaterialDescription fresh;
  fresh.loadFromJson(*source);
  // From here on the new description stays, even if a later key raises.
  description = fresh;
  lightPresetName.clear();
  readIfPresent(json, "lightPresetName", lightPresetName, readString);
  // Reset before reading, so a preset loaded a second time does not keep values from the first
  // load for keys now absent.
  lightPrimColorTint = lightPrimAlphaAttenuation = lightEnvColorTint = lightEnvAlphaAttenuation = 0.0f;
  lightScale = 1.0f;
  interpolationEnabled = true;
  readIfPresent(json, "lightPrimColorTint", lightPrimColorTint);
  readIfPresent(json, "lightPrimAlphaAttenuation", lightPrimAlphaAttenuation);
  readIfPresent(json, "lightEnvColorTint", lightEnvColorTint);
  readIfPresent(json, "lightEnvAlphaAttenuation", lightEnvAlphaAttenuation);
  readIfPresent(json, "lightScale", lightScale);
  readIfPresent(json, "interpolationEnabled", interpolationEnabled, readBool);
  return true;
}

bool PresetMaterial::saveToJson(json& json) const {
  if (!PresetBase::saveToJson(json)) return false;
  description.saveToJson(json["description"]);
  // Written even when empty; an empty name reads back the same as an absent key.
  json["lightPresetName"] = lightPresetName;
  json["lightPrimColorTint"] = writeFloat(lightPrimColorTint);
  json["lightPrimAlphaAttenuation"] = writeFloat(lightPrimAlphaAttenuation);
  json["lightEnvColorTint"] = writeFloat(lightEnvColorTint);
  json["lightEnvAlphaAttenuation"] = writeFloat(lightEnvAlphaAttenuation);
  json["lightScale"] = writeFloat(lightScale);
  json["interpolationEnabled"] = interpolationEnabled;
  return true;
}

}  // namespace render
