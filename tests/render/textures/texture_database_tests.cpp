/*
 * Checks the texture database from its JSON text down to single lookups. Texts go through read()
 * and are compared field by field, and a database built in code is compared byte for byte with a
 * stored file. The quicker or smaller forms (the wildcard matcher, the filter index, the pack
 * loader and its compact rows) are held against a plainer way to the same answer, or against their
 * own input. Random inputs come from generators with fixed seeds, so a failing round comes up
 * again on the next run.
 */
#include "render/texture_database.h"
#include "render/pack_database.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string_view>

#include <fstream>
#include <sstream>
#include <string>

#include "kit/build_path.h"

namespace {
using render::TextureAutoPath;
using render::TextureDatabase;
using render::TextureOperation;
using render::TextureShift;
using nlohmann::json;

// Bad syntax and a value of the wrong type both leave here as a json::exception, so a test can
// expect either with one catch.
TextureDatabase read(const std::string& text) { return json::parse(text).get<TextureDatabase>(); }

// One configuration text with the values it must give. The configuration version has no column
// because the loop expects 3 for each case.
struct ConfigurationCase {
  const char* json;
  TextureAutoPath autoPath;
  TextureOperation defaultOperation;
  TextureShift defaultShift;
  std::uint32_t hashVersion;
};

// Three states have to be told apart. With no configuration object the shift is Half and the hash
// version 5. An object without a version number gets None and 1. An object that says version 3
// gets Half again, but its missing hash version still reads as 1. Names are matched by exact case,
// so "RICE" falls back to Native where "rice" is taken, and the number 2 is accepted in place of a
// name and gives Preload.
TEST(TextureDatabase, ConfigurationDefaultsDependOnWhatIsMissing) {
  const ConfigurationCase cases[] = {
      {R"({})", TextureAutoPath::Native, TextureOperation::Stream, TextureShift::Half, 5},
      // A present but empty object is a version 1 file: no shift, hash version 1.
      {R"({"configuration": {}})", TextureAutoPath::Native, TextureOperation::Stream, TextureShift::None, 1},
      {R"({"configuration": {"configurationVersion": 3}})", TextureAutoPath::Native, TextureOperation::Stream,
       TextureShift::Half, 1},
      {R"({"configuration": {"configurationVersion": 2}})", TextureAutoPath::Native, TextureOperation::Stream,
       TextureShift::None, 1},
      {R"({"configuration": {"autoPath": "RICE", "defaultOperation": "stall", "hashVersion": 4}})",
       TextureAutoPath::Native, TextureOperation::Stall, TextureShift::None, 4},
      {R"({"configuration": {"autoPath": "rice", "defaultOperation": 2, "defaultShift": "auto"}})",
       TextureAutoPath::Rice, TextureOperation::Preload, TextureShift::Auto, 1},
  };
  for (const ConfigurationCase& c : cases) {
    const TextureDatabase db = read(c.json);
    EXPECT_EQ(db.configuration.autoPath, c.autoPath) << c.json;
    EXPECT_EQ(db.configuration.defaultOperation, c.defaultOperation) << c.json;
    EXPECT_EQ(db.configuration.defaultShift, c.defaultShift) << c.json;
    EXPECT_EQ(db.configuration.hashVersion, c.hashVersion) << c.json;
    // Texts that say 2, or nothing at all, also report 3 after reading: their defaults are filled
    // in by then, so the old number has no more work to do.
    EXPECT_EQ(db.configuration.configurationVersion, 3u) << c.json;
    EXPECT_TRUE(db.textures.empty()) << c.json;
  }
}

// The four rows cover a row with both native keys, one with only the older key, one with a path
// and names, and an empty one. The filters leave out their operation and shift, to show that their
// defaults (Stream and Half) differ from a row's default, which is Auto.
TEST(TextureDatabase, EntriesAndFiltersReadWithTheirDefaults) {
  const TextureDatabase db = read(R"({
    "textures": [
      {"hashes": {"nativev1": "00ff", "native": "1234"}},
      {"hashes": {"nativev1": "00ff"}, "operation": "Stream", "shift": 1},
      {"path": "tex\\a.png", "operation": "stall", "shift": "half"},
      {}
    ],
    "operationFilters": [{"wildcard": "textures\\ui\\*"}],
    "shiftFilters": [{"wildcard": "a*"}],
    "extraFiles": ["notes.txt"]})");
  ASSERT_EQ(db.textures.size(), 4u);
  // "native" wins over "nativev1" although it comes second in the text; the next row shows the
  // older key used when it stands alone.
  EXPECT_EQ(db.textures[0].hashes.native, "1234");
  EXPECT_EQ(db.textures[1].hashes.native, "00ff");
  // An unknown name is not treated like a missing one. "Stream" with a capital S reads as Preload,
  // while the empty row below, which has no operation, reads as Auto.
  EXPECT_EQ(db.textures[1].operation, TextureOperation::Preload);
  EXPECT_EQ(db.textures[1].shift, TextureShift::None);
  EXPECT_EQ(db.textures[2].path, "tex\\a.png");  // entry paths are kept; resolution turns them
  EXPECT_EQ(db.textures[2].operation, TextureOperation::Stall);
  EXPECT_EQ(db.textures[3].operation, TextureOperation::Auto);
  EXPECT_EQ(db.textures[3].shift, TextureShift::Auto);
  ASSERT_EQ(db.operationFilters.size(), 1u);
  // Backslashes in a filter's wildcard are turned at reading, unlike those in a row's path, so
  // filters are matched with forward slashes only.
  EXPECT_EQ(db.operationFilters[0].wildcard, "textures/ui/*");
  EXPECT_EQ(db.operationFilters[0].operation, TextureOperation::Stream);
  EXPECT_EQ(db.shiftFilters[0].shift, TextureShift::Half);
  EXPECT_EQ(db.extraFiles, std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(db.getEntry(0x1234).hashes.native, "1234");
  // Finds row 1. Row 0 also carried "00ff" as its older hash, but its "native" value replaced
  // that, so it is indexed under 0x1234 alone.
  EXPECT_EQ(db.getEntry(0x00ff).operation, TextureOperation::Preload);
  // An unknown hash gives back an empty entry instead of an error, so callers tell a miss by the
  // empty hash text.
  EXPECT_TRUE(db.getEntry(0x99).hashes.native.empty());
}

// One bad value refuses the whole text; no row is skipped and no default steps in. This is
// stricter than the handling of unknown names, and a hash version written as the string "5" is
// refused, while a number out of range is read as unknown.
TEST(TextureDatabase, AWrongJsonTypeFailsTheWholeReading) {
  for (const char* text : {
           R"([])",
           R"({"textures": {}})",
           R"({"textures": 3})",
           R"({"textures": [3]})",
           R"({"textures": [{"path": 7}]})",
           R"({"textures": [{"hashes": {"native": 1234}}]})",
           R"({"textures": [{"hashes": []}]})",
           R"({"configuration": {"hashVersion": "5"}})",
           R"({"configuration": []})",
           R"({"operationFilters": [{"wildcard": false}]})",
           R"({"extraFiles": [1]})",
       }) {
    EXPECT_THROW(read(text), json::exception) << text;
  }
}

// The comparison is on bytes, so key order, the four-space indent and the final newline are all
// part of the format. A deliberate change to the writer needs a new stored file as well.
TEST(TextureDatabase, WritesTheGoldenFile) {
  TextureDatabase db;
  db.configuration = {TextureAutoPath::Rice, TextureOperation::Preload, TextureShift::None, 3, 4};
  db.textures.push_back({"", {"00ff", ""}, TextureOperation::Auto, TextureShift::Half});
  db.textures.push_back({"tex/b", {"", "8f21a3c4#0#2"}, TextureOperation::Stream, TextureShift::Auto});
  db.operationFilters.push_back({"ui/*", TextureOperation::Stall});
  db.shiftFilters.push_back({"a*", TextureShift::None});
  db.extraFiles.push_back("credits.txt");
  // Binary mode keeps line ends as they are stored; a translated newline would spoil the byte
  // comparison.
  std::ifstream golden(kit::build_path(ZVK_TEXTURES_TEST_DATA) / "render.json", std::ios::binary);
  std::stringstream expected;
  expected << golden.rdbuf();
  // A file that could not be opened leaves the text empty. Stopping here reports that directly,
  // before read() would throw on empty input.
  ASSERT_FALSE(expected.str().empty());
  EXPECT_EQ(json(db).dump(4) + "\n", expected.str());
  // Read back, the same database writes the same bytes; "nativev1" is never written.
  EXPECT_EQ(json(read(expected.str())).dump(4) + "\n", expected.str());
  const TextureDatabase old = read(R"({"textures": [{"hashes": {"nativev1": "00ff"}}]})");
  EXPECT_EQ(json(old)["textures"][0]["hashes"], json({{"native", "00ff"}, {"rice", ""}}));
}

// "ab" and "AB" parse to the same number, and the later row takes the index. Adding "0xab"
// therefore overwrites row 1 and returns 1, while row 0 stays in the list although no lookup by
// hash reaches it.
TEST(TextureDatabase, AddEntryOverwritesTheIndexedEntryOnly) {
  TextureDatabase db = read(R"({"textures": [
      {"path": "first", "hashes": {"native": "ab"}},
      {"path": "second", "hashes": {"native": "AB"}},
      {"path": "nohash"}]})");
  EXPECT_EQ(db.getEntry(0xab).path, "second");
  EXPECT_EQ(db.addEntry({"third", {"0xab", ""}, TextureOperation::Auto, TextureShift::Auto}), 1u);
  EXPECT_EQ(db.textures[0].path, "first");
  EXPECT_EQ(db.textures[1].path, "third");
  // An entry without hash text is not indexed by reading, so it is not what hash 0 overwrites.
  EXPECT_EQ(db.addEntry({"zero", {"", ""}, TextureOperation::Auto, TextureShift::Auto}), 3u);
  // "not hex" has no leading hex digit and parses to 0, the key under which the previous call
  // added its entry, so row 3 is overwritten and the list does not grow.
  EXPECT_EQ(db.addEntry({"zero again", {"not hex", ""}, TextureOperation::Auto, TextureShift::Auto}), 3u);
  EXPECT_EQ(db.textures[3].path, "zero again");
  EXPECT_EQ(db.textures[2].path, "nohash");
}

