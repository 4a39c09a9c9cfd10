/*
 * Decides whether a preset applies to a draw call, and converts the preset to and from JSON. The
 * constructor at the end packs a draw call and its tiles into the attribute record; matches()
 * compares that record with the preset's key, testing a group of fields just when its bit is set
 * in the mask. Reading accepts two layouts, an older "filter" object and the "key" and "mask"
 * pair, and writing produces the pair.
 */
#include "preset_json.h"
#include "render/presets.h"

namespace render {

using namespace preset_json;

namespace {

// Whether every non-zero hash of x is somewhere in y. All eight slots of y
// are searched: a tile sampling a tile copy leaves a 0 in front of real
// hashes, and those must still be found.
bool hashesContained(const std::uint64_t (&x)[8], const std::uint64_t (&y)[8]) {
  for (std::uint64_t hash : x) {
    // Empty slots do not count, so a key without textures is contained in anything; matches()
    // calls this both ways to make the sets equal.
    if (hash == 0) continue;
    bool found = false;
    for (std::uint64_t other : y) found = found || other == hash;
    if (!found) return false;
  }
  return true;
}

bool maskHas(const DrawCallMask& mask, std::uint32_t attributeBit) { return ((mask.attribute >> attributeBit) & 1u) != 0; }

}  // namespace

void DrawCallAttributes::loadFromJson(const json& json) {
  if (member(json, "textureHashes") != nullptr) {
    // The older form only said that textures take part: no hash can match.
    for (std::uint64_t& hash : tmemHashes) hash = ~0ull;
  } else {
    // Read into a local first, so a faulty element raises with tmemHashes still as it was; a short
    // or absent list leaves zeros.
    std::uint64_t hashes[8] = {};
    if (const auto* list = member(json, "tmemHashes")) {
      if (!list->is_array())
        throw json::type_error::create(302, std::string("type must be array, but is ") + list->type_name(), list);
      for (std::size_t i = 0; i < 8 && i < list->size(); i++) hashes[i] = readU64((*list)[i]);
    }
    std::copy(std::begin(hashes), std::end(hashes), tmemHashes);
  }
  if (const auto* combine = member(json, "combine")) {
    const std::uint64_t words = readU64(*combine);
    // 0x0000000200000001 gives combineL 1 and combineH 2.
    combineL = static_cast<std::uint32_t>(words);
    combineH = static_cast<std::uint32_t>(words >> 32);
  } else {
    combineL = combineH = 0;
    readIfPresent(json, "combineL", combineL, readU32);
    readIfPresent(json, "combineH", combineH, readU32);
  }
  otherModeL = otherModeH = geometryMode = 0;
  readIfPresent(json, "otherModeL", otherModeL, readU32);
  readIfPresent(json, "otherModeH", otherModeH, readU32);
  readIfPresent(json, "geometryMode", geometryMode, readU32);
}

void DrawCallAttributes::saveToJson(json& json) const {
  nlohmann::json hashes = nlohmann::json::array();
  for (std::uint64_t hash : tmemHashes) hashes.push_back(hash);
  json["tmemHashes"] = std::move(hashes);
  json["combineL"] = combineL;
  json["combineH"] = combineH;
  json["otherModeL"] = otherModeL;
  json["otherModeH"] = otherModeH;
  json["geometryMode"] = geometryMode;
}

// Without "attribute" the mask tests nothing, so its preset matches every draw call.
void DrawCallMask::loadFromJson(const json& json) {
  *this = DrawCallMask{};
  readIfPresent(json, "otherModeL", otherModeL, readU32);
  readIfPresent(json, "otherModeH", otherModeH, readU32);
  readIfPresent(json, "geometryMode", geometryMode, readU32);
  readIfPresent(json, "attribute", attribute, readU64);
}

void DrawCallMask::saveToJson(json& json) const {
  json["otherModeL"] = otherModeL;
  json["otherModeH"] = otherModeH;
  json["geometryMode"] = geometryMode;
  json["attribute"] = attribute;
}

bool PresetDrawCall::loadFromJson(const json& json) {
  if (!PresetBase::loadFromJson(json)) return false;
  // A present "filter" wins, and "key" and "mask" are then not looked at.
  if (const auto* filter = member(json, "filter")) {
    key = DrawCallAttributes{};
    key.loadFromJson(*filter);
    mask.otherModeL = mask.otherModeH = mask.geometryMode = 0xFFFFFFFFu;
    // A stored 3 sets bits 0 and 1; a negative value also sets bits 32 to 63 through the sign
    // extension.
    std::uint32_t enabledAttributes = 0;
    readIfPresent(*filter, "enabledAttributes", enabledAttributes, readU32);
    // A signed 32-bit set in the older form: -1 tests everything.
    mask.attribute = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(enabledAttributes)));
  } else {
    key = DrawCallAttributes{};
    if (const auto* k = member(json, "key")) key.loadFromJson(*k);
    mask = DrawCallMask{};
    if (const auto* m = member(json, "mask")) mask.loadFromJson(*m);
  }
  materialPresetName.clear();
  readIfPresent(json, "materialPresetName", materialPresetName, readString);
  return true;
}

