#include "render/pack_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/temp_folder.h"
#include "kit/zip_writer.h"
#include "pack_fixtures.h"
#include "render/texture_database.h"

namespace {
namespace fs = std::filesystem;
using namespace pack_fixtures;

std::set<std::string> listing(render::FileSystem& f) {
  std::set<std::string> names;
  for (auto it = f.begin(); !it->equals(*f.end()); it->advance()) names.insert(it->path());
  return names;
}

std::string loaded(render::FileSystem& f, const std::string& path, std::size_t size, char fill = '#') {
  std::string buffer(size, fill);
  if (!f.load(path, reinterpret_cast<std::uint8_t*>(buffer.data()), size)) return "<failed>";
  return buffer;
}

TEST(PackZip, BasePathSelectsThePackFolderByExactPrefix) {
  kit::TempFolder dir;
  writeLibzipArchive(dir / "p.zip", {{"pack/tex/a.png", std::string(3000, 'a'), true},
                                     {"pack/b.dds", "stored", false},
                                     {"pack/sub/", "", false},
                                     {"other/b.png", "x", false},
                                     {"PACK/c.png", "x", false}});
  auto z = render::openFileSystemZip(dir / "p.zip", "pack");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(listing(*z), (std::set<std::string>{"tex/a.png", "b.dds"}));
  EXPECT_FALSE(z->exists("c.png"));
  EXPECT_FALSE(z->exists("PACK/c.png"));
  EXPECT_EQ(z->getSize("tex/a.png"), 3000u);
  EXPECT_EQ(loaded(*z, "tex/a.png", 3000), std::string(3000, 'a'));
  EXPECT_EQ(loaded(*z, "b.dds", 6), "stored");
  // Names match exactly; makeCanonical does not search.
  EXPECT_EQ(z->makeCanonical("tex/a.png"), "tex/a.png");
  EXPECT_EQ(z->makeCanonical("Tex/A.png"), "");
  EXPECT_FALSE(z->exists("Tex/A.png"));

  auto slash = render::openFileSystemZip(dir / "p.zip", "pack/");
  ASSERT_NE(slash, nullptr);
  EXPECT_TRUE(listing(*slash).empty());
  auto whole = render::openFileSystemZip(dir / "p.zip", "");
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(listing(*whole).size(), 4u);
}

TEST(PackZip, BufferMustHoldTheEntryAndGetsOnlyIt) {
  kit::TempFolder dir;
  writeLibzipArchive(dir / "p.zip", {{"d.png", "deflated!", true}, {"s.png", "stored", false}});
  auto z = render::openFileSystemZip(dir / "p.zip", "");
  ASSERT_NE(z, nullptr);
  for (const std::string name : {"d.png", "s.png"}) {
    const std::size_t n = z->getSize(name);
    EXPECT_EQ(loaded(*z, name, n - 1), "<failed>") << name;
    const std::string larger = loaded(*z, name, n + 4);
    EXPECT_EQ(larger.substr(n), "####") << name;
  }
  EXPECT_EQ(loaded(*z, "d.png", 9), "deflated!");
  EXPECT_EQ(loaded(*z, "missing.png", 9), "<failed>");
  EXPECT_EQ(z->getSize("missing.png"), 0u);
}

TEST(PackZip, HandWrittenArchiveMethodsNamesAndDuplicates) {
  kit::TempFolder dir;
  const std::string image(5000, 'z');
  const std::string text = "the later one";
  std::vector<kit::RawZipEntry> entries = {
      {"tex\\a.png", 0, "abc", 3, crcOf("abc")},
      {"z.dds", 93, zstdOf(image), image.size(), crcOf(image)},
      {"m14.png", 14, "lzma bytes", 10, 0},
      {"dup.png", 0, "first", 5, crcOf("first")},
      {"dup.png", 0, text, text.size(), crcOf(text)},
      // Both declare one byte more than their data gives.
      {"short.png", 8, rawDeflateOf("0123456789"), 11, crcOf("0123456789")},
      {"zshort.dds", 93, zstdOf("0123456789"), 11, crcOf("0123456789")},
      {"zlong.dds", 93, zstdOf("0123456789"), 9, crcOf("0123456789")},
      {"../up.png", 0, "up", 2, crcOf("up")},
      {"/abs.png", 0, "up", 2, crcOf("up")},
  };
  kit::write_file(dir / "raw.zip", kit::rawZip(entries));
  auto z = render::openFileSystemZip(dir / "raw.zip", "");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(listing(*z), (std::set<std::string>{"tex/a.png", "z.dds", "dup.png", "short.png", "zshort.dds",
                                                "zlong.dds"}));
  EXPECT_EQ(loaded(*z, "tex/a.png", 3), "abc");
  EXPECT_EQ(loaded(*z, "z.dds", image.size()), image);
  EXPECT_FALSE(z->exists("m14.png"));
  EXPECT_EQ(loaded(*z, "dup.png", text.size()), text);
  EXPECT_EQ(loaded(*z, "short.png", 11), "<failed>");
  EXPECT_EQ(loaded(*z, "zshort.dds", 11), "<failed>");
  EXPECT_EQ(loaded(*z, "zlong.dds", 20), "<failed>");
  for (const std::string escaping : {"../up.png", "/abs.png"}) {
    EXPECT_FALSE(z->exists(escaping));
    EXPECT_EQ(z->makeCanonical(escaping), "");
  }
}

// Each refusal says which entry and why in one line, whether the entry is
// read into a buffer of its size or into one grown as its data comes; a
// grown buffer never holds what only the header declares.
TEST(PackZip, EveryRefusedReadSaysWhyInOneLine) {
  kit::TempFolder dir;
  const std::string data = "0123456789";
  std::string noise(64 << 10, '\0');
  std::uint32_t seed = 87;
  for (char& c : noise) c = char((seed = seed * 1664525u + 1013904223u) >> 24);
  const struct {
    kit::RawZipEntry entry;
    const char* why;
  } cases[] = {
      {{"crc.png", 0, data, data.size(), crcOf(data) ^ 1}, "crc.png refused: its bytes fail their CRC-32 check"},
      {{"dcrc.png", 8, rawDeflateOf(data), data.size(), crcOf(data) ^ 1}, "dcrc.png refused: its bytes fail"},
      {{"zcrc.dds", 93, zstdOf(data), data.size(), crcOf(data) ^ 1}, "zcrc.dds refused: its bytes fail"},
      {{"short.png", 8, rawDeflateOf(data), 11, crcOf(data)}, "short.png refused: its data ends before the 11 bytes"},
      {{"zlong.dds", 93, zstdOf(data), 9, crcOf(data)}, "zlong.dds refused: its data holds more than the 9 bytes"},
      {{"bad.png", 8, "\xff\xff\xff\xff", 4, 0}, "bad.png refused: its data cannot be read"},
      {{"huge.png", 8, rawDeflateOf(noise), 64 << 20, crcOf(noise)}, "huge.png refused: its data ends before"},
  };
  std::vector<kit::RawZipEntry> entries;
  for (const auto& c : cases) entries.push_back(c.entry);
  kit::write_file(dir / "p.zip", kit::rawZip(entries));
  auto z = render::openFileSystemZip(dir / "p.zip", "");
  ASSERT_NE(z, nullptr);
  for (const auto& c : cases) {
    for (const bool grown : {false, true}) {
      SCOPED_TRACE(c.entry.name + (grown ? ", grown" : ", sized"));
      const std::uint64_t size = z->getSize(c.entry.name);
      ASSERT_NE(size, 0u);
      std::vector<std::uint8_t> bytes(grown ? 0 : size);
      testing::internal::CaptureStderr();
      EXPECT_FALSE(grown ? z->read(c.entry.name, bytes) : z->load(c.entry.name, bytes.data(), size));
      const std::string printed = testing::internal::GetCapturedStderr();
      EXPECT_NE(printed.find(c.why), std::string::npos) << printed;
      EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
      if (grown) {
        EXPECT_LE(bytes.capacity(), 2 * noise.size()) << "grown past what the data gave";
      }
    }
  }
  std::vector<std::uint8_t> bytes;
  EXPECT_FALSE(z->read("missing.png", bytes));
}

TEST(PackZip, EntriesAboveTheLimitHaveNoSizeAndDoNotLoad) {
  kit::TempFolder dir;
  const std::uint64_t huge = render::packFileSizeLimit + 1;
  // Stored, the declared size is a lie; deflated over enough bytes, it is
  // only more than a pack file may have.
  const std::string deflated(huge / 1000, '\0');
  kit::write_file(dir / "big.zip", kit::rawZip({{"big.dds", 0, "tiny", huge, 0}, {"deflated.dds", 8, deflated, huge, 0}}));
  testing::internal::CaptureStderr();
  auto z = render::openFileSystemZip(dir / "big.zip", "");
  ASSERT_NE(z, nullptr);
  const std::string opening = testing::internal::GetCapturedStderr();
  EXPECT_NE(opening.find("big.dds declares 268435457 bytes, more than its 4 compressed bytes can hold"),
            std::string::npos)
      << opening;
  EXPECT_EQ(std::count(opening.begin(), opening.end(), '\n'), 1) << opening;
  EXPECT_FALSE(z->exists("big.dds"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(z->getSize("deflated.dds"), 0u);
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  std::uint8_t byte = 0;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(z->load("deflated.dds", &byte, huge));
  testing::internal::GetCapturedStderr();
}

TEST(PackZip, ThreadsLoadFromOneArchiveAtOnce) {
  kit::TempFolder dir;
  std::vector<ZipFile> files;
  for (int i = 0; i < 8; ++i) files.push_back({"f" + std::to_string(i), std::string(20000, char('a' + i)), true});
  writeLibzipArchive(dir / "p.zip", files);
  auto z = render::openFileSystemZip(dir / "p.zip", "");
  ASSERT_NE(z, nullptr);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        const int i = (t + round) % 8;
        if (loaded(*z, files[i].name, 20000) == files[i].data) ++good;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 200);
}

TEST(PackZip, EmptyOrForeignArchivesGiveNothing) {
  kit::TempFolder dir;
  kit::write_file(dir / "empty.zip", "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(render::openFileSystemZip(dir / "empty.zip", ""), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Texture pack " + (dir / "empty.zip").string() + ": the archive is empty.\n");
  kit::write_file(dir / "text.zip", "this is not an archive at all, just words");
  EXPECT_EQ(render::openFileSystemZip(dir / "text.zip", ""), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(render::openFileSystemZip(dir / "missing.zip", ""), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Texture pack " + (dir / "missing.zip").string() + ": the archive cannot be opened: there is no such file.\n");
}

// What a player does to a pack's file while it is read: cuts it short,
// copies another over it (cut to nothing, then written), adds to it, or
// renames another over its name; or what a sync or backup tool does to an
// archive: moves its time alone, or writes its directory's bytes anew.
enum class Change { CutShort, CopiedOver, Grown, RenamedOver, Touched, DirectoryRewritten };
struct ChangeCase {
  const char* name;
  Change change;
};
constexpr ChangeCase kChanges[] = {{"cut short", Change::CutShort},
                                   {"copied over", Change::CopiedOver},
                                   {"grown", Change::Grown},
                                   {"renamed over", Change::RenamedOver}};
constexpr ChangeCase kZipChanges[] = {{"cut short", Change::CutShort},
                                      {"copied over", Change::CopiedOver},
                                      {"grown", Change::Grown},
                                      {"renamed over", Change::RenamedOver},
                                      {"touched", Change::Touched},
                                      {"its directory written anew", Change::DirectoryRewritten}};

void changeFile(const fs::path& path, Change change, const std::string& other) {
  switch (change) {
    case Change::CutShort: fs::resize_file(path, fs::file_size(path) / 2); break;
    case Change::CopiedOver: kit::write_file(path, other); break;
    case Change::Grown: fs::resize_file(path, fs::file_size(path) + 4096); break;
    case Change::RenamedOver:
      kit::write_file(fs::path(path) += ".new", other);
      fs::rename(fs::path(path) += ".new", path);
      break;
    case Change::Touched: fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2)); break;
    case Change::DirectoryRewritten: {
      // The last byte of the central directory, before the end record: the
      // archive's size stays.
      std::string bytes = kit::read_file(path);
      bytes[bytes.size() - 23] ^= 0x20;
      kit::write_file(path, bytes);
      break;
    }
  }
}

std::string pattern(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) >> 3);
  return bytes;
}

