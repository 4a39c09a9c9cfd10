// Opening mods into the registry: each refusal, the first of two mods of
// one id, content types, thumbnails, saved settings, mods in memory; the
// three message tables; and the whole mods folder through open_all_mods.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "kit/resident_peak.h"
#include "mod_fixtures.h"
#include "runtime/config/safe_write.h"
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

// Of equal versions the file name first in byte order wins; a copy refused
// for its own fault (another game's) never takes the id from a good one.
TEST_F(ModOpening, OfEqualVersionsTheFirstFileNameWinsAndAModForAnotherGameTakesNoId) {
  write_zip(df.mods / "first.zmod", {{"mod.json", manifest("hats")}});
  fs::create_directories(df.mods / "second");
  kit::write_file(df.mods / "second" / "mod.json", manifest("hats", R"("description": "second")"));
  EXPECT_EQ(open(df.mods / "first.zmod"), E::Good);
  EXPECT_EQ(open(df.mods / "second"), E::DuplicateMod);
  EXPECT_EQ(param, "hats: first.zmod 1.0.0 is used, not second 1.0.0; of equal versions, the first file name in byte order");
  ASSERT_EQ(reg.opened_mods().size(), 1u);
  EXPECT_EQ(mod("hats").descriptor.mod_path, df.mods / "first.zmod");
  EXPECT_EQ(mod("hats").descriptor.description, "");

  write_zip(df.mods / "other.zmod", {{"mod.json", manifest("boots", "", "othergame")}});
  write_zip(df.mods / "boots.zmod", {{"mod.json", manifest("boots")}});
  EXPECT_EQ(open(df.mods / "other.zmod"), E::WrongGame);
  EXPECT_EQ(param, "othergame");
  EXPECT_EQ(open(df.mods / "boots.zmod"), E::Good);
  EXPECT_EQ(reg.opened_mods().size(), 2u);

  // Closing forgets the ids.
  reg.close_all();
  EXPECT_EQ(open(df.mods / "boots.zmod"), E::Good);
  EXPECT_EQ(mod("boots").game_indices_of_mod, std::vector<std::size_t>{0});
}

