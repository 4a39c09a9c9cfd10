// The edge cases of the value operations, each run as emitted code.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <xmmintrin.h>

#include "live_body.h"

namespace {
using namespace xlate_test;
using xlate::BinaryKind;
using xlate::OperandKind;
using xlate::StoreKind;
using xlate::UnaryKind;
using K = OperandKind;
using I = xlate::mips::InstrId;

// Runs short emitted functions on hand-picked operands at the edges of each operation and checks
// registers, memory and the host's floating-point state against fixed values. Tests usually build
// with one_function, assert success, set ctx, run and read ctx back; the last one checks instead
// that unsupported operands yield no code. The rounding and flush modes belong to the host thread
// and outlive a run, so a test that changes them has to put them back before it ends.
class ValueOps : public LiveCodeTest {};

// The sum 0x7FFFFFFF + 1 overflows a signed word. The result must be the wrapped 0x80000000,
// sign-extended to the full register.
TEST_F(ValueOps, WordAddWrapsWithoutTrap) {
  auto out = one_function(
      [](auto& g) { g.gen_binary(binary(BinaryKind::add32, K::rd, K::rs, K::rt), operands(3, 4, 5)); });
  ASSERT_TRUE(out.ok);
  ctx.r4 = 0x7FFFFFFF;
  ctx.r5 = 1;
  run(out);
  EXPECT_EQ(static_cast<std::uint64_t>(ctx.r3), 0xFFFFFFFF80000000ull);
}

// Register 0 always reads as zero on MIPS, so a write to it can be dropped. Comparing the size
// with that of an empty function shows that no instruction was left behind.
TEST_F(ValueOps, WritesToRegisterZeroEmitNothing) {
  auto empty = one_function([](auto&) {});
  // addiu $zero, $a0, 1
  auto to_zero = one_function([](auto& g) {
    g.gen_binary(binary(BinaryKind::add32, K::rt, K::rs, K::imm_signed), operands(0, 4, 0, 1));
    // The target is rt, which is 0 here, so this lui has to vanish just like the addition above.
    g.gen_unary(unary(UnaryKind::lui, K::rt, K::imm_unsigned), operands(0, 0, 0, 5));
  });
  ASSERT_TRUE(to_zero.ok);
  EXPECT_EQ(to_zero.code_size, empty.code_size);
}

// Shifting 0x80000000 right by 4 gives 0xF8000000 arithmetically, which is then sign-extended, and
// 0x08000000 logically, whose clear bit 31 leaves the upper half zero.
TEST_F(ValueOps, WordShiftsOfANegativeWord) {
  auto out = one_function([](auto& g) {
    g.gen_binary(binary(BinaryKind::sar32, K::rd, K::rt, K::sa), operands(2, 0, 4, 0, 4));
    g.gen_binary(binary(BinaryKind::shr32, K::rd, K::rt, K::sa), operands(3, 0, 4, 0, 4));
  });
  ASSERT_TRUE(out.ok);
  ctx.r4 = static_cast<std::int64_t>(0xFFFFFFFF80000000ull);
  run(out);
  EXPECT_EQ(static_cast<std::uint64_t>(ctx.r2), 0xFFFFFFFFF8000000ull);
  EXPECT_EQ(static_cast<std::uint64_t>(ctx.r3), 0x0000000008000000ull);
}

// Game memory is kept as words in host byte order, so narrower accesses flip the low address bits:
// byte offset 1 is found at 1 ^ 3 = 2 and halfword offset 2 at 2 ^ 2 = 0.
TEST_F(ValueOps, BytesAndHalvesGoThroughTheAddressXor) {
  auto out = one_function([](auto& g) {
    g.gen_binary(binary(BinaryKind::load_byte_unsigned, K::rt, K::rs, K::imm_signed), operands(0, 4, 2, 1));
    g.gen_binary(binary(BinaryKind::load_half_unsigned, K::rt, K::rs, K::imm_signed), operands(0, 4, 3, 2));
  });
  ASSERT_TRUE(out.ok);
  std::uint8_t* host = rdram();
  const std::uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
  // Copies raw bytes into host memory rather than using the word helpers, so the expected values
  // show the actual layout.
  std::memcpy(host, bytes, 4);
  ctx.r4 = static_cast<std::int32_t>(0x80000000u);
  run(out);
  EXPECT_EQ(ctx.r2, 0x33);      // lb at 0x80000001 reads rdram + 2
  EXPECT_EQ(ctx.r3, 0x2211);    // lh at 0x80000002 reads the halfword at rdram + 0
}

// Load and store share one base whose low word is 0x80000100, so they must reach 0x80000108 and
// 0x8000010C. An address that kept the upper half would point far outside the game's memory.
TEST_F(ValueOps, AddressesAreCutTo32BitsBeforeTheBase) {
  auto out = one_function([](auto& g) {
    g.gen_binary(binary(BinaryKind::load_word, K::rt, K::rs, K::imm_signed), operands(0, 4, 2, 8));
    g.gen_store({StoreKind::store_word, K::rt}, operands(0, 4, 5, 12));
  });
  ASSERT_TRUE(out.ok);
  memory().set_u32(0x80000108, 0xCAFEF00D);
  // The upper half is neither the sign of the low word nor zero.
  ctx.r4 = static_cast<std::int64_t>(0x1234567880000100ull);
  ctx.r5 = 0x5A5A5A5A;
  run(out);
  EXPECT_EQ(static_cast<std::uint32_t>(ctx.r2), 0xCAFEF00Du);
  EXPECT_EQ(memory().u32(0x8000010C), 0x5A5A5A5Au);
}

// Both loads see the word 0x8899AABB, at offset 1 from the left and offset 3 from the right.
TEST_F(ValueOps, WordLeftAndRightLoadsAtTheEdges) {
  auto out = one_function([](auto& g) {
    g.gen_binary(binary(BinaryKind::load_word_left, K::rt, K::rs, K::imm_signed), operands(0, 4, 2, 1));
    g.gen_binary(binary(BinaryKind::load_word_right, K::rt, K::rs, K::imm_signed), operands(0, 4, 3, 3));
  });
  ASSERT_TRUE(out.ok);
  memory().set_u32(0x80000200, 0x8899AABB);
  ctx.r4 = static_cast<std::int32_t>(0x80000200u);
  // The targets need known old contents, as the loads merge with them: 0x8899AABB shifted left by
  // 8 is 0x99AABB00, and the 0x44 from here fills the low byte.
  ctx.r2 = 0x11223344;
  ctx.r3 = 0x55667788;
  run(out);
  // m = 1 keeps the old lowest byte and sign-extends the merged word.
  EXPECT_EQ(static_cast<std::uint64_t>(ctx.r2), 0xFFFFFFFF99AABB44ull);
  // m = 3 replaces the whole register with the sign-extended word.
  EXPECT_EQ(static_cast<std::uint64_t>(ctx.r3), 0xFFFFFFFF8899AABBull);
}

// Inputs and the expected HI and LO. For a division HI is the remainder and LO the quotient; for a
// multiplication they are the upper and lower half of the product.
struct DivCase {
  I id;
  std::uint64_t rs, rt, hi, lo;
};

// Division by zero leaves the dividend in HI, and in LO all ones, or 1 for a negative signed
// dividend. The most negative value divided by -1 gives itself with remainder 0. An x86 idiv
// faults on both, so the emitted code cannot simply pass them on. Quotients truncate towards zero:
// 7 / -2 is -3 with remainder 1.
TEST_F(ValueOps, DivisionCornerCases) {
  const DivCase cases[] = {
      {I::div, 5, 0, 5, ~0ull},
      {I::div, static_cast<std::uint64_t>(-5), 0, static_cast<std::uint64_t>(-5), 1},
      {I::divu, 5, 0, 5, ~0ull},
      {I::divu, 0x80000000u, 0, 0xFFFFFFFF80000000ull, ~0ull},
      {I::div, 0xFFFFFFFF80000000ull, ~0ull, 0, 0xFFFFFFFF80000000ull},
      {I::div, 7, static_cast<std::uint64_t>(-2), 1, static_cast<std::uint64_t>(-3)},
      {I::divu, 0xFFFFFFFFull, 2, 1, 0x7FFFFFFF},
      {I::ddiv, 0x8000000000000000ull, ~0ull, 0, 0x8000000000000000ull},
      {I::ddiv, static_cast<std::uint64_t>(-7), 2, static_cast<std::uint64_t>(-1), static_cast<std::uint64_t>(-3)},
      {I::ddiv, static_cast<std::uint64_t>(-9), 0, static_cast<std::uint64_t>(-9), 1},
      {I::ddivu, ~0ull, 0, ~0ull, ~0ull},
      {I::ddivu, ~0ull, 16, 15, 0x0FFFFFFFFFFFFFFFull},
      {I::mult, 0x80000000u, 0x80000000u, 0x40000000, 0},
      {I::multu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFEull, 1},
      {I::dmult, ~0ull, 2, ~0ull, static_cast<std::uint64_t>(-2)},
      {I::dmultu, ~0ull, 2, 1, static_cast<std::uint64_t>(-2)},
      {I::dmult, 0x8000000000000000ull, 0x8000000000000000ull, 0x4000000000000000ull, 0},
  };
  for (const auto& c : cases) {
    auto out = one_function([&](auto& g) {
      // The results land in HI and LO, which the two moves then copy to registers 2 and 3 where
      // the test can read them.
      g.gen_mul_div(c.id, 4, 5);
      g.gen_unary(unary(UnaryKind::move, K::rd, K::hi), operands(2, 0, 0));
      g.gen_unary(unary(UnaryKind::move, K::rd, K::lo), operands(3, 0, 0));
    });
    ASSERT_TRUE(out.ok);
    ctx.r4 = static_cast<std::int64_t>(c.rs);
    ctx.r5 = static_cast<std::int64_t>(c.rt);
    run(out);
    EXPECT_EQ(static_cast<std::uint64_t>(ctx.r2), c.hi) << xlate::mips::instruction_name(c.id) << " " << c.rs;
    EXPECT_EQ(static_cast<std::uint64_t>(ctx.r3), c.lo) << xlate::mips::instruction_name(c.id) << " " << c.rs;
  }
}

// ctc1 $a0, $31 then cfc1 $v0, $31, and the condition register into v1.
TEST_F(ValueOps, TheControlRegisterKeepsItsFieldsThroughCtc1AndCfc1) {
  auto out = one_function([](auto& g) {
    g.gen_fpcsr_write(4);
    g.gen_fpcsr_read(2);
    g.gen_unary(unary(UnaryKind::move, K::rd, K::fp_condition), operands(3, 0, 0));
  });
  ASSERT_TRUE(out.ok);
  struct Case {
    // written is the value given to the control register and read is what must come back, without
    // the bits that are not kept: 0xFF8000FF returns as 0x018000FF.
    std::uint32_t written, read;
    // The host rounding mode that the low two bits must select: 0 is nearest, 1 towards zero, 2
    // upward and 3 downward.
    int host_mode;
    bool flush;
  };
  const Case cases[] = {
      {2, 2, FE_UPWARD, false},
      // Rounding toward -inf, the condition, every flag, enable and cause.
      {0x0083FFFF, 0x0083FFFF, FE_DOWNWARD, false},
      // The flush bit; bits the VR4300 lacks read 0.
      {0xFF8000FF, 0x018000FF, FE_DOWNWARD, true},
      {0x01000001, 0x01000001, FE_TOWARDZERO, true},
      {0, 0, FE_TONEAREST, false},
  };
  for (const Case& c : cases) {
    ctx.r4 = static_cast<std::int32_t>(c.written);
    run(out);
    EXPECT_EQ(ctx.r2, static_cast<std::int32_t>(c.read)) << std::hex << c.written;
    // Bit 23 of the control register is the compare condition, so writing the register must also
    // set the flag that fp_condition reads.
    EXPECT_EQ(ctx.r3, std::int64_t((c.written >> 23) & 1));
    EXPECT_EQ(std::fegetround(), c.host_mode);
    // Bit 15 of MXCSR is flush-to-zero, which has to follow bit 24 of the written value.
    EXPECT_EQ((_mm_getcsr() & 0x8000) != 0, c.flush);
  }
  // The case that writes 0 must stay last in the table: it returns the host to rounding to nearest
  // without flushing, which this line confirms.
  EXPECT_EQ(xlate::read_fpcsr(), 0u);
}

// round.w and round.l take halfway cases to even in every rounding mode.
TEST_F(ValueOps, RoundTakesTiesToEven) {
  // Ties go to the even neighbour, so 0.5 gives 0 while 1.5 and 2.5 both give 2. The values 2.4
  // and 2.6 check ordinary rounding on either side of a tie.
  const std::pair<double, std::int32_t> cases[] = {{0.5, 0},   {1.5, 2},   {2.5, 2},  {-0.5, 0}, {-1.5, -2},
                                                   {-2.5, -2}, {2.4, 2},   {2.6, 3},  {-2.6, -3}, {3.5, 4}};
  const UnaryKind kinds[] = {UnaryKind::round_w_from_s, UnaryKind::round_w_from_d, UnaryKind::round_l_from_s,
                             UnaryKind::round_l_from_d};
  // The loop changes the rounding mode of the whole thread, so the current one is kept and set
  // again after the last case.
  const int saved = std::fegetround();
  for (UnaryKind kind : kinds) {
    const bool dbl = kind == UnaryKind::round_w_from_d || kind == UnaryKind::round_l_from_d;
    const bool wide = kind == UnaryKind::round_l_from_s || kind == UnaryKind::round_l_from_d;
    auto out = one_function([&](auto& g) {
      g.gen_unary(unary(kind, wide ? K::fd_u64 : K::fd_low_word, dbl ? K::fs_double : K::fs), float_operands(6, 2, 0));
    });
    ASSERT_TRUE(out.ok);
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_TOWARDZERO}) {
      // Set before the run, so that code relying on the current mode gives itself away: rounding
      // upward would turn 2.4 into 3.
      std::fesetround(mode);
      for (const auto& [in, expected] : cases) {
        ctx.f6.u64 = 0;
        if (dbl)
          ctx.f2.d = in;
        else
          ctx.f2.fl = static_cast<float>(in);
        run(out);
        // A word result is read as signed so that 0xFFFFFFFE compares equal to -2; the upper half
        // of the slot is not looked at.
        const std::int64_t got = wide ? static_cast<std::int64_t>(ctx.f6.u64) : static_cast<std::int32_t>(ctx.f6.u32l);
        EXPECT_EQ(got, expected) << in << " kind " << static_cast<int>(kind) << " mode " << mode;
      }
    }
  }
  std::fesetround(saved);
}

