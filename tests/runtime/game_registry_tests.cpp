#include <gtest/gtest.h>

#include <filesystem>

#include "kit/game_memory.h"
#include "kit/registered_game.h"
#include "kit/rom_builder.h"
#include "kit/temp_folder.h"
#include "runtime/game_registry.h"

namespace {
std::string as_text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

class Registry : public ::testing::Test {
 protected:
  kit::TempFolder folder;
  kit::RomBuilder rom{0x4000};
  void SetUp() override {
    runtime::reset_game_registry_for_tests();
    kit::use_data_folder(folder);
    rom.name("GRAEL SKARNEL").words(0x1000, std::vector<std::uint32_t>{0x27BDFFE8, 0xAFBF0014});
    runtime::RegisteredGame g = kit::grael_registration(rom, "zvk.n64.us.1.0");
    g.save_type = 5;
    runtime::register_game(g);
  }
  void TearDown() override { runtime::reset_game_registry_for_tests(); }
  std::filesystem::path file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::path p = folder / name;
    kit::write_file(p, as_text(bytes));
    return p;
  }
  std::filesystem::path stored() const { return folder.path() / "data" / "zvk.n64.us.1.0.z64"; }
};
}  // namespace

TEST_F(Registry, ImportResultsOverROMFiles) {
  kit::RomBuilder other{0x4000};
  other.name("ANOTHER GAME");
  kit::RomBuilder other_version = kit::RomBuilder{0x4000}.name("GRAEL SKARNEL");  // same name, other bytes
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* game;
    int result;
  } cases[] = {
      {"big-endian", rom.image(kit::RomOrder::BigEndian), "zvk.n64.us.1.0", runtime::kRomOk},
      {"byte-swapped", rom.image(kit::RomOrder::ByteSwapped), "zvk.n64.us.1.0", runtime::kRomOk},
      {"little-endian", rom.image(kit::RomOrder::LittleEndian), "zvk.n64.us.1.0", runtime::kRomOk},
      {"three bytes", {0x80, 0x37, 0x12}, "zvk.n64.us.1.0", runtime::kRomNotN64},
      {"junk", std::vector<std::uint8_t>(100, 0x5A), "zvk.n64.us.1.0", runtime::kRomNotN64},
      {"empty", {}, "zvk.n64.us.1.0", runtime::kRomUnreadable},
      {"another game", other.image(), "zvk.n64.us.1.0", runtime::kRomWrongGame},
      {"another version", other_version.image(), "zvk.n64.us.1.0", runtime::kRomWrongVersion},
      {"nobody registered", rom.image(), "someone.else", runtime::kRomUnknownGame},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(stored());
    EXPECT_EQ(runtime::import_rom_file(file("rom.bin", c.bytes), c.game), c.result) << c.what;
    if (c.result == runtime::kRomOk) {
      EXPECT_EQ(kit::read_file(stored()), as_text(rom.image())) << c.what;  // always stored big-endian
    } else {
      EXPECT_FALSE(std::filesystem::exists(stored())) << c.what;
    }
  }
  EXPECT_EQ(runtime::import_rom_file(folder / "missing.z64", "zvk.n64.us.1.0"), runtime::kRomUnreadable);
}

TEST_F(Registry, ImportReportsAFailedStore) {
  // The data folder is a file: the copy cannot be written.
  std::filesystem::remove_all(folder.path() / "data");
  kit::write_file(folder.path() / "data", "not a folder");
  testing::internal::CaptureStderr();
  EXPECT_EQ(runtime::import_rom_file(file("rom.z64", rom.image()), "zvk.n64.us.1.0"), runtime::kRomStoreFailed);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[ZVK]"), std::string::npos);
}

