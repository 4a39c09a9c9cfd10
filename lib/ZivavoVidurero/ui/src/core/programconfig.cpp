/*
 * Holds the program's name and id for the whole process and derives the application folder from
 * the id. The setters have to run before the getters, which throw while a value is empty;
 * app_folder_path depends on the id in the same way unless portable mode applies. The file dialog
 * functions turn a platform result into a single callback call made before they return.
 */
#include "ui/programconfig.h"

#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/dialogs.h"
#include "platform/fs.h"

#include "ui/program_folders.h"

namespace ui {
namespace programconfig {
namespace {
// One mutex guards both strings. The getters return copies made under the lock, so a later setter
// cannot change a caller's string.
struct Identity {
  std::mutex mutex;
  std::string name, id;
};
Identity& identity() {
  static Identity i;
  return i;
}
}  // namespace

void set_program_name(std::string name) {
  std::lock_guard lock(identity().mutex);
  identity().name = std::move(name);
}
void set_program_id(std::string id) {
  std::lock_guard lock(identity().mutex);
  identity().id = std::move(id);
}
std::string get_program_name() {
  std::lock_guard lock(identity().mutex);
  // An empty string counts as unset, so setting an empty name brings the exception back.
  if (identity().name.empty())
    throw std::runtime_error("Program name has not been set. Run ui::programconfig::set_program_name(...) first.");
  return identity().name;
}
std::string get_program_id() {
  std::lock_guard lock(identity().mutex);
  if (identity().id.empty())
    throw std::runtime_error("Program ID has not been set. Run ui::programconfig::set_program_id(...) first.");
  return identity().id;
}
void reset_for_tests() {
  std::lock_guard lock(identity().mutex);
  identity().name.clear();
  identity().id.clear();
}
}  // namespace programconfig

std::filesystem::path app_folder_path() {
  std::error_code ec;
  // The marker is looked up in the working directory, which then becomes the application folder
  // itself, with no id needed.
  bool portable = std::filesystem::exists("portable.txt", ec);
  // A missing marker is the normal case; other errors are thrown, so that an unreadable marker
  // does not silently move the data folder.
  if (ec && !platform::fs::is_not_found(ec)) throw std::filesystem::filesystem_error("exists", "portable.txt", ec);
  if (portable) return std::filesystem::current_path();
  std::filesystem::path user = platform::fs::local_app_data();
  // An empty result tells the caller that no user folder is known. This is tested before the id is
  // asked for, so an unset id does not throw here.
  if (user.empty()) return {};
  return user / programconfig::get_program_id();
}

std::filesystem::path get_asset_path(const std::string& name) { return std::filesystem::path("assets") / name; }

void open_file_dialog(const std::function<void(bool chosen, const std::filesystem::path& path)>& callback) {
  if (!callback) throw std::invalid_argument("ui::open_file_dialog needs a callback");
  platform::dialogs::Result result = platform::dialogs::open_file();
  // A choice without paths is reported as not chosen, which also keeps front() off an empty list.
  if (result.chosen && !result.paths.empty()) {
    callback(true, result.paths.front());
  } else {
    callback(false, {});
  }
}

void open_file_dialog_multiple(
    const std::function<void(bool chosen, const std::vector<std::filesystem::path>& paths)>& callback) {
  if (!callback) throw std::invalid_argument("ui::open_file_dialog_multiple needs a callback");
  platform::dialogs::Result result = platform::dialogs::open_files();
  if (result.chosen && !result.paths.empty()) {
    callback(true, result.paths);
  } else {
    callback(false, {});
  }
}

}  // namespace ui
