#include "platform/vm.h"

#include <windows.h>

#include <cstdint>

namespace platform::vm {
namespace {
// Writable and executable together is refused before it gets here.
DWORD page_protection(unsigned access) {
  if (access & Execute) return PAGE_EXECUTE_READ;
  if (access & Write) return PAGE_READWRITE;
  if (access & Read) return PAGE_READONLY;
  return PAGE_NOACCESS;
}

std::size_t whole_pages(std::size_t size) { return (size + page_size() - 1) / page_size() * page_size(); }
}  // namespace

std::size_t page_size() {
  static const std::size_t size = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwPageSize);
  }();
  return size;
}

void* reserve(std::size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS); }

bool protect(void* address, std::size_t size, unsigned access) {
  if ((access & Write) && (access & Execute)) return false;
  // Reserved pages must be committed before any access; committing pages
  // already committed keeps their contents, and fresh ones read as zero.
  if (access == None) {
    DWORD old = 0;
    return VirtualProtect(address, size, PAGE_NOACCESS, &old) != 0 ||
           VirtualFree(address, size, MEM_DECOMMIT) != 0;
  }
  if (VirtualAlloc(address, size, MEM_COMMIT, page_protection(access)) == nullptr) return false;
  DWORD old = 0;
  return VirtualProtect(address, size, page_protection(access), &old) != 0;
}

bool release(void* address, std::size_t size) {
  // Only a whole reservation can be released; a part of one is decommitted.
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(address, &info, sizeof info) == 0) return false;
  if (info.AllocationBase == address) {
    MEMORY_BASIC_INFORMATION next{};
    std::uintptr_t cursor = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t end = cursor + size;
    std::uintptr_t reservation_end = cursor;
    while (VirtualQuery(reinterpret_cast<void*>(cursor), &next, sizeof next) != 0 && next.AllocationBase == address) {
      reservation_end = reinterpret_cast<std::uintptr_t>(next.BaseAddress) + next.RegionSize;
      cursor = reservation_end;
    }
    if (reservation_end <= end) return VirtualFree(address, 0, MEM_RELEASE) != 0;
  }
  return VirtualFree(address, size, MEM_DECOMMIT) != 0;
}

void advise_large_pages(void*, std::size_t) {
  // Large pages on Windows need a privilege and must be asked for when the
  // memory is reserved; there is nothing to advise afterwards.
}

void release_free_heap() {
  // The process heap gives whole free regions back by itself.
}

std::uint64_t physical_memory_bytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? static_cast<std::uint64_t>(status.ullTotalPhys) : 0;
}

std::size_t readable_bytes_at(const void* address) {
  // VirtualQuery allocates nothing, so this stays usable from the crash
  // handler. Adjacent readable regions count as one run.
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  std::uintptr_t cursor = a;
  std::size_t total = 0;
  for (;;) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<const void*>(cursor), &info, sizeof info) == 0) break;
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if (info.State != MEM_COMMIT || (info.Protect & readable) == 0 || (info.Protect & PAGE_GUARD) != 0) break;
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
    total += end - cursor;
    cursor = end;
  }
  return total;
}

CodeWriteScope::CodeWriteScope(void* address, std::size_t size) {
  const std::uintptr_t page = page_size();
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(address) + size + page - 1) & ~(page - 1);
  start_ = reinterpret_cast<void*>(first);
  size_ = end - first;
  // Writable and not executable meanwhile: code is patched while mods load,
  // before the game's threads run on it.
  DWORD old = 0;
  ok_ = VirtualProtect(start_, size_, PAGE_READWRITE, &old) != 0;
  if (ok_) view_ = start_;
}

void* CodeWriteScope::writable(void* address) const { return address; }

CodeWriteScope::~CodeWriteScope() {
  if (!ok_) return;
  DWORD old = 0;
  VirtualProtect(start_, size_, PAGE_EXECUTE_READ, &old);
  // Windows asks for the flush even where the processor needs none.
  FlushInstructionCache(GetCurrentProcess(), start_, size_);
}

void* alloc_code(std::size_t size) {
  if (size == 0) return nullptr;
  return VirtualAlloc(nullptr, whole_pages(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

bool seal_code(void* address, std::size_t size) {
  if (!address) return false;
  DWORD old = 0;
  if (VirtualProtect(address, whole_pages(size), PAGE_EXECUTE_READ, &old) == 0) return false;
  return FlushInstructionCache(GetCurrentProcess(), address, whole_pages(size)) != 0;
}

void free_code(void* address, std::size_t) {
  if (address) VirtualFree(address, 0, MEM_RELEASE);
}
}  // namespace platform::vm
