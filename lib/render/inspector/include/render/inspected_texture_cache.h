#pragma once
// What the inspector reads and changes of the texture cache: the loaded
// packs and their replacement entries, the manual edits, and the kept TMEM
// bytes of a texture. The texture cache answers through
// TextureCacheInspection; tests answer through their own.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "render/texture_database.h"

namespace render {

class TextureCache;

class InspectedTextureCache {
 public:
  virtual ~InspectedTextureCache() = default;
  virtual bool packsLoadedAsSingleDirectory() = 0;
  virtual std::uint32_t databaseHashVersion() = 0;
  // The loaded pack locations, in load order.
  virtual std::vector<std::filesystem::path> packPaths() = 0;
  virtual std::size_t packCount() = 0;
  // The replacement entry the pack in that load position holds for the hash.
  virtual std::optional<ResolvedReplacement> packEntry(std::size_t pack, std::uint64_t hash) = 0;
  // The packs as a whole. Each load replaces the packs loaded before; in a
  // list, later packs take precedence. A location is a folder or an archive.
  virtual TextureShift databaseDefaultShift() = 0;
  // The filters of the editable pack that a save keeps but loading leaves
  // out (a list refused whole, or past the count), operation filters first.
  virtual std::vector<std::string> filtersLeftOutByLoading() { return {}; }
  virtual TextureOperation databaseDefaultOperation() = 0;
  virtual void setDefaultShift(TextureShift shift) = 0;
  virtual void setDefaultOperation(TextureOperation operation) = 0;
  virtual void loadTexturePack(const std::filesystem::path& location) = 0;
  virtual void loadTexturePacks(const std::vector<std::filesystem::path>& locations) = 0;
  virtual void saveTextureDatabase() = 0;
  virtual void dropUnusedDatabaseEntries() = 0;
  virtual void unloadTexturePacks() = 0;
  virtual bool replaceTextureWithFile(std::uint64_t hash, const std::string& relativePath, TextureShift shift) = 0;
  virtual void setTextureShift(std::uint64_t hash, TextureShift shift) = 0;
  virtual void setTextureOperation(std::uint64_t hash, TextureOperation operation) = 0;
  // The kept TMEM bytes of the texture the hash names when used in that
  // frame; nothing when the cache holds no texture for it.
  virtual std::optional<std::vector<std::uint8_t>> textureTMEM(std::uint64_t hash, std::uint64_t frame) = 0;
};

class TextureCacheInspection final : public InspectedTextureCache {
 public:
  explicit TextureCacheInspection(TextureCache& cache) : cache_(cache) {}
  bool packsLoadedAsSingleDirectory() override;
  std::uint32_t databaseHashVersion() override;
  std::vector<std::filesystem::path> packPaths() override;
  std::size_t packCount() override;
  std::optional<ResolvedReplacement> packEntry(std::size_t pack, std::uint64_t hash) override;
  TextureShift databaseDefaultShift() override;
  std::vector<std::string> filtersLeftOutByLoading() override;
  TextureOperation databaseDefaultOperation() override;
  void setDefaultShift(TextureShift shift) override;
  void setDefaultOperation(TextureOperation operation) override;
  void loadTexturePack(const std::filesystem::path& location) override;
  void loadTexturePacks(const std::vector<std::filesystem::path>& locations) override;
  void saveTextureDatabase() override;
  void dropUnusedDatabaseEntries() override;
  void unloadTexturePacks() override;
  bool replaceTextureWithFile(std::uint64_t hash, const std::string& relativePath, TextureShift shift) override;
  void setTextureShift(std::uint64_t hash, TextureShift shift) override;
  void setTextureOperation(std::uint64_t hash, TextureOperation operation) override;
  std::optional<std::vector<std::uint8_t>> textureTMEM(std::uint64_t hash, std::uint64_t frame) override;

 private:
  TextureCache& cache_;
};

}  // namespace render
