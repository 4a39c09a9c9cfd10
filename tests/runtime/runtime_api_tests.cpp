// The functions mod code imports, called as mod code calls them: arguments
// in registers, texts in game memory, answers in v0 or f0 or the mod heap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/game_memory.h"
#include "kit/guest.h"
#include "mod_fixtures.h"
#include "runtime/game_registry.h"
#include "runtime/mods.h"
#include "runtime/pi.h"
#include "runtime/sections.h"

namespace {

namespace fs = std::filesystem;
namespace mods = runtime::mods;

// The defaults are chosen for the conversions: "c" is choice 2, -2.7 must lose its fraction
// towards zero, and the word's 15 characters fill 16 bytes exactly with their ending zero.
const char* const kSchema = R"("config_schema": {"options": [
    {"id": "mode", "name": "Mode", "type": "Enum", "options": ["a", "b", "c"], "default": "c"},
    {"id": "speed", "name": "Speed", "type": "Number", "min": -10, "max": 10, "default": -2.7},
    {"id": "on", "name": "On", "type": "Bool", "default": true},
    {"id": "word", "name": "Word", "type": "String", "default": "fifteen chars!!"}]})";

// The process registry over three mods, "api" loaded for the game "zvk"
// with "dep" (new enough) and "old" (too old) beside it.
class RuntimeApi : public ::testing::Test {
 protected:
  mods_kit::DataFolder df;
  kit::GameMemory mem;
  std::uint8_t* rdram = mem.rdram();
  runtime::CpuContext ctx = kit::fresh_context();
  // The index of the mod "api" in the registry. Functions that answer for the calling mod get it
  // as an extra argument.
  std::uint64_t api = 0;

  void SetUp() override {
    mods::reset_mods_for_tests();
    runtime::reset_game_registry_for_tests();
    runtime::reset_save_for_tests();
    runtime::set_data_folder(df.data);
    runtime::set_program_version({1, 0, 0, ""});
    mods::export_heap_functions();
    mods::export_config_functions();
    // "dep" is present at exactly the version asked for, "old" is 1.9.9 where 2.0.0 is wanted, and
    // "absent" has no folder. The last two are optional, so the load below still succeeds without
    // errors.
    mods_kit::folder_mod(df.mods, "api",
                         std::string(R"("dependencies": ["dep:1.1.0"], "optional_dependencies": ["old:2.0.0", "absent"], )") +
                             kSchema,
                         "zvk", "1.2.3-rc");
    mods_kit::folder_mod(df.mods, "dep", "", "zvk", "1.1.0");
    mods_kit::folder_mod(df.mods, "old", "", "zvk", "1.9.9");
    // Before the mods are opened, because their manifests name this game.
    mods::registry().register_game_id("zvk");
    testing::internal::CaptureStdout();
    mods::init_mod_folders();
    mods::open_all_mods();
    for (const char* id : {"api", "dep", "old"}) mods::change_mod_enabled(id, true);
    {
      std::lock_guard lock(mods::api_mutex());
      runtime::RegisteredGame game;
      game.mod_game_id = "zvk";
      std::uint32_t used = 0;
      EXPECT_TRUE(mods::registry().load_enabled_mods(game, "", rdram, 0x81000000u, used).empty());
      // Taken after the load, from the same registry, and held for the whole test; a reset or a
      // new opening of the mods could make it stale.
      api = *mods::registry().opened_mod_index("api");
    }
    heap = mods::init_mod_heap(rdram, 0x81000000u);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(heap, nullptr);
    runtime::set_save_type(3);
    runtime::init_save(rdram, "game");
  }
  void TearDown() override {
    // Flushed before the state behind it is reset, and while the temporary data folder still
    // exists.
    runtime::flush_save_now();
    runtime::reset_save_for_tests();
    mods::reset_mods_for_tests();
    runtime::reset_game_registry_for_tests();
  }