TEST_F(Registry, StoredRomIsCheckedAndAnEditedOneRemoved) {
  ASSERT_EQ(runtime::import_rom_file(file("rom.z64", rom.image()), "zvk.n64.us.1.0"), runtime::kRomOk);
  const runtime::RegisteredGame* g = runtime::find_registered_game("zvk.n64.us.1.0");
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(runtime::check_stored_rom(*g));
  EXPECT_TRUE(runtime::stored_rom_open("zvk.n64.us.1.0"));
  EXPECT_EQ(runtime::rom_image().size(), rom.image().size());
  std::string edited = kit::read_file(stored());
  edited[0x1001] ^= 0x01;
  kit::write_file(stored(), edited);
  EXPECT_FALSE(runtime::check_stored_rom(*g));
  EXPECT_FALSE(std::filesystem::exists(stored()));
  EXPECT_FALSE(runtime::check_stored_rom(*g));  // a missing file is no error
  EXPECT_FALSE(runtime::stored_rom_open("zvk.n64.us.1.0"));
  EXPECT_FALSE(runtime::stored_rom_open("unknown"));
  EXPECT_FALSE(runtime::has_verified_rom("zvk.n64.us.1.0"));
}

TEST_F(Registry, FirstRegistrationOfAnIdWins) {
  runtime::RegisteredGame g;
  g.game_id = "zvk.n64.us.1.0";
  g.display_name = "Other";
  EXPECT_TRUE(runtime::register_game(g));
  EXPECT_EQ(runtime::find_registered_game("zvk.n64.us.1.0")->display_name, "Grael: Skarnel");
}

TEST(RegistryDeathTest, EmptyDisplayNameEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  runtime::RegisteredGame g;
  g.game_id = "x";
  EXPECT_EXIT(runtime::register_game(g), testing::ExitedWithCode(1),
              "Game display name was not set.\nExiting with exit status '1'. Function register_game, at file runtime:");
}

TEST(RomImage, CopiesUnderTheByteRuleAndZeroFillsPastTheEnd) {
  kit::GameMemory mem;
  runtime::set_rom_image({0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17});
  mem.set_u32(0x80100000, 0xFFFFFFFF);
  mem.set_u32(0x80100004, 0xFFFFFFFF);
  mem.set_u32(0x80100008, 0xFFFFFFFF);
  testing::internal::CaptureStderr();
  runtime::copy_rom_to_rdram(mem.rdram(), 0x80100000, 0x10000004, 8);
  runtime::copy_rom_to_rdram(mem.rdram(), 0x80100008, 0x10001000, 4);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(mem.u32(0x80100000), 0x14151617u);
  EXPECT_EQ(mem.u32(0x80100004), 0u);
  EXPECT_EQ(mem.u32(0x80100008), 0u);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "logged once: " << err;
  runtime::reset_game_registry_for_tests();
}

TEST(SemVer, Parse) {
  struct Case {
    const char* text;
    bool ok;
    int major, minor, patch;
    const char* suffix;
  } cases[] = {
      {"1.2.3", true, 1, 2, 3, ""},       {"1.2.3-beta", true, 1, 2, 3, "-beta"}, {"0.1.0+build", true, 0, 1, 0, "+build"},
      {"65535.0.7", true, 65535, 0, 7, ""}, {"1.2", false, 0, 0, 0, ""},       {"1.2.x", false, 0, 0, 0, ""},
      {"65536.0.0", false, 0, 0, 0, ""},  {"1.2.3 ", false, 0, 0, 0, ""},       {"a.2.3", false, 0, 0, 0, ""},
      {".2.3", false, 0, 0, 0, ""},       {"1..3", false, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    runtime::SemVer v{9, 9, 9, "keep"};
    EXPECT_EQ(runtime::SemVer::parse(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v.major, c.major);
      EXPECT_EQ(v.minor, c.minor);
      EXPECT_EQ(v.patch, c.patch);
      EXPECT_EQ(v.suffix, c.suffix);
    } else {
      EXPECT_EQ(v.suffix, "keep") << "nothing written on failure";
    }
  }
}
