/*
 * Feeds widenUtf8 a table of valid and a table of malformed byte strings, comparing the UTF-16
 * output for the former and the exception's text and code for the latter.
 */
#include <gtest/gtest.h>

#include "render/widen_utf8.h"

namespace {

TEST(WidenUtf8, ConvertsEveryFormAndSplitsAstralValuesIntoPairs) {
  struct Case {
    const char* name;
    std::string in;
    std::u16string out;
  };
  // The four-byte row is U+1F600: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give 0xD83D
  // and lower ten bits 0x200 give 0xDE00. The last row passes lengths because a plain literal
  // would end at the nul.
  const Case cases[] = {
      {"empty", "", u""},
      {"one byte", "A~", u"A~"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", std::u16string{char16_t(0xD83D), char16_t(0xDE00)}},
      {"highest value", "\xF4\x8F\xBF\xBF", std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}},
      {"nul inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(win32::widenUtf8(c.in), c.out) << c.name;
}

TEST(WidenUtf8, InvalidSequencesThrowWithTheirTextAndCode) {
  // A lenient decoder would turn C0 AF into a slash, ED A0 80 into U+D800 and F4 90 80 80 into
  // U+110000. The literal before "A" is split because the hex escape would otherwise take the A as
  // another digit.
  const struct {
    const char* name;
    std::string in;
  } cases[] = {
      {"lone continuation byte", "a\x80"},
      {"overlong slash", "\xC0\xAF"},
      {"overlong three-byte", "\xE0\x80\xAF"},
      {"encoded surrogate", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"cut sequence", "\xE2\x82"},
      {"lead without continuation", "\xC3" "A"},
      {"invalid lead", "\xFF"},
  };
  for (const auto& c : cases) {
    try {
      win32::widenUtf8(c.in);
      ADD_FAILURE() << c.name << " did not throw";
    } catch (const win32::Utf8ConversionException& e) {
      EXPECT_STREQ(e.what(), "Invalid UTF-8 sequence found in input string.") << c.name;
      EXPECT_EQ(e.errorCode(), 1113u) << c.name;
    }
  }
}

}  // namespace
