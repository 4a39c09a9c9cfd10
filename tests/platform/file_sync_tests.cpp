/*
 * Checks that files and folders sync, that a missing file fails with an error number, and that a
 * plain file is refused as a folder.
 */
#include "platform/file_sync.h"

#include <gtest/gtest.h>

#include "kit/temp_folder.h"

TEST(FileSync, SyncsFilesAndFoldersAndReportsMissingOnes) {
  kit::TempFolder tmp;
  kit::write_file(tmp / "a.txt", "x");
  EXPECT_TRUE(platform::fs::sync_file(tmp / "a.txt"));
  EXPECT_TRUE(platform::fs::sync_folder(tmp.path()));
  int err = 0;
  EXPECT_FALSE(platform::fs::sync_file(tmp / "none.txt", &err));
  EXPECT_NE(err, 0);
  EXPECT_FALSE(platform::fs::sync_folder(tmp / "a.txt"));
}
