#include "mod_install_journal.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/process.h"
#include "platform/safe_write.h"
#include "runtime/config/safe_write.h"
#include "runtime/game_registry.h"

namespace runtime::mods {
namespace fs = std::filesystem;
namespace {

constexpr const char* kStagedEnd = ".zvk-staged";
constexpr const char* kBackupEnd = ".zvk-backup";
constexpr std::size_t kTokenDigits = 16;

const char* ending(InstallFileKind kind) { return kind == InstallFileKind::Staged ? kStagedEnd : kBackupEnd; }

// Random, and mixed with the process id: a process forked from another
// carries on its generator's state, and the two must not make one name.
std::string token() {
  static std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t bits = random() ^ (static_cast<std::uint64_t>(platform::process::current_pid()) * 0x9E3779B97F4A7C15ull);
  std::string s(kTokenDigits, '0');
  for (char& c : s) {
    c = kHex[bits & 15];
    bits >>= 4;
  }
  return s;
}

bool parse(const std::string& text, std::vector<JournalEntry>& out) {
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("files") || !doc["files"].is_array()) return false;
  out.clear();
  for (const nlohmann::json& f : doc["files"]) {
    if (!f.is_object() || !f.contains("pid") || !f["pid"].is_number_integer() || !f.contains("name") ||
        !f["name"].is_string() || !f.contains("target") || !f["target"].is_string())
      continue;  // an entry of another shape names nothing this program made
    out.push_back({f["pid"].get<std::int64_t>(), f["name"].get<std::string>(), f["target"].get<std::string>()});
  }
  return true;
}

}  // namespace

fs::path install_file_name(const fs::path& target, InstallFileKind kind) {
  static std::mutex random_mutex;
  std::lock_guard lock(random_mutex);
  return target.parent_path() / fs::path(u8"." + target.filename().u8string() + u8"." +
                                         fs::path(token()).u8string() + fs::path(ending(kind)).u8string());
}

bool is_install_file_name(const std::string& name, InstallFileKind& kind) {
  for (InstallFileKind k : {InstallFileKind::Staged, InstallFileKind::Backup}) {
    const std::string end = ending(k);
    // "." target "." token end, the target at least one byte long.
    if (name.size() < 1 + 1 + 1 + kTokenDigits + end.size() || name.front() != '.' || !name.ends_with(end)) continue;
    const std::size_t dot = name.size() - end.size() - kTokenDigits - 1;
    if (name[dot] != '.') continue;
    const std::string digits = name.substr(dot + 1, kTokenDigits);
    if (digits.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    kind = k;
    return true;
  }
  return false;
}

fs::path journal_path() { return data_folder() / "mod_installs.json"; }

std::vector<JournalEntry> read_journal() {
  std::vector<JournalEntry> entries;
  std::string text;
  if (read_whole_file(journal_path(), text) && parse(text, entries)) return entries;
  if (read_whole_file(bak_path(journal_path()), text) && parse(text, entries)) return entries;
  return {};
}

bool write_journal(const std::vector<JournalEntry>& entries) {
  nlohmann::json files = nlohmann::json::array();
  for (const JournalEntry& e : entries) files.push_back({{"pid", e.pid}, {"name", e.name}, {"target", e.target}});
  // Through the safe write itself, not the player's-file form: a failure is
  // the install's to report (it then makes nothing), not a file to save again.
  int error = 0;
  platform::fs::CommitStep failed = platform::fs::CommitStep::None;
  if (platform::fs::safe_write(journal_path(), nlohmann::json{{"files", files}}.dump(1) + "\n", &error, &failed))
    return true;
  std::fprintf(stderr, "[ZVK] The record of mod installs %s could not be written: %s\n", journal_path().string().c_str(),
               platform::error_text(error).c_str());
  return false;
}

bool journal_add(const std::vector<JournalEntry>& added) {
  if (added.empty()) return true;
  std::vector<JournalEntry> entries = read_journal();
  entries.insert(entries.end(), added.begin(), added.end());
  return write_journal(entries);
}

void journal_drop(const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::vector<JournalEntry> entries = read_journal();
  const std::set<std::string> gone(names.begin(), names.end());
  const auto kept = std::remove_if(entries.begin(), entries.end(), [&](const JournalEntry& e) { return gone.count(e.name) != 0; });
  if (kept == entries.end()) return;
  entries.erase(kept, entries.end());
  (void)write_journal(entries);  // a record left over names a file that is gone: the next scan drops it
}

}  // namespace runtime::mods
