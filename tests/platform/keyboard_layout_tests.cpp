// What a layout has at keys that type nothing by themselves, read from a
// private X server of its own (the suite's process alone sees it), its
// layout set as a player sets theirs. The server keeps it between clients
// (-noreset), as a desktop does.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/keyboard_layout.h"

extern char** environ;

namespace {

using platform::keyboard::KeyLabel;

// Runs a program found through PATH and waits for it. Returns its exit code, or -1 if it could not
// be started or waited for, or was ended by a signal. The arguments are taken by value because
// argv needs writable strings that outlive the spawn.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class KeyboardLayout : public ::testing::Test {
 protected:
  // Starts one server for the whole suite. Xvfb picks a free display and writes its number and a
  // newline to the inherited pipe end, so reading "99" gives ":99". That read also waits until the
  // server has got this far.
  static void SetUpTestSuite() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-noreset", "-screen", "0", "64x64x24"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&server, "Xvfb", nullptr, nullptr, argv.data(), environ), 0);
    // The server must hold the only write end: with this copy open, a server that died before
    // answering would leave the read below waiting forever instead of meeting the end of the pipe.
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
    display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
  }
  static void TearDownTestSuite() {
    // Process 0 would mean the test's own process group to kill(), so nothing is signalled when no
    // server was started.
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
  }
  // Sets the server's layout, then drops the labels already read; without the second step
  // key_label() would go on answering for the previous layout.
  static void use(const std::string& layout) {
    ASSERT_EQ(run({"setxkbmap", "-display", display, "-layout", layout}), 0) << layout;
    platform::keyboard::layout_changed();
  }
  static inline pid_t server = 0;
  static inline std::string display;
};

// SDL scancodes: they name a position by its US key, whatever the layout puts there.
constexpr int kEquals = 46, kGrave = 53, kLeftBracket = 47, kSemicolon = 51, kA = 4, kReturn = 40;

TEST_F(KeyboardLayout, DeadKeysGiveTheirAccentAndKeysWithoutACharacterTheirName) {
  struct Case {
    const char* layout;
    int scancode;
    KeyLabel::Kind kind;
    char32_t accent;
    const char* name;
  };
  // A Dead row has an accent and no name, a Named row the reverse, and a Plain row neither.
  // kEquals appears under both de and us, to show that the answer comes from the layout and not
  // from the position.
  const Case cases[] = {
      {"de", kEquals, KeyLabel::Kind::Dead, 0x00B4, ""},  // ´ where the US keyboard has =
      {"de", kGrave, KeyLabel::Kind::Dead, U'^', ""},
      {"de", kA, KeyLabel::Kind::Plain, 0, ""},  // types a: SDL's key code says so
      {"fr", kLeftBracket, KeyLabel::Kind::Dead, U'^', ""},
      {"gr", kSemicolon, KeyLabel::Kind::Dead, 0x00B4, ""},  // the Greek accent key
      {"jp", kGrave, KeyLabel::Kind::Named, 0, "Zenkaku/Hankaku"},
      {"us", kEquals, KeyLabel::Kind::Plain, 0, ""},
      {"us", kReturn, KeyLabel::Kind::Plain, 0, ""},  // outside the main block: SDL names it
  };
  for (const Case& c : cases) {
    use(c.layout);
    const KeyLabel label = platform::keyboard::key_label(c.scancode);
    EXPECT_EQ(label.kind, c.kind) << c.layout << " " << c.scancode;
    EXPECT_EQ(label.accent, c.accent) << c.layout << " " << c.scancode;
    EXPECT_EQ(label.name, c.name) << c.layout << " " << c.scancode;
  }
}

TEST_F(KeyboardLayout, ALayoutSwitchIsSeenOnlyOnceItIsSaid) {
  use("de");
  EXPECT_EQ(platform::keyboard::key_label(kEquals).kind, KeyLabel::Kind::Dead);
  // Calls setxkbmap directly, since use() would also announce the change. The key_label() call
  // before it matters too: it makes the German labels the ones being kept.
  ASSERT_EQ(run({"setxkbmap", "-display", display, "-layout", "us"}), 0);
  EXPECT_EQ(platform::keyboard::key_label(kEquals).kind, KeyLabel::Kind::Dead) << "read once, kept";
  platform::keyboard::layout_changed();
  EXPECT_EQ(platform::keyboard::key_label(kEquals).kind, KeyLabel::Kind::Plain);
}

TEST_F(KeyboardLayout, WithNoDisplayNoKeyHasALabel) {
  // With German labels the key is Dead, so Plain further down can't be a leftover from this
  // layout.
  use("de");
  const std::string kept = display;
  setenv("DISPLAY", ":999999", 1);
  platform::keyboard::layout_changed();
  EXPECT_EQ(platform::keyboard::key_label(kEquals).kind, KeyLabel::Kind::Plain);
  // The environment belongs to the whole process, so later tests need the real display back. They
  // begin with use(), which makes the labels be read again.
  setenv("DISPLAY", kept.c_str(), 1);
}

}  // namespace