// The same emitted function runs in both modes, so where an odd register lives has to be decided
// from the context at run time and not during translation.
TEST_F(ValueOps, OddFloatRegistersFollowTheMode) {
  // mtc1 $a0, $f3 ; lwc1 $f2, 0($a1)
  auto out = one_function([](auto& g) {
    auto mtc1 = operands(0, 0, 4);
    // The float register fields are set by hand, as operands() is given only the integer ones
    // here.
    mtc1.fs = 3;
    g.gen_unary(unary(UnaryKind::move, K::fs_low_word, K::rt), mtc1);
    auto lwc1 = operands(0, 5, 0);
    lwc1.ft = 2;
    g.gen_binary(binary(BinaryKind::load_word, K::ft_low_word, K::rs, K::imm_signed), lwc1);
  });
  ASSERT_TRUE(out.ok);
  memory().set_u32(0x80000300, 0x3F800000);
  for (bool fr : {false, true}) {
    SCOPED_TRACE(fr);
    ctx = kit::fresh_context();
    // Has to follow fresh_context, which replaces the whole context and with it the mode chosen in
    // the previous pass.
    runtime::set_float_mode(&ctx, fr);
    ctx.f2.u64 = 0x1111111122222222ull;
    ctx.f3.u64 = 0x3333333344444444ull;
    ctx.r4 = 0x5A5A5A5A;
    ctx.r5 = static_cast<std::int32_t>(0x80000300u);
    run(out);
    if (fr) {
      // With FR = 1 each register has its own 64-bit slot, and a word write replaces only the low
      // half.
      EXPECT_EQ(ctx.f3.u64, 0x333333335A5A5A5Aull);
      EXPECT_EQ(ctx.f2.u64, 0x111111113F800000ull);
    } else {
      // FR = 0: f3 is the upper word of f2's slot; lwc1 into f2 leaves it.
      EXPECT_EQ(ctx.f2.u64, 0x5A5A5A5A3F800000ull);
      // The separate slot of f3 must stay untouched, as the write went to the upper half of f2.
      EXPECT_EQ(ctx.f3.u64, 0x3333333344444444ull);
    }
  }
}