  runtime::GuestHeap* heap = nullptr;

  std::int64_t call(const char* name, std::initializer_list<std::uint32_t> args = {}) {
    runtime::GuestFunction* f = runtime::find_runtime_export(name);
    EXPECT_NE(f, nullptr) << name;
    ctx.r2 = 0x5555;
    return f ? kit::call_guest(f, rdram, ctx, args) : 0;
  }
  // For exports that need to know which mod is calling. Both result registers are marked first, so
  // a getter that sets neither cannot pass for one that answers 0 or 0.0.
  std::int64_t call_as(std::uint64_t mod, const char* name, std::initializer_list<std::uint32_t> args = {}) {
    runtime::ModExportFunction* f = runtime::find_runtime_export_with_mod(name);
    EXPECT_NE(f, nullptr) << name;
    ctx.r2 = 0x5555;
    ctx.f0.u64 = 0x5555;
    kit::set_arguments(rdram, ctx, args);
    if (f) f(rdram, &ctx, mod);
    return ctx.r2;
  }
  // Returns the address it was given, so that a text can be placed in game memory inside an
  // argument list.
  std::uint32_t text(std::uint32_t address, std::string_view s) {
    std::vector<std::uint8_t> bytes(s.begin(), s.end());
    bytes.push_back(0);
    mem.write_bytes(address, bytes);
    return address;
  }
  std::string read_text(std::int64_t address) {
    std::string out;
    // The answer is a sign-extended register value; the cast keeps the 32-bit game address.
    // Reading goes on to the zero byte, so callers rule out address 0 first where it can occur.
    for (auto a = static_cast<std::uint32_t>(address); mem.u8(a) != 0; ++a) out.push_back(static_cast<char>(mem.u8(a)));
    return out;
  }
};

TEST_F(RuntimeApi, ConfigGettersConvertEachKindOfValue) {
  struct Case {
    const char* id;
    std::int64_t u32;
    double dbl;
    const char* text;  // null: the string getter gives 0
  };
  const Case cases[] = {
      {"mode", 2, 2.0, nullptr},
      {"speed", -2, -2.7, nullptr},
      {"on", 1, 1.0, nullptr},
      {"word", 0, 0.0, "fifteen chars!!"},
      {"missing", 0, 0.0, nullptr},
  };
  for (const Case& c : cases) {
    const std::uint32_t id = text(0x80100000u, c.id);
    EXPECT_EQ(call_as(api, "runtime_get_config_u32", {id}), c.u32) << c.id;
    call_as(api, "runtime_get_config_double", {id});
    EXPECT_EQ(ctx.f0.d, c.dbl) << c.id;
    std::int64_t s = call_as(api, "runtime_get_config_string", {id});
    if (c.text)
      EXPECT_EQ(read_text(s), c.text);
    else
      EXPECT_EQ(s, 0) << c.id;
    // Also called with 0 for the options that are no strings, which must do no harm.
    call("runtime_free_config_string", {static_cast<std::uint32_t>(s)});
  }
  EXPECT_EQ(heap->in_use, 0u) << "each text was freed";

  // Unsigned values above 31 bits: sign-extended, and exact as a double.
  mods::mod_config_for("api")->set_value("mode", std::uint32_t{0xFFFFFFFFu});
  const std::uint32_t id = text(0x80100000u, "mode");
  // The same stored value gives -1 here and 4294967295.0 below: a 32-bit register value is
  // sign-extended, while the double is made from the unsigned number.
  EXPECT_EQ(call_as(api, "runtime_get_config_u32", {id}), -1);
  call_as(api, "runtime_get_config_double", {id});
  EXPECT_EQ(ctx.f0.d, 4294967295.0);

  // Another mod's option, or a mod index no opened mod has, gives no value.
  EXPECT_EQ(call_as(*mods::registry().opened_mod_index("dep"), "runtime_get_config_u32", {id}), 0);
  EXPECT_EQ(call_as(99, "runtime_get_config_u32", {id}), 0);
  call("runtime_free_config_string", {0});
}

