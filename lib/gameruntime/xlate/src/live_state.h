#pragma once
// What the live generator holds while a body is emitted, shared by the files
// that emit its operations.
#include <asmjit/x86.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xlate/live_code.h"

namespace xlate {
namespace x86 = asmjit::x86;

// Kept for a whole emitted function (callee-saved, so restored on return and
// by the unwinder). The memory base is the game memory's window, rdram:
// game address A lies at A + 2^31 taken to 32 bits, which one lea forms
// from a register and an offset. The condition, HI and LO registers hold
// game registers instead in functions that never name them.
inline const x86::Gp kMemoryBase = x86::rbx;
inline const x86::Gp kContext = x86::r12;
inline const x86::Gp kCondition = x86::r13;
inline const x86::Gp kHi = x86::r14;
inline const x86::Gp kLo = x86::r15;
// In a function that keeps the stack pointer: the host address of its place
// in the window, so that a word on the stack is one memory operand at a
// fixed offset from a register that changes only with the stack pointer,
// which the processor forwards from a store to the next load at once. An
// offset that passes an edge of the window lands in its guard.
inline const x86::Gp kStackPlace = x86::rbp;
// The argument registers of host calls, in order.
inline const x86::Gp kArg0 = x86::rdi;
inline const x86::Gp kArg1 = x86::rsi;
inline const x86::Gp kArg2 = x86::rdx;

// The callee-saved registers the prologue pushes, in order: rbx, r12, r13,
// r14, r15, rbp; then rax, which only keeps the stack aligned for calls.
constexpr std::size_t kSavedRegisters = 6;
// Bytes of the prologue's pushes, in order.
constexpr std::uint8_t kPushSizes[kSavedRegisters + 1] = {1, 2, 2, 2, 2, 1, 1};

// A trap's way out, emitted after the body's functions.
struct TrapStop {
  std::string function_name;
  std::uint32_t address = 0;
  std::uint32_t code = 0;
  asmjit::Label stub;
  // A return to another place than the caller's: the stub finds the
  // target in ecx instead of a code. A jump to where no function starts:
  // the stub finds the target in the context's held target.
  enum class Kind { trap, stray_return, missing_function } kind = Kind::trap;
};

struct RebindableCall {
  std::uint16_t section = 0;
  std::uint32_t offset = 0;
  std::uint64_t* slot = nullptr;
};

// One emitted function's extent, for its frame description.
struct FunctionExtent {
  asmjit::Label start;
  asmjit::Label end;
};

// Places the stack again once an operation that may write the stack
// pointer is emitted, however it returns.
struct StackPlaceAfter {
  LiveGenerator::State& s;
  OperandKind output;
  const InstructionOperands& ops;
  ~StackPlaceAfter();
};

struct LiveGenerator::State {
  LiveCodeParams params;
  asmjit::CodeHolder code;
  x86::Assembler as;
  bool errored = false;
  bool emitted = false;

  // Per function.
  std::string function_name;
  std::uint32_t function_vram = 0;
  // The translator's note of the instruction being emitted, "0x...: text".
  std::string current_instruction;
  // The address of the instruction being translated (the function's while
  // there is none).
  std::uint32_t current_address() const;
  bool in_function = false;
  std::map<std::string, asmjit::Label> labels;
  std::map<std::string, asmjit::Label> pending_jumps;
  // The table of the function's jumps within itself, made at the first
  // one: an 8-byte entry per word of [start, end), emitted after the code.
  struct WithinTable {
    std::optional<asmjit::Label> table;
    std::uint32_t start = 0, end = 0;
  } within;
  std::optional<asmjit::Label> open_branch;
  std::size_t function_index = 0;
  // The next call is a tail call (taken by the call operation).
  bool tail_call_next = false;
  // The next call through a register or return takes its target from the
  // context's held target (taken by that operation).
  bool target_held = false;
  // The guest float registers this function keeps in host xmm registers
  // (xmm0 stays scratch), by guest register: the host register's number, or
  // 0 for one that lives in the context only. A kept register's value lives
  // in its host register alone while the function runs; its slot is brought
  // up to date (`write_back_kept`) before every way out (a call, a host
  // routine, a return, a trap), so that callees and exits
  // find the context current, and after any call (which may change the
  // slots, and clobbers every xmm register) the kept ones are read back.
  std::array<std::uint8_t, 32> kept_fpr_host{};
  std::vector<unsigned> kept_fprs;
  // Kept float registers that the function never reads or writes as 64
  // bits: their host register's high word is left as it falls, and only
  // the low word goes back to the slot.
  std::array<bool, 32> kept_fpr_low_only{};
  // The same for the most used general registers, in caller-saved host
  // registers that no operation uses as scratch: host register number or 0.
  std::array<std::uint8_t, 32> kept_gpr_host{};
  std::vector<unsigned> kept_gprs;
  // Whether kStackPlace follows the stack pointer (kept) in this function.
  bool stack_placed = false;
  // Kept registers that some word of the function may write: only these can
  // differ from their slots, so only these are written back.
  std::array<bool, 32> kept_fpr_written{}, kept_gpr_written{};
  // HI and LO's registers, or the condition's, hold game registers instead:
  // the function's words never name them (an operation on them is refused).
  bool hi_lo_lent = false, condition_lent = false;

  // Per body.
  std::vector<asmjit::Label> function_labels;  // made up front; bound at start
  std::vector<bool> function_started;
  std::vector<std::size_t> pending_local_calls;  // function indices
  std::vector<RebindableCall> reference_calls;
  std::multimap<std::uint64_t, std::uint64_t*> import_calls;
  std::vector<TrapStop> trap_stops;
  std::vector<FunctionExtent> extents;
  std::vector<LiveCodeOutput::SlotPage> slot_blocks;
  std::size_t slots_used = 0;

