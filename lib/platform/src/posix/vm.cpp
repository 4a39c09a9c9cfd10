#include "platform/vm.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cstdint>
#include <cstring>

namespace platform::vm {
namespace {
// What our code pages are called in /proc/<pid>/maps.
[[maybe_unused]] constexpr char kCodeName[] = "zvk-code";
}  // namespace

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

void* reserve(std::size_t size) {
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool protect(void* address, std::size_t size, unsigned access) {
  if ((access & Write) && (access & Execute)) return false;
  int prot = PROT_NONE;
  if (access & Read) prot |= PROT_READ;
  if (access & Write) prot |= PROT_WRITE | PROT_READ;
  if (access & Execute) prot |= PROT_EXEC;
  return mprotect(address, size, prot) == 0;
}

CodeWriteScope::CodeWriteScope(void* address, std::size_t size) {
  const std::uintptr_t page = page_size();
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(address) + size + page - 1) & ~(page - 1);
  start_ = reinterpret_cast<void*>(first);
  size_ = end - first;
  // A copy of the pages in a memory file, mapped writable here; it replaces
  // the pages, read-execute, when the scope ends. The probe mapping shows
  // up front whether the system lets that file be executed.
  // ThreadSanitizer's mmap faults on a fixed mapping over the program's own
  // text (its shadow there is not writable), so its builds flip in place.
#if defined(__SANITIZE_THREAD__)
  const int fd = -1;
#else
  const int fd = memfd_create(kCodeName, MFD_CLOEXEC);
#endif
  if (fd >= 0) {
    void* view = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size_)) == 0) {
      void* probe = mmap(nullptr, size_, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
      if (probe != MAP_FAILED) {
        munmap(probe, size_);
        view = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      }
    }
    if (view != MAP_FAILED) {
      std::memcpy(view, start_, size_);
      view_ = view;
      view_handle_ = fd;
      ok_ = true;
      return;
    }
    ::close(fd);
  }
  // Flipped in place: writable, and not executable, meanwhile.
  ok_ = protect(start_, size_, Read | Write);
  if (ok_) view_ = start_;
}

void* CodeWriteScope::writable(void* address) const {
  return static_cast<char*>(view_) + (static_cast<char*>(address) - static_cast<char*>(start_));
}

CodeWriteScope::~CodeWriteScope() {
  if (!ok_) return;
  if (view_handle_ < 0) {
    protect(start_, size_, Read | Execute);
    return;
  }
  // One call swaps the pages: a thread running on them meets the old bytes
  // or the new, never a gap.
  mmap(start_, size_, PROT_READ | PROT_EXEC, MAP_SHARED | MAP_FIXED, view_handle_, 0);
  munmap(view_, size_);
  ::close(view_handle_);
}

bool release(void* address, std::size_t size) { return munmap(address, size) == 0; }

void advise_large_pages(void* address, std::size_t size) {
  const std::uintptr_t page = page_size();
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(address) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(address) + size) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void release_free_heap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

std::uint64_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) : 0;
}

namespace {
std::size_t whole_pages(std::size_t size) { return (size + page_size() - 1) / page_size() * page_size(); }
}  // namespace

void* alloc_code(std::size_t size) {
  if (size == 0) return nullptr;
  void* p = mmap(nullptr, whole_pages(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#if defined(PR_SET_VMA_ANON_NAME)
  // Named in the process's map ("[anon:zvk-code]", as the patched views show
  // "/memfd:zvk-code"), so that our code pages can be told from a driver's
  // or a library's. Kernels before 5.17, or built without the feature,
  // refuse: the pages are as good unnamed.
  prctl(PR_SET_VMA, PR_SET_VMA_ANON_NAME, reinterpret_cast<unsigned long>(p), whole_pages(size),
        reinterpret_cast<unsigned long>(kCodeName));
#endif
  return p;
}

bool seal_code(void* address, std::size_t size) {
  if (!address) return false;
  // Nothing to flush on x86-64: instruction fetch sees the stores.
  return mprotect(address, whole_pages(size), PROT_READ | PROT_EXEC) == 0;
}

void free_code(void* address, std::size_t size) {
  if (address) munmap(address, whole_pages(size));
}

namespace {
// One line of /proc/self/maps: "start-end perms ...", both in hexadecimal.
bool parse_map_line(const char* line, std::size_t length, std::uintptr_t& start, std::uintptr_t& end, bool& readable) {
  std::size_t i = 0;
  auto hex = [&](std::uintptr_t& out) {
    out = 0;
    std::size_t first = i;
    for (; i < length; ++i) {
      char c = line[i];
      unsigned digit;
      if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
      else break;
      out = out * 16 + digit;
    }
    return i > first;
  };
  if (!hex(start) || i >= length || line[i] != '-') return false;
  ++i;
  if (!hex(end) || i + 1 >= length || line[i] != ' ') return false;
  readable = line[i + 1] == 'r';
  return true;
}
}  // namespace

std::size_t readable_bytes_at(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // Static: the crash handler calls this on a small alternate stack. Lines
  // are short; one that does not fit is skipped.
  static thread_local char buffer[4096];
  std::size_t held = 0;
  // Adjacent readable mappings count as one run: a static object can straddle
  // the file-backed data and the anonymous zero-filled pages after it.
  std::uintptr_t run_end = 0;
  bool found = false;
  bool done = false;
  while (!done) {
    ssize_t n = ::read(fd, buffer + held, sizeof buffer - held);
    if (n <= 0) break;
    held += static_cast<std::size_t>(n);
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < held && !done; ++k) {
      if (buffer[k] != '\n') continue;
      std::uintptr_t start = 0, end = 0;
      bool readable = false;
      if (parse_map_line(buffer + line_start, k - line_start, start, end, readable)) {
        if (found) {
          if (start == run_end && readable)
            run_end = end;
          else
            done = true;
        } else if (a >= start && a < end) {
          found = true;
          run_end = end;
          done = !readable;
          if (!readable) run_end = a;
        }
      }
      line_start = k + 1;
    }
    if (line_start == 0 && held == sizeof buffer) held = 0;  // an overlong line
    else {
      for (std::size_t k = line_start; k < held; ++k) buffer[k - line_start] = buffer[k];
      held -= line_start;
    }
  }
  ::close(fd);
  return found ? run_end - a : 0;
}
}  // namespace platform::vm