// A file read as it changes gives a read error, never a signal (a mapping
// of it faults past a new end): the pack's reads fail from then on, with
// one line naming the pack. A file renamed over is not the one open, and
// one touched holds the same bytes: both read on as they were.
TEST(PackZip, AnArchiveChangedDuringAReadFailsWithOneLine) {
  const std::string big = pattern(4 << 20, 1), small = pattern(200000, 2);
  for (const ChangeCase& c : kZipChanges) {
    SCOPED_TRACE(c.name);
    kit::TempFolder dir;
    writeLibzipArchive(dir / "other.zip", {{"big.bin", pattern(3 << 20, 3), false}});
    writeLibzipArchive(dir / "p.zip", {{"big.bin", big, false}, {"small.bin", small, true}});
    auto z = render::openFileSystemZip(dir / "p.zip", "");
    ASSERT_NE(z, nullptr);
    std::unique_ptr<render::FileReader> reader = z->openReader("big.bin");
    ASSERT_NE(reader, nullptr);
    std::string got(big.size(), '\0');
    std::size_t done = 0;
    const auto readOn = [&](std::size_t until) {
      while (done < until) {
        const std::size_t n = reader->read(reinterpret_cast<std::uint8_t*>(got.data() + done), until - done);
        if (n == 0) break;
        done += n;
      }
    };
    readOn(1 << 20);
    ASSERT_EQ(done, std::size_t{1} << 20);
    testing::internal::CaptureStderr();
    changeFile(dir / "p.zip", c.change, kit::read_file(dir / "other.zip"));
    readOn(big.size());
    const std::string second = loaded(*z, "small.bin", small.size());
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.change == Change::RenamedOver || c.change == Change::Touched) {
      EXPECT_FALSE(reader->failed());
      EXPECT_TRUE(got == big);
      EXPECT_TRUE(second == small);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_TRUE(reader->failed());
      EXPECT_LT(done, big.size());
      EXPECT_EQ(second, "<failed>");
      EXPECT_EQ(err, "Texture pack " + (dir / "p.zip").string() +
                         ": the archive changed while it was read; nothing more is read from it until the pack loads "
                         "again.\n");
    }
  }
}

