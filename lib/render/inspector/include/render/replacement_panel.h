#pragma once
// The panel the debugger shows beside every texture: its hash, the
// replacement the loaded packs give it, and a manual replacement picked
// from a file. Drawn inside an inspector frame, in the caller's id scope.
#include <cstdint>
#include <filesystem>

#include "render/inspected_texture_cache.h"

namespace render {

struct ReplacementPopupIds {
  InspectedTextureCache* textureCache = nullptr;
  const char* replaceDirectoryOnly = "Replace directory only";
  const char* replaceOutdated = "Replace outdated";
  const char* replaceError = "Replace error";
};

// newShift: the shift a replacement made here is entered with.
void drawReplacementPanel(const ReplacementPopupIds& ids, std::uint64_t hash, TextureShift newShift);

// The chosen file as a path relative to the pack folder (both made
// canonical first); empty when there is none, as across drives.
std::filesystem::path packRelativePath(const std::filesystem::path& file, const std::filesystem::path& packFolder);

}  // namespace render
