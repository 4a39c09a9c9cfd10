#include "xlate/translate.h"

#include <bit>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "translate_rows.h"
#include "xlate/analysis.h"

namespace xlate {
namespace {
using mips::Instruction;
using mips::InstrId;
using K = OperandKind;

constexpr unsigned kSp = 29, kRa = 31;
constexpr unsigned kStatusRegister = 12;
constexpr unsigned kFpcsr = 31;

std::string label(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "L_%08X", address);
  return text;
}

// "0x{address}: {text}", a branch's target shown as its label and a
// jal's as eight digits.
std::string comment(const Instruction& in) {
  char address[16];
  std::snprintf(address, sizeof address, "0x%08X: ", in.vram());
  std::string text = in.text();
  if (in.is_branch() || in.id() == InstrId::jal) {
    char target[16], shown[16];
    std::snprintf(target, sizeof target, "0x%x", in.branch_target());
    std::snprintf(shown, sizeof shown, in.is_branch() ? "L_%08X" : "0x%08X", in.branch_target());
    if (auto at = text.rfind(target); at != std::string::npos) text.replace(at, std::strlen(target), shown);
  }
  return address + text;
}

// The decoder's text with its tabs as spaces, for a line a user reads.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\t') c = ' ';
  return text;
}

bool in_section(const Section& section, std::uint32_t address) {
  return address >= section.ram_addr && std::uint64_t(address) < std::uint64_t(section.ram_addr) + section.size;
}

bool is_float(K kind) { return kind >= K::fd && kind <= K::ft_u64; }
bool is_double(K kind) { return kind == K::fd_double || kind == K::fs_double || kind == K::ft_double; }

unsigned float_register(K kind, const InstructionOperands& ops) {
  switch (kind) {
    case K::fd: case K::fd_double: case K::fd_low_word: case K::fd_high_word: case K::fd_u64: return ops.fd;
    case K::fs: case K::fs_double: case K::fs_low_word: case K::fs_high_word: case K::fs_u64: return ops.fs;
    default: return ops.ft;
  }
}

// Instructions followed by a delay slot.
bool has_delay_slot(const Instruction& in) {
  return in.is_branch() || in.is_jump() || in.id() == InstrId::jr || in.id() == InstrId::jalr;
}

// Whether execution can go on after an instruction's own code in the walk:
// not after jumps, returns and calls (a call goes on at its return point),
// nor after what stops the game.
bool falls_through(const Instruction& in) {
  switch (in.id()) {
    case InstrId::j: case InstrId::b: case InstrId::jal: case InstrId::jr: case InstrId::jalr:
    case InstrId::syscall: case InstrId::break_:
      return false;
    // gcc's __builtin_trap: a trap that always stops.
    case InstrId::teq: case InstrId::tge: case InstrId::tgeu:
      return in.rs() != in.rt();
    default:
      return true;
  }
}