// A folder's file changed while it is read a piece at a time is refused
// with its line; one renamed over reads on as it was.
TEST(PackDirectory, AFileChangedDuringAReadIsRefusedWithALine) {
  const std::string big = pattern(4 << 20, 1);
  for (const ChangeCase& c : kChanges) {
    SCOPED_TRACE(c.name);
    kit::TempFolder dir;
    kit::write_file(dir / "big.bin", big);
    render::FileSystemDirectory d(dir.path());
    std::unique_ptr<render::FileReader> reader = d.openReader("big.bin");
    ASSERT_NE(reader, nullptr);
    std::string got(big.size(), '\0');
    std::size_t done = reader->read(reinterpret_cast<std::uint8_t*>(got.data()), 1 << 20);
    ASSERT_EQ(done, std::size_t{1} << 20);
    testing::internal::CaptureStderr();
    changeFile(dir / "big.bin", c.change, pattern(3 << 20, 3));
    for (std::size_t n = 1; n != 0 && done < big.size(); done += n)
      n = reader->read(reinterpret_cast<std::uint8_t*>(got.data() + done), big.size() - done);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string who = render::packFileLine(dir.path().string(), "big.bin");
    if (c.change == Change::RenamedOver) {
      EXPECT_FALSE(reader->failed());
      EXPECT_TRUE(got == big);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_TRUE(reader->failed());
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_EQ(err.rfind(who + " cannot be read: it ", 0), 0u) << err;
    }
  }
}

