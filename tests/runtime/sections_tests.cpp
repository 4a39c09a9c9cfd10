/*
 * Checks how the runtime finds guest functions through its section table: by loaded address, by
 * section index and offset, and by ROM address. The fixture registers two small sections and
 * builds the function tables before its tests, which load ROM ranges and see which stub a lookup
 * returns. Two numberings run through the checks: a section's place after sorting by ROM, and the
 * address slot in its row's last field. Runtime exports are tested without the fixture.
 */
#include <gtest/gtest.h>

#include "runtime/sections.h"

namespace {
// The stubs are never called: the tests only compare their addresses to see which entry a lookup
// chose.
void f_a(std::uint8_t*, runtime::CpuContext*) {}
void f_b(std::uint8_t*, runtime::CpuContext*) {}
void f_c(std::uint8_t*, runtime::CpuContext*) {}
void f_d(std::uint8_t*, runtime::CpuContext*) {}

// The program's two sections, registered out of ROM order so that the sort
// at game start is exercised.
class Sections : public ::testing::Test {
 protected:
  runtime::FunctionEntry first[2] = {{f_a, 0x0, 0x40}, {f_b, 0x100, 0}};
  runtime::FunctionEntry second[2] = {{f_c, 0x0, 0x20}, {f_d, 0x51A40, 0x10}};
  runtime::SectionEntry table[2] = {
      {0x164000, 0x00400000, 0x51A50, second, 2, nullptr, 0, 2},
      {0x1000, 0x00200400, 0x100000, first, 2, nullptr, 0, 0},
  };
  const std::uint32_t values[1] = {0xFFFFFFFFu};
  void SetUp() override {
    // The 3 counts address slots, not rows: the two rows use slots 2 and 0, and slot 1 stays zero.
    // Registering comes first, since the next call sorts this same array in place.
    runtime::register_section_tables(table, 3, values);
    runtime::init_function_tables();
  }
};
}  // namespace

TEST_F(Sections, InitSortsByRomAndRecordsLinkedAddresses) {
  EXPECT_EQ(table[0].rom_addr, 0x1000u);
  EXPECT_EQ(runtime::sections_by_rom().at(0x1000), 0);
  EXPECT_EQ(runtime::sections_by_rom().at(0x164000), 1);
  auto addr = runtime::section_addresses();
  ASSERT_EQ(addr.size(), 3u);
  EXPECT_EQ(addr[0], 0x00200400u);
  EXPECT_EQ(addr[1], 0u);
  EXPECT_EQ(addr[2], 0x00400000u);
  EXPECT_EQ(runtime::section_vram(1), 0x00400000u);
}

TEST_F(Sections, LoadMapsOnlyWhollyCoveredSections) {
  // The last row, traced: section 1 starts 0x164000 - 0x1004 = 0x162FFC bytes into the range, so
  // it lands at 0x90000000 + 0x162FFC = 0x90162FFC.
  struct Case {
    std::uint32_t rom, load, size;
    std::uint32_t probe;
    runtime::GuestFunction* expect;
  } cases[] = {
      // Section 0 at the entry address: the function at offset 0x100 resolves at 0x80000500.
      {0x1000, 0x80000400, 0x100000, 0x80000500, f_b},
      {0x164000, 0x00400000, 0x51A50, 0x00451A40, f_d},
      // One byte short of section 1's end: nothing of it is mapped.
      {0x164000, 0x90400000, 0x51A4F, 0x90400000, nullptr},
      // A range starting inside section 0 maps only section 1, which it covers.
      {0x1004, 0x90000000, 0x200000, 0x90162FFC, f_c},
  };
  for (const Case& c : cases) {
    runtime::load_sections_at(c.rom, c.load, c.size);
    runtime::GuestFunction* got = nullptr;
    // get_function ends the process on an unknown address, so a row expecting null skips the
    // lookup; the death test below makes it.
    if (c.expect) got = get_function(static_cast<std::int32_t>(c.probe));
    EXPECT_EQ(got, c.expect) << std::hex << c.probe;
  }
  auto addr = runtime::section_addresses();
  // Only a whole load moves a slot: the fourth row misses section 0's first four bytes, so the
  // first row's address stands.
  EXPECT_EQ(addr[0], 0x80000400u);
  EXPECT_EQ(addr[1], 0u);
  EXPECT_EQ(addr[2], 0x90162FFCu);  // the last load of section 1
  // Loading at a second address leaves the first one in place.
  runtime::load_sections_at(0x1000, 0x00200400, 0x100000);
  EXPECT_EQ(get_function(static_cast<std::int32_t>(0x80000500u)), &f_b);
  EXPECT_EQ(get_function(static_cast<std::int32_t>(0x00200500u)), &f_b);
}

