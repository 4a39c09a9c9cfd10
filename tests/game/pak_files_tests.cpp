// The .mpk files in a temporary data folder: where they lie, how an open
// reads and repairs them, how a change reaches them, and what a failed save
// leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "kit/io_counts.h"
#include "kit/planted.h"
#include "kit/resident_peak.h"
#include "kit/temp_folder.h"
#include "pak_world.h"
#include "runtime/config/safe_write.h"

using namespace pak_world;

namespace {
class PakFiles : public ::testing::Test {
 protected:
  PakWorld w;

  static std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
  static std::string text(const pak::PakImage& image) { return {image.begin(), image.end()}; }
  void put_file(const std::string& bytes, int port = 0) {
    std::filesystem::create_directories(w.file(port).parent_path());
    kit::write_file(w.file(port), bytes);
  }
  // Opens with standard error captured; answers what was printed.
  std::string open_printing(std::uint32_t port = 0) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(w.open(port), 0);
    return testing::internal::GetCapturedStderr();
  }
  // A pak holding one written note, as a file's bytes.
  std::vector<std::uint8_t> pak_with_note() {
    EXPECT_EQ(w.open(3), 0);
    EXPECT_EQ(w.create("KEEP", 256, 3), 0);
    EXPECT_EQ(w.write(0, 0, pak_world::counting(256, 9), 3), 0);
    const pak::PakImage image = pak::image_copy(3);
    return {image.begin(), image.end()};
  }
};
}  // namespace

TEST_F(PakFiles, OneFilePerPortBesideTheSaveFile) {
  const std::filesystem::path saves = w.game.settings.folder / "saves";
  for (int port = 0; port < 4; ++port)
    EXPECT_EQ(w.file(port), saves / ("zvk.n64.us.1.0_pak" + std::to_string(port + 1) + ".mpk")) << port;
  EXPECT_TRUE(pak::pak_file_path(4).empty());
  EXPECT_TRUE(pak::pak_file_path(-1).empty());
  // A save file chosen later (a mod's own saves): the paks follow it, named
  // after everything but its last extension.
  runtime::switch_save_file("mods/x", "my.game");
  EXPECT_EQ(pak::pak_file_path(2), saves / "mods" / "x" / "my.game_pak3.mpk");
}

TEST_F(PakFiles, MissingFileOpensBlankSilently) {
  EXPECT_EQ(open_printing(), "");
  EXPECT_EQ(text(pak::image_copy(0)), text(blank_bytes()));
  EXPECT_FALSE(std::filesystem::exists(w.file(0))) << "an open writes nothing";
}

TEST_F(PakFiles, LongFileOpensAsItsFirst32KiB) {
  std::vector<std::uint8_t> bytes = pak_with_note();
  bytes.resize(40000, 0xCC);
  put_file(text(bytes));
  EXPECT_EQ(open_printing(), "");
  bytes.resize(32768);
  EXPECT_EQ(text(pak::image_copy(0)), text(bytes));
}

TEST_F(PakFiles, ShortFilePrintsItsLineAndOpensBlank) {
  std::vector<std::uint8_t> bytes = pak_with_note();
  bytes.resize(32767);
  put_file(text(bytes));
  const std::string path = w.file(0).string();
  EXPECT_EQ(open_printing(),
            "Controller Pak file " + path + " is shorter than 32 KB; using a freshly formatted pak instead.\n");
  EXPECT_EQ(text(pak::image_copy(0)), text(blank_bytes()));
}

// A short file beside a whole backup (a copy cut short by a full disk or
// another program) loses nothing: the backup is the pak, and it stays the
// backup until a whole file has replaced the short one.
TEST_F(PakFiles, AShortFileBesideAWholeBackupKeepsTheNoteInBothFiles) {
  const std::vector<std::uint8_t> with_note = pak_with_note();
  const std::filesystem::path bak = runtime::bak_path(w.file(0));
  for (std::size_t size : {0u, 1u, 1000u, 32767u}) {
    SCOPED_TRACE(size);
    put_file(text(with_note).substr(0, size));
    kit::write_file(bak, text(with_note));
    EXPECT_EQ(open_printing(), "Controller Pak file " + w.file(0).string() +
                                   " is shorter than 32 KB; using its backup " + bak.string() + " instead.\n");
    EXPECT_EQ(text(pak::image_copy(0)), text(with_note));

    testing::internal::CaptureStderr();
    ASSERT_EQ(w.create("MORE", 32), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[ZVK] " + w.file(0).string() + " is " + std::to_string(size) +
                  " bytes, less than a whole copy: " + bak.string() + " keeps the last whole one\n");
    EXPECT_EQ(kit::read_file(bak), text(with_note)) << "the short file never became the backup";
    const std::string with_both = kit::read_file(w.file(0));
    ASSERT_EQ(w.open(0), 0);
    EXPECT_EQ(w.find("KEEP"), 0);
    EXPECT_EQ(w.find("MORE"), 0);

    // The next change: the whole file before it is the backup now.
    ASSERT_EQ(w.remove("MORE"), 0);
    EXPECT_EQ(kit::read_file(bak), with_both);
    ASSERT_EQ(w.open(0), 0);
    EXPECT_EQ(w.find("KEEP"), 0);
    EXPECT_TRUE(shown_errors().empty());
  }
}

