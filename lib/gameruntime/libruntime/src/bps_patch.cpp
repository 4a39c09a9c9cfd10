/*
 * Rebuilds an image in memory from a source image and a BPS patch. apply_bps_patch reads the
 * header numbers, compares the footer's checksums of source and patch, then runs the action
 * stream, appending to a vector of its own that reaches the caller only once its size and checksum
 * match. The reading helpers share one cursor, pos, and two running copy offsets carry over from
 * one action to the next.
 */
#include "runtime/bps_patch.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "platform/vm.h"

namespace runtime::mods {
namespace {

// Three little-endian 32-bit CRC words end the patch: source, output, then the patch itself.
constexpr std::size_t kFooter = 12;
// Far above any N64 ROM (64 MiB at most): a larger declared image is a
// damaged patch, not a reason to reserve gigabytes.
constexpr std::uint64_t kMaxTarget = 256u << 20;

// The variable-length number; false when it does not end inside the patch
// or does not fit in 64 bits.
bool read_number(std::span<const std::uint8_t> patch, std::size_t& pos, std::uint64_t& out) {
  // Bit 0x80 marks the last byte. The bytes 0x00 0x81 give 0, then 128 from the added shift, then
  // 1 * 128, so 256.
  std::uint64_t value = 0, shift = 1;
  while (pos < patch.size()) {
    std::uint8_t x = patch[pos++];
    std::uint64_t part;
    if (__builtin_mul_overflow(std::uint64_t(x & 0x7F), shift, &part) || __builtin_add_overflow(value, part, &value))
      return false;
    if (x & 0x80) {
      out = value;
      return true;
    }
    if (__builtin_mul_overflow(shift, std::uint64_t(128), &shift) || __builtin_add_overflow(value, shift, &value))
      return false;
  }
  return false;
}

// The low bit is the sign and the rest the distance: 7 moves the offset back by 3.
bool read_offset(std::span<const std::uint8_t> patch, std::size_t& pos, std::int64_t& offset) {
  std::uint64_t d;
  if (!read_number(patch, pos, d)) return false;
  // Magnitudes of 2^63 and more cannot name a byte of any image.
  std::uint64_t magnitude = d >> 1;
  if (magnitude > std::uint64_t(INT64_MAX)) return false;
  std::int64_t delta = (d & 1) ? -std::int64_t(magnitude) : std::int64_t(magnitude);
  if (__builtin_add_overflow(offset, delta, &offset)) return false;
  return true;
}

// Subtracting from the limit can't wrap as a sum could. With limit 10 and length 4, an output of 6
// bytes fits and one of 7 doesn't.
bool fits(const std::vector<std::uint8_t>& output, std::uint64_t length, std::uint64_t limit) {
  return length <= limit && output.size() <= limit - length;
}

// Needs a patch of at least kFooter bytes and an index from 0 to 2.
std::uint32_t footer_word(std::span<const std::uint8_t> patch, std::size_t index) {
  std::size_t at = patch.size() - kFooter + 4 * index;
  return std::uint32_t(patch[at]) | std::uint32_t(patch[at + 1]) << 8 | std::uint32_t(patch[at + 2]) << 16 |
         std::uint32_t(patch[at + 3]) << 24;
}

}  // namespace

std::uint32_t bps_crc32(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

bool bps_source_copy(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source,
                     std::vector<std::uint8_t>& output, std::size_t& pos, std::int64_t& source_offset,
                     std::uint64_t length, std::uint64_t limit) {
  if (!read_offset(patch, pos, source_offset)) return false;
  if (source_offset < 0 || std::uint64_t(source_offset) > source.size() ||
      length > source.size() - std::uint64_t(source_offset) || !fits(output, length, limit))
    return false;
  const std::uint8_t* from = source.data() + source_offset;
  output.insert(output.end(), from, from + length);
  // The next source copy's offset counts from the end of this one.
  source_offset += static_cast<std::int64_t>(length);
  return true;
}

bool bps_target_copy(std::span<const std::uint8_t> patch, std::vector<std::uint8_t>& output, std::size_t& pos,
                     std::int64_t& target_offset, std::uint64_t length, std::uint64_t limit) {
  if (!read_offset(patch, pos, target_offset)) return false;
  // The start must lie below the output's end. Each step then appends one byte and reads one, so
  // the reader never catches up: "AB" with offset 1 and length 3 becomes "ABBBB".
  if (target_offset < 0 || std::uint64_t(target_offset) >= output.size() || !fits(output, length, limit))
    return false;
  // Byte by byte: the copy may read what it has just written (a run).
  for (std::uint64_t i = 0; i < length; ++i) output.push_back(output[static_cast<std::size_t>(target_offset++)]);
  return true;
}

// Returns 0 on success, 2 when the source is not the image the patch was made for, and 1 for other
// failures; output changes only on 0.
int apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                    std::vector<std::uint8_t>& output) {
  if (patch.size() <= 4 || std::memcmp(patch.data(), "BPS1", 4) != 0) return 1;
  std::size_t pos = 4;
  std::uint64_t source_size, target_size, metadata_size;
  if (!read_number(patch, pos, source_size) || !read_number(patch, pos, target_size) ||
      !read_number(patch, pos, metadata_size))
    return 1;
  if (metadata_size >= patch.size() - pos) return 1;
  pos += static_cast<std::size_t>(metadata_size);
  if (patch.size() - pos < kFooter) return 1;
  const std::size_t actions_end = patch.size() - kFooter;

  // A patch made for another image of the same size must not be applied.
  if (source_size != source.size() || bps_crc32(source) != footer_word(patch, 0)) return 2;
  // The last word can't cover itself, so the sum leaves out the final four bytes.
  if (bps_crc32(patch.first(patch.size() - 4)) != footer_word(patch, 2)) return 1;

  if (target_size > kMaxTarget) return 1;
  std::vector<std::uint8_t> out;
  try {
    out.reserve(static_cast<std::size_t>(target_size));
    platform::vm::advise_large_pages(out.data(), out.capacity());
  } catch (const std::bad_alloc&) {
    return 1;
  }
  std::int64_t source_offset = 0, target_offset = 0;
  while (pos < actions_end) {
    std::uint64_t n;
    if (!read_number(patch, pos, n)) return 1;
    // The low two bits pick the action and the rest is the length less one: 13 is action 1 with 4
    // bytes.
    std::uint64_t length = (n >> 2) + 1;
    switch (n & 3) {
      case 0:  // SourceRead: the source's bytes at the output's own position
        if (length > source.size() || out.size() > source.size() - length || !fits(out, length, target_size))
          return 1;
        out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(out.size()),
                   source.begin() + static_cast<std::ptrdiff_t>(out.size() + length));
        break;
      case 1:  // TargetRead: literal bytes from the patch
        if (length > patch.size() - pos || !fits(out, length, target_size)) return 1;
        out.insert(out.end(), patch.begin() + static_cast<std::ptrdiff_t>(pos),
                   patch.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += static_cast<std::size_t>(length);
        break;
      case 2:
        if (!bps_source_copy(patch, source, out, pos, source_offset, length, target_size)) return 1;
        break;
      default:
        if (!bps_target_copy(patch, out, pos, target_offset, length, target_size)) return 1;
        break;
    }
  }
  // A literal or number that ran on into the footer leaves pos past actions_end and is refused
  // here.
  if (pos != actions_end) return 1;
  if (out.size() != target_size || bps_crc32(out) != footer_word(patch, 1)) return 1;
  output = std::move(out);
  return 0;
}

}  // namespace runtime::mods
