/*
 * Adds this program to the shortcut list of each Steam account, or refreshes the entry it already
 * has there. For each account the list is read into a VdfNode tree, changed in memory, written
 * under a second name and then put in place of the old one, all while the lock on the account's
 * config folder is held. The id computed from the quoted program path and the name ties the entry
 * to the names of its picture files. The first account whose list can't be handled ends the run
 * with a message, and accounts done before it stay changed.
 */
#include <zlib.h>

#include <cstdio>
#include <system_error>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/new_file.h"
#include "platform/process.h"
#include "zvk/steam.h"

namespace zvk::steam {
namespace {
// Steam and other copies of the program hold an account's folder only while
// they rewrite a small file; a holder this slow is stuck.
constexpr std::chrono::milliseconds kSteamListWait{10000};
// The value goes into raw lowest byte first whatever the machine's own order: 0x80000001 becomes
// 01 00 00 80. Type 0x02 makes write_vdf put out just these four bytes.
VdfNode u32_node(std::string key, std::uint32_t value) {
  VdfNode n;
  n.type = 0x02;
  n.key = std::move(key);
  for (int i = 0; i < 4; ++i) n.raw[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return n;
}

VdfNode object_node(std::string key) {
  VdfNode n;
  n.type = 0x00;
  n.key = std::move(key);
  return n;
}

// Keys must match exactly, case included, and the first of several equal ones wins. The result
// points into the node's children, so it is good only until that vector changes.
const VdfNode* first_child(const VdfNode& node, std::string_view key) {
  for (const VdfNode& c : node.children)
    if (c.key == key) return &c;
  return nullptr;
}

// The exe and start_dir texts arrive already quoted, the icon path plain. The id must be the one
// the pictures are named with.
std::vector<VdfNode> entry_fields(std::uint32_t id, const std::string& exe, const std::string& start_dir,
                                  const std::string& icon) {
  std::vector<VdfNode> f;
  f.push_back(u32_node("appid", id));
  f.push_back(string_node("AppName", std::string(kAppName)));
  f.push_back(string_node("Exe", exe));
  f.push_back(string_node("StartDir", start_dir));
  f.push_back(string_node("icon", icon));
  f.push_back(string_node("ShortcutPath", ""));
  f.push_back(string_node("LaunchOptions", ""));
  f.push_back(u32_node("IsHidden", 0));
  f.push_back(u32_node("AllowDesktopConfig", 1));
  f.push_back(u32_node("AllowOverlay", 1));
  f.push_back(u32_node("OpenVR", 0));
  f.push_back(u32_node("Devkit", 0));
  f.push_back(string_node("DevkitGameID", ""));
  f.push_back(u32_node("DevkitOverrideAppID", 0));
  f.push_back(u32_node("LastPlayTime", 0));
  f.push_back(string_node("FlatpakAppID", ""));
  f.push_back(object_node("tags"));
  return f;
}

// Made new under its name: whatever was there (a link planted to send the
// bytes elsewhere included) is removed first, and the name is never
// followed.
bool write_whole(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  // symlink_status looks at the name itself, so a link whose target is gone is still seen and
  // removed. A directory under that name is not removed.
  const std::filesystem::file_status there = std::filesystem::symlink_status(path, ec);
  if (!ec && std::filesystem::exists(there) && !std::filesystem::is_directory(there))
    std::filesystem::remove(path, ec);
  platform::fs::NewFile out;
  return out.create(path) && out.write(bytes.data(), bytes.size()) && out.finish();
}

std::string unreadable(const std::filesystem::path& list) {
  return "Steam's shortcut list (" + to_utf8(list) + ") couldn't be read, so it was left alone.";
}
}  // namespace

std::string to_utf8(const std::filesystem::path& path) { return path.string(); }
// The quotes are part of the text: app_id hashes them and add_shortcut compares them with stored
// entries, so a change here alters both the id and which entry is found.
std::string shortcut_text(const std::filesystem::path& path) { return "\"" + to_utf8(path) + "\""; }

// Running the checksum over both pieces in turn gives the same value as over the two joined, with
// no separator between them. The top bit is then forced on, so a checksum of 0x12345678 gives the
// id 0x92345678. The same path and name give the same id on every run.
std::uint32_t app_id(std::string_view exe_text, std::string_view app_name) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(exe_text.data()), static_cast<uInt>(exe_text.size()));
  crc = crc32(crc, reinterpret_cast<const Bytef*>(app_name.data()), static_cast<uInt>(app_name.size()));
  return static_cast<std::uint32_t>(crc) | 0x80000000u;
}

