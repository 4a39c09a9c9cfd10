// Arithmetic, loads and stores, float operations, multiply and divide, and
// the coprocessor registers.
#include <algorithm>
#include <bit>
#include <cstddef>

#include "live_state.h"

namespace xlate {
namespace {
using K = OperandKind;
using B = BinaryKind;
using U = UnaryKind;

constexpr std::int32_t kFprBase = static_cast<std::int32_t>(offsetof(runtime::CpuContext, f0));
constexpr std::int32_t kOddPointer = static_cast<std::int32_t>(offsetof(runtime::CpuContext, f_odd));
constexpr unsigned kStackPointer = 29;

bool is_gpr(K k) { return k == K::rd || k == K::rs || k == K::rt; }
bool is_low_word(K k) { return k == K::fd_low_word || k == K::fs_low_word || k == K::ft_low_word; }
bool is_single(K k) { return k == K::fd || k == K::fs || k == K::ft; }
bool is_double(K k) { return k == K::fd_double || k == K::fs_double || k == K::ft_double; }
bool is_u64(K k) { return k == K::fd_u64 || k == K::fs_u64 || k == K::ft_u64; }
bool is_float_reg(K k) { return is_single(k) || is_double(k) || is_low_word(k) || is_u64(k); }
bool is_immediate(K k) { return k == K::imm_signed || k == K::imm_unsigned; }
bool is_refused(K k) {
  return k == K::fd_high_word || k == K::fs_high_word || k == K::ft_high_word || static_cast<unsigned>(k) > 25;
}

unsigned register_of(K k, const InstructionOperands& ops) {
  switch (k) {
    case K::rd: return ops.rd;
    case K::rs: return ops.rs;
    case K::rt: return ops.rt;
    case K::fd: case K::fd_double: case K::fd_low_word: case K::fd_high_word: case K::fd_u64: return ops.fd;
    case K::fs: case K::fs_double: case K::fs_low_word: case K::fs_high_word: case K::fs_u64: return ops.fs;
    default: return ops.ft;
  }
}

// Game addresses are 32-bit: the sum is cut to 32 bits and turned into its
// offset in the 4 GiB window that the memory base starts (address + 2^31,
// wrapping), so no access leaves the window.
constexpr std::int32_t kWindowOffset = -0x7FFFFFFF - 1;
void to_game_address(x86::Assembler& as, const x86::Gp& reg) { as.add(reg.r32(), kWindowOffset); }
// The same for a register plus an immediate, in one instruction.
void game_address(x86::Assembler& as, const x86::Gp& base, std::int32_t imm) {
  as.lea(x86::eax, x86::ptr(base, static_cast<std::int32_t>(static_cast<std::uint32_t>(imm) + 0x80000000u)));
}

// A memory operand of `bytes`.
x86::Mem sized(x86::Mem m, unsigned bytes) {
  m.setSize(bytes);
  return m;
}

bool is_load(B k) { return k >= B::load_doubleword && k <= B::load_word_right; }
bool is_shift(B k) {
  return k == B::shl32 || k == B::shr32 || k == B::sar32 || k == B::shl64 || k == B::shr64 || k == B::sar64;
}
bool is_float_arith(B k) { return k >= B::add_float && k <= B::div_double; }
bool is_unordered_compare(B k) {
  return k >= B::unordered_float && k <= B::unordered_or_less_equal_double;
}
bool is_float_compare(B k) { return (k >= B::equal_float && k <= B::less_equal_double) || is_unordered_compare(k); }
bool is_double_kind(B k) {
  return k == B::add_double || k == B::subtract_double || k == B::mul_double || k == B::div_double ||
         k == B::equal_double || k == B::less_double || k == B::less_equal_double ||
         (k >= B::unordered_double && k <= B::unordered_or_less_equal_double);
}
}  // namespace

std::optional<x86::Mem> LiveGenerator::State::float_operand(K kind, const InstructionOperands& ops,
                                                            const x86::Gp& scratch) {
  if (!is_float_reg(kind)) return std::nullopt;
  const unsigned n = register_of(kind, ops);
  if (n > 31) return std::nullopt;
  if (is_low_word(kind) && (n & 1)) {
    // The word may lie in the even neighbour's slot (or its own), as the
    // float mode has it at run time: both slots must be current.
    write_back_fpr(n - 1);
    write_back_fpr(n);
    as.mov(scratch, x86::qword_ptr(kContext, kOddPointer));
    return x86::ptr(scratch, static_cast<std::int32_t>(8 * (n - 1)));
  }
  return x86::ptr(kContext, kFprBase + static_cast<std::int32_t>(8 * n));
}

namespace {
// How often each float and general register is named by the function's
// words, the ones inside a loop (before a backward branch, after its
// target) counted more: the hot ones are worth a host register.
struct Weights {
  std::array<unsigned, 32> fpr{}, gpr{};
  // Float registers read as 64 bits somewhere (a double, a doubleword); the
  // others' host registers need only their low word right, the slot's other
  // half staying in the context (mov.s copies both halves where they lie).
  std::array<bool, 32> wide{};
  // Registers some word may write, from the fields that name a result: rd
  // of the special group, rt of the immediate forms (loads, moves from the
  // coprocessors), ra of the linking jumps and branches; fd of the float
  // operations, fs of the moves into them, ft of their loads. More than
  // are written is harmless (a store of an unchanged value), fewer is not.
  std::array<bool, 32> fpr_written{}, gpr_written{};
  bool hi_lo = false, condition = false;  // whether anything needs them
};
Weights register_weights(const Function& f) {
  Weights weights;
  auto& weight = weights.fpr;
  auto& gpr = weights.gpr;
  const std::size_t n = f.words.size();
  auto word_at = [&](std::size_t i) {
    return std::endian::native == std::endian::little ? __builtin_bswap32(f.words[i]) : f.words[i];
  };
  // Loop depth by instruction, from the backward conditional branches: each
  // adds one from its target through its delay slot.
  std::vector<int> depth(n + 2, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t w = word_at(i), op = w >> 26, rt = (w >> 16) & 31;
    const bool branch = (op >= 4 && op <= 7) || (op >= 20 && op <= 23) || (op == 1 && (rt & 0x0C) == 0) ||
                        (op == 0x11 && ((w >> 21) & 31) == 8);
    const std::int32_t offset = static_cast<std::int16_t>(w & 0xFFFF);
    if (!branch || offset >= 0 || std::size_t(-offset) > i + 1) continue;
    ++depth[i + 1 + offset];
    --depth[i + 2];
  }
  for (std::size_t i = 1; i < n; ++i) depth[i] += depth[i - 1];
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t w = word_at(i), op = w >> 26;
    const unsigned ft = (w >> 16) & 31, fs = (w >> 11) & 31, fd = (w >> 6) & 31;
    const unsigned add = 1u << std::min(3 * unsigned(depth[i]), 24u);
    const unsigned rs = (w >> 21) & 31, rd = fs;
    if (op == 0) weights.gpr_written[rd] = true;
    if (op >= 4) weights.gpr_written[ft] = true;
    if (op == 1 || op == 3) weights.gpr_written[31] = true;
    if (op == 0x31 || op == 0x35) weights.fpr_written[ft] = true;
    if (op == 0x11) {
      const unsigned fmt = (w >> 21) & 31;
      if (fmt == 4 || fmt == 5) weights.fpr_written[fs] = true;
      if (fmt >= 16) weights.fpr_written[fd] = true;
    }
    if (op == 0x31 || op == 0x35 || op == 0x39 || op == 0x3D) {  // lwc1, ldc1, swc1, sdc1
      weight[ft] += add;
      gpr[rs] += add;
      if (op == 0x35 || op == 0x3D) weights.wide[ft] = true;
      continue;
    }
    if (op == 0) {
      gpr[rs] += add;
      gpr[ft] += add;
      gpr[rd] += add;
      const unsigned funct = w & 63;
      if ((funct >= 0x10 && funct <= 0x13) || (funct >= 0x18 && funct <= 0x1F)) weights.hi_lo = true;
    } else if (op == 1) {
      gpr[rs] += add;
    } else if (op == 0x10) {
      gpr[ft] += add;
    } else if (op != 2 && op != 3 && op != 0x11) {
      gpr[rs] += add;
      gpr[ft] += add;
    }
    if (op != 0x11) continue;
    const unsigned fmt = (w >> 21) & 31, funct = w & 63;
    if (fmt <= 6 && fmt != 3) gpr[ft] += add;  // the moves to and from the coprocessor
    // Branches on the condition, the control register's moves, compares.
    if (fmt == 8 || fmt == 2 || fmt == 6 || ((fmt == 16 || fmt == 17) && funct >= 0x30)) weights.condition = true;
    if (fmt == 1 || fmt == 17 || fmt == 21) weights.wide[fs] = true;
    if (fmt == 17) weights.wide[ft] = true;
    // So are those given 64-bit results (doubles, doublewords, dmtc1):
    // their host registers then hold the whole slot, which is what their
    // write-back stores.
    const bool long_result = funct == 0x21 || funct == 0x25 || (funct >= 0x08 && funct <= 0x0B);
    if (fmt == 17 || fmt == 21 || ((fmt == 16 || fmt == 20) && long_result)) weights.wide[fd] = true;
    if (fmt == 5) weights.wide[fs] = true;
    if (fmt == 0 || fmt == 1 || fmt == 4 || fmt == 5) {  // mfc1, dmfc1, mtc1, dmtc1
      weight[fs] += add;
    } else if (fmt == 16 || fmt == 17) {  // single, double
      weight[fs] += add;
      if (funct < 4 || funct >= 0x30) weight[ft] += add;  // the arithmetic and the compares
      if (funct < 0x30) weight[fd] += add;
    } else if (fmt == 20 || fmt == 21) {  // conversions from words and doublewords
      weight[fs] += add;
      weight[fd] += add;
    }
  }
  gpr[0] = 0;
  return weights;
}

// The registers of `weight` by falling weight, at most `room`, none unused.
std::vector<unsigned> heaviest(const std::array<unsigned, 32>& weight, std::size_t room) {
  std::vector<unsigned> chosen;
  for (unsigned n = 0; n < 32; ++n)
    if (weight[n] != 0) chosen.push_back(n);
  std::stable_sort(chosen.begin(), chosen.end(), [&](unsigned a, unsigned b) { return weight[a] > weight[b]; });
  if (chosen.size() > room) chosen.resize(room);
  return chosen;
}
}  // namespace

