/*
 * Pins down the text rules behind the online form, with no UI and no network. Most tests feed
 * strings to plain functions and compare the result; the file tests also save to a folder of their
 * own and read back. The settings file has no keys: a value is known only by its line number, so
 * the order port, join text, delay, public, game name, player name, saved flag, unlock must stay
 * the same in reader and writer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/safe_write.h"
#include "zvk/screens/online_fields.h"

namespace om = zvk::online_menu;

namespace {

// Starts from default entries, so a field the text doesn't reach shows its default in the result.
om::OnlineEntries parsed(const std::string& text) {
  om::OnlineEntries e;
  om::parse_online_text(text, e);
  return e;
}

// Stands in for the join code check that parse_join_text is given. Six letters or digits pass only
// with at least one letter among them, so "AB12CD" is a code and "123456" is not.
bool is_code(std::string_view t) {
  if (t.size() != 6) return false;
  bool letter = false;
  for (char c : t) {
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alpha && !(c >= '0' && c <= '9')) return false;
    letter |= alpha;
  }
  return letter;
}

// Gives each test a folder named after it, so tests don't read each other's files. SetUp empties
// it first because a run that was cut short leaves its files behind.
class OnlineFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("zvk_online_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    file = dir / "online.txt";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write_raw(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
  }
  std::filesystem::path dir, file;
};

}  // namespace

TEST(OnlineEntriesTest, LineRules) {
  const om::OnlineEntries first;
  EXPECT_EQ(first.port_text, "47000");
  EXPECT_EQ(first.game_name, "Korvane game");
  EXPECT_EQ(first.input_delay, 0u);
  EXPECT_TRUE(first.unlock_everything);
  EXPECT_FALSE(first.public_game);

  struct Case {
    std::string delay_line;
    std::uint32_t delay;
  };
  // The delay is held to 0 to 8, so "12" becomes 8 and "-3" becomes 0. Leading digits count and
  // the rest is dropped ("3abc" gives 3); text with no number gives 0.
  for (const Case& c : {Case{"12", 8}, Case{"-3", 0}, Case{"x", 0}, Case{"", 0}, Case{"5", 5}, Case{"3abc", 3}}) {
    EXPECT_EQ(parsed("47000\n\n" + c.delay_line + "\n").input_delay, c.delay) << c.delay_line;
  }
  // The public flag is compared as a whole line: "1" followed by a space doesn't turn it on.
  EXPECT_FALSE(parsed("1\n2\n0\n1 \n").public_game);
  EXPECT_TRUE(parsed("1\n2\n0\n1\n").public_game);
  // Unlock works the other way round from the public flag: "0" turns it off, while "false" and an
  // empty line leave it on.
  EXPECT_TRUE(parsed("p\nj\n0\n0\ng\nn\n0\nfalse\n").unlock_everything);
  EXPECT_FALSE(parsed("p\nj\n0\n0\ng\nn\n0\n0\n").unlock_everything);
  EXPECT_TRUE(parsed("p\nj\n0\n0\ng\nn\n0\n\n").unlock_everything);
  // An empty port or name line keeps the default; an empty join line is taken.
  om::OnlineEntries kept;
  kept.join_text = "old";
  om::parse_online_text("\n\n", kept);
  EXPECT_EQ(kept.port_text, "47000");
  EXPECT_EQ(kept.join_text, "");
}

TEST(OnlineEntriesTest, ShortFileKeepsTheRestAndCarriageReturnsGo) {
  // The text ends after line three, so line four onwards keeps its defaults. The carriage returns
  // must go, or they would end up inside the port and the join text.
  const om::OnlineEntries e = parsed("50000\r\nAB12CD\r\n4\r\n");
  EXPECT_EQ(e.port_text, "50000");
  EXPECT_EQ(e.join_text, "AB12CD");
  EXPECT_EQ(e.input_delay, 4u);
  EXPECT_EQ(e.game_name, "Korvane game");
  EXPECT_TRUE(e.unlock_everything);
}

TEST_F(OnlineFileTest, SavedEntriesReadBackAndBackupIsUsed) {
  om::OnlineEntries e;
  e.port_text = "47001";
  e.join_text = "1.2.3.4:5000";
  e.input_delay = 7;
  e.public_game = true;
  e.game_name = "Friday";
  e.player_name = "Ann";
  e.saved_flag = true;
  e.unlock_everything = false;
  ASSERT_TRUE(om::save_online_file(file, e));
  om::OnlineEntries back;
  om::read_online_file(file, back);
  // Comparing the written form covers all eight lines at once; the next check fixes their exact
  // order.
  EXPECT_EQ(om::online_file_text(back), om::online_file_text(e));
  EXPECT_EQ(om::online_file_text(e), "47001\n1.2.3.4:5000\n7\n1\nFriday\nAnn\n1\n0\n");

  // A second save keeps the first as backup; a lost file falls back to it.
  e.port_text = "47002";
  // By now the first save (47001) is the backup and 47002 is the main file. Reading 47001 after
  // the main file is removed proves that the backup was used.
  ASSERT_TRUE(om::save_online_file(file, e));
  EXPECT_FALSE(std::filesystem::exists(platform::fs::temp_path(file)));
  std::filesystem::remove(file);
  om::OnlineEntries from_backup;
  om::read_online_file(file, from_backup);
  EXPECT_EQ(from_backup.port_text, "47001");
}

TEST_F(OnlineFileTest, MissingFileLeavesDefaults) {
  om::OnlineEntries e;
  om::read_online_file(file, e);
  EXPECT_EQ(om::online_file_text(e), om::online_file_text(om::OnlineEntries{}));
}

TEST(OnlinePortTest, Ports) {
  // The bad values cover trailing text, one below and one above the range, blanks, a sign, and a
  // number too large for an integer, which must be refused rather than wrapped into range.
  for (const char* bad : {"47000x", "1023", "65536", " ", "", "-2000", "99999999999999999999"})
    EXPECT_FALSE(om::parse_port(bad).has_value()) << '"' << bad << '"';
  EXPECT_EQ(om::parse_port("1024"), 1024);
  EXPECT_EQ(om::parse_port("65535"), 65535);
}

TEST(OnlineGameNameTest, Cleaning) {
  struct Case {
    std::string in, out;
  };
  // Runs of spaces become one and the ends are trimmed. A name with nothing left after cleaning
  // gets the default, and a long one is cut to 24 characters.
  for (const Case& c : {Case{"  Big   game  night  !!", "Big game night !!"}, Case{"Fun!!", "Fun!!"},
                        Case{"*****", "Korvane game"}, Case{"", "Korvane game"},
                        Case{std::string(30, 'a'), std::string(24, 'a')},
                        Case{"a<b>c", "abc"}}) {
    EXPECT_EQ(om::clean_game_name(c.in), c.out) << c.in;
  }
  // Only characters are dropped here, spaces are not merged: taking out the "&" leaves two spaces,
  // and both count towards the 24.
  EXPECT_EQ(om::filter_public_name("<b>Hi</b> there & more than twenty four"), "bHib there  more than tw");
}

TEST(OnlineJoinTextTest, Targets) {
  using K = om::JoinTarget::Kind;
  struct Case {
    std::string text;
    K kind;
    std::string host_or_code;
    std::uint16_t port;
    std::string error;
  };
  // The tests' own code check decides first, so "123456" falls through to an address with the
  // form's port. "fe80::1" has more than one colon and is kept whole as the host. ":x" has both
  // parts wrong and reports the empty host.
  const Case cases[] = {
      {" AB12CD ", K::Code, "AB12CD", 0, ""},
      {"123456", K::Address, "123456", 47000, ""},
      {"192.168.1.20:50000", K::Address, "192.168.1.20", 50000, ""},
      {"192.168.1.20", K::Address, "192.168.1.20", 47000, ""},
      {":x", K::Error, "", 0, om::kEmptyHostSentence},
      {"h:", K::Error, "", 0, om::kPortSentence},
      {"fe80::1", K::Address, "fe80::1", 47000, ""},
      {"", K::Error, "", 0, om::kEmptyHostSentence},
  };
  for (const Case& c : cases) {
    const om::JoinTarget t = om::parse_join_text(c.text, "47000", &is_code);
    EXPECT_EQ(t.kind, c.kind) << c.text;
    EXPECT_EQ(c.kind == K::Code ? t.code : t.host, c.host_or_code) << c.text;
    EXPECT_EQ(t.port, c.port) << c.text;
    EXPECT_EQ(t.error, c.error) << c.text;
  }
}

TEST(OnlineTextsTest, DelayAndSettings) {
  EXPECT_EQ(om::input_delay_text(0, 33.333332f), "Auto");
  EXPECT_EQ(om::input_delay_text(1, 33.333332f), "1 read (about 33 ms)");
  // Rounding comes after multiplying: 3 x 33.333332 is 99.999996, shown as 100, where rounding
  // each read first would give 99.
  EXPECT_EQ(om::input_delay_text(3, 33.333332f), "3 reads (about 100 ms)");
  EXPECT_EQ(om::settings_on_one_line("A: 1\n\nB: 2\n"), "A: 1, B: 2");
  EXPECT_EQ(om::settings_on_one_line("\n\n"), "the defaults");
}

TEST(OnlinePublicPageTest, PagesAndStatus) {
  std::vector<om::PublicGameView> games;
  // With an empty list the first argument picks the sentence: 2 is an answered list, 3 a failed
  // one, 1 one still on its way.
  EXPECT_EQ(om::make_public_page(2, games, 0, true).status, "None open right now. Host one with Public on.");
  EXPECT_EQ(om::make_public_page(3, games, 0, true).status, "Couldn't get the list. Check your internet connection.");
  EXPECT_EQ(om::make_public_page(1, games, 0, true).status, "Looking...");
  EXPECT_EQ(om::make_public_page(0, games, 0, false).status, "Public games aren't set up in this build.");

  // Four entries fit on a page, so five games make two pages and CODE04 stands alone on the
  // second. The slots after it must have empty codes.
  for (int i = 0; i < 5; ++i) games.push_back({"CODE0" + std::to_string(i), 2, "Korvane game"});
  om::PublicPage p = om::make_public_page(2, games, 0, true);
  EXPECT_EQ(p.status, "");
  EXPECT_EQ(p.page_label, "Page 1 of 2");
  EXPECT_TRUE(p.pager_shown);
  EXPECT_FALSE(p.previous_enabled);
  EXPECT_TRUE(p.next_enabled);
  EXPECT_EQ(p.entry_texts[0], "Korvane game (2/4)");
  EXPECT_EQ(p.entry_codes[3], "CODE03");

  p = om::make_public_page(2, games, 1, true);
  EXPECT_EQ(p.entry_codes[0], "CODE04");
  EXPECT_EQ(p.entry_codes[1], "");
  EXPECT_TRUE(p.previous_enabled);
  EXPECT_FALSE(p.next_enabled);

  games.pop_back();
  // Four games are one page again, so the page asked for, 1, is pulled back to 0.
  p = om::make_public_page(2, games, 1, true);
  EXPECT_EQ(p.page, 0u);
  EXPECT_FALSE(p.pager_shown);

  // A name and a count that run together still change the key.
  const auto a = om::make_public_page(2, {{"ABCDEF", 12, "a"}}, 0, true);
  const auto b = om::make_public_page(2, {{"ABCDEF", 2, "a1"}}, 0, true);
  // With the name and count simply joined, both games would read "a12" and a changed list would
  // look unchanged.
  EXPECT_NE(a.key, b.key);
}
