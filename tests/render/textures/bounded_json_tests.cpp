// A pack's database read with values past a depth left out: what is kept is
// what the library's own parser would give, what is cut goes with its key,
// and bad text still fails as the library's parser fails it.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "render/bounded_json.h"

namespace {
using nlohmann::json;

render::BoundedJson parse(const std::string& text, int limit) {
  return render::parseBoundedJson(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), limit);
}

TEST(BoundedJson, KeepsWhatLiesWithinTheLimitAndCutsTheRest) {
  const struct {
    const char* text;
    int limit;
    const char* kept;
    bool cut;
  } cases[] = {
      {R"({"a": [1, {"b": "c"}], "d": null, "e": 2.5, "f": true, "g": -3})", 4, nullptr, false},
      {R"({"a": 1, "a": 2})", 2, R"({"a": 2})", false},
      // Depth 0 is the root: at a limit of 2 its children's children go,
      // numbers as much as arrays.
      {R"({"a": {"b": 1, "c": [2]}, "d": [3, [4], 5]})", 2, R"({"a": {}, "d": []})", true},
      {R"([[[["deep"]]], "kept"])", 2, R"([[], "kept"])", true},
      {R"({"x": {"y": {"z": {}}}, "w": 0})", 2, R"({"x": {}, "w": 0})", true},
  };
  for (const auto& c : cases) {
    const render::BoundedJson got = parse(c.text, c.limit);
    EXPECT_EQ(got.value, json::parse(c.kept != nullptr ? c.kept : c.text)) << c.text;
    EXPECT_EQ(got.cut, c.cut) << c.text;
  }
}

TEST(BoundedJson, DeepTextIsCheckedAndCutWithoutRecursing) {
  const std::string deep = R"({"ok": 1, "deep": )" + std::string(200000, '[') + std::string(200000, ']') + "}";
  const render::BoundedJson got = parse(deep, 32);
  EXPECT_TRUE(got.cut);
  // The root is at depth 0: the arrays at depths 1 to 31 stay.
  EXPECT_EQ(got.value, json::parse(R"({"ok": 1, "deep": )" + std::string(31, '[') + std::string(31, ']') + "}"));
  // One bracket short: the cut part is still read, and the text refused.
  EXPECT_THROW(parse(deep.substr(0, deep.size() - 2) + "}", 32), json::parse_error);
}

// Only the root object's array under the key streams; each begin starts the
// list afresh, as a key given twice keeps only its later value.
TEST(BoundedJson, StreamsTheElementsOfOneArrayOfTheRoot) {
  const struct {
    const char* text;
    const char* kept;
    std::vector<json> elements;
    int begins;
  } cases[] = {
      {R"({"rows": [{"a": [1]}, 2, "x", [3]], "b": 1})", R"({"rows": [], "b": 1})",
       {json::parse(R"({"a": [1]})"), 2, "x", json::parse("[3]")}, 1},
      {R"({"rows": [1], "rows": []})", R"({"rows": []})", {1}, 2},
      {R"({"rows": 5, "in": {"rows": [1]}})", R"({"rows": 5, "in": {"rows": [1]}})", {}, 0},
      {R"([{"rows": [1]}])", R"([{"rows": [1]}])", {}, 0},
  };
  for (const auto& c : cases) {
    std::vector<json> elements;
    int begins = 0;
    const render::StreamedArray rows{"rows", [&] { begins++; }, [&](json& e) { elements.push_back(std::move(e)); }};
    const std::string text = c.text;
    const render::BoundedJson got =
        render::parseBoundedJson(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 32, rows);
    EXPECT_EQ(got.value, json::parse(c.kept)) << c.text;
    EXPECT_EQ(elements, c.elements) << c.text;
    EXPECT_EQ(begins, c.begins) << c.text;
  }
}

