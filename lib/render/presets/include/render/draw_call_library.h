#pragma once
// Which material presets apply to a draw call. Answers are cached per hash
// of the draw call's attributes, so the presets are walked once per distinct
// combination. Used on the thread that interprets display lists; no lock.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/presets.h"

namespace render {

// The emulator state's material presets by name.
using MaterialLibrary = std::map<std::string, PresetMaterial>;

// Indexes into DrawCallLibrary::materials(), in the name order of the
// presets that matched. Valid until the library is used again.
struct MaterialRange {
  const std::uint32_t* first = nullptr;
  const std::uint32_t* last = nullptr;
  const std::uint32_t* begin() const { return first; }
  const std::uint32_t* end() const { return last; }
  std::size_t size() const { return static_cast<std::size_t>(last - first); }
  bool empty() const { return first == last; }
};

class DrawCallLibrary {
 public:
  // Looks a material up by name; null when the library has none of that name.
  using MaterialLookup = std::function<const PresetMaterial*(const std::string&)>;

  // XXH3-64 (seed 0) of the record's 88 bytes: the cache key.
  static std::uint64_t hashAttributes(const DrawCallAttributes& attributes);

  MaterialRange findMaterials(const DrawCallAttributes& attributes, const MaterialLibrary& materialLibrary);
  MaterialRange findMaterials(const DrawCallAttributes& attributes, const MaterialLookup& lookup);

  // Changes of the presets or of the material library made through these
  // clear every cached answer and material copy, so that the next call sees
  // them. A change made elsewhere must be followed by clearCaches().
  void storePreset(const std::string& name, const PresetDrawCall& preset);
  bool erasePreset(const std::string& name);
  void storeMaterial(MaterialLibrary& materialLibrary, const std::string& name, const PresetMaterial& material);
  bool eraseMaterial(MaterialLibrary& materialLibrary, const std::string& name);
  void clearCaches();

  const std::map<std::string, PresetDrawCall>& presets() const { return presets_; }
  // Copies of the materials some match has named; an index is a position here.
  const std::vector<PresetMaterial>& materials() const { return materials_; }
  std::size_t answeredHashCount() const { return processedHashes_.size(); }

 private:
  // One answered hash: its run of indexes in materialsByHash_.
  struct Answer {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };
  template <typename Lookup>
  MaterialRange find(const DrawCallAttributes& attributes, const Lookup& lookup);
  MaterialRange rangeOf(const Answer& answer) const;

  std::map<std::string, PresetDrawCall> presets_;
  std::vector<PresetMaterial> materials_;
  std::unordered_map<std::string, std::uint32_t> materialIndexByName_;
  // The indexes of every answer, each hash's in one run, in match order.
  std::vector<std::uint32_t> materialsByHash_;
  std::unordered_map<std::uint64_t, Answer> processedHashes_;
};

}  // namespace render
