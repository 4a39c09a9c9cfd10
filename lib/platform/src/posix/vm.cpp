#include "platform/vm.h"

#include <sys/mman.h>
#include <unistd.h>

namespace platform::vm {
std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

void* reserve(std::size_t size) {
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool protect(void* address, std::size_t size, unsigned access) {
  int prot = PROT_NONE;
  if (access & Read) prot |= PROT_READ;
  if (access & Write) prot |= PROT_WRITE | PROT_READ;
  if (access & Execute) prot |= PROT_EXEC;
  return mprotect(address, size, prot) == 0;
}

bool release(void* address, std::size_t size) { return munmap(address, size) == 0; }
}  // namespace platform::vm
