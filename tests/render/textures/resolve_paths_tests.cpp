#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kit/temp_folder.h"
#include "render/pack_database.h"
#include "render/pack_file_system.h"
#include "render/texture_database.h"

namespace {
namespace fs = std::filesystem;
using render::TextureDatabase;
using render::TextureOperation;

// One pack, written as a folder and as an archive, so both file systems
// answer the same questions the same way. Listing order differs between
// them, so no case here depends on which of two same-key files comes first.
const std::vector<std::string> packFiles = {
    "tex/a.dds",         "tex/a.png",          "tex/b.png",          "tex/a.jpg.png",
    "ui/0123456789ABCDEF.png",                 "hd/fedcba9876543210.hd.dds",
    "rice/NAME#8F21A3C4#0#2_x.png",            "rice/NAME#12AB34CD#2#1#9F0E8D7C_y.png",
    "rice/plain_name.png", "rice/NAME#ABC.png", "readme.txt",        "00000000000000aa.txt",
};

std::vector<std::unique_ptr<render::FileSystem>> packs(const kit::TempFolder& dir) {
  fs::create_directories(dir / "pack");
  for (const std::string& f : packFiles) {
    fs::create_directories((dir / "pack" / f).parent_path());
    kit::write_file(dir / "pack" / f, f);
  }
  int error = 0;
  zip_t* z = zip_open((dir / "pack.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const std::string& f : packFiles)
    zip_file_add(z, ("inside/" + f).c_str(), zip_source_buffer(z, f.data(), f.size(), 0), ZIP_FL_ENC_UTF_8);
  zip_close(z);
  std::vector<std::unique_ptr<render::FileSystem>> out;
  out.push_back(std::make_unique<render::FileSystemDirectory>(dir / "pack"));
  out.push_back(render::openFileSystemZip(dir / "pack.zip", "inside"));
  return out;
}

TEST(ResolvePaths, ExplicitPathsPreferDdsAndKeepTheirExtension) {
  kit::TempFolder dir;
  const TextureDatabase db = nlohmann::json::parse(R"({"textures": [
      {"path": "tex/a.png", "hashes": {"native": "1"}},
      {"path": "tex\\b.PNG", "hashes": {"native": "2"}},
      {"path": "tex/a.jpg", "hashes": {"native": "3"}},
      {"path": "tex/b", "hashes": {"native": "4"}, "operation": "stall"},
      {"path": "tex/missing", "hashes": {"native": "5"}},
      {"path": "../pack/tex/b", "hashes": {"native": "6"}},
      {"path": "tex/b.png", "hashes": {"native": "4"}, "operation": "preload"}]})");
  for (auto& pack : packs(dir)) {
    ASSERT_NE(pack, nullptr);
    render::ResolvedMap map;
    db.resolvePaths(*pack, 7, map, nullptr);
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map[1].path, "tex/a.dds");
    EXPECT_EQ(map[1].packIndex, 7u);
    EXPECT_EQ(map[2].path, "tex/b.png");
    EXPECT_EQ(map[3].path, "tex/a.jpg.png");
    // The first entry of a hash decides.
    EXPECT_EQ(map[4].operation, TextureOperation::Stall);
    EXPECT_FALSE(map.contains(5));
    EXPECT_FALSE(map.contains(6));
  }
}

TEST(ResolvePaths, NativeKeysAreLoweredNamesMatchedAsStored) {
  kit::TempFolder dir;
  const TextureDatabase db = nlohmann::json::parse(R"({"textures": [
      {"hashes": {"native": "0123456789ABCDEF"}},
      {"hashes": {"native": "0123456789abcdef"}, "operation": "stall"},
      {"hashes": {"native": "fedcba9876543210"}},
      {"hashes": {"native": "00000000000000aa"}},
      {"hashes": {"native": "readme"}}]})");
  for (auto& pack : packs(dir)) {
    render::ResolvedMap map;
    db.resolvePaths(*pack, 0, map, nullptr);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[0x0123456789abcdefull].path, "ui/0123456789ABCDEF.png");
    EXPECT_EQ(map[0x0123456789abcdefull].operation, TextureOperation::Stall);
    EXPECT_EQ(map[0xfedcba9876543210ull].path, "hd/fedcba9876543210.hd.dds");
  }
}

TEST(ResolvePaths, RiceKeysComeFromBetweenTheFirstHashAndTheLastUnderscore) {
  kit::TempFolder dir;
  const TextureDatabase db = nlohmann::json::parse(R"({"configuration": {"autoPath": "rice"}, "textures": [
      {"hashes": {"native": "a1", "rice": "8f21a3c4#0#2"}},
      {"hashes": {"native": "a2", "rice": "12ab34cd#2#1#9f0e8d7c"}},
      {"hashes": {"native": "a3", "rice": "8F21A3C4#0#2"}},
      {"hashes": {"native": "a4", "rice": "name"}},
      {"hashes": {"native": "a5", "rice": "abc"}}]})");
  for (auto& pack : packs(dir)) {
    render::ResolvedMap map;
    db.resolvePaths(*pack, 0, map, nullptr);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[0xa1].path, "rice/NAME#8F21A3C4#0#2_x.png");
    EXPECT_EQ(map[0xa2].path, "rice/NAME#12AB34CD#2#1#9F0E8D7C_y.png");
  }
}

