// A pack's database read with values past a depth left out: what is kept is
// what the library's own parser would give, what is cut goes with its key,
// and bad text still fails as the library's parser fails it.
#include <gtest/gtest.h>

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

TEST(BoundedJson, RefusesWhatTheLibraryRefuses) {
  for (const char* text : {"", "{", R"({"a": 1} x)", "// note\n{}", R"({"a": [1,]})", R"([1] [2])"})
    EXPECT_THROW(parse(text, 32), json::parse_error) << text;
}

}  // namespace
