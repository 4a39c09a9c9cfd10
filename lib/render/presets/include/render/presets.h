#pragma once
// The renderer's named presets: which draw calls an enhancement applies to,
// the material it gives them, sets of lights and the scene's lighting and
// tonemapping. Each reads itself from and writes itself into one JSON object.
//
// Reading raises the JSON library's type or range error for a present key of
// the wrong kind or a vector with too few elements; fields read before the
// failing key keep their new values unless a class says otherwise. Plain
// data without a lock: the emulator state's thread owns them.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "render/workload_records.h"

namespace render {

using PresetFloat3 = std::array<float, 3>;
using PresetFloat4 = std::array<float, 4>;

class PresetBase {
 public:
  virtual ~PresetBase() = default;
  // Every override calls the base first and stops when it returns false.
  virtual bool loadFromJson(const nlohmann::json& json);
  // The value is made an object when it is null.
  virtual bool saveToJson(nlohmann::json& json) const;

  bool operator==(const PresetBase&) const = default;

  bool enabled = true;

 protected:
  PresetBase() = default;
  PresetBase(const PresetBase&) = default;
  PresetBase& operator=(const PresetBase&) = default;
};

// What a draw call is matched on. Hashed as its raw 88 bytes, so the
// trailing word stays zero.
struct DrawCallAttributes {
  std::uint64_t tmemHashes[8] = {};  // in tile order; 0 is an empty slot
  std::uint32_t combineL = 0, combineH = 0;
  std::uint32_t otherModeL = 0, otherModeH = 0;
  std::uint32_t geometryMode = 0;
  std::uint32_t zero = 0;

  DrawCallAttributes() = default;
  // From a draw call and the workload's draw-call tiles. A tile without a
  // hash or sampling a framebuffer tile copy leaves its slot 0; tiles past
  // the eighth, or past the end of the list, are not recorded.
  DrawCallAttributes(const DrawCall& call, const std::vector<DrawCallTile>& drawTiles);

  void loadFromJson(const nlohmann::json& json);
  void saveToJson(nlohmann::json& json) const;
  friend bool operator==(const DrawCallAttributes&, const DrawCallAttributes&) = default;
};
static_assert(sizeof(DrawCallAttributes) == 88);

// Which parts of a key must match; attribute bits are draw-attribute numbers.
struct DrawCallMask {
  std::uint32_t otherModeL = 0;
  std::uint32_t otherModeH = 0;
  std::uint32_t geometryMode = 0;
  std::uint64_t attribute = 0;

  void loadFromJson(const nlohmann::json& json);
  void saveToJson(nlohmann::json& json) const;
  friend bool operator==(const DrawCallMask&, const DrawCallMask&) = default;
};

class PresetDrawCall : public PresetBase {
 public:
  bool loadFromJson(const nlohmann::json& json) override;
  bool saveToJson(nlohmann::json& json) const override;
  // Texture hashes, combiner, other modes and geometry mode, each only when
  // its attribute bit is in the mask; a mask testing none matches all.
  bool matches(const DrawCallAttributes& attributes) const;
  friend bool operator==(const PresetDrawCall&, const PresetDrawCall&) = default;

  DrawCallAttributes key;
  DrawCallMask mask;
  std::string materialPresetName;
};

// Surface parameters; bit n of enabledAttributes makes a material override
// the parameter noted beside it.
struct MaterialDescription {
  float rspLightDiffuseMix = 0.0f;       // 17
  float ignoreNormalFactor = 0.0f;       // 0
  float uvDetailScale = 0.0f;            // 1
  float reflectionFactor = 0.0f;         // 2
  float reflectionFresnelFactor = 0.0f;  // 3
  float roughnessFactor = 0.0f;          // 4
  float refractionFactor = 0.0f;         // 5
  float shadowCatcherFactor = 0.0f;      // 6
  PresetFloat3 specularColor = {1.0f, 1.0f, 1.0f};  // 7
  float specularExponent = 1.0f;         // 8
  float solidAlphaMultiplier = 1.0f;     // 9
  float shadowAlphaMultiplier = 1.0f;    // 10
  float depthOrderBias = 0.0f;           // 11
  float depthDecalBias = 0.0f;           // 18 (12 has no parameter)
  float shadowRayBias = 0.0f;            // 13
  PresetFloat3 selfLight = {};           // 14
  std::uint32_t lightGroupMaskBits = 0;  // 15
  PresetFloat4 diffuseColorMix = {};     // 16
  std::uint32_t enabledAttributes = 0;