TEST(PackDirectory, ListsNestedFilesOnly) {
  kit::TempFolder dir;
  fs::create_directories(dir / "pack" / "sub" / "deep");
  fs::create_directories(dir / "pack" / "empty");
  kit::write_file(dir / "pack" / "a.png", "a");
  kit::write_file(dir / "pack" / "sub" / "deep" / "b.dds", "bb");
  render::FileSystemDirectory d(dir / "pack");
  EXPECT_EQ(listing(d), (std::set<std::string>{"a.png", "sub/deep/b.dds"}));
  EXPECT_FALSE(d.exists(""));
  EXPECT_TRUE(d.exists("sub"));
  EXPECT_TRUE(d.exists("sub/deep/b.dds"));
  EXPECT_EQ(d.getSize("sub/deep/b.dds"), 2u);
  EXPECT_EQ(d.getSize("sub"), 0u);
  EXPECT_EQ(d.makeCanonical("sub/deep/b.dds"), "sub/deep/b.dds");
  EXPECT_EQ(d.makeCanonical("sub/deep/c.dds"), "");

  fs::create_directories(dir / "hollow" / "x" / "y");
  render::FileSystemDirectory hollow(dir / "hollow");
  EXPECT_TRUE(hollow.begin()->equals(*hollow.end()));
}

