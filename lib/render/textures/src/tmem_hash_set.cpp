/*
 * Gives textures 64-bit hashes of texture memory, queues a new hash for upload and, when a dump
 * folder is set, writes the bytes and JSON descriptions behind it. The hashing methods and
 * queueKnownHash share queuedHashes: the call that manages to insert a hash is the one that
 * reaches the cache. Dumping keeps its own set, dumpedHashes, so neither step depends on the
 * other. A dump asks the source which load filled the tile's memory and works back from that
 * record to the bytes in RDRAM.
 */
#include "render/tmem_hash_set.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <xxhash.h>

#include "render/texture_cache.h"
#include "render/tmem_hash.h"

namespace render {
namespace {

// A file that cannot be opened is skipped: a dump is a best effort.
void writeBytes(const std::filesystem::path& file, const std::uint8_t* bytes, std::size_t length) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
}

void writeJson(const std::filesystem::path& file, const nlohmann::json& value) {
  std::ofstream out(file, std::ios::trunc);
  if (out) out << value.dump(4);
}

nlohmann::json loadJson(const LoadOperation& record) {
  // nlohmann's objects keep their keys sorted.
  return {{"tile", tileDescriptorToJson(record.tile)},
          {"type", loadTypeToJson(static_cast<std::uint32_t>(record.type))},
          {"texture", textureImageToJson(record.texture)}};
}

// The loads' sizes come from the display list; shifts are capped so that a
// corrupt size cannot shift past the value's width.
std::uint64_t sized(std::uint64_t texels, std::uint32_t siz) { return (texels << std::min<std::uint32_t>(siz, 8)) >> 1; }

}  // namespace

// Reads that run past the end come back shorter, and a start outside RDRAM gives an empty vector,
// so callers must go by the size returned.
std::vector<std::uint8_t> TMEMSource::readRDRAM(std::uint64_t address, std::uint64_t length) const {
  std::vector<std::uint8_t> bytes;
  if (address >= rdramSize) return bytes;
  // The check above keeps this subtraction from wrapping, and address + length, which could
  // overflow, is never formed.
  bytes.resize(std::min(length, rdramSize - address));
  // Flipping the low two bits reverses the bytes within each 32-bit word: address 0x100 reads
  // indices 0x103, 0x102, 0x101, 0x100. rdramSize must be a multiple of four for the flipped index
  // to stay inside.
  for (std::size_t i = 0; i < bytes.size(); i++) bytes[i] = rdram[(address + i) ^ 3u];
  return bytes;
}

nlohmann::json tileDescriptorToJson(const TileDescriptor& t) {
  return {{"fmt", t.fmt},       {"siz", t.siz},       {"line", t.line},     {"tmem", t.tmem},
          {"palette", t.palette}, {"cms", t.cms},     {"cmt", t.cmt},       {"masks", t.masks},
          {"maskt", t.maskt},   {"shifts", t.shifts}, {"shiftt", t.shiftt}, {"uls", t.uls},
          {"ult", t.ult},       {"lrs", t.lrs},       {"lrt", t.lrt}};
}

nlohmann::json textureImageToJson(const TextureImageDescriptor& image) {
  return {{"address", image.address}, {"fmt", image.fmt}, {"siz", image.siz}, {"width", image.width}};
}

// Any value other than Block or TLUT is written as "Tile".
std::string loadTypeToJson(std::uint32_t type) {
  switch (static_cast<TextureLoadType>(type)) {
    case TextureLoadType::Block: return "Block";
    case TextureLoadType::TLUT: return "TLUT";
    default: return "Tile";
  }
}

std::string tlutTypeToJson(std::uint32_t type) {
  switch (static_cast<TextureTLUTType>(type)) {
    case TextureTLUTType::RGBA16: return "RGBA16";
    case TextureTLUTType::IA16: return "IA16";
    default: return "None";
  }
}

std::uint64_t TMEMHashSet::hashTMEM(const TMEMSource& source, const TileDescriptor& tile, TextureCache* cache,
                                    std::uint64_t creationFrame, std::uint16_t width, std::uint16_t height,
                                    std::uint32_t tlut) {
  const std::uint64_t hash = computeTMEMHash(source.tmem, tile, width, height, tlut, kHashVersion);
  // The insert comes first, so a hash counts as queued even when cache is null, until eraseHashes
  // removes it.
  if (queuedHashes.insert(hash).second && cache != nullptr)
    cache->queueTextureUpload(hash, creationFrame, source.tmem, kTMEMBytes, width, height, tlut, tile, true);
  if (!source.dumpFolder.empty()) dumpTexture(hash, source, tile, width, height, tlut);
  return hash;
}

std::uint64_t TMEMHashSet::hashTMEMRange(const TMEMSource& source, const TileDescriptor& tile, TextureCache* cache,
                                         std::uint64_t creationFrame, std::uint32_t offset, std::uint32_t size,
                                         std::uint32_t width, std::uint32_t height, std::uint32_t tlut) {
  // Offset is clamped before size, so the second subtraction cannot wrap and the hash never reads
  // past the end of texture memory.
  offset = std::min(offset, kTMEMBytes);
  size = std::min(size, kTMEMBytes - offset);
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  XXH3_64bits_update(state, source.tmem + offset, size);
  // The clamped offset and size join the hash low byte first, so equal bytes at another place in
  // texture memory hash differently.
  const std::uint8_t tail[4] = {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                                static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8)};
  XXH3_64bits_update(state, tail, sizeof tail);
  const std::uint64_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  // The cache gets all of texture memory, not just the hashed range, with a default tile and no
  // TLUT; the caller's tile and tlut serve only the dump.
  if (queuedHashes.insert(hash).second && cache != nullptr)
    cache->queueTextureUpload(hash, creationFrame, source.tmem, kTMEMBytes, width, height, 0, TileDescriptor{}, false);
  const auto dumpable = [](std::uint32_t side) { return side >= 1 && side <= 4096; };
  if (!source.dumpFolder.empty() && dumpable(width) && dumpable(height))
    dumpTexture(hash, source, tile, width, height, tlut);
  return hash;
}

