#pragma once
// Builds small synthetic cartridge images: a big-endian header with the
// internal name, code or data bytes at ROM offsets, and the two other byte
// orders that dumps come in.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kit {
enum class RomOrder { BigEndian, ByteSwapped, LittleEndian };

class RomBuilder {
 public:
  explicit RomBuilder(std::size_t size = 0x200000);

  RomBuilder& name(std::string_view internal_name);        // 20 bytes at 0x20, space padded
  RomBuilder& entry(std::uint32_t boot_address);           // header word at 0x08
  RomBuilder& bytes(std::uint32_t offset, std::span<const std::uint8_t> data);
  RomBuilder& words(std::uint32_t offset, std::span<const std::uint32_t> data);  // big-endian

  // The big-endian image (the form the runtime stores).
  const std::vector<std::uint8_t>& image() const { return rom_; }
  std::vector<std::uint8_t> image(RomOrder order) const;
  std::uint64_t hash() const;  // XXH3-64, seed 0, of the big-endian image

 private:
  std::vector<std::uint8_t> rom_;
};

// Converts any of the three orders to big-endian (what the ROM check does);
// empty when the first word is not an N64 header.
std::vector<std::uint8_t> to_big_endian(std::span<const std::uint8_t> image);
std::uint64_t xxh3(std::span<const std::uint8_t> bytes);
}  // namespace kit
