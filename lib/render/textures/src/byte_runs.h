#pragma once
// Runs of bytes measured 8 at a time: a pack's database is mostly names,
// read once by the filter and once more for the lexer, and a byte at a
// time each costs more than all the rest of a row.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace render::byte_runs {

constexpr std::uint64_t kEachByte = 0x0101010101010101ull;

// The first byte in memory is the lowest.
inline std::uint64_t load8(const std::uint8_t* at) {
  std::uint64_t v;
  std::memcpy(&v, at, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// A mark in the top bit of each byte that is zero, or that equals `byte`.
inline std::uint64_t zeroBytes(std::uint64_t v) {
  constexpr std::uint64_t low7 = kEachByte * 0x7f;
  return ~(((v & low7) + low7) | v | low7);
}
inline std::uint64_t bytesOf(std::uint64_t v, std::uint8_t byte) { return zeroBytes(v ^ (kEachByte * byte)); }

// The first byte from `from` on that `marks` marks a word at a time (its
// first mark exact) and `marked` marks alone, or `size`.
template <typename Marks, typename Marked>
std::size_t firstMarked(const std::uint8_t* bytes, std::size_t from, std::size_t size, Marks marks, Marked marked) {
  for (; from + 8 <= size; from += 8)
    if (const std::uint64_t m = marks(load8(bytes + from)); m != 0)
      return from + static_cast<std::size_t>(std::countr_zero(m) / 8);
  while (from < size && !marked(bytes[from])) from++;
  return from;
}

// The last byte before `end` that `marks` marks exactly, or `npos`.
template <typename Marks, typename Marked>
std::size_t lastMarked(const std::uint8_t* bytes, std::size_t end, Marks marks, Marked marked, std::size_t npos) {
  for (; end >= 8; end -= 8)
    if (const std::uint64_t m = marks(load8(bytes + end - 8)); m != 0)
      return end - 8 + static_cast<std::size_t>((63 - std::countl_zero(m)) / 8);
  while (end > 0)
    if (marked(bytes[--end])) return end;
  return npos;
}

// Where a string's bytes end or escape: its quote or backslash.
inline std::uint64_t stringStops(std::uint64_t v) { return bytesOf(v, '"') | bytesOf(v, '\\'); }
inline bool isStringStop(std::uint8_t c) { return c == '"' || c == '\\'; }

}  // namespace render::byte_runs
