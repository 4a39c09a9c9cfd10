// Function frames, labels, branches, jumps within a function, calls and the
// assembly of the output block.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "live_state.h"
#include "platform/unwind.h"
#include "platform/vm.h"

namespace xlate {
namespace {

constexpr unsigned kReturnAddress = 31;
constexpr std::int32_t kReturnAddressSlot = 8 * kReturnAddress;
constexpr std::int32_t kHeldTarget = static_cast<std::int32_t>(offsetof(runtime::CpuContext, held_target));

std::string label_name(std::uint32_t address) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "L_%08X", address);
  return buf;
}

bool is_low_word(OperandKind k) {
  return k == OperandKind::fd_low_word || k == OperandKind::fs_low_word || k == OperandKind::ft_low_word;
}
}  // namespace

LiveGenerator::State::State(std::size_t function_count, const LiveCodeParams& p) : params(p) {
  code.init(asmjit::Environment::host());
  code.attach(&as);
  function_labels.reserve(function_count);
  for (std::size_t i = 0; i < function_count; ++i) function_labels.push_back(as.newLabel());
  function_started.assign(function_count, false);
}

std::uint64_t* LiveGenerator::State::new_slot(std::uint64_t placeholder) {
  const std::size_t per_page = platform::vm::page_size() / sizeof(std::uint64_t);
  if (slot_blocks.empty() || slots_used == per_page) {
    auto* page = static_cast<std::uint64_t*>(platform::vm::reserve(platform::vm::page_size()));
    if (!page || !platform::vm::protect(page, platform::vm::page_size(), platform::vm::Read | platform::vm::Write)) {
      if (page) platform::vm::release(page, platform::vm::page_size());
      refuse("no memory for call slots");
      return nullptr;
    }
    slot_blocks.emplace_back(page);
    slots_used = 0;
  }
  std::uint64_t* slot = &slot_blocks.back()[slots_used++];
  *slot = placeholder;
  return slot;
}

void LiveGenerator::State::refuse(std::string_view why) {
  errored = true;
  if (!refusal.empty()) return;
  refusal = function_display_name(function_name, function_vram);
  // The translator's note reads "0x<address>: <instruction>".
  if (const auto colon = current_instruction.find(": "); colon != std::string::npos)
    refusal += " at " + current_instruction.substr(0, colon) + " (" + current_instruction.substr(colon + 2) + ")";
  for (char& c : refusal)
    if (c == '\t') c = ' ';
  refusal += ": ";
  refusal += why;
}

std::uint32_t LiveGenerator::State::current_address() const {
  // The translator's note reads "0x<address>: <instruction>".
  return current_instruction.rfind("0x", 0) == 0
             ? static_cast<std::uint32_t>(std::strtoul(current_instruction.c_str() + 2, nullptr, 16))
             : function_vram;
}

void LiveGenerator::State::game_arguments() {
  as.mov(kArg0, kMemoryBase);
  as.mov(kArg1, kContext);
}

void LiveGenerator::State::call_host(const void* fn, bool reload) {
  as.mov(x86::rax, reinterpret_cast<std::uint64_t>(fn));
  as.call(x86::rax);
  if (reload) reload_kept();
}

void LiveGenerator::State::pop_frame() {
  // The alignment word goes without touching a register: tail calls jump
  // through rax or rcx after this.
  as.lea(x86::rsp, x86::ptr(x86::rsp, 8));
  as.pop(x86::rbp);
  as.pop(x86::r15);
  as.pop(x86::r14);
  as.pop(x86::r13);
  as.pop(x86::r12);
  as.pop(x86::rbx);
}

void LiveGenerator::State::epilogue() {
  pop_frame();
  as.ret();
}

bool LiveGenerator::State::take_tail_call() {
  const bool tail = tail_call_next && !params.return_hooks.contains(function_index);
  tail_call_next = false;
  // A hand-made call (ra set to a label, then a jump) leaves this frame
  // here, and its callee's return would come back to this one's caller.
  if (tail) check_return_address(false);
  return tail;
}

