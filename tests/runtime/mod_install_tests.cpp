// Installing dropped files: what each kind of drop stages and the exact
// texts of its problems; committing with backups and discarding.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "mod_fixtures.h"
#include "runtime/mod_install.h"
#include "runtime/mods.h"

namespace {

namespace fs = std::filesystem;
namespace mods = runtime::mods;
using mods_kit::manifest;
using mods_kit::write_zip;
using mods_kit::ZipEntry;

const char kRefusal[] =
    "The provided mod(s) must be installed without extracting the ZIP file(s). Please install the mod ZIP file(s) "
    "directly.";
const char kFlagReason[] = "This mod is known to cause issues. Please uninstall it";

std::string zmod(const std::string& id) { return mods_kit::text(mods_kit::zip_bytes({{"mod.json", manifest(id)}})); }
std::string tpz() { return mods_kit::text(mods_kit::zip_bytes({{"render.json", "{}"}})); }
// A mod of some 200 KB that deflates to a few hundred bytes in a container.
std::string big_zmod(const std::string& id) {
  return mods_kit::text(mods_kit::zip_bytes({{"mod.json", manifest(id)}, {"pad.bin", std::string(200000, 'x')}}));
}

// Sets the size an archive declares for its entry of that name, in both
// the entry's local and its central header, as a lying archive would.
void declare_size(std::vector<std::uint8_t>& b, const std::string& name, std::uint32_t size) {
  auto le16 = [&](std::size_t at) { return std::size_t(b[at]) | std::size_t(b[at + 1]) << 8; };
  int patched = 0;
  for (std::size_t at = 0; at + 46 <= b.size(); ++at) {
    const bool local = b[at] == 'P' && b[at + 1] == 'K' && b[at + 2] == 3 && b[at + 3] == 4;
    const bool central = b[at] == 'P' && b[at + 1] == 'K' && b[at + 2] == 1 && b[at + 3] == 2;
    if (!local && !central) continue;
    const std::size_t name_at = at + (local ? 30 : 46), length = le16(at + (local ? 26 : 28));
    if (name_at + length > b.size() || std::string(b.begin() + name_at, b.begin() + name_at + length) != name) continue;
    for (int k = 0; k < 4; ++k) b[at + (local ? 22 : 24) + k] = static_cast<std::uint8_t>(size >> (8 * k));
    ++patched;
  }
  ASSERT_EQ(patched, 2) << name;
}

struct Install : ::testing::Test {
  mods_kit::DataFolder df;
  fs::path drop = df.folder / "drop";
  mods::InstallPlan plan;

  void SetUp() override {
    mods::reset_mods_for_tests();
    std::lock_guard lock(mods::api_mutex());
    mods::registry().add_flagged_mod_for_tests("flagged", {mods::FlagReason::ModCausesIssues, {-1, -1, -1, ""}});
  }
  void TearDown() override { mods::reset_mods_for_tests(); }

  fs::path dropped(const std::string& name, const std::vector<ZipEntry>& entries) {
    write_zip(drop / name, entries);
    return drop / name;
  }
  fs::path dropped_mod(const std::string& name, const std::string& id) {
    return dropped(name, {{"mod.json", manifest(id)}});
  }
  // A container whose one deflated mod entry declares size bytes.
  fs::path lying(const std::string& name, std::int64_t size_change) {
    const std::string inner = big_zmod("liar");
    std::vector<std::uint8_t> bytes = mods_kit::zip_bytes({{"liar.zmod", inner, false, true}});
    declare_size(bytes, "liar.zmod", static_cast<std::uint32_t>(std::int64_t(inner.size()) + size_change));
    mods_kit::write_bytes(drop / name, bytes);
    return drop / name;
  }
  // Every file below the mods folder, relative, in order.
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(df.mods))
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), df.mods).generic_string());
    return out;
  }
  std::set<std::string> staged() const {
    std::set<std::string> out;
    for (const std::string& f : files())
      if (f.ends_with(".new")) out.insert(f);
    return out;
  }
};

struct WantEntry {
  std::string id, name, version, target;
  std::vector<std::string> extra;
  bool overwrite = false;
};

struct Drop {
  const char* what;
  std::function<std::vector<fs::path>(Install&)> setup;
  std::vector<std::string> errors;  // "{drop}" stands for the drop folder
  std::vector<WantEntry> entries;
  std::set<std::string> staged;
  mods::InstallBudget budget{};
};

