// Installing dropped files: what each kind of drop stages and the exact
// texts of its problems; committing with backups and discarding.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "kit/other_holder.h"
#include "mod_fixtures.h"
#include "platform/lock_wait.h"
#include "platform/safe_write.h"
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

std::string start_scan();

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
  // A mods folder of same-v1.zmod alone (its bytes `v1`), and the plan of an
  // update to 2.0.0 dropped as same-v2.zmod, prepared to replace it.
  void prepare_update_over(const std::string& v1, fs::path& update) {
    fs::remove_all(df.mods);
    fs::create_directories(df.mods);
    kit::write_file(df.mods / "same-v1.zmod", v1);
    mods::reset_mods_for_tests();
    start_scan();
    update = dropped("same-v2.zmod", {{"mod.json", manifest("same", "", "zvk", "2.0.0")}});
    mods::prepare_mod_install({update}, plan);
    ASSERT_TRUE(plan.errors.empty()) << plan.errors.front();
    ASSERT_EQ(plan.entries.at(0).replaces, std::vector<fs::path>{df.mods / "same-v1.zmod"});
  }
  // A container whose one deflated mod entry declares size bytes.
  fs::path lying(const std::string& name, std::int64_t size_change) {
    const std::string inner = big_zmod("liar");
    std::vector<std::uint8_t> bytes = mods_kit::zip_bytes({{"liar.zmod", inner, false, true}});
    declare_size(bytes, "liar.zmod", static_cast<std::uint32_t>(std::int64_t(inner.size()) + size_change));
    mods_kit::write_bytes(drop / name, bytes);
    return drop / name;
  }
  // A copy of the program that dies part way through an install: it
  // prepares, commits when asked, and ends at the first step `stop` (or
  // when done) without settling anything.
  void die_installing(const std::vector<fs::path>& paths, bool commit, std::optional<mods::InstallStep> stop = {}) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child's files must be the parent's
    EXPECT_EXIT(
        {
          mods::set_install_step_hook([&](mods::InstallStep s, const fs::path&) {
            if (stop && s == *stop) std::_Exit(3);
          });
          mods::InstallPlan p;
          mods::prepare_mod_install(paths, p);
          if (commit) {
            std::vector<std::string> e;
            mods::close_all_mods();
            mods::commit_mod_install(p, e);
          }
          std::_Exit(3);
        },
        ::testing::ExitedWithCode(3), "");
  }
  // Every file below the mods folder, relative, in order.
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(df.mods))
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), df.mods).generic_string());
    return out;
  }
  // The targets whose staged copies wait in the mods folder, by the
  // journal that records them. The installer's own names are hidden, of one
  // short length, carry a random part and end in ".zvk-staged", so that no
  // player's file is ever taken for one.
  std::set<std::string> staged() const {
    std::map<std::string, std::string> target_of;
    if (fs::exists(df.data / "mod_installs.json")) {
      const nlohmann::json journal = nlohmann::json::parse(kit::read_file(df.data / "mod_installs.json"));
      for (const auto& f : journal["files"]) target_of[f["name"].get<std::string>()] = f["target"].get<std::string>();
    }
    std::set<std::string> out;
    for (const std::string& f : files()) {
      if (!mods::is_install_file(f) || !f.ends_with(".zvk-staged")) continue;
      EXPECT_EQ(f.size(), std::string(".0123456789abcdef.zvk-staged").size()) << f;
      EXPECT_TRUE(target_of.count(f)) << f << " is not recorded";
      out.insert(target_of[f]);
    }
    return out;
  }
  // Every file below the mods folder with its contents: what a player put
  // there must stay byte for byte.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> out;
    for (const std::string& f : files()) out[f] = kit::read_file(df.mods / f);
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
  std::set<std::string> staged;  // the targets staged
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
       {"good.zmod"}},
      {"a path that is not there, and one that cannot be read, are each said as they are",
       [](Install& t) {
         fs::create_symlink("loop.zmod", t.drop / "loop.zmod");
         kit::write_file(t.drop / "plain", "x");
         return std::vector{t.drop / "missing.zmod", t.drop / "loop.zmod", t.drop / "plain" / "under.zip",
                            t.dropped_mod("good.zmod", "good")};
       },
       {"missing.zmod was not found.", "loop.zmod could not be read (Too many levels of symbolic links).",
        "under.zip was not found."},
       {{"good", "Mod good", "1.0.0", "good.zmod"}},
       {"good.zmod"}},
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
       {"pack.tpz"}},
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
       {"first.zmod", "lib.so", "second.zmod"}},
      {"libraries only",
       [](Install& t) { return std::vector{t.dropped("libs.zip", {{"a.so", "ELF"}, {"b.so", "ELF"}})}; },
       {"No mods found in libs.zip."},
       {},
       {}},
      {"a texture pack and a library: the library goes",
       [](Install& t) { return std::vector{t.dropped("c.zip", {{"pack.tpz", tpz()}, {"lib.so", "ELF"}})}; },
       {},
       {{"pack", "pack", "-1.-1.-1", "pack.tpz"}},
       {"pack.tpz"}},
      {"only plain names are installed: every other one is refused with a line, a name too long passed over",
       [&](Install& t) {
         fs::create_directories(t.df.mods / "sub");
         return std::vector{t.dropped("c.zip", {{"../up.zmod", zmod("up")},
                                                {"..\\back.zmod", zmod("back")},
                                                {"sub\\..\\..\\side.zmod", zmod("side")},
                                                {"/root.zmod", zmod("root")},
                                                {"C:drive.zmod", zmod("drive")},
                                                {long_name, zmod("long")},
                                                {"sub/n.zmod", zmod("n")},
                                                {"docs/readme.txt", "passed over"},
                                                {"ok.zmod", zmod("ok")}})};
       },
       {"../up.zmod in c.zip is inside a folder; only files at the archive's root are installed.",
        "..\\back.zmod in c.zip is inside a folder; only files at the archive's root are installed.",
        "sub\\..\\..\\side.zmod in c.zip is inside a folder; only files at the archive's root are installed.",
        "/root.zmod in c.zip is inside a folder; only files at the archive's root are installed.",
        "C:drive.zmod in c.zip is inside a folder; only files at the archive's root are installed.",
        "sub/n.zmod in c.zip is inside a folder; only files at the archive's root are installed."},
       {},
       {}},
      {"a control character in an entry's name is refused, and shown escaped",
       [](Install& t) {
         return std::vector{t.dropped("c.zip", {{"bad\nname.zmod", zmod("n")}, {"tab\there.so", "ELF"}, {"ok.zmod", zmod("ok")}})};
       },
       {"bad\\x0Aname.zmod in c.zip has a control character in its name; only plain names are installed.",
        "tab\\x09here.so in c.zip has a control character in its name; only plain names are installed."},
       {},
       {}},
      {"the same file name twice",
       [](Install& t) { return std::vector{t.dropped_mod("good.zmod", "good"), t.dropped_mod("again/good.zmod", "g2")}; },
       {"good.zmod comes from both {drop}/good.zmod and {drop}/again/good.zmod; install one of them at a time."},
       {{"good", "Mod good", "1.0.0", "good.zmod"}},
       {"good.zmod"}},
      {"two containers of one drop holding one name",
       [](Install& t) {
         return std::vector{t.dropped("a.zip", {{"dup.zmod", zmod("one")}}), t.dropped("b.zip", {{"dup.zmod", zmod("two")}})};
       },
       {"dup.zmod comes from both a.zip and b.zip; install one of them at a time."},
       {{"one", "Mod one", "1.0.0", "dup.zmod"}},
       {"dup.zmod"}},

      {"an existing library target asks for confirmation",
       [](Install& t) {
         kit::write_file(t.df.mods / "lib.so", "old");
         return std::vector{t.dropped("c.zip", {{"new.zmod", zmod("new")}, {"lib.so", "ELF"}})};
       },
       {},
       {{"new", "Mod new", "1.0.0", "new.zmod", {"lib.so"}, true}},
       {"lib.so", "new.zmod"}},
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
       {"a.zmod"},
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
       {"ok.zmod"}},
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
      for (auto at = e.find("{drop}"); at != std::string::npos; at = e.find("{drop}")) e.replace(at, 6, drop.string());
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
    for (const auto& e : fs::directory_iterator(df.data)) EXPECT_FALSE(mods::is_install_file(e.path())) << e.path();

    std::vector<std::string> discard_errors{"stale"};
    mods::discard_mod_install(plan, discard_errors);
    EXPECT_TRUE(discard_errors.empty());
    EXPECT_EQ(files(), before) << "discarding leaves exactly what was there";
  }
}

