#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "zvk/not_saved.h"

namespace {
// The player reads which of their things was not saved, where, and the
// system's reason.
TEST(NotSaved, TheMessageNamesWhatTheFileHeldWhereAndWhy) {
  const std::filesystem::path data = "/home/p/.local/share/zvkport";
  struct Case {
    const char* file;
    int err;
    const char* start;
  } cases[] = {
      {"general.json", ENOSPC, "Korvane couldn't save the General settings to " },
      {"controls.json", EROFS, "Korvane couldn't save your controls to "},
      {"mods.json", EACCES, "Korvane couldn't save the mod list to "},
      {"mod_config/skies.json", ENOSPC, "Korvane couldn't save the settings of the mod skies to "},
      {"saves/zvk.n64.us.1.0.bin", EISDIR, "Korvane couldn't save the game's save to "},
      {"saves/zvk.n64.us.1.0_pak2.mpk", ENOSPC, "Korvane couldn't save a Controller Pak to "},
      {"zvk.n64.us.1.0.z64", ENOSPC, "Korvane couldn't save the game's ROM to "},
      // The install record is the install, in words: not "the Mod_installs settings".
      {"mod_installs.json", ENOSPC, "Korvane couldn't save the mods you are installing into the mods folder to "},
  };
  for (const Case& c : cases) {
    const std::filesystem::path file = data / c.file;
    const std::string text = zvk::not_saved_text(file, data, c.err);
    EXPECT_EQ(text.rfind(c.start + file.string() + ": " + std::strerror(c.err) + ".", 0), 0u) << text;
  }
}

// A file that was not read: which of the player's things, why, where it is
// kept now (when it was set aside) and what stands in.
TEST(NotRead, TheMessageNamesWhereTheFileIsKeptAndWhatStandsIn) {
  using platform::fs::UsedInstead;
  const std::filesystem::path data = "/home/p/.local/share/zvkport";
  struct Case {
    const char* file;
    const char* kept;  // "" when it stays where it was
    const char* why;
    UsedInstead instead;
    const char* text;
    bool kept_before = false;
    int unmoved_err = 0;
  } cases[] = {
      {"controls.json", "controls.json.unread-20261225-083000", "is not valid JSON", UsedInstead::Defaults,
       "Korvane couldn't read your controls from /home/p/.local/share/zvkport/controls.json: it is not valid JSON."
       "\n\nThe file is kept as /home/p/.local/share/zvkport/controls.json.unread-20261225-083000, where Korvane "
       "never writes.\n\nThe default bindings are used for now."},
      {"general.json", "general.json.unread-1", "is not valid JSON", UsedInstead::Backup,
       "Korvane couldn't read the General settings from /home/p/.local/share/zvkport/general.json: it is not valid "
       "JSON.\n\nThe file is kept as /home/p/.local/share/zvkport/general.json.unread-1, where Korvane never "
       "writes.\n\nIts backup is used for now."},
      {"mods.json.bak", "mods.json.bak.unread-1", "is not valid JSON", UsedInstead::File,
       "Korvane couldn't read the backup of the mod list from /home/p/.local/share/zvkport/mods.json.bak: it is not "
       "valid JSON.\n\nThe file is kept as /home/p/.local/share/zvkport/mods.json.bak.unread-1, where Korvane never "
       "writes.\n\nThey are read from /home/p/.local/share/zvkport/mods.json."},
      {"controls.json", "", "can't be read (it's a folder, not a file)", UsedInstead::Defaults,
       "Korvane couldn't read your controls from /home/p/.local/share/zvkport/controls.json: it can't be read (it's "
       "a folder, not a file).\n\nThe default bindings are used for now."},
      // Broken the same way as a copy kept before: that one is named.
      {"general.json", "general.json.unread-20261224-080000", "is not valid JSON", UsedInstead::Defaults,
       "Korvane couldn't read the General settings from /home/p/.local/share/zvkport/general.json: it is not valid "
       "JSON.\n\nThe file is kept as /home/p/.local/share/zvkport/general.json.unread-20261224-080000, where Korvane "
       "never writes: the same bytes were set aside there before, so no second copy is made.\n\nThe defaults are "
       "used for now.",
       true},
      // Not movable: left as it is, and nothing saved over it.
      {"mods.json", "", "is not a JSON object", UsedInstead::Held,
       "Korvane couldn't read the mod list from /home/p/.local/share/zvkport/mods.json: it is not a JSON object."
       "\n\nIt could not be set aside (Read-only file system), so Korvane leaves it as it is and saves nothing over "
       "it.\n\nWhat Korvane holds now is kept while it runs.",
       false, EROFS},
  };
  for (const Case& c : cases) {
    const std::filesystem::path kept = c.kept[0] != '\0' ? data / c.kept : std::filesystem::path();
    EXPECT_EQ(zvk::not_read_text({data / c.file, kept, c.why, c.instead, c.kept_before, c.unmoved_err}, data),
              c.text);
  }
}

// A file waiting for a folder another program holds is written by itself
// once it is let go: the message says so, and what a close before then
// costs.
TEST(NotSaved, AWaitForAHeldFolderSaysTheWriteComesAndWhatACloseCosts) {
  const std::filesystem::path data = "/home/p/.local/share/zvkport";
  const struct {
    const char* file;
    const char* then;
  } cases[] = {
      {"cheats.json", "It is kept while Korvane runs and saved as soon as that program lets go. If Korvane is closed "
                      "first, it is not saved, and Korvane says so as it closes."},
      {"zvk.n64.us.1.0.z64", "It is played from memory while Korvane runs and stored as soon as that program lets go. "
                             "If Korvane is closed first, load it again at the next start."},
  };
  for (const auto& c : cases) {
    const std::string text = zvk::not_saved_text(data / c.file, data, EWOULDBLOCK);
    EXPECT_NE(text.find("another program (another copy of Korvane?) kept its folder locked.\n\n" + std::string(c.then)),
              std::string::npos)
        << text;
  }
}
}  // namespace
