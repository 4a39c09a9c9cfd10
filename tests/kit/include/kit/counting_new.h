#pragma once
// Counts the global allocations made while a CountAllocations scope is open
// on the current thread. Replaces the global operator new: include it in
// exactly one source file of a test or benchmark executable; other files of
// the same executable include kit/allocation_scope.h for the scope alone.
#include <cstdlib>
#include <new>

#include "kit/allocation_scope.h"

// GCC pairs the replaced operators with malloc and free and warns of a
// mismatch that is not there: both sides are replaced together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (counting_new::counting) counting_new::count++;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
// The library's temporary buffers (stable_sort) take the nothrow form and give
// it back through the sized delete below, so it must come from malloc too.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting_new::counting) counting_new::count++;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
