// Filter lists as pack authors write them, of up to 20,000 folders, names,
// starts and ends, against 200,000 rows: no list is refused, even priced
// for the longest path a pack may list, and every row takes what the last
// filter matching it says. What that filter is follows from how each case
// is built; the plain walk over every filter says the same for a sample of
// the rows of each case.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "render/pack_database.h"
#include "render/texture_database.h"

namespace {
using render::TextureOperation;

constexpr std::size_t kRows = 200000;
constexpr auto kDefault = TextureOperation::Stream;

// The operation filter `i` of a list gives, never the default.
TextureOperation operationOf(std::size_t i) {
  const TextureOperation ops[] = {TextureOperation::Preload, TextureOperation::Stall, TextureOperation::Auto};
  return ops[i % 3];
}

// Folder and file names of `size` bytes: a d, five digits, then q's. No
// name is found inside another or elsewhere in a path.
std::string nameOf(std::size_t i, std::size_t size) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "d%05zu", i);
  std::string name = digits;
  name.resize(size, 'q');
  return name;
}

struct Row {
  std::string path;
  TextureOperation expected;
};

struct Case {
  std::string name;
  std::vector<render::TextureOperationFilter> filters;
  std::vector<Row> rows;
};

// Checks the case: the list is kept whole, and every row resolves to what
// it expects, and so for a sample by the plain walk.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  render::FilterIndex index;
  for (const auto& f : c.filters) index.add(f.wildcard, static_cast<std::uint8_t>(f.operation));
  index.finish();
  ASSERT_FALSE(index.refused()) << "one path could cost " << index.worstCase();
  std::size_t fromFilters = 0;
  for (const Row& row : c.rows) {
    const auto got = static_cast<TextureOperation>(index.resolve(row.path, static_cast<std::uint8_t>(kDefault)));
    ASSERT_EQ(got, row.expected) << row.path;
    fromFilters += row.expected != kDefault;
  }
  // Both what filters decide and what none matches are met.
  EXPECT_GT(fromFilters, c.rows.size() / 8);
  EXPECT_LT(fromFilters, c.rows.size());
  render::TextureDatabase plain;
  plain.configuration.defaultOperation = kDefault;
  plain.operationFilters = c.filters;
  for (std::size_t i = 0; i < c.rows.size(); i += c.rows.size() / 24 + 7)
    ASSERT_EQ(plain.resolveOperation(c.rows[i].path, TextureOperation::Auto), c.rows[i].expected) << c.rows[i].path;
}

// A filter a folder or name, in one of the shapes authors use.
struct Shape {
  const char* name;
  std::function<std::string(const std::string&)> wildcard;
  // Whether a row of the filter's folder, of this kind and ending, matches.
  std::function<bool(const std::string& kind, const std::string& ending)> matches;
};

const Shape kShapes[] = {
    {"*/<d>/*.png", [](const std::string& d) { return "*/" + d + "/*.png"; },
     [](const std::string&, const std::string& e) { return e == ".png"; }},
    {"*/<d>/*_n.dds", [](const std::string& d) { return "*/" + d + "/*_n.dds"; },
     [](const std::string&, const std::string& e) { return e == "_n.dds"; }},
    {"*/<d>/???_*", [](const std::string& d) { return "*/" + d + "/???_*"; },
     [](const std::string& k, const std::string&) { return k.size() == 3; }},
    {"*<d>*.png", [](const std::string& d) { return "*" + d + "*.png"; },
     [](const std::string&, const std::string& e) { return e == ".png"; }},
    {"textures/*<d>*", [](const std::string& d) { return "textures/*" + d + "*"; },
     [](const std::string&, const std::string&) { return true; }},
    {"textures/*/<d>/*.png", [](const std::string& d) { return "textures/*/" + d + "/*.png"; },
     [](const std::string&, const std::string& e) { return e == ".png"; }},
    {"*/<d>/*", [](const std::string& d) { return "*/" + d + "/*"; },
     [](const std::string&, const std::string&) { return true; }},
    {"*<d>*", [](const std::string& d) { return "*" + d + "*"; },
     [](const std::string&, const std::string&) { return true; }},
};

