// Packs as strangers make them, each fed through a whole texture cache: the
// cache survives, says in one line what it refused, keeps every good row,
// and none of them costs the process more than 64 MiB at its peak.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache_rig.h"
#include "counting_rhi.h"
#include "kit/dds_file.h"
#include "kit/heap_peak.h"
#include "kit/png_file.h"
#include "kit/resident_peak.h"
#include "kit/temp_folder.h"
#include "kit/zip_writer.h"
#include "low_mip_file.h"
#include "pack_fixtures.h"
#include "render/image_decode.h"
#include "render/texture_cache.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using pack_fixtures::crcOf;

constexpr std::uint64_t kGood = 0x600D, kBad = 0xBAD;
constexpr std::uint64_t kPeakLimit = std::uint64_t{64} << 20;

std::string goodPng() {
  std::vector<std::uint8_t> rgba(8 * 4 * 4, 0x40);
  const std::vector<std::uint8_t> png = kit::pngFile(rgba.data(), 8, 4);
  return std::string(png.begin(), png.end());
}

json row(const std::string& path, std::uint64_t hash, const char* operation = "stall") {
  return {{"path", path}, {"hashes", {{"native", render::formatTextureHash(hash)}}}, {"operation", operation}};
}

std::string database(const json& textures, const json& extra = json::object()) {
  json j = {{"configuration", {{"configurationVersion", 3}, {"hashVersion", 5}}}, {"textures", textures}};
  j.update(extra);
  return j.dump();
}

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  kit::write_file(path, bytes);
}

std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string pngChunk(const char* type, const std::string& data) {
  const std::string body = std::string(type, 4) + data;
  return be32(std::uint32_t(data.size())) + body + be32(crcOf(body));
}

// A PNG whose header declares what it likes over `idat` as its only data.
std::string declaredPng(std::uint32_t width, std::uint32_t height, std::uint8_t depth, const std::string& idat) {
  const std::string ihdr = be32(width) + be32(height) + std::string{char(depth), 6, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat) + pngChunk("IEND", "");
}

// Deflate of `prefix`, `total` bytes of `fill` repeated (a whole number of
// times) and `suffix`, made a mebibyte at a time, and its CRC.
std::string deflatedRun(std::uint64_t total, std::uint32_t& crc, const std::string& prefix = "", char fill = '\0',
                        const std::string& pattern = "", const std::string& suffix = "") {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, pattern.empty() ? Z_RLE : Z_DEFAULT_STRATEGY);
  std::string run;
  if (pattern.empty()) run.assign(1 << 20, fill);
  else
    for (std::size_t i = 0; i < (std::size_t{1} << 20) / pattern.size(); i++) run += pattern;
  std::string out, chunk(1 << 16, '\0');
  crc = 0;
  const auto feed = [&](const std::string& bytes, std::uint64_t n, int flush) {
    crc = std::uint32_t(crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), uInt(n)));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_out = uInt(chunk.size());
      deflate(&z, flush);
      out.append(chunk.data(), chunk.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(prefix, prefix.size(), total == 0 && suffix.empty() ? Z_FINISH : Z_NO_FLUSH);
  for (std::uint64_t done = 0; done < total;) {
    const std::uint64_t n = std::min<std::uint64_t>(run.size(), total - done);
    done += n;
    feed(run, n, done == total && suffix.empty() ? Z_FINISH : Z_NO_FLUSH);
  }
  if (!suffix.empty()) feed(suffix, suffix.size(), Z_FINISH);
  deflateEnd(&z);
  return out;
}

// An archive whose `count` entries, each preloaded by a row of its own
// (hashes from `firstHash` on), all point at the data of `shared`.
render::TexturePackLocation overlappingPreloads(const fs::path& dir, kit::RawZipEntry shared, int count,
                                                std::uint64_t firstHash) {
  json rows = json::array();
  std::vector<kit::RawZipEntry> entries;
  for (int i = 0; i < count; i++) {
    const std::string name = "e/" + std::to_string(i) + ".png";
    rows.push_back(row(name, firstHash + std::uint64_t(i), "preload"));
    if (i == 0) {
      shared.name = name;
      entries.push_back(shared);
    } else {
      entries.push_back({name, 0, "", 0, 0, 0});
    }
  }
  const std::string json = database(rows);
  entries.push_back({"render.json", 0, json, json.size(), crcOf(json)});
  put(dir / "p.zip", kit::rawZip(entries));
  return render::TexturePackLocation(dir / "p.zip", "");
}

struct Cache : counting_rhi::CacheRig {

  // Stalled replacements are linked with the upload; streamed ones once the
  // workers are idle and their textures went through another batch.
  bool replaced(std::uint64_t hash) {
    render::TileDescriptor tile;
    tile.line = 1;
    cache.queueTextureUpload(hash, 1, nullptr, 0, 8, 4, 0, tile, false);
    cache.waitForUploadQueue();
    cache.cancelStreamsAndWait(false);
    cache.queueTextureUpload(hash ^ 0xF00000, 1, nullptr, 0, 8, 4, 0, tile, false);
    cache.waitForUploadQueue();
    return linked(hash);
  }

  // Whether the texture of the hash shows its replacement now.
  bool linked(std::uint64_t hash) {
    std::uint32_t slot = 0;
    float scale[2], dims[3];
    bool hasReplacement = false, mips = false, half = false;
    return cache.lookupTextureInfo(hash, 2, slot, scale, dims, hasReplacement, mips, half) && hasReplacement;
  }
};

// A low-mip record's header, lists and path for one RGBA8 level of these
// sides, padded to where its level begins.
std::string lowMipHeader(const std::string& path, std::uint32_t width, std::uint32_t height) {
  std::string h;
  for (const std::uint32_t v : {render::lowMipCacheMagic, 3u, width, height, 28u, 1u, std::uint32_t(path.size()),
                                width * 4 * height, width * 4})
    h.append(reinterpret_cast<const char*>(&v), 4);
  h += path;
  h.resize(512, '\0');
  return h;
}

struct Case {
  const char* name;
  // Writes the pack under the folder and gives its location.
  std::function<render::TexturePackLocation(const fs::path&)> make;
  bool loads = true;
  std::vector<std::string> lines;  // each appears in what the cache printed
  std::vector<std::uint64_t> replaced, notReplaced;
  // Run on the loaded pack before the textures are queued.
  std::function<void(const fs::path&)> afterLoad = nullptr;
  std::uint64_t poolLimit = 0;  // 0: none set
};

