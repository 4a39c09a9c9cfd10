#include "zvk/not_saved.h"

#include <cerrno>

#include "platform/error.h"
#include "platform/lock_wait.h"
#include "platform/safe_write.h"
#include "ui/not_saved.h"

namespace zvk {
namespace {
std::string what_it_holds(const std::filesystem::path& file, const std::filesystem::path& data_folder) {
  const std::filesystem::path inside = file.lexically_relative(data_folder);
  const std::string first = inside.empty() ? std::string() : inside.begin()->string();
  const std::string stem = file.stem().string();
  const std::string ext = file.extension().string();
  if (first == "saves") return ext == ".mpk" ? "a Controller Pak" : "the game's save";
  if (first == "mod_config") return "the settings of the mod " + stem;
  if (inside == "mods.json") return "the mod list";
  if (inside == "controls.json") return "your controls";
  // The install record stands for the install itself.
  if (inside == "mod_installs.json") return "the mods you are installing into the mods folder";
  if (ext == ".z64") return "the game's ROM";
  if (ext == ".json" && !stem.empty() && inside == file.filename()) {
    std::string section = stem;
    section[0] = static_cast<char>(section[0] >= 'a' && section[0] <= 'z' ? section[0] - 'a' + 'A' : section[0]);
    return "the " + section + " settings";
  }
  return file.filename().string();
}
}  // namespace

std::string not_saved_text(const std::filesystem::path& file, const std::filesystem::path& data_folder, int err) {
  // A lock kept by another holder is no fault of the disk: say whose it is.
  const std::string why = err == EWOULDBLOCK ? "another program (another copy of Korvane?) kept its folder locked"
                                             : platform::error_text(err);
  const std::string said =
      "Korvane couldn't save " + what_it_holds(file, data_folder) + " to " + file.string() + ": " + why + ".";
  // A lock is waited out: the write comes by itself once it is let go.
  if (file.extension() == ".z64" && err == EWOULDBLOCK)
    return said + "\n\nIt is played from memory while Korvane runs and stored as soon as that program lets go. If "
                  "Korvane is closed first, load it again at the next start.";
  // Not a fault of the disk either: the file there is the player's, unread.
  if (platform::fs::left_unread(file))
    return said + "\n\nThe file there could not be read nor set aside, so it is left as it is. What Korvane "
                  "holds is kept while it runs, and saved at the next change once that file is mended or moved.";
  // A ROM that was not stored is not kept: it is loaded again.
  if (file.extension() == ".z64") return said + "\n\nLoad it again once the folder can take it.";
  if (err == EWOULDBLOCK)
    return said + "\n\nIt is kept while Korvane runs and saved as soon as that program lets go. If Korvane is "
                  "closed first, it is not saved, and Korvane says so as it closes.";
  return said + "\n\nIt is kept while Korvane runs and saved again at the next change.";
}

std::string not_read_text(const platform::fs::UnreadFile& unread, const std::filesystem::path& data_folder) {
  using platform::fs::UsedInstead;
  const std::filesystem::path& file = unread.file;
  const bool backup = file.extension() == ".bak";
  std::filesystem::path own = file;
  if (backup) own.replace_extension();
  const std::string holds = what_it_holds(own, data_folder);
  const bool controls = holds == "your controls";
  std::string text = "Korvane couldn't read " + (backup ? "the backup of " + holds : holds) + " from " +
                     file.string() + ": it " + unread.why + ".";
  if (!unread.kept.empty())
    text += "\n\nThe file is kept as " + unread.kept.string() + ", where Korvane never writes" +
            (unread.kept_before ? ": the same bytes were set aside there before, so no second copy is made." : ".");
  const bool left = unread.kept.empty() && unread.unmoved_err != 0;
  if (left)
    text += "\n\nIt could not be set aside (" + platform::error_text(unread.unmoved_err) +
            "), so Korvane leaves it as it is and saves nothing over it.";
  switch (unread.instead) {
    case UsedInstead::Defaults:
      return text + (controls ? "\n\nThe default bindings are used for now." : "\n\nThe defaults are used for now.");
    case UsedInstead::Backup: return text + "\n\nIts backup is used for now.";
    case UsedInstead::File: return text + "\n\nThey are read from " + own.string() + ".";
    case UsedInstead::Held:
      return text + (left ? "\n\nWhat Korvane holds now is kept while it runs." 
                          : "\n\nWhat Korvane holds now is saved in its place.");
  }
  return text;
}

void tell_player_of_failed_writes(const std::filesystem::path& data_folder) {
  // A file that could not be read is told the same way, under its own
  // header, naming where it is kept.
  platform::fs::set_unread_listener([data_folder](const platform::fs::UnreadFile& unread) {
    // Each file set aside is told: a second one of the same name (broken
    // again while Korvane ran) has a kept name of its own.
    const std::filesystem::path& key = unread.kept.empty() ? unread.file : unread.kept;
    ui::tell_not_read(key.string(), not_read_text(unread, data_folder));
  });
  platform::fs::set_save_listener([data_folder](const std::filesystem::path& file, int err) {
    if (err == 0)
      ui::saved_again(file.string());
    else
      ui::tell_not_saved(file.string(), not_saved_text(file, data_folder, err));
  });
  // A wait long enough to notice is told where the player looks: what
  // waits, for what, and that they hear again if it is given up.
  platform::fs::set_lock_wait_listener([data_folder](const platform::fs::LockWaitNotice& notice) {
    const std::string key = "lock " + notice.what.string();
    if (!notice.lasting) {
      ui::saved_again(key);
      return;
    }
    ui::tell_not_saved(key, "Korvane is waiting to save " + what_it_holds(notice.what, data_folder) + ": another "
                                "program (another copy of Korvane?) keeps " + notice.locked.string() +
                                " locked.\n\nIt is saved as soon as that program lets go; if it doesn't soon, "
                                "Korvane says so. If Korvane is closed first, it is not saved.");
  });
}
}  // namespace zvk
