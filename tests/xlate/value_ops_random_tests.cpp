// Emitted value operations against a C++ model of the MIPS instruction, on
// random operands; addresses carry upper halves that are not the sign of
// their low word.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "live_body.h"

namespace {
using namespace xlate_test;
using xlate::BinaryKind;
using xlate::StoreKind;
using xlate::UnaryKind;
using K = xlate::OperandKind;
using u64 = std::uint64_t;
using s64 = std::int64_t;

// Runs emitted code for one value operation at a time on random operands and compares the result
// with a C++ lambda that states the expected value. Each test walks a table of cases: it builds
// one function per case, asserts that the build succeeded, then loads operands into ctx, runs the
// function and reads ctx or game memory back. A case stops at its fifth mismatch, so a broken
// operation cannot flood the log. Registers and memory carry over from round to round, so every
// round must set the inputs its operation reads.
constexpr int kRounds = 100000;

// Gives the form in which a 64-bit MIPS register holds a 32-bit result. The cast to int32_t drops
// the upper half and widening then copies bit 31 upwards: 0x180000000 becomes 0xFFFFFFFF80000000.
u64 sext32(u64 v) { return static_cast<u64>(static_cast<s64>(static_cast<std::int32_t>(v))); }

class RandomOperands : public LiveCodeTest {
 protected:
  // The seed is fixed and gtest builds a new fixture for each test, so a test draws the same
  // operands whichever tests ran before it. Adding a case or a draw shifts the operands of
  // everything after it in the same test.
  std::mt19937_64 rng{20261215};
  u64 next() { return rng(); }
};

// One integer operation with the conversions asked for on its two inputs. The model receives the
// raw register values, so it has to include the effect of those conversions itself, such as b & 31
// for mask5.
struct IntCase {
  const char* name;
  BinaryKind kind;
  UnaryKind conv_a, conv_b;
  u64 (*model)(u64 a, u64 b);
};

// Register 4 holds a, register 5 holds b and register 2 receives the result. Comparisons are
// modelled as 0 or 1 in the whole register.
TEST_F(RandomOperands, IntegerOperationsMatchTheModel) {
  const auto none = xlate::kNoConversion;
  const IntCase cases[] = {
      {"add32", BinaryKind::add32, none, none, [](u64 a, u64 b) { return sext32(a + b); }},
      {"sub32", BinaryKind::sub32, none, none, [](u64 a, u64 b) { return sext32(a - b); }},
      {"add64", BinaryKind::add64, none, none, [](u64 a, u64 b) { return a + b; }},
      {"sub64", BinaryKind::sub64, none, none, [](u64 a, u64 b) { return a - b; }},
      {"and64", BinaryKind::and64, none, none, [](u64 a, u64 b) { return a & b; }},
      {"or64", BinaryKind::or64, none, none, [](u64 a, u64 b) { return a | b; }},
      {"nor64", BinaryKind::nor64, none, none, [](u64 a, u64 b) { return ~(a | b); }},
      {"xor64", BinaryKind::xor64, none, none, [](u64 a, u64 b) { return a ^ b; }},
      {"shl32", BinaryKind::shl32, none, UnaryKind::mask5,
       [](u64 a, u64 b) { return sext32(static_cast<std::uint32_t>(a) << (b & 31)); }},
      {"shr32", BinaryKind::shr32, none, UnaryKind::mask5,
       [](u64 a, u64 b) { return sext32(static_cast<std::uint32_t>(a) >> (b & 31)); }},
      {"sar32", BinaryKind::sar32, none, UnaryKind::mask5,
       [](u64 a, u64 b) { return sext32(static_cast<u64>(static_cast<s64>(a) >> (b & 31))); }},
      {"shl32 unmasked", BinaryKind::shl32, none, none,
       [](u64 a, u64 b) { return sext32(static_cast<std::uint32_t>(a) << (b & 31)); }},
      {"shl64", BinaryKind::shl64, none, UnaryKind::mask6, [](u64 a, u64 b) { return a << (b & 63); }},
      {"shr64", BinaryKind::shr64, none, UnaryKind::mask6, [](u64 a, u64 b) { return a >> (b & 63); }},
      {"sar64", BinaryKind::sar64, none, none,
       [](u64 a, u64 b) { return static_cast<u64>(static_cast<s64>(a) >> (b & 63)); }},
      {"shr64 of a word", BinaryKind::shr64, UnaryKind::to_u32, none,
       [](u64 a, u64 b) { return (a & 0xFFFFFFFF) >> (b & 63); }},
      {"equal", BinaryKind::equal, none, none, [](u64 a, u64 b) -> u64 { return a == b; }},
      {"not_equal", BinaryKind::not_equal, none, none, [](u64 a, u64 b) -> u64 { return a != b; }},
      {"less signed", BinaryKind::less, UnaryKind::to_s64, UnaryKind::to_s64,
       [](u64 a, u64 b) -> u64 { return static_cast<s64>(a) < static_cast<s64>(b); }},
      {"less unsigned", BinaryKind::less, UnaryKind::to_u64, UnaryKind::to_u64,
       [](u64 a, u64 b) -> u64 { return a < b; }},
      {"less_equal signed", BinaryKind::less_equal, UnaryKind::to_s64, none,
       [](u64 a, u64 b) -> u64 { return static_cast<s64>(a) <= static_cast<s64>(b); }},
      {"less_equal unsigned", BinaryKind::less_equal, none, none, [](u64 a, u64 b) -> u64 { return a <= b; }},
      {"greater signed", BinaryKind::greater, UnaryKind::to_s64, none,
       [](u64 a, u64 b) -> u64 { return static_cast<s64>(a) > static_cast<s64>(b); }},
      {"greater unsigned", BinaryKind::greater, none, none, [](u64 a, u64 b) -> u64 { return a > b; }},
      {"greater_equal signed", BinaryKind::greater_equal, UnaryKind::to_s64, none,
       [](u64 a, u64 b) -> u64 { return static_cast<s64>(a) >= static_cast<s64>(b); }},
      {"greater_equal unsigned", BinaryKind::greater_equal, none, none,
       [](u64 a, u64 b) -> u64 { return a >= b; }},
  };
  for (const auto& c : cases) {
    // The function is built once per case and run for all rounds, so the operands must reach it
    // through ctx and not as constants.
    auto out = one_function(
        [&](auto& g) { g.gen_binary(binary(c.kind, K::rd, K::rs, K::rt, c.conv_a, c.conv_b), operands(2, 4, 5)); });
    ASSERT_TRUE(out.ok) << c.name;
    int failures = 0;
    for (int i = 0; i < kRounds && failures < 5; ++i) {
      u64 a = next(), b = next();
      // Two random 64-bit values are practically never equal. Without these rounds equal would
      // only be seen giving 0, and less_equal could not be told from less.
      if (i % 4 == 0) b = a;  // equal operands for the comparisons
      // A small b keeps bits above the shift range, so masking is still exercised: 0xE5 must shift
      // a word by 0xE5 & 31 = 5.
      if (i % 4 == 1) b &= 0xFF;
      ctx.r4 = static_cast<s64>(a);
      ctx.r5 = static_cast<s64>(b);
      run(out);
      // All 64 bits are compared, so a word operation that computes the right low half but fails
      // to sign-extend it is reported.
      if (static_cast<u64>(ctx.r2) != c.model(a, b)) {
        ++failures;
        ADD_FAILURE() << c.name << std::hex << " a=" << a << " b=" << b << " got " << ctx.r2;
      }
    }
  }
}

// A window of game RAM with random contents, and addresses into it whose
// upper halves are random.
constexpr std::uint32_t kWindow = 0x80010000u;
// Both memory tests draw their offsets with a margin at each end of this size, so a whole
// doubleword around any address stays inside the window.
constexpr std::uint32_t kWindowSize = 0x10000u;

// Aligned kinds get addresses of their own alignment (a misaligned one
// traps on the console); the left and right forms get every offset.
struct LoadCase {
  const char* name;
  BinaryKind kind;
  // Must be a power of two, because the test aligns with & ~(alignment - 1). With 1 the mask
  // changes nothing and every offset is used.
  std::uint32_t alignment;
  // old is the target register's value before the load. Only the left and right forms use it,
  // since they replace just part of the register.
  u64 (*model)(const std::uint8_t* rdram, std::uint32_t address, u64 old);
};

// Returns the word with a zero upper half, which the lwu model relies on and which lets the lwl
// model shift it left without losing bits before it masks. Callers align the address first.
u64 word_at(const std::uint8_t* r, std::uint32_t a) { return runtime::load_u32(r, a); }
u64 dword_at(const std::uint8_t* r, std::uint32_t a) { return runtime::load_u64(r, a); }

// Fills the window once, then runs each load against it. The base register gets a random upper
// half, so a load that uses more than the low 32 bits of the address goes astray.
TEST_F(RandomOperands, LoadsAtEveryOffsetMatchTheModel) {
  const LoadCase cases[] = {
      {"lw", BinaryKind::load_word, 4, [](const std::uint8_t* r, std::uint32_t a, u64) { return sext32(word_at(r, a & ~3u)); }},
      {"lwu", BinaryKind::load_word_unsigned, 4, [](const std::uint8_t* r, std::uint32_t a, u64) { return word_at(r, a & ~3u); }},
      {"lh", BinaryKind::load_half, 2,
       [](const std::uint8_t* r, std::uint32_t a, u64) {
         // The cast to int16_t has to come before the widening, as it decides which bit is the
         // sign: 0x8001 becomes 0xFFFFFFFFFFFF8001.
         return static_cast<u64>(static_cast<s64>(static_cast<std::int16_t>(runtime::load_u16(r, a & ~1u))));
       }},
      {"lhu", BinaryKind::load_half_unsigned, 2,
       [](const std::uint8_t* r, std::uint32_t a, u64) -> u64 { return runtime::load_u16(r, a & ~1u); }},
      {"lb", BinaryKind::load_byte, 1,
       [](const std::uint8_t* r, std::uint32_t a, u64) {
         // Same pattern one size down: 0x80 becomes 0xFFFFFFFFFFFFFF80.
         return static_cast<u64>(static_cast<s64>(static_cast<std::int8_t>(runtime::load_u8(r, a))));
       }},
      {"lbu", BinaryKind::load_byte_unsigned, 1,
       [](const std::uint8_t* r, std::uint32_t a, u64) -> u64 { return runtime::load_u8(r, a); }},
      {"ld", BinaryKind::load_doubleword, 8, [](const std::uint8_t* r, std::uint32_t a, u64) { return dword_at(r, a & ~7u); }},
      // The bytes from the address to the end of its word fill the register
      // from the top; the merged word is sign-extended.
      {"lwl", BinaryKind::load_word_left, 1,
       [](const std::uint8_t* r, std::uint32_t a, u64 old) {
         // For offset 1, s is 8 and keep is 0xFF: word 0x8899AABB over an old low byte of 0x44
         // gives 0x99AABB44, then the sign is extended. At offset 0 keep is 0 and the whole word
         // is loaded.
         const unsigned s = 8 * (a & 3);
         const u64 keep = (u64{1} << s) - 1;
         return sext32(((word_at(r, a & ~3u) << s) & 0xFFFFFFFF) | (old & keep));
       }},
      // The bytes from the word's start to the address fill it from the
      // bottom; only a whole word replaces the upper half.
      {"lwr", BinaryKind::load_word_right, 1,
       [](const std::uint8_t* r, std::uint32_t a, u64 old) {
         // For offset 1, s is 16 and low is 0xFFFF: word 0x8899AABB over an old low word of
         // 0x55667788 gives 0x55668899, with the old upper half kept.
         const unsigned m = a & 3, s = 8 * (3 - m);
         // This needs its own case: the general formula below would take the whole word but leave
         // the old upper half, where the instruction sign-extends.
         if (m == 3) return sext32(word_at(r, a & ~3u));
         const u64 low = u64{0xFFFFFFFF} >> s;
         return (old & ~low) | (word_at(r, a & ~3u) >> s);
       }},
      {"ldl", BinaryKind::load_doubleword_left, 1,
       [](const std::uint8_t* r, std::uint32_t a, u64 old) {
         // s runs from 0 to 56, so no shift reaches the undefined 64. At offset 0 the mask is 0
         // and nothing of the old value remains.
         const unsigned s = 8 * (a & 7);
         return (dword_at(r, a & ~7u) << s) | (old & ((u64{1} << s) - 1));
       }},
      {"ldr", BinaryKind::load_doubleword_right, 1,
       [](const std::uint8_t* r, std::uint32_t a, u64 old) {
         // At offset 2, s is 40 and low is 0xFFFFFF, so three bytes are replaced. At offset 7, s
         // is 0 and the whole register is, with no special case as in lwr because there is no
         // upper half left to extend.
         const unsigned s = 8 * (7 - (a & 7));
         const u64 low = ~u64{0} >> s;
         return (old & ~low) | (dword_at(r, a & ~7u) >> s);
       }},
  };
  // Written as whole words through the memory helper and never changed by the loads, so all cases
  // read the same contents. The extra 64 bytes put random data past the end as well.
  for (std::uint32_t i = 0; i < kWindowSize + 64; i += 4) memory().set_u32(kWindow + i, static_cast<std::uint32_t>(next()));
  for (const auto& c : cases) {
    // A negative offset shows that the immediate is sign-extended; taken as unsigned it would move
    // the address up by 65516 instead of down by 20.
    const std::int16_t imm = -20;
    auto out = one_function(
        [&](auto& g) { g.gen_binary(binary(c.kind, K::rt, K::rs, K::imm_signed), operands(0, 4, 2, imm)); });
    ASSERT_TRUE(out.ok) << c.name;
    int failures = 0;
    for (int i = 0; i < kRounds && failures < 5; ++i) {
      // The offset before alignment lies between 32 and 65503, so neither aligning down nor
      // reading eight bytes leaves the window.
      const std::uint32_t address =
          (kWindow + 32 + static_cast<std::uint32_t>(next() % (kWindowSize - 64))) & ~(c.alignment - 1);
      // The immediate is subtracted here so that the emitted addition lands on address again. The
      // cast keeps the difference to 32 bits, leaving the upper half purely random.
      const u64 base = (next() << 32) | static_cast<std::uint32_t>(address - imm);
      // The target register has to be refilled every round, because the previous run left its own
      // result there and the left and right forms merge with it.
      const u64 old = next();
      ctx.r4 = static_cast<s64>(base);
      ctx.r2 = static_cast<s64>(old);
      run(out);
      const u64 expected = c.model(rdram(), address, old);
      if (static_cast<u64>(ctx.r2) != expected) {
        ++failures;
        ADD_FAILURE() << c.name << std::hex << " at " << address << " got " << ctx.r2 << " expected " << expected;
      }
    }
  }
}

// Like LoadCase, but the model writes memory itself, so the test hands it an address in a second
// copy of the window rather than the one the emitted code uses.
struct StoreCase {
  const char* name;
  StoreKind kind;
  std::uint32_t alignment;
  void (*model)(std::uint8_t* rdram, std::uint32_t address, u64 value);
};

// Performs each store twice, by emitted code in the first window and by the model at the same
// offset in the copy, then compares the doubleword around it.
TEST_F(RandomOperands, StoresAtEveryOffsetMatchTheModel) {
  const StoreCase cases[] = {
      {"sb", StoreKind::store_byte, 1, [](std::uint8_t* r, std::uint32_t a, u64 v) { runtime::store_u8(r, a, std::uint8_t(v)); }},
      {"sh", StoreKind::store_half, 2,
       [](std::uint8_t* r, std::uint32_t a, u64 v) { runtime::store_u16(r, a & ~1u, std::uint16_t(v)); }},
      {"sw", StoreKind::store_word, 4,
       [](std::uint8_t* r, std::uint32_t a, u64 v) { runtime::store_u32(r, a & ~3u, std::uint32_t(v)); }},
      {"sd", StoreKind::store_doubleword, 8, [](std::uint8_t* r, std::uint32_t a, u64 v) { runtime::store_u64(r, a & ~7u, v); }},
      // The register's top bytes go from the address to the end of the word.
      {"swl", StoreKind::store_word_left, 1,
       [](std::uint8_t* r, std::uint32_t a, u64 v) {
         // For offset 1, s is 8 and mask is 0x00FFFFFF: storing 0x11223344 over 0x8899AABB gives
         // 0x88112233. Only the low 32 bits of the register take part.
         const unsigned s = 8 * (a & 3);
         const std::uint32_t mask = 0xFFFFFFFFu >> s;
         const auto w = static_cast<std::uint32_t>(word_at(r, a & ~3u));
         runtime::store_u32(r, a & ~3u, (w & ~mask) | (static_cast<std::uint32_t>(v) >> s));
       }},
      // Its bottom bytes go from the word's start to the address.
      {"swr", StoreKind::store_word_right, 1,
       [](std::uint8_t* r, std::uint32_t a, u64 v) {
         // For offset 1, s is 16 and mask is 0xFFFF0000: storing 0x11223344 over 0x8899AABB gives
         // 0x3344AABB.
         const unsigned s = 8 * (3 - (a & 3));
         const std::uint32_t mask = 0xFFFFFFFFu << s;
         const auto w = static_cast<std::uint32_t>(word_at(r, a & ~3u));
         runtime::store_u32(r, a & ~3u, (w & ~mask) | (static_cast<std::uint32_t>(v) << s));
       }},
      {"sdl", StoreKind::store_doubleword_left, 1,
       [](std::uint8_t* r, std::uint32_t a, u64 v) {
         // At offset 3, s is 24, so the first three bytes in memory stay and the register's top
         // five bytes fill the rest.
         const unsigned s = 8 * (a & 7);
         const u64 mask = ~u64{0} >> s;
         runtime::store_u64(r, a & ~7u, (dword_at(r, a & ~7u) & ~mask) | (v >> s));
       }},
      {"sdr", StoreKind::store_doubleword_right, 1,
       [](std::uint8_t* r, std::uint32_t a, u64 v) {
         // At offset 0, s is 56, so only the first byte in memory changes and it takes the
         // register's lowest byte. At offset 7 the whole doubleword is stored.
         const unsigned s = 8 * (7 - (a & 7));
         const u64 mask = ~u64{0} << s;
         runtime::store_u64(r, a & ~7u, (dword_at(r, a & ~7u) & ~mask) | (v << s));
       }},
  };
  // The emitted store writes the first window, the model a copy beside it.
  constexpr std::uint32_t kModel = kWindow + 2 * kWindowSize;
  // The two copies must start out equal and are not refilled between cases. A wrong store
  // therefore leaves a difference that a later round or case touching the same doubleword can
  // report again.
  for (std::uint32_t i = 0; i < kWindowSize; i += 4) {
    const auto w = static_cast<std::uint32_t>(next());
    memory().set_u32(kWindow + i, w);
    memory().set_u32(kModel + i, w);
  }
  for (const auto& c : cases) {
    const std::int16_t imm = 12;
    auto out = one_function([&](auto& g) { g.gen_store({c.kind, K::rt}, operands(0, 4, 5, imm)); });
    ASSERT_TRUE(out.ok) << c.name;
    int failures = 0;
    for (int i = 0; i < kRounds && failures < 5; ++i) {
      // The same offset serves both copies. It lies between 16 and 65519 before alignment, so the
      // copies stay apart and inside their windows.
      const std::uint32_t offset = (16 + static_cast<std::uint32_t>(next() % (kWindowSize - 32))) & ~(c.alignment - 1);
      const u64 value = next();
      ctx.r4 = static_cast<s64>((next() << 32) | static_cast<std::uint32_t>(kWindow + offset - imm));
      ctx.r5 = static_cast<s64>(value);
      run(out);
      c.model(rdram(), kModel + offset, value);
      // Comparing the whole aligned doubleword also catches a narrow store that damages its
      // neighbours, for example an sb that writes a full word.
      const std::uint32_t aligned = offset & ~7u;
      if (memory().u64(kWindow + aligned) != memory().u64(kModel + aligned)) {
        ++failures;
        ADD_FAILURE() << c.name << std::hex << " at offset " << offset << " value " << value;
      }
    }
  }
}

// Float operands: random bit patterns (NaNs, infinities, subnormals) and
// ordinary values of moderate size, half each.
float random_float(std::mt19937_64& rng) {
  // A random pattern rarely gives a value near the integer ranges or one with a short fraction,
  // which is why the other half is drawn differently.
  if (rng() & 1) return std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
  // Gives multiples of 1/64 from -15625 to 15625, all exact in a float, and among them ties such
  // as 160 / 64 = 2.5 for the rounding tests. The cast to a signed type before the subtraction
  // lets the value go below zero.
  return static_cast<float>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) / 64.0f;
}
double random_double(std::mt19937_64& rng) {
  if (rng() & 1) return std::bit_cast<double>(static_cast<u64>(rng()));
  // Multiples of 1/128 from -78125 to 78125, built the same way.
  return static_cast<double>(static_cast<std::int64_t>(rng() % 20000001) - 10000000) / 128.0;
}

