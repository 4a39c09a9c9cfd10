#include "runtime/game_registry.h"

#include <xxhash.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "n64os/errors.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/input_file.h"
#include "runtime/config/safe_write.h"
#include "runtime/mods.h"

namespace runtime {
namespace {

struct Registry {
  std::mutex mutex;  // guards games, verified, folder and version
  std::map<std::string, RegisteredGame, std::less<>> games;
  std::set<std::string, std::less<>> verified;
  std::filesystem::path data_folder;
  SemVer version;
  // Replaced only on the game start thread before the game runs.
  std::vector<std::uint8_t> rom;
  // A ROM read from the player's file that waits for its folder, another
  // copy holding it: played from here until it is stored.
  std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>, std::less<>> waiting_to_be_stored;
  std::atomic<bool> past_end_logged{false};
};

Registry& registry() {
  static Registry r;
  return r;
}

std::uint64_t hash_of(std::span<const std::uint8_t> bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

// The largest cartridge there is; nothing bigger is read at all.
constexpr std::int64_t kMaxRomBytes = std::int64_t{64} << 20;

enum class RomRead { Ok, Unreadable, TooLarge };

// Reads a file that may hold a ROM, exactly as long as it was when opened,
// with room kept for the padding to whole words; `why` says what went wrong.
RomRead read_rom(const std::filesystem::path& path, std::vector<std::uint8_t>& out, std::string& why) {
  platform::fs::InputFile in;
  if (!in.open(path)) {
    why = platform::fs::refusal_text(in.status());
    return RomRead::Unreadable;
  }
  const std::int64_t size = in.size();
  if (size > kMaxRomBytes) {
    why = "it's " + std::to_string(size) + " bytes, more than the 64 MiB an N64 ROM holds at most";
    return RomRead::TooLarge;
  }
  if (size == 0) {
    why = "the file is empty";
    return RomRead::Unreadable;
  }
  const auto bytes = static_cast<std::size_t>(size);
  out.clear();
  out.reserve((bytes + 3) & ~std::size_t(3));
  out.resize(bytes);
  if (!in.read_all(std::as_writable_bytes(std::span(out)))) {
    why = in.error() != 0 ? platform::error_text(in.error()) : "the file got shorter while it was read";
    out.clear();
    return RomRead::Unreadable;
  }
  return RomRead::Ok;
}

bool read_file(const std::filesystem::path& path, std::vector<std::uint8_t>& out) {
  std::string why;
  return read_rom(path, out, why) == RomRead::Ok;
}

// Brings a dump in any of the three byte orders to big-endian; false when
// the first word is no N64 header in any order.
bool to_big_endian(std::vector<std::uint8_t>& rom) {
  const std::uint8_t* h = rom.data();
  if (h[0] == 0x80 && h[1] == 0x37 && h[2] == 0x12 && h[3] == 0x40) return true;
  if (h[0] == 0x37 && h[1] == 0x80 && h[2] == 0x40 && h[3] == 0x12) {
    for (std::size_t i = 0; i < rom.size(); i += 4) {
      std::swap(rom[i], rom[i + 1]);
      std::swap(rom[i + 2], rom[i + 3]);
    }
    return true;
  }
  if (h[0] == 0x40 && h[1] == 0x12 && h[2] == 0x37 && h[3] == 0x80) {
    for (std::size_t i = 0; i < rom.size(); i += 4) {
      std::swap(rom[i], rom[i + 3]);
      std::swap(rom[i + 1], rom[i + 2]);
    }
    return true;
  }
  return false;
}

// Deletes a stored ROM that failed its check; a missing file is no error.
// Only a file is deleted: a folder or anything else in its place is the
// user's, and is named once instead. A failed removal is a line, not the
// end of the program (this runs at every start).
void remove_stored(const std::filesystem::path& path) {
  const platform::fs::FileStatus status = platform::fs::file_status(path);
  if (status.kind == platform::fs::FileKind::Missing) return;
  if (status.kind != platform::fs::FileKind::Regular && status.kind != platform::fs::FileKind::BrokenLink) {
    std::fprintf(stderr, "[ZVK] The stored ROM %s can't be used: %s\n", path.string().c_str(),
                 platform::fs::refusal_text(status).c_str());
    return;
  }
  std::error_code ec;
  if (!std::filesystem::remove(path, ec) && ec)
    std::fprintf(stderr, "[ZVK] The stored ROM %s failed its check and can't be deleted: %s\n",
                 path.string().c_str(), ec.message().c_str());
}

// A version's number has no leading zero: "01" and "1" would be two texts
// of one precedence, and the grammar of semantic versions allows neither.
bool parse_number(std::string_view digits, std::int32_t& out) {
  if (digits.empty() || digits.size() > 5 || (digits.size() > 1 && digits[0] == '0')) return false;
  std::int32_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 65535) return false;
  out = v;
  return true;
}

// "-pre.release+build.meta": dot-separated identifiers of letters, digits
// and hyphens, none empty, and a pre-release's numeric ones without a
// leading zero (they compare as numbers).
bool valid_suffix(std::string_view suffix) {
  const std::size_t plus = suffix.find('+');
  auto identifiers = [](std::string_view part, bool pre_release) {
    for (std::size_t start = 0;;) {
      const std::size_t dot = part.find('.', start);
      const std::string_view id = part.substr(start, dot == std::string_view::npos ? part.npos : dot - start);
      if (id.empty()) return false;
      bool numeric = true;
      for (char c : id) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
        numeric = numeric && digit;
      }
      if (pre_release && numeric && id.size() > 1 && id[0] == '0') return false;
      if (dot == std::string_view::npos) return true;
      start = dot + 1;
    }
  };
  if (!suffix.empty() && suffix[0] == '-' && !identifiers(suffix.substr(1, plus == suffix.npos ? suffix.npos : plus - 1), true))
    return false;
  return plus == suffix.npos || identifiers(suffix.substr(plus + 1), false);
}

}  // namespace