TEST_F(Install, EachKindOfDropStagesItsFilesAndNamesItsProblems) {
  const std::string long_name = [] {
    // Its first 1023 bytes alone would name another ".zmod" file.
    std::string s;
    while (s.size() < 1016) s += "d/";
    s += "xy.zmod";
    return s + "/z.zmod";
  }();
  const Drop cases[] = {
      {"nothing", [](Install&) { return std::vector<fs::path>{}; }, {}, {}, {}},
      {"a library among the mods is refused alone",
       [](Install& t) { return std::vector{t.dropped_mod("good.zmod", "good"), t.drop / "lib.so", t.drop / "x.zip"}; },
       {kRefusal},
       {},
       {}},
      {"a folder and a file that is no zip",
       [](Install& t) {
         fs::create_directories(t.drop / "folder");
         kit::write_file(t.drop / "notzip.zmod", "plain text");
         return std::vector{t.drop / "folder", t.drop / "notzip.zmod", t.dropped_mod("good.zmod", "good")};
       },
       {"folder is not a valid zip or mod.", "notzip.zmod is not a valid zip or mod."},
       {{"good", "Mod good", "1.0.0", "good.zmod"}},
       {"good.zmod.new"}},
      {"ZMOD in capitals is a container",
       [](Install& t) { return std::vector{t.dropped("Big.ZMOD", {{"mod.json", manifest("big")}})}; },
       {"No mods found in Big.ZMOD."},
       {},
       {}},
      {"texture packs by their database in any case; manifests only by their exact name",
       [](Install& t) {
         return std::vector{t.dropped("pack.tpz", {{"RENDER.JSON", "{}"}}),
                            t.dropped("caps.zmod", {{"MOD.JSON", manifest("caps")}}),
                            t.dropped("broken.tpz", {{"mod.json", "{"}, {"render.json", "{}"}})};
       },
       {"{drop}/caps.zmod is not a mod.", "{drop}/broken.tpz is not a mod: Failed to parse mod's mod.json."},
       {{"pack", "pack", "0.0.0", "pack.tpz"}},
       {"pack.tpz.new"}},
      {"a manifest refused names the field it lacks or has wrong",
       [](Install& t) {
         return std::vector{
             t.dropped("unnamed.zmod", {{"mod.json", R"({"game_id": "zvk", "id": "u", "version": "1.0.0"})"}}),
             t.dropped("typed.zmod", {{"mod.json", mods_kit::manifest("t", R"("enabled_by_default": "yes")")}})};
       },
       {"{drop}/unnamed.zmod is not a mod: Missing required field in mod.json (display_name).",
        "{drop}/typed.zmod is not a mod: Incorrect type for field in mod.json (enabled_by_default)."},
       {},
       {}},
      {"two mods and a library: the first mod takes it",
       [](Install& t) {
         return std::vector{t.dropped("bundle.zip", {{"readme.txt", "hi"},
                                                     {"docs/", "", true},
                                                     {"first.zmod", zmod("first")},
                                                     {"lib.so", "ELF"},
                                                     {"second.zmod", zmod("second")}})};
       },
       {},
       {{"first", "Mod first", "1.0.0", "first.zmod", {"lib.so"}}, {"second", "Mod second", "1.0.0", "second.zmod"}},
       {"first.zmod.new", "lib.so.new", "second.zmod.new"}},
      {"libraries only",
       [](Install& t) { return std::vector{t.dropped("libs.zip", {{"a.so", "ELF"}, {"b.so", "ELF"}})}; },
       {"No mods found in libs.zip."},
       {},
       {}},
      {"a texture pack and a library: the library goes",
       [](Install& t) { return std::vector{t.dropped("c.zip", {{"pack.tpz", tpz()}, {"lib.so", "ELF"}})}; },
       {},
       {{"pack", "pack", "-1.-1.-1", "pack.tpz"}},
       {"pack.tpz.new"}},
      {"names that leave the mods folder are passed over",
       [&](Install& t) {
         return std::vector{t.dropped("c.zip", {{"../up.zmod", zmod("up")},
                                                {"..\\back.zmod", zmod("back")},
                                                {"sub\\..\\..\\side.zmod", zmod("side")},
                                                {"/root.zmod", zmod("root")},
                                                {"C:drive.zmod", zmod("drive")},
                                                {long_name, zmod("long")},
                                                {"ok.zmod", zmod("ok")}})};
       },
       {},
       {{"ok", "Mod ok", "1.0.0", "ok.zmod"}},
       {"ok.zmod.new"}},
      {"an entry in a subfolder goes to that subfolder, when it exists",
       [](Install& t) {
         fs::create_directories(t.df.mods / "sub");
         return std::vector{t.dropped("c.zip", {{"nosuch/m.zmod", zmod("m")}, {"sub/n.zmod", zmod("n")}})};
       },
       {"Unable to write to mod directory."},
       {{"n", "Mod n", "1.0.0", "sub/n.zmod"}},
       {"sub/n.zmod.new"}},
      {"the same file name twice",
       [](Install& t) { return std::vector{t.dropped_mod("good.zmod", "good"), t.dropped_mod("again/good.zmod", "g2")}; },
       {"Unable to install good.zmod to mod directory."},
       {{"good", "Mod good", "1.0.0", "good.zmod"}},
       {"good.zmod.new"}},
      {"an existing library target asks for confirmation",
       [](Install& t) {
         kit::write_file(t.df.mods / "lib.so", "old");
         return std::vector{t.dropped("c.zip", {{"new.zmod", zmod("new")}, {"lib.so", "ELF"}})};
       },
       {},
       {{"new", "Mod new", "1.0.0", "new.zmod", {"lib.so"}, true}},
       {"lib.so.new", "new.zmod.new"}},
      {"broken and flagged mods",
       [](Install& t) {
         return std::vector{t.dropped("c.zip", {{"bad.zmod", "not a zip"},
                                                {"nomanifest.zmod", tpz()},
                                                {"flagged.zmod", zmod("flagged")}}),
                            t.dropped_mod("flagged2.zmod", "flagged"), t.dropped("other.tpz", {{"x.png", "P"}})};
       },
       {"Invalid mod (bad.zmod) in c.zip.", "Invalid mod (nomanifest.zmod) in c.zip.",
        std::string("Ignoring flagged.zmod for installation. ") + kFlagReason,
        std::string("Ignoring flagged2.zmod for installation. ") + kFlagReason, "{drop}/other.tpz is not a mod."},
       {},
       {}},
      {"an entry that inflates past the size it declares stops there",
       [](Install& t) { return std::vector{t.lying("c.zip", -199000)}; },
       {"liar.zmod in c.zip is not the size its archive declares."},
       {},
       {}},
      {"an entry that ends before the size it declares",
       [](Install& t) { return std::vector{t.lying("c.zip", 1000)}; },
       {"liar.zmod in c.zip is not the size its archive declares."},
       {},
       {}},
      {"an entry past the cap of one entry",
       [](Install& t) { return std::vector{t.dropped("c.zip", {{"big.zmod", big_zmod("big"), false, true}})}; },
       {"big.zmod in c.zip is larger than an install may write."},
       {},
       {},
       {100000, 1u << 30}},
      {"files past the cap of one install, whatever brought them",
       [](Install& t) {
         return std::vector{t.dropped("c1.zip", {{"a.zmod", big_zmod("a"), false, true}}),
                            t.dropped("c2.zip", {{"b.zmod", big_zmod("b"), false, true}}),
                            t.dropped("d.zmod", {{"mod.json", manifest("d")}, {"pad.bin", std::string(200000, 'x')}})};
       },
       {"b.zmod in c2.zip is larger than an install may write.", "d.zmod is larger than an install may write."},
       {{"a", "Mod a", "1.0.0", "a.zmod"}},
       {"a.zmod.new"},
       {1u << 30, 300000}},
      {"two entries of one name refuse their container",
       [](Install& t) {
         std::vector<std::uint8_t> bytes =
             mods_kit::zip_bytes({{"ok.zmod", zmod("ok")}, {"dup.zmod", zmod("one")}, {"dXp.zmod", zmod("two")}});
         mods_kit::replace_all(bytes, "dXp.zmod", "dup.zmod");
         mods_kit::write_bytes(t.drop / "c.zip", bytes);
         return std::vector{t.drop / "c.zip"};
       },
       {"c.zip holds more than one dup.zmod; nothing is installed from it."},
       {},
       {}},
      {"link entries are passed over",
       [](Install& t) {
         return std::vector{t.dropped("c.zip", {{"link.zmod", "ok.zmod", false, false, true}, {"ok.zmod", zmod("ok")}})};
       },
       {},
       {{"ok", "Mod ok", "1.0.0", "ok.zmod"}},
       {"ok.zmod.new"}},
  };
  for (const Drop& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(df.mods);
    fs::remove_all(drop);
    fs::create_directories(df.mods);
    fs::create_directories(drop);
    std::vector<fs::path> paths = c.setup(*this);
    const std::set<std::string> before = files();
    plan.errors = {"stale"};
    mods::prepare_mod_install(paths, plan, c.budget);

    std::vector<std::string> errors;
    for (std::string e : c.errors) {
      if (auto at = e.find("{drop}"); at != std::string::npos) e.replace(at, 6, drop.string());
      errors.push_back(e);
    }
    EXPECT_EQ(plan.errors, errors);
    ASSERT_EQ(plan.entries.size(), c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const mods::InstallPlanEntry& got = plan.entries[i];
      const WantEntry& want = c.entries[i];
      EXPECT_EQ(got.mod_id, want.id);
      EXPECT_EQ(got.display_name, want.name);
      EXPECT_EQ(runtime::SemVer::to_text(got.mod_version), want.version);
      EXPECT_EQ(got.mod_path, df.mods / want.target);
      std::vector<fs::path> extra;
      for (const std::string& f : want.extra) extra.push_back(df.mods / f);
      EXPECT_EQ(got.additional_files, extra);
      EXPECT_EQ(got.needs_overwrite_confirmation, want.overwrite);
    }
    EXPECT_EQ(staged(), c.staged);
    EXPECT_FALSE(fs::exists(df.data / "up.zmod.new"));
    EXPECT_FALSE(fs::exists(df.data / "side.zmod.new"));

    std::vector<std::string> discard_errors{"stale"};
    mods::discard_mod_install(plan, discard_errors);
    EXPECT_TRUE(discard_errors.empty());
    EXPECT_EQ(files(), before) << "discarding leaves exactly what was there";
  }
}

