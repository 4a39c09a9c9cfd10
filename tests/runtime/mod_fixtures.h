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