// Files of the right size that are no pak. Beside a whole backup the
// backup is the pak, with one line, and it stays the backup at the next
// change, as for a short file; alone, such a file opens blank with a line
// (every page of it would read as taken). A pak whose only fault is its id
// blocks is a pak: paks formatted elsewhere may carry other checksums.
namespace {
struct NoPak {
  const char* what;
  std::string bytes;
};
std::vector<NoPak> files_that_are_no_pak(const std::string& with_note) {
  std::mt19937 random(7);
  std::string noise(32768, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string start_zeroed = with_note;
  std::fill_n(start_zeroed.begin(), 4096, '\0');
  return {{"random bytes", noise},
          {"all 0xFF", std::string(32768, '\xFF')},
          {"all zeros", std::string(32768, '\0')},
          {"a pak with its first 4 KiB zeroed", start_zeroed}};
}
}  // namespace

TEST_F(PakFiles, AFileOfTheRightSizeThatIsNoPakBesideAWholeBackupOpensTheBackup) {
  const std::string with_note = text(pak_with_note());
  const std::filesystem::path bak = runtime::bak_path(w.file(0));
  for (const NoPak& c : files_that_are_no_pak(with_note)) {
    SCOPED_TRACE(c.what);
    put_file(c.bytes);
    kit::write_file(bak, with_note);
    EXPECT_EQ(open_printing(), "Controller Pak file " + w.file(0).string() +
                                   " is not a Controller Pak image; using its backup " + bak.string() + " instead.\n");
    EXPECT_EQ(text(pak::image_copy(0)), with_note);
    EXPECT_EQ(w.find("KEEP"), 0);

    testing::internal::CaptureStderr();
    ASSERT_EQ(w.create("MORE", 32), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[ZVK] " + w.file(0).string() + " is damaged: " + bak.string() + " keeps the last whole copy\n");
    EXPECT_EQ(kit::read_file(bak), with_note) << "the damaged file never became the backup";
    ASSERT_EQ(w.open(0), 0);
    EXPECT_EQ(w.find("KEEP"), 0);
    EXPECT_EQ(w.find("MORE"), 0);
  }
}

TEST_F(PakFiles, AFileOfTheRightSizeThatIsNoPakAloneOpensBlankWithALine) {
  const std::string with_note = text(pak_with_note());
  for (const NoPak& c : files_that_are_no_pak(with_note)) {
    SCOPED_TRACE(c.what);
    put_file(c.bytes);
    EXPECT_EQ(open_printing(), "Controller Pak file " + w.file(0).string() +
                                   " is not a Controller Pak image; using a freshly formatted pak instead.\n");
    EXPECT_EQ(text(pak::image_copy(0)), text(blank_bytes()));
    EXPECT_EQ(kit::read_file(w.file(0)), c.bytes) << "the file waits for the next change";
  }
  // Its id blocks zeroed, the pak is still the pak, silently.
  std::string headless = with_note;
  std::fill(headless.begin() + 0x20, headless.begin() + 0x100, '\0');
  put_file(headless);
  EXPECT_EQ(open_printing(), "");
  EXPECT_EQ(w.find("KEEP"), 0);
}

// A note saved with a pipe, a folder or a link at the pak's staged name:
// the game thread (which holds the pak lock) never waits on it, and nothing
// goes where a link leads.
TEST_F(PakFiles, WhatStandsAtTheStagedNameIsNeitherWaitedOnNorWrittenThrough) {
  ASSERT_EQ(w.open(0), 0);
  std::filesystem::create_directories(w.file(0).parent_path());
  int note = 0;
  kit::check_planted_kinds(
      runtime::temp_output_path(w.file(0)), kit::Whose::Program, w.file(0).string(),
      [&] { return w.create("N" + std::to_string(note), 32) == 0 && failed_writes().empty(); },
      [&](kit::Planted kind, const kit::ChildRun&) {
        EXPECT_FALSE(std::filesystem::is_symlink(w.file(0)));
        ASSERT_EQ(w.open(0), 0);
        EXPECT_EQ(w.find("N" + std::to_string(note)), kind == kit::Planted::Folder ? 5 : 0);
        ++note;
      });
}

// A huge file in the pak's place (1 GiB, sparse) is neither read by the open
// nor copied by the next write: it goes, with a line each time, and the
// backup stays the pak it was.
TEST_F(PakFiles, AHugeFileInThePaksPlaceIsNeverReadOrCopied) {
  const std::vector<std::uint8_t> with_note = pak_with_note();
  const std::filesystem::path bak = runtime::bak_path(w.file(0));
  put_file("");
  std::filesystem::resize_file(w.file(0), std::uintmax_t{1} << 30);
  kit::write_file(bak, text(with_note));
  const kit::ResidentPeak peak;
  const kit::IoSince io;
  testing::internal::CaptureStderr();
  ASSERT_EQ(w.open(0), 0);
  ASSERT_EQ(w.create("MORE", 32), 0);
  const std::uint64_t read = io.read(), written = io.written();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ZVK] Not reading " + w.file(0).string() +
                ": it's 1073741824 bytes, far more than such a file holds\n"
                "[ZVK] " + w.file(0).string() + " is 1073741824 bytes, more than such a file holds: it is not kept "
                "as a backup\n");
  EXPECT_LT(read, std::uint64_t{1} << 20);
  EXPECT_LT(written, std::uint64_t{1} << 20);
  EXPECT_LT(peak.growth(), kit::kResidentCostPerByte * (std::uint64_t{32} << 20));
  EXPECT_EQ(std::filesystem::file_size(w.file(0)), 32768u);
  EXPECT_EQ(kit::read_file(bak), text(with_note));
  ASSERT_EQ(w.open(0), 0);
  EXPECT_EQ(w.find("KEEP"), 0);
  EXPECT_EQ(w.find("MORE"), 0);
}