void LiveGenerator::State::keep_registers(const Function& f) {
  drop_kept();
  const Weights weights = register_weights(f);
  kept_fprs = heaviest(weights.fpr, 15);  // xmm1 to xmm15
  for (std::size_t i = 0; i < kept_fprs.size(); ++i) {
    kept_fpr_host[kept_fprs[i]] = static_cast<std::uint8_t>(i + 1);
    kept_fpr_low_only[kept_fprs[i]] = !weights.wide[kept_fprs[i]];
    kept_fpr_written[kept_fprs[i]] = weights.fpr_written[kept_fprs[i]];
  }
  // Caller-saved registers that no operation uses as scratch (the two that
  // calls pass arguments in are set only right before a call), then those
  // of HI, LO and the condition when the function has no use for them.
  std::vector<std::uint8_t> hosts = {x86::Gp::kIdR8, x86::Gp::kIdR9, x86::Gp::kIdR10,
                                     x86::Gp::kIdR11, x86::Gp::kIdSi, x86::Gp::kIdDi};
  if (!weights.hi_lo) {
    hosts.push_back(kHi.id());
    hosts.push_back(kLo.id());
  }
  if (!weights.condition) hosts.push_back(kCondition.id());
  kept_gprs = heaviest(weights.gpr, hosts.size());
  stack_placed = std::find(kept_gprs.begin(), kept_gprs.end(), kStackPointer) != kept_gprs.end();
  for (std::size_t i = 0; i < kept_gprs.size(); ++i) {
    kept_gpr_host[kept_gprs[i]] = hosts[i];
    kept_gpr_written[kept_gprs[i]] = weights.gpr_written[kept_gprs[i]];
    if (hosts[i] == kHi.id() || hosts[i] == kLo.id()) hi_lo_lent = true;
    if (hosts[i] == kCondition.id()) condition_lent = true;
  }
  reload_kept();
}

void LiveGenerator::State::drop_kept() {
  kept_fprs.clear();
  kept_fpr_host.fill(0);
  kept_fpr_low_only.fill(false);
  kept_fpr_written.fill(false);
  kept_gprs.clear();
  kept_gpr_host.fill(0);
  kept_gpr_written.fill(false);
  stack_placed = false;
  hi_lo_lent = condition_lent = false;
}

std::optional<x86::Gp> LiveGenerator::State::kept_gpr(unsigned n) const {
  if (n == 0 || n > 31 || kept_gpr_host[n] == 0) return std::nullopt;
  return x86::gpq(kept_gpr_host[n]);
}

void LiveGenerator::State::reload_fpr(unsigned n) {
  if (n < 32 && kept_fpr_host[n] != 0)
    as.movsd(x86::xmm(kept_fpr_host[n]), x86::qword_ptr(kContext, kFprBase + static_cast<std::int32_t>(8 * n)));
}

void LiveGenerator::State::reload_kept() {
  for (unsigned n : kept_fprs) reload_fpr(n);
  for (unsigned n : kept_gprs) as.mov(*kept_gpr(n), x86::qword_ptr(kContext, static_cast<std::int32_t>(8 * n)));
  place_stack();
}

void LiveGenerator::State::place_stack() {
  if (!stack_placed) return;
  // The place is the low word plus 2^31, taken to 32 bits, from the base.
  as.lea(kStackPlace.r32(), x86::ptr(*kept_gpr(kStackPointer), static_cast<std::int32_t>(0x80000000u)));
  as.add(kStackPlace, kMemoryBase);
}

void LiveGenerator::State::after_write(K kind, const InstructionOperands& ops) {
  if (stack_placed && is_gpr(kind) && register_of(kind, ops) == kStackPointer) place_stack();
}

StackPlaceAfter::~StackPlaceAfter() {
  if (!s.errored) s.after_write(output, ops);
}

void LiveGenerator::State::write_back_fpr(unsigned n) {
  if (n > 31 || kept_fpr_host[n] == 0 || !kept_fpr_written[n]) return;
  const x86::Xmm x = x86::xmm(kept_fpr_host[n]);
  const std::int32_t slot = kFprBase + static_cast<std::int32_t>(8 * n);
  // A register only ever worked on as a single holds nothing of the slot's
  // other word.
  kept_fpr_low_only[n] ? as.movss(x86::dword_ptr(kContext, slot), x) : as.movsd(x86::qword_ptr(kContext, slot), x);
}

void LiveGenerator::State::write_back_kept() {
  for (unsigned n : kept_fprs) write_back_fpr(n);
  for (unsigned n : kept_gprs)
    if (kept_gpr_written[n]) as.mov(x86::qword_ptr(kContext, static_cast<std::int32_t>(8 * n)), *kept_gpr(n));
}

std::optional<x86::Xmm> LiveGenerator::State::kept_fpr(K kind, const InstructionOperands& ops) const {
  if (!is_float_reg(kind)) return std::nullopt;
  const unsigned n = register_of(kind, ops);
  if (n > 31 || kept_fpr_host[n] == 0 || (is_low_word(kind) && (n & 1))) return std::nullopt;
  return x86::xmm(kept_fpr_host[n]);
}

std::optional<asmjit::Operand> LiveGenerator::State::float_source(K kind, const InstructionOperands& ops,
                                                                 unsigned bytes, const x86::Gp& scratch) {
  if (auto x = kept_fpr(kind, ops)) return asmjit::Operand(*x);
  auto mem = float_operand(kind, ops, scratch);
  if (!mem) return std::nullopt;
  mem->setSize(bytes);
  return asmjit::Operand(*mem);
}