void LiveGenerator::State::check_return_address(bool held) {
  if (!params.stray_return_fn) return;
  asmjit::Label home = as.newLabel();
  const auto kept = kept_gpr(kReturnAddress);
  const asmjit::Operand ra = held   ? asmjit::Operand(x86::dword_ptr(kContext, kHeldTarget))
                             : kept ? asmjit::Operand(kept->r32())
                                    : asmjit::Operand(x86::dword_ptr(kContext, kReturnAddressSlot));
  as.mov(x86::eax, x86::dword_ptr(x86::rsp));
  as.emit(x86::Inst::kIdCmp, x86::eax, ra);
  as.je(home);
  as.emit(x86::Inst::kIdMov, x86::ecx, ra);
  write_back_kept();
  TrapStop stop{function_display_name(function_name, function_vram), current_address(), 0, as.newLabel(),
                TrapStop::Kind::stray_return};
  as.jmp(stop.stub);
  trap_stops.push_back(std::move(stop));
  ++binds;
  as.bind(home);
}

bool LiveGenerator::State::placed_address(const x86::Gp& dst, const Context& context, std::size_t section_index,
                                          std::uint32_t address) {
  if (section_index >= context.sections.size()) return false;
  const Section& section = context.sections[section_index];
  if (!section.relocatable) {
    as.mov(dst, static_cast<std::int64_t>(static_cast<std::int32_t>(address)));
    return true;
  }
  std::uint64_t index = section_index;
  if (!params.section_index_map.empty()) {
    if (index >= params.section_index_map.size()) return false;
    index = params.section_index_map[index];
  }
  if (!params.local_section_table) return false;
  as.mov(x86::rax, reinterpret_cast<std::uint64_t>(params.local_section_table + index));
  as.movsxd(dst, x86::dword_ptr(x86::rax));
  if (address != section.ram_addr) {
    as.mov(x86::rax, static_cast<std::int64_t>(std::int64_t(address) - std::int64_t(section.ram_addr)));
    as.add(dst, x86::rax);
  }
  return true;
}

LiveGenerator::LiveGenerator(std::size_t function_count, const LiveCodeParams& params)
    : state_(std::make_unique<State>(function_count, params)) {}

LiveGenerator::~LiveGenerator() = default;

bool LiveGenerator::errored() const { return state_->errored; }
const std::string& LiveGenerator::refusal() const { return state_->refusal; }
void LiveGenerator::note_refusal(const std::string& line) {
  // The translator knows the instruction behind a refusal the generator
  // only met later (a jump to a label never defined, say).
  if (state_->refusal_noted) return;
  state_->refusal = line;
  state_->refusal_noted = true;
}

void LiveGenerator::gen_function_start(const Function& function, std::size_t index) {
  State& s = *state_;
  s.function_name = function.name;
  s.function_vram = function.vram;
  s.function_index = index;
  s.tail_call_next = false;
  s.target_held = false;
  s.within = {};
  s.current_instruction.clear();
  s.drop_kept();
  if (index >= s.function_labels.size() || s.function_started[index] || s.in_function) {
    s.refuse("function started twice or inside another");
    return;
  }
  s.in_function = true;
  s.function_started[index] = true;
  FunctionExtent extent{s.as.newLabel(), s.as.newLabel()};
  s.as.align(asmjit::AlignMode::kCode, 16);
  s.as.bind(extent.start);
  s.as.bind(s.function_labels[index]);
  s.extents.push_back(extent);
  // The push order and sizes are what the frame description states.
  s.as.push(x86::rbx);
  s.as.push(x86::r12);
  s.as.push(x86::r13);
  s.as.push(x86::r14);
  s.as.push(x86::r15);
  s.as.push(x86::rbp);
  s.as.push(x86::rax);
  s.as.mov(kContext, kArg1);
  s.as.mov(kMemoryBase, kArg0);
  // The alignment word keeps the return address the function was entered
  // with, which its returns are checked against.
  if (s.params.stray_return_fn) {
    s.as.mov(x86::rax, x86::qword_ptr(kContext, kReturnAddressSlot));
    s.as.mov(x86::qword_ptr(x86::rsp), x86::rax);
  }
  if (auto hook = s.params.entry_hooks.find(index); hook != s.params.entry_hooks.end()) {
    if (!s.params.hook_fn) return s.refuse("no hook handler");
    s.game_arguments();
    s.as.mov(kArg2, hook->second);
    s.call_host(reinterpret_cast<const void*>(s.params.hook_fn));
  }
  s.keep_registers(function);
}

