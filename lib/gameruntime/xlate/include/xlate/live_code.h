#pragma once
// The live recompiler's generator: x86-64 machine code for one body of mod
// code (or the hooked game functions), built while mods load, with a host
// entry per function in the GuestFunction scheme.
//
// Inside every emitted function five callee-saved host registers hold the
// memory base (rdram + 0x80000000), the context, the coprocessor-1 condition
// flag, HI and LO. The last three therefore belong to one emitted function:
// a callee's HI, LO and condition are not seen by its caller, and they hold
// no defined value at entry.
//
// Calls that leave the body (imports, game functions) go through 8-byte
// target slots, so binding never writes sealed code; the call-site address
// an output records is its slot's address. The slots' pages are read-only
// once the output is made and open for writing only while a binding writes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/translated.h"
#include "xlate/generator.h"

namespace xlate {

struct LiveCodeParams {
  std::int32_t event_index_base = 0;
  void (*status_write_fn)(runtime::CpuContext*, std::uint32_t value) = nullptr;
  std::int32_t (*status_read_fn)(runtime::CpuContext*) = nullptr;
  void (*break_fn)(std::uint32_t vram) = nullptr;
  runtime::GuestFunction* (*lookup_fn)(std::uint32_t address) = nullptr;
  void (*syscall_fn)(std::uint8_t* rdram, runtime::CpuContext*, std::uint32_t vram) = nullptr;
  void (*pause_fn)(std::uint8_t* rdram) = nullptr;
  void (*event_fn)(std::uint8_t* rdram, runtime::CpuContext*, std::uint32_t event_index) = nullptr;
  // Read by the emitted code when a relocated value is needed, so sections
  // may be placed after translation.
  const std::int32_t* reference_section_table = nullptr;
  const std::int32_t* local_section_table = nullptr;
  void (*hook_fn)(std::uint8_t* rdram, runtime::CpuContext*, std::uint64_t slot) = nullptr;
  std::map<std::uint64_t, std::uint64_t> entry_hooks;   // function index -> hook slot
  std::map<std::uint64_t, std::uint64_t> return_hooks;  // function index -> hook slot
  std::vector<std::uint64_t> section_index_map;
  // A trap whose condition held: the body's owner, the function's name, the
  // trap's address and its code. Does not return.
  void (*trap_fn)(const char* owner, const char* function, std::uint32_t vram, std::uint32_t code) = nullptr;
  // A `jr ra` at vram whose ra is not the address the function was entered
  // with (a hand-made longjmp, say): the host's return would not reach
  // target. Does not return. Without it such a return is not checked.
  void (*stray_return_fn)(const char* owner, const char* function, std::uint32_t vram, std::uint32_t target) = nullptr;
  // A call or jump through a register (or to an address found at run time)
  // at vram whose target starts no function: the body's owner, the
  // function's name, the jump's address and the target. Does not return.
  // When it is set, lookup_fn returns null for such a target instead of
  // stopping the game itself.
  void (*missing_function_fn)(const char* owner, const char* function, std::uint32_t vram,
                              std::uint32_t target) = nullptr;
  // Who the body belongs to (a mod's id), as the trap handler names it.
  std::string owner;
};

struct ReferenceCall {
  std::uint16_t section = 0;
  std::uint32_t offset = 0;
  std::uintptr_t call_site = 0;
};

// Placeholders of unbound calls: a call through one faults.
constexpr std::uint64_t kUnboundImport = ~0ull;
constexpr std::uint64_t kUnboundReference = ~0ull - 1;

class LiveCodeOutput {
 public:
  LiveCodeOutput() = default;
  LiveCodeOutput(LiveCodeOutput&&) noexcept;
  LiveCodeOutput& operator=(LiveCodeOutput&&) noexcept;
  LiveCodeOutput(const LiveCodeOutput&) = delete;
  LiveCodeOutput& operator=(const LiveCodeOutput&) = delete;
  ~LiveCodeOutput();

  bool ok = false;
  std::vector<std::unique_ptr<char[]>> name_buffers;
  void* code = nullptr;
  std::uint64_t code_size = 0;
  std::vector<runtime::GuestFunction*> functions;
  std::vector<ReferenceCall> reference_calls;
  std::multimap<std::uint64_t, std::uintptr_t> import_calls;
  // Slots are written where they lie, so both views are the same.
  std::int64_t executable_offset = 0;

  std::size_t reference_reloc_count() const { return reference_calls.size(); }
  std::pair<std::uint16_t, std::uint32_t> reference_reloc_target(std::size_t i) const {
    return {reference_calls[i].section, reference_calls[i].offset};
  }
  void set_reference_jump(std::size_t i, runtime::GuestFunction* target);
  void set_import_jumps(std::uint64_t import_index, runtime::GuestFunction* target);