std::vector<Case> cases() {
  const std::string png = goodPng();
  auto folder = [](const fs::path& dir) { return render::TexturePackLocation(dir / "pack", ""); };
  std::vector<Case> all;

  all.push_back({"arrays nested 100,000 deep under the textures",
                 [=](const fs::path& dir) {
                   put(dir / "pack" / "good.png", png);
                   put(dir / "pack" / "render.json", R"({"textures": )" + std::string(100000, '[') +
                                                         std::string(100000, ']') + "}");
                   return folder(dir);
                 },
                 true, {"nested deeper than 32 levels", "JSON parsing error"}, {}, {kGood}});
  all.push_back({"arrays nested 100,000 deep under an ignored key",
                 [=](const fs::path& dir) {
                   put(dir / "pack" / "good.png", png);
                   std::string text = database(json::array({row("good.png", kGood)}));
                   text.insert(1, R"("ignored": )" + std::string(100000, '[') + std::string(100000, ']') + ",");
                   put(dir / "pack" / "render.json", text);
                   return folder(dir);
                 },
                 true, {"nested deeper than 32 levels"}, {kGood}, {}});
  all.push_back({"loaded files replaced by links to themselves",
                 [=](const fs::path& dir) {
                   put(dir / "pack" / "stall.png", png);
                   put(dir / "pack" / "stream.png", png);
                   put(dir / "pack" / "render.json",
                       database(json::array({row("stall.png", kBad), row("stream.png", kBad + 1, "stream")})));
                   return folder(dir);
                 },
                 // The streamed file's own line comes from the stream worker,
                 // which may still be on its way when the pack unloads.
                 true, {"stall.png cannot be read"}, {}, {kBad, kBad + 1},
                 [](const fs::path& pack) {
                   for (const char* name : {"stall.png", "stream.png"}) {
                     fs::remove(pack / name);
                     fs::create_symlink(name, pack / name);
                   }
                 }});
  all.push_back({"a preloaded entry declaring 1 GiB over 4 KiB of deflate",
                 [=](const fs::path& dir) {
                   const std::string json = database(json::array({row("big.png", kBad, "preload")}));
                   put(dir / "p.zip", kit::rawZip({{"render.json", 0, json, json.size(), crcOf(json)},
                                                   {"big.png", 8, std::string(4096, '\0'), 1ull << 30, 0}}));
                   return render::TexturePackLocation(dir / "p.zip", "");
                 },
                 true, {"big.png declares 1073741824 bytes, more than its 4096 compressed bytes"}, {}, {kBad}});
  all.push_back({"a real deflate bomb of 1 GiB",
                 [=](const fs::path& dir) {
                   std::uint32_t crc = 0;
                   const std::string bomb = deflatedRun(1ull << 30, crc);
                   const std::string json = database(json::array({row("bomb.png", kBad, "preload")}));
                   put(dir / "p.zip", kit::rawZip({{"render.json", 0, json, json.size(), crcOf(json)},
                                                   {"bomb.png", 8, bomb, 1ull << 30, crc}}));
                   return render::TexturePackLocation(dir / "p.zip", "");
                 },
                 true, {"bomb.png has 1073741824 bytes, more than the 268435456"}, {}, {kBad}});
  for (const std::uint8_t depth : {8, 16})
    all.push_back({depth == 8 ? "a PNG of 1 MB declaring 16384 x 16384 RGBA8" : "the same at 16 bits a channel",
                   [=](const fs::path& dir) {
                     put(dir / "pack" / "huge.png", declaredPng(16384, 16384, depth, std::string(1 << 20, '\0')));
                     put(dir / "pack" / "render.json", database(json::array({row("huge.png", kBad)})));
                     return folder(dir);
                   },
                   true, {"huge.png refused: a PNG larger than the image budget"}, {}, {kBad}});
  all.push_back({"a PNG declaring 4096 x 4096 over 100 bytes",
                 [=](const fs::path& dir) {
                   put(dir / "pack" / "lie.png", declaredPng(4096, 4096, 8, std::string(100, 'x')));
                   put(dir / "pack" / "render.json", database(json::array({row("lie.png", kBad)})));
                   return folder(dir);
                 },
                 true, {"lie.png of texture pack", "refused: a PNG whose compressed bytes cannot hold"}, {}, {kBad}});
  all.push_back({"filters of 65,000 bytes against a long name",
                 [=](const fs::path& dir) {
                   const std::string name = std::string(200, 'a') + ".png";
                   put(dir / "pack" / name, png);
                   json filters = json::array();
                   for (int i = 0; i < 5; i++)
                     filters.push_back({{"wildcard", "*" + std::string(65000, 'a') + "b"}, {"operation", "stream"}});
                   put(dir / "pack" / "render.json",
                       database(json::array({row(name, kGood, "auto")}),
                                {{"operationFilters", filters}, {"configuration", {{"defaultOperation", "stall"},
                                                                                    {"configurationVersion", 3},
                                                                                    {"hashVersion", 5}}}}));
                   return folder(dir);
                 },
                 true, {"operation filter of 65002 bytes"}, {kGood}, {}});
  all.push_back({"a row with a path of 1 MiB and a link loop beside good rows",
                 [=](const fs::path& dir) {
                   put(dir / "pack" / "good.png", png);
                   put(dir / "pack" / "also.png", png);
                   fs::create_directories(dir / "pack" / "loops");
                   fs::create_symlink("two", dir / "pack" / "loops" / "one");
                   fs::create_symlink("one", dir / "pack" / "loops" / "two");
                   put(dir / "pack" / "render.json",
                       database(json::array({row("good.png", kGood), row(std::string(1 << 20, 'x'), kBad),
                                             row("loops/one", kBad + 1), row("also.png", kGood + 1)})));
                   return folder(dir);
                 },
                 true, {"(row 1) left out: its path of 1048576 bytes", "loops/one cannot be read"},
                 {kGood, kGood + 1}, {kBad, kBad + 1}});
  all.push_back({"a hash text and an extra file name longer than any name",
                 [=](const fs::path& dir) {
                   put(dir / "pack" / "good.png", png);
                   const json longHash = {{"path", "good.png"}, {"hashes", {{"native", std::string(5000, 'a')}}}};
                   put(dir / "pack" / "render.json",
                       database(json::array({row("good.png", kGood), longHash}),
                                {{"extraFiles", json::array({std::string(5000, 'e')})}}));
                   return folder(dir);
                 },
                 true, {"texture row 1 left out: its hash text of 5000 bytes", "extra file of 5000 bytes"}, {kGood}, {}});
  for (const std::uint32_t side : {1u, 4u})
    all.push_back({side == 1 ? "a low-mip record of 1 x 1 with 15 levels" : "a low-mip record of 4 x 4 with 15 levels",
                   [=](const fs::path& dir) {
                     low_mip_file::RecordSpec r;
                     r.path = "good.dds";
                     r.width = r.height = side;
                     r.levels.assign(15, {512, 256});
                     std::vector<std::uint8_t> file;
                     low_mip_file::append(file, r);
                     put(dir / "pack" / "native-low-mip-cache.bin", std::string(file.begin(), file.end()));
                     put(dir / "pack" / "good.png", png);
                     put(dir / "pack" / "render.json", database(json::array({row("good.png", kGood)})));
                     return folder(dir);
                   },
                   true, {"Failed to load low mip cache."}, {kGood}, {}});
  // Files that begin as what they claim to be and go on with zeros to the
  // most a pack file may hold, each in a zip of a quarter of a mebibyte:
  // refused before the zeros are inflated.
  const auto bomb = [](const char* name, const std::string& prefix, bool image) {
    return [=](const fs::path& dir) {
      std::uint32_t crc = 0;
      const std::uint64_t zeros = render::packFileSizeLimit - prefix.size();
      const std::string data = deflatedRun(zeros, crc, prefix);
      const std::string json = database(json::array({row(image ? name : "good.png", kBad), row("good.png", kGood)}));
      const std::string good = goodPng();
      put(dir / "p.zip", kit::rawZip({{"render.json", 0, json, json.size(), crcOf(json)},
                                      {"good.png", 0, good, good.size(), crcOf(good)},
                                      {name, 8, data, zeros + prefix.size(), crc}}));
      return render::TexturePackLocation(dir / "p.zip", "");
    };
  };
  const std::vector<std::uint8_t> dds = [] {
    std::vector<std::uint8_t> file = kit::ddsHeader(4, 4, 1, "DXT1");
    file.resize(file.size() + 8, 0x11);
    return file;
  }();
  std::vector<std::uint8_t> lowMip;
  low_mip_file::append(lowMip, low_mip_file::RecordSpec{"good.png"});
  all.push_back({"a PNG signature and 256 MiB of zeros", bomb("z.png", std::string("\x89PNG\r\n\x1a\n", 8), true), true,
                 {"z.png refused: neither a DDS nor a PNG file by its first bytes"}, {kGood}, {kBad}});
  all.push_back({"a 4 x 4 PNG and 256 MiB of zeros", bomb("z.png", declaredPng(4, 4, 8, "x"), true), true,
                 {"z.png refused: it holds 268435456 bytes where its header needs at most"}, {kGood}, {kBad}});
  all.push_back({"a 4 x 4 DDS and 256 MiB of zeros", bomb("z.dds", std::string(dds.begin(), dds.end()), true), true,
                 {"z.dds refused: it holds 268435456 bytes where its header needs at most 152."}, {kGood}, {kBad}});
  all.push_back({"a low-mip cache of one record and 256 MiB of zeros",
                 bomb("native-low-mip-cache.bin", std::string(lowMip.begin(), lowMip.end()), false), true,
                 {"native-low-mip-cache.bin refused: a low-mip record that cannot be read", "Failed to load low mip cache"},
                 {kGood}, {}});
  all.push_back({"a database of 256 MiB of brackets that never close",
                 [=](const fs::path& dir) {
                   std::uint32_t crc = 0;
                   const std::uint64_t size = std::uint64_t{256} << 20;
                   const std::string data = deflatedRun(size, crc, "", '[');
                   put(dir / "p.zip", kit::rawZip({{"render.json", 8, data, size, crc}}));
                   return render::TexturePackLocation(dir / "p.zip", "");
                 },
                 true, {"render.json refused: brackets nested deeper than 131072 levels"}, {}, {}});
  all.push_back({"a hash version of 2^32, read as no version",
                 [=](const fs::path& dir) {
                   put(dir / "pack" / "good.png", png);
                   put(dir / "pack" / "render.json",
                       database(json::array({row("good.png", kBad)}),
                                {{"configuration", {{"hashVersion", 4294967296ull}}}}));
                   return folder(dir);
                 },
                 true, {"hash version out of range is none this program knows"}, {}, {kBad}});

  all.push_back({"a database of 20,000 rows",
                 [=](const fs::path& dir) {
                   json rows = json::array();
                   for (std::uint64_t i = 0; i < 20000; i++) rows.push_back(row("good.png", kGood + i));
                   const std::string json = database(rows);
                   put(dir / "p.zip", kit::rawZip({{"render.json", 0, json, json.size(), crcOf(json)},
                                                   {"good.png", 0, png, png.size(), crcOf(png)}}));
                   return render::TexturePackLocation(dir / "p.zip", "");
                 },
                 true, {}, {kGood, kGood + 19999}, {kGood + 20000}});
  all.push_back({"200 preload entries over one deflate stream of 8 MiB",
                 [=](const fs::path& dir) {
                   std::uint32_t crc = 0;
                   const std::string zeros = deflatedRun(8 << 20, crc);
                   return overlappingPreloads(dir, {"", 8, zeros, 8 << 20, crc}, 200, kBad);
                 },
                 // Each refused by its first bytes, at no cost to the budget.
                 true, {"e/0.png refused: neither a DDS nor a PNG file by its first bytes"}, {}, {kBad},
                 nullptr, 16 << 20});
  all.push_back({"100 preload entries sharing one PNG of 1024 x 1024",
                 [=](const fs::path& dir) {
                   const std::vector<std::uint8_t> rgba(std::size_t{1024} * 1024 * 4, 0x40);
                   const std::vector<std::uint8_t> big = kit::pngFile(rgba.data(), 1024, 1024);
                   const std::string bytes(big.begin(), big.end());
                   return overlappingPreloads(dir, {"", 0, bytes, bytes.size(), crcOf(bytes)}, 100, kGood);
                 },
                 // Those left out are read when drawn.
                 true, {"preloading stops at the pool limit of 8388608 bytes of textures"}, {kGood, kGood + 99}, {},
                 nullptr, 8 << 20});
  all.push_back({"a folder pack nested 1,500 levels deep",
                 [=](const fs::path& dir) {
                   // A level at a time: the library's own walk up the
                   // chain gives up long before.
                   fs::path deep = dir / "pack";
                   fs::create_directories(deep);
                   for (int i = 0; i < 1500; i++) {
                     fs::create_directory(deep /= "d");
                     if (i == 3) kit::write_file(deep / (render::formatTextureHash(kGood) + ".png"), png);
                   }
                   kit::write_file(deep / (render::formatTextureHash(kBad) + ".png"), png);
                   json rows = json::array();
                   for (const std::uint64_t hash : {kGood, kBad})
                     rows.push_back({{"hashes", {{"native", render::formatTextureHash(hash)}}}, {"operation", "stall"}});
                   put(dir / "pack" / "render.json", database(rows));
                   return folder(dir);
                 },
                 true, {"folders nested deeper than 32 levels left out"}, {kGood}, {kBad}});
  all.push_back({"an entry declaring 256 MiB over 260 KB of deflate",
                 [=](const fs::path& dir) {
                   std::string noise(260 << 10, '\0');
                   std::uint32_t seed = 87;
                   for (char& c : noise) c = char((seed = seed * 1664525u + 1013904223u) >> 24);
                   // Begun as a PNG whose rows could need that much, so that
                   // it is read on to where its data ends.
                   noise.replace(0, 33, declaredPng(8000, 4096, 8, "").substr(0, 33));
                   const std::string json = database(json::array({row("lie.png", kBad)}));
                   put(dir / "p.zip", kit::rawZip({{"render.json", 0, json, json.size(), crcOf(json)},
                                                   {"lie.png", 8, pack_fixtures::rawDeflateOf(noise), 256u << 20,
                                                    crcOf(noise)}}));
                   return render::TexturePackLocation(dir / "p.zip", "");
                 },
                 true, {"lie.png refused: its data ends before the 268435456 bytes its header declares"}, {}, {kBad}});
  all.push_back({"an entry of 256 MiB that is no image, in a zip of 261 KB",
                 [=](const fs::path& dir) {
                   std::uint32_t crc = 0;
                   const std::string zeros = deflatedRun(256u << 20, crc);
                   const std::string json = database(json::array({row("zeros.png", kBad), row("good.png", kGood)}));
                   put(dir / "p.zip", kit::rawZip({{"render.json", 0, json, json.size(), crcOf(json)},
                                                   {"zeros.png", 8, zeros, 256u << 20, crc},
                                                   {"good.png", 0, png, png.size(), crcOf(png)}}));
                   return render::TexturePackLocation(dir / "p.zip", "");
                 },
                 true, {"zeros.png refused: neither a DDS nor a PNG file by its first bytes"}, {kGood}, {kBad}});
  all.push_back({"entries of an unknown method and of a Zstandard CRC that lies",
                 [=](const fs::path& dir) {
                   const std::string json = database(json::array({row("m.png", kBad), row("z.png", kBad + 1)}));
                   put(dir / "p.zip", kit::rawZip({{"render.json", 0, json, json.size(), crcOf(json)},
                                                   {"m.png", 14, png, png.size(), crcOf(png)},
                                                   {"z.png", 93, pack_fixtures::zstdOf(png), png.size(), crcOf(png) ^ 1}}));
                   return render::TexturePackLocation(dir / "p.zip", "");
                 },
                 true, {"m.png left out: compression method 14", "z.png refused: its bytes fail their CRC-32 check"}, {},
                 {kBad, kBad + 1}});

  // Headers that claim more than any image may take: refused by the header
  // alone, before the zeros after it are inflated.
  all.push_back({"a PNG header of 16384 x 16384 at 16-bit RGBA and 256 MiB of zeros",
                 bomb("z.png", declaredPng(16384, 16384, 16, "").substr(0, 33), true), true,
                 {"z.png refused: a PNG larger than the image budget, by its header alone"}, {kGood}, {kBad}});
  const std::vector<std::uint8_t> float4 = kit::ddsHeader(16384, 16384, 1, "", 2);
  all.push_back({"a DX10 DDS header of 16384 x 16384 RGBA32F and 256 MiB of zeros",
                 bomb("z.dds", std::string(float4.begin(), float4.end()), true), true,
                 {"z.dds refused: a DDS image larger than the image budget, by its header alone"}, {kGood}, {kBad}});
  // One low-mip record of 8192 x 7936 RGBA8, its level all zeros, in a zip
  // of a quarter of a mebibyte: charged to the pool before it is read.
  all.push_back({"a low-mip record of 8192 x 7936 RGBA8 past the pool",
                 [=](const fs::path& dir) {
                   std::uint32_t crc = 0;
                   const std::string header = lowMipHeader("good.png", 8192, 7936);
                   const std::uint64_t level = std::uint64_t{8192} * 4 * 7936;
                   const std::string data = deflatedRun(level, crc, header);
                   const std::string json = database(json::array({row("good.png", kGood)}));
                   put(dir / "p.zip", kit::rawZip({{"render.json", 0, json, json.size(), crcOf(json)},
                                                   {"good.png", 0, png, png.size(), crcOf(png)},
                                                   {"native-low-mip-cache.bin", 8, data, header.size() + level, crc}}));
                   return render::TexturePackLocation(dir / "p.zip", "");
                 },
                 true, {"low-mip cache of 260047360 bytes is not read: with the caches read before it, it could pass the pool limit of 67108864 bytes"}, {kGood},
                 {}, nullptr, 64 << 20});
  all.push_back({"a folder file of 256 MiB begun as a 4 x 4 PNG",
                 [=](const fs::path& dir) {
                   put(dir / "pack" / "z.png", declaredPng(4, 4, 8, "x"));
                   // Sparse: the zeros take no room until they are read.
                   fs::resize_file(dir / "pack" / "z.png", render::packFileSizeLimit);
                   put(dir / "pack" / "good.png", png);
                   put(dir / "pack" / "render.json", database(json::array({row("z.png", kBad), row("good.png", kGood)})));
                   return folder(dir);
                 },
                 true, {"z.png refused: it holds 268435456 bytes where its header needs at most"}, {kGood}, {kBad}});
  // What held before and must go on holding.
  all.push_back({"names that leave the pack",
                 [=](const fs::path& dir) {
                   const std::string json =
                       database(json::array({row("../out.png", kBad), row("/abs.png", kBad + 1), row("good.png", kGood)}));
                   put(dir / "p.zip", kit::rawZip({{"render.json", 0, json, json.size(), crcOf(json)},
                                                   {"../out.png", 0, png, png.size(), crcOf(png)},
                                                   {"C:/abs.png", 0, png, png.size(), crcOf(png)},
                                                   {"good.png", 0, png, png.size(), crcOf(png)}}));
                   put(dir / "out.png", png);
                   return render::TexturePackLocation(dir / "p.zip", "");
                 },
                 true, {}, {kGood}, {kBad, kBad + 1}});
  all.push_back({"10,000 entries and an entry whose CRC lies",
                 [=](const fs::path& dir) {
                   std::vector<kit::RawZipEntry> entries;
                   for (int i = 0; i < 10000; i++) entries.push_back({"f/" + std::to_string(i), 0, "x", 1, crcOf("x")});
                   const std::string json = database(json::array({row("good.png", kGood), row("lie.png", kBad)}));
                   entries.push_back({"render.json", 0, json, json.size(), crcOf(json)});
                   entries.push_back({"good.png", 0, png, png.size(), crcOf(png)});
                   entries.push_back({"lie.png", 0, png, png.size(), crcOf(png) ^ 1});
                   put(dir / "p.zip", kit::rawZip(entries));
                   return render::TexturePackLocation(dir / "p.zip", "");
                 },
                 true, {"lie.png refused: its bytes fail their CRC-32 check"}, {kGood}, {kBad}});
  all.push_back({"a truncated archive",
                 [=](const fs::path& dir) {
                   const std::string json = database(json::array({row("good.png", kGood)}));
                   const std::string zip = kit::rawZip({{"render.json", 0, json, json.size(), crcOf(json)}});
                   put(dir / "p.zip", zip.substr(0, zip.size() / 2));
                   return render::TexturePackLocation(dir / "p.zip", "");
                 },
                 false, {"p.zip: Failed to load file system as a pack for replacements."}, {}, {kGood}});
  all.push_back({"textures that are no array",
                 [=](const fs::path& dir) {
                   put(dir / "pack" / "render.json", R"({"textures": 5})");
                   return folder(dir);
                 },
                 true, {"/pack: JSON parsing error: "}, {}, {kGood}});
  all.push_back({"a PNG of absurd sides and a DDS of 255 levels",
                 [=](const fs::path& dir) {
                   put(dir / "pack" / "wide.png", declaredPng(0x7FFFFFFF, 1, 8, "x"));
                   std::vector<std::uint8_t> dds = kit::ddsHeader(64, 64, 255, "DXT1");
                   dds.resize(dds.size() + 4096, 0x11);
                   put(dir / "pack" / "deep.dds", std::string(dds.begin(), dds.end()));
                   put(dir / "pack" / "render.json", database(json::array({row("wide.png", kBad), row("deep.dds", kBad + 1)})));
                   return folder(dir);
                 },
                 true, {"wide.png refused: PNG sides", "deep.dds of texture pack", "refused: more DDS mip levels"}, {},
                 {kBad, kBad + 1}});
  return all;
}