TEST(PackDirectory, LoadWantsExactlyTheFilesBytes) {
  kit::TempFolder dir;
  kit::write_file(dir / "new.png", "new");
  kit::write_file(dir / "huge.dds", "");
  render::FileSystemDirectory d(dir.path());
  fs::resize_file(dir / "huge.dds", 0);
  fs::resize_file(dir / "huge.dds", render::packFileSizeLimit + 1);  // sparse: no disk is used
  testing::internal::CaptureStderr();
  EXPECT_EQ(d.getSize("huge.dds"), 0u);
  EXPECT_EQ(loaded(d, "huge.dds", 3), "<failed>");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("more than the " + std::to_string(render::packFileSizeLimit)),
            std::string::npos);
  // A reused buffer sized for an older, longer file must not pass as this one.
  EXPECT_EQ(loaded(d, "new.png", 6, 'o'), "<failed>");
  EXPECT_EQ(loaded(d, "new.png", 2), "<failed>");
  EXPECT_EQ(loaded(d, "new.png", 3), "new");
  EXPECT_EQ(loaded(d, "sub", 3), "<failed>");
  EXPECT_EQ(loaded(d, "gone.png", 3), "<failed>");
}

TEST(PackDirectory, NoPathLeavesThePack) {
  kit::TempFolder dir;
  fs::create_directories(dir / "pack" / "sub");
  kit::write_file(dir / "outside.png", "secret");
  kit::write_file(dir / "pack" / "in.png", "in");
  fs::create_symlink(dir / "outside.png", dir / "pack" / "link.png");
  fs::create_directory_symlink(dir.path(), dir / "pack" / "up");
  fs::create_symlink(dir / "pack" / "in.png", dir / "pack" / "sub" / "alias.png");
  render::FileSystemDirectory d(dir / "pack");
  for (const std::string& path : std::vector<std::string>{"../outside.png", "sub/../../outside.png", (dir / "outside.png").string(),
                                 "link.png", "up/outside.png", "..\\outside.png"}) {
    EXPECT_FALSE(d.exists(path)) << path;
    EXPECT_EQ(d.getSize(path), 0u) << path;
    EXPECT_EQ(loaded(d, path, 6), "<failed>") << path;
    EXPECT_EQ(d.makeCanonical(path), "") << path;
  }
  // A link that stays inside is the file it names.
  EXPECT_EQ(d.makeCanonical("sub/alias.png"), "in.png");
  EXPECT_EQ(listing(d), (std::set<std::string>{"in.png"}));
}

}  // namespace

