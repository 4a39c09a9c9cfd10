// Opening mods into the registry: each refusal, the first of two mods of
// one id, content types, thumbnails, saved settings, mods in memory; the
// three message tables; and the whole mods folder through open_all_mods.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "kit/resident_peak.h"
#include "mod_fixtures.h"
#include "runtime/mods.h"

namespace {

namespace fs = std::filesystem;
namespace mods = runtime::mods;
namespace config = runtime::config;
using E = mods::ModOpenError;
using mods_kit::manifest;
using mods_kit::write_zip;

const std::string kSchema =
    R"("config_schema": {"options": [{"id": "size", "name": "Size", "type": "Number", "min": 0, "max": 10, "default": 3}]})";

class ModOpening : public ::testing::Test {
 protected:
  mods_kit::DataFolder df;
  mods::ModRegistry reg;
  std::string param;
  void SetUp() override { reg.register_game_id("zvk"); }

  E open(const fs::path& p, std::vector<std::size_t> allowed = {}) {
    return reg.open_one_mod(p, param, allowed, true);
  }
  const mods::OpenedMod& mod(std::string_view id) {
    std::optional<std::size_t> i = reg.opened_mod_index(id);
    EXPECT_TRUE(i.has_value()) << id;
    return reg.opened_mods().at(i.value_or(0));
  }
};

TEST_F(ModOpening, PathsThatHoldNoModAreRefusedAndLeaveNothingBehind) {
  kit::write_file(df.mods / "junk.zmod", "not a zip");
  fs::create_directories(df.mods / "empty_folder");
  write_zip(df.mods / "nested.zmod", {{"sub/mod.json", manifest("nested")}});
  fs::create_directories(df.mods / "real");
  kit::write_file(df.mods / "real" / "mod.json", manifest("real"));
  fs::create_directory_symlink(df.mods / "real", df.mods / "linked");
  const std::pair<fs::path, E> cases[] = {
      {df.mods / "vanished.zmod", E::DoesNotExist},
      {df.mods / "linked", E::NotAFileOrFolder},
      {df.mods / "junk.zmod", E::InvalidZip},
      {df.mods / "empty_folder", E::NoManifest},
      {df.mods / "nested.zmod", E::NoManifest},
  };
  for (const auto& [path, code] : cases) {
    param = "stale";
    EXPECT_EQ(open(path), code) << path;
    EXPECT_EQ(param, "") << path;
  }
  EXPECT_TRUE(reg.opened_mods().empty());
}

TEST_F(ModOpening, TheFirstModOfAnIdWinsAndAModForAnotherGameStillTakesItsId) {
  write_zip(df.mods / "first.zmod", {{"mod.json", manifest("hats")}});
  fs::create_directories(df.mods / "second");
  kit::write_file(df.mods / "second" / "mod.json", manifest("hats", R"("description": "second")"));
  EXPECT_EQ(open(df.mods / "first.zmod"), E::Good);
  EXPECT_EQ(open(df.mods / "second"), E::DuplicateMod);
  EXPECT_EQ(param, "hats: first.zmod 1.0.0 is used, not second 1.0.0") << "of one version, the first listed";
  ASSERT_EQ(reg.opened_mods().size(), 1u);
  EXPECT_EQ(mod("hats").descriptor.mod_path, df.mods / "first.zmod");
  EXPECT_EQ(mod("hats").descriptor.description, "");

  write_zip(df.mods / "other.zmod", {{"mod.json", manifest("boots", "", "othergame")}});
  write_zip(df.mods / "boots.zmod", {{"mod.json", manifest("boots")}});
  EXPECT_EQ(open(df.mods / "other.zmod"), E::WrongGame);
  EXPECT_EQ(param, "othergame");
  EXPECT_EQ(open(df.mods / "boots.zmod"), E::DuplicateMod);
  EXPECT_EQ(param, "boots");
  EXPECT_EQ(reg.opened_mods().size(), 1u);

  // Closing forgets the ids.
  reg.close_all();
  EXPECT_EQ(open(df.mods / "boots.zmod"), E::Good);
  EXPECT_EQ(mod("boots").game_indices_of_mod, std::vector<std::size_t>{0});
}

TEST_F(ModOpening, ContentTypesAreRecordedInTheOrderCheckedAndDecideToggling) {
  write_zip(df.mods / "code.zmod",
            {{"mod.json", manifest("code")}, {"patch.bps", "BPS1"}, {"mod_syms.bin", "N64MSYMS"}});
  write_zip(df.mods / "plain.zmod", {{"mod.json", manifest("plain")}});
  write_zip(df.mods / "patch.zmod", {{"mod.json", manifest("patch")}, {"patch.bps", "BPS1"}});
  ASSERT_EQ(open(df.mods / "code.zmod", {1, 0}), E::Good);
  ASSERT_EQ(open(df.mods / "plain.zmod"), E::Good);
  ASSERT_EQ(open(df.mods / "patch.zmod", {0}), E::Good);
  EXPECT_EQ(mod("code").content_type_ids, (std::vector<std::size_t>{1, 0}));
  EXPECT_FALSE(mod("code").runtime_toggleable);
  EXPECT_TRUE(mod("plain").content_type_ids.empty());
  EXPECT_TRUE(mod("plain").runtime_toggleable);
  EXPECT_TRUE(mod("patch").content_type_ids.empty()) << "only the allowed types are looked for";
  reg.close_all();
  ASSERT_EQ(open(df.mods / "code.zmod"), E::Good);
  EXPECT_EQ(mod("code").content_type_ids, (std::vector<std::size_t>{0, 1}));
}

TEST_F(ModOpening, TheThumbnailIsTheDdsThenThePngThenNone) {
  const std::string png = mods_kit::png_header(120, 120), dds = mods_kit::dds_header(64, 64);
  write_zip(df.mods / "both.zmod", {{"mod.json", manifest("both")}, {"thumb.png", png}, {"thumb.dds", dds}});
  write_zip(df.mods / "png.zmod", {{"mod.json", manifest("png")}, {"thumb.png", png}});
  fs::create_directories(df.mods / "none");
  kit::write_file(df.mods / "none" / "mod.json", manifest("none"));
  for (const char* p : {"both.zmod", "png.zmod", "none"}) ASSERT_EQ(open(df.mods / p), E::Good) << p;
  EXPECT_EQ(mods_kit::text(mod("both").thumbnail), dds);
  EXPECT_EQ(mods_kit::text(mod("png").thumbnail), png);
  EXPECT_TRUE(mod("none").thumbnail.empty());
}

TEST_F(ModOpening, AThumbnailLargerThanAPictureIsDroppedWithALineBeforeAnyDecoding) {
  struct Case {
    const char* id;
    std::string thumb;
    bool kept;
  };
  const Case cases[] = {
      {"edge", mods_kit::png_header(1024, 1024), true},
      {"wide", mods_kit::png_header(1025, 16), false},
      {"huge", mods_kit::png_header(16384, 16384), false},
      {"empty", mods_kit::png_header(0, 5), false},
      {"dds", mods_kit::dds_header(4096, 4096), false},
      {"text", "PNG but not one", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const fs::path p = df.mods / (std::string(c.id) + ".zmod");
    write_zip(p, {{"mod.json", manifest(c.id)}, {c.id == std::string("dds") ? "thumb.dds" : "thumb.png", c.thumb}});
    testing::internal::CaptureStderr();
    ASSERT_EQ(open(p), E::Good) << "a thumbnail never stops the mod";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mod(c.id).thumbnail.empty(), !c.kept);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.kept ? 0 : 1) << err;
  }
}