bool LiveGenerator::State::read_float(const x86::Xmm& dst, K kind, const InstructionOperands& ops, unsigned bytes) {
  if (auto x = kept_fpr(kind, ops)) {
    if (x->id() != dst.id()) as.movaps(dst, *x);
    return true;
  }
  auto mem = float_operand(kind, ops, x86::rcx);
  if (!mem) return false;
  mem->setSize(bytes);
  bytes == 8 ? as.movsd(dst, *mem) : as.movss(dst, *mem);
  return true;
}

bool LiveGenerator::State::write_float(const x86::Xmm& src, K kind, const InstructionOperands& ops, unsigned bytes) {
  if (auto x = kept_fpr(kind, ops)) {
    // A single replaces only the low word: the other half stays as it was.
    if (x->id() != src.id())
      bytes == 8 || kept_fpr_low_only[register_of(kind, ops)] ? as.movaps(*x, src) : as.movss(*x, src);
    return true;
  }
  auto mem = float_operand(kind, ops, x86::rdx);
  if (!mem) return false;
  mem->setSize(bytes);
  bytes == 8 ? as.movsd(*mem, src) : as.movss(*mem, src);
  return true;
}

bool LiveGenerator::State::load_integer(const x86::Gp& dst, K kind, const InstructionOperands& ops) {
  if (is_refused(kind)) return false;
  if (is_gpr(kind)) {
    const unsigned n = register_of(kind, ops);
    if (n > 31) return false;
    if (n == 0)
      as.xor_(dst.r32(), dst.r32());
    else if (auto kept = kept_gpr(n))
      as.mov(dst, *kept);
    else
      as.mov(dst, x86::qword_ptr(kContext, static_cast<std::int32_t>(8 * n)));
    return true;
  }
  if (is_float_reg(kind)) {
    if (auto x = kept_fpr(kind, ops)) {
      is_low_word(kind) ? as.movd(dst.r32(), *x) : as.movq(dst, *x);
      return true;
    }
    auto mem = float_operand(kind, ops, dst);
    if (!mem) return false;
    if (is_low_word(kind)) {
      mem->setSize(4);
      as.mov(dst.r32(), *mem);
    } else {
      mem->setSize(8);
      as.mov(dst, *mem);
    }
    return true;
  }
  switch (kind) {
    case K::imm_unsigned: as.mov(dst.r32(), static_cast<std::uint32_t>(static_cast<std::uint16_t>(ops.imm))); return true;
    case K::imm_signed: as.mov(dst, static_cast<std::int64_t>(ops.imm)); return true;
    case K::sa: as.mov(dst.r32(), ops.sa); return true;
    case K::sa_plus_32: as.mov(dst.r32(), ops.sa + 32); return true;
    case K::fp_condition: if (condition_lent) return false; as.mov(dst, kCondition); return true;
    case K::hi: if (hi_lo_lent) return false; as.mov(dst, kHi); return true;
    case K::lo: if (hi_lo_lent) return false; as.mov(dst, kLo); return true;
    case K::zero: as.xor_(dst.r32(), dst.r32()); return true;
    default: return false;
  }
}

bool LiveGenerator::State::store_integer(const x86::Gp& src, K kind, const InstructionOperands& ops, unsigned bits) {
  if (is_refused(kind)) return false;
  if (is_gpr(kind)) {
    const unsigned n = register_of(kind, ops);
    if (n > 31) return false;
    if (auto kept = kept_gpr(n)) {
      if (kept->id() != src.id()) as.mov(*kept, src);
    } else if (n != 0) {
      as.mov(x86::qword_ptr(kContext, static_cast<std::int32_t>(8 * n)), src);
    }
    if (src.id() == x86::Gp::kIdAx) note_word(n);
    return true;
  }
  if (is_float_reg(kind)) {
    const bool word = bits == 32 || is_low_word(kind);
    if (auto x = kept_fpr(kind, ops)) {
      if (word && kept_fpr_low_only[register_of(kind, ops)]) {
        as.movd(*x, src.r32());
      } else if (word) {
        as.movd(x86::xmm0, src.r32());
        as.movss(*x, x86::xmm0);
      } else {
        as.movq(*x, src);
      }
      return true;
    }
    auto mem = float_operand(kind, ops, src.id() == x86::Gp::kIdCx ? x86::rdx : x86::rcx);
    if (!mem) return false;
    if (word) {
      mem->setSize(4);
      as.mov(*mem, src.r32());
    } else {
      mem->setSize(8);
      as.mov(*mem, src);
    }
    if (is_low_word(kind)) {
      // An odd register's word lies in its even neighbour's slot or in its
      // own, as the float mode has it at run time.
      const unsigned n = register_of(kind, ops);
      reload_fpr(n & ~1u);
      reload_fpr(n | 1u);
    }
    return true;
  }
  switch (kind) {
    case K::fp_condition: if (condition_lent) return false; as.mov(kCondition, src); return true;
    case K::hi: if (hi_lo_lent) return false; as.mov(kHi, src); return true;
    case K::lo: if (hi_lo_lent) return false; as.mov(kLo, src); return true;
    default: return false;
  }
}

bool LiveGenerator::State::copy_float_slot(K from, K to, const InstructionOperands& ops) {
  const unsigned src_n = register_of(from, ops), dst_n = register_of(to, ops);
  const auto src = kept_fpr(from, ops), dst = kept_fpr(to, ops);
  const bool src_low = src && kept_fpr_low_only[src_n], dst_low = dst && kept_fpr_low_only[dst_n];
  // A register kept by its low word alone has the slot's other half in the
  // context: the copy takes and leaves each half where it lives.
  auto upper = [](unsigned n) { return x86::dword_ptr(kContext, kFprBase + static_cast<std::int32_t>(8 * n + 4)); };
  if (src_low) {
    as.mov(x86::eax, upper(src_n));
    as.shl(x86::rax, 32);
    as.movd(x86::ecx, *src);
    as.or_(x86::rax, x86::rcx);
  } else if (!load_integer(x86::rax, from, ops)) {
    return false;
  }
  if (!dst_low) return store_integer(x86::rax, to, ops, 64);
  as.movd(*dst, x86::eax);
  as.shr(x86::rax, 32);
  as.mov(upper(dst_n), x86::eax);
  return true;
}

bool LiveGenerator::State::store_word_result(K kind, const InstructionOperands& ops) {
  if (!is_gpr(kind)) {
    as.movsxd(x86::rax, x86::eax);
    return store_integer(x86::rax, kind, ops);
  }
  const unsigned n = register_of(kind, ops);
  if (n == 0 || n > 31) return n == 0;
  if (auto kept = kept_gpr(n)) {
    as.movsxd(*kept, x86::eax);
  } else {
    as.movsxd(x86::rdx, x86::eax);
    as.mov(x86::qword_ptr(kContext, static_cast<std::int32_t>(8 * n)), x86::rdx);
  }
  note_word(n);
  return true;
}

void LiveGenerator::State::note_word(unsigned n) {
  word_reg = n;
  word_at = as.offset();
  word_binds = binds;
}

bool LiveGenerator::State::word_in_eax(unsigned n) const {
  return n != 0 && word_reg == n && as.offset() == word_at && binds == word_binds;
}

void LiveGenerator::State::load_base(const x86::Gp& dst, unsigned gpr) {
  if (auto kept = kept_gpr(gpr))
    as.mov(dst, *kept);
  else
    as.mov(dst, x86::qword_ptr(kContext, static_cast<std::int32_t>(8 * gpr)));
}

bool LiveGenerator::State::relocation_target(const InstructionOperands& ops) {
  const std::int32_t* table = ops.reloc_tag_as_reference ? params.reference_section_table : params.local_section_table;
  if (!table) return false;
  as.mov(x86::rax, reinterpret_cast<std::uint64_t>(table + ops.reloc_section_index));
  as.movsxd(x86::rax, x86::dword_ptr(x86::rax));
  as.mov(x86::ecx, ops.reloc_target_section_offset);
  as.add(x86::rax, x86::rcx);
  return true;
}

