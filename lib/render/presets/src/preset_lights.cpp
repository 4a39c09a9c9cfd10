/*
 * Converts a named set of lights to and from a JSON array with one object per light. Reading
 * builds each light from defaults, fills it from its element and then stores it under its name;
 * writing walks the map and appends elements. The description's own pair of methods handles the
 * fields inside an element.
 */
#include "preset_json.h"
#include "render/presets.h"

namespace render {

using namespace preset_json;

// Absent keys leave their fields alone, so a new record read without "attenuationRadius" keeps
// 500.
void LightDescription::loadFromJson(const json& json) {
  readIfPresent(json, "position", position);
  readIfPresent(json, "direction", direction);
  readIfPresent(json, "diffuseColor", diffuseColor);
  readIfPresent(json, "attenuationRadius", attenuationRadius);
  readIfPresent(json, "pointRadius", pointRadius);
  readIfPresent(json, "spotFalloffCosine", spotFalloffCosine);
  readIfPresent(json, "spotMaxCosine", spotMaxCosine);
  readIfPresent(json, "specularColor", specularColor);
  readIfPresent(json, "shadowOffset", shadowOffset);
  readIfPresent(json, "attenuationExponent", attenuationExponent);
  readIfPresent(json, "flickerIntensity", flickerIntensity);
  readIfPresent(json, "groupBits", groupBits, readU32);
}

// Widening loses nothing: 0.1f is written as about 0.100000001 and reads back as the same float.
void LightDescription::saveToJson(json& json) const {
  json["position"] = writeFloats(position);
  json["direction"] = writeFloats(direction);
  json["diffuseColor"] = writeFloats(diffuseColor);
  json["attenuationRadius"] = writeFloat(attenuationRadius);
  json["pointRadius"] = writeFloat(pointRadius);
  json["spotFalloffCosine"] = writeFloat(spotFalloffCosine);
  json["spotMaxCosine"] = writeFloat(spotMaxCosine);
  json["specularColor"] = writeFloats(specularColor);
  json["shadowOffset"] = writeFloat(shadowOffset);
  json["attenuationExponent"] = writeFloat(attenuationExponent);
  json["flickerIntensity"] = writeFloat(flickerIntensity);
  json["groupBits"] = groupBits;
}

bool PresetLights::loadFromJson(const json& json) {
  if (!PresetBase::loadFromJson(json)) return false;
  const auto* list = member(json, "lights");
  // By now "enabled" has been replaced, though the lights are untouched.
  if (list == nullptr) return false;
  if (!list->is_array())
    throw json::type_error::create(302, std::string("type must be array, but is ") + list->type_name(), list);
  for (const auto& element : *list) {
    // at() raises the library's range error for a missing key.
    std::string name = readString(element.at("name"));
    // Tested before the other keys are read, so an unnamed element may lack them.
    if (name.empty()) continue;
    Light light;
    light.description.loadFromJson(element.at("description"));
    light.enabled = readBool(element.at("enabled"));
    // Stored last, so a faulty element leaves an earlier light of that name intact; of two
    // elements with one name the later wins.
    lights[std::move(name)] = light;
  }
  return true;
}

bool PresetLights::saveToJson(json& json) const {
  if (!PresetBase::saveToJson(json)) return false;
  nlohmann::json& list = json["lights"];
  // With any other value but an array, the first push_back raises the library's type error.
  if (list.is_null()) list = nlohmann::json::array();
  for (const auto& [name, light] : lights) {
    nlohmann::json element;
    element["name"] = name;
    light.description.saveToJson(element["description"]);
    element["enabled"] = light.enabled;
    list.push_back(std::move(element));
  }
  return true;
}

}  // namespace render