class HostilePack : public testing::TestWithParam<Case> {};

TEST_P(HostilePack, IsSurvivedAndCostsLittle) {
  const Case& c = GetParam();
  kit::TempFolder dir;
  const render::TexturePackLocation location = c.make(dir.path());
  const kit::ResidentPeak peak;
  testing::internal::CaptureStderr();
  {
    Cache cache;
    if (c.poolLimit != 0) cache.cache.setTexturePoolLimit(c.poolLimit);
    EXPECT_EQ(cache.cache.loadTexturePack(location), c.loads);
    if (c.poolLimit != 0) {
      std::uint64_t used = 0, cached = 0, limit = 0;
      cache.cache.getTexturePoolStats(used, cached, limit);
      EXPECT_LE(cached, c.poolLimit) << "preloads obey the pool limit";
    }
    if (c.afterLoad) c.afterLoad(location.path);
    for (const std::uint64_t hash : c.replaced) EXPECT_TRUE(cache.replaced(hash)) << std::hex << hash;
    for (const std::uint64_t hash : c.notReplaced) EXPECT_FALSE(cache.replaced(hash)) << std::hex << hash;
    cache.cache.unloadTexturePacks();
  }
  const std::string printed = testing::internal::GetCapturedStderr();
  for (const std::string& line : c.lines) EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
  // Among eight packs a player tells by its line which one each is about.
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.find(location.path.string()), std::string::npos) << "names its pack: " << line;
  }
  EXPECT_LT(peak.growth(), kPeakLimit);
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostilePack, testing::ValuesIn(cases()), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
});