// Leading blanks, a plus sign and a 0x prefix are accepted, and parsing stops at the first
// character that is no hex digit: "12zz" gives 0x12. With no digits at all the result is 0, and a
// number too large for 64 bits gives all ones instead of wrapping.
TEST(TextureDatabase, HashTextsParseAsHexadecimal) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"0123456789abcdef", 0x0123456789abcdefull}, {"  0xFF", 0xff}, {"12zz", 0x12}, {"zz", 0},
      {"", 0}, {"1ffffffffffffffff", ~0ull}, {"+7", 7}};
  for (const auto& [text, value] : cases) EXPECT_EQ(render::parseTextureHash(text), value) << text;
  // The written form has sixteen lower-case digits without a prefix, padded with zeros on the
  // left.
  EXPECT_EQ(render::formatTextureHash(0xabc), "0000000000000abc");
}

// A star takes any run, slashes and the empty run included, and '?' takes exactly one character.
// Case counts, and the pattern must cover the whole text. In "abcbcd" against "a*bcd" the first
// "bc" is a false start: the star has to take "bc" before the rest fits.
TEST(TextureDatabase, WildcardTable) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"", "*", true},        {"anything/at/all", "*", true}, {"", "", true},          {"x", "", false},
      {"", "**", true},       {"", "?", false},               {"abc", "a?c", true},    {"ac", "a?c", false},
      {"abbc", "a?c", false}, {"textures/ui/x.png", "tex*/*.png", true},              {"x.png", "*.PNG", false},
      {"banana", "*a", true}, {"banana", "*an*x", false},     {"abcbcd", "a*bcd", true},
  };
  for (const auto& [text, pattern, match] : cases)
    EXPECT_EQ(render::wildcardMatch(text, pattern), match) << text << " vs " << pattern;
}

