/*
 * Finds the Steam folder that has user accounts and tells whether the client is running. The
 * folder search walks candidate paths in order, the registry's first and the platform's defaults
 * after it, and stops at the first with at least one account. The running check rests on the
 * process id Steam keeps in the registry, and the exit request polls that same check.
 */
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/time.h"
#include "zvk/steam.h"

namespace zvk::steam {
namespace {
// Only digits pass, and "0" is refused, so "12345" is an account while "anonymous" and an empty
// name are not.
bool is_account_name(const std::string& name) {
  if (name.empty() || name == "0") return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  return true;
}

// The account folders of one candidate; a listing that fails part-way
// skips the candidate with one line instead of ending the program.
std::optional<SteamFolders> accounts_in(const std::filesystem::path& candidate) {
  std::error_code ec;
  std::filesystem::path userdata = candidate / "userdata";
  if (!std::filesystem::is_directory(userdata, ec)) return std::nullopt;
  SteamFolders found;
  found.root = std::filesystem::canonical(candidate, ec);
  if (ec) found.root = candidate;
  try {
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(userdata)) {
      // is_directory() and the iterator's step can both throw here, which is why the loop sits
      // inside the try.
      std::string name = entry.path().filename().string();
      if (is_account_name(name) && entry.is_directory()) found.accounts.push_back(name);
    }
  } catch (const std::filesystem::filesystem_error& e) {
    std::fprintf(stderr, "[ZVK] Couldn't list Steam's accounts in %s: %s\n", userdata.string().c_str(),
                 e.code().message().c_str());
    return std::nullopt;
  }
  if (found.accounts.empty()) return std::nullopt;
  return found;
}

// A missing value and a pid of 0 both count as not running.
bool client_alive() {
  std::optional<std::uint32_t> pid = platform::registry::user_u32("Software\\Valve\\Steam\\ActiveProcess", "pid");
  return pid && *pid != 0 && platform::process::alive(*pid);
}
}  // namespace

std::optional<SteamFolders> steam_folder() {
  std::vector<std::filesystem::path> candidates;
  if (std::optional<std::string> path = platform::registry::user_string("Software\\Valve\\Steam", "SteamPath");
      path && !path->empty() && path->size() < 1024)
    candidates.emplace_back(*path);
  for (const std::filesystem::path& p : platform::steam::default_folders()) candidates.push_back(p);
  for (const std::filesystem::path& candidate : candidates)
    if (std::optional<SteamFolders> found = accounts_in(candidate)) return found;
  return std::nullopt;
}

bool running_under_steam() { return std::getenv("SteamGameId") != nullptr || std::getenv("SteamAppId") != nullptr; }

bool steam_running() { return client_alive(); }

// Polls four times a second, so 10 seconds means at most 40 looks. With zero or less the request
// is still sent, but nothing is waited for and the answer is false.
bool exit_steam(int seconds) {
  platform::shell::open_url("steam://exit");
  if (seconds <= 0) return false;
  for (int poll = 0; poll < seconds * 4; ++poll) {
    platform::time::sleep_ms(250);
    if (!client_alive()) {
      // The client writes its files on the way out; give it time to finish.
      platform::time::sleep_ms(2000);
      return true;
    }
  }
  return false;
}

void open_steam() { platform::shell::open_url("steam://open/games"); }
}  // namespace zvk::steam
