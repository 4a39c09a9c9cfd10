// The synthetic game's section table: one code section holding its three
// translated functions and, with size 0, every OS native under the game
// address of the routine it replaces, so that calls by address find them;
// a second section, where the real game keeps its Controller Pak routines,
// holds only the pak natives (handed over by the program), the same way.
#include <vector>

#include "game/translated_game.h"
#include "n64os/natives.h"
#include "game/synthetic_game.h"
#include "synthetic_functions.h"

namespace translated_game {
namespace {
const std::uint32_t kValues[] = {0xFFFFFFFFu};

struct Table {
  std::vector<runtime::FunctionEntry> functions;
  std::vector<runtime::FunctionEntry> pak_functions;
  runtime::SectionEntry sections[2];
};

void set_pak_section(Table& t, std::span<const n64os::NativeEntry> natives) {
  t.pak_functions.clear();
  for (const n64os::NativeEntry& n : natives)
    t.pak_functions.push_back({n.native, n.address - synthetic::kPakSectionVram, 0});
  t.sections[1] = {synthetic::kPakSectionRom, synthetic::kPakSectionVram, synthetic::kPakSectionSize,
                   t.pak_functions.data(), t.pak_functions.size(), nullptr, 0, 1};
}

Table& table() {
  static Table t = [] {
    Table t;
    t.functions = {
        {synthetic::entry, synthetic::kEntryOffset, synthetic::kFunctionSize},
        {synthetic::idle_thread, synthetic::kIdleOffset, synthetic::kFunctionSize},
        {synthetic::main_thread, synthetic::kMainOffset, synthetic::kFunctionSize},
    };
    std::size_t count = 0;
    const n64os::NativeEntry* natives = n64os::os_native_table(&count);
    for (std::size_t i = 0; i < count; ++i)
      t.functions.push_back({natives[i].native, natives[i].address - synthetic::kSectionVram, 0});
    t.sections[0] = {synthetic::kSectionRom, synthetic::kSectionVram, synthetic::kSectionSize, t.functions.data(),
                     t.functions.size(), nullptr, 0, 0};
    set_pak_section(t, {});
    return t;
  }();
  return t;
}
}  // namespace

}  // namespace translated_game

namespace synthetic {
void set_pak_natives(std::span<const n64os::NativeEntry> natives) {
  translated_game::set_pak_section(translated_game::table(), natives);
}
}  // namespace synthetic

namespace translated_game {

std::span<runtime::SectionEntry> section_table() { return table().sections; }
std::size_t total_section_count() { return 3; }
std::span<const std::uint32_t> section_values() { return kValues; }
}  // namespace translated_game
