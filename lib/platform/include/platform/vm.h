#pragma once
#include <cstddef>
#include <cstdint>
namespace platform::vm {
enum Access : unsigned { None = 0, Read = 1, Write = 2, Execute = 4 };
std::size_t page_size();
// Reserves address space with no access; pages read as zero once opened.
void* reserve(std::size_t size);  // nullptr on failure
// Refuses Write with Execute: no page is ever both (code goes through
// alloc_code and CodeWriteScope).
bool protect(void* address, std::size_t size, unsigned access);
bool release(void* address, std::size_t size);
// Asks for large pages behind the whole pages of a range not yet touched,
// so that filling a big buffer takes a few faults instead of thousands.
// Only advice: nothing happens where the system has none to give.
void advise_large_pages(void* address, std::size_t size);
// Hands the free pages of the heap back to the system: after a large passing
// use (a big document parsed and dropped) the allocator would otherwise keep
// them resident for good.
void release_free_heap();
// The computer's physical memory in bytes; 0 when the system does not say.
std::uint64_t physical_memory_bytes();
// How many bytes from the address on lie in one readable mapping (0: none).
// Async-signal-safe: it reads the process's map without allocating.
std::size_t readable_bytes_at(const void* address);

// Lets sealed code be changed while other threads may be running it, with
// no page ever writable and executable at once. Writes go through
// writable(): on POSIX a second, writable view of a copy of the pages, which
// then replaces them whole, still executable, when the scope ends; where the
// system refuses that, the pages are made read-write (not executable) for
// the scope's life, and on Windows always so.
class CodeWriteScope {
 public:
  CodeWriteScope(void* address, std::size_t size);
  ~CodeWriteScope();
  CodeWriteScope(const CodeWriteScope&) = delete;
  CodeWriteScope& operator=(const CodeWriteScope&) = delete;
  // False when the pages could not be opened: nothing may be written.
  bool ok() const { return ok_; }
  // Where to write the byte that runs at `address`.
  void* writable(void* address) const;

 private:
  void* start_ = nullptr;
  std::size_t size_ = 0;
  void* view_ = nullptr;  // the writable view; start_ itself when flipped in place
  int view_handle_ = -1;
  bool ok_ = false;
};

// Memory for generated code: read-write when allocated, then sealed
// read-execute, never both at once. Sizes are rounded up to whole pages.
void* alloc_code(std::size_t size);  // nullptr on failure
bool seal_code(void* address, std::size_t size);
void free_code(void* address, std::size_t size);
}  // namespace platform::vm