// Result.ok is set only once the loop has gone through every account; on an early return, created
// and lists_updated still tell what was done before it.
Result add_shortcut(const SteamFolders& folders) {
  Result result;
  std::filesystem::path program = platform::process::launch_path();
  if (program.empty()) {
    result.message = "Couldn't find this program's own file.";
    return result;
  }
  const std::string exe = shortcut_text(program);
  const std::string start_dir = shortcut_text(program.parent_path());
  const std::string icon = to_utf8(program);
  const std::uint32_t id = app_id(exe, kAppName);
  // The id is the same for every account, so the pictures are made once. Doing it before the loop
  // also keeps their downloads out of the time a folder lock is held. Pictures that could not be
  // made are simply absent from the list, and the shortcut is added without them.
  const std::vector<ArtFile> art = make_artwork(id);

  for (const std::string& account : folders.accounts) {
    std::filesystem::path config = folders.root / "userdata" / account / "config";
    std::error_code ec;
    std::filesystem::create_directories(config, ec);
    std::filesystem::path list = config / "shortcuts.vdf";
    // Another copy of the program adding its own entry at the same moment
    // waits its turn, so the list it reads holds this one's entry.
    const platform::fs::FolderLock turn(config, platform::fs::waiting_for(list, kSteamListWait));
    if (!turn.may_write()) {
      result.message = "Another program is changing Steam's list of games in " + to_utf8(config) +
                       ", so Korvane wasn't added. Try again once it's done.";
      return result;
    }
    VdfNode root;
    // A list that doesn't exist yet may also set ec, so the check below lets that one error
    // through and the tree starts out empty.
    std::filesystem::file_status status = std::filesystem::status(list, ec);
    if (ec && !platform::fs::is_not_found(ec)) {
      // We cannot tell what is there, so we must not replace it.
      result.message = unreadable(list);
      return result;
    }
    if (std::filesystem::exists(status)) {
      if (!std::filesystem::is_regular_file(status)) {
        result.message = unreadable(list);
        return result;
      }
      std::vector<std::uint8_t> bytes = read_file(list);
      std::uintmax_t size = std::filesystem::file_size(list, ec);
      std::size_t cursor = 0;
      // No bytes from a file that has some means it could not be opened.
      if ((bytes.empty() && (ec || size != 0)) || (!bytes.empty() && !read_vdf(bytes, cursor, root))) {
        result.message = unreadable(list);
        return result;
      }
      // A list of zero bytes is accepted and treated like a missing one.
      if (bytes.empty()) root = VdfNode{};
      (void)write_whole(config / "shortcuts.vdf.korvane-backup", bytes);  // a failed copy is not looked at
    }
    // This pointer, and entry below, point into vectors of the tree. It stays good because
    // root.children doesn't grow again once it is set; any push to that vector further down would
    // leave it dangling.
    VdfNode* shortcuts = nullptr;
    for (VdfNode& c : root.children)
      if (c.key == "shortcuts") {
        shortcuts = &c;
        break;
      }
    if (shortcuts == nullptr) {
      root.children.push_back(object_node("shortcuts"));
      shortcuts = &root.children.back();
    }
    // An entry is recognised by its program path alone, under either spelling of the key. The same
    // program started from another path therefore gets an entry of its own.
    VdfNode* entry = nullptr;
    for (VdfNode& c : shortcuts->children) {
      const VdfNode* field = first_child(c, "Exe");
      if (field == nullptr) field = first_child(c, "exe");
      if (field != nullptr && field->text == exe) {
        entry = &c;
        break;
      }
    }
    bool created = entry == nullptr;
    if (created) {
      // Entries are keyed by position, so a list of three, "0" to "2", gets "3".
      shortcuts->children.push_back(object_node(std::to_string(shortcuts->children.size())));
      entry = &shortcuts->children.back();
    }
    // All the fields are replaced at once, while the entry keeps its key and its place in the
    // list. Other entries are written back as they were read.
    entry->children = entry_fields(id, exe, start_dir, icon);

    std::vector<std::uint8_t> out;
    write_vdf(out, root);
    // The new list is first written whole beside the old one, so a write that fails half-way
    // leaves shortcuts.vdf as it was.
    std::filesystem::path fresh = config / "shortcuts.vdf.korvane-new";
    if (!write_whole(fresh, out)) {
      result.message = "Couldn't write " + to_utf8(fresh) + ".";
      return result;
    }
    int error = 0;
    if (!platform::fs::replace_file(fresh, list, &error)) {
      result.message = "Couldn't replace " + to_utf8(list) + ": " + platform::error_text(error);
      return result;
    }
    if (created) result.created = true;
    ++result.lists_updated;
    std::filesystem::path grid = config / "grid";
    std::filesystem::create_directories(grid, ec);
    int written = 0;
    // The list is already in place by now, so a picture that can't be written is just not counted
    // and doesn't fail the run. A grid folder that couldn't be created shows up the same way.
    for (const ArtFile& file : art)
      if (write_whole(grid / file.name, file.bytes)) ++written;
    result.art_written = written;
  }
  result.ok = true;
  return result;
}
}  // namespace zvk::steam
