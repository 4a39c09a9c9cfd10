#include <gtest/gtest.h>

#include <SDL2/SDL_gamecontroller.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zvk/virtual_pad.h"

namespace {
using zvk::virtual_pad::PadScript;
using zvk::virtual_pad::Press;

constexpr std::int64_t ms = 1'000'000;
constexpr int down_button = SDL_CONTROLLER_BUTTON_DPAD_DOWN, a_button = SDL_CONTROLLER_BUTTON_A;

// Every press the script gives, with its time, polled every millisecond.
std::vector<std::pair<std::int64_t, Press>> run(PadScript& script, std::int64_t from_ms, std::int64_t to_ms) {
  std::vector<std::pair<std::int64_t, Press>> seen;
  for (std::int64_t t = from_ms; t <= to_ms; ++t)
    for (const Press& p : script.due(t * ms)) seen.emplace_back(t, p);
  return seen;
}

TEST(PadScript, PressesAreHeldThenSpacedAndWaitsPause) {
  PadScript script;
  EXPECT_TRUE(script.feed("dpdown\n# a comment\n\n  dpdown \r\nwait 1000\na\n").empty());
  const std::vector<std::pair<std::int64_t, Press>> expected = {
      {10, {down_button, true}},  {110, {down_button, false}}, {310, {down_button, true}},
      {410, {down_button, false}}, {1610, {a_button, true}},   {1710, {a_button, false}},
  };
  EXPECT_EQ(run(script, 10, 3000), expected);
  EXPECT_TRUE(script.idle());
}

TEST(PadScript, FollowsTheFileAsItGrows) {
  PadScript script;
  // The last line is still being written: it waits for its end.
  script.feed("a\ndpd");
  EXPECT_EQ(run(script, 0, 1000).size(), 2u);
  script.feed("a\ndpdown\n");
  // Steps added after the script ran dry start when they arrive, and lines
  // already taken are not pressed again.
  const std::vector<std::pair<std::int64_t, Press>> later = {{2000, {down_button, true}}, {2100, {down_button, false}}};
  EXPECT_EQ(run(script, 2000, 3000), later);
}

TEST(PadScript, AStallKeepsPressAndReleaseApart) {
  PadScript script;
  script.feed("a\na\n");
  ASSERT_EQ(script.due(0).size(), 1u);
  // Seconds without a poll: the release comes alone, the next press after it.
  EXPECT_EQ(script.due(5000 * ms), (std::vector<Press>{{a_button, false}}));
  EXPECT_EQ(script.due(5000 * ms), std::vector<Press>{});
  EXPECT_EQ(script.due(5300 * ms), (std::vector<Press>{{a_button, true}}));
}

TEST(PadScript, RefusesLinesThatNameNoButtonOrWait) {
  PadScript script;
  const std::vector<std::string> refused = script.feed("jump\nwait\nwait -5\nwait 2s\nb\n");
  EXPECT_EQ(refused, (std::vector<std::string>{"jump", "wait", "wait -5", "wait 2s"}));
  EXPECT_EQ(run(script, 0, 1000).size(), 2u);  // b alone
}

}  // namespace