// A small picture's header followed by 64 MB, which deflates to a few
// kilobytes: refused by its size before it is read, in a mod file or a
// folder, and nothing of it kept.
TEST_F(ModOpening, AThumbnailFileLargerThanAnyPictureIsNeverRead) {
  write_zip(df.mods / "heavy.zmod", {{"mod.json", manifest("heavy")},
                                     {"thumb.png", mods_kit::png_header(16, 16) + std::string(64 << 20, '\0'), false, true}});
  fs::create_directories(df.mods / "loose");
  kit::write_file(df.mods / "loose" / "mod.json", manifest("loose"));
  kit::write_file(df.mods / "loose" / "thumb.png", mods_kit::png_header(16, 16) + std::string(5 << 20, '\0'));
  for (const char* name : {"heavy.zmod", "loose"}) {
    SCOPED_TRACE(name);
    kit::ResidentPeak peak;
    testing::internal::CaptureStderr();
    ASSERT_EQ(open(df.mods / name), E::Good);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(peak.growth(), std::uint64_t(8) << 20) << "never read whole";
    EXPECT_NE(err.find("its thumbnail of "), std::string::npos) << err;
    const std::string id = std::string(name) == "loose" ? "loose" : "heavy";
    EXPECT_EQ(mod(id).thumbnail.capacity(), 0u) << "nothing held for the run";
  }
}

