// "mod.json": every refusal with its key or value, and what an accepted
// manifest gives the descriptor and the mod's settings.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/mod_manifest.h"

namespace {

namespace mods = runtime::mods;
namespace config = runtime::config;
using E = mods::ModOpenError;
using nlohmann::json;

// Runs parse_mod_json on manifests that differ from one accepted document by a small change.
// parse() takes a fresh base(), lets the test edit it, and passes the serialized text to
// parse_text(), which also takes raw text for documents that are not valid JSON. The code,
// parameter, descriptor and settings come back together in a Parsed. Every call starts from new
// objects, so cases do not affect each other. option() and schema() build the "config_schema"
// part.
json base() {
  return json::parse(R"({"game_id": "zvk", "id": "hats", "display_name": "Hats", "version": "1.2.3",
                         "authors": ["Ann", "Bo"], "minimum_runtime_version": "0.1.0"})");
}

// The keys in more are merged last and replace equal ones. option("a", "Number", {{"min", "1"}})
// gives id "a", name "Option a", type "Number" and min "1".
json option(const char* id, const char* type, json more = json::object()) {
  json o = {{"id", id}, {"name", std::string("Option ") + id}, {"type", type}};
  o.update(more);
  return o;
}

// Starting from json::array() keeps an empty list a list: schema({}) yields {"options": []}, not
// null or an object.
json schema(std::initializer_list<json> options) {
  json list = json::array();
  for (const json& o : options) list.push_back(o);
  json s = json::object();
  s["options"] = list;
  return s;
}

// The outcome of one parse. param holds the key or value that a refusal names.
struct Parsed {
  E code;
  std::string param;
  mods::ModDescriptor d;
  config::Config config = config::Config::construct_for_mod();
};

// Without with_config the parser gets a null configuration, and p->config stays as constructed.
// The result lives on the heap, so the addresses handed to the parser remain the same after the
// return.
std::unique_ptr<Parsed> parse_text(const std::string& text, bool with_config = true) {
  auto p = std::make_unique<Parsed>();
  // A marker that shows whether the parser wrote to the parameter: tests of accepted and
  // unparsable documents expect to find it again.
  p->param = "untouched";
  // Only the characters are copied, with no closing zero, and an empty text gives an empty vector.
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  p->code = mods::parse_mod_json(p->d, bytes, p->param, with_config ? &p->config : nullptr);
  return p;
}

std::unique_ptr<Parsed> parse(const std::function<void(json&)>& change, bool with_config = true) {
  json doc = base();
  change(doc);
  return parse_text(doc.dump(), with_config);
}

// One edit of the base manifest and the refusal it must cause. what only labels the failure
// message.
struct Refusal {
  const char* what;
  std::function<void(json&)> change;
  E code;
  const char* param;
};

