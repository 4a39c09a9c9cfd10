#pragma once
// The debugger's dumps into files the developer picks: a texture's kept TMEM
// bytes and a draw call's generated shader texts. A cancelled dialog writes
// nothing; a file that cannot be written gives one line naming it.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "render/workload_records.h"

namespace render {

class InspectedTextureCache;

// Opens no dialog when the cache holds no texture for the hash.
void dumpTextureTMEM(InspectedTextureCache& cache, std::uint64_t hash, std::uint64_t frame);
void dumpShaderText(const RenderParams& key, bool pixelShader);

// Creates or truncates the file and writes the bytes; false, with the line,
// when it cannot.
bool writeDumpFile(const std::filesystem::path& path, std::string_view bytes, bool binary);

}  // namespace render