// The word (as decoded, host order) right after a function, when its
// section's bytes in the code image hold one.
std::optional<std::uint32_t> word_after(const Context& context, const Function& f) {
  if (f.section_index >= context.sections.size()) return std::nullopt;
  const Section& section = context.sections[f.section_index];
  const std::uint64_t at = std::uint64_t(f.rom_addr) + 4 * f.words.size();
  const std::uint64_t section_end = std::uint64_t(section.rom_addr) + section.size;
  if (at + 4 > section_end || at + 4 > context.rom.size()) return std::nullopt;
  const std::uint8_t* p = context.rom.data() + at;
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The instructions of a function that a jump through a register (or a
// `jr ra` that does not return) may land on: every one, or those whose
// addresses the code holds.
struct InnerTargets {
  bool everywhere = false;
  std::set<std::uint32_t> at;
  bool contains(std::uint32_t address) const { return everywhere || at.contains(address); }
};

// In a body with relocations every address of its code that the code
// holds has one: a word of a table (a switch's, `&&label`s) names the
// instruction; an address built in the code (`goto *p`, the base of label
// differences, to which a table's numbers are added) may lead anywhere.
// Without relocations only the tables the analysis found for every jump
// through a register name their instructions; anything else may lead
// anywhere.
InnerTargets inner_targets(const Context& context, const Function& f, std::uint32_t end,
                           const std::vector<Instruction>& instructions, std::size_t body_count,
                           const FunctionAnalysis& analysis, bool jumps_through_ra) {
  InnerTargets inner;
  auto inside = [&](std::uint32_t address) { return address >= f.vram && address < end; };
  for (const auto& table : analysis.jump_tables) inner.at.insert(table.entries.begin(), table.entries.end());
  bool has_relocs = false;
  for (const Section& section : context.sections) has_relocs |= !section.relocs.empty();
  const bool relocatable = f.section_index < context.sections.size() && context.sections[f.section_index].relocatable;
  if (relocatable && has_relocs) {
    constexpr std::uint8_t kWord = 2, kHigh = 5, kLow = 6;
    for (const Section& section : context.sections) {
      for (const Reloc& rel : section.relocs) {
        if (rel.reference_symbol || rel.target_section >= context.sections.size()) continue;
        const std::uint32_t target = context.sections[rel.target_section].ram_addr + rel.target_section_offset;
        if (!inside(target)) continue;
        if (rel.type == kWord) inner.at.insert(target);
        else if ((rel.type == kHigh || rel.type == kLow) && inside(rel.address) && target != f.vram)
          inner.everywhere = true;
      }
    }
    return inner;
  }
  if (jumps_through_ra) inner.everywhere = true;
  for (std::size_t i = 0; i < body_count && !inner.everywhere; ++i) {
    const Instruction& in = instructions[i];
    if (in.id() != InstrId::jr || in.rs() == kRa) continue;
    bool found = false;
    for (const auto& table : analysis.jump_tables) found |= table.jr_address == in.vram();
    if (!found) inner.everywhere = true;
  }
  return inner;
}

// One function's walk: the state the pieces of an instruction share.
struct FunctionTranslation {
  Generator& g;
  const Context& context;
  const Function& function;
  std::size_t function_index;
  // Addresses that branches and jumps reach.
  const std::set<std::uint32_t>& targets;
  // Where a jump through a register may land.
  const InnerTargets& inner;
  // ra may hold an address inside the function (a case of a switch that
  // gcc loaded into it), so a `jr ra` that does not return jumps there.
  bool jumps_through_ra;
  const std::vector<Instruction>& instructions;
  const std::vector<Reloc>& relocs;
  StaticFunctionLists* static_functions;
  bool tag_references;
  // The function's own instructions; a last one past these is the delay
  // slot of the function's final jump, read from the word after its end.
  std::size_t body_count;
  std::size_t after_label_counter = 0;
  // The instruction being translated (a delay slot's while it is), and the
  // first refusal as the line a modder sees.
  const Instruction* current = nullptr;
  std::string refusal;

  // Prints the message on standard error and keeps its first one, with
  // where it arose; false, for the caller to return.
  [[gnu::format(printf, 2, 3)]] bool fail(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fputs(text, stderr);
    note(text);
    return false;
  }
  void note(std::string text) {
    if (!refusal.empty()) return;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.starts_with("[Warn] ")) text.erase(0, 7);
    refusal = function_display_name(function.name, function.vram);
    if (current) {
      char address[16];
      std::snprintf(address, sizeof address, "0x%08X", current->vram());
      refusal += std::string(" at ") + address + " (" + one_line(current->text()) + ")";
    }
    refusal += ": " + text;
  }

  // What one instruction (or its delay-slot copy) works with.
  struct Step {
    std::size_t index;
    std::size_t reloc_cursor;
    InstructionOperands ops;
    bool has_reloc = false;
    std::optional<std::uint32_t> symbol;
    bool needs_after_label = false;
    bool is_likely = false;
    // The branch emitted its delay slot ahead of itself: the walk leaves
    // the slot's own word out.
    bool slot_done = false;
  };

  const char* name() const { return function.name.c_str(); }
  // ra = the address after the delay slot of the linking jump or branch at `vram`.
  void link(std::uint32_t vram) { g.gen_link(context, function.section_index, vram + 8); }
  std::uint32_t end_address() const { return function.vram + 4 * std::uint32_t(body_count); }
  bool inside(std::uint32_t address) const { return address >= function.vram && address < end_address(); }

  bool relocate(const Instruction& in, Step& step) {
    if (step.reloc_cursor >= relocs.size() || relocs[step.reloc_cursor].address != in.vram()) return true;
    const Reloc& rel = relocs[step.reloc_cursor];
    std::uint16_t section = rel.target_section;
    const bool special_section = section == kSectionImport || section == kSectionEvent;
    if (!rel.reference_symbol) {
      if (section == kSectionAbsolute || (section < context.sections.size() && !context.sections[section].relocatable))
        return true;
      if (section >= context.sections.size()) {
        return fail("Relocation at 0x%08X in %s names section %u of %zu\n", in.vram(), name(), section,
                    context.sections.size());
      }
    } else {
      if (rel.type == 4 || rel.type == 5 || rel.type == 6) step.symbol = rel.symbol_index;
      const bool fixed = section == kSectionAbsolute ||
                         (section < context.reference_sections.size() && !context.reference_sections[section].relocatable);
      if (!context.keep_fixed_reference_relocs && !special_section && fixed && (rel.type == 5 || rel.type == 6))
        return true;
      // The section tables have no entry for imports and events: only a
      // call can name them.
      if (special_section && rel.type != 4) {
        return fail("Unsupported reloc type %u against an import or event in %s\n", unsigned(rel.type), name());
      }
    }
    if (auto mapped = context.relocation_section_map.find(section); mapped != context.relocation_section_map.end())
      section = mapped->second;
    step.has_reloc = true;
    step.ops.reloc_type = rel.type;
    step.ops.reloc_section_index = section;
    step.ops.reloc_target_section_offset = rel.target_section_offset;
    step.ops.reloc_tag_as_reference = step.symbol.has_value() && tag_references;
    return true;
  }

  bool delay_slot(const Step& step) {
    const std::size_t next = step.index + 1;
    if (next >= instructions.size()) {
      return fail("The delay slot at 0x%08X of %s lies past the end of its section\n", end_address(), name());
    }
    // A jump in a delay slot has no defined meaning, and following it would
    // nest one translation in another for every such pair.
    const Instruction& in = instructions[next];
    if (in.is_branch() || in.is_jump() || in.id() == InstrId::jr || in.id() == InstrId::jalr) {
      return fail("Jump in a delay slot at 0x%08X in %s\n", in.vram(), name());
    }
    std::size_t cursor = step.reloc_cursor;
    while (cursor < relocs.size() && relocs[cursor].address < in.vram()) ++cursor;
    bool needs = false, likely = false, done = false;
    if (!translate_instruction(next, true, false, cursor, needs, likely, done)) return false;
    // What follows belongs to the jump again.
    g.gen_comment(comment(instructions[step.index]));
    return true;
  }

  // A jump through `gpr` whose delay slot writes it goes where the
  // register pointed before the slot.
  void hold_target_across_slot(const Step& step, unsigned gpr) {
    if (gpr == 0 || step.index + 1 >= instructions.size()) return;
    const Instruction& slot = instructions[step.index + 1];
    if ((slot.writes_rd() && slot.rd() == gpr) || (slot.writes_rt() && slot.rt() == gpr)) g.gen_hold_target(gpr);
  }

  void emit_after_jump(const Step& step) {
    if (step.needs_after_label) g.gen_jump("after_" + std::to_string(after_label_counter));
  }

  // `links` false: the caller wrote ra already (a linking branch writes it
  // on both of its ways).
  bool call(Step& step, std::uint32_t target, bool tail, bool links = true) {
    const InstructionOperands& ops = step.ops;
    if (step.has_reloc && ops.reloc_section_index == kSectionEvent) {
      step.needs_after_label = !tail;
      if (!tail && links) link(instructions[step.index].vram());
      if (!delay_slot(step)) return false;
      g.gen_event(step.symbol.value_or(0));
      emit_after_jump(step);
      return true;
    }
    std::function<void()> emit;
    if (!step.symbol) {
      const std::uint16_t section =
          step.has_reloc && ops.reloc_section_index < 65500 ? ops.reloc_section_index : function.section_index;
      std::size_t found = 0;
      switch (find_jal_target(context, section, target, found)) {
        case JalTarget::found:
          emit = [this, found] { g.gen_call_index(context, found); };
          break;
        case JalTarget::no_function_in_section: {
          char text[32];
          std::snprintf(text, sizeof text, "static_%u_%08X", unsigned(section), target);
          if (static_functions && section < static_functions->size()) (*static_functions)[section].push_back(target);
          emit = [this, named = std::string(text)] { g.gen_call_named(named); };
          break;
        }
        case JalTarget::ambiguous:
          if (!context.jal_targets_by_lookup)
            std::fprintf(stderr, "[Info] Ambiguous jal target 0x%08X in function %s, falling back to function lookup\n",
                         target, name());
          emit = [this, target] { g.gen_call_lookup(target); };
          break;
        case JalTarget::none:
          return fail("No function found for jal target: 0x%08X\n", target);
      }
    } else {
      if (ops.reloc_type != 4) {
        return fail("Unsupported reloc type %u on jal instruction in %s\n", unsigned(ops.reloc_type), name());
      }
      if (!context.skip_jal_addend_check) {
        const std::size_t symbol = *step.symbol;
        const bool import = ops.reloc_section_index == kSectionImport;
        const std::optional<std::uint32_t> recorded =
            import ? (symbol < context.import_symbols.size() ? std::optional(context.import_symbols[symbol].offset)
                                                              : std::nullopt)
                   : (symbol < context.reference_symbols.size()
                          ? std::optional(context.reference_symbols[symbol].offset)
                          : std::nullopt);
        if (recorded != ops.reloc_target_section_offset) {
          return fail("Function %s uses a MIPS_R_26 addend, which is not supported yet\n", name());
        }
      }
      emit = [this, section = ops.reloc_section_index, symbol = *step.symbol, offset = ops.reloc_target_section_offset] {
        g.gen_call_reference(context, section, symbol, offset);
      };
    }
    step.needs_after_label = !tail;
    // The console writes ra before the delay slot runs, which sees it.
    if (!tail && links) link(instructions[step.index].vram());
    if (!delay_slot(step)) return false;
    if (tail) g.gen_tail_call_next();
    emit();
    emit_after_jump(step);
    return true;
  }

  bool tail_call(Step& step, std::uint32_t target) {
    if (!call(step, target, true)) return false;
    g.gen_return(context, function_index);
    return true;
  }

  bool branch(Step& step, std::uint32_t target) {
    if (!inside(target)) {
      if (context.functions_by_vram.contains(target)) {
        std::printf("Tail call in %s to 0x%08X\n", name(), target);
        return tail_call(step, target);
      }
      // The label is never defined, so the generator fails the body.
      char text[160];
      std::snprintf(text, sizeof text, "[Warn] Function %s is branching outside of the function (to 0x%08X)\n", name(),
                    target);
      std::fputs(text, stderr);
      note(text);
    }
    if (!delay_slot(step)) return false;
    g.gen_jump(label(target));
    return true;
  }

  // A jump through `gpr` whose delay slot has run: to the function's own
  // instruction at its target, when it lies inside.
  void jump_within(unsigned gpr, bool return_first) {
    g.gen_jump_within(context, function.section_index, function.vram, end_address(), gpr, return_first);
  }

  // Code that goes on past the function's end at `address`: into a
  // function that starts there, as a tail call. After a call (`after_call`)
  // nothing may follow, since the callee may never return (gcc ends a
  // function with a call of a noreturn function); anything else that runs
  // off the end is refused.
  //
  // Reached only by a jump through a register (`landed`: the slot of the
  // function's last `jr ra`, landed on by hand-written code), the code
  // goes on as the console's does; where no function starts, that stops
  // the game at run time as a jump there would, since the compiler's own
  // code never lands there and must not be refused for a path it never
  // takes.
  bool continue_at(std::uint32_t address, bool after_call, bool landed = false) {
    std::size_t next = 0;
    if (find_jal_target(context, function.section_index, address, next) == JalTarget::found) {
      g.gen_tail_call_next();
      g.gen_call_index(context, next);
      g.gen_return(context, function_index);
      return true;
    }
    if (landed) {
      g.gen_tail_call_address(context, function.section_index, address);
      g.gen_return(context, function_index);
      return true;
    }
    if (after_call) {
      std::fprintf(stderr,
                   "[Warn] Function %s ends with a call whose return point 0x%08X starts no function; it returns "
                   "from there\n",
                   name(), address);
      g.gen_return(context, function_index);
      return true;
    }
    return fail("Code runs off the end of %s at 0x%08X, where no function starts\n", name(), address);
  }

  void checks(bool float_mode, bool nan, K output, std::initializer_list<K> inputs, const InstructionOperands& ops) {
    if (float_mode) {
      if (is_float(output)) g.gen_fr_check(float_register(output, ops));
      for (K in : inputs)
        if (is_float(in)) g.gen_fr_check(float_register(in, ops));
    }
    if (nan)
      for (K in : inputs)
        if (is_float(in)) g.gen_nan_check(float_register(in, ops), is_double(in));
  }

  // Whether a branch's delay slot may run ahead of the branch's compare,
  // which then jumps once instead of around a copy of the slot: the branch
  // stays inside the function and does not link or nullify, and the slot
  // is a plain word of the body that no jump reaches and that cannot change
  // what the branch compares.
  bool slot_goes_first(const Step& step, const Instruction& in, const BranchCondition& row) const {
    const std::size_t next = step.index + 1;
    if (row.link || row.likely || next >= body_count || !inside(in.branch_target())) return false;
    const Instruction& slot = instructions[next];
    if (inner.contains(slot.vram()) || targets.contains(slot.vram()) || has_delay_slot(slot) ||
        !falls_through(slot))
      return false;
    const std::uint32_t w = slot.word(), op = w >> 26;
    // The float condition's branches: any coprocessor word may set it.
    if ((in.word() >> 26) == 0x11) return op != 0x11;
    auto writes = [&](unsigned r) {
      return r != 0 && ((op == 0 && ((w >> 11) & 31) == r) || (op >= 4 && ((w >> 16) & 31) == r) ||
                        ((op == 1 || op == 3) && r == 31));
    };
    return !writes(in.rs()) && !writes(in.rt());
  }

  bool by_table(Step& step, const Instruction& in) {
    const InstructionRows& rows = instruction_rows();
    const auto id = static_cast<std::size_t>(in.id());
    const InstructionOperands& ops = step.ops;
    if (const auto& row = rows.binary[id]) {
      checks(row->check_float_mode, row->check_nan, row->output, {row->inputs[0], row->inputs[1]}, ops);
      g.gen_binary(*row, ops);
    } else if (const auto& row = rows.unary[id]) {
      checks(row->check_float_mode, row->check_nan, row->output, {row->input}, ops);
      g.gen_unary(*row, ops);
    } else if (const auto& row = rows.branch[id]) {
      if (slot_goes_first(step, in, *row)) {
        if (!delay_slot(step)) return false;
        g.gen_branch(*row, ops, label(in.branch_target()));
        step.slot_done = true;
        return true;
      }
      g.gen_branch_test(*row, ops);
      // A linking branch writes ra whether it is taken or not, after the
      // compare has read its operand (ra included).
      if (row->link) link(in.vram());
      if (!(row->link ? call(step, in.branch_target(), false, false) : branch(step, in.branch_target()))) return false;
      g.gen_branch_end();
      if (row->link) link(in.vram());
      step.is_likely = row->likely;
    } else if (const auto& row = rows.store[id]) {
      if (in.id() == InstrId::sdc1) g.gen_fr_check(ops.ft);
      g.gen_store(*row, ops);
    } else if (const auto& row = rows.trap[id]) {
      // The register forms carry a code for the handler (bits 6-15); the
      // immediate forms have none.
      const bool register_form = row->inputs[1] == K::rt;
      g.gen_trap(*row, ops, in.vram(), register_form ? (in.word() >> 6) & 0x3FF : 0);
    } else {
      return fail("Unhandled instruction: %.*s\n", int(in.name().size()), in.name().data());
    }
    return true;
  }

  bool translate_instruction(std::size_t index, bool in_delay_slot, bool emit_after_label, std::size_t reloc_cursor,
                             bool& needs_after_label, bool& is_likely, bool& slot_done) {
    (void)in_delay_slot;  // only generators that write source text mark the copy
    const Instruction& in = instructions[index];
    const Instruction* outer = current;
    current = &in;
    struct Restore {
      const Instruction*& at;
      const Instruction* was;
      ~Restore() { at = was; }
    } restore{current, outer};
    Step step{index, reloc_cursor, {}};
    InstructionOperands& ops = step.ops;
    ops.rd = in.rd();
    ops.rs = in.rs();
    ops.rt = in.rt();
    ops.sa = in.sa();
    ops.fd = in.fd();
    ops.fs = in.fs();
    ops.ft = in.ft();
    ops.control_register = in.rd();
    ops.imm = in.imm();
    if (!relocate(in, step)) return false;
    g.gen_comment(comment(in));

    if (!translate_by_id(step, in)) return false;
    if (emit_after_label) g.gen_label("after_" + std::to_string(after_label_counter));
    needs_after_label = step.needs_after_label;
    is_likely = step.is_likely;
    slot_done = step.slot_done;
    return true;
  }

  bool translate_by_id(Step& step, const Instruction& in) {
    const InstructionOperands& ops = step.ops;
    const std::uint32_t address = in.vram();
    switch (in.id()) {
      case InstrId::j:
      case InstrId::b: {
        const std::uint32_t target = in.branch_target();
        // A jump whose target a relocation names outside the body (an
        // import, a game function): gcc's tail call of it. The word's own
        // target is only the placeholder the relocation fills.
        if (step.symbol) {
          std::printf("[Info] Tail call in %s to an import or a game function\n", name());
          return tail_call(step, target);
        }
        if (target == address) {
          g.gen_pause();
          return true;
        }
        if (inside(target)) {
          if (!delay_slot(step)) return false;
          g.gen_jump(label(target));
          return true;
        }
        if (context.functions_by_vram.contains(target)) {
          std::printf("[Info] Tail call in %s to 0x%08X\n", name(), target);
          return tail_call(step, target);
        }
        return fail("Unhandled branch in %s at 0x%08X to 0x%08X\n", name(), address, target);
      }
      case InstrId::jal:
        return call(step, in.branch_target(), false);
      case InstrId::jr: {
        if (ops.rs == kRa) {
          hold_target_across_slot(step, kRa);
          if (!delay_slot(step)) return false;
          if (jumps_through_ra) jump_within(kRa, true);
          g.gen_return(context, function_index);
          return true;
        }
        // However the address was made (a switch's table, a label's
        // address, a table the analysis did not find), a target inside the
        // function is taken there; any other is a tail call.
        std::printf("[Info] Indirect tail call in %s\n", name());
        hold_target_across_slot(step, ops.rs);
        if (!delay_slot(step)) return false;
        jump_within(ops.rs, false);
        g.gen_tail_call_next();
        g.gen_call_register(ops.rs);
        g.gen_return(context, function_index);
        return true;
      }
      case InstrId::jalr:
        if (ops.rd != kRa) {
          return fail("Invalid return address reg for jalr: %s\n", mips::gpr_name(ops.rd));
        }
        step.needs_after_label = true;
        // The target is read before the link and the delay slot write.
        if (ops.rs == kRa) g.gen_hold_target(kRa);
        else hold_target_across_slot(step, ops.rs);
        link(address);
        if (!delay_slot(step)) return false;
        g.gen_call_register(ops.rs);
        emit_after_jump(step);
        return true;
      case InstrId::mult: case InstrId::multu: case InstrId::div: case InstrId::divu:
      case InstrId::dmult: case InstrId::dmultu: case InstrId::ddiv: case InstrId::ddivu:
        g.gen_mul_div(in.id(), ops.rs, ops.rt);
        return true;
      case InstrId::syscall:
        g.gen_syscall(address);
        g.gen_return(context, function_index);
        return true;
      case InstrId::break_:
        g.gen_break(address);
        return true;
      case InstrId::nop:
        return true;
      case InstrId::mfc0:
      case InstrId::mtc0: {
        const bool read = in.id() == InstrId::mfc0;
        if (ops.rd != kStatusRegister) {
          return fail("Unhandled cop0 register in %s: %u\n", read ? "mfc0" : "mtc0", ops.rd);
        }
        read ? g.gen_status_read(ops.rt) : g.gen_status_write(ops.rt);
        return true;
      }
      case InstrId::cfc1:
      case InstrId::ctc1: {
        const bool read = in.id() == InstrId::cfc1;
        if (ops.control_register != kFpcsr) {
          return fail("Invalid FP control register for %s: %u\n", read ? "cfc1" : "ctc1", ops.control_register);
        }
        read ? g.gen_fpcsr_read(ops.rt) : g.gen_fpcsr_write(ops.rt);
        return true;
      }
      default:
        return by_table(step, in);
    }
  }
};

}  // namespace

