// Steam's shortcut lists, finding the client, the program's entry and the
// artwork pictures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "kit/fake_clock.h"
#include "kit/http_server.h"
#include "kit/temp_folder.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "zvk/steam.h"

#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace {
namespace steam = zvk::steam;
using Bytes = std::vector<std::uint8_t>;

// An embedded zero byte survives only if the argument carries its own length, as the "..."s
// literals do. A plain char pointer would turn into a view that stops at the first zero.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The stream is a temporary, so it is flushed and closed by the end of the statement and the code
// under test can read the file right after. Existing content is replaced, and an empty b leaves an
// empty file.
void write_file(const std::filesystem::path& p, const Bytes& b) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Returns read_vdf's verdict for a read that starts at byte 0. The final cursor isn't compared
// with the size, so bytes after the top-level end don't make this false. out is filled even when
// the read fails, so callers look at the result before using the tree.
bool parses(const Bytes& b, steam::VdfNode* out = nullptr) {
  steam::VdfNode root;
  std::size_t cursor = 0;
  bool ok = steam::read_vdf(b, cursor, root);
  if (out) *out = root;
  return ok;
}

// Builds objects inside one another, each opened by a zero byte, the key "k" and a terminator.
// There is one more 0x08 than there are levels, because the top level needs its own end: nested(2)
// is two openings and then three ends.
Bytes nested(int levels) {
  Bytes b;
  for (int i = 0; i < levels; ++i) b.insert(b.end(), {0x00, 'k', 0x00});
  for (int i = 0; i <= levels; ++i) b.push_back(0x08);
  return b;
}