TEST_F(RuntimeApi, OptionIdsAreReadByteByByteAndStopAtTheEndOfGameRam) {
  // An odd address: a word-wise read would take the wrong bytes.
  EXPECT_EQ(call_as(api, "runtime_get_config_u32", {text(0x80100001u, "on")}), 1);
  // Three bytes past a word boundary, so this text also spans two words.
  EXPECT_EQ(call_as(api, "runtime_get_config_u32", {text(0x80100203u, "mode")}), 2);
  // A text that runs into the end of game RAM, or starts outside it, is none.
  mem.set_u8(0x9FFFFFFEu, 'o');
  // The two bytes spell "on" with no room for the ending zero. Had they been accepted, the answer
  // would be 1, the option's value.
  mem.set_u8(0x9FFFFFFFu, 'n');
  EXPECT_EQ(call_as(api, "runtime_get_config_u32", {0x9FFFFFFEu}), 0);
  EXPECT_EQ(call_as(api, "runtime_get_config_u32", {0x00001000u}), 0);
  // Reads the argument that the call above left in the registers, 0x00001000.
  EXPECT_FALSE(mods::arg_string(rdram, &ctx).has_value());
}

TEST_F(RuntimeApi, TextsTakeTheLengthRoundedDownToSixteenPlusSixteen) {
  const std::pair<std::string, std::uint32_t> cases[] = {
      {std::string(15, 'x'), 16}, {std::string(16, 'y'), 32}, {"", 16}, {std::string(33, 'z'), 48}};
  for (const auto& [value, request] : cases) {
    testing::internal::CaptureStdout();
    // A new heap for each text, because the largest request is a running maximum: the empty text
    // asks for 16 bytes and would otherwise still show the 32 of the text before it.
    heap = mods::init_mod_heap(rdram, 0x81000000u);
    testing::internal::GetCapturedStdout();
    mods::mod_config_for("api")->set_value("word", value);
    std::int64_t s = call_as(api, "runtime_get_config_string", {text(0x80100000u, "word")});
    ASSERT_NE(s, 0);
    EXPECT_EQ(heap->largest_request, request) << value.size() << " characters";
    EXPECT_EQ(read_text(s), value);
  }
}

TEST_F(RuntimeApi, AnExhaustedHeapGivesZeroAndWritesNothing) {
  testing::internal::CaptureStdout();
  // The 512 bytes up to the end of game RAM less the heap's own header of 160.
  heap = mods::init_mod_heap(rdram, 0xA0000000u - 512);  // 352 bytes of blocks
  testing::internal::GetCapturedStdout();
  ASSERT_NE(heap, nullptr);
  // With a 16-byte header each, the blocks take 256 + 64 + 32 = 352 bytes, so not even one more
  // byte can be had.
  for (std::uint32_t n : {240u, 48u, 16u}) ASSERT_NE(call("runtime_alloc", {n}), 0) << n;
  // The blocks; the record past which they lie counts the failed requests.
  std::uint8_t* blocks = rdram + 0x20000000 - 512 + runtime::kGuestHeapHeader;
  std::vector<std::uint8_t> before(blocks, rdram + 0x20000000);
  EXPECT_EQ(call("runtime_alloc", {1}), 0);
  EXPECT_EQ(call_as(api, "runtime_get_config_string", {text(0x80100000u, "word")}), 0);
  EXPECT_EQ(call("runtime_get_save_file_path"), 0);
  EXPECT_EQ(call("runtime_get_mod_folder_path"), 0);
  EXPECT_EQ(call_as(api, "runtime_get_mod_file_path"), 0);
  EXPECT_EQ(std::memcmp(before.data(), blocks, before.size()), 0);
  // One failed request for each of the five calls above: a function that gets no memory asks once
  // and gives up.
  EXPECT_EQ(heap->failed_requests, 5u);
}