TEST_F(Install, AScanRemovesWhatAnUnfinishedInstallStagedButNotWhatAPlanHolds) {
  fs::path pending = dropped_mod("held.zmod", "held");
  mods::prepare_mod_install({pending}, plan);
  ASSERT_TRUE(plan.errors.empty());
  kit::write_file(df.mods / "y.zmod.new", "left by an install that never finished");
  mods::init_mod_folders();
  testing::internal::CaptureStdout();
  mods::open_all_mods();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Removed y.zmod.new, left by an unfinished install\n"), std::string::npos) << out;
  EXPECT_EQ(staged(), std::set<std::string>{"held.zmod.new"}) << "the open plan keeps its file";

  mods::InstallPlan again;
  mods::prepare_mod_install({dropped_mod("y.zmod", "y")}, again);
  EXPECT_TRUE(again.errors.empty()) << again.errors.front();
  std::vector<std::string> errors;
  mods::commit_mod_install(again, errors);
  mods::discard_mod_install(plan, errors);
  testing::internal::CaptureStdout();
  mods::open_all_mods();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(files(), std::set<std::string>{"y.zmod"});
}

TEST_F(Install, ACommitReplacesTargetsAndLeavesNoBackups) {
  fs::create_directories(drop);
  kit::write_file(df.mods / "good.zmod", "old mod");
  kit::write_file(df.mods / "lib.so", "old lib");
  fs::path direct = dropped_mod("good.zmod", "good");
  fs::path bundle = dropped("c.zip", {{"new.zmod", zmod("new")}, {"lib.so", "new lib"}});
  mods::prepare_mod_install({direct, bundle}, plan);
  ASSERT_TRUE(plan.errors.empty());
  ASSERT_EQ(plan.entries.size(), 2u);
  EXPECT_TRUE(plan.entries[0].needs_overwrite_confirmation);
  EXPECT_TRUE(plan.entries[1].needs_overwrite_confirmation) << "through its library";

  std::vector<std::string> errors{"stale"};
  mods::commit_mod_install(plan, errors);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(kit::read_file(df.mods / "good.zmod"), kit::read_file(direct));
  EXPECT_EQ(kit::read_file(df.mods / "lib.so"), "new lib");
  EXPECT_EQ(kit::read_file(df.mods / "new.zmod"), zmod("new"));
  EXPECT_EQ(files(), (std::set<std::string>{"good.zmod", "lib.so", "new.zmod"}));
}