// Compares bit patterns, not values, so +0 against -0 counts as a mismatch. The arguments must
// hold a single in the low 32 bits when dbl is false.
bool same_float(u64 a, u64 b, bool dbl) {
  if (a == b) return true;
  // NaN payloads are the host's business; NaN against NaN agrees.
  return dbl ? std::isnan(std::bit_cast<double>(a)) && std::isnan(std::bit_cast<double>(b))
             : std::isnan(std::bit_cast<float>(static_cast<std::uint32_t>(a))) &&
                   std::isnan(std::bit_cast<float>(static_cast<std::uint32_t>(b)));
}

struct FloatBinaryCase {
  const char* name;
  BinaryKind kind;
  // Selects the operand views, the random generator and the width of the result that is read back.
  bool dbl;
  u64 (*model)(u64 a, u64 b);  // bit patterns in, bit pattern (or 0/1) out
};

template <typename T>
T as(u64 bits) {
  // Takes the low 32 bits for a float, matching where the tests place a single in the 64-bit
  // register slot.
  if constexpr (sizeof(T) == 4) return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
  else return std::bit_cast<double>(bits);
}
// T is deduced from the expression in the model, so float operands must yield a float there; a
// double slipping in would return a 64-bit pattern. A float's pattern comes back with a zero upper
// half.
template <typename T>
u64 bits(T v) {
  if constexpr (sizeof(T) == 4) return std::bit_cast<std::uint32_t>(v);
  else return std::bit_cast<u64>(v);
}