// Wrong types and missing keys are reported by key, while malformed versions and dependencies are
// reported by value: version "1.0" gives "1.0", but a numeric id gives "id". A repeated option id
// gets a whole sentence.
TEST(ModManifest, EachRefusalGivesItsCodeAndNamesTheKeyOrValue) {
  const Refusal cases[] = {
      {"enabled_by_default as a text", [](json& j) { j["enabled_by_default"] = "yes"; },
       E::IncorrectManifestFieldType, "enabled_by_default"},
      {"authors holding a number", [](json& j) { j["authors"] = {"Ann", 3}; }, E::IncorrectManifestFieldType,
       "authors"},
      {"id as a number", [](json& j) { j["id"] = 5; }, E::IncorrectManifestFieldType, "id"},
      {"native_libraries as a list", [](json& j) { j["native_libraries"] = json::array(); },
       E::IncorrectManifestFieldType, "native_libraries"},
      {"a library's exports not texts", [](json& j) { j["native_libraries"] = {{"lib", {1}}}; },
       E::IncorrectManifestFieldType, "native_libraries"},
      {"config_schema as a list", [](json& j) { j["config_schema"] = json::array(); },
       E::IncorrectManifestFieldType, "config_schema"},
      {"options as an object", [](json& j) { j["config_schema"] = {{"options", json::object()}}; },
       E::IncorrectManifestFieldType, "options"},
      {"an empty schema", [](json& j) { j["config_schema"] = json::object(); }, E::MissingConfigSchemaField,
       "options"},
      {"an option without a name", [](json& j) { j["config_schema"] = schema({{{"id", "a"}, {"type", "Bool"}}}); },
       E::MissingConfigSchemaField, "name"},
      {"an option that is no object", [](json& j) { j["config_schema"] = schema({"a"}); },
       E::MissingConfigSchemaField, "id"},
      {"type in lower case", [](json& j) { j["config_schema"] = schema({option("a", "enum")}); },
       E::IncorrectConfigSchemaType, "type"},
      {"a Number's min as a text",
       [](json& j) { j["config_schema"] = schema({option("a", "Number", {{"min", "1"}})}); },
       E::IncorrectConfigSchemaType, "min"},
      {"a Bool's default as a number",
       [](json& j) { j["config_schema"] = schema({option("a", "Bool", {{"default", 1}})}); },
       E::IncorrectConfigSchemaType, "default"},
      {"an Enum's options as a text",
       [](json& j) { j["config_schema"] = schema({option("a", "Enum", {{"options", "Low"}})}); },
       E::IncorrectConfigSchemaType, "options"},
      {"an Enum default naming no choice",
       [](json& j) {
         // "Mid" equals neither choice even when case is ignored, as it is for defaults.
         j["config_schema"] = schema({option("a", "Enum", {{"options", {"Low", "High"}}, {"default", "Mid"}})});
       },
       E::InvalidConfigSchemaDefault, "default"},
      {"an Enum with no choices",
       [](json& j) { j["config_schema"] = schema({option("a", "Enum", {{"options", json::array()}})}); },
       E::InvalidConfigSchemaDefault, "options"},
      {"an Enum without options", [](json& j) { j["config_schema"] = schema({option("a", "Enum")}); },
       E::MissingConfigSchemaField, "options"},
      {"a Number's default below its min",
       [](json& j) { j["config_schema"] = schema({option("a", "Number", {{"min", 1}, {"max", 9}, {"default", 0}})}); },
       E::InvalidConfigSchemaDefault, "default"},
      {"a Number's default above its max",
       [](json& j) { j["config_schema"] = schema({option("a", "Number", {{"max", 9}, {"default", 10}})}); },
       E::InvalidConfigSchemaDefault, "default"},
      {"a Number's min above its max",
       [](json& j) { j["config_schema"] = schema({option("a", "Number", {{"min", 5}, {"max", 1}, {"default", 3}})}); },
       E::InvalidConfigSchemaDefault, "max"},
      {"two options of one id",
       [](json& j) { j["config_schema"] = schema({option("a", "Bool"), option("b", "Bool"), option("a", "String")}); },
       E::InvalidManifestSchema, "option id \"a\" is used twice"},
      {"version 1.0", [](json& j) { j["version"] = "1.0"; }, E::InvalidVersionString, "1.0"},
      {"version with a word after it", [](json& j) { j["version"] = "1.0.0 beta"; }, E::InvalidVersionString,
       "1.0.0 beta"},
      {"minimum version not a version", [](json& j) { j["minimum_runtime_version"] = "newest"; },
       E::InvalidMinimumRuntimeVersion, "newest"},
      {"an empty dependency id", [](json& j) { j["dependencies"] = {":1.0.0"}; }, E::InvalidDependencyString,
       ":1.0.0"},
      {"an id beginning with a digit", [](json& j) { j["dependencies"] = {"1abc"}; }, E::InvalidDependencyString,
       "1abc"},
      {"an id holding -", [](json& j) { j["optional_dependencies"] = {"a-b"}; }, E::InvalidDependencyString,
       "a-b"},
      {"two colons", [](json& j) { j["dependencies"] = {"ok", "a:b:c"}; }, E::InvalidDependencyString, "a:b:c"},
      {"no game_id", [](json& j) { j.erase("game_id"); }, E::MissingManifestField, "game_id"},
      {"no id", [](json& j) { j.erase("id"); }, E::MissingManifestField, "id"},
      {"no authors", [](json& j) { j.erase("authors"); }, E::MissingManifestField, "authors"},
      {"no minimum version", [](json& j) { j.erase("minimum_runtime_version"); }, E::MissingManifestField,
       "minimum_runtime_version"},
      {"disabled_from naming a Number",
       [](json& j) {
         // The rule's target exists and 1 is a number like its value, yet a Number cannot control
         // another option.
         j["config_schema"] = schema({option("n", "Number"),
                                      option("a", "Bool", {{"disabled_from", {{"id", "n"}, {"matches", 1}}}})});
       },
       E::InvalidDisableOptionDependency, "disabled_from"},
      {"disabled_from matching only unknown choices",
       [](json& j) {
         // "x" is neither "a" nor "b", so no value is left that could trigger the rule, and it is
         // refused. A list that begins with a known choice is accepted even if an unknown one
         // follows.
         j["config_schema"] = schema({option("e", "Enum", {{"options", {"a", "b"}}}),
                                      option("x", "Bool", {{"disabled_from", {{"id", "e"}, {"matches", {"x"}}}}})});
       },
       E::InvalidDisableOptionDependency, "disabled_from"},
      {"disabled_from naming no option",
       [](json& j) {
         // No option has the id "zz", so the rule has nothing to depend on.
         j["config_schema"] = schema({option("a", "Bool", {{"disabled_from", {{"id", "zz"}, {"matches", true}}}})});
       },
       E::InvalidDisableOptionDependency, "disabled_from"},
      {"hidden_from as a text",
       [](json& j) { j["config_schema"] = schema({option("a", "Bool", {{"hidden_from", "a"}})}); },
       E::InvalidHideOptionDependency, "hidden_from"},
      {"Low and low", [](json& j) { j["config_schema"] = schema({option("e", "Enum", {{"options", {"Low", "low"}}})}); },
       E::DuplicateEnumStrings, "options"},
  };
  // Each case is parsed with a configuration, which the rule cases need: without one, rules are
  // not checked.
  for (const Refusal& c : cases) {
    auto p = parse(c.change);
    EXPECT_EQ(p->code, c.code) << c.what;
    EXPECT_EQ(p->param, c.param) << c.what;
  }
}