// Two copies of one id opened in either order: only a copy that opens for
// this game competes, and it never keeps a good one out; of those that do,
// the higher version by semantic versioning's precedence is used, and of
// equal ones the file name first in byte order.
TEST_F(ModOpening, TheCopyUsedForAnIdDoesNotDependOnTheOrderOfOpening) {
  struct Copy {
    const char* file;
    const char* version;  // null: the copy is for another game; empty: no zip at all
    const char* needs = "0.1.0";  // the program version it asks for
  };
  struct Case {
    const char* what;
    Copy a, b;
    const char* used;
  };
  const Case cases[] = {
      {"another game's copy", {"bad0.zmod", nullptr}, {"good0.zmod", "1.0.0"}, "good0.zmod"},
      {"a copy that does not open", {"a.zmod", ""}, {"b.zmod", "1.0.0"}, "b.zmod"},
      {"the higher version", {"a.zmod", "1.0.0"}, {"b.zmod", "1.1.0"}, "b.zmod"},
      {"equal versions", {"b.zmod", "1.0.0"}, {"a.zmod", "1.0.0"}, "a.zmod"},
      {"a release over its pre-release", {"a.zmod", "1.0.0-beta"}, {"b.zmod", "1.0.0"}, "b.zmod"},
      {"pre-release fields as numbers", {"a.zmod", "1.0.0-alpha.10"}, {"b.zmod", "1.0.0-alpha.9"}, "a.zmod"},
      {"numbers below words", {"a.zmod", "1.0.0-alpha.1"}, {"b.zmod", "1.0.0-alpha.beta"}, "b.zmod"},
      {"more fields above fewer", {"a.zmod", "1.0.0-rc.1"}, {"b.zmod", "1.0.0-rc"}, "a.zmod"},
      {"build data plays no part", {"b.zmod", "1.0.0+2"}, {"a.zmod", "1.0.0+1"}, "a.zmod"},
      {"a copy this program runs over a newer one it cannot", {"a.zmod", "2.0.0", "99.0.0"}, {"b.zmod", "1.0.0"},
       "b.zmod"},
  };
  runtime::set_program_version({1, 0, 0, ""});
  for (const Case& c : cases) {
    for (const bool a_first : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (a_first ? ", a first" : ", b first"));
      fs::remove_all(df.mods);
      fs::create_directories(df.mods);
      for (const Copy& copy : {c.a, c.b}) {
        if (copy.version != nullptr && *copy.version == '\0')
          kit::write_file(df.mods / copy.file, "no zip");
        else {
          std::string json = manifest("same", "", copy.version ? "zvk" : "othergame", copy.version ? copy.version : "1.0.0");
          json.replace(json.find("\"0.1.0\""), 7, std::string("\"") + copy.needs + "\"");
          write_zip(df.mods / copy.file, {{"mod.json", json}});
        }
      }
      reg.close_all();
      const Copy& first = a_first ? c.a : c.b;
      const Copy& second = a_first ? c.b : c.a;
      const E first_result = open(df.mods / first.file), second_result = open(df.mods / second.file);
      for (const auto& [copy, result] : {std::pair{first, first_result}, std::pair{second, second_result}}) {
        if (copy.version == nullptr) {
          EXPECT_EQ(result, E::WrongGame) << "refused for its own fault";
        } else if (*copy.version == '\0') {
          EXPECT_EQ(result, E::InvalidZip);
        }
      }
      EXPECT_EQ(reg.opened_mods().size(), 1u);
      if (reg.opened_mod_index("same")) {
        EXPECT_EQ(mod("same").descriptor.mod_path.filename(), c.used);
      }
    }
  }
  runtime::set_program_version({});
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
  const std::string png = mods_kit::png_picture(120, 120, mods_kit::quarters(120, 120));
  const std::string dds = mods_kit::dds_header(64, 64);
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
      {"edge", mods_kit::png_picture(1024, 1024, mods_kit::quarters(1024, 1024)), true},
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
    EXPECT_LT(peak.growth(), kit::kResidentCostPerByte * (std::uint64_t(8) << 20)) << "never read whole";
    EXPECT_NE(err.find("its thumbnail of "), std::string::npos) << err;
    const std::string id = std::string(name) == "loose" ? "loose" : "heavy";
    EXPECT_EQ(mod(id).thumbnail.capacity(), 0u) << "nothing held for the run";
  }
}

// What a thumbnail shows: its sides and RGBA8 rows, by another decoder.
struct ThumbnailPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};
ThumbnailPicture decoded_thumbnail(const std::vector<std::uint8_t>& file) {
  ThumbnailPicture p;
  int channels = 0;
  stbi_uc* rows = stbi_load_from_memory(file.data(), int(file.size()), &p.width, &p.height, &channels, 4);
  if (rows == nullptr) {
    ADD_FAILURE() << "the held thumbnail does not decode";
    return {};
  }
  p.rgba.assign(rows, rows + std::size_t(p.width) * p.height * 4);
  stbi_image_free(rows);
  return p;
}

