// The synthetic game's section table: one code section holding its three
// translated functions and, with size 0, every OS native under the game
// address of the routine it replaces, so that calls by address find them;
// a second section, where the real game keeps its Controller Pak routines,
// holds only the pak natives, the same way.
#include <vector>

#include "game/translated_game.h"
#include "n64os/natives.h"
#include "synthetic_functions.h"
#include "zvk/pak/pak.h"

namespace translated_game {
namespace {
const std::uint32_t kValues[] = {0xFFFFFFFFu};

struct Table {
  std::vector<runtime::FunctionEntry> functions;
  std::vector<runtime::FunctionEntry> pak_functions;
  runtime::SectionEntry sections[2];
};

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
    for (const zvk::pak::TableNative& n : zvk::pak::table_natives())
      t.pak_functions.push_back({n.native, n.address - synthetic::kPakSectionVram, 0});
    t.sections[1] = {synthetic::kPakSectionRom, synthetic::kPakSectionVram, synthetic::kPakSectionSize,
                     t.pak_functions.data(), t.pak_functions.size(), nullptr, 0, 1};
    return t;
  }();
  return t;
}
}  // namespace

std::span<runtime::SectionEntry> section_table() { return table().sections; }
std::size_t total_section_count() { return 3; }
std::span<const std::uint32_t> section_values() { return kValues; }
}  // namespace translated_game
