#pragma once
// Redirecting a translated base function: the 12-byte absolute jump written
// over its first bytes, and putting the saved bytes back. Translated
// functions begin with 16 patchable bytes, so the jump never reaches into
// the function's own code beyond them. The page stays executable while the
// bytes change, through a writable view of its own: other threads may be
// running code on it.
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/vm.h"
#include "runtime/translated.h"

namespace runtime::mods {

constexpr std::size_t kPatchedEntryBytes = 16;
using EntryBytes = std::array<std::uint8_t, kPatchedEntryBytes>;

inline EntryBytes entry_bytes(GuestFunction* at) {
  EntryBytes bytes;
  std::memcpy(bytes.data(), reinterpret_cast<const void*>(at), bytes.size());
  return bytes;
}

// mov rax, imm64; jmp rax.
inline void write_jump(GuestFunction* at, GuestFunction* target) {
  std::uint8_t patch[12] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
  const auto address = reinterpret_cast<std::uint64_t>(target);
  for (int i = 0; i < 8; ++i) patch[2 + i] = static_cast<std::uint8_t>(address >> (8 * i));
  platform::vm::CodeWriteScope scope(reinterpret_cast<void*>(at), kPatchedEntryBytes);
  if (scope.ok()) std::memcpy(scope.writable(reinterpret_cast<void*>(at)), patch, sizeof patch);
}

inline void restore_entry_bytes(GuestFunction* at, const EntryBytes& bytes) {
  platform::vm::CodeWriteScope scope(reinterpret_cast<void*>(at), kPatchedEntryBytes);
  if (scope.ok()) std::memcpy(scope.writable(reinterpret_cast<void*>(at)), bytes.data(), bytes.size());
}

}  // namespace runtime::mods