// Shown at most 120 dp, 240 pixels on a 4K output: a larger picture is held
// at that size with its shape kept, so the run never holds or uploads more
// than a few hundred kilobytes for it; one no larger is held as its file is.
TEST_F(ModOpening, AThumbnailIsHeldNoLargerThanTheMenusShowIt) {
  struct Case {
    const char* id;
    std::uint32_t width, height;
    bool interlaced;
    int held_width, held_height;
  };
  const Case cases[] = {
      {"square", 1024, 1024, false, 240, 240}, {"wide", 1000, 500, false, 240, 120},
      {"tall", 300, 1000, true, 72, 240},      {"strip", 1024, 8, false, 240, 2},
      {"shown", 240, 240, false, 240, 240},    {"small", 64, 20, true, 64, 20},
  };
  static constexpr std::uint8_t kQuarters[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string file =
        mods_kit::png_picture(c.width, c.height, mods_kit::quarters(c.width, c.height), c.interlaced);
    const fs::path p = df.mods / (std::string(c.id) + ".zmod");
    write_zip(p, {{"mod.json", manifest(c.id)}, {"thumb.png", file, false, true}});
    testing::internal::CaptureStderr();
    ASSERT_EQ(open(p), E::Good);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::vector<std::uint8_t>& held = mod(c.id).thumbnail;
    if (int(c.width) == c.held_width && int(c.height) == c.held_height) {
      EXPECT_EQ(mods_kit::text(held), file) << "kept as it is";
      continue;
    }
    EXPECT_LE(held.capacity(), std::size_t(240) * 240 * 4);
    const ThumbnailPicture shown = decoded_thumbnail(held);
    ASSERT_EQ(shown.width, c.held_width);
    ASSERT_EQ(shown.height, c.held_height);
    // Each quarter keeps its colour, the translucent one its alpha too.
    for (int q = 0; q < 4; ++q) {
      const std::uint8_t* px = shown.at((q % 2 * 2 + 1) * shown.width / 4, (q / 2 * 2 + 1) * shown.height / 4);
      EXPECT_EQ(std::vector<int>(px, px + 4), std::vector<int>(kQuarters[q], kQuarters[q] + 4)) << "quarter " << q;
    }
  }
}

// A small picture in a large file is held by its pixels: data after its
// end and private chunks inside it are not kept, the picture is encoded
// again and shows the same pixels. A DDS picture, never encoded again, is
// refused when it is larger than shown or than its pixels need.
TEST_F(ModOpening, AThumbnailIsHeldByItsPixelsNotByItsFile) {
  const std::string picture = mods_kit::png_picture(16, 16, mods_kit::quarters(16, 16));
  std::string trailing = picture, chunked = picture;
  std::uint32_t seed = 3;
  for (int i = 0; i < 3 << 20; ++i) trailing.push_back(static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24));
  // Private ancillary chunks ("prVt": lower-case first and second letters)
  // right after the header, 512 KiB each: a decoder passes them over.
  for (int i = 0; i < 6; ++i) {
    const std::string body = "prVt" + std::string(512 << 10, static_cast<char>('a' + i));
    std::string bytes;
    auto be32 = [&](std::uint32_t v) {
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(v >> shift));
    };
    be32(static_cast<std::uint32_t>(body.size() - 4));
    bytes += body;
    be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    chunked.insert(8 + 25, bytes);  // after the signature and the header chunk
  }
  const std::string dds_padded = mods_kit::dds_header(64, 64) + std::string(4 << 20, '\0');
  struct Case {
    const char* id;
    const char* entry;
    const std::string& file;
    bool kept;
  };
  const Case cases[] = {
      {"trailing", "thumb.png", trailing, true},
      {"chunked", "thumb.png", chunked, true},
      {"ddslarge", "thumb.dds", mods_kit::dds_header(256, 256) + std::string(256 * 256, '\0'), false},
      {"ddspadded", "thumb.dds", dds_padded, false},
  };
  static constexpr std::uint8_t kQuarters[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const fs::path p = df.mods / (std::string(c.id) + ".zmod");
    write_zip(p, {{"mod.json", manifest(c.id)}, {c.entry, c.file, false, true}});
    testing::internal::CaptureStderr();
    ASSERT_EQ(open(p), E::Good) << "a thumbnail never stops the mod";
    const std::string err = testing::internal::GetCapturedStderr();
    const std::vector<std::uint8_t>& held = mod(c.id).thumbnail;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.kept ? 0 : 1) << err;
    if (!c.kept) {
      EXPECT_TRUE(held.empty());
      continue;
    }
    EXPECT_LE(held.capacity(), std::size_t(3) * 16 * 16 * 4) << "a few times its pixels";
    const ThumbnailPicture shown = decoded_thumbnail(held);
    ASSERT_EQ(shown.width, 16);
    ASSERT_EQ(shown.height, 16);
    for (int q = 0; q < 4; ++q) {
      const std::uint8_t* px = shown.at((q % 2 * 2 + 1) * 4, (q / 2 * 2 + 1) * 4);
      EXPECT_EQ(std::vector<int>(px, px + 4), std::vector<int>(kQuarters[q], kQuarters[q] + 4)) << "quarter " << q;
    }
  }
}

