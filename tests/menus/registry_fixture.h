#pragma once
#include <stdexcept>
#include <string>

#include "kit/temp_folder.h"
#include "runtime/config/config.h"
#include "runtime/game_registry.h"
#include "ui/config/tabs.h"

namespace registry_fixture {
using runtime::config::Config;
using runtime::config::OptionValue;

// An empty registry over an empty temporary data folder.
struct Registry {
  kit::TempFolder folder;
  Registry() {
    ui::config::reset_for_tests();
    runtime::config::set_data_folder(folder.path());
    runtime::set_data_folder(folder.path());
  }
  ~Registry() {
    ui::config::reset_for_tests();
    runtime::config::set_data_folder({});
    runtime::set_data_folder({});
  }
};

// The text of the runtime error the action throws, or "no error".
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}
}  // namespace registry_fixture
