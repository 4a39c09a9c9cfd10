/*
 * Finds the jump tables behind a function's `jr` instructions by tracing how their addresses are
 * built in registers. analyze_function feeds the instructions in order to analyze_instruction,
 * which updates 32 register traces and the traced stack slots, and adds a record when a `jr` goes
 * through a word loaded from a traced table. After that pass the GOT-relative addresses are
 * resolved, the records sorted by address, and the entries read from the ROM image. A stack offset
 * or GOT word that cannot be followed fails the analysis with a reason; a table without entries is
 * merely dropped.
 */
#include "xlate/analysis.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace xlate {
namespace {
using mips::InstrId;

constexpr unsigned kGp = 28, kSp = 29, kRa = 31;

// A word of the code image at a 64-bit offset; the offsets come from
// untrusted addresses, so nothing outside the image is read.
std::optional<std::uint32_t> rom_word(const std::vector<std::uint8_t>& rom, std::int64_t offset) {
  // The sign is tested first, so the cast keeps the value and adding 4 cannot wrap.
  if (offset < 0 || static_cast<std::uint64_t>(offset) + 4 > rom.size()) return std::nullopt;
  const std::uint8_t* p = rom.data() + offset;
  // The image is big-endian: bytes 80 10 12 34 give 0x80101234.
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The stack offset of a lw/sw from $sp as a word index, or a message (and
// the reason in `refusal` when given).
bool stack_slot(std::int16_t imm, const char* op, const char* direction, std::size_t& slot, std::string* refusal) {
  if (imm % 4 != 0) {
    std::fprintf(stderr, "Invalid alignment on offset for %s %s stack: %d\n", op, direction, int(imm));
    if (refusal)
      *refusal = "an offset of " + std::to_string(imm) + " from the stack pointer, not a whole word, which the " +
                 "analysis of the function's stack slots cannot follow";
    return false;
  }
  // Must come before the cast below: -8 passes the alignment test and would become an enormous
  // slot number.
  if (imm < 0) {
    std::fprintf(stderr, "Negative offset for %s %s stack: %d\n", op, direction, int(imm));
    if (refusal)
      *refusal = "a negative offset of " + std::to_string(imm) + " from the stack pointer, which the analysis " +
                 "of the function's stack slots cannot follow";
    return false;
  }
  slot = static_cast<std::size_t>(imm) / 4;
  return true;
}

// Grows the list on demand, so a load from a slot never stored to yields an empty trace. The
// reference lasts only until the next growth.
RegisterTrace& slot_at(std::vector<RegisterTrace>& slots, std::size_t slot) {
  if (slot >= slots.size()) slots.resize(slot + 1);
  return slots[slot];
}

// Records which register scales into the table and where it was added, not its value, which is
// known only at run time.
void set_index(RegisterTrace& trace, std::uint32_t addu_address, unsigned index_register) {
  trace.addu_address = addu_address;
  trace.has_index = true;
  trace.index_register = static_cast<std::uint8_t>(index_register);
}

// A move through $zero keeps the moved register's trace.
RegisterTrace copy_or_clear(const RegisterTrace (&traces)[32], unsigned rs, unsigned rt) {
  if (rs == 0) return traces[rt];
  if (rt == 0) return traces[rs];
  return {};
}

// The end is computed in 64 bits, so a section that reaches the top of the address space does not
// wrap to 0.
bool in_section(const Section& section, std::uint32_t address) {
  return address >= section.ram_addr && std::uint64_t(address) < std::uint64_t(section.ram_addr) + section.size;
}

bool no_entries(const JumpTableRecord& table, FunctionAnalysis& analysis) {
  std::printf("Failed to determine size of jump table at 0x%08X for instruction at 0x%08X\n", table.address,
              table.jr_address);
  char text[96];
  std::snprintf(text, sizeof text, "the jump table at 0x%08X has no entry in the function", table.address);
  analysis.refusal = text;
  analysis.refused_at = table.jr_address;
  return false;
}

}  // namespace

// Applies one instruction to the traces. The absolute pattern is lui, addu with the index, lw, jr:
// `lui 0x8010` and a load offset of 0x1234 give a table at 0x80101234. The GOT pattern starts from
// a lw through $gp instead. False only for a stack offset that stack_slot refuses.
bool analyze_instruction(const mips::Instruction& in, RegisterTrace (&traces)[32],
                         std::vector<JumpTableRecord>& jump_tables, std::vector<RegisterTrace>& stack_slots,
                         bool section_has_got, std::string* refusal) {
  const unsigned rs = in.rs(), rt = in.rt(), rd = in.rd();
  const std::int16_t imm = in.imm();
  RegisterTrace result;
  switch (in.id()) {
    case InstrId::addiu: {
      RegisterTrace copy = traces[rs];
      // A trace has room for one low part, so a second addiu on the same value makes it unknown.
      if (copy.has_lower) {
        copy = {};
      } else {
        copy.lower_value = static_cast<std::uint32_t>(std::int32_t(imm));
        copy.has_lower = true;
      }
      traces[rt] = copy;
      break;
    }
    case InstrId::lui:
      result.upper_value = std::uint32_t(in.uimm()) << 16;
      result.has_upper = true;
      traces[rt] = result;
      break;
    case InstrId::lw: {
      if (rs == kSp) {
        std::size_t slot = 0;
        if (!stack_slot(imm, "lw", "from", slot, refusal)) return false;
        traces[rt] = slot_at(stack_slots, slot);
        break;
      }
      const RegisterTrace& base = traces[rs];
      // An upper half plus an index is a table access. The low half comes either from the load's
      // own offset or from an earlier addiu; with both present the trace is given up. The offset
      // is sign-extended, so upper 0x80100000 with -16 gives 0x800FFFF0.
      if (base.has_upper && base.has_index) {
        if (imm != 0 && base.has_lower) {
          traces[rt] = {};
          break;
        }
        result.holds_table_entry = true;
        result.table_address = base.upper_value + (imm != 0 ? std::uint32_t(std::int32_t(imm)) : base.lower_value);
        result.load_address = in.vram();
        result.load_addu_address = base.addu_address;
        result.table_index_register = base.index_register;
      } else if (base.holds_got_entry && base.has_index) {
        result.holds_got_table_entry = true;
        result.table_address = in.uimm();
        result.got_offset = base.got_offset;
        result.load_address = in.vram();
        result.load_addu_address = base.addu_address;
        result.table_index_register = base.index_register;
      } else if (rs == kGp && section_has_got) {
        result.holds_got_entry = true;
        result.got_offset = in.uimm();
      }
      traces[rt] = result;
      break;
    }
    case InstrId::sw:
      if (rs == kSp) {
        std::size_t slot = 0;
        if (!stack_slot(imm, "sw", "to", slot, refusal)) return false;
        // A spilled trace survives in its slot, so a table address or index reloaded later is
        // still recognised. Stores through other registers are not followed.
        slot_at(stack_slots, slot) = traces[rt];
      }
      break;
    case InstrId::addu: {
      const RegisterTrace &a = traces[rs], &b = traces[rt];
      // Exactly one side carrying the base makes the other side the index. The order of the tests
      // matters: GOT base first, then a loaded GOT table word being added to $gp, which keeps its
      // trace without a new index, then an upper half.
      if (a.holds_got_entry != b.holds_got_entry) {
        result = a.holds_got_entry ? a : b;
        set_index(result, in.vram(), a.holds_got_entry ? rt : rs);
      } else if ((rs == kGp || rt == kGp) && a.holds_got_table_entry != b.holds_got_table_entry) {
        result = a.holds_got_table_entry ? a : b;
      } else if (a.has_upper != b.has_upper) {
        result = a.has_upper ? a : b;
        set_index(result, in.vram(), a.has_upper ? rt : rs);
      } else {
        result = copy_or_clear(traces, rs, rt);
      }
      traces[rd] = result;
      break;
    }
    case InstrId::or_:
    case InstrId::daddu:
      traces[rd] = copy_or_clear(traces, rs, rt);
      break;
    case InstrId::jr: {
      // A jump through $ra is taken as a return, never as a switch.
      if (rs == kRa) break;
      const RegisterTrace& t = traces[rs];
      if (!t.holds_table_entry && !t.holds_got_table_entry) break;
      JumpTableRecord record;
      record.address = t.table_address;
      record.index_register = t.table_index_register;
      record.lw_address = t.load_address;
      record.addu_address = t.load_addu_address;
      record.jr_address = in.vram();
      // got_offset stays empty for an absolute table; analyze_function uses that to tell which
      // addresses and entries need rebasing.
      if (!t.holds_table_entry) record.got_offset = t.got_offset;
      jump_tables.push_back(std::move(record));
      break;
    }
    default:
      // Whatever else writes a register makes its old trace stale, so it is cleared.
      if (in.writes_rd()) traces[rd] = {};
      if (in.writes_rt()) traces[rt] = {};
      break;
  }
  // $zero never holds anything a table could be built from.
  traces[0] = {};
  return true;
}

// Fills `analysis` afresh. On false, `refusal` and `refused_at` tell why and where, and the tables
// gathered so far are not finished.
bool analyze_function(const Context& context, const Function& function,
                      const std::vector<mips::Instruction>& instructions, FunctionAnalysis& analysis) {
  analysis.jump_tables.clear();
  analysis.refusal.clear();
  analysis.refused_at = 0;
  RegisterTrace traces[32] = {};
  std::vector<RegisterTrace> stack_slots;
  const Section* own = function.section_index < context.sections.size() ? &context.sections[function.section_index]
                                                                         : nullptr;
  const bool has_got = own && own->got_address.has_value();
  const std::uint32_t got_address = has_got ? *own->got_address : 0;
  auto& tables = analysis.jump_tables;
  // One straight pass in the order given: branches are not followed, so the traces carry over from
  // one block to the next.
  for (const auto& in : instructions) {
    if (!analyze_instruction(in, traces, tables, stack_slots, has_got, &analysis.refusal)) {
      analysis.refused_at = in.vram();
      return false;
    }
  }

  // Added to an address near the function, this gives its ROM offset: with rom_addr 0x1000 and
  // vram 0x80000400, address 0x80001400 lies at 0x2000.
  const std::int64_t own_delta = std::int64_t(function.rom_addr) - std::int64_t(function.vram);
  for (auto& table : tables) {
    if (!table.got_offset || !has_got) continue;
    auto entry = rom_word(context.rom, own_delta + got_address + *table.got_offset);
    if (!entry) return no_entries(table, analysis);
    // The GOT word is relative to the section, so the final address is load offset + GOT word +
    // section start.
    table.address += *entry + own->ram_addr;
  }
  // Sorting has to wait for the final addresses, because each table's end is taken from its
  // successor below.
  std::sort(tables.begin(), tables.end(),
            [](const JumpTableRecord& a, const JumpTableRecord& b) { return a.address < b.address; });

  const std::uint64_t words = function.words.size();
  // A loaded word that leads to no instruction of the function is no case
  // of a switch: the jump goes through a table of function pointers (gcc's
  // tail call of `table[i](...)`), or through one the code fills at run
  // time, and is translated as any other indirect tail call.
  for (std::size_t i = 0; i < tables.size(); ++i) {
    JumpTableRecord& table = tables[i];
    const std::uint64_t end = i + 1 < tables.size() ? tables[i + 1].address : 0xFFFFFFFFu;
    std::int64_t delta = own_delta;
    std::size_t section_index = function.section_index;
    // A table outside the function's own section needs the address-to-ROM distance of the first
    // section that holds it. If none does, the function's own distance stays in use.
    if (!own || !in_section(*own, table.address)) {
      for (std::size_t s = 0; s < context.sections.size(); ++s) {
        if (!in_section(context.sections[s], table.address)) continue;
        section_index = s;
        delta = std::int64_t(context.sections[s].rom_addr) - std::int64_t(context.sections[s].ram_addr);
        break;
      }
    }
    table.section_index = static_cast<std::uint16_t>(section_index);
    const std::int64_t rom_offset = std::int64_t(table.address) + delta;
    table.rom_offset = static_cast<std::uint32_t>(rom_offset);
    // The 64-bit counter cannot wrap to 0 before it reaches `end`.
    for (std::uint64_t address = table.address; address < end; address += 4) {
      auto word = rom_word(context.rom, rom_offset + std::int64_t(address - table.address));
      if (!word) break;
      // GOT-form entries are offsets from the GOT address, added modulo 2^32: 0xFFFFF000 with a
      // GOT at 0x80101000 gives 0x80100000.
      std::uint32_t target = *word + (table.got_offset ? got_address : 0);
      // A target must be an instruction of this function: a word off the
      // instruction grid ends the table like one outside it.
      const std::uint64_t offset = std::uint64_t(target) - function.vram;
      // The first test guards the subtraction above, which wraps for a target below the function.
      // For three words at 0x80000400 the accepted targets end at 0x80000408.
      if (target < function.vram || offset >= 4 * words || offset % 4 != 0) break;
      table.entries.push_back(target);
    }
  }
  std::erase_if(tables, [](const JumpTableRecord& table) { return table.entries.empty(); });
  return true;
}

}  // namespace xlate
