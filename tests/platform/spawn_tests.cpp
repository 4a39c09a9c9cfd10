/*
 * Starts processes through platform::process::spawn and checks what the child received, how a
 * failed start is reported and when a pid counts as alive. Two cases run a probe program that
 * writes its arguments, variables and open descriptors to a report in a temporary folder. The
 * child must be waited for before that report is read, or it may be missing or half written.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/build_path.h"
#include "kit/temp_folder.h"
#include "platform/process.h"

namespace {
using platform::process::SpawnRequest;
using platform::process::SpawnResult;

// Reaps the child, so a pid can be waited for once. A child ended by a signal and a failed waitpid
// both give -1, which no exit status (0 to 255) can equal.
int wait_exit(std::int64_t pid) {
  int status = 0;
  if (waitpid(static_cast<pid_t>(pid), &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A final newline adds no empty item, but an empty line inside the text is kept: "a\n\nb\n" gives
// "a", "", "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}
}  // namespace

TEST(Spawn, ArgumentsArriveExactlyWithoutAShell) {
  kit::TempFolder dir;
  // A shell would split, unquote or drop several of these. The substitution would also leave a
  // file behind, which the last check looks for.
  const std::vector<std::string> tricky = {
      "plain", "two words", "\"quoted\"", "it's", "", "$(touch " + (dir / "shell_ran").string() + ")",
      "a;b|c&d", "back\\slash", "--rom=C:\\Games\\Grael Skarnel.z64"};
  SpawnRequest req;
  req.program = kit::build_path(ZVK_SPAWN_PROBE);
  req.args.push_back((dir / "report").string());
  req.args.insert(req.args.end(), tricky.begin(), tricky.end());
  SpawnResult r = platform::process::spawn(req);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(wait_exit(r.pid), 0);
  std::vector<std::string> expected;
  for (const std::string& a : tricky) expected.push_back("arg:" + a);
  std::vector<std::string> got;
  // The probe may also report variables and descriptors, so other lines are left out of the
  // comparison.
  for (const std::string& l : lines_of(kit::read_file(dir / "report")))
    if (l.rfind("arg:", 0) == 0) got.push_back(l);
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(std::filesystem::exists(dir / "shell_ran"));
}

TEST(Spawn, ChildGetsNoExtraDescriptorsAndLosesNamedVariables) {
  kit::TempFolder dir;
  kit::EnvOverride keep("ZVK_PROBE_KEEP", "kept");
  kit::EnvOverride drop("ZVK_PROBE_DROP", "dropped");
  // Opened without close-on-exec, as a library might leave one.
  int leaked = open((dir / "leak").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(leaked, 0);
  SpawnRequest req{kit::build_path(ZVK_SPAWN_PROBE), {(dir / "report").string()}, {"ZVK_PROBE_DROP"}};
  SpawnResult r = platform::process::spawn(req);
  // Closed after the spawn, so the descriptor is still open in the parent when the child starts.
  close(leaked);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(wait_exit(r.pid), 0);
  std::vector<std::string> lines = lines_of(kit::read_file(dir / "report"));
  // The whole report is compared, so one "fd:" line or the dropped variable would fail it.
  EXPECT_EQ(lines, std::vector<std::string>{"env:ZVK_PROBE_KEEP=kept"});
}

TEST(Spawn, MissingProgramFailsWithItsError) {
  SpawnResult r = platform::process::spawn({"/nonexistent/zvk", {}, {}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ENOENT);
}

TEST(Spawn, HookTakesTheRequestInsteadOfStartingAProcess) {
  std::vector<SpawnRequest> seen;
  platform::process::set_spawn_hook([&](const SpawnRequest& req) {
    seen.push_back(req);
    return SpawnResult{true, 0, 4242};
  });
  SpawnResult r = platform::process::spawn({"/bin/false", {"x y"}, {}});
  // The hook holds a reference to the local `seen` and would also swallow the spawns of later
  // tests.
  platform::process::set_spawn_hook(nullptr);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.pid, 4242);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args, std::vector<std::string>{"x y"});
}

TEST(Process, AliveSeesOwnProcessAndNotAnEndedChild) {
  EXPECT_TRUE(platform::process::alive(getpid()));
  SpawnResult r = platform::process::spawn({"/bin/true", {}, {}});
  ASSERT_TRUE(r.ok);
  // Reaped first: until then an ended child keeps its pid as a zombie.
  ASSERT_EQ(wait_exit(r.pid), 0);
  EXPECT_FALSE(platform::process::alive(r.pid));
  EXPECT_FALSE(platform::process::alive(0));
}
