/*
 * Saves what the debugger shows to a place the user picks: a texture's TMEM bytes as binary, or a
 * generated raster shader as HLSL text. Both dump functions get their content first, then ask for
 * a path, and hand the two to one writer. An empty path ends the dump without a message; a failed
 * write is reported on stderr.
 */
#include "render/debugger_dumps.h"

#include <cerrno>
#include <cstdio>

#include "platform/error.h"
#include "render/inspected_texture_cache.h"
#include "render/native_dialogs.h"
#include "render/raster_shader_text.h"

namespace render {

bool writeDumpFile(const std::filesystem::path& path, std::string_view bytes, bool binary) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), binary ? "wb" : "w");
  if (file == nullptr) {
    const int error = errno;
    std::fprintf(stderr, "The dump file %s could not be created: %s\n", path.c_str(), platform::error_text(error).c_str());
    return false;
  }
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Kept before fclose, which may set errno itself. A failed close counts as a failed write, since
  // buffered bytes may reach the disk only then.
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    const int error = !written ? writeError : errno;
    std::fprintf(stderr, "The dump file %s could not be written: %s\n", path.c_str(), platform::error_text(error).c_str());
    return false;
  }
  return true;
}

void dumpTextureTMEM(InspectedTextureCache& cache, std::uint64_t hash, std::uint64_t frame) {
  const std::optional<std::vector<std::uint8_t>> bytes = cache.textureTMEM(hash, frame);
  if (!bytes) return;
  const std::filesystem::path path = NativeDialogs::chooseFileToSave({{"BIN Files", "bin"}});
  if (path.empty()) return;
  writeDumpFile(path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), true);
}

void dumpShaderText(const RenderParams& key, bool pixelShader) {
  const RasterShaderText text = generateRasterShaderText(key);
  const std::filesystem::path path = NativeDialogs::chooseFileToSave({{"HLSL", "hlsl"}});
  if (path.empty()) return;
  writeDumpFile(path, pixelShader ? text.pixelShader : text.vertexShader, false);
}

}  // namespace render
