/*
 * Finds the materials for a draw call by walking the presets in name order, and remembers the
 * answer under the hash of the call's attributes. A first query appends its material indexes to
 * one shared vector and records the run's start and length; a repeat turns that record back into
 * pointers. Storing or erasing changes a map and then drops the caches.
 */
#include "render/draw_call_library.h"

#include <xxhash.h>

namespace render {

std::uint64_t DrawCallLibrary::hashAttributes(const DrawCallAttributes& attributes) {
  return XXH3_64bits(&attributes, sizeof(attributes));
}

MaterialRange DrawCallLibrary::rangeOf(const Answer& answer) const {
  // Answers hold offsets because a growing vector can move its elements; pointers are made last.
  const std::uint32_t* first = materialsByHash_.data() + answer.first;
  return {first, first + answer.count};
}

template <typename Lookup>
MaterialRange DrawCallLibrary::find(const DrawCallAttributes& attributes, const Lookup& lookup) {
  const std::uint64_t hash = hashAttributes(attributes);
  // The slot is added before the walk, so an answer without matches is cached too, with a count of
  // 0.
  auto [it, added] = processedHashes_.try_emplace(hash);
  if (!added) return rangeOf(it->second);

  Answer& answer = it->second;
  // With 5 indexes held and 2 matches, the answer is first 5, count 2, and the vector grows to 7.
  answer.first = static_cast<std::uint32_t>(materialsByHash_.size());
  for (const auto& [name, preset] : presets_) {
    if (!preset.enabled || !preset.matches(attributes)) continue;
    const PresetMaterial* material = lookup(preset.materialPresetName);
    if (material == nullptr) continue;
    // Presets naming one material share its copy, yet each adds an index, so a range can repeat
    // one.
    auto [slot, fresh] = materialIndexByName_.try_emplace(preset.materialPresetName,
                                                          static_cast<std::uint32_t>(materials_.size()));
    if (fresh) materials_.push_back(*material);
    materialsByHash_.push_back(slot->second);
    answer.count++;
  }
  return rangeOf(answer);
}

MaterialRange DrawCallLibrary::findMaterials(const DrawCallAttributes& attributes,
                                             const MaterialLibrary& materialLibrary) {
  return find(attributes, [&](const std::string& name) -> const PresetMaterial* {
    auto it = materialLibrary.find(name);
    return it == materialLibrary.end() ? nullptr : &it->second;
  });
}

MaterialRange DrawCallLibrary::findMaterials(const DrawCallAttributes& attributes, const MaterialLookup& lookup) {
  return find(attributes, lookup);
}

void DrawCallLibrary::storePreset(const std::string& name, const PresetDrawCall& preset) {
  presets_.insert_or_assign(name, preset);
  clearCaches();
}

bool DrawCallLibrary::erasePreset(const std::string& name) {
  if (presets_.erase(name) == 0) return false;
  clearCaches();
  return true;
}

void DrawCallLibrary::storeMaterial(MaterialLibrary& materialLibrary, const std::string& name,
                                    const PresetMaterial& material) {
  materialLibrary.insert_or_assign(name, material);
  clearCaches();
}

bool DrawCallLibrary::eraseMaterial(MaterialLibrary& materialLibrary, const std::string& name) {
  if (materialLibrary.erase(name) == 0) return false;
  clearCaches();
  return true;
}

// The four go together: answers point into materialsByHash_, whose entries index materials_.
void DrawCallLibrary::clearCaches() {
  materials_.clear();
  materialIndexByName_.clear();
  materialsByHash_.clear();
  processedHashes_.clear();
}

}  // namespace render