// The matcher skips backtracking; the plain two-pointer walk is what it
// must agree with on every text and pattern.
bool twoPointerMatch(std::string_view text, std::string_view pattern) {
  // Only stars can match an empty text. An empty pattern passes here too, since the search finds
  // no other character in it.
  if (text.empty()) return pattern.find_first_not_of('*') == std::string_view::npos;
  // t and p are the current places in text and pattern. q is the place of the last star seen, and
  // s the place in the text where the run taken by that star ends.
  std::size_t t = 0, p = 0, s = 0, q = 0;
  bool star = false;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = true;
      s = t;
      // The star takes nothing at first: p steps past it and t stays where it is.
      q = p++;
    } else if (!star) {
      return false;
    } else {
      // After a mismatch the last star takes one more character and the pattern restarts just
      // behind it. For "abcbcd" against "a*bcd", s goes from 1 to 2 to 3, and from there "bcd"
      // fits to the end. Earlier stars need no second try, because the last one can take up
      // whatever they would have taken.
      t = ++s;
      p = q + 1;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // With the text used up, trailing stars have matched nothing and are skipped; any other pattern
  // character left over means there was no match.
  return p == pattern.size();
}

TEST(TextureDatabase, WildcardAgreesWithTheTwoPointerWalk) {
  std::mt19937 rng(87);
  // Gives a word of 0 to 'most' characters drawn from the first 'letters' characters of the
  // alphabet. That count must not exceed the alphabet's length, and a letter written twice is
  // drawn twice as often.
  auto word = [&](const char* alphabet, std::size_t letters, std::size_t most) {
    std::string w(rng() % (most + 1), ' ');
    for (char& c : w) c = alphabet[rng() % letters];
    return w;
  };
  for (int i = 0; i < 200000; i++) {
    // Two letters and short words make full and near matches common; a larger alphabet would
    // mostly yield mismatches at the first character.
    const std::string text = word("ab", 2, 10), pattern = word("ab*?", 4, 8);
    ASSERT_EQ(render::wildcardMatch(text, pattern), twoPointerMatch(text, pattern)) << text << " vs " << pattern;
  }
  // Parts with '?' longer than one 64-byte word of the matcher's state.
  for (int i = 0; i < 3000; i++) {
    const std::string text = word("ab", 2, 400), pattern = word("ab?", 3, 150) + "*" + word("aab??", 5, 200);
    // With a star at both ends, neither outer part is tied to an end of the text any more, so both
    // have to be searched for.
    const std::string starred = "*" + pattern + "*";
    ASSERT_EQ(render::wildcardMatch(text, pattern), twoPointerMatch(text, pattern)) << text << " vs " << pattern;
    ASSERT_EQ(render::wildcardMatch(text, starred), twoPointerMatch(text, starred)) << text << " vs " << starred;
  }
  // What took the walk seconds: a filter that almost matches a long name.
  const std::string name(100000, 'a');
  // The part can start at about 35,000 places, and each would compare 65,000 letters before
  // failing at the 'b', over two billion steps if every start were retried.
  EXPECT_FALSE(render::wildcardMatch(name, "*" + std::string(65000, 'a') + "b"));
  EXPECT_TRUE(render::wildcardMatch(name + "b", "*" + std::string(65000, 'a') + "*b"));
  // 510 pairs make 1,020 characters. With the 'b' behind them the part spans many state words and
  // has '?' throughout.
  std::string anyBytes;
  while (anyBytes.size() < 1020) anyBytes += "a?";
  EXPECT_FALSE(render::wildcardMatch(std::string(4096, 'a'), "*" + anyBytes + "b*"));
  // The part ends on the final 'b', so its last '?' takes the 'x' and each 'a' of the pattern
  // falls on an 'a' of the text.
  EXPECT_TRUE(render::wildcardMatch(std::string(4096, 'a') + "xb", "*" + anyBytes + "b*"));
}