// Never opened (a named pipe would hang the game): one line, then the
// backup or a blank pak, as for a missing file.
TEST_F(PakFiles, SomethingOtherThanAFileInThePaksPlaceIsRefusedInOneLine) {
  const std::vector<std::uint8_t> with_note = pak_with_note();
  std::filesystem::create_directories(w.file(0).parent_path());
  for (kit::NonFile kind : kit::kNonFiles) {
    for (bool with_backup : {false, true}) {
      SCOPED_TRACE(std::string(kit::name_of(kind)) + (with_backup ? ", with a backup" : ""));
      kit::place_non_file(w.file(0), kind);
      std::filesystem::remove(runtime::bak_path(w.file(0)));
      if (with_backup) kit::write_file(runtime::bak_path(w.file(0)), text(with_note));
      EXPECT_EQ(open_printing(),
                "[ZVK] Not reading " + w.file(0).string() + ": it's " + kit::name_of(kind) + ", not a file\n");
      EXPECT_EQ(text(pak::image_copy(0)), with_backup ? text(with_note) : text(blank_bytes()));
    }
  }
}

TEST_F(PakFiles, DamagedPageTablesAreRepairedOnOpen) {
  const std::vector<std::uint8_t> good = pak_with_note();
  // Page 1 damaged, page 2 whole: page 2's table, silently.
  std::vector<std::uint8_t> bytes = good;
  bytes[0x100 + 5 * 2 + 1] = 0x03;  // the note's page, marked free
  put_file(text(bytes));
  EXPECT_EQ(open_printing(), "");
  EXPECT_EQ(text(pak::image_copy(0)), text(good));
  EXPECT_EQ(w.read(0, 0, 256), 0);
  EXPECT_EQ(w.buffer(256), pak_world::counting(256, 9));

  // Both damaged: the line, and page 1 kept with a fresh checksum, copied to page 2.
  bytes[0x200 + 1] ^= 0x40;
  bytes[0x100] = 0x77;
  put_file(text(bytes));
  EXPECT_EQ(open_printing(), "Controller Pak file " + w.file(0).string() + " has a bad inode checksum; repairing it.\n");
  const pak::PakImage image = pak::image_copy(0);
  EXPECT_EQ(image[0x100], 0);
  EXPECT_TRUE(pak::page_table_valid(image, pak::kPageTableOffset));
  EXPECT_EQ(std::memcmp(image.data() + 0x100, image.data() + 0x200, 256), 0);
  EXPECT_EQ(pak::page_entry(image, 5), 0x0003);
  EXPECT_EQ(kit::read_file(w.file(0)), text(bytes)) << "the file waits for the next change";
}

