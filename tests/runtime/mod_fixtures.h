#pragma once
// Mods made in the test: zip archives written with libzip (to bytes or to
// a file), manifests, and a data folder for the runtime and mod configs.
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/temp_folder.h"
#include "runtime/config/config.h"
#include "runtime/game_registry.h"

namespace mods_kit {

struct ZipEntry {
  std::string name;
  std::string data;
  bool folder = false;   // a folder entry (name ends with "/")
  bool deflate = false;  // else stored, so the data lies in the archive as written
  bool link = false;     // a symbolic link (Unix mode bits) whose target is data
};

inline std::vector<std::uint8_t> zip_bytes(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  EXPECT_NE(za, nullptr);
  zip_source_keep(out);
  for (const ZipEntry& e : entries) {
    if (e.folder) {
      EXPECT_GE(zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_GUESS), 0) << e.name;
      continue;
    }
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    // Names as raw bytes: an archive may hold names that are no UTF-8.
    zip_int64_t index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_GUESS | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(src);
      ADD_FAILURE() << "cannot add " << e.name;
      continue;
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    if (e.link)
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, 0120777u << 16);
  }
  EXPECT_EQ(zip_close(za), 0);
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(zip_source_open(out), 0);
  zip_source_seek(out, 0, SEEK_END);
  bytes.resize(static_cast<std::size_t>(zip_source_tell(out)));
  zip_source_seek(out, 0, SEEK_SET);
  if (!bytes.empty()) {
    EXPECT_EQ(zip_source_read(out, bytes.data(), bytes.size()), zip_int64_t(bytes.size()));
  }
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

// Every stretch of the archive's bytes equal to from (a name, an entry's
// data) replaced by to, of the same length: the way to build archives the
// writer refuses to make, such as two entries of one name.
inline void replace_all(std::vector<std::uint8_t>& bytes, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  std::string s(bytes.begin(), bytes.end());
  std::size_t at = 0, count = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
    ++count;
  }
  ASSERT_GT(count, 0u) << from;
  bytes.assign(s.begin(), s.end());
}

// The first bytes of a PNG or DDS picture of the given sides: what a header
// check reads (the pixels never are).
inline std::string png_header(std::uint32_t width, std::uint32_t height) {
  std::string s("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
  return s + std::string("\x08\x06\0\0\0", 5);
}
inline std::string dds_header(std::uint32_t width, std::uint32_t height) {
  std::string s = "DDS ";
  for (std::uint32_t v : {124u, 0x1007u, height, width})
    for (int shift = 0; shift < 32; shift += 8) s.push_back(static_cast<char>(v >> shift));
  return s + std::string(128 - s.size(), '\0');
}

// A PNG file around filtered rows, deflated here, with real checksums.
inline std::string png_file(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour,
                            bool interlaced, const std::string& filtered) {
  auto be = [](std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
  };
  std::string out("\x89PNG\r\n\x1A\n", 8);
  auto chunk = [&](const char* type, const std::string& data) {
    be(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    be(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  };
  std::string header;
  be(header, width);
  be(header, height);
  header += {static_cast<char>(depth), static_cast<char>(colour), 0, 0, static_cast<char>(interlaced ? 1 : 0)};
  chunk("IHDR", header);
  uLongf size = compressBound(uLong(filtered.size()));
  std::string idat(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(filtered.data()),
                     uLong(filtered.size())),
            Z_OK);
  idat.resize(size);
  chunk("IDAT", idat);
  chunk("IEND", "");
  return out;
}

// RGBA8 rows from the top as a PNG, every row unfiltered; with Adam7
// interlacing when asked, each pass's rows in the pass order.
inline std::string png_picture(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba,
                               bool interlaced = false) {
  static constexpr std::uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
  static constexpr std::uint32_t y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
  std::string rows;
  for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
    const std::uint32_t first_x = interlaced ? x0[pass] : 0, step_x = interlaced ? dx[pass] : 1;
    const std::uint32_t first_y = interlaced ? y0[pass] : 0, step_y = interlaced ? dy[pass] : 1;
    if (first_x >= width) continue;  // a pass without columns has no rows either
    for (std::uint32_t y = first_y; y < height; y += step_y) {
      rows.push_back('\0');
      for (std::uint32_t x = first_x; x < width; x += step_x)
        rows.append(reinterpret_cast<const char*>(&rgba[(std::size_t(y) * width + x) * 4]), 4);
    }
  }
  return png_file(width, height, 8, 6, interlaced, rows);
}

// A picture of four flat quarters (red, green, blue, half-transparent white):
// what survives a scaling shows at once, and which way it was turned.
inline std::vector<std::uint8_t> quarters(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
  static constexpr std::uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 128}};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      std::copy_n(colours[(y * 2 / height) * 2 + x * 2 / width], 4, &rgba[(std::size_t(y) * width + x) * 4]);
  return rgba;
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  kit::write_file(p, std::string(bytes.begin(), bytes.end()));
}

inline void write_zip(const std::filesystem::path& p, const std::vector<ZipEntry>& entries) {
  write_bytes(p, zip_bytes(entries));
}

// A manifest with every required key; extra is spliced in as more members.
inline std::string manifest(const std::string& id, const std::string& extra = "", const std::string& game = "zvk",
                            const std::string& version = "1.0.0") {
  return R"({"game_id": ")" + game + R"(", "id": ")" + id + R"(", "display_name": "Mod )" + id +
         R"(", "version": ")" + version + R"(", "authors": ["Ann"], "minimum_runtime_version": "0.1.0")" +
         (extra.empty() ? "" : ", " + extra) + "}";
}

// A folder mod in the mods folder, with its manifest.
inline void folder_mod(const std::filesystem::path& mods, const std::string& id, const std::string& extra = "",
                       const std::string& game = "zvk", const std::string& version = "1.0.0") {
  std::filesystem::create_directories(mods / id);
  kit::write_file(mods / id / "mod.json", manifest(id, extra, game, version));
}

inline std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A data folder for the runtime and the mod configs, with "mods" and
// "mod_config" inside.
struct DataFolder {
  kit::TempFolder folder;
  std::filesystem::path data = folder / "data";
  std::filesystem::path mods = data / "mods";
  std::filesystem::path mod_config = data / "mod_config";
  DataFolder() {
    std::filesystem::create_directories(mods);
    std::filesystem::create_directories(mod_config);
    runtime::set_data_folder(data);
    runtime::config::set_data_folder(data);
  }
  ~DataFolder() {
    runtime::set_data_folder({});
    runtime::config::set_data_folder({});
  }
};

}  // namespace mods_kit
