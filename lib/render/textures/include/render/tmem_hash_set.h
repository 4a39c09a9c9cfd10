#pragma once
// The texture hashes an emulator state has queued to the texture cache, so
// that a texture is queued once rather than in every draw call, and the
// texture dumps from which pack authors rebuild a texture and both kinds of
// its hash. Runs on the display-list thread only; it has no lock.
//
// The set reads what it needs through TMEMSource instead of the emulator
// state: the state's library links this one, not the reverse.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/workload_records.h"

namespace render {

class TextureCache;

enum class TextureLoadType : std::uint32_t { Tile = 0, Block = 1, TLUT = 2 };
enum class TextureTLUTType : std::uint32_t { None = 0, RGBA16 = 1, IA16 = 2 };

// The emulator state's texture inputs, read, never owned.
struct TMEMSource {
  static constexpr std::uint32_t kLoadRecordCount = 512;  // one per 64-bit TMEM word

  const std::uint8_t* tmem = nullptr;          // 4,096 bytes, byte A at index A
  const LoadOperation* loadRecords = nullptr;  // the load that last wrote each TMEM word
  const std::uint8_t* rdram = nullptr;         // host order: N64 byte A at A ^ 3
  std::uint64_t rdramSize = 0;
  std::filesystem::path dumpFolder;  // dumping is on while not empty

  // The record of TMEM word index, masked to TMEM's 512 words.
  const LoadOperation& loadRecord(std::uint32_t index) const { return loadRecords[index & (kLoadRecordCount - 1)]; }
  // The N64-order bytes of [address, address + length) that lie inside RDRAM.
  std::vector<std::uint8_t> readRDRAM(std::uint64_t address, std::uint64_t length) const;
};

nlohmann::json tileDescriptorToJson(const TileDescriptor& tile);
nlohmann::json textureImageToJson(const TextureImageDescriptor& image);
// Any other value as "Tile".
std::string loadTypeToJson(std::uint32_t type);
// Any other value as "None".
std::string tlutTypeToJson(std::uint32_t type);

struct TMEMHashSet {
  static constexpr std::uint32_t kHashVersion = 5;

  // The version-5 hash of the tile's texels. A new hash is queued with the
  // whole TMEM, decoded.
  std::uint64_t hashTMEM(const TMEMSource& source, const TileDescriptor& tile, TextureCache* cache,
                         std::uint64_t creationFrame, std::uint16_t width, std::uint16_t height, std::uint32_t tlut);
  // XXH3-64 of TMEM bytes [offset, offset + size) clipped to TMEM, then the
  // offset and the size as 16-bit values. A new hash is queued with the whole
  // TMEM, not decoded; sizes of 0 (palettes of framebuffer tiles) never dump.
  std::uint64_t hashTMEMRange(const TMEMSource& source, const TileDescriptor& tile, TextureCache* cache,
                              std::uint64_t creationFrame, std::uint32_t offset, std::uint32_t size,
                              std::uint32_t width, std::uint32_t height, std::uint32_t tlut);
  // A hash the draw call carries: queued without bytes, never dumped.
  void queueKnownHash(TextureCache* cache, std::uint64_t creationFrame, std::uint32_t width, std::uint32_t height,
                      std::uint64_t hash);
  // Hashes the cache evicted; their dumps stay written.
  void eraseHashes(const std::vector<std::uint64_t>& hashes);
  // Writes the hash's dump files once per dump session.
  void dumpTexture(std::uint64_t hash, const TMEMSource& source, const TileDescriptor& tile, std::uint32_t width,
                   std::uint32_t height, std::uint32_t tlut);

  std::set<std::uint64_t> queuedHashes;
  std::set<std::uint64_t> dumpedHashes;
};

}  // namespace render