void LiveGenerator::gen_function_end() {
  State& s = *state_;
  if (!s.in_function) return s.refuse("function ended without a start");
  s.current_instruction.clear();
  if (!s.pending_jumps.empty())
    s.refuse("a jump to " + s.pending_jumps.begin()->first + ", which is no instruction of the function");
  if (s.open_branch) s.refuse("a branch left open");
  // Code that runs off the end returns rather than entering the next
  // function's prologue.
  s.write_back_kept();
  s.epilogue();
  if (s.within.table) {
    // Each word of the range: where its instruction's code lies, or, for a
    // word with no label, a jump on through rcx (which the jumps set to
    // their way on, as for a target outside).
    asmjit::Label unlabelled = s.as.newLabel();
    s.as.bind(unlabelled);
    s.as.jmp(x86::rcx);
    s.as.align(asmjit::AlignMode::kData, 8);
    s.as.bind(*s.within.table);
    for (std::uint32_t at = s.within.start; at < s.within.end; at += 4) {
      auto found = s.labels.find(label_name(at));
      s.as.embedLabel(found != s.labels.end() ? found->second : unlabelled, 8);
    }
    s.within = {};
  }
  s.as.bind(s.extents.back().end);
  s.drop_kept();
  s.labels.clear();
  s.pending_jumps.clear();
  s.open_branch.reset();
  s.in_function = false;
}

void LiveGenerator::gen_label(const std::string& name) {
  State& s = *state_;
  ++s.binds;
  if (auto pending = s.pending_jumps.find(name); pending != s.pending_jumps.end()) {
    s.as.bind(pending->second);
    s.labels.emplace(name, pending->second);
    s.pending_jumps.erase(pending);
    return;
  }
  if (s.labels.count(name)) return;  // the first definition stays
  asmjit::Label label = s.as.newLabel();
  s.as.bind(label);
  s.labels.emplace(name, label);
}

asmjit::Label LiveGenerator::State::jump_target(const std::string& name) {
  if (auto found = labels.find(name); found != labels.end()) return found->second;
  auto pending = pending_jumps.find(name);
  if (pending == pending_jumps.end()) pending = pending_jumps.emplace(name, as.newLabel()).first;
  return pending->second;
}

void LiveGenerator::gen_jump(const std::string& name) {
  State& s = *state_;
  s.as.jmp(s.jump_target(name));
}

