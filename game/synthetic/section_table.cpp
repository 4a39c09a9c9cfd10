// The synthetic game's section table. It grows as the synthetic game gains
// translated functions; for now it registers no section.
#include "game/translated_game.h"

namespace translated_game {
namespace {
const std::uint32_t kValues[] = {0xFFFFFFFFu};
}

std::span<runtime::SectionEntry> section_table() { return {}; }
std::size_t total_section_count() { return 3; }
std::span<const std::uint32_t> section_values() { return kValues; }
}  // namespace translated_game
