// Reading a mod's entries from a zip file, the same zip in memory and a
// folder; opening a mod's native library.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "kit/build_path.h"
#include "kit/temp_folder.h"
#include "mod_fixtures.h"
#include "runtime/mod_file_handle.h"

namespace {

namespace fs = std::filesystem;
namespace mods = runtime::mods;
using mods::ModOpenError;
using mods_kit::ZipEntry;

// Kept in capitals so that searching the archive's bytes finds this payload and not the entry's
// lower-case name.
const std::string kBroken = "BROKEN-ENTRY-PAYLOAD";

// Counts this process's open descriptors. The iterator's own descriptor is among them, so only the
// difference between two counts has a meaning.
int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Offers nearly the same mod through three handles, so one table of names can be checked against
// each. The archive bytes are declared before the handles and so outlive them.
class ModFileHandles : public ::testing::Test {
 protected:
  kit::TempFolder folder;
  fs::path zip_path = folder / "mod.zmod";
  fs::path loose = folder / "loose";
  std::vector<std::uint8_t> bytes;
  std::unique_ptr<mods::ModFileHandle> from_file, from_memory, from_folder;

  void SetUp() override {
    bytes = mods_kit::zip_bytes({
        {"mod.json", "{\"id\": 1}"},
        {"sub/deep.txt", "deep", false, true},
        {"empty.bin", ""},
        {"folder/", "", true},
        {"broken.bin", kBroken},
    });
    // Damage the stored entry's data: its checksum no longer matches.
    auto at = std::search(bytes.begin(), bytes.end(), kBroken.begin(), kBroken.end());
    // The bit flipped next turns the payload's 'B' into 'b'. The length stays the same, so only
    // the checksum can tell that the data is wrong.
    ASSERT_NE(at, bytes.end());
    *at ^= 0x20;
    mods_kit::write_bytes(zip_path, bytes);

    fs::create_directories(loose / "sub");
    kit::write_file(loose / "mod.json", "{\"id\": 1}");
    kit::write_file(loose / "sub" / "deep.txt", "deep");
    kit::write_file(loose / "empty.bin", "");
    fs::create_directories(loose / "folder");
    // The link's target is a good file inside the mod, so a refusal can only be due to its being a
    // link.
    fs::create_symlink(loose / "mod.json", loose / "link.txt");
    // This file really exists one level above the mod's folder. Without it, the names with ".."
    // would be refused merely for being missing.
    kit::write_file(folder / "outside.txt", "outside");

    // Starting from an error means that each Good below must have been written by the constructor
    // or the factory.
    ModOpenError e1 = ModOpenError::FileError, e2 = e1, e3 = e1;
    from_file = std::make_unique<mods::ZipModFileHandle>(zip_path, e1);
    from_memory = std::make_unique<mods::ZipModFileHandle>(bytes, e2);
    from_folder = mods::make_loose_file_handle(loose, e3);
    ASSERT_EQ(e1, ModOpenError::Good);
    ASSERT_EQ(e2, ModOpenError::Good);
    ASSERT_EQ(e3, ModOpenError::Good);
  }
};

struct EntryCase {
  const char* name;
  std::optional<std::string> in_zip;     // both zip handles
  std::optional<std::string> in_folder;  // nullopt: not found
};

// Runs every name through every handle. A name that is not found must clear the flag and return no
// bytes, which separates it from empty.bin, found with no bytes.
TEST_F(ModFileHandles, EntriesAreReadWholeByTheirExactNameOrNotFound) {
  const EntryCase cases[] = {
      {"mod.json", "{\"id\": 1}", "{\"id\": 1}"},
      {"Mod.json", std::nullopt, std::nullopt},
      {"sub/deep.txt", "deep", "deep"},
      {"/sub/deep.txt", std::nullopt, std::nullopt},
      {"empty.bin", "", ""},
      {"folder", std::nullopt, std::nullopt},
      {"folder/", std::nullopt, std::nullopt},
      {"link.txt", std::nullopt, std::nullopt},
      {"broken.bin", std::nullopt, std::nullopt},
      {"missing", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      // A name never leads out of the mod's folder.
      {"../outside.txt", std::nullopt, std::nullopt},
      {"sub/../../outside.txt", std::nullopt, std::nullopt},
  };
  for (const EntryCase& c : cases) {
    struct Handle {
      const char* kind;
      mods::ModFileHandle* handle;
      const std::optional<std::string>& expected;
    };
    for (const Handle& h : {Handle{"zip file", from_file.get(), c.in_zip},
                            Handle{"zip in memory", from_memory.get(), c.in_zip},
                            Handle{"folder", from_folder.get(), c.in_folder}}) {
      // A read that forgot to set the flag would leave the wrong value here and fail, whichever
      // result is expected.
      bool found = !h.expected;  // the opposite of what is expected
      std::vector<std::uint8_t> got = h.handle->read_entry(c.name, found);
      EXPECT_EQ(found, h.expected.has_value()) << h.kind << ": " << c.name;
      EXPECT_EQ(mods_kit::text(got), h.expected.value_or("")) << h.kind << ": " << c.name;
      // For the damaged entry the two calls differ: has_entry only says that it is listed, while
      // read_entry also needs its data to be whole.
      if (c.name != std::string("broken.bin")) {
        EXPECT_EQ(h.handle->has_entry(c.name), h.expected.has_value()) << h.kind << ": " << c.name;
      }
    }
  }
  // A damaged entry is there, it just cannot be read whole.
  EXPECT_TRUE(from_file->has_entry("broken.bin"));
}

TEST(ModFileHandleErrors, AnEntryWhoseRecordedSizeIsHugeIsNotRead) {
  std::vector<std::uint8_t> bytes = mods_kit::zip_bytes({{"mod.json", std::string(4096, 'x'), false, true}});
  // The central directory's record of the uncompressed size (offset 24
  // after its signature) now claims 3.75 GiB.
  const std::uint8_t signature[] = {'P', 'K', 1, 2};
  // This signature marks central directory records; the local header before the data ends in 3, 4
  // instead. The size is little-endian, so 00 00 00 F0 reads as 0xF0000000.
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(signature), std::end(signature));
  ASSERT_NE(at, bytes.end());
  const std::uint8_t huge[] = {0x00, 0x00, 0x00, 0xF0};
  std::copy(std::begin(huge), std::end(huge), at + 24);
  ModOpenError e = ModOpenError::FileError;
  mods::ZipModFileHandle h(bytes, e);
  ASSERT_EQ(e, ModOpenError::Good);
  // The false size stops neither the opening nor the listing; only the read is refused, before the
  // claimed size can matter.
  EXPECT_TRUE(h.has_entry("mod.json"));
  bool found = true;
  EXPECT_TRUE(h.read_entry("mod.json", found).empty());
  EXPECT_FALSE(found);
}

TEST(ModFileHandleErrors, ConstructionReportsWhyTheModCannotBeRead) {
  kit::TempFolder folder;
  kit::write_file(folder / "not-a-zip.zmod", "this is not a zip archive at all");
  kit::write_file(folder / "file", "x");
  fs::create_directories(folder / "real");
  fs::create_directory_symlink(folder / "real", folder / "link");

  ModOpenError e = ModOpenError::Good;
  const int before = open_descriptors();
  {
    mods::ZipModFileHandle h(folder / "not-a-zip.zmod", e);
    EXPECT_EQ(e, ModOpenError::InvalidZip);
    EXPECT_EQ(h.archive(), nullptr);
    // Counted while the handle is still alive, so the constructor itself must have closed the
    // stream, not the destructor.
    EXPECT_EQ(open_descriptors(), before) << "the stream of a refused archive is closed";
  }
  {
    mods::ZipModFileHandle h(folder / "gone.zmod", e);
    EXPECT_EQ(e, ModOpenError::FileError);
  }
  // Begins like a zip's first local header but ends after six bytes, so a check of the opening
  // signature alone would let it through.
  const std::uint8_t junk[] = {'P', 'K', 3, 4, 0, 0};
  {
    mods::ZipModFileHandle h(std::span<const std::uint8_t>(junk), e);
    EXPECT_EQ(e, ModOpenError::InvalidZip);
    bool found = true;
    EXPECT_TRUE(h.read_entry("mod.json", found).empty());
    EXPECT_FALSE(found);
  }
  // Only the error is of interest, so the returned handle is dropped at once.
  mods::make_loose_file_handle(folder / "file", e);
  EXPECT_EQ(e, ModOpenError::NotAFileOrFolder);
  mods::make_loose_file_handle(folder / "link", e);
  EXPECT_EQ(e, ModOpenError::NotAFileOrFolder) << "a link to a folder is no folder";
  mods::make_loose_file_handle(folder / "vanished", e);
  EXPECT_EQ(e, ModOpenError::FileError);

  // An open archive keeps one stream until the handle goes.
  mods_kit::write_zip(folder / "ok.zmod", {{"mod.json", "{}"}});
  {
    mods::ZipModFileHandle h(folder / "ok.zmod", e);
    EXPECT_EQ(e, ModOpenError::Good);
    // One stream more than before the handle was made; the count after the block shows that
    // destroying the handle closes it.
    EXPECT_EQ(open_descriptors(), before + 1);
  }
  EXPECT_EQ(open_descriptors(), before);
}

// An archive is read through a stream of its file, never a mapping: one cut
// short while its handle is open fails the reads past its new end, and the
// program goes on.
TEST(ModFileHandleErrors, AnArchiveCutShortWhileOpenFailsItsReads) {
  kit::TempFolder folder;
  mods_kit::write_zip(folder / "cut.zmod", {{"mod.json", "{}"}, {"big.bin", std::string(1 << 20, 'b')}});
  ModOpenError e = ModOpenError::FileError;
  mods::ZipModFileHandle h(folder / "cut.zmod", e);
  ASSERT_EQ(e, ModOpenError::Good);
  bool found = false;
  // A good read before the cut shows that the later failure comes from the shortened file and not
  // from the archive.
  EXPECT_EQ(h.read_entry("mod.json", found).size(), 2u);
  EXPECT_TRUE(found);
  // big.bin holds 1 MiB of stored data, so most of it lies past the new end at 4096 bytes.
  fs::resize_file(folder / "cut.zmod", 4096);
  EXPECT_TRUE(h.read_entry("big.bin", found).empty());
  EXPECT_FALSE(found);
  EXPECT_FALSE(h.read_failure().empty());
}

TEST(NativeLibrary, ReadsTheDeclaredApiVersionAndMakesThePathAbsolute) {
  const fs::path lib = kit::build_path(ZVK_TEST_LIB_API_ZERO);
  mods::NativeLibrary zero(lib);
  ASSERT_TRUE(zero.handle.loaded()) << zero.handle.error();
  EXPECT_EQ(zero.api_version, 0) << "a declared 0 is not 'absent'";

  mods::NativeLibrary none(kit::build_path(ZVK_TEST_LIB_NO_API));
  ASSERT_TRUE(none.handle.loaded()) << none.handle.error();
  // -1 stands for a library that declares no version, so callers must not treat 0 the same way.
  EXPECT_EQ(none.api_version, -1);

  // The system loader looks up a bare file name in its search paths, not in the working folder.
  // The relative name below therefore loads only if it is made absolute first.
  kit::WorkingFolder here(lib.parent_path());
  mods::NativeLibrary relative(lib.filename());
  ASSERT_TRUE(relative.handle.loaded()) << relative.handle.error();
  EXPECT_EQ(relative.api_version, 0);

  mods::NativeLibrary missing(fs::path("no-such-library.so"));
  EXPECT_FALSE(missing.handle.loaded());
  // A library that could not be loaded also reports -1, so handle.loaded() is needed to tell it
  // from one without a version.
  EXPECT_EQ(missing.api_version, -1);
}

}  // namespace