// A database of a few MiB in the shapes that cost most per byte: what the
// heap holds at the peak of its load, and once it is loaded, stays within a
// few times its size, and what was dropped is said in one line.
constexpr std::size_t kDatabaseText = std::size_t{2} << 20;

TEST(HostilePackMemory, ADatabaseCostsAFewTimesItsSizeWhateverItsShape) {
  constexpr std::size_t kText = kDatabaseText;
  // Elements made by `element` (given their number) until the text is full.
  const auto list = [](const std::function<std::string(std::size_t)>& element, std::size_t size = kDatabaseText) {
    std::string out;
    for (std::size_t i = 0; out.size() < size; i++) out += (i == 0 ? "" : ",") + element(i);
    return out;
  };
  // Names of 100 bytes as an honest list of many names holds, each its own
  // from its first bytes on.
  const auto longName = [](std::size_t i) {
    std::string name = std::to_string(i * 2654435761u);
    while (name.size() < 100) name += std::to_string(name.size() * 7919u + i);
    name.resize(100);
    return name;
  };
  const auto rowOfOneImage = [](std::size_t i) {
    return R"({"path":"a","hashes":{"native":")" + std::to_string(i) + R"("}})";
  };
  const struct {
    const char* name;
    std::string text;
    const char* line;  // in what the load printed, when not null
    bool alsoAsFolder = false;  // loaded alone from a folder it is the editable pack too
  } cases[] = {
      {"empty rows", R"({"textures": [)" + list([](std::size_t) { return "{}"; }) + "]}", "rows and 0 filters that change nothing"},
      {"tiny rows", R"({"textures": [)" + list([](std::size_t i) { return R"({"path":")" + std::to_string(i) + R"("})"; }) + "]}",
       nullptr},
      {"tiny hashed rows",
       R"({"textures": [)" + list([](std::size_t i) { return R"({"hashes":{"native":")" + std::to_string(i) + R"("}})"; }) + "]}",
       nullptr},
      {"tiny filters",
       R"({"operationFilters": [)" + list([](std::size_t i) { return R"({"wildcard":")" + std::to_string(i) + R"("})"; }) + "]}",
       "filters past the first 65536 of their list left out"},
      {"empty filters", R"({"shiftFilters": [)" + list([](std::size_t) { return "{}"; }) + "]}", "0 rows and"},
      {"empty lists under a key nobody reads", R"({"x": [)" + list([](std::size_t) { return "[]"; }) + "]}", nullptr},
      {"empty lists inside a row",
       R"({"textures": [{"path": "a", "x": [)" + list([](std::size_t) { return "[]"; }) + "]}]}", nullptr},
      {"empty extra files", R"({"extraFiles": [)" + list([](std::size_t) { return R"("")"; }) + "]}", nullptr},
      {"tiny rows of one image", R"({"textures": [)" + list(rowOfOneImage) + "]}", nullptr, true},
      {"long filters", R"({"operationFilters": [)" + list([&](std::size_t i) { return R"({"wildcard":"*)" + longName(i) + R"(*"})"; }) + "]}",
       nullptr},
      {"tiny rows of one image against tiny filters",
       R"({"textures": [)" + list(rowOfOneImage, kText / 2) + R"(], "shiftFilters": [)" +
           list([](std::size_t i) { return R"({"wildcard":"*)" + std::to_string(i) + R"(*"})"; }, kText / 2) + "]}",
       nullptr},
  };
  const std::string png = goodPng();
  for (const auto& c : cases)
  for (const bool folder : {false, true}) {
    if (folder && !c.alsoAsFolder) continue;
    SCOPED_TRACE(std::string(c.name) + (folder ? " in a folder" : " in an archive"));
    kit::TempFolder dir;
    put(dir / "p.zip", kit::rawZip({{"render.json", 8, pack_fixtures::rawDeflateOf(c.text), c.text.size(), crcOf(c.text)},
                                    {"a.png", 0, png, png.size(), crcOf(png)}}));
    put(dir / "pack" / "render.json", c.text);
    put(dir / "pack" / "a.png", png);
    testing::internal::CaptureStderr();
    std::uint64_t peak = 0, held = 0;
    {
      Cache cache;
      const kit::HeapPeak heap;
      EXPECT_TRUE(cache.cache.loadTexturePack({folder ? dir / "pack" : dir / "p.zip", ""}));
      peak = heap.growth();
      held = heap.held();
      cache.cache.unloadTexturePacks();
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    if (c.line != nullptr) {
      EXPECT_NE(printed.find(c.line), std::string::npos) << printed.substr(0, 2000);
    }
    EXPECT_EQ(printed.find("JSON parsing error"), std::string::npos) << printed.substr(0, 2000);
    // The text itself, and as much again three times over: the JSON library
    // keeps the characters of a run of brackets and commas until the next
    // string or number, in a buffer that doubles.
    EXPECT_LT(peak, 5 * c.text.size() + (std::uint64_t{2} << 20));
    // A row that finds its image keeps a record of it.
    EXPECT_LT(held, 3 * c.text.size() + (std::uint64_t{2} << 20));
  }
}

// Databases of 256 MiB that hold nothing but their one row, in zips of a
// quarter of a mebibyte: parsed as they are inflated, never held, the heap
// at the peak of their load within 64 MiB (freed memory the sanitizer keeps
// back does not count), and a refusal naming the pack.
TEST(HostilePackMemory, ADatabaseCostsWhatItsValuesHoldNotItsLength) {
  const std::string png = goodPng();
  const std::string onlyRow = database(json::array({row("good.png", kGood)}));
  const std::string rowsStart = onlyRow.substr(0, onlyRow.rfind(']'));
  const struct {
    const char* name;
    std::string prefix, pattern, suffix;
    const char* line;  // in what the load printed, when not null
    bool loads;
  } cases[] = {
      {"one row after 256 MiB of whitespace", "", " \n", onlyRow, nullptr, true},
      // The parser keeps every byte after its last value: a run of them
      // that long holds nothing a pack needs.
      {"one row and 256 MiB of empty rows", rowsStart, ",{}", "]}",
       "render.json refused: more than 8388608 bytes of brackets and commas with no value among them", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempFolder dir;
    std::uint32_t crc = 0;
    const std::uint64_t total =
        (render::packFileSizeLimit - c.prefix.size() - c.suffix.size()) / c.pattern.size() * c.pattern.size();
    const std::string data = deflatedRun(total, crc, c.prefix, '\0', c.pattern, c.suffix);
    put(dir / "p.zip", kit::rawZip({{"render.json", 8, data, c.prefix.size() + total + c.suffix.size(), crc},
                                    {"good.png", 0, png, png.size(), crcOf(png)}}));
    testing::internal::CaptureStderr();
    std::uint64_t peak = 0;
    bool replaced = false;
    {
      Cache cache;
      const kit::HeapPeak heap;
      EXPECT_TRUE(cache.cache.loadTexturePack({dir / "p.zip", ""}));
      peak = heap.growth();
      replaced = cache.replaced(kGood);
      cache.cache.unloadTexturePacks();
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(replaced, c.loads);
    if (c.line != nullptr) {
      EXPECT_NE(printed.find("Texture pack " + (dir / "p.zip").string() + ": file " + c.line), std::string::npos)
          << printed;
    }
    EXPECT_EQ(printed.find("JSON parsing error"), std::string::npos) << printed;
    EXPECT_LT(peak, kPeakLimit);
  }
}

std::string noiseRows(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint32_t seed);

// PNG files of noise, so that their data cannot shrink, as image writers
// make them: `before` their data, `after` it (an animation's later frames).
std::string noisePng(std::uint32_t width, std::uint32_t height, std::uint8_t depth, const std::vector<std::string>& before,
                     const std::vector<std::string>& after = {}) {
  const std::string ihdr = be32(width) + be32(height) + std::string{char(depth), 6, 0, 0, 0};
  std::string out = std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr);
  for (const std::string& chunk : before) out += chunk;
  out += pngChunk("IDAT", noiseRows(width, height, depth, 1));
  for (const std::string& chunk : after) out += chunk;
  return out + pngChunk("IEND", "");
}

// The zlib stream of `height` unfiltered rows of RGBA noise.
std::string noiseRows(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint32_t seed) {
  std::string rows;
  for (std::uint32_t y = 0; y < height; y++) {
    rows += '\0';
    for (std::uint32_t x = 0; x < width * 4 * depth / 8; x++) rows += char((seed = seed * 1664525u + 1013904223u) >> 24);
  }
  uLongf size = compressBound(uLong(rows.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(rows.data()), uLong(rows.size()), 9);
  out.resize(size);
  return out;
}

// An animation's frame control: its sequence number and the whole image.
std::string frameControl(std::uint32_t sequence, std::uint32_t width, std::uint32_t height) {
  return pngChunk("fcTL", be32(sequence) + be32(width) + be32(height) + be32(0) + be32(0) + std::string{0, 1, 0, 100, 0, 0});
}

// Images as real writers make them, which decode alone, each larger than
// twice its rows and a mebibyte besides: many text chunks, a large XMP
// packet (16 bits a channel, for the decoder that keeps ancillary chunks),
// an animation of eight frames whose first is the image.
TEST(HostilePackMemory, RealImagesWithLargeChunksAndFramesLoad) {
  std::vector<std::string> texts;
  for (int i = 0; i < 12; i++) texts.push_back(pngChunk("tEXt", std::string("Comment\0", 8) + std::string(100 << 10, 'c')));
  const std::string xmp =
      pngChunk("iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + "<x:xmpmeta>" + std::string(2 << 20, ' ') + "</x:xmpmeta>");
  std::vector<std::string> later;
  for (std::uint32_t frame = 1; frame < 8; frame++) {
    later.push_back(frameControl(2 * frame - 1, 256, 256));
    later.push_back(pngChunk("fdAT", be32(2 * frame) + noiseRows(256, 256, 8, frame + 1)));
  }
  const struct {
    const char* name;
    std::string png;
  } images[] = {
      {"text.png", noisePng(64, 64, 8, texts)},
      {"xmp.png", noisePng(256, 256, 16, {xmp})},
      {"animated.png", noisePng(256, 256, 8, {pngChunk("acTL", be32(8) + be32(0)), frameControl(0, 256, 256)}, later)},
  };
  kit::TempFolder dir;
  json rows = json::array();
  std::vector<kit::RawZipEntry> entries;
  for (std::size_t i = 0; i < std::size(images); i++) {
    const std::string& png = images[i].png;
    entries.push_back({images[i].name, 0, png, png.size(), crcOf(png)});
    rows.push_back(row(images[i].name, kGood + i));
  }
  const std::string text = database(rows);
  entries.push_back({"render.json", 0, text, text.size(), crcOf(text)});
  put(dir / "p.zip", kit::rawZip(entries));
  testing::internal::CaptureStderr();
  Cache cache;
  ASSERT_TRUE(cache.cache.loadTexturePack({dir / "p.zip", ""}));
  for (std::size_t i = 0; i < std::size(images); i++)
    EXPECT_TRUE(cache.replaced(kGood + i)) << images[i].name << ", " << images[i].png.size() << " bytes";
  cache.cache.unloadTexturePacks();
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.find("refused"), std::string::npos) << printed;
}

// Four packs, each with a low-mip cache of one 4096 x 4096 RGBA8 record in
// a zip of a quarter of a mebibyte, against a pool of two and a half of
// them: the two read first (the later packs) are read once, a piece at a
// time through the staging they are copied from, and take the pool; the
// other two are left out unread, each pack saying so.
TEST(HostilePackMemory, LowMipCachesAreChargedToThePool) {
  constexpr std::uint64_t kLevel = std::uint64_t{4096} * 4 * 4096, kLimit = 5 * kLevel / 2;
  const std::string png = goodPng();
  const std::string text = database(json::array({row("good.png", kGood)}));
  std::vector<kit::TempFolder> dirs(4);
  std::vector<render::TexturePackLocation> packs;
  const std::size_t headerSize = lowMipHeader("p0.png", 4096, 4096).size();
  for (kit::TempFolder& dir : dirs) {
    // Each of its own image: a path a later pack's cache holds is not made again.
    const std::string header = lowMipHeader("p" + std::to_string(packs.size()) + ".png", 4096, 4096);
    std::uint32_t crc = 0;
    const std::string data = deflatedRun(kLevel, crc, header);
    put(dir.path() / "p.zip", kit::rawZip({{"render.json", 0, text, text.size(), crcOf(text)},
                                           {"good.png", 0, png, png.size(), crcOf(png)},
                                           {"native-low-mip-cache.bin", 8, data, header.size() + kLevel, crc}}));
    packs.emplace_back(dir.path() / "p.zip", "");
  }
  const kit::ResidentPeak peak;
  testing::internal::CaptureStderr();
  {
    Cache cache;
    cache.cache.setTexturePoolLimit(kLimit);
    ASSERT_TRUE(cache.cache.loadTexturePacks(packs));
    std::uint64_t used = 0, cached = 0, limit = 0;
    cache.cache.getTexturePoolStats(used, cached, limit);
    EXPECT_EQ(cached, 2 * kLevel);
    cache.cache.unloadTexturePacks();
  }
  const std::string printed = testing::internal::GetCapturedStderr();
  for (std::size_t i = 0; i < packs.size(); i++) {
    const std::string line = "Texture pack " + packs[i].path.string() + ": its low-mip cache of " +
                             std::to_string(headerSize + kLevel) + " bytes is not read: with the caches read before it, it could pass the pool limit";
    EXPECT_EQ(printed.find(line) != std::string::npos, i < 2) << i << "\n" << printed;
  }
  EXPECT_EQ(printed.find("Failed to load low mip cache"), std::string::npos) << printed;
  // The two records kept, each held once.
  EXPECT_LT(peak.growth(), 2 * kLevel + kPeakLimit);
}

// Two packs whose preloads each fit the pool but together pass it: the
// later pack preloads first, the earlier says in one line where its own
// stop (each pack at most once), and the pool holds no more than its limit.
TEST(HostilePackMemory, PreloadsOfSeveralPacksShareThePool) {
  const std::vector<std::uint8_t> rgba(std::size_t{256} * 256 * 4, 0x40);
  const std::vector<std::uint8_t> png = kit::pngFile(rgba.data(), 256, 256);
  const std::string bytes(png.begin(), png.end());
  kit::TempFolder first, second;
  const render::TexturePackLocation a = overlappingPreloads(first.path(), {"", 0, bytes, bytes.size(), crcOf(bytes)}, 12, kGood);
  const render::TexturePackLocation b =
      overlappingPreloads(second.path(), {"", 0, bytes, bytes.size(), crcOf(bytes)}, 12, kGood + 100);
  Cache cache;
  constexpr std::uint64_t kLimit = 4u << 20;  // 16 of the 24 textures of 256 KiB
  cache.cache.setTexturePoolLimit(kLimit);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(cache.cache.loadTexturePacks({a, b}));
  const std::string printed = testing::internal::GetCapturedStderr();
  std::uint64_t used = 0, cached = 0, limit = 0;
  cache.cache.getTexturePoolStats(used, cached, limit);
  EXPECT_LE(cached, kLimit);
  // The earlier pack's preloads are served last, but two workers may take
  // the first of them while the later's last are still read.
  EXPECT_NE(printed.find("Texture pack " + a.path.string() + ": preloading stops at the pool limit"), std::string::npos)
      << printed;
  for (const render::TexturePackLocation& pack : {a, b}) {
    const std::string line = "Texture pack " + pack.path.string() + ": preloading stops";
    EXPECT_EQ(printed.find(line), printed.rfind(line)) << "said once: " << printed;
  }
}

// Streamed and stalled textures, all in use at once, against a pool of two
// of them: those that find no room keep the game's own texture, the pack
// says so once, and neither the pool nor what is in use passes the limit.
TEST(HostilePackMemory, TexturesInUseStayWithinThePool) {
  const std::vector<std::uint8_t> rgba(std::size_t{256} * 256 * 4, 0x40);
  const std::vector<std::uint8_t> image = kit::pngFile(rgba.data(), 256, 256);
  const std::string png(image.begin(), image.end());
  for (const char* operation : {"stream", "stall"}) {
    SCOPED_TRACE(operation);
    kit::TempFolder dir;
    json rows = json::array();
    for (int i = 0; i < 6; i++) {
      put(dir / "pack" / ("t" + std::to_string(i) + ".png"), png);
      rows.push_back(row("t" + std::to_string(i) + ".png", kGood + std::uint64_t(i), operation));
    }
    put(dir / "pack" / "render.json", database(rows));
    Cache cache;
    constexpr std::uint64_t kLimit = 512u << 10;  // two textures of 256 KiB
    cache.cache.setTexturePoolLimit(kLimit);
    ASSERT_TRUE(cache.cache.loadTexturePack({dir / "pack", ""}));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 6; i++) cache.replaced(kGood + std::uint64_t(i));
    // A stream queued by a batch still running when the helper looked is
    // read, and linked, by the rounds after it.
    for (int round = 0; round < 3; round++) cache.replaced(kBad + std::uint64_t(round));
    int replaced = 0;
    for (int i = 0; i < 6; i++) replaced += cache.linked(kGood + std::uint64_t(i)) ? 1 : 0;
    const std::string printed = testing::internal::GetCapturedStderr();
    std::uint64_t used = 0, cached = 0, limit = 0;
    cache.cache.getTexturePoolStats(used, cached, limit);
    EXPECT_LE(cached, kLimit);
    EXPECT_LE(used, kLimit);
    EXPECT_LE(replaced, 2);
    const std::string line = "is taken by textures in use";
    EXPECT_EQ(printed.find(line), printed.rfind(line)) << printed;
    // A stall is read while its texture waits; streams arrive when they
    // do, and one that comes while others still wait to be linked may be
    // pushed out of so small a pool unsaid, as any unused replacement is.
    if (std::string(operation) == "stall") {
      EXPECT_EQ(replaced, 2);
      EXPECT_NE(printed.find(line), std::string::npos) << printed;
    }
  }
}

// A decoding thread keeps its inflate buffer from one image to the next,
// and a pack's load hands every idle one back once its last preload is done.
TEST(HostilePackMemory, DecodeBuffersAreKeptBetweenImagesAndHandedBackAfterALoad) {
  const std::vector<std::uint8_t> rgba(std::size_t{1024} * 1024 * 4, 0x40);
  const std::vector<std::uint8_t> png = kit::pngFile(rgba.data(), 1024, 1024);
  {
    counting_rhi::Device device;
    null_rhi::NullCommandList list;
    std::unique_ptr<rhi::RenderBuffer> upload;
    ASSERT_NE(render::decodeImageToTexture(&device, &list, png.data(), png.size(), upload), nullptr);
  }
  EXPECT_GE(render::heldDecodeScratchBytes(), std::size_t{1024} * (1024 * 4 + 1));

  kit::TempFolder dir;
  const std::string bytes(png.begin(), png.end());
  const render::TexturePackLocation location =
      overlappingPreloads(dir.path(), {"", 0, bytes, bytes.size(), crcOf(bytes)}, 6, kGood);
  Cache cache;
  ASSERT_TRUE(cache.cache.loadTexturePack(location));
  EXPECT_EQ(render::heldDecodeScratchBytes(), 0u);
  EXPECT_TRUE(cache.replaced(kGood + 5));
}

// A texture whose batch was resolved against no pack is resolved against the
// pack that came meanwhile once it is in the map, since the pack's own
// re-resolution of the map could not see it: whether the batch was taken
// before the load, or inside it, after the load's unload (its low-mip upload
// holds the load there).
TEST(HostilePackThreads, ATextureUploadedAcrossAPackLoadIsResolvedAgainstIt) {
  kit::TempFolder dir;
  put(dir / "pack" / "good.png", goodPng());
  put(dir / "pack" / "render.json", database(json::array({row("good.png", kGood)})));
  low_mip_file::RecordSpec lowMip;
  lowMip.path = "other.dds";
  const std::vector<std::uint8_t> lowMipFile = low_mip_file::fileOf({lowMip});
  put(dir / "pack" / "native-low-mip-cache.bin", std::string(lowMipFile.begin(), lowMipFile.end()));
  render::TileDescriptor tile;
  tile.line = 1;
  for (const bool insideTheLoad : {false, true}) {
    SCOPED_TRACE(insideTheLoad ? "batch taken inside the load" : "batch taken before the load");
    Cache c;
    c.device.gate.set(false);
    c.device.copyGate.set(!insideTheLoad);
    std::thread load;
    const auto startLoad = [&] { load = std::thread([&] { EXPECT_TRUE(c.cache.loadTexturePack({dir / "pack", ""})); }); };
    if (insideTheLoad) {
      startLoad();
      c.device.copyGate.awaitWaiter();
    }
    c.cache.queueTextureUpload(kGood, 1, nullptr, 0, 8, 4, 0, tile, false);
    c.device.gate.awaitWaiter();  // the batch is taken and resolved against no pack
    if (!insideTheLoad) startLoad();
    c.device.copyGate.set(true);
    load.join();
    c.device.gate.set(true);
    c.cache.waitForUploadQueue();
    // The record found for it goes through the next batch, which links it.
    c.cache.queueTextureUpload(kGood ^ 0xF00000, 1, nullptr, 0, 8, 4, 0, tile, false);
    c.cache.waitForUploadQueue();
    std::uint32_t slot = 0;
    float scale[2], dims[3];
    bool replaced = false, mips = false, half = false;
    EXPECT_TRUE(c.cache.lookupTextureInfo(kGood, 2, slot, scale, dims, replaced, mips, half));
    EXPECT_TRUE(replaced);
  }
}


// A texture whose batch was taken, and resolved, while one pack was loaded
// is resolved against the packs that stand once it is in the map: none
// after an unload, the new one after a switch, the same one read afresh
// after a reload (the batch's own read of it went with the unload). The
// pack's image sides tell whose replacement is linked.
TEST(HostilePackThreads, ATextureUploadedAcrossAnUnloadIsResolvedAgainstThePacksAfterIt) {
  kit::TempFolder dir;
  const auto pack = [&](const char* name, std::uint32_t width, std::uint32_t height) {
    const std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4, 0x40);
    const std::vector<std::uint8_t> png = kit::pngFile(rgba.data(), width, height);
    put(dir / name / "good.png", std::string(png.begin(), png.end()));
    put(dir / name / "render.json", database(json::array({row("good.png", kGood)})));
    return render::TexturePackLocation{dir / name, ""};
  };
  const render::TexturePackLocation first = pack("first", 8, 4), second = pack("second", 16, 8);
  struct Step {
    const char* name;
    std::function<void(render::TextureCache&)> between;
    bool replaced;
    float width;  // of the linked replacement
  };
  const Step steps[] = {
      {"unloaded", [](render::TextureCache& c) { c.unloadTexturePacks(); }, false, 0},
      {"switched", [&](render::TextureCache& c) { EXPECT_TRUE(c.loadTexturePack(second)); }, true, 16},
      {"reloaded", [&](render::TextureCache& c) { EXPECT_TRUE(c.loadTexturePack(first)); }, true, 8},
      {"unloaded, then switched",
       [&](render::TextureCache& c) {
         c.unloadTexturePacks();
         EXPECT_TRUE(c.loadTexturePack(second));
       },
       true, 16},
  };
  render::TileDescriptor tile;
  tile.line = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Cache c;
    ASSERT_TRUE(c.cache.loadTexturePack(first));
    c.device.gate.set(false);
    c.cache.queueTextureUpload(kGood, 1, nullptr, 0, 8, 4, 0, tile, false);
    c.device.gate.awaitWaiter();  // taken, resolved against the first pack and its image read
    step.between(c.cache);
    c.device.gate.set(true);
    c.cache.waitForUploadQueue();
    // A record found late goes through the next batch, which links it.
    c.cache.queueTextureUpload(kGood ^ 0xF00000, 1, nullptr, 0, 8, 4, 0, tile, false);
    c.cache.waitForUploadQueue();
    std::uint32_t slot = 0;
    float scale[2], dims[3] = {};
    bool replaced = false, mips = false, half = false;
    ASSERT_TRUE(c.cache.lookupTextureInfo(kGood, 2, slot, scale, dims, replaced, mips, half));
    EXPECT_EQ(replaced, step.replaced);
    if (step.replaced) {
      EXPECT_EQ(dims[0], step.width);
    }
  }
}

}  // namespace