// `count` filters of the shape, one a folder, against rows
// textures/levelN/<folder>/<kind>_<n><ending>, a sixth of them in folders
// no filter names.
Case folderCase(const Shape& shape, std::size_t count, std::size_t nameSize) {
  Case c;
  c.name = std::string(shape.name) + " x" + std::to_string(count) + ", names of " + std::to_string(nameSize);
  for (std::size_t i = 0; i < count; i++) c.filters.push_back({shape.wildcard(nameOf(i, nameSize)), operationOf(i)});
  const char* kinds[] = {"wall", "hud", "sky", "floor"};
  const std::size_t folders = count + count / 5 + 1;
  c.rows.reserve(kRows);
  for (std::size_t i = 0; i < kRows; i++) {
    const std::size_t folder = i * 7919 % folders;
    const std::string kind = kinds[i % 4], ending = i % 5 == 0 ? "_n.dds" : ".png";
    const std::string path =
        "textures/level" + std::to_string(i % 7) + "/" + nameOf(folder, nameSize) + "/" + kind + "_" + std::to_string(i) + ending;
    const bool decided = folder < count && shape.matches(kind, ending);
    c.rows.push_back({path, decided ? operationOf(folder) : kDefault});
  }
  return c;
}

// A shape and a length of name.
class FolderFilters : public testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(FolderFilters, EveryRowTakesItsLastMatchingFilter) {
  const auto [shape, nameSize] = GetParam();
  for (const std::size_t count : {100, 505, 1000, 5000, 20000}) check(folderCase(kShapes[shape], count, nameSize));
}

INSTANTIATE_TEST_SUITE_P(Shapes, FolderFilters,
                         testing::Combine(testing::Range<std::size_t>(0, std::size(kShapes)),
                                          testing::Values<std::size_t>(6, 48, 100)));

// Filters on a folder each and a text no honest path holds, against long
// paths that hold hundreds of the folders: every candidate is checked by
// its pieces' places, not searched for along the path, so a path costs
// about its length and its candidates, not their product. A path that
// holds the text decides by the last folder before it.
TEST(CrowdedPaths, EveryRowTakesItsLastMatchingFilterAtACostInLineWithItsText) {
  for (const std::size_t count : {505, 5000}) {
    SCOPED_TRACE(count);
    Case c;
    c.name = "*/NNNNN/*zq*.png x" + std::to_string(count);
    char run[16];
    const auto runOf = [&run](std::size_t n) {
      std::snprintf(run, sizeof run, "/%05zu/", n);
      return std::string(run);
    };
    for (std::size_t n = 0; n < count; n++) c.filters.push_back({"*" + runOf(n) + "*zq*.png", operationOf(n)});
    constexpr std::size_t kHeld = 505;  // the folders one path of 3.6 KB holds
    std::size_t bytes = 0;
    for (std::size_t p = 0; p < 20000; p++) {
      const std::size_t from = count == kHeld ? 0 : p * 37 % (count - kHeld);
      const std::size_t text = p % 10 == 0 ? 1 + p / 10 % kHeld : 0;  // the text after this many, or none
      std::string path = "textures/" + std::to_string(p);
      for (std::size_t n = 0; n < kHeld; n++) {
        path += runOf(from + n);
        if (n + 1 == text) path += "zq";
      }
      path += p % 3 == 0 ? ".dds" : ".png";
      const bool decided = text != 0 && p % 3 != 0;
      c.rows.push_back({path, decided ? operationOf(from + text - 1) : kDefault});
      bytes += path.size();
    }
    render::FilterIndex index;
    for (const auto& f : c.filters) index.add(f.wildcard, static_cast<std::uint8_t>(f.operation));
    index.finish();
    ASSERT_FALSE(index.refused()) << index.worstCase();
    for (const Row& row : c.rows)
      ASSERT_EQ(static_cast<TextureOperation>(index.resolve(row.path, static_cast<std::uint8_t>(kDefault))), row.expected)
          << row.path.substr(0, 64);
    // Searching the path again for each candidate would cost hundreds of
    // times its length.
    EXPECT_LE(index.work(), 24 * bytes);
    render::TextureDatabase plain;
    plain.configuration.defaultOperation = kDefault;
    plain.operationFilters = c.filters;
    for (std::size_t i = 0; i < c.rows.size(); i += 997)
      ASSERT_EQ(plain.resolveOperation(c.rows[i].path, TextureOperation::Auto), c.rows[i].expected) << i;
  }
}