// Empty names, the two dot names, both kinds of slash and a drive colon are refused on every
// platform the test runs on. The export list is well formed each time, so only the name can be the
// cause, and the parameter is still the key rather than the name.
TEST(ModManifest, ALibraryNameMustBeAPlainFileName) {
  for (const char* name : {"", ".", "..", "sub/lib", "sub\\lib", "c:lib", "/usr/lib/libc", "../lib"}) {
    auto p = parse([&](json& j) { j["native_libraries"] = {{name, {"f"}}}; });
    EXPECT_EQ(p->code, E::IncorrectManifestFieldType) << name;
    EXPECT_EQ(p->param, "native_libraries") << name;
  }
}

// Two codes are told apart. Text that is not JSON fails to parse, which includes comments, a
// cut-off object and empty input. Valid JSON whose top value is a list or a text is a schema
// error. Neither names a key, so the parameter keeps its marker.
TEST(ModManifest, DocumentsThatAreNoManifestObject) {
  const std::pair<const char*, E> cases[] = {
      {"{} // a comment", E::FailedToParseManifest},
      {"{/* a comment */}", E::FailedToParseManifest},
      {"{\"id\": ", E::FailedToParseManifest},
      {"", E::FailedToParseManifest},
      {"[1, 2]", E::InvalidManifestSchema},
      {"\"text\"", E::InvalidManifestSchema},
  };
  for (const auto& [text, code] : cases) {
    auto p = parse_text(text);
    EXPECT_EQ(p->code, code) << text;
    EXPECT_EQ(p->param, "untouched") << text;
  }
}

// Shows what each absent key turns into: empty texts and lists, no custom game mode, but enabled
// by default.
TEST(ModManifest, OnlyTheRequiredKeysGiveTheDefaults) {
  auto p = parse([](json&) {});
  ASSERT_EQ(p->code, E::Good);
  EXPECT_EQ(p->param, "untouched");
  const mods::ModDescriptor& d = p->d;
  EXPECT_EQ(d.game_ids, std::vector<std::string>{"zvk"});
  EXPECT_EQ(d.mod_id, "hats");
  EXPECT_EQ(d.display_name, "Hats");
  EXPECT_EQ(d.description, "");
  EXPECT_EQ(d.short_description, "");
  EXPECT_EQ(d.authors, (std::vector<std::string>{"Ann", "Bo"}));
  EXPECT_EQ(runtime::SemVer::to_text(d.version), "1.2.3");
  EXPECT_EQ(runtime::SemVer::to_text(d.minimum_runtime_version), "0.1.0");
  EXPECT_TRUE(d.enabled_by_default);
  EXPECT_FALSE(d.custom_gamemode);
  EXPECT_TRUE(d.dependencies.empty());
  EXPECT_TRUE(d.native_libraries.empty());
  EXPECT_TRUE(p->config.options().options.empty());

  // The key is required but its list may be empty. Removing "authors" altogether is refused.
  auto empty_authors = parse([](json& j) { j["authors"] = json::array(); });
  EXPECT_EQ(empty_authors->code, E::Good);
  EXPECT_TRUE(empty_authors->d.authors.empty());
}