// A DDS file as a tool writes one: its header with the mip count and the
// format's fields, then each level filled with the level's number (so a
// held level tells which one it is). "RGBA" for 8-bit pixels by masks, or
// a block format's FourCC.
std::string dds_file(std::uint32_t width, std::uint32_t height, const std::string& format, std::uint32_t levels,
                     std::uint32_t stored_levels) {
  std::string s = mods_kit::dds_header(width, height);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>(v >> (8 * k));
  };
  const bool pixels = format == "RGBA";
  put(8, 0x1007u | (levels > 1 ? 0x20000u : 0) | (pixels ? 0x8u : 0x80000u));
  put(28, levels);
  put(76, 32);
  if (pixels) {
    put(80, 0x41);  // RGB with alpha
    put(88, 32);
    put(92, 0xFF);
    put(96, 0xFF00);
    put(100, 0xFF0000);
    put(104, 0xFF000000);
  } else {
    put(80, 0x4);
    s.replace(84, 4, format);
  }
  put(108, 0x1000u | (levels > 1 ? 0x400008u : 0));
  const std::uint32_t block = format == "DXT1" ? 8 : 16;
  for (std::uint32_t level = 0; level < stored_levels; ++level) {
    const std::uint32_t w = std::max(1u, width >> level), h = std::max(1u, height >> level);
    const std::size_t size = pixels ? std::size_t(w) * h * 4 : std::size_t((w + 3) / 4) * ((h + 3) / 4) * block;
    s += std::string(size, static_cast<char>(level + 1));
  }
  return s;
}

// A DDS thumbnail as mods ship them, larger than shown or with its smaller
// levels: held as one level of itself no more than twice the shown side, or
// (8-bit pixels with no such level) brought down to the shown size; never
// more than a few times the shown pixels; one whose header promises levels
// it cannot have, by the level it has. Only one with nothing to hold is
// refused, with one line.
TEST_F(ModOpening, ADdsThumbnailIsHeldByOneOfItsLevels) {
  struct Case {
    const char* id;
    std::string file;
    int level;  // the level held (1 for the first), 0 for a PNG, -1 refused
    std::uint32_t side;
    const char* said = "";  // what the line of a refused one says
  };
  auto cut = [](std::string file, std::size_t bytes) {
    file.resize(file.size() - bytes);
    return file;
  };
  const Case cases[] = {
      {"rgba256mips", dds_file(256, 256, "RGBA", 9, 9), 1, 256},
      {"dxt5256mips", dds_file(256, 256, "DXT5", 9, 9), 1, 256},
      {"rgba64mips", dds_file(64, 64, "RGBA", 7, 7), 1, 64},
      {"dxt11024mips", dds_file(1024, 1024, "DXT1", 11, 11), 3, 256},
      {"rgba1024", dds_file(1024, 1024, "RGBA", 1, 1), 0, 240},
      {"dxt11024", dds_file(1024, 1024, "DXT1", 1, 1), -1, 0, "is larger than 480 x 480, with no smaller level"},
      // A file that ends before a level it needs is cut short, whichever.
      {"dxt11024cut", dds_file(1024, 1024, "DXT1", 11, 2), -1, 0,
       "of 1024 x 1024 is cut short: its file of 655488 bytes ends before the end of its 256 x 256 level at byte "
       "688256"},
      {"rgba2cut", dds_file(2, 2, "RGBA", 2, 0) + std::string(10, '\1'), -1, 0,
       "of 2 x 2 is cut short: its file of 138 bytes ends before the end of its 2 x 2 level at byte 144"},
      {"rgba128cut", cut(dds_file(128, 128, "RGBA", 1, 1), 1), -1, 0,
       "of 128 x 128 is cut short: its file of 65663 bytes ends before the end of its 128 x 128 level at byte 65664"},
      // Cut short in a level it does not need: held by the one it does.
      {"rgba128mipscut", cut(dds_file(128, 128, "RGBA", 8, 8), 1), 1, 128},
      // A header promising more levels than its sides have: held by the one
      // it has, which the Mods tab can show.
      {"rgba1claims255", dds_file(1, 1, "RGBA", 255, 1), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const fs::path p = df.mods / (std::string(c.id) + ".zmod");
    write_zip(p, {{"mod.json", manifest(c.id)}, {"thumb.dds", c.file, false, true}});
    testing::internal::CaptureStderr();
    ASSERT_EQ(open(p), E::Good);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::vector<std::uint8_t>& held = mod(c.id).thumbnail;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.level < 0 ? 1 : 0) << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    if (c.level < 0) {
      EXPECT_TRUE(held.empty());
      continue;
    }
    EXPECT_LE(held.size(), std::size_t(4) * 240 * 240 * 4 + 4096) << "a few times the shown pixels";
    if (c.level == 0) {
      const ThumbnailPicture shown = decoded_thumbnail(held);
      EXPECT_EQ(shown.width, 240);
      EXPECT_EQ(shown.height, 240);
      continue;
    }
    ASSERT_GE(held.size(), 128u);
    auto le32 = [&](std::size_t at) {
      return std::uint32_t(held[at]) | std::uint32_t(held[at + 1]) << 8 | std::uint32_t(held[at + 2]) << 16 |
             std::uint32_t(held[at + 3]) << 24;
    };
    EXPECT_EQ(mods_kit::text(held).substr(0, 4), "DDS ");
    EXPECT_EQ(le32(12), c.side);
    EXPECT_EQ(le32(16), c.side);
    EXPECT_EQ(le32(28), 1u) << "one level";
    EXPECT_EQ(le32(108) & 0x400000u, 0u) << "no mip map left";
    const std::string pixels = mods_kit::text(held).substr(128);
    const std::size_t want = std::string(c.id).starts_with("rgba") ? std::size_t(c.side) * c.side * 4
                             : std::string(c.id).starts_with("dxt1") ? std::size_t(c.side / 4) * (c.side / 4) * 8
                                                                      : std::size_t(c.side / 4) * (c.side / 4) * 16;
    EXPECT_EQ(pixels, std::string(want, static_cast<char>(c.level)));
  }
}