  void loadFromJson(const nlohmann::json& json);
  void saveToJson(nlohmann::json& json) const;
  friend bool operator==(const MaterialDescription&, const MaterialDescription&) = default;
};

class PresetMaterial : public PresetBase {
 public:
  // False, changing nothing past "enabled", when "description" is absent.
  // The description is read whole before it replaces the old one, so an
  // error inside it leaves the old description.
  bool loadFromJson(const nlohmann::json& json) override;
  bool saveToJson(nlohmann::json& json) const override;
  friend bool operator==(const PresetMaterial&, const PresetMaterial&) = default;

  MaterialDescription description;
  std::string lightPresetName;  // an entry of the emulator state's light presets
  float lightPrimColorTint = 0.0f;
  float lightPrimAlphaAttenuation = 0.0f;
  float lightEnvColorTint = 0.0f;
  float lightEnvAlphaAttenuation = 0.0f;
  float lightScale = 1.0f;
  bool interpolationEnabled = true;
};

struct LightDescription {
  PresetFloat3 position = {};
  PresetFloat3 direction = {0.0f, -10.0f, 0.0f};
  PresetFloat3 diffuseColor = {1.0f, 1.0f, 1.0f};
  float attenuationRadius = 500.0f;
  float pointRadius = 5.0f;
  float spotFalloffCosine = 1.0f;
  float spotMaxCosine = 1.0f;
  PresetFloat3 specularColor = {0.5f, 0.5f, 0.5f};
  float shadowOffset = 5.0f;
  float attenuationExponent = 1.0f;
  float flickerIntensity = 0.0f;
  std::uint32_t groupBits = 1;

  void loadFromJson(const nlohmann::json& json);
  void saveToJson(nlohmann::json& json) const;
  friend bool operator==(const LightDescription&, const LightDescription&) = default;
};

class PresetLights : public PresetBase {
 public:
  struct Light {
    LightDescription description;
    bool enabled = true;
    friend bool operator==(const Light&, const Light&) = default;
  };

  // False when "lights" is absent. A load adds to the lights already held:
  // an entry is created or replaced per named element, empty names are
  // skipped. Every element needs "name", "description" and "enabled"; the
  // first faulty one raises, and the elements before it stay stored.
  bool loadFromJson(const nlohmann::json& json) override;
  // Appends one element per light, in name order, behind any already there.
  bool saveToJson(nlohmann::json& json) const override;
  friend bool operator==(const PresetLights&, const PresetLights&) = default;

  std::map<std::string, Light> lights;
};

class PresetScene : public PresetBase {
 public:
  // Keys absent on reading mostly take other values than these.
  PresetScene() = default;
  bool loadFromJson(const nlohmann::json& json) override;
  bool saveToJson(nlohmann::json& json) const override;
  friend bool operator==(const PresetScene&, const PresetScene&) = default;

  bool estimateAmbientLight = true;
  float ambientLightIntensity = 0.03f;
  PresetFloat3 ambientBaseColor = {0.03f, 0.03f, 0.03f};
  PresetFloat3 ambientNoGIColor = {0.03f, 0.03f, 0.03f};
  PresetFloat3 eyeLightDiffuseColor = {0.008f, 0.008f, 0.008f};
  PresetFloat3 eyeLightSpecularColor = {0.004f, 0.004f, 0.004f};
  float giDiffuseStrength = 1.5f;
  float giBackgroundStrength = 0.5f;
  float tonemapExposure = 0.35f;
  float tonemapWhite = 1.05f;
  float tonemapBlack = 0.0f;
  float minLuminance = 0.3f;
  float luminanceRange = 0.0f;
  float lumaUpdateTime = 1.1f;
};

}  // namespace render
