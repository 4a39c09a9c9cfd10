#pragma once
// Mods made in the test: zip archives written with libzip (to bytes or to
// a file), manifests, and a data folder for the runtime and mod configs.
#include <zip.h>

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
