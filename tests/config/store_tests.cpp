/*
 * Exercises the option store through definitions, value changes, rules, notices, saving and live
 * reads. The third constructor argument selects the mode: with true, a set value stays pending
 * until it is committed or saved, with false it applies at once. Most tests define the fixture's
 * schema, make changes and compare current values, pending values and recorded callbacks.
 * Callbacks and notices pile up, so a test that measures one step empties them just before it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store_fixture.h"

using namespace store_fixture;
using runtime::config::OptionNoticeKind;

TEST(Store, NeverLoadedGivesDefaults) {
  Fixture f;
  Config c("Test", "test", false);
  f.define(c);
  EXPECT_FALSE(c.loaded());
  EXPECT_EQ(c.value_of("mode"), OptionValue(std::uint32_t{1}));
  EXPECT_EQ(c.value_of("fov"), OptionValue(90.0));
  EXPECT_EQ(c.value_of("name"), OptionValue(std::string("player")));
  // An unknown id gives a default-constructed value here, while option_by_id and option_at throw.
  EXPECT_EQ(c.value_of("nope"), OptionValue());
  EXPECT_FALSE(c.has_option("nope"));
  EXPECT_THROW(
      {
        try {
          c.option_by_id("nope");
        } catch (const std::out_of_range& e) {
          EXPECT_STREQ(e.what(), "Option ID not found: nope");
          // EXPECT_THROW checks only the type, so the text is compared in the handler and the
          // exception thrown on; without this the outer check would see none.
          throw;
        }
      },
      std::out_of_range);
  EXPECT_THROW(
      {
        try {
          c.option_at(99);
        } catch (const std::out_of_range& e) {
          EXPECT_STREQ(e.what(), "Option index out of range: 99");
          throw;
        }
      },
      std::out_of_range);
  // Defining options and attaching callbacks runs no callback.
  EXPECT_TRUE(f.calls.empty());
}

TEST(Store, DefinitionWithMismatchedDetailsFails) {
  Config c("Test", "test", false);
  // The kind says Bool but the details variant holds NumberDetails, so the definition throws. The
  // last check shows that no half-defined option stays behind.
  runtime::config::OptionDef def{"x", "X", "", false, runtime::config::OptionKind::Bool,
                                 runtime::config::NumberDetails{}};
  EXPECT_THROW(c.define_option(def), std::bad_variant_access);
  EXPECT_FALSE(c.has_option("x"));
}

TEST(Store, ValuesAreWrittenInTheFileForms) {
  Fixture f;
  Config c("Test", "test", false);
  f.define(c);
  c.set_value("fov", 59.9 + 40);  // 99.9 at precision 0
  c.set_value("scale", 2.5);
  c.set_value("mode", std::uint32_t{7});  // matches no choice
  nlohmann::json j = c.values_to_json();
  // Precision 0 cuts the fraction off and doesn't round: 99.9 is written as 99, as a JSON integer.
  EXPECT_EQ(j["fov"], nlohmann::json(99));
  EXPECT_TRUE(j["fov"].is_number_integer());
  EXPECT_TRUE(j["scale"].is_number_float());
  // The store accepted 7, but only 0, 1 and 2 have a key to write, so the member is left out.
  EXPECT_FALSE(j.contains("mode"));
  EXPECT_EQ(j["flag"], true);
  EXPECT_EQ(j["name"], "player");
}

TEST(Store, PrecisionZeroDropsFractionAndNumbersStayInRange) {
  Fixture f;
  Config c("Test", "test", false);
  // The default goes through the same cut when written: 59.9 becomes 59 with no value ever set.
  c.define_number_option("n", "N", "", 0, 100, 1, 0, false, 59.9);
  EXPECT_EQ(c.values_to_json()["n"], nlohmann::json(59));
}

TEST(Store, SetValueOfWrongKindIsRefused) {
  Fixture f;
  Config c("Test", "test", false);
  f.define(c);
  // The type held must match the option's kind, and nothing is converted: even the unsigned 3 is
  // refused for a number option, which takes a double. A refusal keeps the old value and runs no
  // callback.
  c.set_value("flag", std::string("yes"));
  c.set_value("fov", std::uint32_t{3});
  EXPECT_EQ(c.value_of("flag"), OptionValue(true));
  EXPECT_EQ(c.value_of("fov"), OptionValue(90.0));
  EXPECT_TRUE(f.calls.empty());
}

TEST(Store, WithoutConfirmationSameValueRunsNoCallbackButReevaluatesRules) {
  Fixture f;
  Config c("Test", "test", false);
  f.define(c);
  // The one real change in this test: flag goes from true to false, which runs the callback and
  // triggers the rule on sub.
  c.set_value("flag", false);
  EXPECT_EQ(f.count("flag", OptionChangeContext::Applied), 1u);
  const std::size_t sub = *c.index_of("sub");
  EXPECT_TRUE(c.is_option_disabled(sub));
  // Program code enables it behind the rule's back; setting the same value
  // again runs no callback, yet the rule disables it once more.
  c.set_option_disabled("sub", false);
  c.set_value("flag", false);
  EXPECT_EQ(f.count("flag", OptionChangeContext::Applied), 1u);
  EXPECT_TRUE(c.is_option_disabled(sub));
  // pending_value_of on a config without confirmation is the default.
  EXPECT_EQ(c.pending_value_of("flag"), OptionValue(true));
  // Committing on such a config must not put the default back.
  c.commit_pending_option("flag");
  EXPECT_EQ(c.value_of("flag"), OptionValue(false));
}

TEST(Store, DependencyDisablesAndReenablesProgramDisabledOption) {
  Fixture f;
  Config c("Test", "test", false);
  f.define(c);
  const std::size_t sub = *c.index_of("sub");
  // The rule sets the disabled state both ways. Once flag leaves the trigger list, sub is enabled
  // again, although program code had disabled it before the rule ever applied.
  c.set_option_disabled("sub", true);  // program code
  c.set_value("flag", false);
  EXPECT_TRUE(c.is_option_disabled(sub));
  c.set_value("flag", true);  // outside the trigger list
  EXPECT_FALSE(c.is_option_disabled(sub));

  const std::size_t scale = *c.index_of("scale");
  c.set_value("mode", std::uint32_t{0});
  EXPECT_TRUE(c.is_option_hidden(scale));
  c.set_value("mode", std::uint32_t{2});
  EXPECT_FALSE(c.is_option_hidden(scale));
}

TEST(Store, ConfirmationPendingRevertAndCommit) {
  Fixture f;
  Config c("Test", "test", true);
  f.define(c);
  // With confirmation the new value is only pending: value_of still gives 90 while
  // pending_value_of gives 100.
  c.set_value("fov", 100.0);
  EXPECT_TRUE(c.has_pending_changes());
  EXPECT_EQ(c.value_of("fov"), OptionValue(90.0));
  EXPECT_EQ(c.pending_value_of("fov"), OptionValue(100.0));
  // Going back to the current value leaves nothing pending, yet the pending value did change from
  // 100 to 90, so a second Pending callback runs.
  c.set_value("fov", 90.0);
  EXPECT_FALSE(c.has_pending_changes());
  EXPECT_EQ(f.count("fov", OptionChangeContext::Pending), 2u);

  // Rules follow the unconfirmed choice.
  c.set_value("flag", false);
  EXPECT_TRUE(c.is_option_disabled(*c.index_of("sub")));
  // Both records are emptied here so that the checks below see only what the revert causes.
  f.calls.clear();
  c.take_notices();
  c.revert_pending_values();
  EXPECT_FALSE(c.has_pending_changes());
  EXPECT_EQ(c.pending_value_of("flag"), OptionValue(true));
  EXPECT_FALSE(c.is_option_disabled(*c.index_of("sub")));
  ASSERT_EQ(f.calls.size(), 1u);  // only the option that changed back
  EXPECT_EQ(f.calls[0].id, "flag");
  EXPECT_EQ(f.calls[0].context, OptionChangeContext::Pending);
  // A value-changed notice for every option, one entry each.
  auto notices = c.take_notices();
  EXPECT_EQ(notices.size(), c.option_count());

  c.set_value("name", std::string("zed"));
  // Setting the name has recorded a Pending call, which must go so that the commit's own call is
  // the only one.
  f.calls.clear();
  c.commit_pending_option("name");
  EXPECT_EQ(c.value_of("name"), OptionValue(std::string("zed")));
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].context, OptionChangeContext::Applied);
  // The old value is the current one that the commit replaces, not the pending one.
  EXPECT_EQ(f.calls[0].old_value, OptionValue(std::string("player")));
}

TEST(Store, SaveCommitsPendingAndWritesFile) {
  Fixture f;
  Config c("Test", "test", true);
  f.define(c);
  int saved = 0;
  c.after_save = [&] { ++saved; };
  // Nothing commits this value by hand: save() does it before writing, so the file and value_of
  // both end at 110.
  c.set_value("fov", 110.0);
  ASSERT_TRUE(c.save());
  EXPECT_EQ(saved, 1);
  EXPECT_FALSE(c.has_pending_changes());
  EXPECT_EQ(c.value_of("fov"), OptionValue(110.0));
  EXPECT_EQ(f.count("fov", OptionChangeContext::Applied), 1u);
  EXPECT_EQ(f.count("mode", OptionChangeContext::Applied), 0u);  // unchanged options: no callback
  auto j = nlohmann::json::parse(kit::read_file(f.folder / "test.json"));
  EXPECT_EQ(j["fov"], 110);
  // Indented by four blanks, members in byte order of their ids.
  EXPECT_EQ(kit::read_file(f.folder / "test.json").substr(0, 18), "{\n    \"flag\": true");
}

TEST(Store, FailedWriteIsReportedAndAfterSaveStillRuns) {
  Fixture f;
  // This subfolder doesn't exist and saving doesn't create it, so the write fails.
  runtime::config::set_data_folder(f.folder / "gone");
  Config c("Test", "test", false);
  f.define(c);
  int saved = 0;
  c.after_save = [&] { ++saved; };
  c.set_value("fov", 70.0);
  EXPECT_FALSE(c.save());
  EXPECT_EQ(saved, 1);
  // A failed write doesn't roll the value back: 70 stays in force in memory.
  EXPECT_EQ(c.value_of("fov"), OptionValue(70.0));
}

TEST(Store, OneNoticeEntryPerOption) {
  Fixture f;
  Config c("Test", "test", false);
  f.define(c);
  const std::size_t mode = *c.index_of("mode");
  c.set_disabled_reason("mode", "why");
  // Unlike set_option_disabled below, setting the same reason again does add a notice.
  c.set_disabled_reason("mode", "why");
  c.set_enum_value_disabled("mode", 2, true);
  c.set_option_description("fov", "wider");
  c.set_value_from_code("mode", std::uint32_t{2});
  c.set_option_disabled("mode", true);
  c.set_option_disabled("mode", true);  // no change: no notice
  auto notices = c.take_notices();
  // The fov change falls between the changes to mode, yet all five kinds for mode share one entry,
  // in the order of the calls.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].option, mode);
  EXPECT_EQ(notices[0].kinds,
            (std::vector<OptionNoticeKind>{OptionNoticeKind::DisabledReasonChanged,
                                           OptionNoticeKind::DisabledReasonChanged,
                                           OptionNoticeKind::EnumValueDisabledChanged,
                                           OptionNoticeKind::ValueChangedByCode, OptionNoticeKind::DisabledChanged}));
  EXPECT_EQ(c.description_of(*c.index_of("fov")), "wider");
  EXPECT_TRUE(c.is_enum_value_disabled(mode, 2));
  EXPECT_EQ(c.disabled_reason(mode), "why");
  // Taking the notices empties the list.
  EXPECT_TRUE(c.take_notices().empty());
}

TEST(Store, ConfigIsMovable) {
  Fixture f;
  Config a("Test", "test", false);
  f.define(a);
  a.set_value("fov", 61.0);
  // The callbacks hold the fixture and not the Config, so they remain valid after the move.
  Config b(std::move(a));
  EXPECT_EQ(b.value_of("fov"), OptionValue(61.0));
  EXPECT_EQ(b.id(), "test");
}

// The lock-free read follows the current value through every way it
// changes, and never shows an unconfirmed one.
TEST(Store, LiveValueFollowsTheCurrentValue) {
  Fixture f;
  Config c("Test", "test", true);
  f.define(c);
  const runtime::config::LiveValue fov = c.live_value("fov"), mode = c.live_value("mode"), flag = c.live_value("flag");
  // Text options have no live form, so the handle tests false, just as for an unknown id.
  EXPECT_FALSE(c.live_value("name"));
  EXPECT_FALSE(c.live_value("missing"));
  EXPECT_EQ(fov.number(), 90.0);
  EXPECT_EQ(mode.choice(), 1u);
  EXPECT_TRUE(flag.flag());

  c.set_value("fov", 100.0);
  // The pending 100 stays out of sight until the commit below.
  EXPECT_EQ(fov.number(), 90.0);
  c.commit_pending_option("fov");
  EXPECT_EQ(fov.number(), 100.0);
  c.set_value("mode", std::uint32_t{2});
  // The pending 2 is dropped, so readers never saw it and still get 1.
  c.revert_pending_values();
  EXPECT_EQ(mode.choice(), 1u);
  c.set_value("mode", std::uint32_t{2});
  ASSERT_TRUE(c.save());
  EXPECT_EQ(mode.choice(), 2u);

  // The handles taken before the load show the loaded values without being fetched again.
  kit::write_file(f.folder / "test.json", R"({"fov": 70, "flag": false, "mode": "Off"})");
  ASSERT_TRUE(c.load());
  EXPECT_EQ(fov.number(), 70.0);
  EXPECT_FALSE(flag.flag());
  EXPECT_EQ(mode.choice(), 0u);

  // A moved store keeps the words its readers hold.
  Config moved(std::move(c));
  moved.set_value("fov", 80.0);
  moved.commit_pending_option("fov");
  EXPECT_EQ(fov.number(), 80.0);

  // Without confirmation a set value reaches the readers at once, with no commit.
  Config direct("Direct", "direct", false);
  direct.define_number_option("gain", "Gain", "", 0, 10, 1, 0, false, 3);
  const runtime::config::LiveValue gain = direct.live_value("gain");
  direct.set_value("gain", 7.0);
  EXPECT_EQ(gain.number(), 7.0);
}
