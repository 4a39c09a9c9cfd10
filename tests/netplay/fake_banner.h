#pragma once
// What the fake banner was handed (fake_banner.cpp), for tests that link it
// in place of the online menu's.
#include <cstdint>
#include <string>

namespace zvk::netplay::stand_ins {
// The text last shown.
std::string last_notice();
// How many times `text` was shown since the program began.
std::uint32_t times_shown(const std::string& text);
}  // namespace zvk::netplay::stand_ins