void TMEMHashSet::queueKnownHash(TextureCache* cache, std::uint64_t creationFrame, std::uint32_t width,
                                 std::uint32_t height, std::uint64_t hash) {
  // There are no bytes to hand over here, hence the null pointer and zero length, and nothing is
  // dumped.
  if (queuedHashes.insert(hash).second && cache != nullptr)
    cache->queueTextureUpload(hash, creationFrame, nullptr, 0, width, height, 0, TileDescriptor{}, false);
}

// An erased hash can be queued again, but it is not dumped again, since dumpedHashes is left
// alone.
void TMEMHashSet::eraseHashes(const std::vector<std::uint64_t>& hashes) {
  for (std::uint64_t hash : hashes) queuedHashes.erase(hash);
}

void TMEMHashSet::dumpTexture(std::uint64_t hash, const TMEMSource& source, const TileDescriptor& tile,
                              std::uint32_t width, std::uint32_t height, std::uint32_t tlut) {
  // The hash is marked before anything is written, so a dump whose files could not be opened is
  // not retried.
  if (!dumpedHashes.insert(hash).second) return;
  char base[32];
  // At most 16 hex digits, ".v", ten digits and the terminator: 29 of the 32 bytes.
  std::snprintf(base, sizeof base, "%016llx.v%u", static_cast<unsigned long long>(hash), kHashVersion);
  const auto file = [&](const char* suffix) { return source.dumpFolder / (std::string(base) + suffix); };
  const auto writeRDRAM = [&](const char* suffix, std::uint64_t from, std::uint64_t length) {
    const std::vector<std::uint8_t> bytes = source.readRDRAM(from, length);
    if (!bytes.empty()) writeBytes(file(suffix), bytes.data(), bytes.size());
  };

  writeBytes(file(".tmem"), source.tmem, kTMEMBytes);

  const LoadOperation& load = source.loadRecord(tile.tmem);
  const TextureImageDescriptor& image = load.texture;
  const TileDescriptor& loadTile = load.tile;
  const std::uint64_t rowBytes = sized(image.width, image.siz);
  const std::uint64_t start = image.address + sized(loadTile.uls >> 2, image.siz);
  // These defaults stand for a load that is neither Tile nor Block: whole image rows from the
  // image's start.
  std::uint64_t from = image.address, loadBytes = 0, row = rowBytes;
  if (load.type == LoadOperation::Type::Tile) {
    from = start + rowBytes * (loadTile.ult >> 2);
    // Both edges are inclusive and carry two fraction bits: ult 0 and lrt 124 give 31 - 0 + 1 = 32
    // rows. The signed type lets inverted edges come out as no rows instead of a huge count.
    const std::int64_t rows = std::int64_t{loadTile.lrt >> 2} - (loadTile.ult >> 2) + 1;
    loadBytes = rows > 0 ? rowBytes * static_cast<std::uint64_t>(rows) : 0;
  } else if (load.type == LoadOperation::Type::Block) {
    from = start + rowBytes * loadTile.ult;
    row = std::max<std::uint64_t>(rowBytes, std::uint64_t{tile.line} * 8);
    // The shift turns texels into 64-bit words: siz 2 has four texels a word, so lrs 1023 with uls
    // 0 gives (1023 >> 2) * 8 + 8 = 2048 bytes. The cap keeps the shift from going below zero.
    const std::uint32_t shift = 4u - std::min<std::uint32_t>(loadTile.siz, 4);
    loadBytes = loadTile.lrs >= loadTile.uls ? ((loadTile.lrs - loadTile.uls) >> shift) * 8u + 8u : 0;
  }
  // The texture may span more RDRAM than the load did, so the longer one wins: 32 rows of a
  // 128-byte image row need 4096 bytes even after a 2048-byte load.
  const std::uint64_t length = std::max(loadBytes, std::max(row, sized(width, tile.siz)) * height);
  if (length != 0) {
    writeRDRAM(".rice.rdram", from, length);
    writeJson(file(".rice.json"), loadJson(load));
  }

  if (tlut != 0) {
    // A tile of siz 0 picks its own palette, 16 apart, so palette 3 looks up 304; other sizes look
    // up 256.
    const LoadOperation& palette = source.loadRecord(tile.siz != 0 ? 256u : 256u + 16u * tile.palette);
    const TileDescriptor& p = palette.tile;
    const std::uint64_t prow = sized(palette.texture.width, palette.texture.siz);
    const std::int64_t pbytes = static_cast<std::int64_t>(prow) * (std::int64_t{p.lrt >> 2} - (p.ult >> 2)) +
                                std::int64_t{p.lrs >> 2} * 8 - std::int64_t{p.uls >> 2} * 8 + 8;
    // The count is signed because inverted edges can bring it to zero or below; then only the JSON
    // is written.
    if (pbytes > 0) {
      writeRDRAM(".rice.palette.rdram",
                 palette.texture.address + sized(p.uls >> 2, palette.texture.siz) + prow * (p.ult >> 2),
                 static_cast<std::uint64_t>(pbytes));
    }
    writeJson(file(".rice.palette.json"), loadJson(palette));
  }

  const char* tlutName = tlut == 0xC000 ? "IA16" : tlut == 0x8000 ? "RGBA16" : "None";
  writeJson(file(".tile.json"),
            {{"tile", tileDescriptorToJson(tile)}, {"width", width}, {"height", height}, {"tlut", tlutName}});
}

}  // namespace render
