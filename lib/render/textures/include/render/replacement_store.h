#pragma once
// The replacement textures the texture map links to its slots, and the pool
// that keeps replacements no slot uses until the byte limit pushes them out.
// The store owns every replacement; the map only points at them. Called with
// the texture cache's map lock held.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <ostream>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "render/cached_texture.h"
#include "render/low_mip_cache.h"
#include "render/pack_database.h"
#include "render/pack_file_system.h"
#include "render/texture_database.h"

namespace render {

// A texture pack the user enabled: its file or folder and the path inside it
// where the pack's own tree begins.
struct TexturePackLocation {
  TexturePackLocation(std::filesystem::path path, std::string basePath)
      : path(std::move(path)), basePath(std::move(basePath)) {}
  std::filesystem::path path;
  std::string basePath;
};

struct LoadedReplacement {
  std::uint32_t packIndex = 0;
  std::string path;
  std::unique_ptr<CachedTexture> texture;
  std::uint32_t useCount = 0;
};

class ReplacementStore {
 public:
  // XXH3-64 of the pack index (4 bytes, little-endian) followed by the path's bytes.
  static std::uint64_t loadedTextureKey(std::uint32_t packIndex, const std::string& path);

  // A pool-managed texture starts unused and counts in cachedBytes; one
  // loaded again under the same key replaces the old one, which goes to
  // the deletion list.
  void addLoadedTexture(std::unique_ptr<CachedTexture> texture, std::uint32_t packIndex, const std::string& path,
                        bool poolManaged, std::vector<std::unique_ptr<CachedTexture>>& deletionList);
  CachedTexture* findLoadedTexture(std::uint32_t packIndex, const std::string& path) const;
  // Uses count only for pool-managed textures: the others never leave.
  void incrementUse(const CachedTexture* texture);
  void decrementUse(const CachedTexture* texture);
  // Moves unused pool textures, released longest ago first, to the deletion
  // list until cachedBytes is within the limit or none is left unused.
  void trimToLimit(std::vector<std::unique_ptr<CachedTexture>>& deletionList);
  // Hands every loaded and low-mip texture to the deletion list and forgets
  // the packs: their file systems, resolved maps and hash versions go too,
  // so no hash names a replacement once the packs are gone.
  void clear(std::vector<std::unique_ptr<CachedTexture>>& deletionList);
  // Keeps the database entries with a path, and those whose hash found an
  // image by automatic naming.
  void removeUnusedEntries();
  // The database as JSON indented by four spaces and a final newline.
  bool writeDatabase(std::ostream& out);
  // False for an index that names no loaded pack: records can outlive the
  // packs they were resolved from.
  bool hasPack(std::uint32_t packIndex) const { return packIndex < fileSystems.size(); }

  std::unordered_map<std::uint64_t, LoadedReplacement> loadedTextures;
  // Pool-managed textures to their loadedTextures key.
  std::unordered_map<const CachedTexture*, std::uint64_t> textureEntries;
  // Most recently released first.
  std::list<const CachedTexture*> unusedList;
  // Changed under the map lock; the stream workers, which never take it,
  // read the first and the last to tell whether a texture could fit.
  std::atomic<std::uint64_t> usedBytes{0};  // in use, or never pool-managed
  std::uint64_t cachedBytes = 0;            // every loaded replacement
  std::atomic<std::uint64_t> limitBytes{0};
  std::vector<std::uint32_t> hashVersions;  // ascending, distinct
  LowMipMap lowMipTextures;                 // by path, shared by every pack
  // Shared so that a read made outside the lock keeps its pack's files open
  // while the packs are replaced.
  std::vector<std::shared_ptr<FileSystem>> fileSystems;
  std::vector<ResolvedMap> resolvedMaps;
  std::vector<std::uint32_t> packHashVersions;  // 0: no usable database
  std::vector<std::unordered_set<std::string>> requestedPaths;
  std::vector<std::unordered_multimap<std::string, ResolvedReplacement>> waitingRecords;
  std::vector<TexturePackLocation> locations;
  TextureDatabase database;  // editable only with a single directory
  // The rows of `database` in their compact form until an edit needs them
  // whole: a pack loaded from a folder and never edited keeps its rows at
  // the cost of the compact form.
  std::unique_ptr<PackDatabase> compactRows;
  // `database` with its rows, made whole from the compact form at the
  // first call.
  TextureDatabase& editableDatabase();
  bool singleDirectory = false;
  // Changed by every clear, under the map lock and the upload lock both, so
  // the upload thread can tell work taken before it: that names packs that
  // are gone, even when a later load reuses their indices.
  std::atomic<std::uint64_t> generation{0};
  // Changed under the map lock whenever resolvedMaps gain or change records
  // (a load's last step, an edit): a texture resolved before that and put in
  // the map after it was missed by the map's re-resolution. A load changes
  // no generation of its own, so an upload batch taken after its unload
  // tells the load by this alone.
  std::uint64_t mapsRevision = 0;

 private:
  std::unordered_map<const CachedTexture*, std::list<const CachedTexture*>::iterator> unusedPositions_;
};

}  // namespace render