// A whole pack's list: every .png, a catch-all on hud, 2,062 ends, 320
// names with '?', 15,385 whole names, then the folders; each row is of one
// kind, and the later kinds win over the earlier.
Case mixedCase(std::size_t folders) {
  Case c;
  c.name = "mixed pack of " + std::to_string(folders) + " folders";
  auto& f = c.filters;
  f.push_back({"*.png", TextureOperation::Stall});
  f.push_back({"*hud*", TextureOperation::Preload});
  const std::size_t ends = f.size(), endCount = 2062;
  for (std::size_t k = 0; k < endCount; k++) f.push_back({"*_s" + std::to_string(k) + ".png", operationOf(k + 1)});
  const std::size_t anys = f.size(), anyCount = 320;
  for (std::size_t k = 0; k < anyCount; k++) f.push_back({"*/q" + std::to_string(k) + "_??.png", operationOf(k + 2)});
  const std::size_t exacts = f.size(), exactCount = 15385;
  for (std::size_t k = 0; k < exactCount; k++) f.push_back({"textures/exact/e" + std::to_string(k) + ".png", operationOf(k)});
  const std::size_t dirs = f.size();
  for (std::size_t k = 0; k < folders; k++) f.push_back({"*/" + nameOf(k, 12) + "/*.png", operationOf(k + 1)});
  const auto png = TextureOperation::Stall, hud = TextureOperation::Preload;
  c.rows.reserve(kRows);
  for (std::size_t i = 0; i < kRows; i++) {
    const std::size_t k = i / 6;
    Row row;
    switch (i % 6) {
      case 0: {
        const std::size_t folder = k % (folders + folders / 4);
        const bool isHud = k % 3 == 0;
        row.path = "textures/level" + std::to_string(i % 7) + "/" + nameOf(folder, 12) + "/" + (isHud ? "hud" : "wall") +
                   "_" + std::to_string(i) + ".png";
        row.expected = folder < folders ? f[dirs + folder].operation : isHud ? hud : png;
        break;
      }
      case 1: {
        const std::size_t end = k % (endCount + 40);
        row.path = "textures/misc/" + std::to_string(i) + "_s" + std::to_string(end) + ".png";
        row.expected = end < endCount ? f[ends + end].operation : png;
        break;
      }
      case 2: {
        const std::size_t any = k % (anyCount + 30);
        const bool two = k % 5 != 0;
        row.path = "textures/ui/q" + std::to_string(any) + (two ? "_ab" : "_abc") + ".png";
        row.expected = any < anyCount && two ? f[anys + any].operation : png;
        break;
      }
      case 3: {
        const std::size_t exact = k % (exactCount + 600);
        row.path = "textures/exact/e" + std::to_string(exact) + ".png";
        row.expected = exact < exactCount ? f[exacts + exact].operation : png;
        break;
      }
      case 4:
        row.path = "textures/hud/" + std::to_string(i) + ".dds";
        row.expected = hud;
        break;
      default:
        row.path = "textures/other/" + std::to_string(i) + ".dds";
        row.expected = kDefault;
    }
    c.rows.push_back(std::move(row));
  }
  return c;
}

TEST(MixedFilters, EveryRowTakesItsLastMatchingFilter) {
  for (const std::size_t folders : {600, 5000}) check(mixedCase(folders));
}

// A catch-all on a start, then 9,999 exceptions each on a number of its
// own that many paths hold with others that begin it: the longest number
// a path holds is the last filter it matches.
TEST(CrowdedFilters, EveryRowTakesItsLastMatchingFilter) {
  Case c;
  c.name = "t/* then 9,999 t/*zz<i>*";
  c.filters.push_back({"t/*", TextureOperation::Stall});
  for (std::size_t i = 1; i <= 9999; i++) c.filters.push_back({"t/*zz" + std::to_string(i) + "*", operationOf(i)});
  for (std::size_t r = 0; r < kRows; r++) {
    const std::size_t i = r % 10500;
    if (i == 0 || i > 9999)
      c.rows.push_back({"t/" + std::to_string(r) + "/plain.png", TextureOperation::Stall});
    else
      c.rows.push_back({"t/" + std::to_string(r) + "/zz" + std::to_string(i) + "x.png", operationOf(i)});
    if (r % 50 == 0) c.rows.push_back({"u/zz" + std::to_string(i) + "x.png", kDefault});
  }
  check(c);
}

}  // namespace
