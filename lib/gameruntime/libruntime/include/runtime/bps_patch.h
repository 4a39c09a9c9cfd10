#pragma once
// ROM patches in the BPS format ("patch.bps" of a mod). The decoder prints
// nothing: it answers with its result and leaves the output alone on failure.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace runtime::mods {

// 0 applied (output holds the patched image), 1 malformed or a checksum or
// length that does not match, 2 a patch for another source: its size or CRC
// differs from the source's.
int apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                    std::vector<std::uint8_t>& output);

// The two copy actions: read their relative offset at pos, move the offset
// and append length bytes. False when the action is invalid. limit bounds the
// output's length.
bool bps_source_copy(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source,
                     std::vector<std::uint8_t>& output, std::size_t& pos, std::int64_t& source_offset,
                     std::uint64_t length, std::uint64_t limit);
bool bps_target_copy(std::span<const std::uint8_t> patch, std::vector<std::uint8_t>& output, std::size_t& pos,
                     std::int64_t& target_offset, std::uint64_t length, std::uint64_t limit);

// CRC-32 (the zip polynomial), as the patch's footer holds it.
std::uint32_t bps_crc32(std::span<const std::uint8_t> bytes);

}  // namespace runtime::mods
