#include "mod_install_journal.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <span>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/file_lock.h"
#include "platform/input_file.h"
#include "platform/process.h"
#include "platform/safe_write.h"
#include "runtime/config/safe_write.h"
#include "runtime/game_registry.h"
#include "runtime/mods.h"

namespace runtime::mods {
namespace fs = std::filesystem;
namespace {

constexpr const char* kStagedEnd = ".zvk-staged";
constexpr const char* kBackupEnd = ".zvk-backup";
constexpr const char* kLockStart = "mod_installs.";
constexpr const char* kLockEnd = ".lock";
constexpr std::size_t kTokenDigits = 16;
// No record the installer writes comes near this; a longer object in a
// damaged journal is no record of ours.
constexpr std::size_t kMaxRecordBytes = 8192;

const char* ending(InstallFileKind kind) { return kind == InstallFileKind::Staged ? kStagedEnd : kBackupEnd; }

bool is_token(std::string_view s) {
  return s.size() == kTokenDigits && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Random, and mixed with the process id: a process forked from another
// carries on its generator's state, and the two must not make one name.
std::string token() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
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

bool record_from(const nlohmann::json& f, JournalEntry& out) {
  if (!f.is_object() || !f.contains("pid") || !f["pid"].is_number_integer() || !f.contains("name") ||
      !f["name"].is_string() || !f.contains("target") || !f["target"].is_string())
    return false;  // an entry of another shape names nothing this program made
  out = {f["pid"].get<std::int64_t>(), f["name"].get<std::string>(), f["target"].get<std::string>(), {}};
  if (f.contains("owner") && f["owner"].is_string()) out.owner = f["owner"].get<std::string>();
  return true;
}

bool parse(const std::string& text, std::vector<JournalEntry>& out) {
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("files") || !doc["files"].is_array()) return false;
  out.clear();
  for (const nlohmann::json& f : doc["files"]) {
    JournalEntry e;
    if (record_from(f, e)) out.push_back(std::move(e));
  }
  return true;
}

// Every whole record in a journal that no longer parses (cut short, written
// over in part, grown past what a start reads): each flat object of the
// record's shape, found in one pass over the file in pieces, whatever its
// size. Only records of files still in the mods folder are kept, so what is
// held stays in line with that folder.
void salvage(const fs::path& path, std::vector<JournalEntry>& out) {
  platform::fs::InputFile in;
  if (!in.open(path)) return;
  const fs::path folder = mods_folder_path();
  std::vector<std::byte> piece(64 * 1024);
  std::string object;
  bool open = false, quoted = false, escaped = false;
  auto finish = [&] {
    const nlohmann::json f = nlohmann::json::parse(object, nullptr, false);
    JournalEntry e;
    InstallFileKind kind;
    std::error_code ec;
    if (record_from(f, e) && is_install_file_name(e.name, kind) && e.name.find('/') == std::string::npos &&
        fs::symlink_status(folder / e.name, ec).type() != fs::file_type::not_found)
      out.push_back(std::move(e));
  };
  for (std::int64_t at = 0;;) {
    const std::size_t n = in.read_at(at, piece);
    if (n == 0) break;
    at += static_cast<std::int64_t>(n);
    for (std::size_t i = 0; i < n; ++i) {
      const char c = static_cast<char>(piece[i]);
      if (open) {
        object += c;
        if (object.size() > kMaxRecordBytes) open = false;
      }
      if (quoted) {
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') quoted = false;
        continue;
      }
      if (c == '"') {
        quoted = open;  // outside an object a quote starts nothing we read
      } else if (c == '{') {
        open = true;
        object = "{";
      } else if (c == '}' && open) {
        open = false;
        finish();
      }
    }
  }
}

void add_missing(std::vector<JournalEntry>& into, const std::vector<JournalEntry>& from) {
  std::set<std::string> names;
  for (const JournalEntry& e : into) names.insert(e.name);
  for (const JournalEntry& e : from)
    if (names.insert(e.name).second) into.push_back(e);
}

fs::path lock_path(const std::string& owner) { return data_folder() / (kLockStart + owner + kLockEnd); }

// This process's lock: its token, the pid it was made in, the lock held.
struct InstallerLock {
  std::mutex mutex;
  std::int64_t pid = 0;
  std::string owner;
  std::unique_ptr<platform::fs::FileLock> lock;
};
InstallerLock& installer() {
  static InstallerLock* held = new InstallerLock;  // held until the process ends, past static destructors
  return *held;
}

}  // namespace

fs::path install_file_name(const fs::path& target, InstallFileKind kind) {
  return target.parent_path() / ("." + token() + ending(kind));
}

bool is_install_file_name(const std::string& name, InstallFileKind& kind) {
  for (InstallFileKind k : {InstallFileKind::Staged, InstallFileKind::Backup}) {
    const std::string end = ending(k);
    if (name.size() < 1 + kTokenDigits + end.size() || name.front() != '.' || !name.ends_with(end)) continue;
    // "." token end, or an older build's "." target "." token end.
    const std::size_t digits = name.size() - end.size() - kTokenDigits;
    if (!is_token(std::string_view(name).substr(digits, kTokenDigits))) continue;
    if (digits != 1 && (digits < 3 || name[digits - 1] != '.')) continue;
    kind = k;
    return true;
  }
  return false;
}

bool install_file_of(const std::string& name, const std::string& target, InstallFileKind& kind) {
  if (!is_install_file_name(name, kind)) return false;
  return name.size() == 1 + kTokenDigits + std::string_view(ending(kind)).size() || name.starts_with("." + target + ".");
}

const std::string& installer_lock() {
  InstallerLock& me = installer();
  std::lock_guard guard(me.mutex);
  const std::int64_t pid = platform::process::current_pid();
  if (me.pid == pid && me.lock && me.lock->held()) return me.owner;
  // A forked child shares its parent's lock: it takes one of its own, and
  // leaves the parent's (the parent still holds it).
  me.lock.reset();
  me.owner.clear();
  me.pid = pid;
  auto lock = std::make_unique<platform::fs::FileLock>();
  const std::string owner = token();
  if (lock->create(lock_path(owner))) {
    me.lock = std::move(lock);
    me.owner = owner;
  } else {
    std::fprintf(stderr, "[ZVK] The lock of mod installs %s could not be made: %s\n",
                 lock_path(owner).string().c_str(), platform::error_text(lock->error()).c_str());
  }
  return me.owner;
}

std::string own_installer_lock() {
  InstallerLock& me = installer();
  std::lock_guard guard(me.mutex);
  return me.pid == platform::process::current_pid() ? me.owner : std::string();
}

bool installer_alive(const std::string& owner) {
  if (!is_token(owner)) return false;
  platform::fs::FileLock probe;
  return probe.take_if_free(lock_path(owner)) == platform::fs::FileLock::Probe::Held;
}

void sweep_installer_locks(const std::vector<JournalEntry>& kept) {
  std::set<std::string> named;
  for (const JournalEntry& e : kept) named.insert(e.owner);
  const std::string own = own_installer_lock();
  std::error_code ec;
  for (fs::directory_iterator it(data_folder(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kLockStart) || !name.ends_with(kLockEnd)) continue;
    const std::string owner = name.substr(std::string(kLockStart).size(), kTokenDigits);
    if (name.size() != std::string(kLockStart).size() + kTokenDigits + std::string(kLockEnd).size() ||
        !is_token(owner) || owner == own || named.count(owner) != 0)
      continue;
    platform::fs::FileLock probe;
    // Deleted while held here: whoever opened it meanwhile finds a lock
    // nobody can hold again, which is what it is.
    if (probe.take_if_free(it->path()) == platform::fs::FileLock::Probe::Taken) {
      std::error_code gone;
      fs::remove(it->path(), gone);
    }
  }
}

fs::path journal_path() { return data_folder() / "mod_installs.json"; }

std::vector<JournalEntry> read_journal(bool* damaged) {
  if (damaged != nullptr) *damaged = false;
  std::vector<JournalEntry> entries;
  std::string text;
  const fs::path path = journal_path();
  const platform::fs::FileStatus status = platform::fs::file_status(path);
  if (status.kind == platform::fs::FileKind::Regular && status.size <= kMaxStartFileBytes &&
      read_whole_file(path, text) && parse(text, entries))
    return entries;
  std::vector<JournalEntry> older;
  if (read_whole_file(bak_path(path), text)) (void)parse(text, older);
  if (status.kind != platform::fs::FileKind::Regular) return older;
  if (damaged != nullptr) *damaged = true;
  std::fprintf(stderr, "[ZVK] The record of mod installs %s is damaged; taking the records still whole in it\n",
               path.string().c_str());
  salvage(path, entries);
  add_missing(entries, older);
  return entries;
}

bool write_journal(const std::vector<JournalEntry>& entries) {
  nlohmann::json files = nlohmann::json::array();
  for (const JournalEntry& e : entries) {
    nlohmann::json f{{"pid", e.pid}, {"name", e.name}, {"target", e.target}};
    if (!e.owner.empty()) f["owner"] = e.owner;
    files.push_back(std::move(f));
  }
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
