/*
 * Starts child processes with posix_spawn, either at once from a request or from a restart
 * prepared in advance, so that little work is left when it is needed. Both ways share the child's
 * signal and descriptor setup, the environment filter and the conversion of the return code.
 * prepare_restart must have finished before restart_prepared, which reads the shared g_restart
 * without a lock. An installed hook replaces spawn but not the prepared restart.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "process_state.h"

extern char** environ;

namespace platform::detail {
// The caller owns both objects and destroys them after the last spawn that uses them. Closing from
// descriptor 3 up leaves the child only standard input, output and error.
void init_child_spawn(posix_spawn_file_actions_t* actions, posix_spawnattr_t* attr) {
  posix_spawn_file_actions_init(actions);
  posix_spawnattr_init(attr);
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  // The crash handler's signals and the ignored SIGPIPE go back to their
  // defaults; no thread's blocked signals carry over.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(attr, &none);
  // Without these flags posix_spawn ignores both signal sets above.
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}
}  // namespace platform::detail

namespace platform::process {
namespace {
std::mutex g_hook_mutex;
std::function<SpawnResult(const SpawnRequest&)> g_hook;

// posix_spawn returns its error number instead of setting errno, so rc goes straight into the
// result.
SpawnResult result_of(int rc, pid_t pid) {
  SpawnResult result;
  if (rc != 0) {
    result.error = rc;
    return result;
  }
  result.ok = true;
  result.pid = pid;
  return result;
}

// The '=' test demands a whole name: HOME matches "HOME=/root" but not "HOMEDIR=/x".
bool named_in(const char* entry, const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    if (std::strncmp(entry, n.c_str(), n.size()) == 0 && entry[n.size()] == '=') return true;
  }
  return false;
}
}  // namespace

void set_spawn_hook(std::function<SpawnResult(const SpawnRequest&)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(hook);
}

SpawnResult spawn(const SpawnRequest& request) {
  {
    std::function<SpawnResult(const SpawnRequest&)> hook;
    {
      std::lock_guard lock(g_hook_mutex);
      // Copied so the hook runs without the lock and may call spawn or set_spawn_hook itself.
      hook = g_hook;
    }
    if (hook) return hook(request);
  }
  std::string program = request.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  // argv needs writable strings, hence the copy. It points into program and args, so neither may
  // change before posix_spawn returns.
  std::vector<std::string> args = request.args;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A filtered copy instead of unsetenv: other threads may read the
  // environment while we build it.
  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!named_in(*e, request.unset_env)) envp.push_back(*e);
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  detail::init_child_spawn(&actions, &attr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return result_of(rc, pid);
}

namespace {
// The prepared restart. Filled only by prepare_restart, read by the handler.
struct PreparedRestart {
  std::string program;
  // argv and envp point into these strings, so any change here means rebuilding both.
  std::vector<std::string> texts;  // argv, then environment entries
  std::vector<char*> argv, envp;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool ready = false;
};
PreparedRestart g_restart;
}  // namespace

void prepare_restart(const SpawnRequest& request) {
  PreparedRestart& r = g_restart;
  // A repeated call must destroy the old spawn objects before init_child_spawn sets them up again.
  if (r.ready) {
    r.ready = false;
    posix_spawnattr_destroy(&r.attr);
    posix_spawn_file_actions_destroy(&r.actions);
  }
  r.program = request.program.string();
  r.texts.clear();
  r.texts.push_back(r.program);
  for (const std::string& a : request.args) r.texts.push_back(a);
  const std::size_t arg_count = r.texts.size();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (!named_in(*e, request.unset_env)) r.texts.emplace_back(*e);
  r.argv.clear();
  r.envp.clear();
  // Pointers are taken only once texts is complete, since growth could move the strings. With a
  // program and two arguments arg_count is 3: entries 0 to 2 go to argv, the rest to envp.
  for (std::size_t i = 0; i < r.texts.size(); ++i) (i < arg_count ? r.argv : r.envp).push_back(r.texts[i].data());
  r.argv.push_back(nullptr);
  r.envp.push_back(nullptr);
  detail::init_child_spawn(&r.actions, &r.attr);
  r.ready = true;
}

void prepare_restart() { prepare_restart({launch_path(), arguments(), {}}); }

SpawnResult restart_prepared() {
  SpawnResult result;
  PreparedRestart& r = g_restart;
  if (!r.ready || r.program.empty()) {
    result.error = ENOENT;
    return result;
  }
  // glibc's posix_spawn starts the child with clone and a stack of its own
  // from mmap: no allocator, no fork handlers, nothing a crashed thread may
  // hold.
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, r.program.c_str(), &r.actions, &r.attr, r.argv.data(), r.envp.data());
  return result_of(rc, pid);
}

bool allow_foreground(std::int64_t) { return true; }

// Signal 0 delivers nothing and only checks that the process exists; EPERM means it does but may
// not be signalled. Zero and negative values would address process groups, so they are refused. An
// exited child not yet waited for still counts as alive.
bool alive(std::int64_t pid) {
  if (pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::int64_t current_pid() { return getpid(); }
}  // namespace platform::process