TEST_F(ValueOps, RelocatedHalvesReadTheSectionTableWhenRun) {
  // The emitted code reads this array each time it runs, so it has to outlive the last run and not
  // just the translation.
  std::int32_t sections[2] = {0, 0};
  xlate::LiveCodeParams params;
  params.local_section_table = sections;
  auto lui = operands(0, 0, 4);
  lui.reloc_type = 5;
  lui.reloc_section_index = 1;
  // The low half 0x8010 counts as -0x7FF0 when addiu adds it. With the section at 0x80400000, lui
  // must therefore load 0x8041, since 0x80410000 - 0x7FF0 = 0x80408010.
  lui.reloc_target_section_offset = 0x8010;
  auto addiu = operands(0, 4, 4);
  addiu.reloc_type = 6;
  addiu.reloc_section_index = 1;
  addiu.reloc_target_section_offset = 0x8010;
  auto out = one_function(
      [&](auto& g) {
        g.gen_unary(unary(UnaryKind::lui, K::rt, K::imm_unsigned), lui);
        g.gen_binary(binary(BinaryKind::add32, K::rt, K::rs, K::imm_signed), addiu);
      },
      params);
  ASSERT_TRUE(out.ok);
  // Placed only after translation; the low half's sign carries into lui.
  sections[1] = static_cast<std::int32_t>(0x80400000u);
  run(out);
  EXPECT_EQ(static_cast<std::uint64_t>(ctx.r4), 0xFFFFFFFF80408010ull);
  // Moving the section and running the same code again must give the new address with no second
  // translation.
  sections[1] = static_cast<std::int32_t>(0x80500000u);
  run(out);
  EXPECT_EQ(static_cast<std::uint64_t>(ctx.r4), 0xFFFFFFFF80508010ull);
}

