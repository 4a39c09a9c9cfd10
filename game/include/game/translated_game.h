#pragma once
// What the translated game hands the port: its section table (sorted in place
// by the runtime at each game start), the total section count and the extra
// values stored with the table. The recompiler's output and the synthetic
// game both provide these.
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/translated.h"

namespace translated_game {
std::span<runtime::SectionEntry> section_table();
std::size_t total_section_count();
std::span<const std::uint32_t> section_values();
}  // namespace translated_game