// Each held pixel is the mean of the two by two it stands for, whatever
// order an interlaced file gives its pixels in: grey rows b and b + 2 under
// each, so every mean is b + 1.
TEST_F(ModOpening, AShrunkThumbnailAveragesThePixelsUnderEachOfItsOwn) {
  std::mt19937 rng(20261218);
  std::vector<int> base(240 * 240);
  for (int& b : base) b = int(rng() % 127) * 2;
  std::vector<std::uint8_t> rgba(480 * 480 * 4, 255);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 480; ++x)
      std::fill_n(&rgba[(std::size_t(y) * 480 + x) * 4], 3, std::uint8_t(base[(y / 2) * 240 + x / 2] + y % 2 * 2));
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "plain");
    const std::string id = interlaced ? "adam7" : "plain";
    write_zip(df.mods / (id + ".zmod"),
              {{"mod.json", manifest(id)}, {"thumb.png", mods_kit::png_picture(480, 480, rgba, interlaced)}});
    ASSERT_EQ(open(df.mods / (id + ".zmod")), E::Good);
    const ThumbnailPicture shown = decoded_thumbnail(mod(id).thumbnail);
    ASSERT_EQ(shown.width, 240);
    ASSERT_EQ(shown.height, 240);
    int wrong = 0;
    for (int i = 0; i < 240 * 240; ++i)
      wrong += shown.rgba[i * 4] != base[i] + 1 || shown.rgba[i * 4 + 3] != 255;
    EXPECT_EQ(wrong, 0);
  }
}