bool SemVer::parse(std::string_view text, SemVer& out) {
  std::size_t dot1 = text.find('.');
  if (dot1 == std::string_view::npos) return false;
  std::size_t dot2 = text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return false;
  std::size_t end = dot2 + 1;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  SemVer v;
  if (!parse_number(text.substr(0, dot1), v.major) || !parse_number(text.substr(dot1 + 1, dot2 - dot1 - 1), v.minor) ||
      !parse_number(text.substr(dot2 + 1, end - dot2 - 1), v.patch))
    return false;
  std::string_view suffix = text.substr(end);
  if (!suffix.empty() && suffix[0] != '-' && suffix[0] != '+') return false;
  if (!valid_suffix(suffix)) return false;
  v.suffix = std::string(suffix);
  out = std::move(v);
  return true;
}

bool register_game(const RegisteredGame& game) {
  if (game.display_name.empty()) {
    n64os::show_error("Game display name was not set.");
    n64os::exit_with_status("runtime", __LINE__, "register_game", 1);
  }
  {
    std::lock_guard lock(registry().mutex);
    registry().games.try_emplace(game.game_id, game);
  }
  if (!game.mod_game_id.empty()) {
    std::lock_guard lock(mods::api_mutex());
    mods::registry().register_game_id(game.mod_game_id);
  }
  return true;
}

const RegisteredGame* find_registered_game(std::string_view game_id) {
  auto& games = registry().games;
  auto it = games.find(game_id);
  return it == games.end() ? nullptr : &it->second;
}

std::vector<const RegisteredGame*> registered_games() {
  std::vector<const RegisteredGame*> out;
  for (const auto& [id, game] : registry().games) out.push_back(&game);
  return out;
}

std::filesystem::path stored_rom_path(std::string_view game_id) {
  return data_folder() / (std::string(game_id) + ".z64");
}

namespace {
// With the folder's lock held (or none to be had).
bool store_rom(const std::filesystem::path& stored, const std::vector<std::uint8_t>& rom) {
  if (std::vector<std::uint8_t> present; read_file(stored, present) && present == rom) return true;
  if (write_file_safely(stored, std::string_view(reinterpret_cast<const char*>(rom.data()), rom.size()))) return true;
  std::fprintf(stderr, "[ZVK] the ROM could not be stored in the data folder\n");
  return false;
}

std::shared_ptr<const std::vector<std::uint8_t>> waiting_rom(std::string_view game_id) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().waiting_to_be_stored.find(game_id);
  return it == registry().waiting_to_be_stored.end() ? nullptr : it->second;
}
}  // namespace