TEST_F(ModOpening, LibrariesListedByAModWithoutCodeAreNamedInALine) {
  write_zip(df.mods / "libs.zmod", {{"mod.json", manifest("libs", R"("native_libraries": {"helper": ["f"]})")}});
  testing::internal::CaptureStderr();
  ASSERT_EQ(open(df.mods / "libs.zmod"), E::Good);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ZVK] Mod libs lists native libraries but has no symbol file; they are not loaded\n");
}

TEST_F(ModOpening, AnIdThatIsNoPlainFileNameRefusesTheModAndWritesNothing) {
  kit::write_file(df.data / "general.json", "{}");
  const char* const ids[] = {"../general", "../../../../escape_cfg", "", "*", "a/b", "a\\b", "c:b", ".", "..",
                             "con", "NUL.json", "trailing."};
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    fs::remove_all(df.mods / "m");
    mods_kit::folder_mod(df.mods, "m");
    kit::write_file(df.mods / "m" / "mod.json", manifest(id, kSchema));
    EXPECT_EQ(open(df.mods / "m"), E::InvalidManifestSchema);
    EXPECT_NE(param.find("is not a plain file name"), std::string::npos) << param;
    // The settings of such a mod, had it been opened, have no file either.
    config::Config c = config::Config::construct_for_mod();
    c.define_bool_option("on", "On", "", true);
    c.set_mod_id(id);
    EXPECT_TRUE(c.file_path().empty());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(c.save());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is not a plain file name"), std::string::npos);
  }
  EXPECT_TRUE(reg.opened_mods().empty());
  EXPECT_EQ(kit::read_file(df.data / "general.json"), "{}");
  EXPECT_FALSE(fs::exists(df.folder / "escape_cfg.json"));
  EXPECT_TRUE(fs::is_empty(df.mod_config));
  EXPECT_EQ(open(df.mods / "m"), E::InvalidManifestSchema) << "nor does the id count as taken";
}

TEST_F(ModOpening, AManifestThatFailsItsChecksumSaysSoAndALinkReadsAsMissing) {
  const std::string text = manifest("crc");
  std::vector<std::uint8_t> bytes = mods_kit::zip_bytes({{"mod.json", text}});
  std::string damaged = text;
  damaged[damaged.find("Ann")] = 'B';
  mods_kit::replace_all(bytes, text, damaged);
  mods_kit::write_bytes(df.mods / "crc.zmod", bytes);
  EXPECT_EQ(open(df.mods / "crc.zmod"), E::FileError);
  EXPECT_EQ(param, "mod.json: its checksum does not match");

  write_zip(df.mods / "link.zmod", {{"mod.json", text, false, false, true}});
  EXPECT_EQ(open(df.mods / "link.zmod"), E::NoManifest);
  write_zip(df.mods / "thumb.zmod", {{"mod.json", manifest("thumb")},
                                      {"thumb.png", mods_kit::png_header(8, 8), false, false, true}});
  ASSERT_EQ(open(df.mods / "thumb.zmod"), E::Good);
  EXPECT_TRUE(mod("thumb").thumbnail.empty());
}