// Compares the condition's two operands and jumps to `target` when the
// comparison holds (`when_holds`) or when it does not. False, with nothing
// emitted, for a form this generator does not take.
bool LiveGenerator::State::compare_and_jump(const BranchCondition& condition, const InstructionOperands& ops,
                                            bool when_holds, const asmjit::Label& target) {
  using B = BinaryKind;
  const B c = condition.comparison;
  const bool comparison = c == B::equal || c == B::not_equal || c == B::less || c == B::less_equal ||
                          c == B::greater || c == B::greater_equal;
  const UnaryKind conv0 = condition.input_conversions[0], conv1 = condition.input_conversions[1];
  // Operands are whole 64-bit registers already, so a 64-bit conversion of
  // either input changes nothing; the first input's says signed or not.
  auto whole = [](UnaryKind c) { return c == kNoConversion || c == UnaryKind::to_s64 || c == UnaryKind::to_u64; };
  if (!comparison || !whole(conv0) || !whole(conv1) || is_low_word(condition.inputs[0]) ||
      is_low_word(condition.inputs[1]))
    return false;
  // Kept registers, slots, zero and immediates are compared as they are.
  auto gpr_of = [&](OperandKind kind) -> std::optional<unsigned> {
    if (kind == OperandKind::rd) return ops.rd;
    if (kind == OperandKind::rs) return ops.rs;
    if (kind == OperandKind::rt) return ops.rt;
    return std::nullopt;
  };
  auto place = [&](OperandKind kind) -> std::optional<asmjit::Operand> {
    const auto n = gpr_of(kind);
    if (!n || *n == 0 || *n > 31) return std::nullopt;
    if (auto kept = kept_gpr(*n)) return asmjit::Operand(*kept);
    return asmjit::Operand(x86::qword_ptr(kContext, static_cast<std::int32_t>(8 * *n)));
  };
  const OperandKind left_kind = condition.inputs[0], right_kind = condition.inputs[1];
  const bool right_zero = right_kind == OperandKind::zero || gpr_of(right_kind) == 0u;
  auto left = place(left_kind);
  const auto right = place(right_kind);
  // The left side is a register unless a slot meets a register or a
  // constant.
  const bool right_constant = right_zero || right_kind == OperandKind::imm_signed;
  if (!left || (left->isMem() && !(right_constant || (right && right->isReg())))) {
    if (!load_integer(x86::rax, left_kind, ops)) return false;
    left = asmjit::Operand(x86::rax);
  }
  namespace I = x86::Inst;
  if (right_constant) {
    as.emit(I::kIdCmp, *left, asmjit::Imm(right_zero ? 0 : ops.imm));
  } else if (right) {
    as.emit(I::kIdCmp, *left, *right);
  } else {
    if (!load_integer(x86::rcx, right_kind, ops)) return false;
    as.emit(I::kIdCmp, *left, x86::rcx);
  }
  const bool is_signed = conv0 == UnaryKind::to_s64;
  // The jump that is taken when the comparison does not hold, or its inverse.
  auto pick = [&](x86::CondCode unless) { return when_holds ? x86::negateCond(unless) : unless; };
  x86::CondCode code = x86::CondCode::kNE;
  switch (c) {
    case B::equal: code = pick(x86::CondCode::kNE); break;
    case B::not_equal: code = pick(x86::CondCode::kE); break;
    case B::less: code = pick(is_signed ? x86::CondCode::kGE : x86::CondCode::kAE); break;
    case B::less_equal: code = pick(is_signed ? x86::CondCode::kG : x86::CondCode::kA); break;
    case B::greater: code = pick(is_signed ? x86::CondCode::kLE : x86::CondCode::kBE); break;
    default: code = pick(is_signed ? x86::CondCode::kL : x86::CondCode::kB); break;
  }
  as.j(code, target);
  return true;
}

void LiveGenerator::gen_branch_test(const BranchCondition& condition, const InstructionOperands& ops) {
  State& s = *state_;
  if (s.open_branch) return s.refuse("a branch inside another branch's block");
  if (ops.reloc_type != 0) return s.refuse("a relocation on a branch");
  asmjit::Label skip = s.as.newLabel();
  // Jump over the block when the comparison does not hold.
  if (!s.compare_and_jump(condition, ops, false, skip))
    return s.refuse("a branch condition the live recompiler does not support");
  s.open_branch = skip;
}

void LiveGenerator::gen_branch(const BranchCondition& condition, const InstructionOperands& ops,
                               const std::string& label) {
  State& s = *state_;
  if (s.open_branch) return s.refuse("a branch inside another branch's block");
  if (ops.reloc_type != 0) return s.refuse("a relocation on a branch");
  if (!s.compare_and_jump(condition, ops, true, s.jump_target(label)))
    return s.refuse("a branch condition the live recompiler does not support");
}

void LiveGenerator::gen_trap(const BranchCondition& condition, const InstructionOperands& ops, std::uint32_t address,
                             std::uint32_t code) {
  State& s = *state_;
  if (!s.params.trap_fn) return s.refuse("a trap, with no handler");
  if (ops.reloc_type != 0) return s.refuse("a relocation on a trap");
  TrapStop stop{function_display_name(s.function_name, s.function_vram), address, code, s.as.newLabel()};
  // The stop leaves the function, so its kept registers go to the context
  // on the way; the stub itself is shared by every function.
  asmjit::Label runs_on = s.as.newLabel();
  if (!s.compare_and_jump(condition, ops, false, runs_on))
    return s.refuse("a trap condition the live recompiler does not support");
  s.write_back_kept();
  s.as.jmp(stop.stub);
  ++s.binds;
  s.as.bind(runs_on);
  s.trap_stops.push_back(std::move(stop));
}