// Inputs go in f2 and f4. Arithmetic results come back in f6, while a compare only sets the
// condition flag, which a second operation copies to register 2.
TEST_F(RandomOperands, FloatArithmeticAndComparesMatchTheHost) {
  const FloatBinaryCase cases[] = {
      {"add.s", BinaryKind::add_float, false, [](u64 a, u64 b) { return bits(as<float>(a) + as<float>(b)); }},
      {"sub.s", BinaryKind::subtract_float, false, [](u64 a, u64 b) { return bits(as<float>(a) - as<float>(b)); }},
      {"mul.s", BinaryKind::mul_float, false, [](u64 a, u64 b) { return bits(as<float>(a) * as<float>(b)); }},
      {"div.s", BinaryKind::div_float, false, [](u64 a, u64 b) { return bits(as<float>(a) / as<float>(b)); }},
      {"add.d", BinaryKind::add_double, true, [](u64 a, u64 b) { return bits(as<double>(a) + as<double>(b)); }},
      {"sub.d", BinaryKind::subtract_double, true, [](u64 a, u64 b) { return bits(as<double>(a) - as<double>(b)); }},
      {"mul.d", BinaryKind::mul_double, true, [](u64 a, u64 b) { return bits(as<double>(a) * as<double>(b)); }},
      {"div.d", BinaryKind::div_double, true, [](u64 a, u64 b) { return bits(as<double>(a) / as<double>(b)); }},
      {"c.eq.s", BinaryKind::equal_float, false, [](u64 a, u64 b) -> u64 { return as<float>(a) == as<float>(b); }},
      {"c.lt.s", BinaryKind::less_float, false, [](u64 a, u64 b) -> u64 { return as<float>(a) < as<float>(b); }},
      {"c.le.s", BinaryKind::less_equal_float, false, [](u64 a, u64 b) -> u64 { return as<float>(a) <= as<float>(b); }},
      {"c.eq.d", BinaryKind::equal_double, true, [](u64 a, u64 b) -> u64 { return as<double>(a) == as<double>(b); }},
      {"c.lt.d", BinaryKind::less_double, true, [](u64 a, u64 b) -> u64 { return as<double>(a) < as<double>(b); }},
      {"c.le.d", BinaryKind::less_equal_double, true,
       [](u64 a, u64 b) -> u64 { return as<double>(a) <= as<double>(b); }},
  };
  for (const auto& c : cases) {
    // Relies on the order of BinaryKind: the compares in this table must be declared from
    // equal_float on and the arithmetic kinds before it.
    const bool compare = c.kind >= BinaryKind::equal_float;
    const K in_a = c.dbl ? K::fs_double : K::fs, in_b = c.dbl ? K::ft_double : K::ft;
    const K result = compare ? K::fp_condition : (c.dbl ? K::fd_double : K::fd);
    auto out = one_function([&](auto& g) {
      g.gen_binary(binary(c.kind, result, in_a, in_b), float_operands(6, 2, 4));
      if (compare) g.gen_unary(unary(UnaryKind::move, K::rd, K::fp_condition), operands(2, 0, 0));
    });
    ASSERT_TRUE(out.ok) << c.name;
    int failures = 0;
    for (int i = 0; i < kRounds && failures < 5; ++i) {
      const u64 a = c.dbl ? bits(random_double(rng)) : bits(random_float(rng));
      // Every eighth round repeats a, so that equality and the boundary of less_equal are reached;
      // two independent draws would seldom match. If a is a NaN, the pair must still compare
      // unequal.
      const u64 b = i % 8 == 0 ? a : (c.dbl ? bits(random_double(rng)) : bits(random_float(rng)));
      ctx.f2.u64 = a;
      ctx.f4.u64 = b;
      // Clears the previous round's result, so an operation that writes nothing cannot pass on a
      // stale value.
      ctx.f6.u64 = 0;
      run(out);
      const u64 got = compare ? static_cast<u64>(ctx.r2) : (c.dbl ? ctx.f6.u64 : ctx.f6.u32l);
      const u64 expected = c.model(a, b);
      // A compare must give exactly 0 or 1, so the NaN allowance applies to arithmetic only.
      if (compare ? got != expected : !same_float(got, expected, c.dbl)) {
        ++failures;
        ADD_FAILURE() << c.name << std::hex << " a=" << a << " b=" << b << " got " << got;
      }
    }
  }
}