// Only a whole, non-negative number below 4294967295 is kept. That value itself reads as unknown,
// 4294967296 must not wrap round to 0, and "3.0" counts as 3 because nothing is lost.
TEST(TextureDatabase, HashVersionsThatAreNoCountReadAsUnknown) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"5", 5}, {"4294967295", render::unknownHashVersion}, {"4294967296", render::unknownHashVersion},
      {"1e300", render::unknownHashVersion}, {"-1", render::unknownHashVersion}, {"2.5", render::unknownHashVersion},
      {"3.0", 3},
  };
  for (const auto& [text, version] : cases) {
    // The text is pasted in without quotes, so JSON sees a number; quoted, it would be refused as
    // a wrong type.
    const TextureDatabase db = json::parse(std::string(R"({"configuration": {"hashVersion": )") + text + "}}");
    EXPECT_EQ(db.configuration.hashVersion, version) << text;
  }
}

// A value other than Auto is returned untouched. For Auto the last matching filter decides, and
// the default applies only when none matches, so "ui/x.dds" gets Preload from the second filter
// although "*" matches it too.
TEST(TextureDatabase, FiltersDecideOnlyWhatIsLeftOnAuto) {
  TextureDatabase db;
  db.configuration.defaultOperation = TextureOperation::Stream;
  db.operationFilters = {{"*", TextureOperation::Stall}, {"ui/*", TextureOperation::Preload}};
  db.shiftFilters = {{"ui/*", TextureShift::None}};
  const std::tuple<const char*, TextureOperation, TextureOperation> operations[] = {
      {"ui/x.dds", TextureOperation::Auto, TextureOperation::Preload},
      {"x.dds", TextureOperation::Auto, TextureOperation::Stall},
      {"ui/x.dds", TextureOperation::Stream, TextureOperation::Stream},
  };
  for (const auto& [path, given, expected] : operations) EXPECT_EQ(db.resolveOperation(path, given), expected) << path;
  EXPECT_EQ(db.resolveShift("ui/x.dds", TextureShift::Auto), TextureShift::None);
  EXPECT_EQ(db.resolveShift("x.dds", TextureShift::Auto), TextureShift::Half);
  EXPECT_EQ(db.resolveShift("ui/x.dds", TextureShift::Half), TextureShift::Half);
  // A matching filter may itself say Auto. It still ends the search: neither the earlier Stall nor
  // the Stream default is used.
  db.operationFilters.push_back({"*", TextureOperation::Auto});
  EXPECT_EQ(db.resolveOperation("x.dds", TextureOperation::Auto), TextureOperation::Auto);

  render::ResolvedMap map = {{1, {0, 1, "ui/a.png", TextureOperation::Stream, TextureOperation::Auto,
                                  TextureShift::Half, TextureShift::Auto}}};
  db.resolveAllOperations(map);
  db.resolveAllShifts(map);
  EXPECT_EQ(map[1].resolvedOperation, TextureOperation::Auto);
  EXPECT_EQ(map[1].resolvedShift, TextureShift::None);
}