bool PresetDrawCall::saveToJson(json& json) const {
  if (!PresetBase::saveToJson(json)) return false;
  // Indexing an absent key adds a null member, which becomes an object at the first write into it.
  key.saveToJson(json["key"]);
  mask.saveToJson(json["mask"]);
  json["materialPresetName"] = materialPresetName;
  return true;
}

bool PresetDrawCall::matches(const DrawCallAttributes& a) const {
  // Order and repeats are ignored: hashes {5, 0, 7} match {7, 5, 5}, but {5} fails against {5, 7},
  // as 7 is missing from the first.
  if (maskHas(mask, attribute::kTexture) &&
      !(hashesContained(key.tmemHashes, a.tmemHashes) && hashesContained(a.tmemHashes, key.tmemHashes)))
    return false;
  // Either combiner word alone identifies the combiner well enough.
  if (maskHas(mask, attribute::kCombiner) && key.combineL != a.combineL && key.combineH != a.combineH) return false;
  // XOR leaves the differing bits: 12 against 10 gives 6, which a mask of 8 lets pass and a mask
  // of 4 rejects.
  if (maskHas(mask, attribute::kOtherMode) &&
      (((a.otherModeL ^ key.otherModeL) & mask.otherModeL) != 0 || ((a.otherModeH ^ key.otherModeH) & mask.otherModeH) != 0))
    return false;
  if (maskHas(mask, attribute::kGeometryMode) && ((a.geometryMode ^ key.geometryMode) & mask.geometryMode) != 0)
    return false;
  return true;
}

DrawCallAttributes::DrawCallAttributes(const DrawCall& call, const std::vector<DrawCallTile>& drawTiles) {
  // Slot i belongs to tile i, so a skipped tile leaves a gap rather than moving later hashes
  // forward.
  for (std::uint32_t i = 0; i < call.tileCount && i < 8; i++) {
    const std::size_t index = static_cast<std::size_t>(call.tileIndex) + i;
    // Indexes only rise, so later tiles would be past the end too.
    if (index >= drawTiles.size()) break;
    const DrawCallTile& tile = drawTiles[index];
    // A tile copy's id is not a texture hash and changes from frame to frame.
    if (tile.hash != 0 && tile.fromTileCopy == 0) tmemHashes[i] = tile.hash;
  }
  combineL = static_cast<std::uint32_t>(call.colorCombiner);
  combineH = static_cast<std::uint32_t>(call.colorCombiner >> 32);
  otherModeL = call.otherModeL;
  otherModeH = call.otherModeH;
  geometryMode = call.geometryMode;
}

}  // namespace render
