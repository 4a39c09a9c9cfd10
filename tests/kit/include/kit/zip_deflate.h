#pragma once
// Deflated entries for archives written byte by byte (kit/zip_writer.h):
// the raw deflate stream a zip carries and the CRC-32 of what it holds. The
// including target links zlib.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>

#include "kit/zip_writer.h"

namespace kit {

inline std::uint32_t crcOf(const std::string& s) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

inline std::string rawDeflateOf(const std::string& s, int level = 6) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, s.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// An entry of these bytes, deflated as a pack maker's tool stores them.
inline RawZipEntry deflatedEntry(std::string name, const std::string& bytes, int level = 6) {
  return {std::move(name), 8, rawDeflateOf(bytes, level), bytes.size(), crcOf(bytes)};
}

}  // namespace kit