// One colour deflates to almost nothing: 20000 x 20000 in some 50 KB, and a
// 1024 x 1024 picture in a few. The first is refused by its header alone;
// the second is decoded a row at a time, never the 4 MB it declares at once.
TEST_F(ModOpening, APngBombIsRefusedByItsHeaderAndNoPictureIsHeldWhole) {
  {
    const std::string bomb = mods_kit::png_file(20000, 20000, 1, 0, false, std::string(20000 * (1 + 20000 / 8), '\0'));
    EXPECT_LT(bomb.size(), 100u << 10);
    write_zip(df.mods / "bomb.zmod", {{"mod.json", manifest("bomb")}, {"thumb.png", bomb}});
    const std::string dense = mods_kit::png_picture(1024, 1024, std::vector<std::uint8_t>(1024 * 1024 * 4, 200));
    write_zip(df.mods / "dense.zmod", {{"mod.json", manifest("dense")}, {"thumb.png", dense}});
  }
  const std::pair<const char*, const char*> cases[] = {
      {"bomb", "[ZVK] Mod bomb: its thumbnail of 20000 x 20000 is not within 1024 x 1024; none is shown\n"},
      {"dense", ""},
  };
  for (const auto& [id, line] : cases) {
    SCOPED_TRACE(id);
    kit::ResidentPeak peak;
    testing::internal::CaptureStderr();
    ASSERT_EQ(open(df.mods / (std::string(id) + ".zmod")), E::Good);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_LT(peak.growth(), kit::kResidentCostPerByte * (std::uint64_t(3) << 20));
  }
  EXPECT_EQ(mod("bomb").thumbnail.capacity(), 0u);
  EXPECT_EQ(decoded_thumbnail(mod("dense").thumbnail).width, 240);
}

// Damage anywhere in the picture, in one kept as it is or one to be shrunk,
// drops it with one line; the mod still opens.
TEST_F(ModOpening, AThumbnailThatDoesNotDecodeIsDroppedWithALine) {
  const std::string small = mods_kit::png_picture(32, 32, mods_kit::quarters(32, 32));
  const std::string large = mods_kit::png_picture(1024, 1024, mods_kit::quarters(1024, 1024));
  std::string flipped = small;
  flipped[43] = char(flipped[43] ^ 0x40);  // inside the image data: its checksum no longer holds
  const std::pair<const char*, std::string> cases[] = {
      {"cut", small.substr(0, small.size() - 20)},
      {"cut_large", large.substr(0, large.size() / 2)},
      {"checksum", flipped},
      {"rows_short", mods_kit::png_file(32, 32, 8, 6, false, std::string(10 * (1 + 32 * 4), '\0'))},
      {"filter", mods_kit::png_file(8, 8, 8, 6, false, std::string(8 * (1 + 8 * 4), '\x05'))},
      {"depth", mods_kit::png_file(8, 8, 3, 6, false, std::string(8 * (1 + 8 * 4), '\0'))},
  };
  for (const auto& [id, file] : cases) {
    SCOPED_TRACE(id);
    const fs::path p = df.mods / (std::string(id) + ".zmod");
    write_zip(p, {{"mod.json", manifest(id)}, {"thumb.png", file}});
    testing::internal::CaptureStderr();
    ASSERT_EQ(open(p), E::Good);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mod(id).thumbnail.capacity(), 0u);
    EXPECT_EQ(err.rfind("[ZVK] Mod " + std::string(id) + ": its thumbnail does not decode (", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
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
                                      {"thumb.png", mods_kit::png_picture(8, 8, mods_kit::quarters(8, 8)), false, false, true}});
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

  // The foreign file is kept aside, where the mod's own saves never reach
  // it; the next opening finds no file and starts from the defaults.
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(df.mod_config))
    if (e.path().filename().string().rfind("theirs.json.unread-", 0) == 0) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kit::read_file(kept[0]), R"({"mod_id": "mine", "storage": {"size": 9}})");
  EXPECT_FALSE(fs::exists(df.mod_config / "theirs.json"));
  config::Config again = config::Config::construct_for_mod();
  again.define_number_option("size", "Size", "", 0, 0, 0, 0, false, 3);
  again.set_mod_id("theirs");
  EXPECT_TRUE(mods::parse_mod_config_storage("theirs", again));
  EXPECT_EQ(again.value_of("size"), config::OptionValue(3.0));
}

