#include <gtest/gtest.h>

#include <filesystem>

#include "platform/system_fonts.h"

namespace {

// tools/deps installs a CJK face and a symbol face; fontconfig must find
// them by the characters they hold, and nothing for a character none has.
TEST(SystemFonts, FindsInstalledFacesByCharacter) {
  struct Row {
    char32_t cp;
    const char* file;  // a file that must be among the answers; null: no answer at all
  };
  const Row rows[] = {{U'\u65E5', "wqy-microhei.ttc"}, {U'\uD55C', "wqy-microhei.ttc"},
                      {U'\U0001F600', "Symbola_hint.ttf"}, {U'\U000F0000', nullptr}};
  for (const Row& row : rows) {
    auto faces = platform::fonts::faces_for(row.cp);
    if (!row.file) {
      EXPECT_TRUE(faces.empty()) << unsigned(row.cp);
      continue;
    }
    bool named = false;
    for (auto& [path, index] : faces) {
      EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
      named |= std::filesystem::path(path).filename() == row.file;
    }
    EXPECT_TRUE(named) << unsigned(row.cp) << " is in " << row.file;
  }
}

}  // namespace