namespace {

// Folder packs whose filters loading leaves some of out: the editor holds
// every one and a save writes them all back in their order, whatever
// loading passed by.
TEST(PackEditing, SavingKeepsEveryFilterLoadingLeavesOut) {
  const auto crowded = [] {
    json filters = json::array({{{"wildcard", "t/*"}, {"operation", "stall"}}});
    // Runs of z of every length, each ending with all the shorter ones: a
    // path of z's ends each of them at almost every byte, and each place
    // is kept for the filters' pieces.
    for (int i = 1; i <= 600; i++)
      filters.push_back({{"wildcard", "t/*" + std::string(std::size_t(i), 'z') + "*y"}, {"operation", "stream"}});
    return filters;
  };
  const auto pastTheCount = [] {
    json filters = json::array();
    for (std::size_t i = 0; i < render::packFilterLimit + 40; i++)
      filters.push_back({{"wildcard", "t/" + std::to_string(i)}, {"operation", i % 2 == 0 ? "stall" : "stream"}});
    return filters;
  };
  const struct {
    const char* name;
    json filters;
    const char* line;
  } cases[] = {
      {"601 filters, a catch-all and 600 holding one text", crowded(), "its 601 operation filters are refused"},
      {"filters past the count", pastTheCount(), "filters past the first 65536 of their list left out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempFolder dir;
    put(dir / "pack" / "t" / "a.png", goodPng());
    // A row without a path finds its image by the pack's listing, whose
    // names may be of any length.
    put(dir / "pack" / "render.json",
        database(json::array({row("t/a.png", kGood, "auto"), row("", kBad, "auto")}), {{"operationFilters", c.filters}}));
    Cache cache;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(cache.cache.loadTexturePack({dir / "pack", ""}));
    ASSERT_TRUE(cache.cache.saveTextureDatabase());
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
    const json saved = json::parse(kit::read_file(dir / "pack" / "render.json"));
    ASSERT_EQ(saved["operationFilters"].size(), c.filters.size());
    for (std::size_t i = 0; i < c.filters.size(); i++)
      ASSERT_EQ(saved["operationFilters"][i]["wildcard"], c.filters[i]["wildcard"]) << i;
    // The texture's own setting, edited, resolves as loading resolved it.
    const render::TextureOperation loaded = cache.cache.textureMap.replacementStore.resolvedMaps[0].at(kGood).resolvedOperation;
    cache.cache.setTextureShift(kGood, render::TextureShift::None);
    EXPECT_EQ(cache.cache.textureMap.replacementStore.resolvedMaps[0].at(kGood).resolvedOperation, loaded);
  }
}

// Filters whose runs the path holds at almost every byte but that fail
// it, up to the most one path may cost: the longest path tries them all and decides as
// the plain walk, within what the index said it could cost at worst; one
// filter more and the list is refused at once, every path taking the
// fallback.
TEST(FilterIndexWork, AListPastWhatOnePathMayCostIsRefusedWhole) {
  render::TextureDatabase plain;
  plain.configuration.defaultOperation = render::TextureOperation::Stream;
  plain.operationFilters.push_back({"x*", render::TextureOperation::Stall});  // decides, but the walk meets it last
  const auto indexOf = [&plain](render::FilterIndex& index, std::size_t filters) {
    for (std::size_t i = 0; i < filters; i++) {
      const auto& f = plain.operationFilters[i];
      index.add(f.wildcard, static_cast<std::uint8_t>(f.operation));
    }
    index.finish();
  };
  // Each holds "x" and a run of z's of its own length, and ends with a y:
  // a path of z's ends every shorter run at almost every byte, each place
  // kept for the pieces. Added until the list is refused.
  std::size_t within = 0;
  for (int k = 1; within == 0; k++) {
    plain.operationFilters.push_back({"*x*" + std::string(std::size_t(k), 'z') + "*y", render::TextureOperation::Preload});
    render::FilterIndex index;
    indexOf(index, plain.operationFilters.size());
    if (index.refused()) within = plain.operationFilters.size() - 1;
    ASSERT_LT(k, 2000);
  }
  EXPECT_GT(within, 200u);
  const std::string longPath = "x" + std::string(render::packPathLengthLimit - 1, 'z'), shortPath = "xzz";
  render::FilterIndex atTheBound;
  indexOf(atTheBound, within);
  ASSERT_FALSE(atTheBound.refused());
  EXPECT_LE(atTheBound.worstCase(), render::filterWorkPerPath);
  const auto stall = static_cast<std::uint8_t>(render::TextureOperation::Stall);
  EXPECT_EQ(atTheBound.resolve(longPath, 1), stall);
  EXPECT_GT(atTheBound.work(), render::filterWorkPerPath / 2);
  EXPECT_LE(atTheBound.work(), atTheBound.worstCase());
  EXPECT_EQ(atTheBound.resolve(shortPath, 1), stall);
  render::FilterIndex past;
  indexOf(past, within + 1);
  EXPECT_TRUE(past.refused());
  EXPECT_GT(past.worstCase(), render::filterWorkPerPath);
  for (const std::string& path : {longPath, shortPath}) EXPECT_EQ(past.resolve(path, 1), 1) << path.size();
  for (std::size_t i = 0; i < within + 1; i++) EXPECT_TRUE(past.leftOut(i)) << i;
}

}  // namespace

namespace {

// A later pack whose two preloaded entries each declare 256 MiB of what is
// no image: they are refused by their first bytes and cost nothing, so the
// earlier pack's preloads all load and no line blames it.
TEST(HostilePackMemory, RefusedEntriesLeaveOtherPacksTheirPreloads) {
  kit::TempFolder good, bad;
  json rows = json::array();
  std::vector<kit::RawZipEntry> entries;
  const std::string png = goodPng();
  for (int i = 0; i < 8; i++) {
    const std::string name = "g/" + std::to_string(i) + ".png";
    rows.push_back(row(name, kGood + std::uint64_t(i), "preload"));
    entries.push_back({name, 0, png, png.size(), crcOf(png)});
  }
  const std::string goodJson = database(rows);
  entries.push_back({"render.json", 0, goodJson, goodJson.size(), crcOf(goodJson)});
  put(good.path() / "good.zip", kit::rawZip(entries));
  std::uint32_t crc = 0;
  const std::string zeros = deflatedRun(std::uint64_t{256} << 20, crc);
  const std::string badJson = database(json::array({row("b/0.png", kBad, "preload"), row("b/1.png", kBad + 1, "preload")}));
  put(bad.path() / "bad.zip", kit::rawZip({{"b/0.png", 8, zeros, std::uint64_t{256} << 20, crc},
                                           {"b/1.png", 8, zeros, std::uint64_t{256} << 20, crc},
                                           {"render.json", 0, badJson, badJson.size(), crcOf(badJson)}}));
  const render::TexturePackLocation a(good.path() / "good.zip", ""), b(bad.path() / "bad.zip", "");
  Cache cache;
  // Room for both declared sizes, the databases and one good image: were
  // declared sizes charged, the good pack would lose seven of its eight.
  cache.cache.setTexturePoolLimit((std::uint64_t{512} << 20) + goodJson.size() + badJson.size() + png.size());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(cache.cache.loadTexturePacks({a, b}));
  // A texture of no pack's through the upload thread: the preloads it
  // was handed are in the store by then.
  EXPECT_FALSE(cache.replaced(0x5EED));
  std::size_t preloaded = 0;
  for (const auto& [key, loaded] : cache.cache.textureMap.replacementStore.loadedTextures) preloaded += loaded.packIndex == 0;
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(preloaded, 8u) << printed;
  EXPECT_EQ(printed.find("Texture pack " + a.path.string() + ": preloading stops"), std::string::npos) << printed;
}

}  // namespace

namespace {

// An earlier pack's preload of a hash a later pack holds is never read: it
// would only take the pool from the later pack's own. One the later pack
// lacks still is.
TEST(HostilePackMemory, PreloadsALaterPackOverridesAreNotRead) {
  kit::TempFolder first, second;
  const std::string png = goodPng();
  const auto pack = [&](const fs::path& dir, const json& rows, const std::vector<std::string>& images) {
    std::vector<kit::RawZipEntry> entries;
    for (const std::string& image : images) entries.push_back({image, 0, png, png.size(), crcOf(png)});
    const std::string text = database(rows);
    entries.push_back({"render.json", 0, text, text.size(), crcOf(text)});
    put(dir / "p.zip", kit::rawZip(entries));
    return render::TexturePackLocation(dir / "p.zip", "");
  };
  const render::TexturePackLocation a =
      pack(first.path(), json::array({row("over.png", kGood, "preload"), row("own.png", kGood + 1, "preload")}),
           {"over.png", "own.png"});
  const render::TexturePackLocation b = pack(second.path(), json::array({row("later.png", kGood, "stall")}), {"later.png"});
  Cache cache;
  cache.cache.setTexturePoolLimit(std::uint64_t{64} << 20);
  ASSERT_TRUE(cache.cache.loadTexturePacks({a, b}));
  EXPECT_FALSE(cache.replaced(0x5EED));
  std::set<std::string> read;
  for (const auto& [key, loaded] : cache.cache.textureMap.replacementStore.loadedTextures)
    if (loaded.packIndex == 0) read.insert(loaded.path);
  EXPECT_EQ(read, std::set<std::string>({"own.png"}));
}

}  // namespace

// Runs that begin alike, runs that are the start of others and runs that
// reach past a path's end: each path is decided by its last matching
// filter, as the plain walk decides it.
TEST(FilterIndexKeys, RunsThatBeginAlikeAreDecidedAsThePlainWalk) {
  const std::string shared = "textures/common/shared_start_";
  const struct {
    const char* name;
    std::vector<std::string> filters;
  } cases[] = {
      {"many runs on one long start",
       [&] {
         std::vector<std::string> f;
         for (int i = 0; i < 40; i++) f.push_back("*" + shared + std::to_string(i) + "*");
         return f;
       }()},
      {"runs each the start of the next",
       {"*ab*", "*abcdefgh*", "*abcdefghi*", "*abcdefghij*", "*abcdefghijk*", "*abcdefghijkl*", "*abcdefghijklm*"}},
      {"runs past their keys with pieces and any bytes",
       {"*abcdefghijkl?n*", "*abcdefghij*z*", "x*abcdefghijklmn*y", "*" + shared + "1*.png", "*" + shared + "?2*",
        "*" + shared + "*", "*" + shared + "12345678901234567890*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    render::FilterIndex index;
    for (std::size_t i = 0; i < c.filters.size(); i++) index.add(c.filters[i], static_cast<std::uint8_t>(i + 1));
    index.finish();
    ASSERT_FALSE(index.refused());
    std::vector<std::string> paths;
    for (const std::string& f : c.filters) {
      std::string run;
      for (const char ch : f)
        if (ch != '*') run += ch == '?' ? '2' : ch;
      for (const std::string& p : {run, "x/" + run, run.substr(0, run.size() - 1), run + run, "pre" + run + "post.png",
                                   run.substr(0, run.size() - 1) + "!", "x" + run + "zy"})
        paths.push_back(p);
    }
    for (const std::string& path : paths) {
      std::uint8_t expected = 0;
      for (std::size_t i = c.filters.size(); i-- > 0;)
        if (render::wildcardMatch(path, c.filters[i])) {
          expected = static_cast<std::uint8_t>(i + 1);
          break;
        }
      EXPECT_EQ(index.resolve(path, 0), expected) << path;
    }
  }
}