  State(std::size_t function_count, const LiveCodeParams& p);

  // A writable 8-byte target slot holding the placeholder.
  std::uint64_t* new_slot(std::uint64_t placeholder);
  // Fails the body; the first refusal is kept as the line a modder sees.
  void refuse(std::string_view why = "an operand form the live recompiler does not support");
  std::string refusal;
  bool refusal_noted = false;  // the translator's, which no later one replaces
  // rdi = rdram, rsi = context.
  void game_arguments();
  // A call of a host routine; `reload` false when nothing reads the kept
  // registers before the next call. The caller writes the kept registers
  // back first, before it sets the arguments (two of which are kept
  // registers' hosts).
  void call_host(const void* fn, bool reload = true);
  // Chooses the kept registers from the function's words and loads them.
  void keep_registers(const Function&);
  void reload_kept();
  void reload_fpr(unsigned n);
  // Stores the kept registers the function may have changed into their
  // slots; emits nothing else, so argument registers set before it stay.
  void write_back_kept();
  void write_back_fpr(unsigned n);
  // mov.s: the whole slot of `from` into that of `to`.
  bool copy_float_slot(OperandKind from, OperandKind to, const InstructionOperands& ops);
  // Sets kStackPlace from the stack pointer's kept register (touching no
  // other register, only the flags): after it is loaded or written.
  void place_stack();
  void after_write(OperandKind kind, const InstructionOperands& ops);
  void drop_kept();
  std::optional<x86::Gp> kept_gpr(unsigned n) const;
  void epilogue();
  void pop_frame();
  // True when the call about to be emitted may leave the frame and jump:
  // in tail position, with no return hook to run after it.
  bool take_tail_call();
  // Stops the game with the stray-return line unless ra (or the held
  // target, `held`) is the address the function was entered with: a return,
  // or a tail call, whose callee returns through ra, to anywhere else would
  // go on in the caller as if its own call had returned.
  void check_return_address(bool held);
  // dst = `address` of the section as the section lies at run time (64
  // bits, before any wrap to 32); rax is scratch. False for a section the
  // body cannot place.
  bool placed_address(const x86::Gp& dst, const Context&, std::size_t section_index, std::uint32_t address);
  void call_through_lookup(bool tail);
  bool compare_and_jump(const BranchCondition&, const InstructionOperands&, bool when_holds,
                        const asmjit::Label& target);
  // The label of a function's instruction, bound already or still to come.
  asmjit::Label jump_target(const std::string& name);

  // Operand access. False when the kind has no place for this generator.
  // Integer loads give 64 bits (a low word zero-extended); stores write 64
  // bits, or 32 into a low-word or single view when `bits` is 32.
  bool load_integer(const x86::Gp& dst, OperandKind, const InstructionOperands&);
  bool store_integer(const x86::Gp& src, OperandKind, const InstructionOperands&, unsigned bits = 64);
  // eax = a 32-bit result for a general register: written sign-extended,
  // eax left as it is (see `word_in_eax`).
  bool store_word_result(OperandKind, const InstructionOperands&);
  // Where the code now ends, eax holds game register n's low word (the
  // last operation's result) and no label has been bound since, which
  // another path could reach: the next operation may read the word there,
  // ahead of its sign extension.
  bool word_in_eax(unsigned n) const;
  void note_word(unsigned n);
  unsigned word_reg = 0;
  std::size_t word_at = 0, word_binds = 0, binds = 0;
  // A store's base: the register's slot as it stands, register 0's included.
  void load_base(const x86::Gp& dst, unsigned gpr);
  // The memory of a float register's view; an odd low word is reached
  // through the context's odd-register pointer, loaded into `scratch`.
  std::optional<x86::Mem> float_operand(OperandKind, const InstructionOperands&, const x86::Gp& scratch);
  // The host register of a kept float register's view (never of an odd low
  // word, which the odd-register pointer may place in another slot).
  std::optional<x86::Xmm> kept_fpr(OperandKind, const InstructionOperands&) const;
  // A float view into an xmm register, or from one into the view's slot and
  // kept register; `bytes` is 4 for a single and 8 for a double or 64 bits.
  bool read_float(const x86::Xmm& dst, OperandKind, const InstructionOperands&, unsigned bytes);
  bool write_float(const x86::Xmm& src, OperandKind, const InstructionOperands&, unsigned bytes);
  // The view as a source operand: its kept register or its slot.
  std::optional<asmjit::Operand> float_source(OperandKind, const InstructionOperands&, unsigned bytes,
                                              const x86::Gp& scratch);
  // rax = S + offset for the operands' relocation, S read at run time.
  bool relocation_target(const InstructionOperands&);
};

// The host routines that conversions call, by unary kind.
const void* conversion_routine(UnaryKind);

// The frame description of emitted code: one record per function, laid out
// as the unwinder's .eh_frame table. `body` marks ranges that start after the
// prologue (the stop stubs).
struct FrameRange {
  std::uintptr_t begin = 0;
  std::uintptr_t size = 0;
  enum class Kind { function, body, leaf } kind = Kind::function;
};
std::vector<std::uint8_t> build_unwind_frames(const std::vector<FrameRange>& ranges);

// The current code memory (the platform's unless a test swapped it).
const CodeMemory& code_memory();

}  // namespace xlate