// A name that holds no file to read (a pipe, a socket, a device, a link to
// one) is refused at once with its own line, whatever its extension: a
// pipe nobody writes would hold the install, and with it the notice the
// player waits at, for ever. The mod dropped beside them still stages.
TEST_F(Install, APipeSocketOrDeviceIsRefusedAtOnceAsNoFile) {
  fs::create_directories(drop);
  ASSERT_EQ(::mkfifo((drop / "pipe.zmod").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((drop / "pipe.zip").c_str(), 0600), 0);
  fs::create_symlink(drop / "pipe.zmod", drop / "link.tpz");
  fs::create_symlink("/dev/zero", drop / "zero.zmod");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  const std::string sock_path = (drop / "sock.zip").string();
  ASSERT_LT(sock_path.size(), sizeof where.sun_path);
  std::strcpy(where.sun_path, sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  const std::vector<fs::path> paths{drop / "pipe.zmod", drop / "pipe.zip", drop / "link.tpz", drop / "zero.zmod",
                                    drop / "sock.zip", dropped_mod("good.zmod", "good")};

  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  std::thread install([&] {
    mods::prepare_mod_install(paths, plan);
    finished.set_value();
  });
  const bool at_once = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!at_once) {
    // A writer at each pipe lets a blocked open return, so the test ends.
    for (const char* pipe : {"pipe.zmod", "pipe.zip"}) {
      const int fd = ::open((drop / pipe).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  install.join();
  ::close(sock);
  ASSERT_TRUE(at_once) << "the install waited on a pipe";
  EXPECT_EQ(plan.errors, (std::vector<std::string>{"pipe.zmod was not installed: it's a named pipe, not a file.",
                                                   "pipe.zip was not installed: it's a named pipe, not a file.",
                                                   "link.tpz was not installed: it's a named pipe, not a file.",
                                                   "zero.zmod was not installed: it's a device, not a file.",
                                                   "sock.zip was not installed: it's a socket, not a file."}));
  ASSERT_EQ(plan.entries.size(), 1u);
  EXPECT_EQ(plan.entries[0].mod_id, "good");
  std::vector<std::string> ignored;
  mods::discard_mod_install(plan, ignored);
}

TEST_F(Install, ACommitReplacesTargetsAndLeavesNoBackups) {
  fs::create_directories(drop);
  kit::write_file(df.mods / "good.zmod", "old mod");
  kit::write_file(df.mods / "lib.so", "old lib");
  fs::path direct = dropped_mod("good.zmod", "good");
  // Made once: a zip carries the time it was made, in two-second steps.
  const std::string new_mod = zmod("new");
  fs::path bundle = dropped("c.zip", {{"new.zmod", new_mod}, {"lib.so", "new lib"}});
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
  EXPECT_EQ(kit::read_file(df.mods / "new.zmod"), new_mod);
  EXPECT_EQ(files(), (std::set<std::string>{"good.zmod", "lib.so", "new.zmod"}));
}

TEST_F(Install, AFailedMovePutsTheOldFileBack) {
  kit::write_file(df.mods / "good.zmod", "old mod");
  mods::prepare_mod_install({dropped_mod("good.zmod", "good"), dropped_mod("fresh.zmod", "fresh")}, plan);
  ASSERT_TRUE(plan.errors.empty());
  fs::remove(plan.entries[0].staged.at(0));
  std::vector<std::string> errors;
  mods::commit_mod_install(plan, errors);
  EXPECT_EQ(errors, std::vector<std::string>{"Unable to rename good.zmod (" + std::string(std::strerror(ENOENT)) + ")."});
  EXPECT_EQ(kit::read_file(df.mods / "good.zmod"), "old mod");
  EXPECT_EQ(files(), (std::set<std::string>{"fresh.zmod", "good.zmod"})) << "the commit went on with the next entry";
}

TEST_F(Install, DiscardingDeletesOnlyThePlansStagedFiles) {
  kit::write_file(df.mods / "other.zmod", "x");
  kit::write_file(df.mods / "leftover.zmod.new", "from an earlier plan");
  mods::prepare_mod_install({dropped("c.zip", {{"a.zmod", zmod("a")}, {"lib.so", "ELF"}})}, plan);
  ASSERT_TRUE(plan.errors.empty());
  EXPECT_EQ(staged(), (std::set<std::string>{"a.zmod", "lib.so"}));
  std::vector<std::string> errors;
  mods::discard_mod_install(plan, errors);
  EXPECT_EQ(files(), (std::set<std::string>{"leftover.zmod.new", "other.zmod"}));
}

}  // namespace

namespace {

std::string zmod_version(const std::string& id, const std::string& version) {
  return mods_kit::text(mods_kit::zip_bytes({{"mod.json", manifest(id, "", "zvk", version)}}));
}

// Scans the mods folder as a start does; its lines.
std::string start_scan() {
  {
    std::lock_guard lock(mods::api_mutex());
    mods::registry().register_game_id("zvk");
  }
  testing::internal::CaptureStdout();
  mods::init_mod_folders();
  mods::open_all_mods();
  return testing::internal::GetCapturedStdout();
}

TEST_F(Install, NothingIsWrittenThroughALinkInTheModsFolder) {
  const fs::path home = df.folder / "home";
  fs::create_directories(home / "Documents");
  kit::write_file(home / "victim.zmod", "the player's own file");
  fs::create_directories(df.mods);
  fs::create_directory_symlink(home, df.mods / "homelink");
  fs::create_directory_symlink("/", df.mods / "rootlink");
  fs::create_symlink(home / "victim.zmod", df.mods / "evil.zmod");      // a target that is a link
  fs::create_symlink(home / "planted.zmod", df.mods / "other.zmod.new");  // a staged name that is one

  const std::string through_root = "rootlink" + (home / "Documents" / "abs.zmod").string();
  mods::prepare_mod_install({dropped("c.zip", {{"homelink/Documents/evil.zmod", zmod("e1")},
                                               {"homelink/Documents/evil.so", "ELF"},
                                               {through_root, zmod("e2")}})},
                            plan);
  const std::string refused = " in c.zip is inside a folder; only files at the archive's root are installed.";
  EXPECT_EQ(plan.errors, (std::vector<std::string>{"homelink/Documents/evil.zmod" + refused,
                                                    "homelink/Documents/evil.so" + refused, through_root + refused}));
  std::vector<std::string> errors;
  mods::discard_mod_install(plan, errors);

  const fs::path evil = dropped_mod("evil.zmod", "evil"), other = dropped_mod("other.zmod", "other");
  mods::prepare_mod_install({evil, other}, plan);
  ASSERT_TRUE(plan.errors.empty()) << plan.errors.front();
  EXPECT_TRUE(plan.entries[0].needs_overwrite_confirmation) << "the link is something in the target's place";
  mods::commit_mod_install(plan, errors);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(kit::read_file(home / "victim.zmod"), "the player's own file");
  EXPECT_FALSE(fs::exists(home / "planted.zmod"));
  EXPECT_FALSE(fs::exists(home / "Documents" / "evil.zmod"));
  EXPECT_FALSE(fs::exists(home / "Documents" / "abs.zmod"));
  EXPECT_FALSE(fs::is_symlink(df.mods / "evil.zmod"));
  EXPECT_EQ(kit::read_file(df.mods / "evil.zmod"), kit::read_file(evil));
  EXPECT_EQ(kit::read_file(df.mods / "other.zmod"), kit::read_file(other));
}

// The process dies at each file step of an install that replaces x 1.0.0
// with 2.0.0: the next start finds x whole, old or new, and nothing left.
TEST_F(Install, ADeathAtAnyStepOfAReplacementLeavesTheOldModOrTheNew) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child's files must be the parent's
  const std::string v1 = zmod_version("x", "1.0.0"), v2 = zmod_version("x", "2.0.0");
  fs::create_directories(drop);
  kit::write_file(drop / "x.zmod", v2);
  int stop = 0;
  for (int code = 3; code == 3; ++stop) {
    SCOPED_TRACE("stopped at step " + std::to_string(stop));
    fs::remove_all(df.mods);
    fs::create_directories(df.mods);
    kit::write_file(df.mods / "x.zmod", v1);
    auto exited = [&](int status) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return code == 0 || code == 3;
    };
    EXPECT_EXIT(
        {
          int step = 0;
          mods::set_install_step_hook([&](mods::InstallStep, const fs::path&) {
            if (step++ == stop) std::_Exit(3);
          });
          mods::InstallPlan p;
          mods::prepare_mod_install({drop / "x.zmod"}, p);
          std::vector<std::string> e;
          mods::close_all_mods();
          mods::commit_mod_install(p, e);
          std::_Exit(p.errors.empty() && e.empty() ? 0 : 1);
        },
        exited, "");
    mods::reset_mods_for_tests();
    start_scan();
    EXPECT_EQ(files(), std::set<std::string>{"x.zmod"});
    const std::string installed = kit::read_file(df.mods / "x.zmod");
    EXPECT_TRUE(installed == v1 || installed == v2);
    const std::optional<mods::ModSummary> x = mods::find_mod_summary("x");
    ASSERT_TRUE(x.has_value());
    EXPECT_EQ(runtime::SemVer::to_text(x->version), installed == v1 ? "1.0.0" : "2.0.0");
    if (code == 0) {
      EXPECT_EQ(installed, v2);
    }
  }
  EXPECT_EQ(stop, 9) << "recording, staging, recording the backup, backup, replacing, syncing, dropping the "
                        "backup, forgetting, and the end";

  // A death after the old file got its second name, its target gone since:
  // the recorded backup is put back.
  fs::remove_all(df.mods);
  fs::create_directories(df.mods);
  kit::write_file(df.mods / "x.zmod", v1);
  die_installing({drop / "x.zmod"}, true, mods::InstallStep::Replace);
  fs::remove(df.mods / "x.zmod");
  const std::string out = start_scan();
  EXPECT_NE(out.find("Restored x.zmod from ."), std::string::npos) << out;
  EXPECT_EQ(files(), std::set<std::string>{"x.zmod"});
  EXPECT_EQ(kit::read_file(df.mods / "x.zmod"), v1);
  EXPECT_TRUE(mods::find_mod_summary("x").has_value());
}

// A scan settles only what the installer made and recorded: a staged copy
// a dead copy of the program left goes, the one a plan of this process
// holds stays, and the player's file of the old naming stays as it is.
TEST_F(Install, AScanSettlesOnlyRecordedFilesNoRunningInstallHolds) {
  die_installing({dropped_mod("y.zmod", "y")}, false);
  ASSERT_EQ(staged(), std::set<std::string>{"y.zmod"});
  mods::prepare_mod_install({dropped_mod("held.zmod", "held")}, plan);
  ASSERT_TRUE(plan.errors.empty());
  kit::write_file(df.mods / "y.zmod.new", "the player's");
  const std::string out = start_scan();
  EXPECT_NE(out.find(".zvk-staged, a staged copy of y.zmod left by an unfinished install"), std::string::npos) << out;
  EXPECT_EQ(out.find("held.zmod"), std::string::npos) << out;
  EXPECT_EQ(staged(), std::set<std::string>{"held.zmod"}) << "the open plan keeps its file";
  std::vector<std::string> errors;
  mods::commit_mod_install(plan, errors);
  EXPECT_TRUE(errors.empty());
  start_scan();
  EXPECT_EQ(files(), (std::set<std::string>{"held.zmod", "y.zmod.new"}));
  EXPECT_EQ(kit::read_file(df.mods / "y.zmod.new"), "the player's");
}

// Files a player keeps beside the mods, named as an installer's leftovers
// might be, and a journal that names some of them (a damaged or forged
// one): a start, an install that replaces a mod, one discarded and the
// scans after them leave each byte for byte, links included.
TEST_F(Install, ThePlayersOwnFilesOfEveryNameSurviveScansAndInstalls) {
  kit::write_file(df.mods / "mymod.zmod", zmod_version("mymod", "1.0.0"));
  const std::map<std::string, std::string> own{{"mymod.zmod.old", zmod_version("mymod", "0.9.0")},
                                               {"readme.txt", "read me"},
                                               {"readme.txt.old", "read me, before"},
                                               {"notes.new", "notes"},
                                               {"todo.old", "to do"},
                                               {"z.zmod.new", zmod_version("z", "0.1.0")}};
  for (const auto& [name, bytes] : own) kit::write_file(df.mods / name, bytes);
  kit::write_file(df.folder / "elsewhere", "not the installer's");
  fs::create_symlink(df.folder / "elsewhere", df.mods / "y.zmod.new");
  kit::write_file(df.data / "mod_installs.json",
                  R"({"files": [{"pid": 0, "name": "readme.txt", "target": "readme.txt"},)"
                  R"( {"pid": 0, "name": "notes.new", "target": "notes"},)"
                  R"( {"pid": 0, "name": ".readme.txt.0123456789abcdef.zvk-staged", "target": "todo"},)"
                  R"( {"pid": 0, "name": "../elsewhere", "target": "x"}]})");
  auto players_files_stand = [&] {
    for (const auto& [name, bytes] : own) EXPECT_EQ(kit::read_file(df.mods / name), bytes) << name;
    EXPECT_TRUE(fs::is_symlink(df.mods / "y.zmod.new"));
    EXPECT_EQ(kit::read_file(df.folder / "elsewhere"), "not the installer's");
  };
  start_scan();
  players_files_stand();

  const fs::path update = dropped_mod("mymod.zmod", "mymod");
  mods::prepare_mod_install({update, dropped("c.zip", {{"y.zmod", zmod("y")}, {"z.zmod", zmod("z")}})}, plan);
  ASSERT_TRUE(plan.errors.empty()) << plan.errors.front();
  EXPECT_TRUE(plan.entries.at(0).needs_overwrite_confirmation);
  mods::close_all_mods();
  std::vector<std::string> errors;
  mods::commit_mod_install(plan, errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  start_scan();
  players_files_stand();
  EXPECT_EQ(kit::read_file(df.mods / "mymod.zmod"), kit::read_file(update));

  mods::prepare_mod_install({dropped_mod("mymod.zmod", "mymod")}, plan);
  mods::discard_mod_install(plan, errors);
  start_scan();
  players_files_stand();
  std::set<std::string> want{"mymod.zmod", "y.zmod", "z.zmod", "y.zmod.new"}, found;
  for (const auto& [name, bytes] : own) want.insert(name);
  for (const auto& e : fs::directory_iterator(df.mods)) found.insert(e.path().filename().string());
  EXPECT_EQ(found, want);
}

// Without its record an install makes nothing: a data folder that cannot
// take the journal refuses the install with a line, and the mods folder
// stays as it was.
// Another copy holding the data folder (stopped, or stuck in its own
// install): the install says at once that it waits, the player hears of a
// wait that lasts, and it goes on once let go; when the program ends it
// gives up within a moment, with the reason, the old mod and no staged file.
TEST_F(Install, AnInstallWaitingForTheDataFolderSaysSoAndEndsWithTheProgram) {
  for (const bool ending : {false, true}) {
    SCOPED_TRACE(ending ? "the program ends" : "the other copy lets go");
    // An earlier test of this process may have ended the program's waits.
    platform::fs::reset_lock_waits_for_tests();
    kit::write_file(df.mods / "good.zmod", "old mod");
    mods::InstallPlan p;
    mods::prepare_mod_install({dropped_mod("good.zmod", "good")}, p);
    ASSERT_TRUE(p.errors.empty());
    std::mutex mutex;
    std::condition_variable told;
    int lasting = 0;
    std::optional<platform::fs::LockOutcome> ended;
    platform::fs::set_lock_wait_listener([&](const platform::fs::LockWaitNotice& n) {
      std::lock_guard lock(mutex);
      if (n.lasting)
        ++lasting;
      else
        ended = n.outcome;
      told.notify_all();
    });
    std::optional<kit::OtherHolder> other(std::in_place, df.data);
    // Let go once the player has been told of the wait; the deadline only
    // fails a hung run.
    std::thread elsewhere([&] {
      {
        std::unique_lock lock(mutex);
        told.wait_for(lock, std::chrono::seconds(60), [&] { return lasting > 0; });
      }
      if (ending)
        platform::fs::end_lock_waits();
      else
        other.reset();
    });
    testing::internal::CaptureStderr();
    std::vector<std::string> errors;
    mods::commit_mod_install(p, errors);
    const std::string err = testing::internal::GetCapturedStderr();
    elsewhere.join();
    other.reset();
    platform::fs::set_lock_wait_listener({});
    platform::fs::reset_lock_waits_for_tests();
    EXPECT_NE(err.find("[ZVK] Another install, mods scan or settings write holds the data folder; waiting for it"),
              std::string::npos) << err;
    EXPECT_NE(err.find(df.data.string() + " is locked by another program"), std::string::npos) << err;
    EXPECT_EQ(lasting, 1) << "a wait past a few seconds is the player's to hear of";
    // Ended by the program's end or the other copy letting go, not by the
    // wait's own limit.
    EXPECT_EQ(ended, ending ? platform::fs::LockOutcome::Ending : platform::fs::LockOutcome::Held);
    if (ending) {
      EXPECT_EQ(errors, std::vector<std::string>{"Unable to install: another program (another copy of Korvane?) kept "
                                                 "the data folder locked. Try again once it's done."});
      EXPECT_EQ(kit::read_file(df.mods / "good.zmod"), "old mod");
    } else {
      EXPECT_TRUE(errors.empty()) << errors.front();
      EXPECT_EQ(kit::read_file(df.mods / "good.zmod"), kit::read_file(drop / "good.zmod"));
    }
    EXPECT_TRUE(staged().empty());
  }
}

TEST_F(Install, AnInstallWhoseRecordCannotBeWrittenMakesNoFile) {
  kit::write_file(df.mods / "old.zmod", zmod("old"));
  const std::set<std::string> before = files();
  platform::fs::set_write_fault_for_tests([](const fs::path&) { return ENOSPC; });
  testing::internal::CaptureStderr();
  mods::prepare_mod_install({dropped_mod("new.zmod", "new"), dropped("c.zip", {{"c.zmod", zmod("c")}})}, plan);
  const std::string err = testing::internal::GetCapturedStderr();
  platform::fs::set_write_fault_for_tests({});
  EXPECT_EQ(plan.errors,
            std::vector<std::string>{"Unable to install: the record of the install cannot be written in the data folder."});
  EXPECT_TRUE(plan.entries.empty());
  EXPECT_NE(err.find("[ZVK] The record of mod installs "), std::string::npos) << err;
  EXPECT_EQ(files(), before);
}

// A name from the mods folder goes into the scan's lines with its control
// characters escaped: it cannot break a line or forge one.
TEST_F(Install, AScanPrintsNamesWithTheirControlCharactersEscaped) {
  kit::write_file(df.mods / "evil\n[ZVK] forged.zmod", "no zip");
  kit::write_file(df.mods / "bell\a.txt", "");
  const std::string out = start_scan();
  EXPECT_NE(out.find("Opening mod evil\\x0A[ZVK] forged\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Skipping non-mod bell\\x07.txt\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("\n[ZVK] forged"), std::string::npos) << out;
}

// A drop on the window and Install Mods may overlap: whichever install
// gets the file, the installed one is one of the two archives, whole.
TEST_F(Install, TwoInstallsAtOnceLeaveOneOfTheTwoArchivesWhole) {
  std::string pad(1 << 20, '\0');
  std::uint32_t seed = 1;
  for (char& c : pad) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  std::vector<std::string> inner;
  std::vector<fs::path> containers;
  for (const char* version : {"1.0.0", "2.0.0"}) {
    inner.push_back(mods_kit::text(mods_kit::zip_bytes({{"mod.json", manifest("cc", "", "zvk", version)},
                                                        {"pad.bin", pad + version}})));
    containers.push_back(dropped(std::string("cc-") + version + ".zip", {{"cc.zmod", inner.back()}}));
  }
  const std::string busy = "cc.zmod is being installed already; try again once that install has finished.";
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(df.mods / "cc.zmod");
    std::vector<std::string> results[2];
    auto install = [&](int which) {
      mods::InstallPlan p;
      mods::prepare_mod_install({containers[which]}, p);
      std::vector<std::string> errors;
      if (p.errors.empty())
        mods::commit_mod_install(p, errors);
      else
        mods::discard_mod_install(p, errors);
      results[which] = p.errors.empty() ? errors : p.errors;
    };
    std::thread a(install, 0), b(install, 1);
    a.join();
    b.join();
    for (const std::vector<std::string>& r : results)
      EXPECT_TRUE(r.empty() || r == std::vector<std::string>{busy}) << r.front();
    const std::string installed = kit::read_file(df.mods / "cc.zmod");
    EXPECT_TRUE(installed == inner[0] || installed == inner[1]) << installed.size() << " bytes";
    EXPECT_TRUE(staged().empty());
  }
}

// A child process standing for another copy of the program on the same
// data folder: it prepares the install, says so on `report`, waits for a
// byte on `go` (when given), commits and reports "installed" or its lines.
// Forked, so it shares nothing with the parent but the files.
pid_t install_in_child(const fs::path& dropped, int report, int go) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  auto say = [&](const std::string& text) { (void)!write(report, text.data(), text.size()); };
  mods::InstallPlan p;
  mods::prepare_mod_install({dropped}, p);
  say("prepared\n");
  char byte;
  if (go >= 0) (void)!read(go, &byte, 1);
  std::vector<std::string> errors;
  if (p.errors.empty()) mods::commit_mod_install(p, errors);
  else mods::discard_mod_install(p, errors);
  std::string out;
  for (const std::string& e : p.errors.empty() ? errors : p.errors) out += e + "\n";
  say(out.empty() ? "installed\n" : out);
  std::_Exit(0);
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// Two copies of the program install cc.zmod 1.0.0 and 2.0.0 at once, given
// directly and inside containers. In half the rounds both have prepared
// before either commits: then exactly one is told it installed, and its
// file is the one in place; the other says why it did not. No round calls
// a valid mod invalid or leaves a staged file.
TEST_F(Install, TwoCopiesOfTheProgramInstallingAtOnceTellTheTruth) {
  std::string pad(1 << 20, '\0');
  std::uint32_t seed = 7;
  for (char& c : pad) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  std::vector<std::string> inner;
  std::vector<fs::path> direct, containers;
  for (const char* version : {"1.0.0", "2.0.0"}) {
    inner.push_back(mods_kit::text(mods_kit::zip_bytes({{"mod.json", manifest("cc", "", "zvk", version)},
                                                        {"pad.bin", pad + version}})));
    fs::create_directories(drop / version);
    kit::write_file(drop / version / "cc.zmod", inner.back());
    direct.push_back(drop / version / "cc.zmod");
    containers.push_back(dropped(std::string("cc-") + version + ".zip", {{"cc.zmod", inner.back()}}));
  }
  const std::string changed =
      "Unable to install cc.zmod: it was changed after this install was prepared (by another install?), and is left "
      "as it is.\n";
  for (int round = 0; round < 40; ++round) {
    const bool in_step = round % 4 < 2, in_container = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + (in_step ? ", both prepared first" : "") +
                 (in_container ? ", containers" : ", archives"));
    fs::remove(df.mods / "cc.zmod");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    int reports[2][2];
    pid_t children[2];
    for (int which = 0; which < 2; ++which) {
      ASSERT_EQ(pipe(reports[which]), 0);
      children[which] = install_in_child((in_container ? containers : direct)[which], reports[which][1],
                                         in_step ? go[0] : -1);
      close(reports[which][1]);
    }
    // Both have prepared: the byte lets them commit at once.
    std::string said[2];
    for (int which = 0; which < 2; ++which) {
      char c = 0;
      while (c != '\n' && read(reports[which][0], &c, 1) == 1) said[which] += c;
    }
    (void)!write(go[1], "gg", 2);
    close(go[0]);
    close(go[1]);
    for (int which = 0; which < 2; ++which) {
      said[which] = read_all(reports[which][0]);
      close(reports[which][0]);
      int status = 0;
      waitpid(children[which], &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(said[which].find("Invalid mod"), std::string::npos) << said[which];
      EXPECT_TRUE(said[which] == "installed\n" || said[which] == changed) << said[which];
    }
    const std::string installed = kit::read_file(df.mods / "cc.zmod");
    const bool told[2] = {said[0] == "installed\n", said[1] == "installed\n"};
    EXPECT_TRUE((told[0] && installed == inner[0]) || (told[1] && installed == inner[1]))
        << said[0] << said[1] << installed.size() << " bytes installed";
    if (in_step) {
      EXPECT_NE(told[0], told[1]) << "both saw the same folder: one of them is too late";
    }
    EXPECT_TRUE(staged().empty());
  }
  EXPECT_EQ(files(), std::set<std::string>{"cc.zmod"});
  start_scan();
  EXPECT_EQ(files(), std::set<std::string>{"cc.zmod"});
}

TEST_F(Install, AnUpdateUnderAnotherFileNameAsksToReplaceTheInstalledOne) {
  fs::create_directories(df.mods);
  kit::write_file(df.mods / "same-v1.zmod", zmod_version("same", "1.0.0"));
  start_scan();
  fs::create_directories(drop);
  kit::write_file(drop / "same-v2.zmod", zmod_version("same", "2.0.0"));
  mods::prepare_mod_install({drop / "same-v2.zmod"}, plan);
  ASSERT_TRUE(plan.errors.empty()) << plan.errors.front();
  ASSERT_EQ(plan.entries.size(), 1u);
  EXPECT_TRUE(plan.entries[0].needs_overwrite_confirmation);
  EXPECT_EQ(plan.entries[0].replaces, std::vector<fs::path>{df.mods / "same-v1.zmod"});
  mods::close_all_mods();
  std::vector<std::string> errors;
  mods::commit_mod_install(plan, errors);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(files(), std::set<std::string>{"same-v2.zmod"});
  start_scan();
  ASSERT_TRUE(mods::find_mod_summary("same").has_value());
  EXPECT_EQ(runtime::SemVer::to_text(mods::find_mod_summary("same")->version), "2.0.0");
}

// Whichever the folder lists first, the higher version is used, and one
// line names both files.
TEST_F(Install, TwoFilesOfOneIdAtAStartUseTheHigherVersion) {
  for (const auto& [first, second] : {std::pair{"1.0.0", "2.0.0"}, std::pair{"2.0.0", "1.0.0"}}) {
    SCOPED_TRACE(first);
    fs::remove_all(df.mods);
    fs::create_directories(df.mods);
    kit::write_file(df.mods / "a.zmod", zmod_version("same", first));
    kit::write_file(df.mods / "b.zmod", zmod_version("same", second));
    mods::reset_mods_for_tests();
    const std::string out = start_scan();
    ASSERT_TRUE(mods::find_mod_summary("same").has_value());
    EXPECT_EQ(runtime::SemVer::to_text(mods::find_mod_summary("same")->version), "2.0.0");
    const std::string used = std::string(first) == "2.0.0" ? "a.zmod" : "b.zmod";
    const std::string aside = used == "a.zmod" ? "b.zmod" : "a.zmod";
    const std::string line = "Error opening mod " + (df.mods / aside).string() + ": Duplicate mod found (same: " +
                             used + " 2.0.0 is used, not " + aside + " 1.0.0)\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find("Duplicate"), out.rfind("Duplicate")) << "one line";
  }
}

// A disk that fills part way through a file: the line gives the reason and
// no part of the file stays. A limit on the size of files this process
// writes stands for the full disk.
TEST_F(Install, AWriteThatFailsPartWayNamesItsReasonAndLeavesNoStagedFile) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const fs::path bundle = dropped("c.zip", {{"big.zmod", big_zmod("big")}});
  const fs::path direct = dropped("direct.zmod", {{"mod.json", manifest("direct")}, {"pad.bin", std::string(200000, 'y')}});
  fs::create_directories(df.mods);
  // Files of the names an install once staged to: the player's, and no
  // reason for a refusal.
  kit::write_file(df.mods / "big.zmod.new", "the player's");
  kit::write_file(df.mods / "direct.zmod.new", "the player's");
  const std::string reason = " (" + std::string(std::strerror(EFBIG)) + ").";
  auto with_little_room = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    mods::InstallPlan p;
    mods::prepare_mod_install({bundle, direct}, p);
    const std::vector<std::string> want{"Failed to install c.zip to mod directory" + reason,
                                        "Unable to install direct.zmod to mod directory" + reason};
    if (p.errors != want)
      for (const std::string& e : p.errors) std::fprintf(stderr, "%s\n", e.c_str());
    const std::set<std::string> left{"big.zmod.new", "direct.zmod.new"};
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(df.mods)) found.insert(e.path().filename().string());
    std::_Exit(p.errors == want && p.entries.empty() && found == left ? 0 : 1);
  };
  EXPECT_EXIT(with_little_room(), ::testing::ExitedWithCode(0), "");
}

// The update waits at its question while the older file of the mod
// changes under it: another copy installs its own file there, or the
// player saves something of that name. The commit installs the update and
// keeps that file, naming it; only the file the player saw asked about goes.
TEST_F(Install, AnUpdateKeepsTheOlderFileOfTheModWhenItChangedAfterThePlan) {
  const std::string v1 = zmod_version("same", "1.0.0"), v3 = zmod_version("same", "3.0.0");
  struct Change {
    const char* what;
    std::function<void(Install&)> change;
    bool kept;
  };
  const Change cases[] = {
      {"nothing changed", [](Install&) {}, false},
      {"another copy installed 3.0.0 under that name",
       [&](Install& t) {
         fs::create_directories(t.drop / "other");
         kit::write_file(t.drop / "other" / "same-v1.zmod", v3);
         int report[2];
         ASSERT_EQ(pipe(report), 0);
         const pid_t child = install_in_child(t.drop / "other" / "same-v1.zmod", report[1], -1);
         close(report[1]);
         EXPECT_EQ(read_all(report[0]), "prepared\ninstalled\n");
         close(report[0]);
         waitpid(child, nullptr, 0);
       },
       true},
      {"the player saved a text of that name",
       [](Install& t) { kit::write_file(t.df.mods / "same-v1.zmod", "the player's notes"); }, true},
      {"the player saved another mod of the same size", [&](Install& t) {
         std::string other = zmod_version("same", "1.0.1");
         ASSERT_EQ(other.size(), v1.size());
         kit::write_file(t.df.mods / "same-v1.zmod.tmp", other);
         fs::rename(t.df.mods / "same-v1.zmod.tmp", t.df.mods / "same-v1.zmod");
       },
       true},
  };
  for (const Change& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path update;
    ASSERT_NO_FATAL_FAILURE(prepare_update_over(v1, update));
    c.change(*this);
    const std::string there = kit::read_file(df.mods / "same-v1.zmod");
    mods::close_all_mods();
    std::vector<std::string> errors;
    mods::commit_mod_install(plan, errors);
    EXPECT_EQ(kit::read_file(df.mods / "same-v2.zmod"), kit::read_file(update));
    if (c.kept) {
      EXPECT_EQ(errors, std::vector<std::string>{"Kept same-v1.zmod beside same-v2.zmod: it was changed after this "
                                                 "install was prepared (by another install?), so it was not "
                                                 "replaced."});
      EXPECT_EQ(kit::read_file(df.mods / "same-v1.zmod"), there);
      EXPECT_EQ(files(), (std::set<std::string>{"same-v1.zmod", "same-v2.zmod"}));
    } else {
      EXPECT_TRUE(errors.empty()) << errors.front();
      EXPECT_EQ(files(), std::set<std::string>{"same-v2.zmod"});
    }
  }
}

// What an update could not replace is a note of an install that went well,
// not an error; a file another install already took away is kept by nobody
// and named nowhere.
TEST_F(Install, AnUpdateSaysOnlyOfTheFilesItKeptAndNotAsErrors) {
  const std::string v1 = zmod_version("same", "1.0.0"), v3 = zmod_version("same", "3.0.0");
  struct Change {
    const char* what;
    std::function<void(Install&)> change;
    std::vector<std::string> notes;
    std::set<std::string> files;
  };
  const Change cases[] = {
      {"another copy's same-v3.zmod replaced it",
       [&](Install& t) {
         kit::write_file(t.df.mods / "same-v3.zmod", v3);
         fs::remove(t.df.mods / "same-v1.zmod");
       },
       {},
       {"same-v2.zmod", "same-v3.zmod"}},
      {"the player saved a text of that name",
       [](Install& t) { kit::write_file(t.df.mods / "same-v1.zmod", "the player's notes"); },
       {"Kept same-v1.zmod beside same-v2.zmod: it was changed after this install was prepared (by another "
        "install?), so it was not replaced."},
       {"same-v1.zmod", "same-v2.zmod"}},
  };
  for (const Change& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path update;
    ASSERT_NO_FATAL_FAILURE(prepare_update_over(v1, update));
    c.change(*this);
    mods::close_all_mods();
    std::vector<std::string> errors, notes;
    mods::commit_mod_install(plan, errors, &notes);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(notes, c.notes);
    EXPECT_EQ(files(), c.files);
  }
}

// Every name the file system takes installs, given directly or inside a
// container, new or over a file of that name: the installer's own names
// are short, whatever the target's.
TEST_F(Install, ModsOfTheLongestNamesInstallAndReplace) {
  std::string katakana;
  for (int i = 0; i < 76; ++i) katakana += "\u30a2";
  const std::vector<std::string> names{std::string(200, 'a') + ".zmod", std::string(226, 'b') + ".zmod",
                                       std::string(227, 'c') + ".zmod", std::string(250, 'd') + ".zmod",
                                       katakana + ".zmod"};
  ASSERT_EQ(names.back().size(), 233u);
  for (const bool contained : {false, true}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::to_string(name.size()) + " bytes" + (contained ? ", in a container" : ""));
      fs::remove_all(df.mods);
      fs::create_directories(df.mods);
      for (const char* version : {"1.0.0", "2.0.0"}) {
        const std::string bytes = zmod_version("long", version);
        fs::remove_all(drop);
        fs::create_directories(drop);
        fs::path given = drop / name;
        if (contained) given = dropped("long.zip", {{name, bytes}});
        else kit::write_file(given, bytes);
        mods::prepare_mod_install({given}, plan);
        ASSERT_TRUE(plan.errors.empty()) << plan.errors.front();
        EXPECT_EQ(plan.entries.at(0).needs_overwrite_confirmation, std::string(version) == "2.0.0");
        mods::close_all_mods();
        std::vector<std::string> errors;
        mods::commit_mod_install(plan, errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(files(), std::set<std::string>{name});
        EXPECT_EQ(kit::read_file(df.mods / name), bytes);
      }
    }
  }
}

