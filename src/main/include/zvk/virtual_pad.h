#pragma once
// A controller that exists only for test runs: when ZVK_PAD_SCRIPT names a
// press script, an SDL virtual game controller is attached and presses its
// buttons as the script says. Without the variable nothing is attached.
//
// The script holds one step a line: an SDL game-controller button name
// ("a", "b", "dpdown", "rightshoulder", ...) is pressed and released, and
// "wait MS" pauses. Blank lines and lines starting with "#" are skipped. The
// file is followed while the program runs, so a test may add steps after it
// has looked at the window.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::virtual_pad {

// One change of a button's state.
struct Press {
  int button = 0;
  bool down = false;
  bool operator==(const Press&) const = default;
};

// The script's steps turned into presses over time (names are SDL's own,
// read without SDL started).
class PadScript {
 public:
  static constexpr std::int64_t hold_ns = 100'000'000;  // down to up
  static constexpr std::int64_t gap_ns = 300'000'000;   // down to the next step

  // Takes the script's text from its start, as far as it is written: lines
  // already taken are skipped, an unfinished last line waits for its end.
  // Gives the lines that name no button and no wait.
  std::vector<std::string> feed(std::string_view whole_text);
  // The presses due at `now_ns` (monotonic), in order.
  std::vector<Press> due(std::int64_t now_ns);
  bool idle() const { return steps_.empty() && !holding_; }

 private:
  struct Step {
    int button = -1;          // -1: a wait
    std::int64_t wait_ns = 0;
  };
  std::size_t taken_ = 0;     // bytes of the text already made into steps
  std::deque<Step> steps_;
  std::int64_t next_ns_ = 0;  // when the next step may start
  bool holding_ = false;
  int held_button_ = 0;
  std::int64_t release_ns_ = 0;
};

// Main thread, after SDL's joystick part started: attaches the controller
// when the variable names a script.
void attach_from_environment();
// Main thread, on every pump of the window's events: follows the script and
// sets the buttons; SDL sends their events on its next poll.
void pump();

}  // namespace zvk::virtual_pad
