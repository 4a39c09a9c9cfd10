/*
 * Reads and writes the flag the presets share; a preset read without "enabled" is switched off.
 */
#include "preset_json.h"
#include "render/presets.h"

namespace render {

using namespace preset_json;

bool PresetBase::loadFromJson(const json& json) {
  enabled = false;
  readIfPresent(json, "enabled", enabled, readBool);
  return true;
}

bool PresetBase::saveToJson(json& json) const {
  json["enabled"] = enabled;
  return true;
}

}  // namespace render
