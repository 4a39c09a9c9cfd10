#pragma once
// Installs mods and texture packs handed to the program (dropped on the
// window or chosen in the mod menu) through the mod system's two phases,
// telling the user through the shared prompt: a notice while the files are
// staged, the problems found (also those of the final renames), or a
// question before installed mods are overwritten.
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/mod_install.h"

namespace ui {

// Any thread with no UI context open on it; returns at once, the install
// running on the installer's own thread (the notice counts the files staged
// so far). Does nothing while a game runs. A drop while an earlier drop's
// overwrite question waits first answers it with Cancel, so the earlier
// drop's staged files do not stay behind.
void drop_files(const std::vector<std::filesystem::path>& files);
// Waits until every install asked so far, and the commit of every answered
// question, has run.
void finish_installs_for_tests();

// One line of the overwrite question for an entry that replaces a file:
// "Alpha (1.0.0 -> 1.1.0)", or "? (0.0.0) -> Alpha (1.1.0)" for a file no
// opened mod claims.
std::string replacement_line(const runtime::mods::InstallPlanEntry& entry);

}  // namespace ui