TEST_F(Sections, PartialLoadLeavesFunctionsUnknown) {
  // The threadsafe style runs this test anew in a child process, fixture included, and only that
  // child does the load.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        runtime::load_sections_at(0x164000, 0x90400000, 0x51A4F);
        get_function(static_cast<std::int32_t>(0x90400000u));
      },
      testing::ExitedWithCode(1), "Failed to find function at 0x90400000");
}

TEST_F(Sections, FindSectionFunctionCases) {
  // An offset must be a function's exact start: 0x104 misses although f_b starts at 0x100. Index 2
  // misses because the index is the place after sorting, 0 or 1, not the address slot.
  struct Case {
    std::uint16_t index;
    std::uint32_t offset;
    bool found;
    runtime::GuestFunction* func;
  } cases[] = {
      {0, 0x100, true, f_b},       {0, 0x104, false, nullptr},  {1, 0x51A40, true, f_d},
      {1, 0x51A50, false, nullptr}, {1, 0xFFFFFFFF, false, nullptr}, {2, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    runtime::FunctionEntry e{};
    EXPECT_EQ(runtime::find_section_function(c.index, c.offset, e), c.found) << c.index << " " << c.offset;
    if (c.found) {
      EXPECT_EQ(e.func, c.func);
    }
  }
  EXPECT_EQ(runtime::function_at_section_offset(0, 0x100), &f_b);
  EXPECT_EQ(runtime::function_at_section_offset(runtime::kExtraSectionIndex, 0x8F000000u), nullptr);
  EXPECT_EQ(runtime::function_at_rom_section(0x164000, 0x00451A40), &f_d);
  // An unknown ROM address falls back to section 0.
  EXPECT_EQ(runtime::function_at_rom_section(0x999000, 0x00200500), &f_b);
  EXPECT_EQ(runtime::section_relocations(1).count, 0u);
  EXPECT_EQ(runtime::section_relocations(7).entries, nullptr);
}

// The fixture registers no patch sections, so each lookup must report absence in its own way:
// empty, -1, null, false or a zero count.
TEST_F(Sections, PatchTablesAndEventsFindNothing) {
  runtime::FunctionEntry e{};
  EXPECT_TRUE(runtime::patch_sections_by_rom().empty());
  EXPECT_EQ(runtime::patch_section_vram(0), -1);
  EXPECT_EQ(runtime::patch_section_rom(0), -1);
  EXPECT_EQ(runtime::patch_section_function_entry(0, 0), nullptr);
  EXPECT_FALSE(runtime::find_patch_section_function(0, 0, e));
  EXPECT_EQ(runtime::patch_section_relocations(0).count, 0u);
  EXPECT_TRUE(runtime::patch_data_image().empty());
  std::unordered_map<runtime::GuestFunction*, runtime::PatchedFunction> patched;
  runtime::collect_patched_base_functions(patched);
  EXPECT_TRUE(patched.empty());
  EXPECT_EQ(runtime::find_builtin_event("anything"), -1);
  EXPECT_EQ(runtime::builtin_event_count(), 0u);
}

TEST(RuntimeExports, FirstRegistrationOfANameWins) {
  runtime::add_runtime_export("runtime_test_export", f_a);
  runtime::add_runtime_export("runtime_test_export", f_b);
  EXPECT_EQ(runtime::find_runtime_export("runtime_test_export"), &f_a);
  EXPECT_EQ(runtime::find_runtime_export("missing"), nullptr);
  EXPECT_EQ(runtime::find_runtime_export_with_mod("missing"), nullptr);
}
