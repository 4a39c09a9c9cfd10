#include "zvk/data_folder.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "ui/services.h"

namespace zvk::data_folder {
namespace fs = std::filesystem;
namespace {
struct State {
  std::mutex mutex;
  std::string description = "the user folder";
};
State& state() {
  static State s;
  return s;
}
void describe(std::string text) {
  std::lock_guard lock(state().mutex);
  state().description = std::move(text);
}

// A folder reached through a symbolic link does not count: the program's
// own folder is a real one. Any error reads as "no".
bool is_real_folder(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  return !ec && fs::is_directory(st);
}
bool exists_quietly(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}
bool holds_anything(const fs::path& folder) {
  if (folder.empty() || !is_real_folder(folder)) return false;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  return !ec && it != fs::directory_iterator();
}

constexpr const char* kMarkerText =
    "Korvane keeps its settings, saves and ROM in this folder.\n"
    "Delete this file to keep them in your user folder instead.\n";
}  // namespace

void choose() {
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (ec || here.empty()) return;
  // Only a start from the program's own folder (it ships "assets") decides.
  if (!is_real_folder(here / "assets")) return;
  if (exists_quietly(here / "portable.txt")) {
    describe("portable (portable.txt)");
    return;
  }
  fs::path user;
  try {
    user = ui::app_folder_path();
  } catch (const std::exception&) {
    user.clear();
  }
  if (holds_anything(user)) {
    describe("the user folder (already set up there)");
    return;
  }
  // Settings files beside the program without a marker: the user removed it
  // to move to the user folder.
  for (const char* name : {"general.json", "graphics.json", "controls.json"}) {
    if (exists_quietly(here / name)) {
      describe("the user folder (portable.txt was removed)");
      return;
    }
  }
  bool written = false;
  {
    std::ofstream marker(here / "portable.txt", std::ios::binary | std::ios::trunc);
    if (marker) {
      marker << kMarkerText;
      marker.flush();
      written = marker.good();
    }
  }
  if (written) {
    describe("portable (new: portable.txt made)");
  } else {
    fs::remove(here / "portable.txt", ec);
    describe("the user folder (the game's folder can't be written)");
  }
}

std::string description() {
  std::lock_guard lock(state().mutex);
  return state().description;
}

void reset_for_tests() { describe("the user folder"); }
}  // namespace zvk::data_folder
