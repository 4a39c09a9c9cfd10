/*
 * Checks how a path is classified and how an open file is read, using real file system objects in
 * a temporary folder. The first test walks a table: each row makes its object, then file_status(),
 * refusal_text() and InputFile::open() must agree on what it is. The second keeps one InputFile
 * across a replacement, growth, a shrink and a move, to pin down that reads follow the size found
 * at open.
 */
#include "platform/input_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "kit/temp_folder.h"

namespace fs = std::filesystem;
using platform::fs::FileKind;

// The rows run in table order and share one folder: the link row and the "below a file" row both
// rely on the f that the first row wrote. Links are followed, so the link reports its target's 5
// bytes.
TEST(InputFile, StatusNamesWhatIsAtThePathWithoutOpeningIt) {
  kit::TempFolder tmp;
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct Case {
    const char* what;
    std::function<fs::path()> make;
    FileKind kind;
    std::int64_t size;
    const char* refusal;
  } cases[] = {
      {"a file", [&] { kit::write_file(tmp / "f", "12345"); return tmp / "f"; }, FileKind::Regular, 5, "it's a file"},
      {"a link to a file", [&] { fs::create_symlink(tmp / "f", tmp / "l"); return tmp / "l"; }, FileKind::Regular, 5,
       "it's a file"},
      {"a folder", [&] { return tmp.path(); }, FileKind::Folder, 0, "it's a folder, not a file"},
      {"a device", [] { return fs::path("/dev/null"); }, FileKind::Device, 0, "it's a device, not a file"},
      {"a named pipe", [&] { EXPECT_EQ(mkfifo((tmp / "p").c_str(), 0600), 0); return tmp / "p"; }, FileKind::Fifo, 0,
       "it's a named pipe, not a file"},
      {"a socket",
       [&] {
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         // The copy stops one byte short, so the zero-filled structure keeps its terminator.
         // bind() alone puts the socket in the folder; nothing has to listen.
         std::strncpy(a.sun_path, (tmp / "s").c_str(), sizeof a.sun_path - 1);
         EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
         return tmp / "s";
       },
       FileKind::Socket, 0, "it's a socket, not a file"},
      {"a link to nothing", [&] { fs::create_symlink(tmp / "gone", tmp / "d"); return tmp / "d"; },
       FileKind::BrokenLink, 0, "it's a link to nothing, not a file"},
      {"a loop", [&] { fs::create_symlink(tmp / "o", tmp / "o"); return tmp / "o"; }, FileKind::LinkLoop, 0,
       "it's a loop of links, not a file"},
      {"nothing", [&] { return tmp / "none"; }, FileKind::Missing, 0, "there is no such file"},
      {"below a file", [&] { return tmp / "f" / "x"; }, FileKind::Missing, 0, "there is no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = c.make();
    const platform::fs::FileStatus s = platform::fs::file_status(p);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.size, c.size);
    EXPECT_EQ(platform::fs::refusal_text(s), c.refusal);
    platform::fs::InputFile in;
    EXPECT_EQ(in.open(p), c.kind == FileKind::Regular);  // returns at once for the pipe: nobody writes it
    // A refused open still records the kind, so a caller can explain the refusal without a second
    // lookup.
    EXPECT_EQ(in.status().kind, c.kind);
  }
  close(sock);
}

TEST(InputFile, ReadsTheSizeFoundAtOpenAndCallsAShrunkFileAnError) {
  kit::TempFolder tmp;
  kit::write_file(tmp / "f", "abcdef");
  platform::fs::InputFile in;
  ASSERT_TRUE(in.open(tmp / "f"));
  kit::write_file(tmp / "f.more", "abcdefGROWN");
  fs::rename(tmp / "f.more", tmp / "f");  // a new file under the name: the open one is read
  std::string buf(8, '.');
  ASSERT_TRUE(in.read_all(std::as_writable_bytes(std::span(buf))));
  EXPECT_EQ(buf, "abcdef..");  // cut at the size found; the rest of the buffer untouched

  ASSERT_TRUE(in.open(tmp / "f"));
  EXPECT_EQ(in.size(), 11);
  { std::ofstream(tmp / "f", std::ios::app) << "LONGER"; }
  // The file now holds 17 bytes and the buffer takes 20, so reading to the end would show LONGER;
  // only the 11 found at open arrive.
  std::string grown(20, '.');
  ASSERT_TRUE(in.read_all(std::as_writable_bytes(std::span(grown))));
  EXPECT_EQ(grown, "abcdefGROWN.........");

  fs::resize_file(tmp / "f", 4);
  std::string shrunk(11, '.');
  // Only 4 of the 11 expected bytes are left. That is a failure without a system error, hence
  // error() of 0 below.
  EXPECT_FALSE(in.read_all(std::as_writable_bytes(std::span(shrunk))));
  EXPECT_EQ(in.error(), 0);

  platform::fs::InputFile moved = std::move(in);
  // The moved-from object has no file to read, and unlike the shrunk file it does report a nonzero
  // error.
  EXPECT_FALSE(in.read_all(std::as_writable_bytes(std::span(shrunk))));
  EXPECT_NE(in.error(), 0);
}
