#pragma once
// Zip archives byte by byte, for what a zip library will not write: any
// method number, '\' in names, duplicate names, and sizes that lie about the
// data. The entry's bytes go in as given; the caller compresses them.
#include <cstdint>
#include <string>
#include <vector>

namespace kit {

struct RawZipEntry {
  std::string name;
  std::uint16_t method = 0;
  std::string data;               // as stored in the archive
  std::uint64_t size = 0;         // the uncompressed size the directory declares
  std::uint32_t crc = 0;
  // The index of an earlier entry whose local header and data this one's
  // directory record points at (entries that overlap); -1: its own.
  int dataOf = -1;
  // MS-DOS local time and date; 0 and 0 are no date at all (month 0).
  std::uint16_t time = 0, date = 0;
};

inline std::string rawZip(const std::vector<RawZipEntry>& entries) {
  std::string out, directory;
  std::vector<std::uint64_t> offsets;
  auto put = [](std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  for (const RawZipEntry& e : entries) {
    const std::uint64_t offset = e.dataOf >= 0 ? offsets[static_cast<std::size_t>(e.dataOf)] : out.size();
    offsets.push_back(offset);
    const RawZipEntry& data = e.dataOf >= 0 ? entries[static_cast<std::size_t>(e.dataOf)] : e;
    put(directory, 0x02014b50, 4);
    put(directory, 20, 2);
    put(directory, 20, 2);
    put(directory, 0, 2);
    put(directory, data.method, 2);
    put(directory, data.time, 2);
    put(directory, data.date, 2);
    put(directory, data.crc, 4);
    put(directory, data.data.size(), 4);
    put(directory, data.size, 4);
    put(directory, e.name.size(), 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    put(directory, 0, 4);
    put(directory, offset, 4);
    directory += e.name;
    if (e.dataOf >= 0) continue;
    put(out, 0x04034b50, 4);
    put(out, 20, 2);
    put(out, 0, 2);
    put(out, e.method, 2);
    put(out, e.time, 2);
    put(out, e.date, 2);
    put(out, e.crc, 4);
    put(out, e.data.size(), 4);
    put(out, e.size, 4);
    put(out, e.name.size(), 2);
    put(out, 0, 2);
    out += e.name;
    out += e.data;
  }
  const std::uint64_t directoryOffset = out.size();
  out += directory;
  put(out, 0x06054b50, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, entries.size(), 2);
  put(out, entries.size(), 2);
  put(out, directory.size(), 4);
  put(out, directoryOffset, 4);
  put(out, 0, 2);
  return out;
}

}  // namespace kit