JalTarget find_jal_target(const Context& context, std::uint16_t section_index, std::uint32_t target,
                          std::size_t& function_index) {
  if (context.jal_targets_by_lookup) return JalTarget::ambiguous;
  thread_local std::vector<std::size_t> candidates;
  candidates.clear();
  bool in_own_section = false;
  if (auto it = context.functions_by_vram.find(target); it != context.functions_by_vram.end()) {
    for (std::size_t index : it->second) {
      if (index >= context.functions.size()) continue;
      const Function& f = context.functions[index];
      if (f.words.empty() && (f.vram >> 24) != 0x8F) continue;
      if (f.section_index == section_index) {
        candidates.push_back(index);
        in_own_section = true;
        break;
      }
      if (f.section_index < context.sections.size() && !context.sections[f.section_index].relocatable)
        candidates.push_back(index);
    }
  }
  const bool in_section_range =
      section_index < context.sections.size() && in_section(context.sections[section_index], target);
  if (in_section_range) {
    if (!in_own_section) return JalTarget::no_function_in_section;
    function_index = candidates.front();
    return JalTarget::found;
  }
  if (candidates.size() == 1) {
    function_index = candidates.front();
    return JalTarget::found;
  }
  return candidates.empty() ? JalTarget::none : JalTarget::ambiguous;
}

