// The paks of a netplay match: which ports get one, what is backed up, and
// what of the session ever reaches a file.
#include <gtest/gtest.h>

#include "kit/io_counts.h"
#include "kit/temp_folder.h"
#include "pak_world.h"
#include "zvk/config/getters.h"
#include "zvk/config/neighbours.h"

using namespace pak_world;

namespace {
// A netplay session in progress, asking the pak layer which ports hold a
// session pak, as start-up connects them.
class Session final : public zvk::config::FakeSession {
 public:
  Session() { active = true; }
  bool has_session_pak(int port) override { return pak::has_session_pak(port); }
};

class PakSession : public ::testing::Test {
 protected:
  PakWorld w;
  Session session;

  void SetUp() override { zvk::config::set_session_port(&session); }
  void TearDown() override { zvk::config::set_session_port(&w.game.settings.session); }

  // A pak holding one note named after the player, with a page-table copy
  // damaged or not.
  static std::vector<std::uint8_t> player_pak(char player, bool damage_main = false, bool damage_backup = false) {
    pak::PakImage image;
    pak::format_blank_pak(image);
    pak::set_page_entry(image, 5, 0x0001);
    pak::seal_page_table(image);
    pak::DirectoryEntry e;
    e.game_code = kGameCode;
    e.company_code = kCompany;
    e.start_page = 5;
    e.status = 2;
    e.name = {static_cast<std::uint8_t>(player)};
    pak::write_directory_entry(image, 0, e);
    if (damage_main) image[0x101] ^= 1;
    if (damage_backup) image[0x201] ^= 1;
    return {image.begin(), image.end()};
  }
  void put_file(const std::vector<std::uint8_t>& bytes, int port) {
    std::filesystem::create_directories(w.file(port).parent_path());
    kit::write_file(w.file(port), std::string(bytes.begin(), bytes.end()));
  }
  std::string file_text(int port) { return kit::read_file(w.file(port)); }
};
}  // namespace

TEST_F(PakSession, SessionPaksExactlyWhereTheImageIsValid) {
  put_file(player_pak('L'), 0);
  const std::string own = file_text(0);
  std::array<std::vector<std::uint8_t>, 4> images{player_pak('A'), player_pak('B', true),
                                                  player_pak('C', true, true), player_pak('D')};
  pak::install_session_paks(images, 1);
  const bool expect[4] = {true, true, false, true};
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(pak::has_session_pak(p), expect[p]) << p;
    EXPECT_EQ(zvk::config::accessory(static_cast<unsigned>(p)), expect[p] ? 0u : 2u) << p;
  }
  EXPECT_FALSE(pak::has_session_pak(4));
  EXPECT_FALSE(pak::has_session_pak(-1));
  // The damaged main table arrives repaired from the image's own backup.
  const pak::PakImage b = pak::image_copy(1);
  EXPECT_TRUE(pak::page_table_valid(b, pak::kPageTableOffset));
  EXPECT_EQ(std::memcmp(b.data() + 0x100, images[1].data() + 0x200, 256), 0);
  EXPECT_EQ(std::memcmp(b.data() + 0x300, images[1].data() + 0x300, 0x7D00), 0);
  EXPECT_EQ(kit::read_file(w.file(0).string() + ".netplay.bak"), own);
  // Opening reads the session's images, and ports without one hold no pak.
  for (std::uint32_t p : {0u, 1u, 3u}) {
    ASSERT_EQ(w.open(p), 0) << p;
    EXPECT_EQ(w.find(std::string(1, static_cast<char>('A' + p)), p), 0) << p;
  }
  EXPECT_EQ(w.open(2), 1);
  EXPECT_EQ(w.call(pak::motor_init, {kQueue, handle(2), 2}), 4) << "the runtime's answer: no pad";
  EXPECT_EQ(file_text(0), own) << "installing writes no pak file";
}