// The host's conversion instructions give this for NaN and out-of-range
// inputs; the model states it, rather than leaving it undefined.
template <typename Int, typename F>
u64 to_int(F rounded) {
  // Written as a negated range test so that NaN, for which both comparisons are false, takes this
  // branch too. The upper bound is -min, which is 2^31 for a 32-bit Int, because the maximum
  // 2147483647 has no exact float form.
  if (!(rounded >= static_cast<F>(std::numeric_limits<Int>::min()) &&
        rounded < -static_cast<F>(std::numeric_limits<Int>::min())))
    return static_cast<u64>(static_cast<std::make_unsigned_t<Int>>(std::numeric_limits<Int>::min()));
  // Going through the unsigned type zero-extends a 32-bit result: -1 becomes 0xFFFFFFFF and not 64
  // set bits.
  return static_cast<u64>(static_cast<std::make_unsigned_t<Int>>(static_cast<Int>(rounded)));
}

struct FloatUnaryCase {
  const char* name;
  UnaryKind kind;
  bool in_double;
  K out;  // the output's view
  u64 (*model)(u64 in);
};

// The input goes in f2 and the output comes from f6 through the view named in the case.
// Conversions to integer round in the model first and leave the range check to to_int.
TEST_F(RandomOperands, FloatUnaryAndConversionsMatchTheModel) {
  const FloatUnaryCase cases[] = {
      {"neg.s", UnaryKind::neg_float, false, K::fd, [](u64 a) { return (a ^ 0x80000000u) & 0xFFFFFFFF; }},
      {"abs.s", UnaryKind::abs_float, false, K::fd, [](u64 a) { return a & 0x7FFFFFFF; }},
      {"neg.d", UnaryKind::neg_double, true, K::fd_double, [](u64 a) { return a ^ (u64{1} << 63); }},
      {"abs.d", UnaryKind::abs_double, true, K::fd_double, [](u64 a) { return a & ~(u64{1} << 63); }},
      {"sqrt.s", UnaryKind::sqrt_float, false, K::fd, [](u64 a) { return bits(std::sqrt(as<float>(a))); }},
      {"sqrt.d", UnaryKind::sqrt_double, true, K::fd_double, [](u64 a) { return bits(std::sqrt(as<double>(a))); }},
      {"cvt.s.d", UnaryKind::cvt_s_from_d, true, K::fd, [](u64 a) { return bits(static_cast<float>(as<double>(a))); }},
      {"cvt.d.s", UnaryKind::cvt_d_from_s, false, K::fd_double,
       [](u64 a) { return bits(static_cast<double>(as<float>(a))); }},
      {"trunc.w.s", UnaryKind::trunc_w_from_s, false, K::fd_low_word,
       [](u64 a) { return to_int<std::int32_t>(std::trunc(as<float>(a))); }},
      {"trunc.w.d", UnaryKind::trunc_w_from_d, true, K::fd_low_word,
       [](u64 a) { return to_int<std::int32_t>(std::trunc(as<double>(a))); }},
      {"trunc.l.s", UnaryKind::trunc_l_from_s, false, K::fd_u64,
       [](u64 a) { return to_int<std::int64_t>(std::trunc(as<float>(a))); }},
      {"trunc.l.d", UnaryKind::trunc_l_from_d, true, K::fd_u64,
       [](u64 a) { return to_int<std::int64_t>(std::trunc(as<double>(a))); }},
      // Ties to even; nearbyint does that in the runs' mode, to nearest.
      {"round.w.s", UnaryKind::round_w_from_s, false, K::fd_low_word,
       [](u64 a) { return to_int<std::int32_t>(std::nearbyint(as<float>(a))); }},
      {"round.l.d", UnaryKind::round_l_from_d, true, K::fd_u64,
       [](u64 a) { return to_int<std::int64_t>(std::nearbyint(as<double>(a))); }},
      {"ceil.w.d", UnaryKind::ceil_w_from_d, true, K::fd_low_word,
       [](u64 a) { return to_int<std::int32_t>(std::ceil(as<double>(a))); }},
      {"ceil.l.s", UnaryKind::ceil_l_from_s, false, K::fd_u64,
       [](u64 a) { return to_int<std::int64_t>(std::ceil(as<float>(a))); }},
      {"floor.w.s", UnaryKind::floor_w_from_s, false, K::fd_low_word,
       [](u64 a) { return to_int<std::int32_t>(std::floor(as<float>(a))); }},
      {"floor.l.d", UnaryKind::floor_l_from_d, true, K::fd_u64,
       [](u64 a) { return to_int<std::int64_t>(std::floor(as<double>(a))); }},
      // Current rounding mode: to nearest, ties to even, in these runs.
      {"cvt.w.s", UnaryKind::cvt_w_from_s, false, K::fd_low_word,
       [](u64 a) { return to_int<std::int32_t>(std::nearbyint(as<float>(a))); }},
      {"cvt.l.d", UnaryKind::cvt_l_from_d, true, K::fd_u64,
       [](u64 a) { return to_int<std::int64_t>(std::nearbyint(as<double>(a))); }},
  };
  for (const auto& c : cases) {
    const K in = c.in_double ? K::fs_double : K::fs;
    auto out = one_function([&](auto& g) { g.gen_unary(unary(c.kind, c.out, in), float_operands(6, 2, 0)); });
    ASSERT_TRUE(out.ok) << c.name;
    // Only floating results may differ in NaN payload; an integer result has to match bit for bit.
    const bool float_result = c.out == K::fd || c.out == K::fd_double;
    // Tells whether the result fills the 64-bit slot. For narrower results only the low word is
    // read and compared.
    const bool wide = c.out == K::fd_double || c.out == K::fd_u64;
    int failures = 0;
    for (int i = 0; i < kRounds && failures < 5; ++i) {
      const u64 a = c.in_double ? bits(random_double(rng)) : bits(random_float(rng));
      ctx.f2.u64 = a;
      ctx.f6.u64 = 0;
      run(out);
      const u64 got = wide ? ctx.f6.u64 : ctx.f6.u32l;
      const u64 expected = wide ? c.model(a) : c.model(a) & 0xFFFFFFFF;
      if (float_result ? !same_float(got, expected, wide) : got != expected) {
        ++failures;
        ADD_FAILURE() << c.name << std::hex << " in=" << a << " got " << got << " expected " << expected;
      }
    }
  }
}