TEST_F(ModOpening, SavedSettingsOfTheModAreAppliedAndThoseOfAnotherModAreNot) {
  write_zip(df.mods / "mine.zmod", {{"mod.json", manifest("mine", kSchema, "zvk", "2.0.1-rc")}});
  write_zip(df.mods / "theirs.zmod", {{"mod.json", manifest("theirs", kSchema)}});
  kit::write_file(df.mod_config / "mine.json", R"({"mod_id": "mine", "storage": {"size": 7}})");
  kit::write_file(df.mod_config / "theirs.json", R"({"mod_id": "mine", "storage": {"size": 9}})");
  ASSERT_EQ(open(df.mods / "mine.zmod"), E::Good);
  ASSERT_EQ(open(df.mods / "theirs.zmod"), E::Good) << "a foreign file does not stop the opening";
  const config::Config& mine = mod("mine").config;
  EXPECT_EQ(mine.value_of("size"), config::OptionValue(7.0));
  EXPECT_EQ(mine.id(), "mine");
  EXPECT_EQ(mine.file_path(), df.mod_config / "mine.json");
  EXPECT_EQ(mine.mod_version(), "2.0.1-rc");
  EXPECT_EQ(mod("theirs").config.value_of("size"), config::OptionValue(3.0));

  config::Config again = config::Config::construct_for_mod();
  again.define_number_option("size", "Size", "", 0, 0, 0, 0, false, 3);
  again.set_mod_id("theirs");
  EXPECT_FALSE(mods::parse_mod_config_storage("theirs", again));
  EXPECT_EQ(again.value_of("size"), config::OptionValue(3.0));
}

TEST_F(ModOpening, AModInMemoryHasNoPath) {
  std::vector<std::uint8_t> bytes = mods_kit::zip_bytes({{"mod.json", manifest("builtin")}});
  param = "kept";
  EXPECT_EQ(reg.open_mod_from_memory(bytes, param, {}, true), E::Good);
  EXPECT_EQ(param, "kept");
  EXPECT_EQ(mod("builtin").descriptor.mod_path, fs::path());
  EXPECT_EQ(mod("builtin").descriptor.display_name, "Mod builtin");

  const std::uint8_t junk[] = {1, 2, 3};
  EXPECT_EQ(reg.open_mod_from_memory(junk, param, {}, true), E::InvalidZip);
  std::vector<std::uint8_t> bare = mods_kit::zip_bytes({{"readme.txt", "x"}});
  EXPECT_EQ(reg.open_mod_from_memory(bare, param, {}, true), E::NoManifest);
}

TEST_F(ModOpening, WithoutARequiredManifestAModIsNamedAfterItsFile) {
  write_zip(df.mods / "loose.pack.zmod", {{"patch.bps", "BPS1"}});
  ASSERT_EQ(reg.open_one_mod(df.mods / "loose.pack.zmod", param, {}, false), E::Good);
  const mods::ModDescriptor& d = mod("loose.pack").descriptor;
  EXPECT_EQ(d.display_name, "loose.pack");
  EXPECT_EQ(d.authors, std::vector<std::string>{"Unknown"});
  EXPECT_EQ(runtime::SemVer::to_text(d.version), "0.0.0");
  EXPECT_TRUE(d.enabled_by_default);
  EXPECT_EQ(d.game_ids, std::vector<std::string>{"zvk"});
}

TEST(ModMessages, EachTableGivesItsTextsAndAFixedPrefixOutsideIt) {
  EXPECT_EQ(mods::open_error_text(E::Good), "Good");
  EXPECT_EQ(mods::open_error_text(E::InvalidZip), "Mod is an invalid zip file");
  EXPECT_EQ(mods::open_error_text(E::DuplicateEnumStrings),
            "Duplicate enum strings found in mod.json (enum strings are case insensitive)");
  EXPECT_EQ(mods::open_error_text(static_cast<E>(21)), "Unknown mod opening error: 21");
  EXPECT_EQ(mods::open_error_text(static_cast<E>(-3)), "Unknown mod opening error: -3");
  EXPECT_EQ(mods::load_error_text(0), "Good");
  EXPECT_EQ(mods::load_error_text(8), "Unknown mod loading error 8");
  EXPECT_EQ(mods::code_load_error_text(0), "Good");
  EXPECT_EQ(mods::code_load_error_text(4), "Failed to parse mod symbol file");
  EXPECT_EQ(mods::code_load_error_text(23), "Mod DLL has an unsupported API version");
  EXPECT_EQ(mods::code_load_error_text(24), "Unknown code mod loading error 24");
  EXPECT_EQ(runtime::SemVer::to_text({1, 20, 300, "+build"}), "1.20.300+build");
}

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