TEST(Vdf, AcceptsAndRejectsByTheFormat) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
  };
  // The first row fails because 0x08 is taken as a byte of the key, and no terminator follows. In
  // the third the value is complete but the top-level end is absent. Literals are split where a
  // following digit or hex letter would otherwise be absorbed into the escape before it.
  const Case cases[] = {
      {"object key never ends", {0x00, 0x08}, false},
      {"a lone end", {0x08}, true},
      {"value ends at the last byte", bytes_of("\x01k\0v\0"s), false},
      {"a 0x07 node", bytes_of("\x07k\0" "12345678\x08"s), true},
      {"a 0x05 node", bytes_of("\x05k\0\x08"s), false},
      {"an empty key", bytes_of("\x01\0v\0\x08"s), true},
      {"a truncated number", bytes_of("\x02k\0\x01\x02"s), false},
      {"sixteen levels", nested(16), true},
      {"seventeen levels", nested(17), false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(parses(c.bytes), c.ok) << c.name;
}

TEST(Vdf, WritesBackByteForByteUpToTheTopLevelEnd) {
  using namespace std::string_literals;
  // The first 0x08 closes the object "s" and the second closes the top level. What follows is
  // outside the tree, so the read must succeed and the writer must not bring it back.
  Bytes with_tail = bytes_of("\x00s\0\x01k\0v\0\x07q\0" "ABCDEFGH\x02n\0\x01\x02\x03\x04\x08\x08trailing"s);
  steam::VdfNode root;
  ASSERT_TRUE(parses(with_tail, &root));
  Bytes out;
  steam::write_vdf(out, root);
  // 8 is the length of "trailing", so the expected bytes end with the top-level 0x08.
  EXPECT_EQ(out, Bytes(with_tail.begin(), with_tail.end() - 8));

  // Generated trees of every kept type survive the round trip.
  std::mt19937 rng(7);
  // Adds up to four children per node, and keys may be empty or repeat among siblings. Objects
  // recurse only while depth is below 6, which keeps the trees well under the sixteen levels the
  // reader accepts. At the limit an object is turned into a string, before the text is chosen, so
  // that it gets a value like other strings.
  std::function<void(steam::VdfNode&, int)> grow = [&](steam::VdfNode& n, int depth) {
    int count = static_cast<int>(rng() % 5);
    for (int i = 0; i < count; ++i) {
      // 0x05 is absent because the reader refuses it, as the format cases above show.
      static const std::uint8_t types[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x06, 0x07, 0x0A};
      steam::VdfNode c;
      c.type = types[rng() % 8];
      c.key = std::string(rng() % 4, static_cast<char>('a' + rng() % 26));
      if (c.type == 0x00 && depth < 6) grow(c, depth + 1);
      else if (c.type == 0x00) c.type = 0x01;
      if (c.type == 0x01) c.text = std::string(rng() % 6, 'x');
      // Types 0x07 and 0x0A carry eight raw bytes, strings and objects none, and the remaining
      // types in the table four. Only that many bytes of raw are filled.
      std::size_t width = c.type == 0x07 || c.type == 0x0A ? 8 : (c.type == 0x01 || c.type == 0x00 ? 0 : 4);
      for (std::size_t k = 0; k < width; ++k) c.raw[k] = static_cast<std::uint8_t>(rng());
      n.children.push_back(c);
    }
  };
  for (int t = 0; t < 200; ++t) {
    steam::VdfNode tree;
    grow(tree, 0);
    Bytes first;
    steam::write_vdf(first, tree);
    steam::VdfNode again;
    ASSERT_TRUE(parses(first, &again));
    Bytes second;
    steam::write_vdf(second, again);
    // Equal bytes after write, read and write again mean that the read kept all that the first
    // write put out, in the same order.
    EXPECT_EQ(first, second);
  }
}

TEST(Vdf, MutatedFilesNeverReadPastTheirEnd) {
  using namespace std::string_literals;
  // A well-formed list with a number, a string and an empty object, so that edits can land in each
  // kind of node. The four ends close tags, the entry, the list and the top level.
  Bytes base = bytes_of("\x00shortcuts\0\x00" "0\0\x02" "appid\0\x01\x02\x03\x04\x01" "Exe\0\"x\"\0\x00tags\0\x08\x08\x08\x08"s);
  std::mt19937 rng(11);
  // Either verdict from the reader is accepted here; the test is about which memory it touches.
  // The fixed seed makes a failing round repeatable.
  for (int i = 0; i < 10000; ++i) {
    Bytes b = base;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The modulus needs a non-empty buffer, which the refill at the end of each edit guarantees.
      // The three edits overwrite one byte, drop one byte, or cut the data after position at. The
      // cut keeps at least one byte and never lengthens the buffer.
      std::size_t at = rng() % b.size();
      switch (rng() % 3) {
        case 0: b[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: b.erase(b.begin() + static_cast<long>(at)); break;
        default: b.resize(at + 1); break;
      }
      if (b.empty()) b.push_back(0);
    }
    // A heap copy of exactly its size, so the sanitizer sees any overrun.
    (void)parses(Bytes(b.begin(), b.end()));
  }
}

// Points HOME at a temporary folder, so that the search for the client sees just what a test puts
// there. home has to be declared before home_env, whose initializer reads its path.
class SteamHome : public ::testing::Test {
 protected:
  kit::TempFolder home;
  kit::EnvOverride home_env{"HOME", home.path().string()};
  // Writes the nested registry text with steam_path inserted as it is, without escaping, so the
  // path must not hold quotes or backslashes.
  void registry(const std::string& steam_path) {
    std::string text = "\"Registry\"\n{\n \"HKCU\"\n {\n  \"Software\"\n  {\n   \"Valve\"\n   {\n    \"Steam\"\n    {\n"
                       "     \"SteamPath\" \"" + steam_path + "\"\n    }\n   }\n  }\n }\n}\n";
    write_file(home / ".steam" / "registry.vdf", bytes_of(text));
  }
  void account(const std::filesystem::path& steam_root, const std::string& name) {
    std::filesystem::create_directories(steam_root / "userdata" / name);
  }
};

// The registry's folder exists but has no userdata in it, so the search has to move on to the
// default place. The expected root is canonical because the temporary folder's own path may run
// through links.
TEST_F(SteamHome, RegistryFolderWithoutAccountsFallsBackToTheDefault) {
  std::filesystem::create_directories(home / "elsewhere");
  registry((home / "elsewhere").string());
  std::filesystem::path fallback = home / ".local" / "share" / "Steam";
  account(fallback, "1234");
  auto found = steam::steam_folder();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->root, std::filesystem::canonical(fallback));
  EXPECT_EQ(found->accounts, std::vector<std::string>{"1234"});
}

TEST_F(SteamHome, AnotherSpellingOfThePathGivesTheCanonicalRoot) {
  std::filesystem::path real = home / "Steam";
  account(real, "1234");
  // The path holds a dot, a step up and back down, and a doubled trailing slash, yet all of it
  // names the same folder as real.
  registry((home / "." / "Steam" / ".." / "Steam//").string());
  auto found = steam::steam_folder();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->root, std::filesystem::canonical(real));
}

// A name has to be a number other than 0, and it has to be a folder: 4567 is a plain file and
// doesn't count. The first check finds nothing at all, which shows that a root without a usable
// account is no result. Adding 1234 then makes the same root valid.
TEST_F(SteamHome, OnlyNumberedAccountFoldersCount) {
  std::filesystem::path root = home / "Steam";
  registry(root.string());
  for (const char* name : {"0", "anonymous", "12ab"}) account(root, name);
  write_file(root / "userdata" / "4567", {});
  EXPECT_FALSE(steam::steam_folder());
  account(root, "1234");
  auto found = steam::steam_folder();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->accounts, std::vector<std::string>{"1234"});
}