namespace {
// As deep as a pack's database is read: a file in every folder of a chain
// 40 deep lists those of the top 32 folders, with one line for the rest.
// Names are looked up in what one whole walk saw: a file made after it is
// unknown to the load that walked, and a name the walk did not see goes to
// the disk only when something lay beyond the walk (here a link to a
// folder) or the name is spelled otherwise than a listing gives it.
TEST(PackDirectory, NamesAreLookedUpInTheLastWholeListing) {
  for (const bool complete : {true, false}) {
    SCOPED_TRACE(complete ? "a whole listing" : "a listing with a linked folder");
    kit::TempFolder dir;
    fs::create_directories(dir / "pack" / "a");
    kit::write_file(dir / "pack" / "a" / "x.png", "x");
    fs::create_symlink("a/x.png", dir / "pack" / "l.png");
    if (!complete) fs::create_directory_symlink("a", dir / "pack" / "linked");
    render::FileSystemDirectory folder(dir / "pack");
    EXPECT_EQ(listing(folder), std::set<std::string>({"a/x.png"}));
    kit::write_file(dir / "pack" / "new.png", "n");
    kit::write_file(dir / "pack" / "a" / "late.png", "n");
    // Only what lies behind the link is looked for on disk: a name anywhere
    // else is answered by the listing, however many rows ask.
    const std::pair<const char*, std::string> names[] = {
        {"a/x.png", "a/x.png"},
        {"l.png", "a/x.png"},
        {"a", "a"},
        {"a/./x.png", "a/x.png"},
        {"missing.png", ""},
        {"new.png", ""},
        {"a/late.png", ""},
        {"linked/late.png", complete ? "" : "a/late.png"},
    };
    for (const auto& [name, canonical] : names) {
      EXPECT_EQ(folder.makeCanonical(name), canonical) << name;
      EXPECT_EQ(folder.exists(name), !canonical.empty()) << name;
    }
  }
  // Lookups before any listing make one.
  kit::TempFolder dir;
  kit::write_file(dir / "b.png", "b");
  render::FileSystemDirectory folder(dir.path());
  EXPECT_EQ(folder.makeCanonical("b.png"), "b.png");
  kit::write_file(dir / "c.png", "c");
  EXPECT_FALSE(folder.exists("c.png"));
}

TEST(PackDirectory, ListsThirtyTwoLevelsDeepWithOneLineForTheRest) {
  kit::TempFolder dir;
  fs::path folder = dir / "pack";
  std::set<std::string> expected;
  std::string relative;
  for (int level = 0; level < 40; level++) {
    fs::create_directories(folder);
    kit::write_file(folder / "f.png", "f");
    if (level < render::packNestingLimit) expected.insert(relative + "f.png");
    folder /= "d";
    relative += "d/";
  }
  render::FileSystemDirectory d(dir / "pack");
  for (int pass = 0; pass < 2; pass++) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(listing(d), expected);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("folders nested deeper than 32 levels left out"), std::string::npos) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  }
  // Past the cut names go to the disk; anywhere else the listing answers.
  kit::write_file(dir / "pack" / "late.png", "l");
  EXPECT_FALSE(d.exists("late.png"));
  EXPECT_TRUE(d.exists(relative.substr(0, relative.size() - 2) + "f.png"));
}

