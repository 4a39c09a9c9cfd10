// The .mpk files and the session paks of a netplay match.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

#include "n64os/errors.h"
#include "pak_state.h"
#include "platform/input_file.h"
#include "platform/safe_write.h"
#include "runtime/config/safe_write.h"
#include "runtime/game_registry.h"
#include "runtime/pi.h"

namespace zvk::pak {
namespace {
std::string text_of(const std::filesystem::path& path) {
  const std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
}

bool text_holds_a_page_table(const std::string& bytes) {
  return holds_a_page_table(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Judged quietly: whatever stands at the name is the write's to report.
bool file_is_damaged_pak(const std::filesystem::path& path) {
  platform::fs::InputFile in;
  if (!in.open(path) || in.size() < static_cast<std::int64_t>(kImageSize)) return false;
  PakImage bytes;
  return in.read_at(0, std::as_writable_bytes(std::span(bytes))) == kImageSize && !holds_a_page_table(bytes);
}

bool write_image(const std::filesystem::path& path, const PakImage& image) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    std::fprintf(stderr, "[ZVK] The Controller Pak folder %s can't be made: %s\n", text_of(path.parent_path()).c_str(),
                 ec.message().c_str());
    platform::fs::report_save(path, ec.value());
    return false;
  }
  // A short or damaged old file (the open took the backup over it): the
  // backup stays the last whole copy.
  platform::fs::WholeCopy whole = runtime::whole_start_file(static_cast<std::int64_t>(image.size()));
  whole.replaced_is_whole = !file_is_damaged_pak(path);
  return runtime::write_file_safely(path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()),
                                    whole);
}
}  // namespace

State& state() {
  static State s;
  return s;
}

std::mutex& pak_mutex() { return state().mutex; }

std::filesystem::path pak_file_path(int port) {
  if (port < 0 || port > 3) return {};
  std::filesystem::path save = runtime::save_file_path();
  if (save.empty()) save = runtime::data_folder() / "saves" / "zvk.n64.us.1.0.bin";
  std::u8string name = save.stem().u8string();
  name += u8"_pak";
  name += static_cast<char8_t>(u8'1' + port);
  name += u8".mpk";
  return save.parent_path() / std::filesystem::path(name);
}

namespace {
// The page table the image keeps: a copy whose checksum holds and whose
// entries a pak can hold, else one to repair.
void settle_page_table(PakImage& image, const std::filesystem::path& from) {
  const auto usable = [&](std::size_t at) { return page_table_valid(image, at) && page_table_well_formed(image, at); };
  if (usable(kPageTableOffset)) return;
  const bool second_formed = page_table_well_formed(image, kBackupPageTableOffset);
  if (!page_table_well_formed(image, kPageTableOffset) || (second_formed && usable(kBackupPageTableOffset)))
    std::memcpy(image.data() + kPageTableOffset, image.data() + kBackupPageTableOffset, kPageSize);
  if (usable(kPageTableOffset)) return;
  std::fprintf(stderr, "Controller Pak file %s has a bad inode checksum; repairing it.\n", text_of(from).c_str());
  seal_page_table(image);
}
}  // namespace