TEST(ModManifest, VersionsDependenciesAndLibrariesAreReadAsWritten) {
  auto p = parse([](json& j) {
    // The suffix keeps its leading hyphen, so writing the version back as text gives the same
    // string.
    j["version"] = "1.0.0-beta.2";
    j["description"] = "long";
    j["custom_gamemode"] = true;
    j["enabled_by_default"] = false;
    // An entry is an id with or without a version after a colon. "*" and "." are accepted as ids
    // although they are no ordinary names.
    j["dependencies"] = {"other_mod:2.1.0", "plain", "*:1.0.0"};
    j["optional_dependencies"] = {"plain:3.0.0", "."};
    j["native_libraries"] = json::parse(R"({"zlib": ["inflate"], "alpha": ["a", "b"]})");
  });
  ASSERT_EQ(p->code, E::Good) << p->param;
  const mods::ModDescriptor& d = p->d;
  EXPECT_EQ(d.version.suffix, "-beta.2");
  EXPECT_EQ(runtime::SemVer::to_text(d.version), "1.0.0-beta.2");
  EXPECT_EQ(d.description, "long");
  EXPECT_TRUE(d.custom_gamemode);
  EXPECT_FALSE(d.enabled_by_default);
  struct Want {
    const char* id;
    const char* version;
    bool optional;
  };
  // Both manifest lists end up in one, required entries first and optional ones after them, each
  // in written order. A missing version reads as 0.0.0. "plain" stands in both lists and is kept
  // twice, at positions 1 and 3.
  const Want want[] = {{"other_mod", "2.1.0", false},
                       {"plain", "0.0.0", false},
                       {"*", "1.0.0", false},
                       {"plain", "3.0.0", true},
                       {".", "0.0.0", true}};
  ASSERT_EQ(d.dependencies.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(d.dependencies[i].mod_id, want[i].id) << i;
    EXPECT_EQ(runtime::SemVer::to_text(d.dependencies[i].version), want[i].version) << i;
    EXPECT_EQ(d.dependencies[i].optional, want[i].optional) << i;
  }
  // The map can hold only one position for "plain", and the later optional entry at 3 does not
  // replace 1.
  EXPECT_EQ(d.dependencies_by_id.at("plain"), 1u) << "the first entry of an id keeps its place";
  ASSERT_EQ(d.native_libraries.size(), 2u);
  // "zlib" is written first, but the JSON library keeps object keys sorted, so "alpha" comes out
  // ahead of it.
  EXPECT_EQ(d.native_libraries[0].name, "alpha");
  EXPECT_EQ(d.native_libraries[0].exports, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d.native_libraries[1].name, "zlib");
}

