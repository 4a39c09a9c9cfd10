#pragma once
// The operations a translated MIPS function is expressed in, and the
// interface of a code generator that receives them in program order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xlate/context.h"
#include "xlate/mips_decoder.h"

namespace xlate {

// Where an operand lives. GPR kinds read register 0 as 0; float kinds name
// the register's slot in one view (single, double, low word, 64 bits).
enum class OperandKind : std::uint8_t {
  rd, rs, rt,
  fd, fs, ft,
  fd_double, fs_double, ft_double,
  fd_low_word, fs_low_word, ft_low_word,
  fd_high_word, fs_high_word, ft_high_word,
  fd_u64, fs_u64, ft_u64,
  imm_unsigned, imm_signed,
  sa, sa_plus_32,
  fp_condition,
  hi, lo,
  zero,
};

enum class UnaryKind : std::uint8_t {
  move, to_s32, to_u32, to_s64, to_u64, lui, mask5, mask6, to_int32,
  neg_float, neg_double, abs_float, abs_double, sqrt_float, sqrt_double,
  cvt_s_from_w, cvt_w_from_s, cvt_d_from_w, cvt_w_from_d, cvt_d_from_s, cvt_s_from_d,
  cvt_d_from_l, cvt_l_from_d, cvt_s_from_l, cvt_l_from_s,
  trunc_w_from_s, trunc_w_from_d, trunc_l_from_s, trunc_l_from_d,
  round_w_from_s, round_w_from_d, round_l_from_s, round_l_from_d,
  ceil_w_from_s, ceil_w_from_d, ceil_l_from_s, ceil_l_from_d,
  floor_w_from_s, floor_w_from_d, floor_l_from_s, floor_l_from_d,
};
// An input taken as it stands.
constexpr UnaryKind kNoConversion = UnaryKind::move;

enum class BinaryKind : std::uint8_t {
  add32, sub32, add64, sub64,
  add_float, add_double, subtract_float, subtract_double, mul_float, mul_double, div_float, div_double,
  and64, or64, nor64, xor64,
  shl32, shl64, shr32, shr64, sar32, sar64,
  equal, not_equal, less, less_equal, greater, greater_equal,
  equal_float, less_float, less_equal_float, equal_double, less_double, less_equal_double,
  load_doubleword, load_word, load_word_unsigned, load_half, load_half_unsigned, load_byte, load_byte_unsigned,
  load_doubleword_left, load_doubleword_right, load_word_left, load_word_right,
  true_value, false_value,
  // The compares that also hold when an operand is NaN (c.un, c.ueq, c.ult,
  // c.ule and their signalling forms c.ngle, c.ngl, c.nge, c.ngt).
  unordered_float, unordered_or_equal_float, unordered_or_less_float, unordered_or_less_equal_float,
  unordered_double, unordered_or_equal_double, unordered_or_less_double, unordered_or_less_equal_double,
};

enum class StoreKind : std::uint8_t {
  store_doubleword, store_doubleword_left, store_doubleword_right,
  store_word, store_word_left, store_word_right,
  store_half, store_byte,
  store_fpr_doubleword, store_fpr_word,
};

struct BinaryOperation {
  BinaryKind kind = BinaryKind::add64;
  OperandKind output = OperandKind::rd;
  UnaryKind input_conversions[2] = {kNoConversion, kNoConversion};
  OperandKind inputs[2] = {OperandKind::rs, OperandKind::rt};
  bool check_float_mode = false;
  bool check_nan = false;
};

struct UnaryOperation {
  UnaryKind kind = UnaryKind::move;
  OperandKind output = OperandKind::rd;
  OperandKind input = OperandKind::rs;
  bool check_float_mode = false;
  bool check_nan = false;
};

struct StoreOperation {
  StoreKind kind = StoreKind::store_word;
  OperandKind value = OperandKind::rt;
};

struct BranchCondition {
  BinaryKind comparison = BinaryKind::equal;
  UnaryKind input_conversions[2] = {kNoConversion, kNoConversion};
  OperandKind inputs[2] = {OperandKind::rs, OperandKind::rt};
  bool link = false;
  bool likely = false;
};

// The fields of one instruction, and the relocation that applies to it.
struct InstructionOperands {
  std::uint32_t rd = 0, rs = 0, rt = 0, sa = 0;
  std::uint32_t fd = 0, fs = 0, ft = 0;
  std::uint32_t control_register = 0;
  std::int16_t imm = 0;
  bool reloc_tag_as_reference = false;
  std::uint8_t reloc_type = 0;  // 0 none, 4 jump target, 5 high half, 6 low half
  std::uint16_t reloc_section_index = 0;
  std::uint32_t reloc_target_section_offset = 0;
};

// A jump table that a compiled switch reads, found by the function analysis.
struct JumpTableRecord {
  std::uint32_t address = 0;
  std::uint8_t index_register = 0;
  std::uint32_t rom_offset = 0;
  std::uint32_t lw_address = 0;
  std::uint32_t addu_address = 0;
  std::uint32_t jr_address = 0;
  std::uint16_t section_index = 0;
  std::optional<std::uint32_t> got_offset;
  std::vector<std::uint32_t> entries;
};

// Receives the operations of one body of code, function by function:
// gen_function_start, the function's operations, gen_function_end.
class Generator {
 public:
  virtual ~Generator() = default;
  virtual void gen_binary(const BinaryOperation&, const InstructionOperands&) = 0;
  virtual void gen_unary(const UnaryOperation&, const InstructionOperands&) = 0;
  virtual void gen_store(const StoreOperation&, const InstructionOperands&) = 0;
  virtual void gen_function_start(const Function& function, std::size_t function_index) = 0;
  virtual void gen_function_end() = 0;
  virtual void gen_call_lookup(std::uint32_t address) = 0;
  virtual void gen_call_register(unsigned gpr) = 0;
  virtual void gen_call_reference(const Context&, std::uint16_t section_index, std::size_t symbol_index,
                                  std::uint32_t offset) = 0;
  virtual void gen_call_index(const Context&, std::size_t function_index) = 0;
  virtual void gen_call_named(const std::string& name) = 0;
  virtual void gen_jump(const std::string& label) = 0;
  virtual void gen_label(const std::string& label) = 0;
  virtual void gen_branch_test(const BranchCondition&, const InstructionOperands&) = 0;
  virtual void gen_branch_end() = 0;
  // A branch whose delay slot the walk has already emitted: a jump to
  // `label` when the condition holds.
  virtual void gen_branch(const BranchCondition& condition, const InstructionOperands& ops, const std::string& label) {
    gen_branch_test(condition, ops);
    gen_jump(label);
    gen_branch_end();
  }
  // A jump through `gpr` (or the held target) to wherever it points inside
  // [start, end) of the function, as its section lies at run time: taken
  // to the instruction there, whose label `gen_label` defines in this
  // function. A target outside, off the instruction grid or at an
  // instruction without a label goes on past this operation; so does one
  // equal to the address the function was entered with when
  // `return_first` (a `jr ra` that returns). Every jump of one function
  // names the same range.
  virtual void gen_jump_within(const Context&, std::uint16_t section_index, std::uint32_t start, std::uint32_t end,
                               unsigned gpr, bool return_first) = 0;
  virtual void gen_return(const Context&, std::size_t function_index) = 0;
  virtual void gen_fr_check(unsigned fpr) = 0;
  virtual void gen_nan_check(unsigned fpr, bool is_double) = 0;
  virtual void gen_status_read(unsigned gpr) = 0;
  virtual void gen_status_write(unsigned gpr) = 0;
  virtual void gen_fpcsr_read(unsigned gpr) = 0;
  virtual void gen_fpcsr_write(unsigned gpr) = 0;
  virtual void gen_mul_div(mips::InstrId id, unsigned rs, unsigned rt) = 0;
  virtual void gen_syscall(std::uint32_t address) = 0;
  virtual void gen_break(std::uint32_t address) = 0;
  virtual void gen_pause() = 0;
  virtual void gen_event(std::uint32_t event_index) = 0;
  virtual void gen_comment(const std::string& text) = 0;
  // A trap instruction at `address`: when the condition holds the game
  // stops, naming the trap's code (7 is gcc's division by zero).
  virtual void gen_trap(const BranchCondition&, const InstructionOperands&, std::uint32_t address,
                        std::uint32_t code) = 0;
  // The next call operation is in tail position: the function returns right
  // after it with nothing between. A generator may then leave its own frame
  // first and jump, so chains of tail calls take no stack.
  virtual void gen_tail_call_next() {}
  // ra = `return_address` of the section as the section lies in game
  // memory at run time, as jal, jalr and the linking branches write it
  // (before their delay slot runs).
  virtual void gen_link(const Context& context, std::uint16_t section_index, std::uint32_t return_address) {
    (void)context, (void)section_index, (void)return_address;
  }
  // A tail call of the code at `address` of the section as the section
  // lies in game memory at run time, found through the lookup as a jump
  // through a register finds it (and stopped the same way when no function
  // starts there). By default the call names the address as linked, which
  // is where code that is not moved runs.
  virtual void gen_tail_call_address(const Context& context, std::uint16_t section_index, std::uint32_t address) {
    (void)context, (void)section_index;
    gen_tail_call_next();
    gen_call_lookup(address);
  }
  // The next call through a register, or return, goes where `gpr` points
  // now: its delay slot, emitted in between, may change the register.
  virtual void gen_hold_target(unsigned gpr) { (void)gpr; }
};

}  // namespace xlate