void LiveGenerator::gen_branch_end() {
  State& s = *state_;
  if (!s.open_branch) return s.refuse("a branch end with no branch open");
  ++s.binds;
  s.as.bind(*s.open_branch);
  s.open_branch.reset();
}

void LiveGenerator::gen_jump_within(const Context& context, std::uint16_t section_index, std::uint32_t start,
                                    std::uint32_t end, unsigned gpr, bool return_first) {
  State& s = *state_;
  if (gpr > 31 || end <= start || (end - start) % 4 != 0) return s.refuse();
  // A return is told from a jump by the address the function was entered
  // with, which the frame keeps only when returns are checked; without
  // that every `jr ra` is a return, as it is unchecked.
  if (return_first && !s.params.stray_return_fn) return;
  if (!s.within.table) s.within = {s.as.newLabel(), start, end};
  if (s.within.start != start || s.within.end != end) return s.refuse("jumps over two ranges of one function");
  // edx = the target, whose 32 bits make the index: the jump's own way
  // waits on it and on one load from the table, the checks run beside.
  if (s.target_held)
    s.as.mov(x86::edx, x86::dword_ptr(kContext, kHeldTarget));
  else if (s.word_in_eax(gpr))
    s.as.mov(x86::edx, x86::eax);
  else if (auto kept = s.kept_gpr(gpr))
    s.as.mov(x86::edx, kept->r32());
  else if (gpr == 0)
    s.as.xor_(x86::edx, x86::edx);
  else
    s.as.mov(x86::edx, x86::dword_ptr(kContext, static_cast<std::int32_t>(8 * gpr)));
  asmjit::Label outside = s.as.newLabel();
  if (return_first) {
    s.as.cmp(x86::edx, x86::dword_ptr(x86::rsp));
    s.as.je(outside);
  }
  if (!s.placed_address(x86::rcx, context, section_index, start)) return s.refuse();
  // Inside the range and on the instruction grid, or it goes on.
  s.as.mov(x86::ecx, x86::ecx);
  s.as.mov(x86::eax, x86::edx);
  s.as.sub(x86::eax, x86::ecx);
  s.as.cmp(x86::eax, end - start);
  s.as.jae(outside);
  s.as.test(x86::al, 3);
  s.as.jnz(outside);
  // rax = the table less twice the start: an entry of 8 bytes a word.
  s.as.lea(x86::rax, x86::ptr(*s.within.table));
  s.as.add(x86::rcx, x86::rcx);
  s.as.sub(x86::rax, x86::rcx);
  // A word with no label leads to the code that jumps on through rcx.
  s.as.lea(x86::rcx, x86::ptr(outside));
  s.as.jmp(x86::qword_ptr(x86::rax, x86::rdx, 1));
  ++s.binds;
  s.as.bind(outside);
}

void LiveGenerator::gen_fr_check(unsigned) {}
void LiveGenerator::gen_nan_check(unsigned, bool) {}
void LiveGenerator::gen_comment(const std::string& text) { state_->current_instruction = text; }
void LiveGenerator::gen_tail_call_next() { state_->tail_call_next = true; }

void LiveGenerator::gen_call_lookup(std::uint32_t address) {
  State& s = *state_;
  if (!s.params.lookup_fn) return s.refuse("a call by address, with no lookup");
  const bool tail = s.take_tail_call();
  s.write_back_kept();
  s.as.mov(x86::edi, address);
  s.call_through_lookup(tail);
}