// A folder named like an image is no image: the file of the next extension
// is the one a row finds.
TEST(PackDirectory, AFolderNamedLikeAnImageIsNoFile) {
  kit::TempFolder dir;
  fs::create_directories(dir / "pack" / "d.dds");
  kit::write_file(dir / "pack" / "d.png", "p");
  render::FileSystemDirectory folder(dir / "pack");
  EXPECT_TRUE(folder.exists("d.dds"));
  EXPECT_FALSE(folder.isFile("d.dds"));
  EXPECT_TRUE(folder.isFile("d.png"));
  render::TextureDatabase db;
  db.textures.push_back({"d", {render::formatTextureHash(0xD), ""}});
  render::ResolvedMap resolved;
  db.resolvePaths(folder, 0, resolved, nullptr);
  ASSERT_TRUE(resolved.contains(0xD));
  EXPECT_EQ(resolved.at(0xD).path, "d.png");
}

TEST(PackDirectory, LinkLoopsAndLongNamesAreAbsentWithALine) {
  kit::TempFolder dir;
  fs::create_directories(dir / "pack" / "sub");
  kit::write_file(dir / "pack" / "a.png", "a");
  kit::write_file(dir / "pack" / "sub" / "b.png", "b");
  fs::create_symlink("self.png", dir / "pack" / "self.png");
  fs::create_symlink("../sub", dir / "pack" / "sub" / "again");  // a folder loop the walk does not enter
  render::FileSystemDirectory d(dir / "pack");
  testing::internal::CaptureStderr();
  EXPECT_EQ(listing(d), (std::set<std::string>{"a.png", "sub/b.png"}));
  const std::string listed = testing::internal::GetCapturedStderr();
  EXPECT_NE(listed.find("file self.png cannot be read"), std::string::npos) << listed;
  const std::string tooLong(render::packPathLengthLimit + 1, 'x');
  for (const std::string& path : {std::string("self.png"), tooLong, std::string(300, 'y') + ".png"}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(d.exists(path));
    EXPECT_EQ(d.getSize(path), 0u);
    EXPECT_EQ(loaded(d, path, 1), "<failed>");
    EXPECT_EQ(d.makeCanonical(path), "");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Texture pack "), std::string::npos) << path.size();
  }
}
}  // namespace

namespace {
// Whitespace outside strings folded to one space, strings as they stand,
// whatever size the pieces the text comes in and wherever an escape falls
// among a string's bytes.
TEST(JsonText, FoldsWhitespaceOutsideStringsOnlyInPiecesOfAnySize) {
  for (std::size_t length = 32; length < 40; length++) {
    const std::string name(length, 'n');
    const struct {
      std::string text, kept;
    } cases[] = {
        {"{\n\t\"a  b\" :  [1,\r\n 2]  }", "{ \"a  b\" : [1, 2] }"},
        {"[\"" + name + "\\\"  \\\\\"  ,\n\n\"" + name + "\t\t\"]", "[\"" + name + "\\\"  \\\\\" , \"" + name + "\t\t\"]"},
        {"[\"" + name + "\\\\\\\"   " + name + "\"   ]", "[\"" + name + "\\\\\\\"   " + name + "\" ]"},
    };
    for (const auto& c : cases)
      for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{13}, c.text.size()}) {
        render::JsonTextFilter filter;
        std::string kept;
        for (std::size_t at = 0; at < c.text.size(); at += piece) {
          std::string part = c.text.substr(at, piece);
          const char* why = nullptr;
          part.resize(filter.filter(reinterpret_cast<std::uint8_t*>(part.data()), part.size(), why));
          EXPECT_EQ(why, nullptr);
          kept += part;
        }
        EXPECT_EQ(kept, c.kept) << c.text << " in pieces of " << piece;
      }
  }
}
}  // namespace