// Integer inputs are placed as raw bits in f2, as the conversions read them from a float register.
TEST_F(RandomOperands, IntegerToFloatConversionsMatchTheHost) {
  struct Case {
    const char* name;
    UnaryKind kind;
    K in, out;
    u64 (*model)(u64);
  };
  const Case cases[] = {
      {"cvt.s.w", UnaryKind::cvt_s_from_w, K::fs_low_word, K::fd,
       [](u64 a) { return bits(static_cast<float>(static_cast<std::int32_t>(a))); }},
      {"cvt.d.w", UnaryKind::cvt_d_from_w, K::fs_low_word, K::fd_double,
       [](u64 a) { return bits(static_cast<double>(static_cast<std::int32_t>(a))); }},
      {"cvt.s.l", UnaryKind::cvt_s_from_l, K::fs_u64, K::fd,
       [](u64 a) { return bits(static_cast<float>(static_cast<s64>(a))); }},
      {"cvt.d.l", UnaryKind::cvt_d_from_l, K::fs_u64, K::fd_double,
       [](u64 a) { return bits(static_cast<double>(static_cast<s64>(a))); }},
  };
  for (const auto& c : cases) {
    auto out = one_function([&](auto& g) { g.gen_unary(unary(c.kind, c.out, c.in), float_operands(6, 2, 0)); });
    ASSERT_TRUE(out.ok) << c.name;
    const bool wide = c.out == K::fd_double;
    int failures = 0;
    for (int i = 0; i < kRounds && failures < 5; ++i) {
      // The random shift spreads the inputs over all magnitudes, from a few bits, which convert
      // exactly, to full width, which must be rounded. As a 64-bit integer the input can be
      // negative only when the shift is 0.
      const u64 a = next() >> (next() % 64);
      // The whole slot is set, so the conversions from a word must ignore whatever lies in its
      // upper half.
      ctx.f2.u64 = a;
      run(out);
      const u64 got = wide ? ctx.f6.u64 : ctx.f6.u32l;
      // No integer converts to NaN, so plain bit equality is enough here.
      if (got != c.model(a)) {
        ++failures;
        ADD_FAILURE() << c.name << std::hex << " in=" << a << " got " << got;
      }
    }
  }
}

}  // namespace
