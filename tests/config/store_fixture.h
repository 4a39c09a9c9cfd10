/*
 * Gives store tests a small schema and a record of the callbacks its options run. A Fixture owns
 * the process-wide data folder setting for its lifetime, and define() fills a Config with options,
 * rules and recording callbacks. Tests then change the Config and look at calls or count().
 */
#pragma once
// A config over a temporary data folder, with every change callback counted.
#include <map>
#include <string>
#include <vector>

#include "kit/temp_folder.h"
#include "runtime/config/config.h"

namespace store_fixture {
using runtime::config::Config;
using runtime::config::OptionChangeContext;
using runtime::config::OptionValue;

struct Call {
  std::string id;
  OptionValue new_value, old_value;
  OptionChangeContext context;
};

struct Fixture {
  kit::TempFolder folder;
  std::vector<Call> calls;
  Fixture() { runtime::config::set_data_folder(folder.path()); }
  ~Fixture() { runtime::config::set_data_folder({}); }

  // A small schema with one option of every kind and two rules.
  void define(Config& c) {
    c.define_enum_option("mode", "Mode", "", {{0, "Off", "Off"}, {1, "Low", "Low"}, {2, "High", "High"}}, 1);
    c.define_number_option("fov", "FOV", "", 60, 120, 1, 0, false, 90);
    c.define_number_option("scale", "Scale", "", 0, 4, 0.5, 2, false, 1.5);
    c.define_string_option("name", "Name", "", "player");
    c.define_bool_option("flag", "Flag", "", true);
    c.define_bool_option("sub", "Sub", "", false);
    // A rule names the option it acts on, then the one it watches: sub is disabled while flag is
    // false, and scale is hidden while mode is 0.
    c.add_disable_dependency("sub", "flag", {false});
    c.add_hide_dependency("scale", "mode", {std::uint32_t{0}});
    // The callbacks hold this, so the Fixture must outlive every change to the Config.
    for (const char* id : {"mode", "fov", "scale", "name", "flag", "sub"})
      c.set_change_callback(id, [this, id](OptionValue n, OptionValue o, OptionChangeContext ctx) {
        calls.push_back({id, std::move(n), std::move(o), ctx});
      });
  }
  std::size_t count(const std::string& id, OptionChangeContext ctx) const {
    std::size_t n = 0;
    for (const Call& c : calls) n += c.id == id && c.context == ctx;
    return n;
  }
};
}  // namespace store_fixture
