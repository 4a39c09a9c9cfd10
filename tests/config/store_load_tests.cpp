#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "kit/unread_told.h"
#include "platform/safe_write.h"
#include "store_fixture.h"

using namespace store_fixture;
namespace fs = std::filesystem;

TEST(StoreLoad, FirstRunWritesDefaultsForProgramConfigOnly) {
  Fixture f;
  Config c("Test", "test", true);
  f.define(c);
  int saved = 0;
  c.after_save = [&] { ++saved; };
  ASSERT_TRUE(c.load());
  EXPECT_TRUE(c.loaded());
  EXPECT_EQ(saved, 1);
  auto j = nlohmann::json::parse(kit::read_file(f.folder / "test.json"));
  EXPECT_EQ(j, nlohmann::json::parse(R"({"flag":true,"fov":90,"mode":"Low","name":"player","scale":1.5,"sub":false})"));
  EXPECT_TRUE(c.peek_notices().empty());
  EXPECT_TRUE(c.is_option_disabled(*c.index_of("sub")) == false);

  Config m = Config::construct_for_mod();
  m.set_mod_id("coolmod");
  m.define_bool_option("x", "X", "", true);
  ASSERT_TRUE(m.load());
  EXPECT_FALSE(fs::exists(f.folder / "mod_config" / "coolmod.json"));
}

TEST(StoreLoad, LoadRunsEveryCallbackOnceWithEqualValuesAndEmptiesNotices) {
  Fixture f;
  kit::write_file(f.folder / "test.json", R"({"flag": false, "mode": "High"})");
  Config c("Test", "test", false);
  f.define(c);
  c.set_disabled_reason("mode", "x");
  int loaded = 0;
  c.after_load = [&] { ++loaded; };
  ASSERT_TRUE(c.load());
  EXPECT_EQ(loaded, 1);
  ASSERT_EQ(f.calls.size(), 6u);
  for (const Call& call : f.calls) {
    EXPECT_EQ(call.context, OptionChangeContext::Loaded);
    EXPECT_EQ(call.new_value, call.old_value);
  }
  EXPECT_TRUE(c.is_option_disabled(*c.index_of("sub")));  // rules evaluated after load
  EXPECT_TRUE(c.peek_notices().empty());
  EXPECT_EQ(c.value_of("fov"), OptionValue(90.0));  // missing member: default
}