TEST_F(PakFiles, EveryOpenRereadsTheFileAndFallsBackToItsBackup) {
  ASSERT_EQ(w.open(0), 0);
  ASSERT_EQ(w.create("A", 32), 0);
  const std::string with_a = kit::read_file(w.file(0));
  put_file(text(blank_bytes()));
  ASSERT_EQ(w.open(0), 0);
  EXPECT_EQ(w.find("A"), 5) << "the file changed behind the game's back";
  std::filesystem::rename(w.file(0), runtime::bak_path(w.file(0)));
  kit::write_file(runtime::bak_path(w.file(0)), with_a);
  ASSERT_EQ(w.open(0), 0);
  EXPECT_EQ(w.find("A"), 0);
}

TEST_F(PakFiles, AChangeIsWrittenSafelyAndKeepsThePreviousFile) {
  ASSERT_EQ(w.open(0), 0);
  ASSERT_EQ(w.create("A", 32), 0);
  const std::filesystem::path file = w.game.settings.folder / "saves" / "zvk.n64.us.1.0_pak1.mpk";
  ASSERT_TRUE(std::filesystem::exists(file));
  const std::string first = kit::read_file(file);
  EXPECT_EQ(first, text(pak::image_copy(0)));
  ASSERT_EQ(w.write(0, 0, pak_world::counting(32)), 0);
  EXPECT_EQ(kit::read_file(file), text(pak::image_copy(0)));
  EXPECT_EQ(kit::read_file(runtime::bak_path(file)), first);
  EXPECT_FALSE(std::filesystem::exists(runtime::temp_output_path(file)));
  // Reads write nothing.
  const auto written = std::filesystem::last_write_time(file);
  ASSERT_EQ(w.read(0, 0, 32), 0);
  EXPECT_EQ(std::filesystem::last_write_time(file), written);
  EXPECT_TRUE(shown_errors().empty());
}

TEST_F(PakFiles, AFailedSaveKeepsTheChangeInMemoryUntilASaveSucceeds) {
  ASSERT_EQ(w.open(0), 0);
  // A folder where the file belongs: the rename fails, also for root.
  std::filesystem::create_directories(w.file(0) / "in_the_way");
  ASSERT_EQ(w.create("A", 32), 0) << "the game is told the note is kept";
  ASSERT_EQ(failed_writes().size(), 1u) << "the player is told";
  EXPECT_EQ(failed_writes()[0], std::make_pair(w.file(0), EISDIR));
  EXPECT_TRUE(shown_errors().empty()) << "no box holds the game thread";
  EXPECT_FALSE(std::filesystem::exists(runtime::temp_output_path(w.file(0))));
  ASSERT_EQ(w.open(0), 0);
  EXPECT_EQ(w.find("A"), 0) << "the next open keeps the change";
  ASSERT_EQ(w.create("B", 32), 0);
  EXPECT_EQ(failed_writes().size(), 2u) << "the next change saves again";
  std::filesystem::remove_all(w.file(0));
  ASSERT_EQ(w.create("C", 32), 0);
  EXPECT_EQ(failed_writes().size(), 2u);
  ASSERT_EQ(w.open(0), 0);  // from the file again
  for (const char* name : {"A", "B", "C"}) EXPECT_EQ(w.find(name), 0) << name;
}

TEST_F(PakFiles, ANoteWrittenNowReadsBackAtTheNextStart) {
  ASSERT_EQ(w.open(1), 0);
  ASSERT_EQ(w.create("SAVE", 1000, 1), 0);
  const std::vector<std::uint8_t> bytes = pak_world::counting(992, 3);
  ASSERT_EQ(w.write(0, 0, bytes, 1), 0);
  pak::reset_for_tests();
  w.memory().write_bytes(kBuffer, std::vector<std::uint8_t>(992, 0));
  ASSERT_EQ(w.open(1), 0);
  ASSERT_EQ(w.find("SAVE", 1), 0);
  ASSERT_EQ(w.read(static_cast<std::uint32_t>(w.out()), 0, 992, 1), 0);
  EXPECT_EQ(w.buffer(992), bytes);
  EXPECT_FALSE(std::filesystem::exists(w.file(0))) << "each port has its own file";
}
