// The synthetic game's section table, registered as the program entry does:
// calls by address find the game's functions and every OS native.
#include <gtest/gtest.h>

#include <set>

#include "game/synthetic_game.h"
#include "game/translated_game.h"
#include "kit/game_memory.h"
#include "kit/guest.h"
#include "n64os/natives.h"
#include "runtime/sections.h"
#include "zvk/pak/pak.h"

namespace {

class SyntheticTable : public ::testing::Test {
 protected:
  const n64os::NativeEntry* natives = nullptr;
  std::size_t count = 0;
  void SetUp() override {
    synthetic::set_pak_natives(zvk::pak::table_natives());  // as the program entry does
    runtime::register_section_tables(translated_game::section_table(), translated_game::total_section_count(),
                                     translated_game::section_values());
    natives = n64os::os_native_table(&count);
    ASSERT_GT(count, 0u);
  }
  // What the game start does before the entry runs: section 0 at the entry
  // address, then the game's init maps it where it was translated.
  void start_game() {
    runtime::RegisteredGame g = synthetic::registration();
    runtime::init_function_tables();
    runtime::load_sections_at(0x1000, static_cast<std::uint32_t>(g.entry_address), 0x100000);
    ASSERT_NE(g.game_init, nullptr);
    g.game_init(nullptr, nullptr);
  }
};

TEST_F(SyntheticTable, EveryNativeIsFoundAtTheAddressOfTheRoutineItReplaces) {
  start_game();
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(get_function(static_cast<std::int32_t>(natives[i].address)), natives[i].native)
        << std::hex << natives[i].address;
    // The mod linker's view: the section by its ROM address, the routine by its game address.
    EXPECT_EQ(runtime::function_at_rom_section(0x1000, natives[i].address), natives[i].native)
        << std::hex << natives[i].address;
  }
  EXPECT_EQ(runtime::section_addresses()[0], 0x00200400u);
}

// The game start copies section 0 from the ROM and the memory views read the
// pak section: a shorter image would be read past its end at every boot.
TEST_F(SyntheticTable, TheRomHoldsEverySectionOfTheTable) {
  const std::size_t rom_size = synthetic::rom().size();
  for (const runtime::SectionEntry& s : translated_game::section_table())
    EXPECT_LE(std::size_t{s.rom_addr} + s.size, rom_size) << std::hex << s.rom_addr;
}

TEST_F(SyntheticTable, NativesAreMarkedBySizeZeroAndTheEntryLiesAtTheEntryAddress) {
  start_game();
  runtime::RegisteredGame g = synthetic::registration();
  EXPECT_EQ(get_function(static_cast<std::int32_t>(g.entry_address)), g.entry_function);
  std::set<runtime::GuestFunction*> native_set;
  for (std::size_t i = 0; i < count; ++i) native_set.insert(natives[i].native);
  std::size_t zero = 0;
  const runtime::SectionEntry& s = translated_game::section_table()[0];
  for (std::size_t f = 0; f < s.num_funcs; ++f) {
    bool is_native = native_set.count(s.funcs[f].func) != 0;
    EXPECT_EQ(s.funcs[f].size == 0, is_native) << f;
    zero += s.funcs[f].size == 0;
    EXPECT_LT(s.funcs[f].offset, s.size) << f;
  }
  EXPECT_EQ(zero, count);
}

}  // namespace

TEST_F(SyntheticTable, PakNativesAnswerCallsByTheAddressOfTheGameRoutine) {
  start_game();
  kit::GameMemory memory;
  runtime::CpuContext ctx = kit::fresh_context();
  constexpr std::uint32_t kHandle = 0x8014B280u;  // never opened
  for (const zvk::pak::TableNative& n : zvk::pak::table_natives()) {
    runtime::GuestFunction* fn = get_function(static_cast<std::int32_t>(n.address));
    EXPECT_EQ(fn, n.native) << std::hex << n.address;
    EXPECT_EQ(runtime::function_at_rom_section(0x164000, n.address), n.native) << std::hex << n.address;
    // Every one of them refuses a handle the game never opened, or a
    // channel that is no port.
    const bool is_open = n.native == zvk::pak::open_pak;
    EXPECT_EQ(kit::call_guest(fn, memory.rdram(), ctx, {is_open ? 0u : kHandle, is_open ? kHandle : 0u, 4, 0, 0, 32}),
              is_open ? 4 : 5)
        << std::hex << n.address;
  }
  EXPECT_EQ(get_function(0x004470D0), zvk::pak::open_pak);
  EXPECT_EQ(get_function(0x00447C60), zvk::pak::read_write_note);
  EXPECT_EQ(runtime::section_addresses()[1], 0x00400000u);
}

namespace {

// A mod's 12-byte jump over a translated function must not reach its code.
TEST(SyntheticEntries, EveryTranslatedFunctionBeginsWithSixteenNoOpBytes) {
  const runtime::SectionEntry& section = translated_game::section_table()[0];
  std::size_t translated = 0;
  for (std::size_t i = 0; i < section.num_funcs; ++i) {
    const runtime::FunctionEntry& f = section.funcs[i];
    if (f.size == 0) continue;  // a native of the runtime: never patched
    ++translated;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(f.func);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(bytes[b], 0x90) << "function at offset 0x" << std::hex << f.offset;
  }
  EXPECT_EQ(translated, 3u);
}

}  // namespace
