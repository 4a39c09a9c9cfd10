#pragma once
// A real emulated-RAM reservation for tests: 4 GiB of address space with the
// first 512 MiB (game addresses 0x80000000-0x9FFFFFFF) read-write, between
// inaccessible guards, exactly as the runtime lays it out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "runtime/translated.h"

namespace kit {
class GameMemory {
 public:
  static constexpr std::size_t kReservation = 4ull << 30;
  static constexpr std::size_t kReadWrite = 512ull << 20;

  GameMemory();
  ~GameMemory();
  GameMemory(const GameMemory&) = delete;
  GameMemory& operator=(const GameMemory&) = delete;

  std::uint8_t* rdram() const { return base_; }
  // Opens a user-segment range (0x00000000-0x7FFFFFFF) read-write, as the
  // game integration does for TLB-mapped code.
  bool open_user_range(std::uint32_t game_address, std::size_t size);

  std::uint8_t u8(std::uint32_t a) const { return runtime::load_u8(base_, a); }
  std::uint16_t u16(std::uint32_t a) const { return runtime::load_u16(base_, a); }
  std::uint32_t u32(std::uint32_t a) const { return runtime::load_u32(base_, a); }
  std::uint64_t u64(std::uint32_t a) const { return runtime::load_u64(base_, a); }
  void set_u8(std::uint32_t a, std::uint8_t v) { runtime::store_u8(base_, a, v); }
  void set_u16(std::uint32_t a, std::uint16_t v) { runtime::store_u16(base_, a, v); }
  void set_u32(std::uint32_t a, std::uint32_t v) { runtime::store_u32(base_, a, v); }
  void set_u64(std::uint32_t a, std::uint64_t v) { runtime::store_u64(base_, a, v); }
  float f32(std::uint32_t a) const { return runtime::load_f32(base_, a); }
  void set_f32(std::uint32_t a, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    set_u32(a, bits);
  }
  // Big-endian bytes as the N64 sees them, written under the byte rule.
  void write_bytes(std::uint32_t a, std::span<const std::uint8_t> bytes) {
    runtime::copy_to_rdram(base_, a, bytes.data(), bytes.size());
  }
  // Big-endian 32-bit words (display lists, matrices) placed from a.
  void write_words(std::uint32_t a, std::span<const std::uint32_t> words) {
    for (std::size_t i = 0; i < words.size(); ++i) set_u32(a + 4u * static_cast<std::uint32_t>(i), words[i]);
  }

 private:
  std::uint8_t* reservation_ = nullptr;
  std::uint8_t* base_ = nullptr;
};
}  // namespace kit
