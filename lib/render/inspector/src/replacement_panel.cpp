/*
 * Draws the controls for one texture's replacement, found by its hash: copying the hash, choosing
 * an image file, and editing the shift and operation of an existing entry. The panel keeps no
 * state; it reads the cache anew in each call and writes edits straight back. Choosing a file
 * needs packs loaded as a single directory and a recent enough database, and a popup explains a
 * refusal.
 */
#include "render/replacement_panel.h"

#include <imgui.h>

#include <string>
#include <system_error>

#include "render/native_dialogs.h"
#include "render/workload.h"

namespace render {
namespace {

// The combos cast between these positions and the enum values, so both arrays must keep the order
// of TextureShift and TextureOperation.
const char* const kShiftNames[] = {"None", "Half", "Auto"};
const char* const kOperationNames[] = {"Preload", "Stream", "Stall", "Auto"};

// Draws nothing until OpenPopup() has been called with the same id at the same level of ImGui's id
// stack.
void messagePopup(const char* id, const char* text, const char* closeLabel) {
  if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::TextUnformatted(text);
  if (ImGui::Button(closeLabel)) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// The pack conditions are tested before the file dialog opens, so nobody picks a file that could
// not be used. A cancelled dialog changes nothing.
void replaceFromFile(const ReplacementPopupIds& ids, std::uint64_t hash, TextureShift newShift) {
  InspectedTextureCache& cache = *ids.textureCache;
  if (!cache.packsLoadedAsSingleDirectory()) {
    ImGui::OpenPopup(ids.replaceDirectoryOnly);
    return;
  }
  if (cache.databaseHashVersion() <= 4) {
    ImGui::OpenPopup(ids.replaceOutdated);
    return;
  }
  const std::filesystem::path chosen = NativeDialogs::chooseFileToOpen({{"Image Files", "dds,png"}});
  if (chosen.empty()) return;
  const std::vector<std::filesystem::path> packs = cache.packPaths();
  const std::filesystem::path relative = packs.empty() ? std::filesystem::path() : packRelativePath(chosen, packs[0]);
  if (relative.empty()) {
    ImGui::OpenPopup(ids.replaceError);
    return;
  }
  // The generic form has forward slashes, so on Windows a file in a subfolder is passed on as
  // sub/a.png.
  const std::u8string text = relative.generic_u8string();
  cache.replaceTextureWithFile(hash, std::string(text.begin(), text.end()), newShift);
}

}  // namespace

// Both paths are resolved first, so links and dot segments do not upset the comparison:
// /packs/a/tex/b.png against /packs/a gives tex/b.png. An empty result means that resolving failed
// or no relative path exists, as between two Windows drives.
std::filesystem::path packRelativePath(const std::filesystem::path& file, const std::filesystem::path& packFolder) {
  std::error_code ec;
  const std::filesystem::path canonicalFile = std::filesystem::weakly_canonical(file, ec);
  if (ec) return {};
  const std::filesystem::path canonicalFolder = std::filesystem::weakly_canonical(packFolder, ec);
  if (ec) return {};
  return canonicalFile.lexically_relative(canonicalFolder);
}

void drawReplacementPanel(const ReplacementPopupIds& ids, std::uint64_t hash, TextureShift newShift) {
  const std::string digits = formatTextureHash(hash);
  ImGui::Text("Hash: 0x%s", digits.c_str());
  ImGui::SameLine();
  const bool replace = ImGui::Button("Replace");
  ImGui::SameLine();
  if (ImGui::Button("Copy hash")) ImGui::SetClipboardText(digits.c_str());
  // Without a cache the hash can still be copied, and pressing Replace has no effect.
  if (ids.textureCache == nullptr) return;
  if (replace) replaceFromFile(ids, hash, newShift);

  messagePopup(ids.replaceError, "The texture must be relative to the current texture pack's directory.",
               "Close##replaceError");
  messagePopup(ids.replaceOutdated,
               "The texture database must be upgraded before being able to do manual replacements (use the "
               "texture hasher tool).",
               "Close##replaceOutdated");
  messagePopup(ids.replaceDirectoryOnly,
               "Textures can only be replaced when loading a texture pack as a single directory.",
               "Close##replaceDirectoryOnly");

  InspectedTextureCache& cache = *ids.textureCache;
  std::optional<ResolvedReplacement> entry;
  // Searches from the last pack to the first and stops at a hit, so a later pack wins: three packs
  // are tried as 2, 1, 0. Testing before the decrement keeps the unsigned index in range inside
  // the loop.
  for (std::size_t pack = cache.packCount(); pack-- > 0 && !entry;) entry = cache.packEntry(pack, hash);
  if (!entry || entry->hash == 0) return;

  const bool single = cache.packsLoadedAsSingleDirectory();
  ImGui::BeginDisabled(!single);
  ImGui::Text("Replacement: %s", entry->path.c_str());
  int shift = static_cast<int>(entry->shift);
  if (ImGui::Combo("Shift", &shift, kShiftNames, IM_ARRAYSIZE(kShiftNames))) {
    cache.setTextureShift(hash, static_cast<TextureShift>(shift));
  }
  int operation = static_cast<int>(entry->operation);
  if (ImGui::Combo("Operation", &operation, kOperationNames, IM_ARRAYSIZE(kOperationNames))) {
    cache.setTextureOperation(hash, static_cast<TextureOperation>(operation));
  }
  ImGui::EndDisabled();
  if (!single) ImGui::TextUnformatted("Properties can only be edited when loading a texture pack as a single directory.");
}

}  // namespace render