// Rewrites the pid of every record in the journal, as a reader in another
// process namespace or after a reboot would find it; without its lock's
// name, as an older build wrote it.
void set_recorded_pids(const fs::path& journal, std::int64_t pid, bool older) {
  nlohmann::json doc = nlohmann::json::parse(kit::read_file(journal));
  for (auto& f : doc["files"]) {
    f["pid"] = pid;
    if (older) f.erase("owner");
  }
  kit::write_file(journal, doc.dump());
}

// Runs a start's scan in a new process namespace, where no pid of this one
// can be seen; false when this machine does not allow one.
bool scan_in_another_namespace() {
  const pid_t outer = fork();
  if (outer == 0) {
    if (unshare(CLONE_NEWPID) != 0) std::_Exit(2);
    const pid_t inner = fork();  // pid 1 of the new namespace
    if (inner == 0) {
      start_scan();
      std::_Exit(0);
    }
    int status = 0;
    waitpid(inner, &status, 0);
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  int status = 0;
  waitpid(outer, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A live installer is known by the lock it holds, not by its process id:
// a scan in another process namespace leaves its staged file, which it
// then installs; a dead one's staged file goes even when its recorded pid
// is a live process's (1, or one that truncates to 1, or used again after
// a reboot).
TEST_F(Install, AScanTellsALiveInstallerByItsLockNotItsProcessId) {
  struct Case {
    const char* what;
    bool installer_lives;
    std::int64_t pid;  // written into the records; 0 leaves them
    bool older = false;  // the records name no lock
  };
  const Case cases[] = {
      {"a scan in another process namespace, the installer running", true, 0},
      {"a running installer whose pid a reboot made a dead one's", true, 999999999},
      {"an ended installer whose pid is init's", false, 1},
      {"an ended installer whose pid truncates to init's", false, 4294967297},
      {"an older build's record of an ended installer whose pid is init's", false, 1, true},
  };
  const fs::path x = dropped_mod("x.zmod", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(df.mods);
    fs::create_directories(df.mods);
    int report[2], go[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = install_in_child(x, report[1], go[0]);
    close(report[1]);
    char byte = 0;
    std::string said;
    while (byte != '\n' && read(report[0], &byte, 1) == 1) said += byte;
    ASSERT_EQ(said, "prepared\n");
    ASSERT_EQ(staged(), std::set<std::string>{"x.zmod"});
    if (!c.installer_lives) {
      close(go[1]);  // it commits nothing: its read fails, and it discards
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    if (c.pid != 0) set_recorded_pids(df.data / "mod_installs.json", c.pid, c.older);
    if (c.pid == 0) {
      if (!scan_in_another_namespace()) {
        close(go[1]);
        waitpid(child, nullptr, 0);
        close(report[0]);
        close(go[0]);
        GTEST_SKIP() << "no new process namespace here";
      }
    } else {
      start_scan();
    }
    if (c.installer_lives) {
      EXPECT_EQ(staged(), std::set<std::string>{"x.zmod"});
      (void)!write(go[1], "g", 1);
      close(go[1]);
      EXPECT_EQ(read_all(report[0]), "installed\n");
      waitpid(child, nullptr, 0);
      EXPECT_EQ(kit::read_file(df.mods / "x.zmod"), kit::read_file(x));
    } else {
      EXPECT_TRUE(staged().empty());
    }
    close(report[0]);
    close(go[0]);
    EXPECT_EQ(files(), c.installer_lives ? std::set<std::string>{"x.zmod"} : std::set<std::string>{});
    start_scan();
    std::set<std::string> locks;
    for (const auto& e : fs::directory_iterator(df.data))
      if (e.path().extension() == ".lock") locks.insert(e.path().filename().string());
    EXPECT_LE(locks.size(), 1u) << "an ended installer's lock goes; only this process's may stay";
  }
}

// Staging a container costs a few writes of the journal, not one a file,
// whatever the number of its files.
TEST_F(Install, AContainerIsRecordedInAFewWritesWhateverItsFiles) {
  for (const int libraries : {1, 64}) {
    SCOPED_TRACE(std::to_string(libraries) + " libraries");
    fs::remove_all(df.mods);
    fs::create_directories(df.mods);
    std::vector<ZipEntry> entries{{"many.zmod", zmod("many")}};
    for (int i = 0; i < libraries; ++i) entries.push_back({"lib" + std::to_string(i) + ".so", "ELF"});
    const fs::path container = dropped("many.zip", entries);
    int records = 0;
    mods::set_install_step_hook([&](mods::InstallStep s, const fs::path&) { records += s == mods::InstallStep::Record; });
    mods::prepare_mod_install({container}, plan);
    std::vector<std::string> errors;
    mods::commit_mod_install(plan, errors);
    mods::set_install_step_hook({});
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(files().size(), static_cast<std::size_t>(libraries + 1));
    EXPECT_EQ(records, 2) << "the staged names before the first is made, and forgetting them once in place";
  }
}

// A journal damaged or grown past what a start reads still gives up the
// files it recorded: an install that writes it again keeps their records,
// and the next scan settles them.
TEST_F(Install, ADamagedOrOversizeJournalKeepsTheFilesItRecordedFindable) {
  struct Damage {
    const char* what;
    std::function<std::string(const std::string&)> damage;
  };
  const Damage cases[] = {
      {"cut short", [](const std::string& j) { return j.substr(0, j.size() - 4); }},
      {"written over at its start", [](const std::string& j) { return "\x01\x02garbage" + j.substr(5); }},
      {"grown past 16 MiB", [](const std::string& j) { return j.substr(0, j.size() - 3) + std::string(17 << 20, ' ') + "]}"; }},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(df.mods);
    fs::create_directories(df.mods);
    fs::remove(df.data / "mod_installs.json");
    fs::remove(df.data / "mod_installs.json.bak");
    die_installing({dropped_mod("left.zmod", "left")}, false);
    ASSERT_EQ(staged(), std::set<std::string>{"left.zmod"});
    const std::string journal = kit::read_file(df.data / "mod_installs.json");
    kit::write_file(df.data / "mod_installs.json", c.damage(journal));
    mods::prepare_mod_install({dropped_mod("next.zmod", "next")}, plan);
    ASSERT_TRUE(plan.errors.empty()) << plan.errors.front();
    std::vector<std::string> errors;
    mods::commit_mod_install(plan, errors);
    fs::remove(df.data / "mod_installs.json.bak");  // only the journal written since may tell
    start_scan();
    EXPECT_EQ(files(), std::set<std::string>{"next.zmod"}) << "the leftover was found and removed";
  }
}

}  // namespace