namespace {
// The unaligned forms: merge the part of the aligned unit that the address
// selects with what the destination held. rax = address, rcx = s; the
// offset, the unit and the mask go where the caller has room.
struct Unaligned {
  bool doubleword;
  bool left;
};

void aligned_unit(x86::Assembler& as, bool doubleword, const x86::Gp& offset, const x86::Gp& unit) {
  const unsigned m = doubleword ? 7 : 3;
  as.mov(offset.r32(), x86::eax);
  as.and_(offset.r32(), m);
  as.and_(x86::rax, static_cast<std::int32_t>(~m));
  if (doubleword) {
    as.mov(unit, x86::qword_ptr(kMemoryBase, x86::rax));
    as.rol(unit, 32);
  } else {
    as.movsxd(unit, x86::dword_ptr(kMemoryBase, x86::rax));
  }
  // s = 8m for the left forms, 8(M - m) for the right forms: computed by
  // the callers since the sense differs.
}

void shift_amount(x86::Assembler& as, const Unaligned& u, const x86::Gp& offset) {
  const unsigned m = u.doubleword ? 7 : 3;
  if (u.left) {
    as.mov(x86::ecx, offset.r32());
    as.shl(x86::ecx, 3);
  } else {
    as.mov(x86::ecx, m);
    as.sub(x86::ecx, offset.r32());
    as.shl(x86::ecx, 3);
  }
}

// `mask` = all ones over the unit shifted by cl in `towards_left`'s sense;
// a word mask is shifted in 32 bits and then sign-extended.
void unit_mask(x86::Assembler& as, bool doubleword, bool towards_left, const x86::Gp& mask) {
  if (doubleword) {
    as.mov(mask, -1);
    towards_left ? as.shl(mask, x86::cl) : as.shr(mask, x86::cl);
  } else {
    as.mov(mask.r32(), 0xFFFFFFFFu);
    towards_left ? as.shl(mask.r32(), x86::cl) : as.shr(mask.r32(), x86::cl);
    as.movsxd(mask, mask.r32());
  }
}
}  // namespace