bool translate_function(Generator& g, const Context& context, std::size_t function_index, std::ostream& text,
                        StaticFunctionLists* static_functions, bool tag_references, std::string* refusal) {
  (void)text;  // the live path writes no source text
  if (function_index >= context.functions.size()) return false;
  const Function& f = context.functions[function_index];

  std::vector<Instruction> instructions;
  instructions.reserve(f.words.size() + 1);
  std::set<std::uint32_t> targets;
  for (std::size_t i = 0; i < f.words.size(); ++i) {
    // The words hold the image's bytes as they stand, big-endian.
    const std::uint32_t word = std::endian::native == std::endian::little ? __builtin_bswap32(f.words[i]) : f.words[i];
    const Instruction& in = instructions.emplace_back(word, f.vram + 4 * std::uint32_t(i));
    if (in.is_branch() || in.id() == InstrId::j) targets.insert(in.branch_target());
  }
  const std::size_t body_count = instructions.size();
  // A jump as the last word has its delay slot in the word after the
  // function, when its section holds one.
  if (!instructions.empty() && has_delay_slot(instructions.back())) {
    if (auto word = word_after(context, f)) instructions.emplace_back(*word, f.vram + 4 * std::uint32_t(body_count));
  }
  // The generator sees every word it will be given, a delay slot read past
  // the end included, to plan its registers.
  if (instructions.size() > body_count) {
    Function with_slot = f;
    const std::uint32_t word = instructions.back().word();
    with_slot.words.push_back(std::endian::native == std::endian::little ? __builtin_bswap32(word) : word);
    g.gen_function_start(with_slot, function_index);
  } else {
    g.gen_function_start(f, function_index);
  }

  FunctionAnalysis analysis;
  if (!analyze_function(context, f, instructions, analysis)) {
    std::fprintf(stderr, "Failed to analyze %s\n", f.name.c_str());
    if (refusal) {
      // As the generator's refusals read: the function, the instruction's
      // address and text, the reason.
      char at[16];
      std::snprintf(at, sizeof at, "0x%08X", analysis.refused_at);
      std::string text;
      for (const Instruction& in : instructions)
        if (in.vram() == analysis.refused_at) text = " (" + in.text() + ")";
      for (char& c : text)
        if (c == '\t') c = ' ';
      *refusal = function_display_name(f.name, f.vram) + " at " + at + text + ": " + analysis.refusal;
    }
    return false;
  }
  // A jump through a register may reach instructions of the function (a
  // switch's table, `goto *p`, a label table or label differences), and ra
  // may be loaded with such an address (a switch gcc takes through ra):
  // each instruction such a jump may land on gets a label. A link or a
  // reload of the saved ra from the stack leaves ra a return.
  bool jumps_through_register = false, jumps_through_ra = false;
  for (std::size_t i = 0; i < body_count; ++i) {
    const Instruction& in = instructions[i];
    if (in.id() == InstrId::jr && in.rs() != kRa) jumps_through_register = true;
    const bool link = in.id() == InstrId::jalr || in.id() == InstrId::jal;
    const bool reload = in.id() == InstrId::lw && in.rs() == kSp;
    if ((in.writes_rd() && in.rd() == kRa && !link) || (in.writes_rt() && in.rt() == kRa && !reload))
      jumps_through_ra = true;
  }
  InnerTargets inner;
  if (jumps_through_register || jumps_through_ra)
    inner = inner_targets(context, f, f.vram + 4 * std::uint32_t(body_count), instructions, body_count, analysis,
                          jumps_through_ra);

  static const std::vector<Reloc> no_relocs;
  const std::vector<Reloc>& relocs =
      f.section_index < context.sections.size() ? context.sections[f.section_index].relocs : no_relocs;
  FunctionTranslation t{g,      context,          f,            function_index, targets,
                        inner,  jumps_through_ra, instructions, relocs,         static_functions,
                        tag_references, body_count};
  auto failed = [&] {
    std::fprintf(stderr, "Error in recompiling %s, clearing output file\n", f.name.c_str());
    if (refusal) *refusal = t.refusal;
    return false;
  };
  std::size_t cursor = 0, skip_counter = 0;
  auto next_target = targets.begin();
  bool previous_likely = false, previous_needs_after = false, previous_slot_done = false;
  // Whether the point after the code emitted so far can be reached (the
  // end of a function is only a question when it can), and whether only
  // by a return from a call; `landed`: reached otherwise only by a jump
  // through a register onto an instruction the walk does not fall into.
  bool open = true, after_call_only = false, landed = false;
  for (std::size_t i = 0; i < body_count; ++i) {
    const std::uint32_t address = instructions[i].vram();
    if (previous_likely) g.gen_jump("skip_" + std::to_string(skip_counter));
    // Labels go only at instruction addresses: a target before this one
    // that no instruction matched keeps its jump pending, which fails the
    // body instead of landing on a later instruction.
    while (next_target != targets.end() && *next_target < address) ++next_target;
    const bool is_target = next_target != targets.end() && *next_target == address;
    if (is_target) ++next_target;
    if (is_target || inner.contains(address)) g.gen_label(label(address));
    while (cursor < relocs.size() && relocs[cursor].address < address) ++cursor;
    bool needs_after = false, likely = false, slot_done = false;
    t.current = &instructions[i];
    // A slot that its branch ran ahead of itself has been emitted.
    if (!previous_slot_done &&
        !t.translate_instruction(i, false, previous_needs_after, cursor, needs_after, likely, slot_done))
      return failed();
    t.current = nullptr;
    if (previous_likely) g.gen_label("skip_" + std::to_string(skip_counter++));
    if (previous_needs_after) ++t.after_label_counter;
    // Whether code runs past the end is judged from the jumps the walk
    // sees; a jump through a register may also land on a word no jump or
    // fall-through of the walk reaches (the delay slot of the last return).
    const bool falls = (((open && !previous_likely) || is_target) && falls_through(instructions[i])) ||
                       previous_likely;
    landed = !falls && (landed || inner.contains(address)) && falls_through(instructions[i]);
    open = falls || previous_needs_after;
    after_call_only = !falls && previous_needs_after;
    previous_likely = likely;
    previous_needs_after = needs_after;
    previous_slot_done = slot_done;
  }
  if (body_count != 0) {
    // What follows the last instruction: its fall-through (past a likely
    // branch's nullified slot when that was last), and the return point of
    // a call that was last.
    t.current = &instructions[body_count - 1];
    const std::uint32_t end = t.end_address();
    if ((open || landed) && !t.continue_at(previous_likely ? end + 4 : end, after_call_only, landed && !open))
      return failed();
    if (previous_needs_after) {
      g.gen_label("after_" + std::to_string(t.after_label_counter));
      if (!t.continue_at(end + 4, true)) return failed();
    }
    t.current = nullptr;
  }
  g.gen_function_end();
  if (refusal) *refusal = t.refusal;
  return true;
}

bool live_compile_function(LiveGenerator& generator, const Context& context, std::size_t function_index,
                           std::ostream& text, StaticFunctionLists* static_functions, bool tag_references) {
  std::string refusal;
  const bool ok = translate_function(generator, context, function_index, text, static_functions, tag_references,
                                     &refusal);
  if (!refusal.empty()) generator.note_refusal(refusal);
  return ok;
}

}  // namespace xlate
