#pragma once
// The program's name and id, set by the application at start. The id names
// the per-user data folder; the name titles the UI's error boxes.
#include <string>

namespace ui::programconfig {
void set_program_name(std::string name);
void set_program_id(std::string id);
// Both throw std::runtime_error while unset.
std::string get_program_name();
std::string get_program_id();
// Tests: both unset again.
void reset_for_tests();
}  // namespace ui::programconfig