config::Config sized_settings(const std::string& id) {
  config::Config c = config::Config::construct_for_mod();
  c.define_number_option("size", "Size", "", 0, 10, 1, 0, false, 3);
  c.set_mod_id(id);
  return c;
}

// Saves `sizes` in turn as the mod's settings, each a whole save.
void save_sizes(const std::string& id, std::initializer_list<double> sizes) {
  config::Config c = sized_settings(id);
  ASSERT_TRUE(mods::parse_mod_config_storage(id, c));
  for (double size : sizes) {
    c.set_value("size", size);
    ASSERT_TRUE(c.save());
  }
}

double loaded_size(const std::string& id) {
  config::Config c = sized_settings(id);
  mods::parse_mod_config_storage(id, c);
  return std::get<double>(c.value_of("size"));
}

// Every id the opener takes saves its settings and their backup, up to the
// longest a file name holds, where "<id>.json" itself passes the folder's
// limit; an id whose file name fits keeps the name older builds wrote.
TEST_F(ModOpening, ModsOfEveryIdLengthSaveTheirSettingsAndBackups) {
  const long limit = ::pathconf(df.mod_config.c_str(), _PC_NAME_MAX);
  ASSERT_EQ(limit, 255) << "the lengths below are those of a 255-byte name limit";
  for (const std::size_t length : {std::size_t{1}, std::size_t{200}, std::size_t{250}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string id = std::string(length - 1, 'i') + "d";
    fs::remove_all(df.mods / "m");
    mods_kit::folder_mod(df.mods, "m");
    kit::write_file(df.mods / "m" / "mod.json", manifest(id, kSchema));
    mods::ModRegistry fresh;
    fresh.register_game_id("zvk");
    ASSERT_EQ(fresh.open_one_mod(df.mods / "m", param, {}, true), E::Good) << param;

    testing::internal::CaptureStderr();
    save_sizes(id, {7, 8});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const fs::path file = sized_settings(id).file_path();
    if (length <= 250) {
      EXPECT_EQ(file, df.mod_config / (id + ".json"));
    }
    EXPECT_EQ(nlohmann::json::parse(kit::read_file(file))["storage"]["size"], 8);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(df.mod_config)) {
      names.insert(e.path().filename().string());
      EXPECT_LE(e.path().filename().string().size(), 255u);
    }
    EXPECT_EQ(names, (std::set<std::string>{file.filename().string(), runtime::bak_path(file).filename().string()}))
        << "the file and its backup, nothing staged left";
    EXPECT_EQ(loaded_size(id), 8);
    fs::remove(file);
    EXPECT_EQ(loaded_size(id), 7) << "the file lost, its backup is read";
    fs::remove_all(df.mod_config);
    fs::create_directories(df.mod_config);
  }
}

// What an earlier build marked a shortened name with: 32 bits of FNV-1a.
std::uint32_t short_mark(const std::string& name) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  return static_cast<std::uint32_t>((h >> 32) ^ h);
}

// Two ids of 250 bytes alike up to their last 13, whose backups' names
// were once one (same start, same 32-bit mark of the whole name): each
// keeps a backup of its own, and neither loads the other's.
TEST_F(ModOpening, TwoLongIdsOnceSharingABackupNameKeepTheirOwn) {
  const std::string start(237, 'c');
  std::map<std::uint32_t, std::string> seen;
  std::string a, b;
  for (std::uint64_t n = 0; a.empty(); ++n) {
    char tail[16];
    std::snprintf(tail, sizeof tail, "%013llu", static_cast<unsigned long long>(n));
    const std::string id = start + tail;
    auto [at, fresh] = seen.emplace(short_mark(id + ".json"), id);
    if (!fresh) {
      a = at->second;
      b = id;
    }
  }
  ASSERT_EQ(a.size(), 250u);
  save_sizes(a, {1, 2});
  save_sizes(b, {5, 6});
  EXPECT_NE(runtime::bak_path(sized_settings(a).file_path()), runtime::bak_path(sized_settings(b).file_path()));
  fs::remove(sized_settings(a).file_path());
  fs::remove(sized_settings(b).file_path());
  EXPECT_EQ(loaded_size(a), 1);
  EXPECT_EQ(loaded_size(b), 5);
}