void LiveGenerator::gen_binary(const BinaryOperation& op, const InstructionOperands& ops) {
  State& s = *state_;
  auto& as = s.as;
  StackPlaceAfter placed{s, op.output, ops};
  if (is_gpr(op.output) && register_of(op.output, ops) == 0) return;
  const K a_kind = op.inputs[0], b_kind = op.inputs[1];
  const U c0 = op.input_conversions[0], c1 = op.input_conversions[1];
  if (is_low_word(a_kind) || is_low_word(b_kind) || (is_low_word(op.output) && op.kind != B::load_word) ||
      is_refused(a_kind) || is_refused(b_kind) || is_refused(op.output) ||
      !(c0 == kNoConversion || c0 == U::to_u32 || c0 == U::to_s64 || c0 == U::to_u64) ||
      !(c1 == kNoConversion || c1 == U::to_s64 || c1 == U::to_u64 || c1 == U::mask5 || c1 == U::mask6) ||
      op.kind == B::true_value ||
      static_cast<unsigned>(op.kind) > static_cast<unsigned>(B::unordered_or_less_equal_double))
    return s.refuse();
  if (ops.reloc_type != 0 &&
      !(ops.reloc_type == 6 && is_immediate(b_kind) && (op.kind == B::add32 || op.kind == B::add64 || is_load(op.kind))))
    return s.refuse();

  if (is_float_arith(op.kind) || is_float_compare(op.kind)) {
    const bool dbl = is_double_kind(op.kind);
    auto matches = [&](K k) { return dbl ? is_double(k) : is_single(k); };
    if (!matches(a_kind) || !matches(b_kind) || (is_float_arith(op.kind) && !matches(op.output))) return s.refuse();
    const unsigned bytes = dbl ? 8 : 4;
    auto b = s.float_source(b_kind, ops, bytes, x86::rdx);
    if (!b) return s.refuse();
    namespace I = x86::Inst;
    if (is_float_arith(op.kind)) {
      // An operation whose output is its kept first input works in place
      // (a single's scalar form leaves the slot's other half as it is);
      // any other goes through xmm0.
      x86::Xmm acc = x86::xmm0;
      const auto kept_out = s.kept_fpr(op.output, ops), kept_a = s.kept_fpr(a_kind, ops);
      if (kept_out && kept_a && kept_out->id() == kept_a->id())
        acc = *kept_out;
      else if (!s.read_float(x86::xmm0, a_kind, ops, bytes))
        return s.refuse();
      asmjit::InstId id = I::kIdDivsd;
      switch (op.kind) {
        case B::add_float: id = I::kIdAddss; break;
        case B::add_double: id = I::kIdAddsd; break;
        case B::subtract_float: id = I::kIdSubss; break;
        case B::subtract_double: id = I::kIdSubsd; break;
        case B::mul_float: id = I::kIdMulss; break;
        case B::mul_double: id = I::kIdMulsd; break;
        case B::div_float: id = I::kIdDivss; break;
        default: break;
      }
      as.emit(id, acc, *b);
      if (!s.write_float(acc, op.output, ops, bytes)) s.refuse();
      return;
    }
    // The compares read their first operand from a register.
    auto compare = [&](K first, const asmjit::Operand& second) {
      x86::Xmm left = x86::xmm0;
      if (auto kept = s.kept_fpr(first, ops))
        left = *kept;
      else if (!s.read_float(x86::xmm0, first, ops, bytes))
        return false;
      as.emit(dbl ? I::kIdUcomisd : I::kIdUcomiss, left, second);
      return true;
    };
    if (is_unordered_compare(op.kind)) {
      // ucomis leaves ZF, PF and CF all set for unordered operands, so each
      // of these is one flag test: PF alone, ZF, CF, CF or ZF.
      if (!compare(a_kind, *b)) return s.refuse();
      switch (op.kind) {
        case B::unordered_float: case B::unordered_double: as.setp(x86::al); break;
        case B::unordered_or_equal_float: case B::unordered_or_equal_double: as.sete(x86::al); break;
        case B::unordered_or_less_float: case B::unordered_or_less_double: as.setb(x86::al); break;
        default: as.setbe(x86::al); break;
      }
    } else if (op.kind == B::equal_float || op.kind == B::equal_double) {
      // Unordered operands make the ordered forms false.
      if (!compare(a_kind, *b)) return s.refuse();
      as.sete(x86::al);
      as.setnp(x86::cl);
      as.and_(x86::al, x86::cl);
    } else {
      // a < b as b > a, so that the unordered case reads as false.
      auto a = s.float_source(a_kind, ops, bytes, x86::rcx);
      if (!a || !compare(b_kind, *a)) return s.refuse();
      const bool strict = op.kind == B::less_float || op.kind == B::less_double;
      strict ? as.seta(x86::al) : as.setae(x86::al);
    }
    as.movzx(x86::eax, x86::al);
    if (!s.store_integer(x86::rax, op.output, ops)) s.refuse();
    return;
  }

  if (op.kind == B::false_value) {
    as.xor_(x86::eax, x86::eax);
    if (!s.store_integer(x86::rax, op.output, ops)) s.refuse();
    return;
  }

  // Operations that read only the low word of their first input take it
  // from eax when the operation before left it there.
  const bool a_in_eax = ops.reloc_type == 0 && is_gpr(a_kind) && s.word_in_eax(register_of(a_kind, ops)) &&
                        (op.kind == B::add32 || op.kind == B::sub32 || op.kind == B::shl32 || op.kind == B::shr32 ||
                         is_load(op.kind));
  auto load_a = [&] { return a_in_eax || s.load_integer(x86::rax, a_kind, ops); };
  // 32-bit results: eax holds the word, which is written sign-extended.
  auto finish_word = [&] {
    if (!s.store_word_result(op.output, ops)) s.refuse();
  };

  // The compiler's moves and constants (or with $zero, addiu from $zero)
  // need no arithmetic.
  auto is_zero = [&](K k) { return k == K::zero || (is_gpr(k) && register_of(k, ops) == 0); };
  const bool copies = op.kind == B::or64 || op.kind == B::xor64 || op.kind == B::add64 || op.kind == B::sub64 ||
                      op.kind == B::add32 || op.kind == B::sub32;
  if (copies && ops.reloc_type == 0 && c0 == kNoConversion && c1 == kNoConversion) {
    // A copy between general registers, or of zero or a constant, goes
    // straight from its kept register, slot or constant to its place.
    const bool word = op.kind == B::add32 || op.kind == B::sub32;
    const bool constant = is_zero(a_kind) && is_immediate(b_kind) && op.kind != B::sub64 && op.kind != B::sub32;
    if (is_gpr(op.output) && (is_gpr(a_kind) || is_zero(a_kind)) && (is_zero(b_kind) || constant)) {
      const std::int64_t value =
          !constant ? 0 : b_kind == K::imm_signed ? ops.imm : static_cast<std::uint16_t>(ops.imm);
      const unsigned out = register_of(op.output, ops), in = is_gpr(a_kind) ? register_of(a_kind, ops) : 0;
      const auto kept_out = s.kept_gpr(out), kept_in = s.kept_gpr(in);
      const x86::Mem out_slot = x86::qword_ptr(kContext, static_cast<std::int32_t>(8 * out));
      const x86::Mem in_slot = x86::ptr(kContext, static_cast<std::int32_t>(8 * in), word ? 4 : 8);
      if (constant || in == 0) {
        if (kept_out)
          value == 0 ? as.xor_(kept_out->r32(), kept_out->r32()) : as.mov(*kept_out, value);
        else
          as.mov(out_slot, static_cast<std::int32_t>(value));
        return;
      }
      if (kept_out) {
        if (word)
          kept_in ? as.movsxd(*kept_out, kept_in->r32()) : as.movsxd(*kept_out, in_slot);
        else if (!kept_in)
          as.mov(*kept_out, in_slot);
        else if (kept_in->id() != kept_out->id())
          as.mov(*kept_out, *kept_in);
        return;
      }
      if (kept_in && !word) {
        as.mov(out_slot, *kept_in);
        return;
      }
    }
    if (is_zero(b_kind)) {
      if (!load_a()) return s.refuse();
      if (op.kind == B::add32 || op.kind == B::sub32) return finish_word();
      if (!s.store_integer(x86::rax, op.output, ops)) s.refuse();
      return;
    }
    const std::int64_t value = b_kind == K::imm_signed ? ops.imm : static_cast<std::uint16_t>(ops.imm);
    if (is_zero(a_kind) && is_immediate(b_kind) && op.kind != B::sub64 && op.kind != B::sub32) {
      as.mov(x86::rax, value);
      if (!s.store_integer(x86::rax, op.output, ops)) s.refuse();
      return;
    }
    // An immediate added to a kept register: one lea.
    const auto kept_a = is_gpr(a_kind) ? s.kept_gpr(register_of(a_kind, ops)) : std::nullopt;
    if ((kept_a || a_in_eax) && is_immediate(b_kind) && (op.kind == B::add32 || op.kind == B::add64)) {
      if (op.kind == B::add32) {
        as.lea(x86::eax, x86::ptr(a_in_eax ? x86::rax : *kept_a, static_cast<std::int32_t>(value)));
        return finish_word();
      } else {
        as.lea(x86::rax, x86::ptr(*kept_a, static_cast<std::int32_t>(value)));
      }
      if (!s.store_integer(x86::rax, op.output, ops)) s.refuse();
      return;
    }
  }

  const auto kept_a_reg = is_gpr(a_kind) && c0 != U::to_u32 && ops.reloc_type == 0 && !a_in_eax
                              ? s.kept_gpr(register_of(a_kind, ops))
                              : std::nullopt;
  const bool integer_compare = op.kind >= B::equal && op.kind <= B::greater_equal;
  const bool integer_arith = (op.kind >= B::and64 && op.kind <= B::sar64) || op.kind == B::add32 ||
                             op.kind == B::sub32 || op.kind == B::add64 || op.kind == B::sub64;
  const bool writes_a = kept_a_reg && integer_arith && is_gpr(op.output) &&
                        register_of(op.output, ops) == register_of(a_kind, ops);
  const bool a_where_it_is = kept_a_reg && (integer_compare || writes_a);
  const bool load_base = is_load(op.kind) && b_kind == K::imm_signed && ops.reloc_type == 0 && !a_in_eax &&
                         op.kind != B::load_word_left && op.kind != B::load_word_right &&
                         op.kind != B::load_doubleword_left && op.kind != B::load_doubleword_right;
  const auto load_base_kept = is_gpr(a_kind) && c0 == kNoConversion ? s.kept_gpr(register_of(a_kind, ops)) : std::nullopt;
  // A word or doubleword on the stack is read at the stack's place.
  const bool from_stack = load_base && load_base_kept && s.stack_placed && register_of(a_kind, ops) == kStackPointer &&
                          (op.kind == B::load_word || op.kind == B::load_word_unsigned || op.kind == B::load_doubleword);

  // An immediate second input (the immediate, a shift amount) goes into
  // the host instruction itself.
  std::optional<std::int32_t> b_imm;
  std::optional<std::int32_t> b_slot;  // the context offset of a register read from memory
  x86::Gp b_reg = x86::rcx;
  if (ops.reloc_type == 6) {
    if (!s.load_integer(x86::rdx, a_kind, ops)) return s.refuse();
    if (!s.relocation_target(ops)) return s.refuse();
    as.movsx(x86::rcx, x86::ax);  // the low half of the target, sign-extended
    as.mov(x86::rax, x86::rdx);
  } else {
    // A load from a kept base register and an offset forms its address
    // straight from the register; a compare of a kept register, or an
    // operation that writes its kept first input, works on it where it is.
    if (!(load_base && load_base_kept) && !a_where_it_is && !load_a()) return s.refuse();
    switch (b_kind) {
      case K::imm_signed: b_imm = ops.imm; break;
      case K::imm_unsigned: b_imm = static_cast<std::uint16_t>(ops.imm); break;
      case K::sa: b_imm = static_cast<std::int32_t>(ops.sa); break;
      case K::sa_plus_32: b_imm = static_cast<std::int32_t>(ops.sa + 32); break;
      default: {
        // A kept register serves as it is, and a slot as a memory operand,
        // unless it is a shift amount.
        const bool whole = is_gpr(b_kind) && (c1 == kNoConversion || c1 == U::to_s64 || c1 == U::to_u64);
        const unsigned n = whole ? register_of(b_kind, ops) : 0;
        if (auto kept = s.kept_gpr(n))
          b_reg = *kept;
        else if (n != 0 && !is_shift(op.kind))
          b_slot = static_cast<std::int32_t>(8 * n);
        else if (!s.load_integer(x86::rcx, b_kind, ops))
          return s.refuse();
        break;
      }
    }
  }
  if (c0 == U::to_u32) as.mov(x86::eax, x86::eax);
  if (c1 == U::mask5) b_imm ? void(*b_imm &= 31) : void(as.and_(x86::ecx, 31));
  if (c1 == U::mask6) b_imm ? void(*b_imm &= 63) : void(as.and_(x86::ecx, 63));
  // rax or eax combined with the second input, in the width asked.
  const x86::Gp acc = a_where_it_is ? *kept_a_reg : x86::rax;
  auto with_b = [&](asmjit::InstId id, bool wide) {
    const x86::Gp a = wide ? acc : acc.r32();
    if (b_imm)
      as.emit(id, a, asmjit::Imm(*b_imm));
    else if (b_slot)
      as.emit(id, a, x86::ptr(kContext, *b_slot, wide ? 8 : 4));
    else if (id == x86::Inst::kIdShl || id == x86::Inst::kIdShr || id == x86::Inst::kIdSar) {
      if (b_reg.id() != x86::Gp::kIdCx) as.mov(x86::ecx, b_reg.r32());
      as.emit(id, a, x86::cl);
    } else {
      as.emit(id, a, wide ? b_reg : b_reg.r32());
    }
  };
  namespace I = x86::Inst;

  auto finish = [&](unsigned bits = 64) {
    if (writes_a) return;  // the result is in place
    if (!s.store_integer(x86::rax, op.output, ops, bits)) s.refuse();
  };
  auto finish_word_in_place = [&] {
    if (!writes_a) return finish_word();
    as.movsxd(acc, acc.r32());
  };
  const bool is_signed = c0 == U::to_s64;
  switch (op.kind) {
    case B::add32: with_b(I::kIdAdd, false); return finish_word_in_place();
    case B::sub32: with_b(I::kIdSub, false); return finish_word_in_place();
    case B::add64: with_b(I::kIdAdd, true); return finish();
    case B::sub64: with_b(I::kIdSub, true); return finish();
    case B::and64: with_b(I::kIdAnd, true); return finish();
    case B::or64: with_b(I::kIdOr, true); return finish();
    case B::xor64: with_b(I::kIdXor, true); return finish();
    case B::nor64: with_b(I::kIdOr, true); as.not_(acc); return finish();
    // The host masks 32-bit shift counts to 5 bits and 64-bit ones to 6.
    case B::shl32: with_b(I::kIdShl, false); return finish_word_in_place();
    case B::shr32: with_b(I::kIdShr, false); return finish_word_in_place();
    case B::sar32:
      if (b_imm)
        *b_imm &= 31;
      else
        as.and_(x86::ecx, 31);
      with_b(I::kIdSar, true);
      return finish_word_in_place();
    case B::shl64: with_b(I::kIdShl, true); return finish();
    case B::shr64: with_b(I::kIdShr, true); return finish();
    case B::sar64: with_b(I::kIdSar, true); return finish();
    case B::equal: case B::not_equal: case B::less: case B::less_equal: case B::greater: case B::greater_equal:
      with_b(I::kIdCmp, true);
      switch (op.kind) {
        case B::equal: as.sete(x86::al); break;
        case B::not_equal: as.setne(x86::al); break;
        case B::less: is_signed ? as.setl(x86::al) : as.setb(x86::al); break;
        case B::less_equal: is_signed ? as.setle(x86::al) : as.setbe(x86::al); break;
        case B::greater: is_signed ? as.setg(x86::al) : as.seta(x86::al); break;
        default: is_signed ? as.setge(x86::al) : as.setae(x86::al); break;
      }
      as.movzx(x86::eax, x86::al);
      return finish();
    default: break;
  }

  // Loads: A = a + b, as its offset in the window; a kept register is
  // loaded into straight.
  const auto kept_out = is_gpr(op.output) ? s.kept_gpr(register_of(op.output, ops)) : std::nullopt;
  const x86::Gp into = kept_out.value_or(x86::rax);
  auto loaded = [&] {
    if (!kept_out) finish();
  };
  const x86::Mem at = from_stack ? x86::ptr(kStackPlace, b_imm.value_or(0)) : x86::ptr(kMemoryBase, x86::rax);
  if (from_stack) {
  } else if (b_imm) {
    game_address(as, load_base && load_base_kept ? *load_base_kept : x86::Gp(x86::rax), *b_imm);
  } else {
    with_b(I::kIdAdd, true);
    to_game_address(as, x86::rax);
  }
  switch (op.kind) {
    case B::load_word:
      if (auto kept = s.kept_fpr(op.output, ops)) {
        // Straight into the float register, merged under its other half.
        if (s.kept_fpr_low_only[register_of(op.output, ops)]) {
          as.movss(*kept, sized(at, 4));
          return;
        }
        as.movss(x86::xmm0, sized(at, 4));
        as.movss(*kept, x86::xmm0);
        return;
      }
      if (is_low_word(op.output)) {
        as.mov(x86::eax, sized(at, 4));
        return finish(32);
      }
      as.movsxd(into, sized(at, 4));
      return loaded();
    case B::load_word_unsigned:
      as.mov(into.r32(), sized(at, 4));
      return loaded();
    case B::load_half: case B::load_half_unsigned:
      as.xor_(x86::eax, 2);
      op.kind == B::load_half ? as.movsx(into, x86::word_ptr(kMemoryBase, x86::rax))
                              : as.movzx(into.r32(), x86::word_ptr(kMemoryBase, x86::rax));
      return loaded();
    case B::load_byte: case B::load_byte_unsigned:
      as.xor_(x86::eax, 3);
      op.kind == B::load_byte ? as.movsx(into, x86::byte_ptr(kMemoryBase, x86::rax))
                              : as.movzx(into.r32(), x86::byte_ptr(kMemoryBase, x86::rax));
      return loaded();
    case B::load_doubleword:
      as.mov(into, sized(at, 8));
      as.rol(into, 32);  // the high word lies first
      return loaded();
    default: break;
  }

  // load_word_left/right, load_doubleword_left/right.
  const Unaligned u{op.kind == B::load_doubleword_left || op.kind == B::load_doubleword_right,
                    op.kind == B::load_word_left || op.kind == B::load_doubleword_left};
  // rdx = the offset and then the mask, rax = the address and then the
  // unit, rcx = the shift and then the old value.
  aligned_unit(as, u.doubleword, x86::rdx, x86::rax);
  shift_amount(as, u, x86::rdx);
  unit_mask(as, u.doubleword, u.left, x86::rdx);
  if (u.left) {
    as.shl(x86::rax, x86::cl);
    if (!u.doubleword) as.movsxd(x86::rax, x86::eax);
  } else {
    as.shr(x86::rax, x86::cl);
  }
  if (!s.load_integer(x86::rcx, op.output, ops)) return s.refuse();
  as.and_(x86::rax, x86::rdx);
  as.not_(x86::rdx);
  as.and_(x86::rcx, x86::rdx);
  as.or_(x86::rax, x86::rcx);
  finish();
}

