#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
namespace platform::process {
std::filesystem::path executable_path();
// $APPIMAGE when set, else executable_path().
std::filesystem::path launch_path();
// argv[1..] as given to platform::init.
const std::vector<std::string>& arguments();

// A new process from an argument list (never a shell string): argv is
// {program, args...}; it inherits no descriptor beyond the three standard
// streams, and the environment minus the variables named in unset_env.
struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> args, unset_env;
};
struct SpawnResult {
  bool ok = false;
  int error = 0;  // errno when not ok
  std::int64_t pid = 0;
};
SpawnResult spawn(const SpawnRequest& request);
// Tests: every spawn goes to the hook instead (empty: the real one).
void set_spawn_hook(std::function<SpawnResult(const SpawnRequest&)> hook);

// The restart that a crash handler may need, built while nothing is wrong:
// its argument and environment copies and spawn attributes are allocated
// here, so restart_prepared allocates nothing, takes no lock and is safe in
// a signal handler (it ignores the spawn hook). Without an argument it is
// launch_path() with arguments(). Preparing again replaces the last one;
// call it before the threads that may crash start, not while one could.
void prepare_restart();
void prepare_restart(const SpawnRequest& request);
SpawnResult restart_prepared();
// Lets the new process take the foreground; the window manager decides here.
bool allow_foreground(std::int64_t pid);
bool alive(std::int64_t pid);
std::int64_t current_pid();

[[noreturn]] void terminate_now(int status);
}  // namespace platform::process