// The indexed filters decide as the plain last-match walk over the list
// does, for lists full of repeats, prefixes of one another, stars and '?'
// where the index looks, and paths of every length up to the longest key.
TEST(TextureDatabase, IndexedFiltersDecideAsTheLastMatchingFilter) {
  std::mt19937 rng(7);
  // The letters also set the odds: ten 'a's in the second filter alphabet make long literal runs,
  // with a wildcard only now and then.
  const auto text = [&](std::size_t most, std::string_view letters) {
    std::string out(rng() % (most + 1), ' ');
    for (char& c : out) c = letters[rng() % letters.size()];
    return out;
  };
  // Short texts meet every branch of the index; long ones with few
  // wildcards hold literal runs of many lengths, prefixes and ends of one
  // another, and runs a path holds more than once.
  const struct {
    std::size_t filterLength, pathLength, filters;
    std::string_view filterLetters, pathLetters;
  } shapes[] = {{6, 8, 40, "ab/.*?*", "ab/."}, {60, 80, 120, "aaaaaaaaaab*?*", "aaaaaaab"}};
  for (const auto& shape : shapes)
  for (int round = 0; round < 300; round++) {
    TextureDatabase db;
    db.configuration.defaultOperation = TextureOperation::Stream;
    // The count may be 0, so a list without filters, where only the fallback answers, is covered
    // as well.
    const std::size_t filters = rng() % shape.filters;
    for (std::size_t i = 0; i < filters; i++)
      db.operationFilters.push_back(
          {text(shape.filterLength, shape.filterLetters), static_cast<TextureOperation>(rng() % 4)});
    render::FilterIndex index;
    // Filters go in by list order because the last match decides, and finish() must come between
    // the last add and the first resolve.
    for (const auto& f : db.operationFilters) index.add(f.wildcard, static_cast<std::uint8_t>(f.operation));
    index.finish();
    ASSERT_FALSE(index.refused());
    for (int p = 0; p < 40; p++) {
      const std::string path = text(shape.pathLength, shape.pathLetters);
      // The 1 is the index's fallback for a path that no filter matches. It has to be the number
      // of Stream, which the database uses as its default here.
      EXPECT_EQ(static_cast<TextureOperation>(index.resolve(path, 1)), db.resolveOperation(path, TextureOperation::Auto))
          << "path '" << path << "' in round " << round;
    }
  }
}