void LiveGenerator::gen_store(const StoreOperation& op, const InstructionOperands& ops) {
  State& s = *state_;
  auto& as = s.as;
  if (static_cast<unsigned>(op.kind) > static_cast<unsigned>(StoreKind::store_fpr_word)) return;
  if (is_refused(op.value) || ops.rs > 31) return s.refuse();
  if (ops.reloc_type != 0 && ops.reloc_type != 6) return s.refuse();
  const bool base_in_eax = ops.reloc_type == 0 && s.word_in_eax(ops.rs);
  using S = StoreKind;
  // A word, half or byte of a kept register is stored from where it is.
  const bool plain = op.kind == S::store_byte || op.kind == S::store_half || op.kind == S::store_word ||
                     op.kind == S::store_fpr_word;
  const auto kept_value = plain && is_gpr(op.value) ? s.kept_gpr(register_of(op.value, ops)) : std::nullopt;
  const auto kept_float = plain && op.kind == S::store_fpr_word ? s.kept_fpr(op.value, ops) : std::nullopt;
  if (!kept_value && !kept_float && !s.load_integer(x86::rdx, op.value, ops)) return s.refuse();
  const x86::Gp value = kept_value.value_or(x86::rdx);
  // The base is the register's slot as it stands, register 0 included; a
  // word or doubleword on the stack is written at the stack's place.
  const bool to_stack = ops.reloc_type == 0 && !base_in_eax && s.stack_placed && ops.rs == kStackPointer &&
                        (op.kind == S::store_word || op.kind == S::store_fpr_word ||
                         op.kind == S::store_doubleword || op.kind == S::store_fpr_doubleword);
  const x86::Mem at = to_stack ? x86::ptr(kStackPlace, ops.imm) : x86::ptr(kMemoryBase, x86::rax);
  if (to_stack) {
  } else if (base_in_eax) {
    game_address(as, x86::rax, ops.imm);
  } else if (ops.reloc_type == 6) {
    if (!s.relocation_target(ops)) return s.refuse();
    as.movsx(x86::rcx, x86::ax);
    s.load_base(x86::rax, ops.rs);
    as.add(x86::rax, x86::rcx);
    to_game_address(as, x86::rax);
  } else if (auto kept = s.kept_gpr(ops.rs)) {
    game_address(as, *kept, ops.imm);
  } else {
    s.load_base(x86::rax, ops.rs);
    game_address(as, x86::rax, ops.imm);
  }
  switch (op.kind) {
    case S::store_byte:
      as.xor_(x86::eax, 3);
      as.mov(x86::byte_ptr(kMemoryBase, x86::rax), value.r8());
      return;
    case S::store_half:
      as.xor_(x86::eax, 2);
      as.mov(x86::word_ptr(kMemoryBase, x86::rax), value.r16());
      return;
    case S::store_word: case S::store_fpr_word:
      if (kept_float)
        as.movss(sized(at, 4), *kept_float);
      else
        as.mov(sized(at, 4), value.r32());
      return;
    case S::store_doubleword: case S::store_fpr_doubleword:
      as.rol(x86::rdx, 32);
      as.mov(sized(at, 8), x86::rdx);
      return;
    default: break;
  }
  const Unaligned u{op.kind == S::store_doubleword_left || op.kind == S::store_doubleword_right,
                    op.kind == S::store_word_left || op.kind == S::store_doubleword_left};
  // rdx = the value, rsi = the offset and then the mask; rsi may hold a
  // kept register, which waits in xmm0 meanwhile. The unit is merged
  // straight from memory, a doubleword's data and mask turned to its order.
  const unsigned m = u.doubleword ? 7 : 3;
  as.movq(x86::xmm0, x86::rsi);
  as.mov(x86::esi, x86::eax);
  as.and_(x86::esi, m);
  as.and_(x86::rax, static_cast<std::int32_t>(~m));
  shift_amount(as, u, x86::rsi);
  // The left forms move the value right into the unit, the right forms left.
  unit_mask(as, u.doubleword, !u.left, x86::rsi);
  u.left ? as.shr(x86::rdx, x86::cl) : as.shl(x86::rdx, x86::cl);
  as.and_(x86::rdx, x86::rsi);
  as.not_(x86::rsi);
  if (u.doubleword) {
    as.rol(x86::rdx, 32);
    as.rol(x86::rsi, 32);
    as.and_(x86::rsi, x86::qword_ptr(kMemoryBase, x86::rax));
    as.or_(x86::rdx, x86::rsi);
    as.mov(x86::qword_ptr(kMemoryBase, x86::rax), x86::rdx);
  } else {
    as.and_(x86::esi, x86::dword_ptr(kMemoryBase, x86::rax));
    as.or_(x86::edx, x86::esi);
    as.mov(x86::dword_ptr(kMemoryBase, x86::rax), x86::edx);
  }
  as.movq(x86::rsi, x86::xmm0);
}

