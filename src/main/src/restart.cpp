#include "zvk/restart.h"

#include <atomic>
#include <cstdio>

#include "platform/crash.h"
#include "platform/process.h"
#include "runtime/game_start.h"
#include "ui/services.h"

namespace zvk::restart {
namespace {
// The settings window asks (UI thread); main's end of the run and the crash
// handler act. The exchange on started keeps it to one new process.
std::atomic<bool> g_requested{false};
std::atomic<bool> g_started{false};
}  // namespace

void install(int, char**) {
  ui::set_restart_handler(request);
  platform::process::prepare_restart();
}

void request() {
  g_requested.store(true);
  runtime::request_exit();
}

void restart_now() {
  if (!g_requested.load()) return;
  if (g_started.exchange(true)) return;
  std::fprintf(stderr, "[ZVK] restarting\n");
  std::filesystem::path program = platform::process::launch_path();
  if (program.empty()) {
    std::fprintf(stderr, "Restart: couldn't find the game's exe\n");
    return;
  }
  // The arguments as the process got them, one list entry each: spaces and
  // quotes inside an argument reach the new process unchanged.
  platform::process::SpawnResult r = platform::process::spawn({program, platform::process::arguments(), {}});
  if (!r.ok) {
    std::fprintf(stderr, "Restart: couldn't start the game again (error %d)\n", r.error);
    return;
  }
  platform::process::allow_foreground(r.pid);
}

void restart_after_crash() {
  if (!g_requested.load()) return;
  if (g_started.exchange(true)) return;
  static const char kLine[] = "[ZVK] restarting\n";
  platform::crash::write_bytes(platform::crash::standard_error, kLine, sizeof kLine - 1);
  const platform::process::SpawnResult r = platform::process::restart_prepared();
  if (!r.ok) {
    static const char kFailed[] = "Restart: couldn't start the game again\n";
    platform::crash::write_bytes(platform::crash::standard_error, kFailed, sizeof kFailed - 1);
  }
}

void reset_for_tests() {
  g_requested.store(false);
  g_started.store(false);
}
}  // namespace zvk::restart