TEST_F(SteamHome, AFailingListingSkipsTheCandidateWithALine) {
  std::filesystem::path root = home / "Steam";
  registry(root.string());
  // A good account is present too, so the empty result below shows that one unreadable entry drops
  // the whole candidate and not just that entry.
  account(root, "1234");
  // An entry that links to itself cannot have its type read.
  std::filesystem::create_symlink(root / "userdata" / "999", root / "userdata" / "999");
  testing::internal::CaptureStderr();
  auto found = steam::steam_folder();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(found);
  EXPECT_NE(err.find("[ZVK] Couldn't list Steam's accounts in "), std::string::npos) << err;
}

TEST_F(SteamHome, ClientLivenessAndExit) {
  {
    kit::EnvOverride id("SteamGameId", "");
    EXPECT_TRUE(steam::running_under_steam());
  }
  std::vector<std::string> urls;
  // Collects the addresses in a vector instead of letting them reach the desktop.
  platform::shell::set_test_sink([&](std::string_view u) { urls.emplace_back(u); });
  // The test's own process id stands in for a running client, as it is sure to be alive.
  write_file(home / ".steam" / "steam.pid", bytes_of(std::to_string(getpid())));
  EXPECT_TRUE(steam::steam_running());
  {
    kit::FakeClock clock;
    // False because the process named in the pid file is still alive when the call returns. The
    // request to exit is sent all the same, as the check on urls shows.
    EXPECT_FALSE(steam::exit_steam(0));
    EXPECT_EQ(clock.slept_ns(), 0) << "asked not to wait, it does not wait for the client";
  }
  EXPECT_EQ(urls, std::vector<std::string>{"steam://exit"});
  // A finished child's id names nobody.
  platform::process::SpawnResult r = platform::process::spawn({"/bin/true", {}, {}});
  ASSERT_TRUE(r.ok);
  // A child that has ended keeps its id until it is reaped, so waitpid is what frees the id. The
  // call blocks until the child ends, so one pass is normally enough, and the bound keeps the loop
  // from running forever.
  for (int i = 0; i < 100 && platform::process::alive(r.pid); ++i) {
    int status;
    waitpid(static_cast<pid_t>(r.pid), &status, 0);
  }
  write_file(home / ".steam" / "steam.pid", bytes_of(std::to_string(r.pid)));
  EXPECT_FALSE(steam::steam_running());
  // With no live client there is nothing to wait for, so this reports success although it may
  // wait.
  EXPECT_TRUE(steam::exit_steam(1));
  // The sink holds a reference to urls, so it is taken out before the vector goes out of scope.
  platform::shell::set_test_sink({});
}

// ---- the entry ----

class AddShortcut : public SteamHome {
 protected:
  kit::EnvOverride art{"KORVANE_STEAM_ART", std::nullopt};
  kit::EnvOverride appimage{"APPIMAGE", "/opt/Korvane/Korvane.AppImage"};
  std::filesystem::path root = home / "Steam";
  // Handed straight to add_shortcut, so these tests don't depend on the folder search. It copies
  // root and must stay declared after it.
  steam::SteamFolders folders{root, {"1234"}};
  std::filesystem::path config(const std::string& a = "1234") { return root / "userdata" / a / "config"; }
  // The quotes are part of the stored Exe value and also of the text that the app id is computed
  // from.
  std::string exe = "\"/opt/Korvane/Korvane.AppImage\"";
};

