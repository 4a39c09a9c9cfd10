#pragma once
// The bytes this process has moved through read and write calls so far
// (every file, pipe and socket), for tests that must show a huge file was
// never read or copied.
#include <cstdint>
#include <fstream>
#include <string>

namespace kit {
struct IoCounts {
  std::uint64_t read = 0, written = 0;
};

inline IoCounts io_counts() {
  IoCounts c;
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") c.read = value;
    if (key == "wchar:") c.written = value;
  }
  return c;
}

// Construct before the case; read() and written() after it.
class IoSince {
 public:
  IoSince() : start_(io_counts()) {}
  std::uint64_t read() const { return io_counts().read - start_.read; }
  std::uint64_t written() const { return io_counts().written - start_.written; }

 private:
  IoCounts start_;
};
}  // namespace kit