struct LoadCase {
  const char* name;
  const char* file;    // nullptr: absent
  const char* backup;  // nullptr: absent
  double fov;
  std::uint32_t mode;
  bool flag;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class StoreLoadTable : public ::testing::TestWithParam<LoadCase> {};

TEST_P(StoreLoadTable, ReadsWhatTheFilesAllow) {
  const LoadCase& p = GetParam();
  Fixture f;
  if (p.file) kit::write_file(f.folder / "test.json", p.file);
  if (p.backup) kit::write_file(f.folder / "test.json.bak", p.backup);
  Config c("Test", "test", false);
  f.define(c);
  ASSERT_TRUE(c.load());
  EXPECT_EQ(c.value_of("fov"), OptionValue(p.fov));
  EXPECT_EQ(c.value_of("mode"), OptionValue(p.mode));
  EXPECT_EQ(c.value_of("flag"), OptionValue(p.flag));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreLoadTable,
    ::testing::Values(
        LoadCase{"plain", R"({"fov": 100, "mode": "High", "flag": false})", nullptr, 100, 2, false},
        LoadCase{"keys_any_case", R"({"mode": "HIGH"})", nullptr, 90, 2, true},
        LoadCase{"keys_lower_case", R"({"mode": "off"})", nullptr, 90, 0, true},
        LoadCase{"unknown_key_default", R"({"mode": "Ultra"})", nullptr, 90, 1, true},
        LoadCase{"bad_json_reads_backup", "{\"fov\": 1", R"({"fov": 70})", 70, 1, true},
        LoadCase{"missing_file_reads_backup", nullptr, R"({"fov": 75, "mode": "Off"})", 75, 0, true},
        LoadCase{"above_range_clamped", R"({"fov": 1000})", nullptr, 120, 1, true},
        LoadCase{"below_range_clamped", R"({"fov": -5})", nullptr, 60, 1, true},
        LoadCase{"infinity_refused", R"({"fov": 1e999})", nullptr, 90, 1, true},
        LoadCase{"infinity_refused_backup_used", R"({"fov": -1e999})", R"({"fov": 65})", 65, 1, true},
        LoadCase{"not_an_object_reads_backup", "[1, 2, 3]", R"({"fov": 80})", 80, 1, true},
        LoadCase{"not_an_object_no_backup", "42", nullptr, 90, 1, true},
        LoadCase{"both_unusable", "\"text\"", "nonsense", 90, 1, true},
        LoadCase{"wrong_type_member_from_backup", R"({"fov": "wide", "flag": false})", R"({"fov": 66})", 66, 1,
                 false},
        LoadCase{"wrong_type_member_default", R"({"fov": 100, "flag": "no", "mode": 2})", nullptr, 100, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A mod's number option may leave out "min" and "max" (both read as 0): the
// user's value is not pulled to 0.
TEST(StoreLoad, NumberWithoutBoundsKeepsTheStoredValue) {
  for (double stored : {12345.0, -37.5}) {
    SCOPED_TRACE(stored);
    Fixture f;
    kit::write_file(f.folder / "test.json", "{\"free\": " + std::to_string(stored) + "}");
    Config c("Test", "test", false);
    c.define_number_option("free", "Free", "", 0, 0, 1, 1, false, 5);
    ASSERT_TRUE(c.load());
    EXPECT_EQ(c.value_of("free"), OptionValue(stored));
  }
}

TEST(StoreLoad, BadFilesPrintOneLine) {
  Fixture f;
  kit::write_file(f.folder / "test.json", R"({"fov": "wide", "flag": 3, "name": 5})");
  Config c("Test", "test", false);
  f.define(c);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(c.load());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("fov"), std::string::npos);
}

TEST(StoreLoad, BothFilesUnusableWritesDefaults) {
  Fixture f;
  kit::write_file(f.folder / "test.json", "{{{");
  Config c("Test", "test", false);
  f.define(c);
  ASSERT_TRUE(c.load());
  EXPECT_TRUE(nlohmann::json::parse(kit::read_file(f.folder / "test.json")).is_object());
}

TEST(StoreLoad, RejectedDocumentChangesNothing) {
  Fixture f;
  kit::write_file(f.folder / "test.json", R"({"fov": 100})");
  Config c("Test", "test", false);
  f.define(c);
  EXPECT_FALSE(c.load([](const nlohmann::json& j) { return !j.contains("fov"); }));
  EXPECT_FALSE(c.loaded());
  EXPECT_EQ(c.value_of("fov"), OptionValue(90.0));
}

TEST(StoreLoad, CustomReaderThatThrowsKeepsDefault) {
  Fixture f;
  kit::write_file(f.folder / "test.json", R"({"mode": "4x"})");
  Config c("Test", "test", false);
  f.define(c);
  c.set_json_reader("mode", [](const nlohmann::json& j) -> OptionValue { return j.get<std::uint32_t>(); });
  c.set_json_writer("mode", [](const OptionValue& v) { return nlohmann::json(std::get<std::uint32_t>(v)); });
  ASSERT_TRUE(c.load());
  EXPECT_EQ(c.value_of("mode"), OptionValue(std::uint32_t{1}));
  c.set_value("mode", std::uint32_t{2});
  EXPECT_EQ(c.values_to_json()["mode"], nlohmann::json(2u));
}

TEST(StoreLoad, ModConfigFileForm) {
  Fixture f;
  runtime::config::set_runtime_version_text("0.1.9");
  fs::create_directories(f.folder / "mod_config");
  kit::write_file(f.folder / "mod_config" / "coolmod.json", R"({"mod_id": "coolmod", "storage": {"x": false}})");
  Config m = Config::construct_for_mod();
  m.set_mod_id("coolmod");
  m.set_mod_version("1.2.0");
  m.define_bool_option("x", "X", "", true);
  ASSERT_TRUE(m.load());
  EXPECT_EQ(m.value_of("x"), OptionValue(false));
  ASSERT_TRUE(m.save());
  auto j = nlohmann::json::parse(kit::read_file(f.folder / "mod_config" / "coolmod.json"));
  EXPECT_EQ(j, nlohmann::json::parse(
                   R"({"mod_id":"coolmod","mod_version":"1.2.0","runtime_version":"0.1.9","storage":{"x":false}})"));
  runtime::config::set_runtime_version_text("");
}

// A folder or a named pipe where the settings file belongs: never opened
// (a pipe would block the start for ever), named in one line, and the
// backup or the defaults used as for a damaged file. Nothing is written over
// it: that could only fail again.
TEST(StoreLoad, SomethingOtherThanAFileInItsPlaceIsRefusedInOneLine) {
  for (kit::NonFile kind : kit::kNonFiles) {
    for (bool with_backup : {false, true}) {
      SCOPED_TRACE(std::string(kit::name_of(kind)) + (with_backup ? ", with a backup" : ""));
      Fixture f;
      kit::place_non_file(f.folder / "test.json", kind);
      if (with_backup) kit::write_file(f.folder / "test.json.bak", R"({"fov": 110})");
      Config c("Test", "test", false);
      f.define(c);
      testing::internal::CaptureStderr();
      ASSERT_TRUE(c.load());
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(c.value_of("fov"), OptionValue(with_backup ? 110.0 : 90.0));
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_NE(err.find("test.json: it's " + std::string(kit::name_of(kind)) + ", not a file"), std::string::npos)
          << err;
      EXPECT_EQ(fs::is_directory(f.folder / "test.json"), kind == kit::NonFile::Folder);
      EXPECT_EQ(fs::is_fifo(f.folder / "test.json"), kind == kit::NonFile::Fifo);
    }
  }
}

// A settings file that holds no settings is the player's until they decide:
// it goes aside under a name of its own (which the line and the player's
// message name), the values come from what stands in, and it outlives the
// saves that follow, which make the file and its backup anew.
TEST(StoreLoad, AnUnusableFileIsSetAsideAndOutlivesTheSavesAfter) {
  using platform::fs::UsedInstead;
  struct Case {
    const char* name;
    const char* file;    // nullptr: absent
    const char* backup;  // nullptr: absent
    const char* unusable;
    const char* why;
    UsedInstead instead;
    double fov;
  };
  const Case cases[] = {
      {"broken, no backup", "{ not json \xff\xfe", nullptr, "test.json", "is not valid JSON", UsedInstead::Defaults, 90},
      {"broken, a backup", "{\"fov\": 1", R"({"fov": 70})", "test.json", "is not valid JSON", UsedInstead::Backup, 70},
      {"not an object", "42", nullptr, "test.json", "is not a JSON object", UsedInstead::Defaults, 90},
      {"a broken backup", R"({"fov": 100})", "{{{", "test.json.bak", "is not valid JSON", UsedInstead::File, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.file) kit::write_file(f.folder / "test.json", c.file);
    if (c.backup) kit::write_file(f.folder / "test.json.bak", c.backup);
    const std::string bytes = kit::read_file(f.folder / c.unusable);
    Config config("Test", "test", false);
    f.define(config);
    kit::UnreadTold seen;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(config.load());
    EXPECT_EQ(config.value_of("fov"), OptionValue(c.fov));
    for (double fov : {61.0, 62.0, 63.0}) {
      config.set_value("fov", fov);
      ASSERT_TRUE(config.save());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(seen.told.size(), 1u) << err;
    const platform::fs::UnreadFile& told = seen.told[0];
    EXPECT_EQ(told.file, f.folder / c.unusable);
    EXPECT_EQ(told.why, c.why);
    EXPECT_EQ(told.instead, c.instead);
    EXPECT_EQ(told.kept.filename().string().rfind(std::string(c.unusable) + ".unread-", 0), 0u) << told.kept;
    EXPECT_EQ(kit::read_file(told.kept), bytes);
    EXPECT_NE(err.find("[ZVK] " + told.file.string() + " " + c.why + ": kept as " + told.kept.string()),
              std::string::npos)
        << err;
    EXPECT_EQ(nlohmann::json::parse(kit::read_file(f.folder / "test.json"))["fov"], 63);
    EXPECT_EQ(nlohmann::json::parse(kit::read_file(f.folder / "test.json.bak"))["fov"], 62);
  }
}

// A file the player broke, where keeping it aside once failed: a mod id
// of 235 characters (no kept name fitted), every kept name of the moment
// taken, broken the same way again before each of 50 starts, and a folder
// where it can't be moved at all (left as it is: the saves fail). After
// every save the player's bytes are on disk, once.
TEST(StoreLoad, ABrokenFilesBytesAreOnDiskOnceAfterEverySave) {
  const struct {
    const char* name;
    bool mod;
    int starts;
    bool taken;
    bool unmovable;
  } cases[] = {
      {"a mod id of 235 characters", true, 1, false, false},
      {"every kept name taken", false, 1, true, false},
      {"broken again before each of 50 starts", false, 50, false, false},
      {"a folder where it can't be moved", false, 2, false, true},
  };
  const std::string broken = "{ not json \xff\xfe";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const std::string id = c.mod ? std::string(235, 'm') : "test";
    const fs::path folder = c.mod ? f.folder / "mod_config" : f.folder.path();
    const fs::path file = folder / (id + ".json");
    fs::create_directories(folder);
    if (c.taken)
      for (const std::string& ending : kit::kept_endings_about_now())
        for (int n = 1; n <= 100; ++n)
          kit::write_file(file.string() + ending + (n > 1 ? "-" + std::to_string(n) : ""), "an earlier copy");
    if (c.unmovable)
      platform::fs::set_write_fault_for_tests(
          [](const fs::path& p) { return p.filename().string().find(".unread-") != std::string::npos ? EROFS : 0; });
    kit::UnreadTold seen;
    testing::internal::CaptureStderr();
    for (int start = 0; start < c.starts; ++start) {
      if (start == 0 || !c.unmovable) kit::write_file(file, broken);
      Config config = c.mod ? Config::construct_for_mod() : Config("Test", "test", false);
      if (c.mod) config.set_mod_id(id);
      f.define(config);
      config.load();
      for (double fov : {61.0, 62.0}) {
        config.set_value("fov", fov);
        EXPECT_EQ(config.save(), !c.unmovable);
        EXPECT_EQ(kit::holding(folder, broken).size(), 1u) << "start " << start;
      }
    }
    const std::string err = testing::internal::GetCapturedStderr();
    platform::fs::set_write_fault_for_tests({});
    // Left as it is, the same file is told once a run.
    ASSERT_EQ(seen.told.size(), c.unmovable ? 1u : static_cast<std::size_t>(c.starts)) << err;
    EXPECT_EQ(seen.told.back().kept.empty(), c.unmovable);
    EXPECT_EQ(seen.told.back().unmoved_err, c.unmovable ? EROFS : 0);
    if (c.unmovable) {
      EXPECT_EQ(kit::read_file(file), broken);
      EXPECT_NE(err.find("the file there could not be read nor set aside, so it is left as it is"), std::string::npos)
          << err;
    } else {
      EXPECT_EQ(kit::holding(folder, broken), std::vector<fs::path>{seen.told[0].kept});
      EXPECT_EQ(nlohmann::json::parse(kit::read_file(file))[c.mod ? "storage" : "fov"].dump(),
                c.mod ? R"({"flag":true,"fov":62,"mode":"Low","name":"player","scale":1.5,"sub":false})" : "62");
    }
  }
}

// A mod's settings under an id long enough that the backup's staged copy
// (or, at the longest id a file name allows, the staged file and the
// backup themselves) would pass the folder's name limit: every save keeps
// the one before, and with the file lost the load takes the backup.
TEST(StoreLoad, ALongModIdKeepsItsBackupAndLoadsFromIt) {
  for (const std::size_t length : {std::size_t{236}, std::size_t{250}, std::size_t{251}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    Fixture f;
    const std::string id(length, 'm');
    Config named = Config::construct_for_mod();
    named.set_mod_id(id);
    // Past 250 bytes "<id>.json" passes the limit itself and is shortened.
    const fs::path file = named.file_path();
    ASSERT_FALSE(file.empty());
    if (length <= 250) {
      EXPECT_EQ(file, f.folder / "mod_config" / (id + ".json"));
    }
    fs::create_directories(file.parent_path());
    {
      Config config = Config::construct_for_mod();
      config.set_mod_id(id);
      f.define(config);
      ASSERT_TRUE(config.load());
      testing::internal::CaptureStderr();
      for (double fov : {61.0, 62.0}) {
        config.set_value("fov", fov);
        EXPECT_TRUE(config.save());
      }
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_EQ(nlohmann::json::parse(kit::read_file(file))["storage"]["fov"], 62);
    std::size_t names = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(f.folder / "mod_config")) {
      EXPECT_LE(e.path().filename().string().size(), 255u) << e.path();
      ++names;
    }
    EXPECT_EQ(names, 2u) << "the file and its backup, nothing staged left";
    fs::remove(file);
    Config again = Config::construct_for_mod();
    again.set_mod_id(id);
    f.define(again);
    again.load();
    EXPECT_EQ(again.value_of("fov"), OptionValue(61.0));
  }
}

// Broken while the program runs (edited by hand): the next write sets it
// aside before it puts the values held over it; and a document the load's
// check refuses (another mod's settings) is kept aside as well.
TEST(StoreLoad, AFileBrokenLaterOrRefusedIsSetAsideToo) {
  Fixture f;
  kit::write_file(f.folder / "test.json", R"({"fov": 100})");
  Config c("Test", "test", false);
  f.define(c);
  ASSERT_TRUE(c.load());
  kit::write_file(f.folder / "test.json", "{ edited by hand");
  kit::UnreadTold seen;
  testing::internal::CaptureStderr();
  c.set_value("fov", 101.0);
  ASSERT_TRUE(c.save());
  ASSERT_EQ(seen.told.size(), 1u);
  EXPECT_EQ(seen.told[0].instead, platform::fs::UsedInstead::Held);
  EXPECT_EQ(kit::read_file(seen.told[0].kept), "{ edited by hand");
  EXPECT_EQ(nlohmann::json::parse(kit::read_file(f.folder / "test.json"))["fov"], 101);

  Config other("Test", "test", false);
  f.define(other);
  EXPECT_FALSE(other.load([](const nlohmann::json& j) { return !j.contains("fov"); }));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(seen.told.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(kit::read_file(seen.told[1].kept))["fov"], 101);
  EXPECT_FALSE(fs::exists(f.folder / "test.json"));
}

// A settings file the player keeps elsewhere (a synced folder), linked at
// its name: read through the link, saved through it (the backup beside the
// file it leads to, where the load looks for it), and the link kept.
TEST(StoreLoad, ALinkedSettingsFileIsReadAndWrittenThrough) {
  Fixture f;
  kit::TempFolder synced;
  kit::write_file(synced / "test.json", R"({"fov": 100})");
  fs::create_symlink(synced / "test.json", f.folder / "test.json");
  Config c("Test", "test", false);
  f.define(c);
  ASSERT_TRUE(c.load());
  EXPECT_EQ(c.value_of("fov"), OptionValue(100.0));
  c.set_value("fov", 101.0);
  ASSERT_TRUE(c.save());
  EXPECT_TRUE(fs::is_symlink(f.folder / "test.json"));
  EXPECT_EQ(nlohmann::json::parse(kit::read_file(synced / "test.json"))["fov"], 101);
  EXPECT_EQ(nlohmann::json::parse(kit::read_file(synced / "test.json.bak"))["fov"], 100);
  EXPECT_FALSE(fs::exists(f.folder / "test.json.bak"));

  kit::write_file(synced / "test.json", R"({"fov": "damaged"})");
  Config again("Test", "test", false);
  f.define(again);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(again.load());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(again.value_of("fov"), OptionValue(100.0)) << "the value from the backup beside the linked file";
}
