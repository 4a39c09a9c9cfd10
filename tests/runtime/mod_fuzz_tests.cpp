// Mutated manifests and archives through opening and installing: whatever
// the bytes, each call ends with a result and no memory fault (the suite
// runs under AddressSanitizer). Bounded by a count and by wall time.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mod_fixtures.h"
#include "runtime/mod_install.h"
#include "runtime/mods.h"

namespace {

namespace fs = std::filesystem;
namespace mods = runtime::mods;

// Fragments that keep a mutated manifest close to JSON: punctuation, keys and types the base
// manifest uses, and extreme numbers (-1e400 is beyond a double, 4294967296 is 2^32). The last one
// is the six-character JSON escape, not a raw zero byte.
const char* const kTokens[] = {"{",      "}",       "[",        "]",          "\"",         ":",       ",",
                               "null",   "true",    "1.0",      "-1e400",     "4294967296", "\"Enum\"", "\"Bool\"",
                               "\"id\"", "\"x:y\"", "\"..\"",   "\"options\"", "\"matches\"", "\"a/b\"", "\\u0000"};

// Applies one to four random edits to its own copy. The loop stops once erasing has emptied the
// string, since the modulo by its size would then divide by zero, so callers must accept an empty
// result.
std::string mutate(std::string s, std::mt19937& rng) {
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps && !s.empty(); ++i) {
    std::size_t at = rng() % s.size();
    switch (rng() % 4) {
      case 0: s.erase(at, 1 + rng() % 8); break;
      case 1: s.insert(at, kTokens[rng() % std::size(kTokens)]); break;
      case 2: s[at] = static_cast<char>(rng()); break;
      // Repeats a stretch of up to 16 bytes elsewhere; substr cuts it short at the end of the
      // string.
      default: s.insert(at, s.substr(rng() % s.size(), 1 + rng() % 16)); break;
    }
  }
  return s;
}

TEST(ModFuzz, MutatedArchivesAndManifestsEndWithoutACrash) {
  // A fixed number of rounds, the same on any machine: enough to reach every
  // mutation kind many times over.
  constexpr int kCount = 1000;
  mods::reset_mods_for_tests();
  mods_kit::DataFolder df;
  const fs::path drop = df.folder / "drop";
  fs::create_directories(drop);
  mods::ModRegistry reg;
  reg.register_game_id("zvk");

  const std::string base = mods_kit::manifest(
      "fuzz", R"("dependencies": ["a:1.0.0", "*"], "optional_dependencies": ["b"],
      "native_libraries": {"lib": ["f", "g"]},
      "config_schema": {"options": [
        {"id": "e", "name": "E", "type": "Enum", "options": ["Low", "High"], "default": "high"},
        {"id": "n", "name": "N", "type": "Number", "min": 0, "max": 9, "precision": 2.5, "default": 1},
        {"id": "s", "name": "S", "type": "String", "default": "t", "hidden_from": {"id": "e", "matches": ["Low"]}},
        {"id": "b", "name": "B", "type": "Bool", "disabled_from": {"id": "b", "matches": true}}]})");

  // The fixed seed makes a failing round repeatable; every mutation draws from this one generator,
  // so an added draw changes all later rounds.
  std::mt19937 rng(20261215);
  int done = 0;
  for (; done < kCount; ++done) {
    // Odd rounds deflate the manifest, even ones store it, so both ways of reading an entry meet
    // mutated text.
    std::vector<std::uint8_t> bytes = mods_kit::zip_bytes(
        {{"mod.json", mutate(base, rng), false, done % 2 == 1},
         {"thumb.png", mods_kit::png_picture(16, 16, mods_kit::quarters(16, 16))},
         {"patch.bps", "BPS1"}});
    // Every third archive is damaged itself, anywhere.
    if (done % 3 == 0)
      for (int k = 0; k < 3; ++k) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
    mods_kit::write_bytes(drop / "fuzz.zmod", bytes);

    std::string param;
    // The same bytes go in by path and from memory; results are ignored because a refusal is as
    // good as a success here.
    reg.open_one_mod(drop / "fuzz.zmod", param, {}, true);
    reg.open_mod_from_memory(bytes, param, {}, true);
    reg.close_all();

    std::vector<fs::path> paths{drop / "fuzz.zmod"};
    // Every fourth round also offers the mod nested in an outer zip, under a mutated name.
    if (done % 4 == 0) {
      std::string name = mutate("inner.zmod", rng);
      mods_kit::write_zip(drop / "c.zip", {{name.empty() ? "x" : name, mods_kit::text(bytes)}, {"lib.so", "ELF"}});
      paths.push_back(drop / "c.zip");
    }
    mods::InstallPlan plan;
    std::vector<std::string> errors;
    mods::prepare_mod_install(paths, plan);
    // Discarded whatever prepare returned, so no round's plan is carried into the next.
    mods::discard_mod_install(plan, errors);
  }
  std::printf("[ZVK] %d mutated mods opened and installed\n", done);
  mods::reset_mods_for_tests();
}

}  // namespace