TEST_F(Install, AFailedMovePutsTheOldFileBack) {
  kit::write_file(df.mods / "good.zmod", "old mod");
  mods::prepare_mod_install({dropped_mod("good.zmod", "good"), dropped_mod("fresh.zmod", "fresh")}, plan);
  ASSERT_TRUE(plan.errors.empty());
  fs::remove(df.mods / "good.zmod.new");
  std::vector<std::string> errors;
  mods::commit_mod_install(plan, errors);
  EXPECT_EQ(errors, std::vector<std::string>{"Unable to rename good.zmod."});
  EXPECT_EQ(kit::read_file(df.mods / "good.zmod"), "old mod");
  EXPECT_EQ(files(), (std::set<std::string>{"fresh.zmod", "good.zmod"})) << "the commit went on with the next entry";
}

TEST_F(Install, DiscardingDeletesOnlyThePlansStagedFiles) {
  kit::write_file(df.mods / "other.zmod", "x");
  kit::write_file(df.mods / "leftover.zmod.new", "from an earlier plan");
  mods::prepare_mod_install({dropped("c.zip", {{"a.zmod", zmod("a")}, {"lib.so", "ELF"}})}, plan);
  ASSERT_TRUE(plan.errors.empty());
  EXPECT_EQ(staged(), (std::set<std::string>{"a.zmod.new", "leftover.zmod.new", "lib.so.new"}));
  std::vector<std::string> errors;
  mods::discard_mod_install(plan, errors);
  EXPECT_EQ(files(), (std::set<std::string>{"leftover.zmod.new", "other.zmod"}));
}

}  // namespace
