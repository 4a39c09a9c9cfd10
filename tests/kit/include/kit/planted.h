#pragma once
// What a stranger may leave at a name the program writes through before it
// writes (a "<file>.temp", a recording's path), and a way to run the write
// where a hang shows as a failure instead of holding the test program.
#include <filesystem>
#include <functional>
#include <string>

namespace kit {
// A named pipe nobody reads (opening it for writing would wait for ever), a
// folder with something in it, or a link to a file outside the folder the
// program writes to.
enum class Planted { Fifo, Folder, Link };
inline constexpr Planted kPlantedKinds[] = {Planted::Fifo, Planted::Folder, Planted::Link};
const char* name_of(Planted kind);
// Replaces whatever is at p; a link leads to `victim`, which is made
// holding kVictimBytes.
inline constexpr const char* kVictimBytes = "the victim's own bytes";
void plant(const std::filesystem::path& p, Planted kind, const std::filesystem::path& victim);

struct ChildRun {
  bool ended = false;  // within the time given, and by returning
  int exit_code = -1;  // the step's result: 0 for true
  std::string err;     // everything it wrote to standard error
};
// Runs `step` in a forked child with `seconds` to end; a child still
// running then is killed. The child's memory is its own: what it did shows
// in the files, its result and its standard error.
ChildRun run_in_child(int seconds, const std::function<bool()>& step);

// Plants each kind in turn at `name` and runs `write` (true when it wrote)
// in a child, checking what every writer owes: it ends within seconds,
// writes nothing through the link, says so in a line holding `named`, and
// leaves a folder's contents alone. At a name of the program's own a pipe
// or link gives way and the write succeeds, a folder makes it fail; at a
// user's name each is refused and stays. `after` adds the caller's checks,
// before the planted thing is removed for the next kind.
enum class Whose { Program, User };
void check_planted_kinds(const std::filesystem::path& name, Whose whose, const std::string& named,
                         const std::function<bool()>& write,
                         const std::function<void(Planted, const ChildRun&)>& after = {});
}  // namespace kit