// Lowest byte first: 0x01020304 becomes 04 03 02 01.
Bytes u32le(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

// Spells out a one-entry list byte by byte, without using write_vdf, so it checks the writer
// independently. The order of the fields matters: other tests pick them by position, with Exe at
// 2, LastPlayTime at 14 and tags at 16. StartDir and icon stay the same whatever exe is passed.
Bytes expected_list(const std::string& exe) {
  auto str = [](Bytes& b, const char* key, const std::string& v) {
    b.push_back(1);
    // The + 1 copies the key's terminating zero as well.
    b.insert(b.end(), key, key + std::strlen(key) + 1);
    b.insert(b.end(), v.begin(), v.end());
    b.push_back(0);
  };
  auto num = [](Bytes& b, const char* key, std::uint32_t v) {
    b.push_back(2);
    b.insert(b.end(), key, key + std::strlen(key) + 1);
    Bytes le = u32le(v);
    b.insert(b.end(), le.begin(), le.end());
  };
  // The length is given because the text starts with a zero byte and would otherwise come out
  // empty. It is 11 bytes for the opening and key of the list, 1 for the opening of the entry and
  // 2 for its key "0".
  Bytes b = bytes_of(std::string("\0shortcuts\0\0" "0\0", 14));
  num(b, "appid", steam::app_id(exe, steam::kAppName));
  str(b, "AppName", "Korvane: Grael Skarnel PC");
  str(b, "Exe", exe);
  str(b, "StartDir", "\"/opt/Korvane\"");
  str(b, "icon", "/opt/Korvane/Korvane.AppImage");
  str(b, "ShortcutPath", "");
  str(b, "LaunchOptions", "");
  num(b, "IsHidden", 0);
  num(b, "AllowDesktopConfig", 1);
  num(b, "AllowOverlay", 1);
  num(b, "OpenVR", 0);
  num(b, "Devkit", 0);
  str(b, "DevkitGameID", "");
  num(b, "DevkitOverrideAppID", 0);
  num(b, "LastPlayTime", 0);
  str(b, "FlatpakAppID", "");
  // Opens an empty tags object; the four ends then close tags, the entry, the list and the top
  // level.
  b.insert(b.end(), {0, 't', 'a', 'g', 's', 0, 8, 8, 8, 8});
  return b;
}

TEST_F(AddShortcut, FirstListThenARefreshInPlace) {
  // zlib's CRC-32 of the two texts, with the top bit set.
  EXPECT_EQ(steam::app_id("", ""), 0x80000000u);
  // The two arguments are hashed as one run of text, "123456789". Its CRC-32 already has the top
  // bit set, so the OR changes nothing here, unlike in the line above, where the CRC of no bytes
  // is 0.
  EXPECT_EQ(steam::app_id("1234", "56789"), 0xCBF43926u | 0x80000000u);
  steam::Result r = steam::add_shortcut(folders);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(r.created);
  EXPECT_EQ(r.lists_updated, 1);
  EXPECT_EQ(steam::read_file(config() / "shortcuts.vdf"), expected_list(exe));
  // There was no earlier list, so there is nothing to back up.
  EXPECT_FALSE(std::filesystem::exists(config() / "shortcuts.vdf.korvane-backup"));

  // Played since, and tagged: both go back.
  Bytes played = expected_list(exe);
  steam::VdfNode tree;
  ASSERT_TRUE(parses(played, &tree));
  auto& entry = tree.children[0].children[0];
  // Position 14 is LastPlayTime, whose lowest byte becomes 99, and position 16 is tags.
  entry.children[14].raw[0] = 99;
  entry.children[16].children.push_back(steam::string_node("0", "favourite"));
  Bytes edited;
  steam::write_vdf(edited, tree);
  write_file(config() / "shortcuts.vdf", edited);
  // The Exe still matches, so the entry is rewritten where it stands and created stays false. The
  // backup must hold the edited bytes, which is the list as it was just before this add.
  r = steam::add_shortcut(folders);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.created);
  EXPECT_EQ(steam::read_file(config() / "shortcuts.vdf"), expected_list(exe));
  EXPECT_EQ(steam::read_file(config() / "shortcuts.vdf.korvane-backup"), edited);
}

TEST_F(AddShortcut, LowerCaseExeIsFoundAndAMovedProgramAddsAnEntry) {
  using namespace std::string_literals;
  // The first entry has its Exe under a lower-case key and no other field. The second belongs to
  // another program and uses the key "2", leaving a gap in the numbering.
  std::string list = "\x00shortcuts\0\x00" "0\0\x01" "exe\0"s + exe + "\0\x08\x00" "2\0\x01" "Exe\0\"/old/Korvane\"\0\x08\x08\x08"s;
  write_file(config() / "shortcuts.vdf", bytes_of(list));
  steam::Result r = steam::add_shortcut(folders);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.created);
  steam::VdfNode tree;
  ASSERT_TRUE(parses(steam::read_file(config() / "shortcuts.vdf"), &tree));
  ASSERT_EQ(tree.children[0].children.size(), 2u);
  // The entry had a single field before, so finding the Exe at position 2 shows that the full set
  // of fields was put in its place.
  EXPECT_EQ(tree.children[0].children[0].children[2].text, exe);

  // Neither entry names this path, so a third one is added. Its key is its position, 2, not one
  // more than the highest key.
  kit::EnvOverride moved("APPIMAGE", "/home/me/Korvane.AppImage");
  r = steam::add_shortcut(folders);
  EXPECT_TRUE(r.created);
  ASSERT_TRUE(parses(steam::read_file(config() / "shortcuts.vdf"), &tree));
  ASSERT_EQ(tree.children[0].children.size(), 3u);
  EXPECT_EQ(tree.children[0].children[2].key, "2");
}