// The loader converts rows and filters as they are read; what it makes of
// each, and what it refuses with which error, is what the whole reading
// makes of them, long names and all.
TEST(TextureDatabase, TheLoaderReadsRowsAndFiltersAsTheWholeReadingDoes) {
  const std::string name(100, 'n');
  // The first texts are readable and the later ones are refused. Repeated keys are included on
  // purpose: the second "path" replaces a long first one, and a second "wildcard" of the wrong
  // type must still fail after a good one.
  const std::string texts[] = {
      R"({"textures": [{"hashes": {"nativev1": "00ff", "native": "1234"}}, {"hashes": {"nativev1": "00ff"}},
          {"path": "tex\\a.png", "operation": "stall", "shift": "half"}, {}, {"operation": "Stream", "shift": 1}]})",
      R"({"textures": [{"path": ")" + name + R"(", "hashes": {"native": ")" + name + R"(", "rice": ")" + name + R"("}},
          {"path": ")" + name + R"(", "hashes": {"nativev1": ")" + name + R"("}}, {"path": ")" + name + R"(", "path": "b"}]})",
      R"({"textures": [{"hashes": {"native": "12", "nativev1": ")" + name + R"("}}]})",
      R"({"operationFilters": [{"wildcard": "a\\)" + name + R"(\\*"}, {"wildcard": "b*", "operation": "stall"}, {}],
          "shiftFilters": [{"wildcard": ")" + name + R"(*", "shift": "none"}, {"shift": 2}, {"wildcard": "c\\\\d"}]})",
      R"({"textures": [{"path": 7}]})",
      R"({"textures": [{"path": ")" + name + R"(", "hashes": {"native": 1234}}]})",
      R"({"textures": [{"hashes": {"nativev1": 5, "native": "1"}}]})",
      R"({"textures": [{"hashes": []}]})",
      R"({"textures": [3]})",
      R"({"operationFilters": [{"wildcard": false}]})",
      R"({"shiftFilters": [{"wildcard": ")" + name + R"(", "wildcard": 1}]})",
  };
  struct Read {
    std::vector<render::TextureDatabaseEntry> rows;
    std::vector<render::TextureOperationFilter> operationFilters;
    std::vector<render::TextureShiftFilter> shiftFilters;
  };
  // Reduces a reading to one string, either a JSON line for each row and filter or the error's
  // text. Comparing two strings then checks values, order and error messages at once.
  const auto outcome = [](const std::function<Read()>& reading) {
    std::string said;
    try {
      const Read r = reading();
      for (const render::TextureDatabaseEntry& e : r.rows)
        said += json{{"path", e.path}, {"native", e.hashes.native}, {"rice", e.hashes.rice},
                     {"operation", int(e.operation)}, {"shift", int(e.shift)}}.dump() + "\n";
      for (const render::TextureOperationFilter& f : r.operationFilters)
        said += json{{"wildcard", f.wildcard}, {"operation", int(f.operation)}}.dump() + "\n";
      for (const render::TextureShiftFilter& f : r.shiftFilters)
        said += json{{"wildcard", f.wildcard}, {"shift", int(f.shift)}}.dump() + "\n";
    } catch (const json::exception& e) {
      said = std::string("refused: ") + e.what();
    }
    return said;
  };
  for (const std::string& text : texts) {
    const std::string whole = outcome([&] {
      const TextureDatabase d = read(text);
      return Read{d.textures, d.operationFilters, d.shiftFilters};
    });
    const std::string loaded = outcome([&] {
      std::istringstream stream(text);
      const render::PackDatabase d = render::readPackDatabase(stream, "pack", true);
      // The loader keeps its rows apart from the rest, so rows and filters have to be fetched by
      // two calls before they can be compared with the whole reading.
      const TextureDatabase rest = d.editableWithoutRows();
      return Read{d.editableRows(), rest.operationFilters, rest.shiftFilters};
    });
    EXPECT_EQ(loaded, whole) << text;
    // Two empty results would be equal and prove nothing, so each text must yield at least one
    // row, filter or error.
    EXPECT_FALSE(whole.empty()) << text;
  }
}