// A backup holding another mod's settings (put there by hand, or by an
// older build's shared name) is never read for this one, whether its own
// file is there or lost, and is left where it is.
TEST_F(ModOpening, ABackupOfAnotherModIsNotRead) {
  save_sizes("mine", {4});
  const fs::path file = sized_settings("mine").file_path();
  const std::string theirs = R"({"mod_id": "theirs", "storage": {"size": 9}})";
  kit::write_file(runtime::bak_path(file), theirs);
  kit::write_file(file, R"({"mod_id": "mine", "storage": {"size": "not a number"}})");
  testing::internal::CaptureStderr();
  EXPECT_EQ(loaded_size("mine"), 3) << "an unreadable value takes no value of another mod's backup";
  fs::remove(file);
  EXPECT_EQ(loaded_size("mine"), 3);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("holds no settings of mine; it is not read"), std::string::npos) << err;
  EXPECT_EQ(kit::read_file(runtime::bak_path(file)), theirs);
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
  const std::string thumb = mods_kit::png_picture(96, 96, mods_kit::quarters(96, 96));
  write_zip(df.mods / "a.b.zmod", {{"mod.json", manifest("hats", kSchema)}, {"thumb.png", thumb}});
  fs::create_directories(df.mods / "boots");
  kit::write_file(df.mods / "boots" / "mod.json", manifest("boots", kSchema));
  kit::write_file(df.mods / "x.zmod", "broken");
  fs::create_directories(df.mods / "copy");
  kit::write_file(df.mods / "copy" / "mod.json", manifest("hats"));
  kit::write_file(df.mods / "readme.txt", "hello");
  kit::write_file(df.mods / "Mod.ZMOD", "upper case");
  kit::write_file(df.mods / "y.zmod.new", "the player's, of a name an install once staged to");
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
                                                   "Skipping non-mod Mod.ZMOD", "Skipping non-mod y.zmod.new"}))
      << out;
  // The failures follow the walk, on the same stream.
  std::set<std::string> errors;
  for (const std::string& line : lines_of(out))
    if (line.rfind("Error opening mod ", 0) == 0) errors.insert(line);
  const std::size_t last_walk_line = std::max(out.rfind("\nOpening mod "), out.rfind("\nSkipping non-mod "));
  EXPECT_LT(last_walk_line, out.find("Error opening mod ")) << out;
  EXPECT_EQ(errors.count("Error opening mod " + (df.mods / "x.zmod").string() + ": Mod is an invalid zip file ()"),
            1u)
      << err;
  // Of one version, the first file name in byte order is used, whatever the
  // listing; the line names both.
  const bool zip_won = errors.count("Error opening mod " + (df.mods / "copy").string() +
                                    ": Duplicate mod found (hats: a.b.zmod 1.0.0 is used, not copy 1.0.0; of equal "
                                    "versions, the first file name in byte order)") == 1;
  EXPECT_TRUE(zip_won) << out;
  EXPECT_EQ(errors.size(), 2u) << err;

  std::unique_lock lock(mods::api_mutex());
  const mods::ModRegistry& reg = mods::registry();
  ASSERT_EQ(reg.opened_mods().size(), 2u);
  const mods::OpenedMod& boots = reg.opened_mods().at(*reg.opened_mod_index("boots"));
  EXPECT_EQ(boots.config.value_of("size"), config::OptionValue(5.0));
  const mods::OpenedMod& hats = reg.opened_mods().at(*reg.opened_mod_index("hats"));
  EXPECT_EQ(mods_kit::text(hats.thumbnail), thumb);
  EXPECT_EQ(hats.config.value_of("size"), config::OptionValue(3.0));
  EXPECT_FALSE(fs::exists(df.data / "mods.json")) << "reading the list never writes it";
  EXPECT_EQ(kit::read_file(df.mods / "y.zmod.new"), "the player's, of a name an install once staged to");
  lock.unlock();
  mods::close_all_mods();
  EXPECT_TRUE(mods::registry().opened_mods().empty());
  mods::reset_mods_for_tests();
}

}  // namespace
