/*
 * Draws the Textures tab and turns its button presses into actions on the texture cache and the
 * dump folder. drawTexturesTab shows the loaded packs and their defaults, collects the presses and
 * hands them to actOnTexturesTab, which posts the work to the inspector's action queue. The queue
 * runs after the frame is drawn, so native dialogs do not open in the middle of it. The two
 * default settings are the exception and are applied at once.
 */
#include "render/game_editor_textures.h"

#include <imgui.h>

#include <string>
#include <vector>

#include "render/inspected_texture_cache.h"
#include "render/inspector_actions.h"
#include "render/native_dialogs.h"

namespace render {
namespace {

// Built on first use and kept for the rest of the run, so the reference stays good for actions
// that run after the tab has returned.
const std::vector<FileFilter>& packFilters() {
  static const std::vector<FileFilter> filters{{"TPZ Files", "tpz"}};
  return filters;
}

// A combo over the first `count` names; a value outside them shows an empty
// box until a choice is made. True when a choice was made.
bool enumCombo(const char* label, const char* const* names, std::uint32_t count, std::uint32_t& value) {
  bool chosen = false;
  if (ImGui::BeginCombo(label, value < count ? names[value] : "")) {
    for (std::uint32_t i = 0; i < count; ++i) {
      const bool selected = i == value;
      // Picking the entry that is already selected counts as a choice too.
      if (ImGui::Selectable(names[i], selected)) {
        value = i;
        chosen = true;
      }
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  return chosen;
}

// Asks again and again until a dialog is cancelled; the chosen paths in
// the order chosen.
template <typename Ask>
std::vector<std::filesystem::path> askUntilCancelled(Ask ask) {
  std::vector<std::filesystem::path> chosen;
  // An empty path stands for a cancelled dialog. Moving the path out is fine, as the next ask
  // gives it a new value before it is read again.
  for (std::filesystem::path path = ask(); !path.empty(); path = ask()) chosen.push_back(std::move(path));
  return chosen;
}

}  // namespace

void drawTexturesTab(const TexturesTabTargets& t) {
  InspectedTextureCache& cache = *t.cache;
  const std::vector<std::filesystem::path> locations = cache.packPaths();
  for (const std::filesystem::path& location : locations) {
    // Held in a local so that the pointer passed to Text stays valid during the call. ImGui
    // expects UTF-8, which u8string gives on every platform, though as char8_t, hence the cast.
    const std::u8string path = location.u8string();
    ImGui::Text("Texture replacement path: %s", reinterpret_cast<const char*>(path.c_str()));
  }
  const bool singleDirectory = cache.packsLoadedAsSingleDirectory();
  if (!locations.empty()) {
    // For other kinds of loading the combos stay visible but greyed out, so the defaults can still
    // be read.
    ImGui::BeginDisabled(!singleDirectory);
    static constexpr const char* kShiftNames[] = {"None", "Half"};
    auto shift = static_cast<std::uint32_t>(cache.databaseDefaultShift());
    // The combo's index is cast to the enum, so the names must follow the enum's order; the same
    // holds for the operations below.
    if (enumCombo("Default Shift", kShiftNames, 2, shift)) cache.setDefaultShift(static_cast<TextureShift>(shift));
    static constexpr const char* kOperationNames[] = {"Preload", "Stream", "Stall"};
    auto operation = static_cast<std::uint32_t>(cache.databaseDefaultOperation());
    if (enumCombo("Default Operation", kOperationNames, 3, operation))
      cache.setDefaultOperation(static_cast<TextureOperation>(operation));
    ImGui::EndDisabled();
    // Asks the cache again and does not use the local value from before the combo, so the warning
    // reflects what the cache holds after a choice in this frame.
    if (cache.databaseDefaultOperation() != TextureOperation::Stream) {
      ImGui::Text("Operation modes other than 'Stream' are not good for performance.");
      ImGui::Text("Only set this if you know what you're doing!");
    }
    if (!singleDirectory) ImGui::Text("Properties can only be edited when loading a texture pack as a single directory.");
    if (singleDirectory) {
      // Saved as they are, though loading passes them by: the author sees
      // which of their filters decide nothing.
      const std::vector<std::string> leftOut = cache.filtersLeftOutByLoading();
      if (!leftOut.empty()) {
        // At most 64 bytes of the first filter are printed, so a long one cannot stretch the line.
        ImGui::Text("%zu filters are kept on saving but left out when the pack loads, such as '%.64s'.",
                    leftOut.size(), leftOut.front().c_str());
      }
    }
  }

  // Fills the window but for the buttons' room at its bottom.
  ImGui::BeginChild("##textureReplacements", ImVec2(0.0f, -64.0f));
  // EndChild is due whatever BeginChild returned.
  ImGui::EndChild();

  TexturesTabPresses presses;
  presses.loadPack = ImGui::Button("Load pack");
  ImGui::SameLine();
  presses.loadDirectory = ImGui::Button("Load directory");
  ImGui::SameLine();
  presses.saveDirectory = ImGui::Button("Save directory");
  ImGui::SameLine();
  // An empty folder path means that dumping is off; there is no separate switch.
  presses.dumping = ImGui::Button(t.dumpFolder->empty() ? "Start dumping textures" : "Stop dumping textures");
  if (singleDirectory) {
    ImGui::SameLine();
    presses.removeUnused = ImGui::Button("Remove unused entries");
  }
  if (!locations.empty()) {
    ImGui::SameLine();
    presses.unload = ImGui::Button("Unload textures");
  }
  presses.loadPacks = ImGui::Button("Load packs");
  ImGui::SameLine();
  presses.loadDirectories = ImGui::Button("Load directories");
  actOnTexturesTab(t, presses);
}

// Takes the presses as plain data and makes no ImGui calls. Everything is posted and not done
// here, because the tab is drawn under the presentation lock and a dialog would hold that lock
// until it closed.
void actOnTexturesTab(const TexturesTabTargets& t, const TexturesTabPresses& presses) {
  InspectorActions& actions = inspectorActions();
  // The lambdas capture copies of the pointers and never the targets struct itself: drawGameEditor
  // passes a temporary that is gone by the time the actions run. What the pointers refer to must
  // live until then.
  InspectedTextureCache* cache = t.cache;
  if (presses.loadPack) {
    actions.post([cache] {
      // A cancelled dialog gives an empty path, and the packs already loaded stay as they are.
      const std::filesystem::path file = NativeDialogs::chooseFileToOpen(packFilters());
      if (!file.empty()) cache->loadTexturePack(file);
    });
  } else if (presses.loadDirectory) {
    actions.post([cache] {
      const std::filesystem::path folder = NativeDialogs::chooseFolder();
      if (!folder.empty()) cache->loadTexturePack(folder);
    });
  } else if (presses.saveDirectory) {
    actions.post([cache] { cache->saveTextureDatabase(); });
  } else if (presses.dumping) {
    if (!t.dumpFolder->empty()) {
      // Clearing the path is what stops the dumping. The hashes need no clearing here, since
      // starting again does it.
      actions.post([folder = t.dumpFolder] { folder->clear(); });
    } else {
      // Cancelled, the folder stays empty and dumping off; either way every
      // texture in use is dumped again into whatever folder comes next.
      actions.post([folder = t.dumpFolder, hashes = t.dumpedHashes] {
        *folder = NativeDialogs::chooseFolder();
        hashes->clear();
      });
    }
  }
  if (presses.removeUnused) actions.post([cache] { cache->dropUnusedDatabaseEntries(); });
  if (presses.unload) actions.post([cache] { cache->unloadTexturePacks(); });
  // The dialogs come one after another, and only when one is cancelled do all the chosen files go
  // to the cache in a single call, in the order chosen. Cancelling the first leaves the loaded
  // packs alone.
  if (presses.loadPacks) {
    actions.post([cache] {
      const auto files = askUntilCancelled([] { return NativeDialogs::chooseFileToOpen(packFilters()); });
      if (!files.empty()) cache->loadTexturePacks(files);
    });
  } else if (presses.loadDirectories) {
    actions.post([cache] {
      const auto folders = askUntilCancelled([] { return NativeDialogs::chooseFolder(); });
      if (!folders.empty()) cache->loadTexturePacks(folders);
    });
  }
}

}  // namespace render