TEST_F(AddShortcut, ListsThatCannotBeTrustedAreLeftAlone) {
  // A file of zero bytes counts as a list without entries, unlike the cut one below. It did exist,
  // though, so it is backed up.
  write_file(config() / "shortcuts.vdf", {});
  steam::Result r = steam::add_shortcut(folders);
  EXPECT_TRUE(r.ok);  // empty is empty
  EXPECT_TRUE(std::filesystem::exists(config() / "shortcuts.vdf.korvane-backup"));

  Bytes cut = expected_list(exe);
  // Takes off the top-level end, which is enough to make the whole list unreadable.
  cut.pop_back();
  write_file(config() / "shortcuts.vdf", cut);
  // Clears what the first add left behind, so that the checks below on the backup and the grid
  // folder speak about the refused add alone.
  std::filesystem::remove(config() / "shortcuts.vdf.korvane-backup");
  std::filesystem::remove_all(config() / "grid");
  r = steam::add_shortcut(folders);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Steam's shortcut list (" + (config() / "shortcuts.vdf").string() +
                           ") couldn't be read, so it was left alone.");
  EXPECT_EQ(steam::read_file(config() / "shortcuts.vdf"), cut);
  EXPECT_FALSE(std::filesystem::exists(config() / "shortcuts.vdf.korvane-backup"));
  EXPECT_FALSE(std::filesystem::exists(config() / "grid"));

  std::filesystem::remove(config() / "shortcuts.vdf");
  // A folder at the list's own path is neither a missing list nor an empty one, so it gets the
  // same refusal and stays where it is.
  std::filesystem::create_directories(config() / "shortcuts.vdf");
  r = steam::add_shortcut(folders);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("couldn't be read"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(config() / "shortcuts.vdf"));
}

TEST_F(AddShortcut, TwoAccountsAndAFolderInTheWayOfTheNewList) {
  steam::SteamFolders two{root, {"1", "2"}};
  steam::Result r = steam::add_shortcut(two);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.lists_updated, 2);
  EXPECT_EQ(r.art_written, 0);  // no art server
  // The folder takes the name under which the first account's new list is staged. Nothing blocks
  // the second account, yet the count below is 0, so a failure on the first keeps the second from
  // being counted too.
  std::filesystem::create_directories(config("1") / "shortcuts.vdf.korvane-new");
  r = steam::add_shortcut(two);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Couldn't write " + (config("1") / "shortcuts.vdf.korvane-new").string() + ".");
  EXPECT_EQ(r.lists_updated, 0);
}

// Two copies of the program, installed in two folders, adding to one list
// at the same moment: each add lands or says it failed, and the entries of
// earlier adds stay.
TEST_F(AddShortcut, TwoAddsAtOnceEachLandOrSayTheyFailed) {
  // Kept across the rounds, so each round also checks that the entries of earlier rounds are still
  // listed.
  std::vector<std::string> landed;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::string exes[2];
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
      const std::string program = "/opt/K" + std::to_string(round) + "-" + std::to_string(k) + "/Korvane.AppImage";
      exes[k] = "\"" + program + "\"";
      // Empties the output buffers before the fork, so that the child doesn't inherit pending text
      // and print it a second time.
      std::fflush(nullptr);
      children[k] = fork();
      if (children[k] == 0) {
        // The read below returns when no process holds the write end any more. A child that kept
        // its own copy open would wait for itself forever.
        close(gate[1]);
        char go;
        (void)!read(gate[0], &go, 1);  // both start when the gate closes
        // Set in the child alone, so the two adds run with different program paths and the test's
        // own environment is unchanged.
        setenv("APPIMAGE", program.c_str(), 1);
        const steam::Result r = steam::add_shortcut(folders);
        // 0 is an add that landed, 1 a failure with a message and 2 a failure without one, which
        // the parent refuses. _exit leaves at once, so the child never returns into the test
        // runner.
        _exit(r.ok ? 0 : r.message.empty() ? 2 : 1);
      }
    }
    close(gate[0]);
    // Closing the last write end in the parent lets both children go.
    close(gate[1]);
    int status[2] = {};
    // Both children are waited for before the list is read, so the file is no longer changing.
    for (int k = 0; k < 2; ++k) ASSERT_EQ(waitpid(children[k], &status[k], 0), children[k]);
    steam::VdfNode tree;
    ASSERT_TRUE(parses(steam::read_file(config() / "shortcuts.vdf"), &tree));
    std::vector<std::string> listed;
    for (const steam::VdfNode& entry : tree.children[0].children) listed.push_back(entry.children[2].text);
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(WIFEXITED(status[k]) && WEXITSTATUS(status[k]) < 2) << status[k];
      if (WEXITSTATUS(status[k]) == 0) landed.push_back(exes[k]);
    }
    for (const std::string& exe : landed)
      EXPECT_NE(std::find(listed.begin(), listed.end(), exe), listed.end()) << exe << " said it landed";
  }
  // 50 rounds of two adds. The checks inside the loop allow an add that fails with a message; this
  // one demands that none did.
  EXPECT_EQ(landed.size(), 100u) << "adds that take turns never fail";
}