  // One page of call slots.
  struct SlotPageRelease {
    void operator()(std::uint64_t* page) const;
  };
  using SlotPage = std::unique_ptr<std::uint64_t[], SlotPageRelease>;

 private:
  friend class LiveGenerator;
  void release();
  std::vector<SlotPage> slot_blocks_;
  std::vector<std::uint8_t> unwind_frames_;  // registered while the code lives
};

class LiveGenerator final : public Generator {
 public:
  LiveGenerator(std::size_t function_count, const LiveCodeParams& params);
  ~LiveGenerator() override;
  LiveGenerator(const LiveGenerator&) = delete;
  LiveGenerator& operator=(const LiveGenerator&) = delete;

  // Finishes the body; call once. Not ok when any operation was refused, a
  // function called by index was never started, or memory failed.
  LiveCodeOutput emit_output();
  bool errored() const;
  // The first refusal of the body as one line, "<function> at 0x<address>
  // (<instruction>): <reason>"; empty while nothing was refused. A refusal
  // the translator noted is kept ahead of the generator's own.
  const std::string& refusal() const;
  void note_refusal(const std::string& line);

  void gen_binary(const BinaryOperation&, const InstructionOperands&) override;
  void gen_unary(const UnaryOperation&, const InstructionOperands&) override;
  void gen_store(const StoreOperation&, const InstructionOperands&) override;
  void gen_function_start(const Function& function, std::size_t function_index) override;
  void gen_function_end() override;
  void gen_call_lookup(std::uint32_t address) override;
  void gen_call_register(unsigned gpr) override;
  void gen_tail_call_address(const Context& context, std::uint16_t section_index, std::uint32_t address) override;
  void gen_call_reference(const Context&, std::uint16_t section_index, std::size_t symbol_index,
                          std::uint32_t offset) override;
  void gen_call_index(const Context&, std::size_t function_index) override;
  void gen_call_named(const std::string& name) override;
  void gen_jump(const std::string& label) override;
  void gen_label(const std::string& label) override;
  void gen_branch_test(const BranchCondition&, const InstructionOperands&) override;
  void gen_branch_end() override;
  void gen_branch(const BranchCondition&, const InstructionOperands&, const std::string& label) override;
  void gen_jump_within(const Context&, std::uint16_t section_index, std::uint32_t start, std::uint32_t end,
                       unsigned gpr, bool return_first) override;
  void gen_return(const Context&, std::size_t function_index) override;
  void gen_fr_check(unsigned fpr) override;
  void gen_nan_check(unsigned fpr, bool is_double) override;
  void gen_status_read(unsigned gpr) override;
  void gen_status_write(unsigned gpr) override;
  void gen_fpcsr_read(unsigned gpr) override;
  void gen_fpcsr_write(unsigned gpr) override;
  void gen_mul_div(mips::InstrId id, unsigned rs, unsigned rt) override;
  void gen_syscall(std::uint32_t address) override;
  void gen_break(std::uint32_t address) override;
  void gen_pause() override;
  void gen_event(std::uint32_t event_index) override;
  void gen_comment(const std::string& text) override;
  void gen_tail_call_next() override;
  void gen_link(const Context& context, std::uint16_t section_index, std::uint32_t return_address) override;
  void gen_hold_target(unsigned gpr) override;
  void gen_trap(const BranchCondition&, const InstructionOperands&, std::uint32_t address,
                std::uint32_t code) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The coprocessor-1 rounding field (0 nearest, 1 toward zero, 2 up, 3 down)
// of the calling thread's float environment.
std::int32_t read_rounding_mode();
void set_rounding_mode(std::uint32_t value);
// The coprocessor-1 control register as the calling thread last wrote it:
// the rounding field is the float environment's, the flush bit (24) sets
// the host's flush-to-zero, and the flag, enable and cause fields are kept
// as written (operations neither set them nor trap). The condition bit (23)
// lives with the emitted code and reads 0 here. Bits the VR4300 does not
// have read 0.
std::uint32_t read_fpcsr();
void write_fpcsr(std::uint32_t value);

// Where generated code is placed; tests swap in a failing one.
struct CodeMemory {
  void* (*alloc)(std::size_t);
  bool (*seal)(void*, std::size_t);
  void (*free)(void*, std::size_t);
};
// nullptr restores the platform's executable memory.
void set_code_memory(const CodeMemory*);

}  // namespace xlate

namespace runtime::mods {
struct GeneratedCode {
  void* code = nullptr;  // the block, kept for release
  runtime::GuestFunction* entry = nullptr;
};
// A GuestFunction that tail-calls target(rdram, ctx, value). Empty on failure.
GeneratedCode make_hook_thunk(void (*target)(std::uint8_t*, runtime::CpuContext*, std::uint64_t),
                              std::uint64_t value);
void free_generated_code(GeneratedCode& code);
}  // namespace runtime::mods