void LiveGenerator::gen_unary(const UnaryOperation& op, const InstructionOperands& ops) {
  State& s = *state_;
  auto& as = s.as;
  StackPlaceAfter placed{s, op.output, ops};
  if (is_gpr(op.output) && register_of(op.output, ops) == 0) return;
  const auto kind = static_cast<unsigned>(op.kind);
  if ((is_low_word(op.output) && is_low_word(op.input)) || op.kind == U::to_u32 || op.kind == U::to_s64 ||
      op.kind == U::to_u64 || op.kind == U::mask5 || op.kind == U::mask6 || kind > 40 || is_refused(op.input) ||
      is_refused(op.output))
    return s.refuse();
  if (ops.reloc_type != 0) {
    if (op.kind != U::lui || op.input != K::imm_unsigned || ops.reloc_type != 5) return s.refuse();
    if (!s.relocation_target(ops)) return s.refuse();
    // The high part is what lui must leave so that adding the sign-extended
    // low half gives the target.
    as.movsx(x86::ecx, x86::ax);
    as.sub(x86::eax, x86::ecx);
    as.movsxd(x86::rax, x86::eax);
    if (!s.store_integer(x86::rax, op.output, ops)) s.refuse();
    return;
  }
  auto finish = [&](unsigned bits = 64) {
    if (!s.store_integer(x86::rax, op.output, ops, bits)) s.refuse();
  };
  // A float input as an integer of `bytes`: from its kept register or, at
  // the width it was written with, from its slot.
  auto input_bits = [&](const x86::Gp& dst, unsigned bytes) {
    if (auto x = s.kept_fpr(op.input, ops)) {
      bytes == 8 ? as.movq(dst, *x) : as.movd(dst.r32(), *x);
      return true;
    }
    auto m = s.float_operand(op.input, ops, x86::rcx);
    if (!m) return false;
    m->setSize(bytes);
    as.mov(bytes == 8 ? dst : dst.r32(), *m);
    return true;
  };

  switch (op.kind) {
    case U::move:
      // mov.s naming an odd register moves that register's word alone,
      // which FR = 0 keeps in the high half of its even neighbour's slot
      // (the odd-register pointer finds it in either mode).
      if (op.output == K::fd && op.input == K::fs && ((ops.fd | ops.fs) & 1)) {
        if (!s.load_integer(x86::rax, K::fs_low_word, ops) || !s.store_integer(x86::rax, K::fd_low_word, ops, 32))
          return s.refuse();
        return;
      }
      if (is_float_reg(op.output) && is_float_reg(op.input) && !is_low_word(op.output) && !is_low_word(op.input))
        return s.copy_float_slot(op.input, op.output, ops) ? void() : s.refuse();
      if (!s.load_integer(x86::rax, op.input, ops)) return s.refuse();
      return finish(is_low_word(op.output) ? 32 : 64);
    case U::to_s32: case U::to_int32:
      if (!s.load_integer(x86::rax, op.input, ops)) return s.refuse();
      as.movsxd(x86::rax, x86::eax);
      return finish();
    case U::lui:
      if (!is_immediate(op.input)) return s.refuse();
      as.mov(x86::rax, static_cast<std::int64_t>(static_cast<std::int32_t>(
                           static_cast<std::uint32_t>(static_cast<std::uint16_t>(ops.imm)) << 16)));
      return finish();
    case U::neg_float: case U::abs_float:
      if (!is_float_reg(op.output) || !input_bits(x86::rax, 4)) return s.refuse();
      op.kind == U::neg_float ? as.xor_(x86::eax, 0x80000000u) : as.and_(x86::eax, 0x7FFFFFFF);
      return finish(32);
    case U::neg_double: case U::abs_double:
      if (!is_float_reg(op.output) || !input_bits(x86::rax, 8)) return s.refuse();
      op.kind == U::neg_double ? as.btc(x86::rax, 63) : as.btr(x86::rax, 63);
      return finish();
    default: break;
  }

  // Float results and conversions: xmm0 holds the value on its way.
  struct Shape {
    unsigned in_bytes;
    bool in_float;
    unsigned out_bytes;
    bool out_float;
  };
  Shape shape{};
  switch (op.kind) {
    case U::sqrt_float: shape = {4, true, 4, true}; break;
    case U::sqrt_double: shape = {8, true, 8, true}; break;
    case U::cvt_s_from_w: shape = {4, false, 4, true}; break;
    case U::cvt_d_from_w: shape = {4, false, 8, true}; break;
    case U::cvt_s_from_l: shape = {8, false, 4, true}; break;
    case U::cvt_d_from_l: shape = {8, false, 8, true}; break;
    case U::cvt_d_from_s: shape = {4, true, 8, true}; break;
    case U::cvt_s_from_d: shape = {8, true, 4, true}; break;
    case U::cvt_w_from_s: case U::trunc_w_from_s: case U::round_w_from_s: case U::ceil_w_from_s:
    case U::floor_w_from_s:
      shape = {4, true, 4, false};
      break;
    case U::cvt_w_from_d: case U::trunc_w_from_d: case U::round_w_from_d: case U::ceil_w_from_d:
    case U::floor_w_from_d:
      shape = {8, true, 4, false};
      break;
    case U::cvt_l_from_s: case U::trunc_l_from_s: case U::round_l_from_s: case U::ceil_l_from_s:
    case U::floor_l_from_s:
      shape = {4, true, 8, false};
      break;
    default:  // the remaining _l_from_d kinds
      shape = {8, true, 8, false};
      break;
  }
  // An integer input is read as an integer, since a kept one lies in an
  // xmm register.
  std::optional<asmjit::Operand> in;
  if (!shape.in_float && s.kept_fpr(op.input, ops)) {
    const x86::Gp bits = shape.in_bytes == 8 ? x86::Gp(x86::rax) : x86::Gp(x86::eax);
    if (!input_bits(x86::rax, shape.in_bytes)) return s.refuse();
    in = asmjit::Operand(bits);
  } else {
    in = s.float_source(op.input, ops, shape.in_bytes, x86::rcx);
  }
  if (!in) return s.refuse();
  namespace I = x86::Inst;
  switch (op.kind) {
    case U::sqrt_float: as.emit(I::kIdSqrtss, x86::xmm0, *in); break;
    case U::sqrt_double: as.emit(I::kIdSqrtsd, x86::xmm0, *in); break;
    case U::cvt_s_from_w: case U::cvt_s_from_l: as.emit(I::kIdCvtsi2ss, x86::xmm0, *in); break;
    case U::cvt_d_from_w: case U::cvt_d_from_l: as.emit(I::kIdCvtsi2sd, x86::xmm0, *in); break;
    case U::cvt_d_from_s: as.emit(I::kIdCvtss2sd, x86::xmm0, *in); break;
    case U::cvt_s_from_d: as.emit(I::kIdCvtsd2ss, x86::xmm0, *in); break;
    case U::trunc_w_from_s: as.emit(I::kIdCvttss2si, x86::eax, *in); break;
    case U::trunc_w_from_d: as.emit(I::kIdCvttsd2si, x86::eax, *in); break;
    case U::trunc_l_from_s: as.emit(I::kIdCvttss2si, x86::rax, *in); break;
    case U::trunc_l_from_d: as.emit(I::kIdCvttsd2si, x86::rax, *in); break;
    default:
      if (!s.read_float(x86::xmm0, op.input, ops, shape.in_bytes)) return s.refuse();
      s.write_back_kept();
      s.call_host(conversion_routine(op.kind));
      break;
  }
  if (shape.out_float) {
    if (!s.write_float(x86::xmm0, op.output, ops, shape.out_bytes)) s.refuse();
    return;
  }
  finish(shape.out_bytes * 8);
}