void LiveGenerator::gen_call_register(unsigned gpr) {
  State& s = *state_;
  if (!s.params.lookup_fn || gpr > 31) return s.refuse("a call through a register, with no lookup");
  const bool tail = s.take_tail_call();
  s.write_back_kept();
  if (s.target_held)
    s.as.mov(x86::edi, x86::dword_ptr(kContext, kHeldTarget));
  else if (gpr == 0)
    s.as.xor_(x86::edi, x86::edi);
  else if (auto kept = s.kept_gpr(gpr))
    s.as.mov(x86::edi, kept->r32());
  else
    s.as.mov(x86::edi, x86::dword_ptr(kContext, static_cast<std::int32_t>(8 * gpr)));
  s.target_held = false;
  s.call_through_lookup(tail);
}

void LiveGenerator::gen_tail_call_address(const Context& context, std::uint16_t section_index, std::uint32_t address) {
  State& s = *state_;
  if (!s.params.lookup_fn) return s.refuse("a call by address, with no lookup");
  s.tail_call_next = true;
  const bool tail = s.take_tail_call();
  s.write_back_kept();
  if (!s.placed_address(x86::rdi, context, section_index, address)) return s.refuse();
  s.call_through_lookup(tail);
}

void LiveGenerator::gen_call_reference(const Context&, std::uint16_t section, std::size_t symbol_index,
                                       std::uint32_t offset) {
  State& s = *state_;
  const bool import = section == kSectionImport;
  const bool tail = s.take_tail_call();
  std::uint64_t* slot = s.new_slot(import ? kUnboundImport : kUnboundReference);
  if (!slot) return;
  if (import)
    s.import_calls.emplace(symbol_index, slot);
  else
    s.reference_calls.push_back({section, offset, slot});
  s.write_back_kept();
  s.game_arguments();
  s.as.mov(x86::rax, reinterpret_cast<std::uint64_t>(slot));
  if (tail) {
    s.pop_frame();
    s.as.jmp(x86::qword_ptr(x86::rax));
  } else {
    s.as.call(x86::qword_ptr(x86::rax));
    s.reload_kept();
  }
}

void LiveGenerator::gen_call_index(const Context&, std::size_t index) {
  State& s = *state_;
  const bool tail = s.take_tail_call();
  if (index >= s.function_labels.size()) return s.refuse();
  s.pending_local_calls.push_back(index);
  s.write_back_kept();
  s.game_arguments();
  if (tail) {
    s.pop_frame();
    s.as.jmp(s.function_labels[index]);
  } else {
    s.as.call(s.function_labels[index]);
    s.reload_kept();
  }
}

// edi = the game address; the lookup's function is then called, or jumped
// to from outside this frame.
void LiveGenerator::State::call_through_lookup(bool tail) {
  // The stub names the target, which the lookup's call does not keep.
  if (params.missing_function_fn) as.mov(x86::dword_ptr(kContext, kHeldTarget), x86::edi);
  call_host(reinterpret_cast<const void*>(params.lookup_fn), false);
  if (params.missing_function_fn) {
    TrapStop stop{function_display_name(function_name, function_vram), current_address(), 0, as.newLabel(),
                  TrapStop::Kind::missing_function};
    as.test(x86::rax, x86::rax);
    as.jz(stop.stub);
    trap_stops.push_back(std::move(stop));
  }
  as.mov(x86::rcx, x86::rax);
  game_arguments();
  if (tail) {
    pop_frame();
    as.jmp(x86::rcx);
  } else {
    as.call(x86::rcx);
    reload_kept();
  }
}

void LiveGenerator::gen_call_named(const std::string& name) {
  // The translator names code that no function starts at "static_<section>_<address>".
  const auto address = name.rfind('_');
  state_->refuse("a call of 0x" + (address == std::string::npos ? name : name.substr(address + 1)) +
                 ", where no function starts");
}

