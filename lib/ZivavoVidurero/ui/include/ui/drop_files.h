#pragma once
// Installs mods and texture packs handed to the program (dropped on the
// window or chosen in the mod menu) through the mod system's two phases,
// telling the user through the shared prompt: a notice while the files are
// staged, the problems found (also those of the final renames), or a
// question before installed mods are overwritten.
#include <chrono>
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

// Whether install jobs may call the UI: off from the start of the UI's
// shutdown (which calls this first) until a UI is started again. A job
// that cannot reach the UI goes on with its files, asking nothing (a plan
// that needed a question stays staged, for the journal). Waits only for a
// UI call under way, never for a file step.
void let_installs_reach_ui(bool reach);
// The program is ending: no install job starts any more (a drop, or an
// answer's commit or discard, included), the one running stops at its next
// file step (its files left to the journal, for the next start to settle)
// and calls the UI no more; then up to `bound` for it to return, so that it
// is not ended in the middle of a step. False, with a line, when it did
// not. Either way the caller may end the process: nothing the install
// thread can still reach (the mod registry, its own state) is destroyed by
// an end that runs no static destructor.
bool end_installs(std::chrono::milliseconds bound);

// One line of the overwrite question for an entry that replaces a file:
// "Alpha (1.0.0 -> 1.1.0)", or "? (0.0.0) -> Alpha (1.1.0)" for a file no
// opened mod claims.
std::string replacement_line(const runtime::mods::InstallPlanEntry& entry);

}  // namespace ui