TEST_F(RuntimeApi, VersionWritesTheThreeNumbersAndNothingElse) {
  // Eight marked words. The three targets are words 1, 3 and 4, so the marks at 0, 2 and 5 show a
  // write that is too wide or misplaced. The "-rc" of the mod's version is written nowhere.
  for (std::uint32_t a = 0x80100000u; a < 0x80100020u; a += 4) mem.set_u32(a, 0xEEEEEEEEu);
  call_as(api, "runtime_get_mod_version", {0x80100004u, 0x8010000Cu, 0x80100010u});
  const std::uint32_t expected[] = {0xEEEEEEEEu, 1, 0xEEEEEEEEu, 2, 3, 0xEEEEEEEEu};
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(mem.u32(0x80100000u + 4 * i), expected[i]) << "word " << i;
  // A target outside game RAM or off a word refuses the whole call.
  for (std::uint32_t bad : {0x00001000u, 0x80100002u, 0x9FFFFFFEu}) {
    testing::internal::CaptureStderr();
    // The bad address comes last, after two good ones. The first target keeping its mark shows
    // that the addresses are checked before anything is written.
    call_as(api, "runtime_get_mod_version", {0x80100014u, 0x80100018u, bad});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("refused"), std::string::npos);
    EXPECT_EQ(mem.u32(0x80100014u), 0xEEEEEEEEu);
  }
}

TEST_F(RuntimeApi, DependencyStatusNamesWhatIsMissing) {
  // 0 is met, 1 is an id the mod does not declare, 2 is declared but not there, and 3 is there but
  // too old.
  const std::pair<const char*, std::int64_t> cases[] = {{"dep", 0}, {"unrelated", 1}, {"absent", 2}, {"old", 3}};
  for (const auto& [id, status] : cases) {
    EXPECT_EQ(call_as(api, "runtime_is_dependency_met", {text(0x80100000u, id)}), status) << id;
    EXPECT_EQ(mods::mod_dependency_status(static_cast<std::size_t>(api), id), static_cast<std::uint32_t>(status)) << id;
  }
}

TEST_F(RuntimeApi, ChangeSaveFileMovesTheSaveIntoTheModsOwnFolder) {
  EXPECT_EQ(runtime::save_file_path(), df.data / "saves" / "game.bin");
  call_as(api, "runtime_change_save_file", {text(0x80100000u, "slot")});
  EXPECT_EQ(runtime::save_file_path(), df.data / "saves" / "api" / "slot.bin");
  // Names that are empty, climb out of the folder, or hold a separator or a drive colon. Each must
  // leave the save where the last good call put it.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "c:x"}) {
    testing::internal::CaptureStderr();
    call_as(api, "runtime_change_save_file", {text(0x80100000u, bad)});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("refused"), std::string::npos) << bad;
    EXPECT_EQ(runtime::save_file_path(), df.data / "saves" / "api" / "slot.bin") << bad;
  }
  testing::internal::CaptureStderr();
  // An index with no opened mod has no folder to save into, so the path stays as it was.
  call_as(99, "runtime_change_save_file", {text(0x80100000u, "slot")});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(runtime::save_file_path(), df.data / "saves" / "api" / "slot.bin");
}

TEST_F(RuntimeApi, PathsComeBackAbsoluteInTheModHeap) {
  EXPECT_EQ(read_text(call("runtime_get_save_file_path")), fs::absolute(runtime::save_file_path()).string());
  EXPECT_EQ(read_text(call("runtime_get_mod_folder_path")), fs::absolute(df.mods).string());
  // For a mod that is a folder, its "file" is the folder itself.
  EXPECT_EQ(read_text(call_as(api, "runtime_get_mod_file_path")), fs::absolute(df.mods / "api").string());
  EXPECT_EQ(call_as(99, "runtime_get_mod_file_path"), 0);
}

}  // namespace
