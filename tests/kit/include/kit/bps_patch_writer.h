#pragma once
// BPS patches written action by action, for the patch tests and the
// decoder's benchmark.
#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/bps_patch.h"

namespace kit {

// Writes patches action by action; the footer's checksums are right unless
// a test spoils one.
struct BpsPatchWriter {
  std::vector<std::uint8_t> b = {'B', 'P', 'S', '1'};
  void number(std::uint64_t v) {
    for (;;) {
      std::uint8_t x = v & 0x7F;
      v >>= 7;
      if (v == 0) {
        b.push_back(0x80 | x);
        return;
      }
      b.push_back(x);
      --v;
    }
  }
  void header(std::uint64_t source_size, std::uint64_t target_size, std::string_view metadata = {}) {
    number(source_size);
    number(target_size);
    number(metadata.size());
    b.insert(b.end(), metadata.begin(), metadata.end());
  }
  void action(unsigned kind, std::uint64_t length) { number(((length - 1) << 2) | kind); }
  void offset(std::int64_t d) { number(d < 0 ? (std::uint64_t(-d) << 1) | 1 : std::uint64_t(d) << 1); }
  void literal(std::string_view s) {
    action(1, s.size());
    b.insert(b.end(), s.begin(), s.end());
  }
  void word(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
  }
  std::vector<std::uint8_t> finish(const std::vector<std::uint8_t>& source, const std::vector<std::uint8_t>& target) {
    word(runtime::mods::bps_crc32(source));
    word(runtime::mods::bps_crc32(target));
    word(runtime::mods::bps_crc32(b));
    return b;
  }
};

}  // namespace kit