void LiveGenerator::gen_link(const Context& context, std::uint16_t section_index, std::uint32_t return_address) {
  State& s = *state_;
  // The register holds the address sign-extended, as every 32-bit result.
  const bool placed = section_index < context.sections.size() && context.sections[section_index].relocatable;
  if (!placed) {
    const auto value = static_cast<std::int32_t>(return_address);
    if (auto kept = s.kept_gpr(kReturnAddress))
      s.as.mov(*kept, asmjit::Imm(std::int64_t(value)));
    else
      s.as.mov(x86::qword_ptr(kContext, kReturnAddressSlot), asmjit::Imm(value));
    return;
  }
  // The code runs where the loader placed its section, which is where the
  // console's ra would point.
  if (!s.placed_address(x86::rcx, context, section_index, return_address)) return s.refuse();
  s.as.movsxd(x86::rcx, x86::ecx);
  if (auto kept = s.kept_gpr(kReturnAddress))
    s.as.mov(*kept, x86::rcx);
  else
    s.as.mov(x86::qword_ptr(kContext, kReturnAddressSlot), x86::rcx);
}

void LiveGenerator::gen_hold_target(unsigned gpr) {
  State& s = *state_;
  if (gpr > 31) return s.refuse();
  if (!s.load_integer(x86::rax, OperandKind::rd, InstructionOperands{.rd = gpr})) return s.refuse();
  s.as.mov(x86::dword_ptr(kContext, kHeldTarget), x86::eax);
  s.target_held = true;
}

void LiveGenerator::gen_return(const Context&, std::size_t index) {
  State& s = *state_;
  // A return to where the function was called from is the host's own
  // return; one to anywhere else (ra loaded from a buffer) would run on in
  // the caller as if the call had returned, so the game stops there.
  s.check_return_address(s.target_held);
  s.target_held = false;
  s.write_back_kept();
  if (auto hook = s.params.return_hooks.find(index); hook != s.params.return_hooks.end()) {
    if (!s.params.hook_fn) return s.refuse();
    s.game_arguments();
    s.as.mov(kArg2, hook->second);
    s.call_host(reinterpret_cast<const void*>(s.params.hook_fn));
  }
  s.epilogue();
}

void LiveGenerator::gen_syscall(std::uint32_t address) {
  State& s = *state_;
  // The mod loader may leave this empty: such a body is refused rather than
  // calling through nothing at run time.
  if (!s.params.syscall_fn) return s.refuse("syscall, which mod code cannot make");
  s.write_back_kept();
  s.game_arguments();
  s.as.mov(x86::edx, address);
  s.call_host(reinterpret_cast<const void*>(s.params.syscall_fn));
}

void LiveGenerator::gen_break(std::uint32_t address) {
  State& s = *state_;
  if (!s.params.break_fn) return s.refuse("break, with no handler");
  s.write_back_kept();
  s.as.mov(x86::edi, address);
  s.call_host(reinterpret_cast<const void*>(s.params.break_fn));
}

void LiveGenerator::gen_pause() {
  State& s = *state_;
  if (!s.params.pause_fn) return s.refuse("an endless loop, with no handler");
  s.write_back_kept();
  s.as.mov(kArg0, kMemoryBase);
  s.call_host(reinterpret_cast<const void*>(s.params.pause_fn));
}

void LiveGenerator::gen_event(std::uint32_t index) {
  State& s = *state_;
  if (!s.params.event_fn) return s.refuse("an event, with no handler");
  s.write_back_kept();
  s.game_arguments();
  s.as.mov(x86::edx, static_cast<std::uint32_t>(s.params.event_index_base) + index);
  s.call_host(reinterpret_cast<const void*>(s.params.event_fn));
}

