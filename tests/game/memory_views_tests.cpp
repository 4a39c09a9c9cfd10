/*
 * Checks how ROM data gets into guest memory: zvk::vm::setup_views copies two code blocks to fixed
 * addresses and makes their functions callable, and zvk::vm::map_rom maps ROM ranges on request
 * from 0x00800000 up. The fixtures install a patterned ROM in the runtime, run one of the two
 * calls on the guest memory and compare the result with rom_byte. The vm and the registry are
 * shared by the whole process, so they are reset around each test. Page protection goes through a
 * replaceable function, which lets a test refuse a view or watch the addresses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/game_memory.h"
#include "kit/guest.h"
#include "kit/rom_builder.h"
#include "platform/vm.h"
#include "runtime/game_registry.h"
#include "runtime/sections.h"
#include "zvk/game/game_state.h"
#include "zvk/game/hooks.h"

namespace {
void main_entry(std::uint8_t*, runtime::CpuContext*) {}
void main_later(std::uint8_t*, runtime::CpuContext*) {}
void block_entry(std::uint8_t*, runtime::CpuContext*) {}

// A ROM whose every byte is nonzero, so that a copy to the wrong place or of
// the wrong length shows.
std::uint8_t rom_byte(std::size_t i) { return static_cast<std::uint8_t>(i % 251 + 1); }
// The bytes run from 1 to 251 and start over. The period divides no page size, so neighbouring
// pages differ: offset 0 holds 1, offset 0x1000 holds 4096 % 251 + 1 = 81.
kit::RomBuilder patterned_rom(std::size_t size) {
  kit::RomBuilder rom(size);
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = rom_byte(i);
  rom.bytes(0, bytes);
  return rom;
}

class GameRom : public ::testing::Test {
 protected:
  kit::GameMemory memory;
  void use_rom(std::size_t size) { runtime::set_rom_image(patterned_rom(size).image()); }
  void TearDown() override {
    zvk::vm::reset_for_tests();
    runtime::reset_game_registry_for_tests();
  }
};

// The translated table's two code sections, as the recompiler lays them out.
class Views : public GameRom {
 protected:
  runtime::FunctionEntry main_code[2] = {{main_entry, 0x0, 0x40}, {main_later, 0x100, 0x40}};
  runtime::FunctionEntry second_code[1] = {{block_entry, 0x10, 0x10}};
  // The second column is the section's guest address and the third its size. Function offsets
  // count from that address, so main_later at 0x100 is looked up at 0x00200400 + 0x100 =
  // 0x00200500.
  runtime::SectionEntry table[2] = {
      {0x1000, 0x00200400u, 0x100000, main_code, 2, nullptr, 0, 0},
      {0x164000, 0x00400000u, 0x51A50, second_code, 1, nullptr, 0, 1},
  };
  const std::uint32_t values[1] = {0xFFFFFFFFu};
  runtime::CpuContext ctx{};

  void SetUp() override {
    zvk::vm::reset_for_tests();
    runtime::register_section_tables(table, 2, values);
    runtime::init_function_tables();
    // The second block ends at 0x164000 + 0x51A50 = 0x1B5A50, so this size holds both blocks in
    // full.
    use_rom(0x1B6000);
  }
};

// The protect replacements are plain functions and can't capture the fixture's memory, so a test
// leaves its base here before it installs one.
std::uint8_t* g_rdram = nullptr;
bool refuse_main_view(void* address, std::size_t size, unsigned access) {
  if (address == runtime::host_address(g_rdram, 0x00200000u)) return false;
  return platform::vm::protect(address, size, access);
}
}  // namespace

TEST_F(Views, LoadBothCodeBlocksAtTheirMappedAddresses) {
  zvk::vm::setup_views(memory.rdram(), &ctx);
  EXPECT_EQ(get_function(0x00200400), &main_entry);
  EXPECT_EQ(get_function(0x00200500), &main_later);
  EXPECT_EQ(get_function(0x00400010), &block_entry);
  // The code bytes follow the ROM; the view's first 0x400 bytes stay zero.
  for (std::uint32_t i : {0u, 0x3FFu}) EXPECT_EQ(memory.u8(0x00200000u + i), 0) << i;
  for (std::uint32_t i : {0u, 0xFFFFFu}) EXPECT_EQ(memory.u8(0x00200400u + i), rom_byte(0x1000 + i)) << i;
  EXPECT_EQ(memory.u8(0x00400000u + 0x51A4F), rom_byte(0x164000 + 0x51A4F));
  EXPECT_EQ(ctx.mips3_float_mode, 1);
  EXPECT_EQ(ctx.f_odd, &ctx.f1.fl);
  EXPECT_EQ(zvk::vm::rdram(), memory.rdram());
  // Both views are writable game memory from then on, and nothing between them.
  EXPECT_EQ(zvk::vm::writable_span(0x00200000u, 0x400000), 0x300000u);
  // 0x00200000 + 0x300000 is 0x00500000: the span above was cut where the second view ends, and
  // the first address after it isn't writable at all.
  EXPECT_EQ(zvk::vm::writable_span(0x00500000u, 4), 0u);
}

TEST_F(Views, AViewThatCannotBeOpenedIsSkippedWithItsLine) {
  g_rdram = memory.rdram();
  zvk::vm::set_protect_for_tests(refuse_main_view);
  testing::internal::CaptureStderr();
  zvk::vm::setup_views(memory.rdram(), &ctx);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Couldn't set up the main code (TLB entry 31) view at 0x00200000\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("second code block"), std::string::npos) << err;
  EXPECT_EQ(get_function(0x00400010), &block_entry);
  EXPECT_EQ(memory.u8(0x00400000u), rom_byte(0x164000));
  EXPECT_EQ(zvk::vm::writable_span(0x00200400u, 4), 0u);
}

namespace {
struct MapStep {
  std::uint32_t count, cart;  // a0, a2
  std::uint32_t expect;       // v0
};
struct MapCase {
  const char* name;
  std::vector<MapStep> steps;
};
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

// Notes any protection change that reaches past the reservation (and makes
// none of it).
bool g_outside_reservation = false;
bool protect_inside_reservation(void* address, std::size_t size, unsigned access) {
  const auto start = reinterpret_cast<std::uintptr_t>(address), base = reinterpret_cast<std::uintptr_t>(g_rdram);
  if (start < base || start + size > base + kit::GameMemory::kReservation) {
    g_outside_reservation = true;
    return false;
  }
  return platform::vm::protect(address, size, access);
}

constexpr std::uint32_t kRomSize = 0x200000;
class MapRom : public GameRom, public ::testing::WithParamInterface<MapCase> {
 protected:
  void SetUp() override {
    zvk::vm::reset_for_tests();
    use_rom(kRomSize);
    g_rdram = memory.rdram();
    g_outside_reservation = false;
    zvk::vm::set_protect_for_tests(protect_inside_reservation);
  }
  // Calls map_rom as the guest does, on a fresh context each time. Stderr is captured even when
  // the caller doesn't want the line, so it stays out of the test output.
  std::uint32_t map(std::uint32_t count, std::uint32_t cart, std::string* err = nullptr) {
    runtime::CpuContext ctx = kit::fresh_context();
    testing::internal::CaptureStderr();
    const std::int64_t v0 = kit::call_guest(zvk::vm::map_rom, memory.rdram(), ctx, {count, 0, cart});
    const std::string line = testing::internal::GetCapturedStderr();
    if (err) *err = line;
    return static_cast<std::uint32_t>(v0);
  }
};

// Builds the log line expected for a step. It shows the count as asked, before rounding to pages,
// and the offset without its top four bits, so 0xF0002000 appears as 0x00002000.
std::string line_for(const MapStep& s) {
  char text[128];
  const std::uint32_t offset = s.cart & 0x0FFFFFFFu;
  if (s.expect)
    std::snprintf(text, sizeof text, "[ZVK VM] ROM 0x%08X (0x%X bytes) mapped at 0x%08X\n", offset, s.count, s.expect);
  else
    std::snprintf(text, sizeof text, "[ZVK VM] Couldn't map ROM 0x%08X (0x%X bytes)\n", offset, s.count);
  return text;
}
}  // namespace

TEST_P(MapRom, AnswersAndLogs) {
  // The steps share one reservation, so each address depends on the mappings before it. In
  // one_after_another, 0x2001 bytes at 0x00804000 take three pages up to 0x00807000, and the next
  // mapping moves on to 0x00808000.
  for (const MapStep& s : GetParam().steps) {
    std::string err;
    EXPECT_EQ(map(s.count, s.cart, &err), s.expect) << std::hex << s.count << " " << s.cart;
    EXPECT_EQ(err, line_for(s));
  }
  EXPECT_FALSE(g_outside_reservation);
}

// Every refusal leaves the page counter as it was: the next mapping still
// lands at 0x00800000.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapRom,
    ::testing::Values(
        MapCase{"zero_count", {{0, 0x10001000u, 0}, {0x1000, 0x1000, 0x00800000u}}},
        MapCase{"top_bits_dropped", {{0x1000, 0x10002000u, 0x00800000u}, {0x1000, 0xF0002000u, 0x00802000u}}},
        // Page 2049 is rounded up to 2050: each mapping starts on 8 KiB.
        MapCase{"one_after_another",
                {{0x1000, 0x1000, 0x00800000u}, {0x1000, 0x2000, 0x00802000u}, {0x2001, 0, 0x00804000u},
                 {1, 0, 0x00808000u}}},
        MapCase{"offset_at_the_roms_end", {{0x1000, kRomSize, 0}, {0x1000, kRomSize - 2, 0x00800000u}}},
        MapCase{"end_beyond_the_limit", {{0x7E800000u, 0, 0}, {0x1000, 0, 0x00800000u}}},
        MapCase{"largest_that_fits", {{0x7E7FF000u, 0, 0x00800000u}, {1, 0, 0}}},
        // 32-bit arithmetic: 0xFFFFF001 and up round to a zero count;
        // 0xFFFFF000 rounds to itself and must not wrap below the limit.
        MapCase{"wrapping_count", {{0xFFFFF000u, 0, 0}, {0xFFFFFFFFu, 0, 0}, {0x1000, 0, 0x00800000u}}}));

TEST_F(MapRom, CopiesWholePagesFromTheOffset) {
  // A count of 0x10 is rounded up to one page, so bytes up to 0xFFF come from the ROM, while the
  // second page of the span checked below stays closed.
  ASSERT_EQ(map(0x10, 0x10002000u), 0x00800000u);
  for (std::uint32_t i : {0u, 0x10u, 0xFFFu}) EXPECT_EQ(memory.u8(0x00800000u + i), rom_byte(0x2000 + i)) << i;
  EXPECT_EQ(zvk::vm::writable_span(0x00800000u, 0x2000), 0x1000u);
}

TEST_F(MapRom, ACopyRunningPastTheRomStopsEvenAtItsEnd) {
  // Only 0xFFF bytes are left from this offset. The copy ends on an even count, 0xFFE, so index
  // 0xFFD is the last one filled, with ROM byte kRomSize - 2.
  ASSERT_EQ(map(0x1000, kRomSize - 0xFFF), 0x00800000u);
  EXPECT_EQ(memory.u8(0x00800000u), rom_byte(kRomSize - 0xFFF));
  EXPECT_EQ(memory.u8(0x00800000u + 0xFFD), rom_byte(kRomSize - 2));
  EXPECT_EQ(memory.u8(0x00800000u + 0xFFE), 0);  // the ROM's last byte: an odd one out
}
