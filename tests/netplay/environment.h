#pragma once
// The netplay environment variables, each set or unset for one test and
// restored afterwards.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kit/temp_folder.h"

namespace netplay_test {
class Environment {
 public:
  // Every variable netplay reads starts unset.
  Environment() {
    for (const char* name : {"KORVANE_NETPLAY", "KORVANE_NICKNAME", "KORVANE_NETDELAY", "KORVANE_UNLOCK_ALL",
                             "KORVANE_NETPLAYERS"})
      set(name, std::nullopt);
  }
  void set(const std::string& name, std::optional<std::string> value) {
    overrides_.erase(name);  // the earlier override restores first
    overrides_.emplace(name, std::make_unique<kit::EnvOverride>(name, std::move(value)));
  }

 private:
  std::map<std::string, std::unique_ptr<kit::EnvOverride>> overrides_;
};
}  // namespace netplay_test