// Links planted at the names the list is staged and backed up under are
// removed, never written through: the files they point at stay as they were.
TEST_F(AddShortcut, LinksAtTheStagedNamesAreNotFollowed) {
  kit::TempFolder outside;
  // The list names another program, so the add has to append an entry and save a backup, which
  // uses both of the linked names.
  const Bytes old_list = expected_list("\"/old/Korvane\"");
  write_file(config() / "shortcuts.vdf", old_list);
  for (const char* name : {"shortcuts.vdf.korvane-new", "shortcuts.vdf.korvane-backup"}) {
    write_file(outside / name, bytes_of("keep"));
    std::filesystem::create_symlink(outside / name, config() / name);
  }
  const steam::Result r = steam::add_shortcut(folders);
  ASSERT_TRUE(r.ok) << r.message;
  for (const char* name : {"shortcuts.vdf.korvane-new", "shortcuts.vdf.korvane-backup"})
    EXPECT_EQ(steam::read_file(outside / name), bytes_of("keep")) << name;
  // The backup must now be a file of its own. Reading it alone wouldn't show this, since a read
  // follows links.
  EXPECT_FALSE(std::filesystem::is_symlink(config() / "shortcuts.vdf.korvane-backup"));
  EXPECT_EQ(steam::read_file(config() / "shortcuts.vdf.korvane-backup"), old_list);
  // symlink_status looks at the name itself, so a link left there would be noticed even if its
  // target were gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(config() / "shortcuts.vdf.korvane-new")));
  steam::VdfNode tree;
  ASSERT_TRUE(parses(steam::read_file(config() / "shortcuts.vdf"), &tree));
  ASSERT_EQ(tree.children[0].children.size(), 2u);
  EXPECT_EQ(tree.children[0].children[1].children[2].text, exe);
}

// ---- artwork ----

steam::Image solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  steam::Image im{w, h, {}};
  for (int i = 0; i < w * h; ++i) im.pixels.insert(im.pixels.end(), {r, g, b});
  return im;
}

// The fixed seed gives the same picture for the same size on each call. Neighbouring pixels are
// unrelated, so a shift or a blend shows up in a comparison.
steam::Image noise(int w, int h) {
  steam::Image im{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  std::mt19937 rng(3);
  for (auto& p : im.pixels) p = static_cast<std::uint8_t>(rng());
  return im;
}

TEST(Artwork, DarkeningAndResampling) {
  std::uint8_t bytes[] = {255, 128, 100, 0};
  // The results fit a factor of 26216 / 65536, the one used in the fitting test below. It lies
  // just above 0.4: 255 gives 102, where 26214 would be cut down to 101.
  steam::darken(bytes, 4);
  EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}), (std::vector<int>{102, 51, 40, 0}));
  steam::Image dot = solid(1, 1, 9, 80, 200);
  EXPECT_EQ(steam::resize_rgb(dot, 7, 3).pixels, solid(7, 3, 9, 80, 200).pixels);
  steam::Image n = noise(37, 21);
  // Resizing to the same size must return the exact pixels, with no smoothing. A target side of 0
  // gives an empty picture.
  EXPECT_EQ(steam::resize_rgb(n, 37, 21).pixels, n.pixels);
  EXPECT_TRUE(steam::resize_rgb(n, 0, 5).pixels.empty());
}

TEST(Artwork, TheSourceIsFittedWholeOverItsDarkenedBackground) {
  // 10 × 10 into 1920 × 620: the fitted square spans columns 650 to 1269.
  steam::Image canvas = steam::fit_picture(solid(10, 10, 200, 100, 50), 1920, 620);
  auto at = [&](int x, int y) { return &canvas.pixels[(static_cast<std::size_t>(y) * 1920 + x) * 3]; };
  EXPECT_EQ(at(650, 300)[0], 200);
  EXPECT_EQ(at(1269, 300)[0], 200);
  // One column outside the fitted square. A flat colour comes through the blur unchanged, so just
  // the darkening is left: 200 becomes 80, and blue 50 becomes 20 on the other side.
  EXPECT_EQ(at(649, 300)[0], (200 * 26216) >> 16);
  EXPECT_EQ(at(1270, 0)[2], (50 * 26216) >> 16);
  // Same proportions: the source covers everything.
  steam::Image full = steam::fit_picture(solid(300, 450, 10, 20, 30), 600, 900);
  EXPECT_EQ(full.pixels, solid(600, 900, 10, 20, 30).pixels);
  steam::Image same = noise(600, 900);
  EXPECT_EQ(steam::fit_picture(same, 600, 900).pixels, same.pixels);
}

