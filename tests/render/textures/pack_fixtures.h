#pragma once
// Archives and entry bytes for the pack tests: what a zip library writes,
// and the compressed forms the hand-written archives carry.
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/zip_deflate.h"

namespace pack_fixtures {

struct ZipFile {
  std::string name;
  std::string data;
  bool deflate = false;
};

// An archive as a zip library writes it: stored and deflated entries.
inline void writeLibzipArchive(const std::filesystem::path& path, const std::vector<ZipFile>& files) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const ZipFile& f : files) {
    if (!f.name.empty() && f.name.back() == '/') {
      ASSERT_GE(zip_dir_add(z, f.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    zip_source_t* s = zip_source_buffer(z, f.data.data(), f.data.size(), 0);
    const zip_int64_t index = zip_file_add(z, f.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(index), f.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

using kit::crcOf;

inline std::string zstdOf(const std::string& s) {
  std::string out(ZSTD_compressBound(s.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), s.data(), s.size(), 3));
  return out;
}

using kit::rawDeflateOf;

}  // namespace pack_fixtures