int import_rom_file(const std::filesystem::path& path, std::string_view game_id, std::string* refused) {
  const RegisteredGame* game = find_registered_game(game_id);
  if (!game) return kRomUnknownGame;
  std::vector<std::uint8_t> rom;
  std::string why;
  // A path from the user may name anything: a folder, a device that never
  // ends, a file of gigabytes. Each is refused before it is read.
  if (const RomRead read = read_rom(path, rom, why); read != RomRead::Ok) {
    std::fprintf(stderr, "[ZVK] Refused %s: %s\n", path.string().c_str(), why.c_str());
    if (refused != nullptr) *refused = why;
    return read == RomRead::TooLarge ? kRomNotN64 : kRomUnreadable;
  }
  rom.resize((rom.size() + 3) & ~std::size_t(3), 0);
  if (!to_big_endian(rom)) return kRomNotN64;
  if (hash_of(rom) == game->rom_hash) {
    const std::filesystem::path stored = stored_rom_path(game_id);
    // Another copy of the program may be storing the same ROM right now:
    // the copies take turns, and a ROM already stored whole is kept as it
    // is. While another copy keeps the folder, the start goes on (its
    // window comes, the wait told there): the ROM is played from memory
    // and stored as soon as the folder is free.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(rom));
    {
      std::lock_guard lock(registry().mutex);
      registry().waiting_to_be_stored[std::string(game_id)] = bytes;
    }
    auto stored_now = std::make_shared<bool>(false);
    platform::fs::LockedJob job{stored.parent_path(), stored.string(), platform::fs::waiting_for(stored),
                                [stored, bytes, stored_now, id = std::string(game_id)] {
                                  *stored_now = store_rom(stored, *bytes);
                                  // Not stored (told by its write): still
                                  // played from memory in this run.
                                  std::lock_guard lock(registry().mutex);
                                  if (*stored_now) registry().waiting_to_be_stored.erase(id);
                                },
                                [stored](platform::fs::LockOutcome) { platform::fs::report_not_locked(stored); }};
    if (platform::fs::run_locked_or_later(std::move(job)) == platform::fs::JobRan::Later) return kRomOk;
    if (*stored_now) return kRomOk;
    // A copy that could not be stored would vanish at the next start: say so now.
    std::lock_guard lock(registry().mutex);
    registry().waiting_to_be_stored.erase(std::string(game_id));
    return kRomStoreFailed;
  }
  const std::string& name = game->internal_name;
  if (name.empty() || (rom.size() >= 0x20 + name.size() && std::memcmp(rom.data() + 0x20, name.data(), name.size()) == 0))
    return kRomWrongVersion;
  return kRomWrongGame;
}

bool stored_rom_open(std::string_view game_id) {
  const RegisteredGame* game = find_registered_game(game_id);
  if (!game) return false;
  std::vector<std::uint8_t> rom;
  std::filesystem::path path = stored_rom_path(game_id);
  if (const auto waiting = waiting_rom(game_id)) {
    set_rom_image(std::vector<std::uint8_t>(*waiting));
    return true;
  }
  if (read_file(path, rom) && hash_of(rom) == game->rom_hash) {
    set_rom_image(std::move(rom));
    return true;
  }
  remove_stored(path);
  return false;
}

bool check_stored_rom(const RegisteredGame& game) {
  if (waiting_rom(game.game_id)) return true;
  std::vector<std::uint8_t> rom;
  std::filesystem::path path = stored_rom_path(game.game_id);
  if (read_file(path, rom) && hash_of(rom) == game.rom_hash) return true;
  remove_stored(path);
  return false;
}

void add_verified_rom(std::string_view game_id) {
  std::lock_guard lock(registry().mutex);
  registry().verified.emplace(game_id);
}

bool has_verified_rom(std::string_view game_id) {
  std::lock_guard lock(registry().mutex);
  return registry().verified.count(game_id) != 0;
}

void set_data_folder(const std::filesystem::path& folder) {
  std::lock_guard lock(registry().mutex);
  registry().data_folder = folder;
}

std::filesystem::path data_folder() {
  std::lock_guard lock(registry().mutex);
  return registry().data_folder;
}

void set_program_version(const SemVer& version) {
  std::lock_guard lock(registry().mutex);
  registry().version = version;
}

SemVer program_version() {
  std::lock_guard lock(registry().mutex);
  return registry().version;
}

void set_rom_image(std::vector<std::uint8_t> image) { registry().rom = std::move(image); }
std::span<const std::uint8_t> rom_image() { return registry().rom; }

std::uint64_t rom_hash(std::span<const std::uint8_t> image) { return hash_of(image); }

void copy_rom_to_rdram(std::uint8_t* rdram, std::uint32_t game_address, std::uint32_t cart_address, std::uint32_t size) {
  const std::vector<std::uint8_t>& rom = registry().rom;
  std::uint64_t offset = cart_address - 0x10000000u;
  std::uint64_t available = offset < rom.size() ? rom.size() - offset : 0;
  std::uint64_t copied = size < available ? size : available;
  copy_to_rdram(rdram, game_address, rom.data() + (copied ? offset : 0), copied);
  if (copied < size) {
    for (std::uint64_t i = copied; i < size; ++i) store_u8(rdram, game_address + static_cast<std::uint32_t>(i), 0);
    if (!registry().past_end_logged.exchange(true))
      std::fprintf(stderr, "[ZVK PI] ROM read past the end of the image at offset 0x%08llX; the rest reads as zero\n",
                   static_cast<unsigned long long>(offset + copied));
  }
}

void reset_game_registry_for_tests() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.games.clear();
  r.verified.clear();
  r.data_folder.clear();
  r.version = {};
  r.rom.clear();
  r.waiting_to_be_stored.clear();
  r.past_end_logged.store(false);
}

}  // namespace runtime