TEST(Artwork, LayoutOfTheBackgroundAndTheFittedSource) {
  struct Case {
    std::int32_t w, h, W, H;
    steam::ArtLayout expected;
  };
  // Expected values run cover, small, fit, then left and top. For 920 × 430 into 600 × 900 the
  // cover is 900 high and 920 × 900 / 430, so 1926, wide. The small size is a 24th of that, cut
  // down to 80 × 37. The fit is 600 wide and 280 high, which leaves (900 - 280) / 2 = 310 above
  // it.
  const Case cases[] = {
      {10, 10, 1920, 620, {1920, 1920, 80, 80, 620, 620, 650, 0}},
      {300, 450, 600, 900, {600, 900, 25, 37, 600, 900, 0, 0}},
      {920, 430, 600, 900, {1926, 900, 80, 37, 600, 280, 0, 310}},
      // Small sizes below 2 become 1.
      {40, 1, 40, 40, {1600, 40, 66, 1, 40, 1, 0, 19}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " into " << c.W << "x" << c.H);
    steam::ArtLayout l = steam::art_layout(c.w, c.h, c.W, c.H);
    EXPECT_EQ((std::vector<int>{l.cover_width, l.cover_height, l.small_width, l.small_height, l.fit_width,
                                l.fit_height, l.left, l.top}),
              (std::vector<int>{c.expected.cover_width, c.expected.cover_height, c.expected.small_width,
                                c.expected.small_height, c.expected.fit_width, c.expected.fit_height,
                                c.expected.left, c.expected.top}));
  }
}

TEST(Artwork, TheBackgroundIsBoxShrunkAndBlurredTwice) {
  // 48 × 24 into 48 × 48: a 96 × 48 cover blurred at 4 × 2. The left half
  // of the source is 240 and the right 0, so the small row is 240 240 0 0,
  // after one blur 240 160 80 0 and after two 200 160 80 40. Rows 0-11 show
  // the enlargement from its column 24 on, darkened.
  steam::Image source = solid(48, 24, 0, 0, 0);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) source.pixels[(static_cast<std::size_t>(y) * 48 + x) * 3] = 240;
  // The blur averages each value with its neighbours, and at the ends uses just the two values
  // that exist: (240 + 160) / 2 = 200. The enlargement blends between column centres: cover column
  // 24 lies at 24.5 / 24 - 0.5 = 0.52, between 200 and 160, which gives 179 and, darkened, 71.
  steam::Image canvas = steam::fit_picture(source, 48, 48);
  auto red = [&](int x, int y) { return int{canvas.pixels[(static_cast<std::size_t>(y) * 48 + x) * 3]}; };
  // Enlarged 179, 118 and 61 before darkening.
  EXPECT_EQ((std::vector<int>{red(0, 0), red(24, 5), red(47, 11), red(0, 47)}), (std::vector<int>{71, 47, 24, 71}));
  EXPECT_EQ(red(0, 12), 240);  // the fitted source starts at row 12
  EXPECT_EQ(red(47, 35), 0);
}

TEST(Artwork, ASliverThatWouldNeedAHugeEnlargementIsLeftOut) {
  // Covering 1920 × 620 with a 1 × 8000 source would take a height of 15,360,000 rows. An empty
  // picture stands for the refusal.
  EXPECT_TRUE(steam::fit_picture(solid(1, 8000, 1, 2, 3), 1920, 620).pixels.empty());
  std::vector<steam::ArtFile> files = steam::make_artwork_from(5, solid(40, 60, 1, 2, 3), solid(1, 8000, 4, 5, 6));
  // Only the tall cover is made; the other two would each need gigapixels.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "5p.jpg");
}

