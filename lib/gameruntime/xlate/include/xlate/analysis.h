#pragma once
// Finds the jump tables of one function before it is translated: a table
// base built with lui/addiu (or read through the global offset table), an
// index added with addu, the entry loaded with lw and jumped to with jr.
// Values the function spills to its stack frame and reloads are followed.
// Where no relocation names a table's words (code at a fixed place), the
// tables found say which instructions a jump through a register reaches.
#include <cstdint>
#include <string>
#include <vector>

#include "xlate/context.h"
#include "xlate/generator.h"
#include "xlate/mips_decoder.h"

namespace xlate {

// What one register (or stack word) is known to hold.
struct RegisterTrace {
  std::uint32_t upper_value = 0;
  std::uint32_t lower_value = 0;
  std::uint32_t addu_address = 0;
  std::uint8_t index_register = 0;
  std::uint32_t got_offset = 0;
  bool has_upper = false;
  bool has_lower = false;
  bool has_index = false;
  bool holds_got_entry = false;
  std::uint32_t load_address = 0;
  std::uint32_t load_addu_address = 0;
  std::uint32_t table_address = 0;
  std::uint8_t table_index_register = 0;
  bool holds_table_entry = false;
  bool holds_got_table_entry = false;
};

struct FunctionAnalysis {
  std::vector<JumpTableRecord> jump_tables;  // sorted by address
  // Why the function cannot be translated, and the instruction it is about.
  std::string refusal;
  std::uint32_t refused_at = 0;
};

// False when the function cannot be translated; the reason is printed, and
// kept in the analysis.
bool analyze_function(const Context& context, const Function& function,
                      const std::vector<mips::Instruction>& instructions, FunctionAnalysis& analysis);

// One step over `instruction`; false (with a message, and the reason in
// `refusal` when given) for a stack access the traces cannot follow.
bool analyze_instruction(const mips::Instruction& instruction, RegisterTrace (&traces)[32],
                         std::vector<JumpTableRecord>& jump_tables, std::vector<RegisterTrace>& stack_slots,
                         bool section_has_got, std::string* refusal = nullptr);

}  // namespace xlate