// Each session's start keeps the own pak as it was then, and only that:
// the copy of an earlier session gives way, never kept as a backup of it.
TEST_F(PakSession, ALaterSessionsCopyReplacesTheEarlierOne) {
  const std::string copy = w.file(0).string() + ".netplay.bak";
  put_file(player_pak('L'), 0);
  pak::install_session_paks({player_pak('A')}, 0);
  pak::reset_for_tests();
  put_file(player_pak('M'), 0);
  const std::string second = file_text(0);
  pak::install_session_paks({player_pak('A')}, 0);
  EXPECT_EQ(kit::read_file(copy), second);
  EXPECT_FALSE(std::filesystem::exists(copy + ".bak"));
}

TEST_F(PakSession, NoValidImageMeansNoPakAndNoBackup) {
  put_file(player_pak('L'), 0);
  pak::install_session_paks({}, 0);
  for (std::uint32_t p = 0; p < 4; ++p) {
    EXPECT_FALSE(pak::has_session_pak(static_cast<int>(p)));
    EXPECT_EQ(w.open(p), 1) << p;
  }
  EXPECT_FALSE(std::filesystem::exists(w.file(0).string() + ".netplay.bak"));
}

// The copy kept at a session's start takes only what the pak reader would:
// a huge file (1 GiB, sparse) in the own pak's place is not read or copied.
TEST_F(PakSession, AHugeOwnPakFileIsNotCopiedAtTheStart) {
  put_file({}, 0);
  std::filesystem::resize_file(w.file(0), std::uintmax_t{1} << 30);
  const kit::IoSince io;
  testing::internal::CaptureStderr();
  pak::install_session_paks({player_pak('A')}, 0);
  const std::uint64_t read = io.read(), written = io.written();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ZVK] Not reading " + w.file(0).string() + ": it's 1073741824 bytes, far more than such a file holds\n");
  EXPECT_LT(read, std::uint64_t{1} << 20);
  EXPECT_LT(written, std::uint64_t{1} << 20);
  EXPECT_FALSE(std::filesystem::exists(w.file(0).string() + ".netplay.bak"));
  EXPECT_TRUE(pak::has_session_pak(0));
}

TEST_F(PakSession, OnlyTheLocalPlayersPakReachesTheOwnFile) {
  put_file(player_pak('L'), 0);
  put_file(player_pak('X'), 2);
  const std::string other_file = file_text(2);
  pak::install_session_paks({player_pak('A'), {}, player_pak('C'), player_pak('D')}, 2);
  // The session's images, not the files, are what the ports open.
  ASSERT_EQ(w.open(2), 0);
  EXPECT_EQ(w.find("X", 2), 5);
  ASSERT_EQ(w.create("NEW", 64, 2), 0);
  const pak::PakImage local = pak::image_copy(2);
  EXPECT_EQ(file_text(0), std::string(local.begin(), local.end()));
  EXPECT_EQ(file_text(2), other_file);
  const std::string own_now = file_text(0);
  ASSERT_EQ(w.open(3), 0);
  ASSERT_EQ(w.create("NEW", 64, 3), 0) << "another player's pak changes in memory only";
  EXPECT_EQ(file_text(0), own_now);
  EXPECT_FALSE(std::filesystem::exists(w.file(3)));
}

TEST_F(PakSession, ADeletedLocalNoteLeavesTheFileAsItWas) {
  put_file(player_pak('L'), 0);
  pak::install_session_paks({player_pak('A'), player_pak('B'), {}, {}}, 0);
  ASSERT_EQ(w.open(0), 0);
  ASSERT_EQ(w.create("NEW", 64), 0);
  const std::string before = file_text(0);
  ASSERT_NE(before.find("NEW"), std::string::npos);
  ASSERT_EQ(w.open(1), 0);
  testing::internal::CaptureStderr();
  ASSERT_EQ(w.remove("B", 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "another player's pak";
  testing::internal::CaptureStderr();
  ASSERT_EQ(w.remove("NEW"), 0);
  ASSERT_EQ(w.remove("A"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[NET] a note was deleted from this player's Controller Pak: the file is left as it was\n");
  ASSERT_EQ(w.create("LATER", 64), 0);
  ASSERT_EQ(w.write(0, 0, pak_world::counting(32)), 0);
  EXPECT_EQ(file_text(0), before);
  ASSERT_EQ(w.find("LATER"), 0) << "the session goes on in memory";
  EXPECT_TRUE(shown_errors().empty());
}