void reload_port(State& s, int port) {
  PakImage& image = s.images[static_cast<std::size_t>(port)];
  const std::filesystem::path path = pak_file_path(port);
  const std::filesystem::path backup = runtime::bak_path(path);
  // Anything past 32 KB is not part of a pak and is left unread.
  std::string bytes, kept;
  std::filesystem::path from = path;  // the file whose bytes the image takes
  const bool have_file = runtime::read_checked(path, bytes, image.size()) == runtime::ReadOutcome::Ok;
  const bool short_file = bytes.size() < image.size();
  // A short, refused or damaged file is no pak; its backup may be whole. A
  // file of the right size is judged by its contents as well.
  if (!have_file || !text_holds_a_page_table(bytes)) {
    const bool have_backup = runtime::read_checked(backup, kept, image.size()) == runtime::ReadOutcome::Ok;
    if (have_backup && kept.size() == image.size() && text_holds_a_page_table(kept)) {
      if (have_file && short_file)
        std::fprintf(stderr, "Controller Pak file %s is shorter than 32 KB; using its backup %s instead.\n",
                     text_of(path).c_str(), text_of(backup).c_str());
      else if (have_file)
        std::fprintf(stderr, "Controller Pak file %s is not a Controller Pak image; using its backup %s instead.\n",
                     text_of(path).c_str(), text_of(backup).c_str());
      bytes.swap(kept);
      from = backup;
    } else if (!have_file && !have_backup) {
      format_blank_pak(image);
      return;
    } else if (!have_file) {
      bytes.swap(kept);  // only a short or damaged backup: said as such below
      from = backup;
    }
  }
  if (bytes.size() < image.size()) {
    std::fprintf(stderr, "Controller Pak file %s is shorter than 32 KB; using a freshly formatted pak instead.\n",
                 text_of(from).c_str());
    format_blank_pak(image);
    return;
  }
  // No page table a pak can hold: none of its notes can be found, and every
  // page reads as taken.
  if (!text_holds_a_page_table(bytes)) {
    std::fprintf(stderr,
                 "Controller Pak file %s is not a Controller Pak image; using a freshly formatted pak instead.\n",
                 text_of(from).c_str());
    format_blank_pak(image);
    return;
  }
  std::memcpy(image.data(), bytes.data(), bytes.size());
  settle_page_table(image, from);
}

bool save_pak_file(int port) {
  State& s = state();
  if (port < 0 || port > 3) return false;
  int target = port;
  if (s.session) {
    // Only the local user's own pak belongs to this machine, and once a note
    // was deleted from it in the session the file keeps what it had.
    if (static_cast<std::uint32_t>(port) != s.local_player || s.note_deleted) return true;
    target = 0;
  }
  const bool ok = write_image(pak_file_path(target), s.images[static_cast<std::size_t>(port)]);
  s.unsaved[static_cast<std::size_t>(port)] = !ok;
  return ok;
}

void install_session_paks(const std::array<std::vector<std::uint8_t>, 4>& images, std::uint32_t local_player) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (std::size_t p = 0; p < 4; ++p) {
    const std::vector<std::uint8_t>& bytes = images[p];
    s.session_pak[p] = is_valid_image(bytes);
    if (!s.session_pak[p]) continue;
    PakImage& image = s.images[p];
    std::memcpy(image.data(), bytes.data(), kImageSize);
    if (!page_table_valid(image, kPageTableOffset))
      std::memcpy(image.data() + kPageTableOffset, bytes.data() + kBackupPageTableOffset, kPageSize);
  }
  s.local_player = local_player;
  s.note_deleted = false;
  s.session = true;
  if (local_player < 4 && s.session_pak[local_player]) {
    // Kept only for the user: nothing reads it back. Only what the pak
    // reader would take is copied, under the pak mutex: never a huge file
    // or something other than a file in the pak's place.
    const std::filesystem::path own = pak_file_path(0);
    std::filesystem::path backup = own;
    backup += ".netplay.bak";
    std::string bytes;
    if (runtime::read_checked(own, bytes) == runtime::ReadOutcome::Ok) {
      // The last session's copy gives way to this one's rather than
      // becoming a backup of a backup beside it.
      std::error_code gone;
      std::filesystem::remove(backup, gone);
      (void)platform::fs::safe_write(backup, bytes);
    }
  }
}

bool in_session() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.session;
}

bool has_session_pak(int port) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.session && port >= 0 && port < 4 && s.session_pak[static_cast<std::size_t>(port)];
}

PakImage image_copy(int port) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.images[static_cast<std::size_t>(port) % 4];
}

void reset_for_tests() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (PakImage& image : s.images) image.fill(0);
  s.unsaved = {};
  s.session = false;
  s.session_pak = {};
  s.local_player = 0;
  s.note_deleted = false;
}
}  // namespace zvk::pak