// One schema covers the four option types, both kinds of rule, and a rule that names an option
// defined further down. Such a rule can only be resolved once all options are known.
TEST(ModManifest, TheSchemaDefinesTheModsOptionsAndTheirRules) {
  auto p = parse([](json& j) {
    j["config_schema"] =
        schema({option("quality", "Enum", {{"options", {"Low", "High"}}, {"default", "LOW"}, {"description", "d"}}),
                option("scale", "Number", {{"min", -1}, {"max", 2.5}, {"precision", 2.9}, {"percent", true}, {"default", 1u}}),
                option("title", "String", {{"default", "Hi"}}), option("on", "Bool", {{"default", true}}),
                option("by_bool", "Bool", {{"disabled_from", {{"id", "on"}, {"matches", true}}}}),
                option("by_enum", "Bool", {{"hidden_from", {{"id", "mode"}, {"matches", {"A", "x", "b"}}}}}),
                // Defined after the rule above that names it.
                option("mode", "Enum", {{"options", {"a", "b", "c"}}})});
  });
  ASSERT_EQ(p->code, E::Good) << p->param;
  const config::Config& c = p->config;
  ASSERT_EQ(c.options().options.size(), 7u);
  const auto& quality = std::get<config::EnumDetails>(c.option_by_id("quality").details);
  // An Enum's default is stored as the position of the choice, found without regard to case, so
  // "LOW" becomes 0.
  EXPECT_EQ(quality.default_value, 0u) << "LOW picks Low";
  ASSERT_EQ(quality.choices.size(), 2u);
  // Choices are numbered in written order, and a plain text serves as both key and name.
  EXPECT_EQ(quality.choices[1].value, 1u);
  EXPECT_EQ(quality.choices[1].key, "High");
  EXPECT_EQ(quality.choices[1].name, "High");
  EXPECT_EQ(c.option_by_id("quality").description, "d");
  const auto& scale = std::get<config::NumberDetails>(c.option_by_id("scale").details);
  EXPECT_EQ(scale.min, -1);
  EXPECT_EQ(scale.max, 2.5);
  EXPECT_EQ(scale.step, 0) << "absent keys are 0";
  // The manifest gives 2.9, and the fraction is dropped.
  EXPECT_EQ(scale.precision, 2);
  EXPECT_TRUE(scale.percent);
  // The default is written as the unsigned integer 1, but a Number's value is held as a double.
  EXPECT_EQ(c.value_of("scale"), config::OptionValue(1.0));
  EXPECT_EQ(c.value_of("title"), config::OptionValue(std::string("Hi")));
  EXPECT_EQ(c.value_of("on"), config::OptionValue(true));
  const config::OptionList list = c.options();
  // A hide rule does not set this flag on the definition: "by_enum" has one, and it is kept apart
  // in hide_rules.
  for (const config::OptionDef& o : list.options) EXPECT_FALSE(o.hidden) << o.id;

  // Rules are stored in two directions by option index. triggers goes from the dependent option to
  // the values that set the rule off, and dependents goes from the controlling option to those it
  // affects. Here "by_bool" maps to true, and "on" maps to a set holding "by_bool". For an Enum
  // the trigger values are choice positions, so "A" is stored as 0.
  const auto& rules = list.disable_rules;
  EXPECT_EQ(rules.triggers.at(*c.index_of("by_bool")), std::vector<config::OptionValue>{true});
  EXPECT_TRUE(list.disable_rules.dependents.at(*c.index_of("on")).count(*c.index_of("by_bool")));
  // The first text naming no choice ends the list: "b" is not taken.
  EXPECT_EQ(list.hide_rules.triggers.at(*c.index_of("by_enum")),
            std::vector<config::OptionValue>{std::uint32_t(0)});

  // An empty options list is accepted, unlike a schema that lacks the "options" key.
  auto none = parse([](json& j) { j["config_schema"] = schema({}); });
  EXPECT_EQ(none->code, E::Good);
  EXPECT_TRUE(none->config.options().options.empty());
}

TEST(ModManifest, WithoutAConfigurationRulesAreNotCheckedAndNothingIsDefined) {
  auto p = parse(
      [](json& j) {
        // The same rule is refused when a configuration is given, because "zz" names no option.
        j["config_schema"] = schema({option("a", "Bool", {{"disabled_from", {{"id", "zz"}, {"matches", true}}}})});
      },
      false);
  EXPECT_EQ(p->code, E::Good) << p->param;
  // The parser never received this configuration, so it has to be empty.
  EXPECT_TRUE(p->config.options().options.empty());
  // The option itself is still checked.
  auto bad = parse([](json& j) { j["config_schema"] = schema({option("a", "enum")}); }, false);
  EXPECT_EQ(bad->code, E::IncorrectConfigSchemaType);
}

// Rounding is toward zero, so -2.9 gives -2 and not -3. Values beyond the 32-bit range end at its
// nearest limit: 1e12 gives 2147483647.
TEST(ModManifest, PrecisionKeepsTheIntegerPartAndSaturates) {
  // The lowest value is written as a subtraction because 2147483648 alone does not fit a 32-bit
  // int.
  const std::pair<double, std::int32_t> cases[] = {{2.9, 2}, {-2.9, -2}, {1e12, 2147483647}, {-1e12, -2147483647 - 1}};
  for (const auto& [given, kept] : cases) {
    auto p = parse([&](json& j) { j["config_schema"] = schema({option("n", "Number", {{"precision", given}})}); });
    ASSERT_EQ(p->code, E::Good);
    EXPECT_EQ(std::get<config::NumberDetails>(p->config.option_by_id("n").details).precision, kept) << given;
  }
}

}  // namespace
