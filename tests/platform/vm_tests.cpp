/*
 * Exercises page reservation, protection, code allocation and the readable range query against the
 * running kernel. Memory is reserved without access and then opened page by page, while code goes
 * through allocate, write, seal, run and free, in that order. Rights are checked from outside by
 * reading /proc/self/maps, and forbidden accesses by letting a death test child fault. Several
 * cases share a six-byte function that returns 42.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/mman.h>
#include <sys/prctl.h>

#include "platform/vm.h"

TEST(VirtualMemory, ReservedPagesOpenZeroedAndRelease) {
  const std::size_t size = 64ull << 20;
  auto* p = static_cast<std::uint8_t*>(platform::vm::reserve(size));
  ASSERT_NE(p, nullptr);
  std::size_t page = platform::vm::page_size();
  // Opens the second page alone, so the change applies inside a larger reservation and not just at
  // its start.
  ASSERT_TRUE(platform::vm::protect(p + page, page, platform::vm::Read | platform::vm::Write));
  EXPECT_EQ(p[page + 17], 0);
  p[page + 17] = 0x5A;
  EXPECT_EQ(p[page + 17], 0x5A);
  EXPECT_TRUE(platform::vm::release(p, size));
}

TEST(VirtualMemory, MisalignedProtectFails) {
  auto* p = static_cast<std::uint8_t*>(platform::vm::reserve(1 << 20));
  ASSERT_NE(p, nullptr);
  // Page rights can be changed only from a page boundary, and p + 1 is never on one.
  EXPECT_FALSE(platform::vm::protect(p + 1, 16, platform::vm::Read));
  platform::vm::release(p, 1 << 20);
}

TEST(VirtualMemoryDeathTest, NoAccessPagesFault) {
  // This style runs the test binary again for the dying statement, so the child reaches it by
  // going through the test body from its start, with a reservation of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Volatile keeps the compiler from dropping a store whose result is never read.
  auto* p = static_cast<volatile std::uint8_t*>(platform::vm::reserve(1 << 20));
  ASSERT_NE(p, nullptr);
  EXPECT_DEATH({ p[4096] = 1; }, "");
}

// The crash report reads a structure only where this says it may; a static
// object can straddle two mappings (file-backed data, then zero-filled pages).
TEST(VirtualMemory, ReadableBytesRunThroughAdjacentReadableMappings) {
  const std::size_t page = platform::vm::page_size();
  auto* p = static_cast<std::uint8_t*>(platform::vm::reserve(8 * page));
  ASSERT_NE(p, nullptr);
  // Pages 1 and 2 readable with different rights (two mappings), page 3 not.
  ASSERT_TRUE(platform::vm::protect(p + page, page, platform::vm::Read | platform::vm::Write));
  // The differing rights matter: with equal ones the kernel could merge both pages into one
  // mapping, and the walk across a border would go untested.
  ASSERT_TRUE(platform::vm::protect(p + 2 * page, page, platform::vm::Read));
  // With 4096-byte pages this is 3996 bytes left in page 1 plus 4096 in page 2, so 8092; page 3
  // ends the run.
  EXPECT_EQ(platform::vm::readable_bytes_at(p + page + 100), 2 * page - 100);
  EXPECT_EQ(platform::vm::readable_bytes_at(p + 2 * page), page);
  EXPECT_EQ(platform::vm::readable_bytes_at(p + 3 * page), 0u);
  // Page 0 is reserved but was never opened, so being mapped is not enough to count.
  EXPECT_EQ(platform::vm::readable_bytes_at(p), 0u);
  platform::vm::release(p, 8 * page);
}

namespace {
// mov eax, 42; ret
constexpr std::uint8_t kReturn42[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
}  // namespace

TEST(VirtualMemory, CodeRunsOnceSealed) {
  void* code = platform::vm::alloc_code(sizeof kReturn42);
  ASSERT_NE(code, nullptr);
  // The bytes have to go in before sealing, which takes write access away.
  std::memcpy(code, kReturn42, sizeof kReturn42);
  ASSERT_TRUE(platform::vm::seal_code(code, sizeof kReturn42));
  EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), 42);
  platform::vm::free_code(code, sizeof kReturn42);
}

namespace {
// The line of /proc/self/maps for the mapping holding `address`.
std::string map_line(const void* address) {
  std::ifstream maps("/proc/self/maps");
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t start = 0, end = 0;
    // The end address in a maps line is exclusive, so an address equal to it belongs to the next
    // mapping. Lines that don't parse as a range are passed over.
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &start, &end) == 2 && a >= start && a < end) return line;
  }
  return "";
}

// The permissions /proc/self/maps gives the page holding `address`.
std::string page_permissions(const void* address) {
  const std::string line = map_line(address);
  const auto space = line.find(' ');
  // The rights follow the first space: "1000-2000 r-xp 0000" gives "r-xp". An address in no
  // mapping gives an empty string.
  return space == std::string::npos ? "" : line.substr(space + 1, 4);
}
}  // namespace

TEST(VirtualMemory, CodePagesCarryTheirNameInTheProcessMap) {
  // Whether this kernel names anonymous mappings at all (5.17 on, when built in).
  void* probe = mmap(nullptr, platform::vm::page_size(), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  // Tried on a throwaway page, so the answer tells what the kernel can do without relying on the
  // code under test.
  const bool named = prctl(PR_SET_VMA, PR_SET_VMA_ANON_NAME, reinterpret_cast<unsigned long>(probe),
                           platform::vm::page_size(), reinterpret_cast<unsigned long>("probe")) == 0;
  munmap(probe, platform::vm::page_size());
  void* code = platform::vm::alloc_code(sizeof kReturn42);
  ASSERT_NE(code, nullptr);
  std::memcpy(code, kReturn42, sizeof kReturn42);
  ASSERT_TRUE(platform::vm::seal_code(code, sizeof kReturn42));
  // Read before the code is freed, since its mapping need not exist afterwards. The skip comes
  // after the free, so the block is released on either kind of kernel.
  const std::string line = map_line(code);
  platform::vm::free_code(code, sizeof kReturn42);
  if (!named) GTEST_SKIP() << "this kernel does not name anonymous mappings";
  EXPECT_TRUE(line.ends_with(" [anon:zvk-code]")) << line;
  EXPECT_EQ(line.substr(line.find(' ') + 1, 4), "r-xp") << line;
}

TEST(VirtualMemory, WritableAndExecutableAtOnceIsRefused) {
  const std::size_t page = platform::vm::page_size();
  auto* p = static_cast<std::uint8_t*>(platform::vm::reserve(page));
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(platform::vm::protect(p, page, platform::vm::Read | platform::vm::Write));
  EXPECT_FALSE(platform::vm::protect(p, page, platform::vm::Read | platform::vm::Write | platform::vm::Execute));
  EXPECT_FALSE(platform::vm::protect(p, page, platform::vm::Write | platform::vm::Execute));
  // Three characters are compared because the fourth tells private from shared, which is not a
  // right.
  EXPECT_EQ(page_permissions(p).substr(0, 3), "rw-") << "the pages keep what they had";
  // Execute is granted once write is given up in the same call, so the refusals above concern the
  // pair and not execute itself.
  EXPECT_TRUE(platform::vm::protect(p, page, platform::vm::Read | platform::vm::Execute));
  EXPECT_EQ(page_permissions(p).substr(0, 3), "r-x");
  platform::vm::release(p, page);
}

TEST(VirtualMemory, ACodeWriteScopeLetsSealedCodeBePatchedAndRunMeanwhile) {
  const std::size_t page = platform::vm::page_size();
  // The code straddles a page boundary, so both pages must open.
  auto* block = static_cast<std::uint8_t*>(platform::vm::alloc_code(2 * page));
  ASSERT_NE(block, nullptr);
  // Three bytes before the boundary: B8 2A 00 end the first page and 00 00 C3 begin the second.
  // That is why code and code + 4 serve below as one address in each page.
  std::uint8_t* code = block + page - 3;
  std::memcpy(code, kReturn42, sizeof kReturn42);
  ASSERT_TRUE(platform::vm::seal_code(block, 2 * page));
  {
    platform::vm::CodeWriteScope scope(code, sizeof kReturn42);
    ASSERT_TRUE(scope.ok());
    // Byte 1 is the low byte of the number the mov loads, so the function returns 7 instead of 42.
    // The write goes through the address writable() gives, because `code` itself may stay read and
    // execute only.
    static_cast<std::uint8_t*>(scope.writable(code))[1] = 0x07;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's builds flip the pages in place: writable meanwhile,
    // and then not executable.
    for (const void* at : {static_cast<const void*>(code), static_cast<const void*>(code + 4)})
      EXPECT_EQ(page_permissions(at).substr(0, 3), "rw-");
#else
    // Still executable while the change is made, and never writable too.
    EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), 42);
    for (const void* at : {static_cast<const void*>(code), static_cast<const void*>(code + 4)})
      EXPECT_EQ(page_permissions(at).substr(0, 3), "r-x");
#endif
  }
  // Called after the scope has closed, when the patch must show at the original address and both
  // pages must be executable.
  EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), 7);
  for (const void* at : {static_cast<const void*>(code), static_cast<const void*>(code + 4)})
    EXPECT_EQ(page_permissions(at).substr(0, 3), "r-x");
  platform::vm::free_code(block, 2 * page);
}

TEST(VirtualMemory, EmptyOrMissingCodeIsRefused) {
  EXPECT_EQ(platform::vm::alloc_code(0), nullptr);
  EXPECT_FALSE(platform::vm::seal_code(nullptr, 16));
  // Has no result to check; the case passes by getting through the call.
  platform::vm::free_code(nullptr, 16);
}

TEST(VirtualMemoryDeathTest, SealedCodeFaultsWhenWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto* code = static_cast<volatile std::uint8_t*>(platform::vm::alloc_code(64));
  ASSERT_NE(code, nullptr);
  // Succeeds because the block is still writable before it is sealed, which ties the fault below
  // to the seal.
  code[0] = 0xC3;
  ASSERT_TRUE(platform::vm::seal_code(const_cast<std::uint8_t*>(code), 64));
  // The write happens in the child process, so the parent goes on and frees its own block.
  EXPECT_DEATH({ code[1] = 0xC3; }, "");
  platform::vm::free_code(const_cast<std::uint8_t*>(code), 64);
}
