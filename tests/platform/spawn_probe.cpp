// Started by the spawn tests: writes what it was given to the file named by
// its first argument, one item a line: "arg:<text>" for each further
// argument, "env:<value>" for ZVK_PROBE_KEEP and ZVK_PROBE_DROP when set,
// "fd:<n>" for each open descriptor above 2.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Descriptors are counted before the output file takes one.
  int open_fds[64];
  int n = 0;
  for (int fd = 3; fd < 256 && n < 64; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) open_fds[n++] = fd;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 3;
  for (int i = 2; i < argc; ++i) std::fprintf(out, "arg:%s\n", argv[i]);
  for (const char* name : {"ZVK_PROBE_KEEP", "ZVK_PROBE_DROP"}) {
    if (const char* v = std::getenv(name)) std::fprintf(out, "env:%s=%s\n", name, v);
  }
  for (int i = 0; i < n; ++i) std::fprintf(out, "fd:%d\n", open_fds[i]);
  std::fclose(out);
  return 0;
}
