#pragma once
// The most bytes the heap held at once during a case, counted from where it
// stood when the case began, and what it holds now beyond that. Under
// AddressSanitizer freed memory waits in a quarantine of up to 256 MiB that
// the process's resident mark counts as its own, so there the allocator's
// own count of live bytes is followed through its hooks; elsewhere the
// process's resident figures stand in.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kit/resident_peak.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface; GCC ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace kit {

#if defined(__SANITIZE_ADDRESS__)
namespace heap_peak_detail {
inline std::atomic<std::int64_t> live{0}, peak{0};
inline void onMalloc(const volatile void*, std::size_t size) {
  const std::int64_t now = live.fetch_add(std::int64_t(size), std::memory_order_relaxed) + std::int64_t(size);
  std::int64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}
inline void onFree(const volatile void* p) {
  live.fetch_sub(std::int64_t(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}
// Live bytes are counted from the first case on; what was allocated before
// and freed after counts as less than nothing, which the growths clamp.
inline bool install() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
  return installed;
}
}  // namespace heap_peak_detail

class HeapPeak {
 public:
  HeapPeak() {
    heap_peak_detail::install();
    start_ = heap_peak_detail::live.load();
    heap_peak_detail::peak.store(start_);
  }
  std::uint64_t growth() const { return above(heap_peak_detail::peak.load()); }
  std::uint64_t held() const { return above(heap_peak_detail::live.load()); }

 private:
  std::uint64_t above(std::int64_t v) const { return v > start_ ? std::uint64_t(v - start_) : 0; }
  std::int64_t start_ = 0;
};
#else
class HeapPeak {
 public:
  std::uint64_t growth() const { return peak_.growth(); }
  std::uint64_t held() const {
    const std::uint64_t now = residentBytes();
    return now > start_ ? now - start_ : 0;
  }

 private:
  ResidentPeak peak_;
  std::uint64_t start_ = residentBytes();
};
#endif

}  // namespace kit
