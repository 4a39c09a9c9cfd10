/*
 * Helpers that change process or disk state for one test. The guard classes make their change in
 * the constructor and undo it in the destructor, so guards declared later unwind first. Cleanup
 * passes an error_code, so a failed removal or folder change never throws from a destructor.
 */
#include "kit/temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace kit {
TempFolder::TempFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zvk-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in tmpl's own buffer, so path_ can be taken only afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

EnvOverride::EnvOverride(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before setenv, which may invalidate getenv's pointer. old_ stays empty for an unset
  // variable, as distinct from one set to "".
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

EnvOverride::~EnvOverride() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

WorkingFolder::WorkingFolder(const std::filesystem::path& p) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(p);
}
WorkingFolder::~WorkingFolder() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

const char* name_of(NonFile kind) { return kind == NonFile::Folder ? "a folder" : "a named pipe"; }

void place_non_file(const std::filesystem::path& p, NonFile kind) {
  std::error_code ec;
  // mkfifo fails on a path that exists, so p is cleared first.
  std::filesystem::remove_all(p, ec);
  if (kind == NonFile::Folder) {
    std::filesystem::create_directories(p / "inside");
    write_file(p / "inside" / "note.txt", "not a settings file");
  } else {
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0) << p;
  }
}
}  // namespace kit