// One binary operation that the generator must reject, with a name for the failure message.
struct Refused {
  const char* what;
  xlate::BinaryOperation op;
  xlate::InstructionOperands ops;
};

// Checks that an unsupported combination marks the generator as failed and that no code comes out,
// rather than code that computes something else.
TEST_F(ValueOps, RefusedOperandsAndRelocationsFailTheBody) {
  auto reloc = [](std::uint8_t type) {
    auto o = operands(2, 4, 5, 4);
    o.reloc_type = type;
    return o;
  };
  const Refused cases[] = {
      {"low-word input", binary(BinaryKind::add64, K::rd, K::fs_low_word, K::rt), operands(2, 4, 5)},
      {"high-word input", binary(BinaryKind::add64, K::rd, K::fs_high_word, K::rt), operands(2, 4, 5)},
      {"low-word output of an add", binary(BinaryKind::add64, K::fd_low_word, K::rs, K::rt), operands(2, 4, 5)},
      {"first conversion", binary(BinaryKind::add64, K::rd, K::rs, K::rt, UnaryKind::mask5), operands(2, 4, 5)},
      {"second conversion", binary(BinaryKind::add64, K::rd, K::rs, K::rt, xlate::kNoConversion, UnaryKind::to_u32),
       operands(2, 4, 5)},
      {"true value", binary(BinaryKind::true_value, K::rd, K::rs, K::rt), operands(2, 4, 5)},
      {"high relocation on an add", binary(BinaryKind::add32, K::rd, K::rs, K::imm_signed), reloc(5)},
      {"low relocation on an or", binary(BinaryKind::or64, K::rd, K::rs, K::imm_unsigned), reloc(6)},
      {"low relocation on a register", binary(BinaryKind::add32, K::rd, K::rs, K::rt), reloc(6)},
  };
  // A section table is supplied, so the relocation cases cannot fail merely for want of one.
  std::int32_t sections[1] = {0};
  xlate::LiveCodeParams params;
  params.local_section_table = sections;
  for (const auto& c : cases) {
    // Each case needs its own generator because the error state stays set. Using it directly, not
    // through one_function, lets the test ask errored() right after the operation.
    xlate::LiveGenerator g(1, params);
    xlate::Context context;
    g.gen_function_start(named("f"), 0);
    g.gen_binary(c.op, c.ops);
    EXPECT_TRUE(g.errored()) << c.what;
    // The function is still finished after the error: the calls that follow must be harmless, and
    // the output must hold neither code nor functions.
    g.gen_return(context, 0);
    g.gen_function_end();
    auto out = g.emit_output();
    EXPECT_FALSE(out.ok) << c.what;
    EXPECT_EQ(out.code, nullptr);
    EXPECT_TRUE(out.functions.empty());
  }
  // Unary and store refusals: a relocation other than lui's high half, both
  // sides low words, kinds only meant as conversions, a jump relocation.
  auto high = operands(2, 4, 5);
  // Type 5 is the high half of an address, which only lui can load, so a move carrying it must be
  // refused.
  high.reloc_type = 5;
  auto jump = operands(0, 4, 5);
  // Type 4 marks a jump target, which has no meaning as the offset of a store.
  jump.reloc_type = 4;
  const std::function<void(xlate::LiveGenerator&)> others[] = {
      [&](auto& g) { g.gen_unary(unary(UnaryKind::move, K::rd, K::rs), high); },
      [&](auto& g) { g.gen_unary(unary(UnaryKind::move, K::fd_low_word, K::fs_low_word), operands(0, 0, 0)); },
      [&](auto& g) { g.gen_unary(unary(UnaryKind::to_u64, K::rd, K::rs), operands(2, 4, 0)); },
      [&](auto& g) { g.gen_unary(unary(UnaryKind::lui, K::rd, K::rs), operands(2, 4, 0)); },
      [&](auto& g) { g.gen_store({StoreKind::store_word, K::rt}, jump); },
      [&](auto& g) { g.gen_store({StoreKind::store_word, K::ft_high_word}, operands(0, 4, 5)); },
  };
  // These cases check only the outcome, so the shared helper is enough; each call builds a new
  // function and one refusal cannot hide the next.
  for (const auto& emit : others) EXPECT_FALSE(one_function(emit, params).ok);
}

}  // namespace