TEST(ResolvePaths, TheLaterFileOfAKeyWins) {
  // The order is the file system's; an archive lists in its table order, so
  // a stub file system fixes it here.
  struct Listed final : render::FileSystem {
    struct It final : render::FileSystemIteratorImplementation {
      const std::vector<std::string>* names;
      std::size_t i;
      It(const std::vector<std::string>* n, std::size_t at) : names(n), i(at) {}
      const std::string& path() override { return (*names)[i]; }
      void advance() override { ++i; }
      bool equals(const FileSystemIteratorImplementation& o) const override {
        return static_cast<const It&>(o).i == i;
      }
    };
    std::vector<std::string> names = {"a/0123456789abcdef.png", "b\\0123456789abcdef.dds"};
    std::shared_ptr<render::FileSystemIteratorImplementation> begin() override {
      return std::make_shared<It>(&names, 0);
    }
    std::shared_ptr<render::FileSystemIteratorImplementation> end() override {
      return std::make_shared<It>(&names, names.size());
    }
    bool load(const std::string&, std::uint8_t*, std::uint64_t) override { return false; }
    std::uint64_t getSize(const std::string&) override { return 0; }
    bool exists(const std::string&) override { return false; }
    std::string makeCanonical(const std::string&) override { return {}; }
  } listed;
  const TextureDatabase db = nlohmann::json::parse(R"({"textures": [{"hashes": {"native": "0123456789abcdef"}}]})");
  render::ResolvedMap map;
  db.resolvePaths(listed, 0, map, nullptr);
  EXPECT_EQ(map[0x0123456789abcdefull].path, "b/0123456789abcdef.dds");
}

TEST(ResolvePaths, PreloadPathsAreRequested) {
  kit::TempFolder dir;
  const TextureDatabase db = nlohmann::json::parse(R"({
      "configuration": {"defaultOperation": "preload"},
      "operationFilters": [{"wildcard": "ui/*", "operation": "stall"}],
      "textures": [
        {"path": "tex/a", "hashes": {"native": "1"}},
        {"path": "tex/b", "hashes": {"native": "2"}, "operation": "stream"},
        {"hashes": {"native": "0123456789abcdef"}},
        {"path": "tex/a.jpg", "hashes": {"native": "3"}, "operation": "preload"}]})");
  for (auto& pack : packs(dir)) {
    render::ResolvedMap map;
    std::unordered_set<std::string> requested;
    db.resolvePaths(*pack, 0, map, &requested);
    EXPECT_EQ(requested, (std::unordered_set<std::string>{"tex/a.dds", "tex/a.jpg.png"}));
    EXPECT_EQ(map[0x0123456789abcdefull].resolvedOperation, TextureOperation::Stall);
    EXPECT_EQ(map[1].resolvedShift, render::TextureShift::None);
    db.resolvePaths(*pack, 0, map, nullptr);  // no set: nothing to fill, nothing breaks
  }
}

TEST(ResolvePaths, EveryRecordOfAnImageSharesOneCopyOfItsName) {
  // Many hashes of one picture name one image, in rows that need not follow
  // each other: a copy of a long name for each would cost its rows again.
  kit::TempFolder dir;
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 1; i <= 200; i++)
    rows.push_back({{"path", i % 3 == 0 ? "tex/b" : i % 2 == 0 ? "tex\\a.png" : "tex/a.png"},
                    {"hashes", {{"native", render::formatTextureHash(i)}}}});
  rows.push_back({{"hashes", {{"native", "0123456789abcdef"}}}});
  const TextureDatabase db = nlohmann::json{{"textures", rows}};
  for (auto& pack : packs(dir)) {
    render::ResolvedMap map;
    db.resolvePaths(*pack, 0, map, nullptr);
    ASSERT_EQ(map.size(), 201u);
    for (int i = 1; i <= 200; i++) {
      const render::ResolvedReplacement& first = map.at(i % 3 == 0 ? 3 : 1);
      EXPECT_EQ(map.at(i).path, i % 3 == 0 ? "tex/b.png" : "tex/a.dds") << i;
      EXPECT_TRUE(map.at(i).path.sharedWith(first.path)) << i;
    }
  }
}

TEST(ResolvePaths, AStopEndsItWithinABlockOfRows) {
  // Rows on images of their own, each looked up in the pack: a stop asked
  // for at the hundredth lookup ends the resolving within a block of rows.
  struct Stopping final : render::FileSystem {
    struct It final : render::FileSystemIteratorImplementation {
      std::string none;
      const std::string& path() override { return none; }
      void advance() override {}
      bool equals(const FileSystemIteratorImplementation&) const override { return true; }
    };
    std::stop_source stop;
    std::size_t lookups = 0;
    std::shared_ptr<render::FileSystemIteratorImplementation> begin() override { return std::make_shared<It>(); }
    std::shared_ptr<render::FileSystemIteratorImplementation> end() override { return std::make_shared<It>(); }
    bool load(const std::string&, std::uint8_t*, std::uint64_t) override { return false; }
    std::uint64_t getSize(const std::string&) override { return 0; }
    bool exists(const std::string&) override { return false; }
    std::string makeCanonical(const std::string& path) override {
      if (++lookups == 100) stop.request_stop();
      return path;
    }
  } pack;
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 1; i <= 10000; i++)
    rows.push_back({{"path", "tex/" + std::to_string(i)}, {"hashes", {{"native", render::formatTextureHash(i)}}}});
  const render::PackDatabase db = render::packDatabaseOf(TextureDatabase(nlohmann::json{{"textures", rows}}));
  render::ResolvedMap map;
  db.resolvePaths(pack, 0, map, nullptr);
  EXPECT_EQ(pack.lookups, 20000u) << "two extensions a row";
  pack.lookups = 0;
  pack.stop = std::stop_source();
  render::ResolvedMap stopped;
  db.resolvePaths(pack, 0, stopped, nullptr, pack.stop.get_token());
  EXPECT_GE(pack.lookups, 100u);
  EXPECT_LE(pack.lookups, 2u * 4096) << "a block of rows at most";
}

}  // namespace