TEST(Artwork, PicturesAreJpegsOfTheirSizesAndOversizedSourcesAreRefused) {
  std::vector<steam::ArtFile> files = steam::make_artwork_from(42, solid(40, 60, 1, 2, 3), solid(90, 40, 4, 5, 6));
  ASSERT_EQ(files.size(), 3u);
  const std::pair<const char*, std::pair<int, int>> expected[] = {
      {"42p.jpg", {600, 900}}, {"42.jpg", {920, 430}}, {"42_hero.jpg", {1920, 620}}};
  for (std::size_t i = 0; i < 3; ++i) {
    // The order of the files is fixed as well as their names: tall cover, wide picture, hero. The
    // first comes from the first source and the other two from the second.
    EXPECT_EQ(files[i].name, expected[i].first);
    int w = 0, h = 0, c = 0;
    ASSERT_TRUE(stbi_info_from_memory(files[i].bytes.data(), static_cast<int>(files[i].bytes.size()), &w, &h, &c));
    EXPECT_EQ(std::make_pair(w, h), expected[i].second);
  }
  // A PNG header claiming 9000 × 10 is refused before any decoding.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x23\x28\0\0\0\x0a\x08\x02\0\0\0", 29);
  // The 29 bytes above are the signature (8), the chunk's length and type (4 each) and its header
  // data (13). These four fill the place of the checksum.
  png += std::string(4, '\0');
  EXPECT_TRUE(steam::decode_source(png).pixels.empty());
  EXPECT_TRUE(steam::decode_source("not a picture").pixels.empty());
}

// Each JPEG shows its picture as fit_picture makes it, row for row: the
// files are coded a band of rows at a time, and a band out of place shows
// here as errors far past what quality 92 leaves.
TEST(Artwork, EachJpegShowsItsPicture) {
  // Red runs from 0 to 255 across and green from 0 to 255 down, so both the column and the row can
  // be told from a pixel, while blue alternates like a chessboard. Both sides must be at least 2,
  // because of the division by w - 1 and h - 1.
  auto gradient = [](int w, int h) {
    steam::Image im{w, h, {}};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        im.pixels.insert(im.pixels.end(), {static_cast<std::uint8_t>(x * 255 / (w - 1)),
                                           static_cast<std::uint8_t>(y * 255 / (h - 1)),
                                           static_cast<std::uint8_t>((x + y) % 2 ? 200 : 40)});
    return im;
  };
  const steam::Image cover = gradient(45, 70), hero = gradient(97, 37);
  std::vector<steam::ArtFile> files = steam::make_artwork_from(3, cover, hero);
  ASSERT_EQ(files.size(), 3u);
  const std::pair<const steam::Image*, std::pair<int, int>> made[] = {
      {&cover, {600, 900}}, {&hero, {920, 430}}, {&hero, {1920, 620}}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(files[i].name);
    const auto [W, H] = made[i].second;
    const steam::Image want = steam::fit_picture(*made[i].first, W, H);
    int w = 0, h = 0, c = 0;
    // The last argument asks for three channels whatever the file holds, so that got and want
    // share the same indexing.
    stbi_uc* got = stbi_load_from_memory(files[i].bytes.data(), static_cast<int>(files[i].bytes.size()), &w, &h, &c, 3);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(std::make_pair(w, h), std::make_pair(W, H));
    // The worst row's mean error: a wrong band would be off by tens.
    double worst = 0;
    for (int y = 0; y < H; ++y) {
      long sum = 0;
      for (std::size_t k = 0; k < static_cast<std::size_t>(W) * 3; ++k) {
        const std::size_t at = static_cast<std::size_t>(y) * W * 3 + k;
        sum += std::abs(int{got[at]} - int{want.pixels[at]});
      }
      // Takes the worst row instead of the mean over the picture, where a few misplaced rows among
      // hundreds could disappear.
      worst = std::max(worst, double(sum) / (W * 3));
    }
    stbi_image_free(got);
    EXPECT_LT(worst, 4.0);
  }
}

TEST(Artwork, OneSourceServedGivesOnlyItsPictures) {
  // The second of these, the 920 × 430 JPEG, serves as the source below. The server's handler
  // refers to the vector, so it must be declared before the server and outlive it.
  std::vector<steam::ArtFile> pictures = steam::make_artwork_from(7, solid(40, 60, 1, 2, 3), solid(90, 40, 4, 5, 6));
  kit::HttpServer server([&](const kit::HttpRequest& req) {
    if (req.target.find("6b673055") != std::string::npos)
      return kit::HttpReply{200, std::string(pictures[1].bytes.begin(), pictures[1].bytes.end())};
    return kit::HttpReply{404, ""};
  });
  kit::EnvOverride art("KORVANE_STEAM_ART", server.base_url());
  // One of the two sources answers with 404, so the tall cover made from it is missing. The wide
  // picture and the hero share the source that was served, and both are still made.
  std::vector<steam::ArtFile> files = steam::make_artwork(7);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "7.jpg");
  EXPECT_EQ(files[1].name, "7_hero.jpg");
}
}  // namespace
