#include "ui/programconfig.h"

#include <mutex>
#include <stdexcept>

#include "ui/program_folders.h"

namespace ui {
namespace programconfig {
namespace {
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

std::filesystem::path get_asset_path(const std::string& name) { return std::filesystem::path("assets") / name; }

}  // namespace ui