void LiveGenerator::gen_mul_div(mips::InstrId id, unsigned rs, unsigned rt) {
  State& s = *state_;
  auto& as = s.as;
  using I = mips::InstrId;
  if (rs > 31 || rt > 31 || s.hi_lo_lent) return s.refuse();
  InstructionOperands ops;
  ops.rs = rs;
  ops.rt = rt;
  const bool word = id == I::mult || id == I::multu || id == I::div || id == I::divu;
  if (!word && id != I::dmult && id != I::dmultu && id != I::ddiv && id != I::ddivu) return;
  s.load_integer(x86::rax, K::rs, ops);
  s.load_integer(x86::rcx, K::rt, ops);
  switch (id) {
    case I::mult: case I::multu:
      if (id == I::mult) {
        as.movsxd(x86::rax, x86::eax);
        as.movsxd(x86::rcx, x86::ecx);
      } else {
        as.mov(x86::eax, x86::eax);
        as.mov(x86::ecx, x86::ecx);
      }
      as.imul(x86::rax, x86::rcx);  // exact: both factors fit in 32 bits
      as.movsxd(kLo, x86::eax);
      as.shr(x86::rax, 32);
      as.movsxd(kHi, x86::eax);
      return;
    case I::dmult: case I::dmultu:
      id == I::dmult ? as.imul(x86::rcx) : as.mul(x86::rcx);
      as.mov(kLo, x86::rax);
      as.mov(kHi, x86::rdx);
      return;
    default: break;
  }
  asmjit::Label by_zero = as.newLabel(), done = as.newLabel();
  const bool is_signed = id == I::div || id == I::ddiv;
  if (id == I::div) {
    as.movsxd(x86::rax, x86::eax);
    as.movsxd(x86::rcx, x86::ecx);
  } else if (id == I::divu) {
    as.mov(x86::eax, x86::eax);
    as.mov(x86::ecx, x86::ecx);
  }
  as.test(x86::rcx, x86::rcx);
  as.jz(by_zero);
  if (id == I::ddiv) {
    // The one quotient that overflows 64 bits: the divisor becomes 1.
    asmjit::Label fine = as.newLabel();
    as.cmp(x86::rcx, -1);
    as.jne(fine);
    as.mov(x86::rdx, static_cast<std::uint64_t>(1) << 63);
    as.cmp(x86::rax, x86::rdx);
    as.jne(fine);
    as.mov(x86::ecx, 1);
    as.bind(fine);
  }
  if (is_signed) {
    // div divides the sign-extended words in 64 bits, so the most negative
    // word by -1 cannot overflow.
    as.cqo();
    as.idiv(x86::rcx);
  } else {
    as.xor_(x86::edx, x86::edx);
    id == I::divu ? as.div(x86::ecx) : as.div(x86::rcx);
  }
  if (word) {
    as.movsxd(kLo, x86::eax);
    as.movsxd(kHi, x86::edx);
  } else {
    as.mov(kLo, x86::rax);
    as.mov(kHi, x86::rdx);
  }
  as.jmp(done);
  as.bind(by_zero);
  // HI keeps the dividend; LO is -1, or +1 for a negative signed dividend.
  if (word)
    as.movsxd(kHi, x86::eax);
  else
    as.mov(kHi, x86::rax);
  as.mov(kLo, -1);
  if (is_signed) {
    asmjit::Label non_negative = as.newLabel();
    as.test(kHi, kHi);
    as.jns(non_negative);
    as.mov(kLo, 1);
    as.bind(non_negative);
  }
  as.bind(done);
}

void LiveGenerator::gen_status_read(unsigned gpr) {
  State& s = *state_;
  if (gpr == 0) return;
  if (!s.params.status_read_fn || gpr > 31) return s.refuse();
  s.write_back_kept();
  s.as.mov(kArg0, kContext);
  s.call_host(reinterpret_cast<const void*>(s.params.status_read_fn));
  s.as.movsxd(x86::rax, x86::eax);
  s.store_integer(x86::rax, K::rt, InstructionOperands{.rt = gpr});
  s.after_write(K::rt, InstructionOperands{.rt = gpr});
}

void LiveGenerator::gen_status_write(unsigned gpr) {
  State& s = *state_;
  if (!s.params.status_write_fn || gpr > 31) return s.refuse();
  InstructionOperands ops;
  ops.rt = gpr;
  s.write_back_kept();
  s.load_integer(x86::rsi, K::rt, ops);
  s.as.mov(kArg0, kContext);
  s.call_host(reinterpret_cast<const void*>(s.params.status_write_fn));
}

// The condition bit of the control register is the emitted function's own
// condition register, so compares and branches need no call.
constexpr std::uint32_t kConditionBit = 23;

void LiveGenerator::gen_fpcsr_read(unsigned gpr) {
  State& s = *state_;
  if (gpr == 0) return;
  if (gpr > 31 || s.condition_lent) return s.refuse();
  s.write_back_kept();
  s.call_host(reinterpret_cast<const void*>(&read_fpcsr));
  s.as.mov(x86::ecx, kCondition.r32());
  s.as.and_(x86::ecx, 1);
  s.as.shl(x86::ecx, kConditionBit);
  s.as.or_(x86::eax, x86::ecx);
  s.as.movsxd(x86::rax, x86::eax);
  s.store_integer(x86::rax, K::rt, InstructionOperands{.rt = gpr});
  s.after_write(K::rt, InstructionOperands{.rt = gpr});
}

void LiveGenerator::gen_fpcsr_write(unsigned gpr) {
  State& s = *state_;
  if (gpr > 31 || s.condition_lent) return s.refuse();
  InstructionOperands ops;
  ops.rt = gpr;
  s.write_back_kept();
  s.load_integer(x86::rdi, K::rt, ops);
  s.call_host(reinterpret_cast<const void*>(&write_fpcsr));
  s.load_integer(kCondition, K::rt, ops);
  s.as.shr(kCondition.r32(), kConditionBit);
  s.as.and_(kCondition.r32(), 1);
}

}  // namespace xlate