LiveCodeOutput LiveGenerator::emit_output() {
  State& s = *state_;
  LiveCodeOutput out;
  if (s.emitted || s.errored || s.in_function) {
    s.errored = false;
    return out;
  }
  s.emitted = true;
  for (std::size_t index : s.pending_local_calls)
    if (!s.function_started[index]) return out;

  // The stop stubs run in the frame of the function that jumped here,
  // so they share one exit that unwinds that frame.
  std::vector<std::unique_ptr<char[]>> names;
  asmjit::Label stubs_start = s.as.newLabel(), stubs_end = s.as.newLabel();
  const bool has_stubs = !s.trap_stops.empty();
  if (has_stubs) {
    asmjit::Label exit = s.as.newLabel();
    s.as.align(asmjit::AlignMode::kCode, 16);
    s.as.bind(stubs_start);
    auto copy = [&](const std::string& text) {
      auto name = std::make_unique<char[]>(text.size() + 1);
      std::memcpy(name.get(), text.c_str(), text.size() + 1);
      names.push_back(std::move(name));
      return reinterpret_cast<std::uint64_t>(names.back().get());
    };
    if (!s.trap_stops.empty()) {
      const std::uint64_t owner = copy(s.params.owner);
      for (const auto& stop : s.trap_stops) {
        s.as.bind(stop.stub);
        s.as.mov(kArg0, owner);
        s.as.mov(kArg1, copy(stop.function_name));
        s.as.mov(x86::edx, stop.address);
        if (stop.kind == TrapStop::Kind::stray_return) {
          s.call_host(reinterpret_cast<const void*>(s.params.stray_return_fn));
        } else if (stop.kind == TrapStop::Kind::missing_function) {
          s.as.mov(x86::ecx, x86::dword_ptr(kContext, kHeldTarget));
          s.call_host(reinterpret_cast<const void*>(s.params.missing_function_fn));
        } else {
          s.as.mov(x86::ecx, stop.code);
          s.call_host(reinterpret_cast<const void*>(s.params.trap_fn));
        }
        s.as.jmp(exit);
      }
    }
    s.as.bind(exit);
    s.epilogue();
    s.as.bind(stubs_end);
  }

  if (s.code.flatten() != asmjit::kErrorOk || s.code.resolveUnresolvedLinks() != asmjit::kErrorOk) return out;
  const std::size_t size = s.code.codeSize();
  if (size == 0) {
    // No function: an empty, usable body.
    out.ok = true;
    out.functions.resize(s.function_labels.size());
    return out;
  }
  const CodeMemory& memory = code_memory();
  void* block = memory.alloc(size);
  if (!block) return out;
  const auto base = reinterpret_cast<std::uintptr_t>(block);
  if (s.code.relocateToBase(base) != asmjit::kErrorOk ||
      s.code.copyFlattenedData(block, size, asmjit::CopySectionFlags::kPadTargetBuffer) != asmjit::kErrorOk) {
    memory.free(block, size);
    return out;
  }
  auto address_of = [&](const asmjit::Label& label) { return base + s.code.labelOffsetFromBase(label); };
  if (!memory.seal(block, size)) {
    memory.free(block, size);
    return out;
  }

  std::vector<FrameRange> ranges;
  for (const auto& extent : s.extents) {
    const std::uintptr_t begin = address_of(extent.start);
    ranges.push_back({begin, address_of(extent.end) - begin, FrameRange::Kind::function});
  }
  if (has_stubs) {
    const std::uintptr_t begin = address_of(stubs_start);
    ranges.push_back({begin, address_of(stubs_end) - begin, FrameRange::Kind::body});
  }
  out.unwind_frames_ = build_unwind_frames(ranges);
  platform::unwind::register_frames(out.unwind_frames_.data());

  out.code = block;
  out.code_size = size;
  out.functions.resize(s.function_labels.size());
  for (std::size_t i = 0; i < s.function_labels.size(); ++i)
    if (s.function_started[i]) out.functions[i] = reinterpret_cast<runtime::GuestFunction*>(address_of(s.function_labels[i]));
  for (const auto& call : s.reference_calls)
    out.reference_calls.push_back({call.section, call.offset, reinterpret_cast<std::uintptr_t>(call.slot)});
  for (const auto& [index, slot] : s.import_calls) out.import_calls.emplace(index, reinterpret_cast<std::uintptr_t>(slot));
  out.name_buffers = std::move(names);
  // Read-only from here on; a binding opens a page only while it writes.
  for (const auto& page : s.slot_blocks) platform::vm::protect(page.get(), platform::vm::page_size(), platform::vm::Read);
  out.slot_blocks_ = std::move(s.slot_blocks);
  s.errored = false;
  out.ok = true;
  return out;
}

}  // namespace xlate
