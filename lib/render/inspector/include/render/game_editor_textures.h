#pragma once
// The game editor's "Textures" tab: the loaded texture packs, their
// database's defaults, texture dumping, and the buttons that load, save and
// unload packs. Drawn inside an inspector frame; a button's dialogs and what
// follows them are posted to the inspector's actions, so they run once the
// frame is over and the present stage's lock is released.
#include <cstdint>
#include <filesystem>
#include <set>

namespace render {

class InspectedTextureCache;

struct TexturesTabTargets {
  // All must outlive the actions the tab posts.
  InspectedTextureCache* cache = nullptr;
  std::filesystem::path* dumpFolder = nullptr;  // the emulator state's; empty: no dumping
  std::set<std::uint64_t>* dumpedHashes = nullptr;
};

// The buttons pressed in one frame.
struct TexturesTabPresses {
  bool loadPack = false;
  bool loadDirectory = false;
  bool saveDirectory = false;
  bool dumping = false;  // "Start dumping textures" or "Stop dumping textures", as the label read
  bool removeUnused = false;
  bool unload = false;
  bool loadPacks = false;
  bool loadDirectories = false;
};

void drawTexturesTab(const TexturesTabTargets& targets);

// Of the first row only the first pressed button acts; "Load packs" goes
// before "Load directories"; the others act on their own. The dump button
// acts as its label read when it was pressed.
void actOnTexturesTab(const TexturesTabTargets& targets, const TexturesTabPresses& presses);

}  // namespace render