// A text read as it comes gives what the same text given whole gives: the
// same values, elements and cut, or the same refusal, whatever its strings
// hold and wherever the pieces it is read in end.
TEST(BoundedJson, ATextReadAsItComesReadsAsTheWholeText) {
  const std::string name(300, 'n'), piece(70000, 'p'), over(1100000, 'o');
  const std::string unicode = "\xc3\xa9" + name, control = name + "\x01" + name;
  const struct {
    const char* name;
    std::string text;
    bool reads;  // given whole
  } cases[] = {
      {"long names as values and keys",
       R"({"rows": [{"path": ")" + name + R"(", ")" + name + R"(": "x", "hashes": {"native": "0123456789abcdef"}}], "k": ")" +
           name + R"("})", true},
      {"long names beside short ones, one of 31 bytes and one of 32",
       R"({"rows": [")" + name + R"(", "", "a", ")" + std::string(31, 's') + R"(", ")" + std::string(32, 't') + R"("]})", true},
      {"long names with escapes", R"({"rows": [")" + name + R"(\"\\\u0041)" + name + R"(", ")" + name + R"(\n"]})", true},
      {"a long name after an escaped quote", R"({"rows": ["\")" + name + R"("]})", true},
      {"a long run of spaces after an escaped quote", R"({"rows": ["a\"b",)" + std::string(40, ' ') + R"("c"]})", true},
      {"long names that are not ASCII", R"({"rows": [")" + unicode + R"("]})", true},
      {"long names left out for their place and their depth",
       R"({"x": {"y": ")" + name + R"("}, "rows": [{"deep": [[[")" + name + R"("]]]}, ")" + name + R"("]})", true},
      {"a long name over a piece's end", R"({"rows": [")" + piece + R"(", ")" + name + R"("]})", true},
      {"a long name over a piece's end, escaped at its end", R"({"rows": [")" + piece + R"(\n", ")" + name + R"("]})", true},
      {"a name longer than any taken out", R"({"rows": [")" + over + R"(", ")" + name + R"("]})", true},
      {"a long name of a stray byte", R"({"rows": [")" + control + R"("]})", false},
      {"a long name of invalid UTF-8", R"({"rows": [")" + name + "\xff" + R"("]})", false},
      {"a long name never closed", R"({"rows": [")" + piece, false},
      {"a long name where a colon belongs", R"({"rows" ")" + name + R"("})", false},
      {"a long name after the root", R"({"rows": []} ")" + name + R"(")", false},
  };
  struct Read {
    std::optional<json> value;
    std::vector<json> elements;
    bool cut = false;
  };
  // Everything built, and only what a pack's rows name.
  const render::JsonShape hashes{{{"native", nullptr}}};
  const render::JsonShape row{{{"path", nullptr}, {"hashes", &hashes}}};
  const render::JsonShape rowList{{}, &row};
  const render::JsonShape named{{{"rows", &rowList}, {"k", nullptr}}};
  const auto read = [](const std::string& text, const render::JsonShape* shape, bool whole) {
    Read r;
    const std::vector<render::StreamedArray> rows = {
        {"rows", nullptr, [&](json& e) { r.elements.push_back(std::move(e)); }}};
    try {
      std::istringstream stream(text);
      render::BoundedJson got =
          whole ? render::parseBoundedJson(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 5, rows, shape)
                : render::parseBoundedJson(stream, 5, rows, shape);
      r.value = std::move(got.value);
      r.cut = got.cut;
    } catch (const json::parse_error&) {
    }
    return r;
  };
  for (const auto& c : cases)
    for (const render::JsonShape* shape : {static_cast<const render::JsonShape*>(nullptr), &named}) {
      const Read whole = read(c.text, shape, true), streamed = read(c.text, shape, false);
      EXPECT_EQ(whole.value.has_value(), c.reads) << c.name;
      EXPECT_EQ(streamed.value, whole.value) << c.name;
      EXPECT_EQ(streamed.elements, whole.elements) << c.name;
      EXPECT_EQ(streamed.cut, whole.cut) << c.name;
    }
  const Read first = read(cases[0].text, &named, false);
  ASSERT_EQ(first.elements.size(), 1u);
  EXPECT_EQ(first.elements[0], json::parse(R"({"path": ")" + name + R"(", "hashes": {"native": "0123456789abcdef"}})"));
}

TEST(BoundedJson, RefusesWhatTheLibraryRefuses) {
  for (const char* text : {"", "{", R"({"a": 1} x)", "// note\n{}", R"({"a": [1,]})", R"([1] [2])"})
    EXPECT_THROW(parse(text, 32), json::parse_error) << text;
}

}  // namespace