TEST(ModFolder, OpenAllModsOpensEachEntryAndReportsEachFailure) {
  mods::reset_mods_for_tests();
  mods_kit::DataFolder df;
  {
    std::lock_guard lock(mods::api_mutex());
    mods::registry().register_game_id("zvk");
  }
  const std::string thumb = mods_kit::png_header(96, 96);
  write_zip(df.mods / "a.b.zmod", {{"mod.json", manifest("hats", kSchema)}, {"thumb.png", thumb}});
  fs::create_directories(df.mods / "boots");
  kit::write_file(df.mods / "boots" / "mod.json", manifest("boots", kSchema));
  kit::write_file(df.mods / "x.zmod", "broken");
  fs::create_directories(df.mods / "copy");
  kit::write_file(df.mods / "copy" / "mod.json", manifest("hats"));
  kit::write_file(df.mods / "readme.txt", "hello");
  kit::write_file(df.mods / "Mod.ZMOD", "upper case");
  kit::write_file(df.mods / "y.zmod.new", "what an install that never finished staged");
  kit::write_file(df.mod_config / "boots.json", R"({"mod_id": "boots", "storage": {"size": 5}})");

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  mods::init_mod_folders();
  mods::open_all_mods();
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();

  std::set<std::string> walk;
  for (const std::string& line : lines_of(out))
    if (line.rfind("Error opening mod ", 0) != 0) walk.insert(line);
  EXPECT_EQ(walk, (std::set<std::string>{"Opening mod a.b", "Opening mod boots", "Opening mod x",
                                                   "Opening mod copy", "Skipping non-mod readme.txt",
                                                   "Skipping non-mod Mod.ZMOD",
                                                   "Removed y.zmod.new, left by an unfinished install"}))
      << out;
  // Which of the two "hats" comes first depends on the folder's listing.
  // The failures follow the walk, on the same stream.
  std::set<std::string> errors;
  for (const std::string& line : lines_of(out))
    if (line.rfind("Error opening mod ", 0) == 0) errors.insert(line);
  const std::size_t last_walk_line = std::max(out.rfind("\nOpening mod "), out.rfind("\nSkipping non-mod "));
  EXPECT_LT(last_walk_line, out.find("Error opening mod ")) << out;
  EXPECT_EQ(errors.count("Error opening mod " + (df.mods / "x.zmod").string() + ": Mod is an invalid zip file ()"),
            1u)
      << err;
  // Of one version, the first listed is used; the line names both.
  const bool zip_won = errors.count("Error opening mod " + (df.mods / "copy").string() +
                                    ": Duplicate mod found (hats: a.b.zmod 1.0.0 is used, not copy 1.0.0)") == 1;
  const bool folder_won = errors.count("Error opening mod " + (df.mods / "a.b.zmod").string() +
                                       ": Duplicate mod found (hats: copy 1.0.0 is used, not a.b.zmod 1.0.0)") == 1;
  EXPECT_TRUE(zip_won != folder_won) << err;
  EXPECT_EQ(errors.size(), 2u) << err;

  std::unique_lock lock(mods::api_mutex());
  const mods::ModRegistry& reg = mods::registry();
  ASSERT_EQ(reg.opened_mods().size(), 2u);
  const mods::OpenedMod& boots = reg.opened_mods().at(*reg.opened_mod_index("boots"));
  EXPECT_EQ(boots.config.value_of("size"), config::OptionValue(5.0));
  const mods::OpenedMod& hats = reg.opened_mods().at(*reg.opened_mod_index("hats"));
  if (zip_won) {
    EXPECT_EQ(mods_kit::text(hats.thumbnail), thumb);
    EXPECT_EQ(hats.config.value_of("size"), config::OptionValue(3.0));
  }
  EXPECT_FALSE(fs::exists(df.data / "mods.json")) << "reading the list never writes it";
  EXPECT_FALSE(fs::exists(df.mods / "y.zmod.new"));
  lock.unlock();
  mods::close_all_mods();
  EXPECT_TRUE(mods::registry().opened_mods().empty());
  mods::reset_mods_for_tests();
}

}  // namespace