// Rows one after another on one image keep its name once; every row still
// gives back its own texts, whatever rows lie around it.
TEST(TextureDatabase, CompactRowsGiveBackTheirOwnTexts) {
  const std::string name(4096, 'a');
  TextureDatabase d;
  // The order matters: the long name repeats directly, returns after other rows, appears without
  // its first letter, and ends with a twin that differs only in its last character. Sharing a name
  // on a partial comparison would give one of these the wrong text.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {name, ""}, {name, "r#1_"}, {"b", ""}, {name, ""}, {"", "x"}, {"", ""}, {name.substr(1), ""}, {name, ""}, {"b", ""}, {"c", ""},
      {name.substr(0, 4095) + "b", ""}};
  // Numbering the hashes from 1 gives each row its own, so rows that changed places would show
  // even where their names are equal.
  for (std::size_t i = 0; i < rows.size(); i++)
    d.textures.push_back({rows[i].first, {render::formatTextureHash(i + 1), rows[i].second}, TextureOperation::Auto,
                          TextureShift::Auto});
  const std::vector<render::TextureDatabaseEntry> back = render::packDatabaseOf(d).editableRows();
  ASSERT_EQ(back.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); i++) {
    EXPECT_EQ(back[i].path, rows[i].first) << i;
    EXPECT_EQ(back[i].hashes.native, render::formatTextureHash(i + 1)) << i;
    EXPECT_EQ(back[i].hashes.rice, rows[i].second) << i;
  }
}

// Only ".png" and ".dds" are removed, in either case and once: "a.dds.png" keeps its ".dds". The
// dot is required, so "png" stays whole.
TEST(TextureDatabase, StripImageExtensionKeepsTheRestAsItIs) {
  const std::pair<const char*, const char*> cases[] = {
      {"tex/A.PNG", "tex/A"}, {"a.dds", "a"}, {"a.jpg", "a.jpg"}, {".png", ""}, {"png", "png"}, {"a.dds.png", "a.dds"}};
  for (const auto& [path, stripped] : cases) EXPECT_EQ(render::stripImageExtension(path), stripped) << path;
}

}  // namespace
