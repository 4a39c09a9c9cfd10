#pragma once
// Turns the MIPS functions of a context into generator operations: which
// operation each instruction maps to, and how delay slots, likely branches,
// calls, tail calls and jumps through registers are arranged. Messages
// about refused code go to standard error, notes about tail calls to
// standard output.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "xlate/context.h"
#include "xlate/generator.h"
#include "xlate/live_code.h"

namespace xlate {

// Per section, the addresses of code that no function covers but that a
// call reaches; only generators that write source text supply them.
using StaticFunctionLists = std::vector<std::vector<std::uint32_t>>;

enum class JalTarget { none = 0, found = 1, no_function_in_section = 2, ambiguous = 3 };
JalTarget find_jal_target(const Context& context, std::uint16_t section_index, std::uint32_t target,
                          std::size_t& function_index);

// False (with a message) when the function cannot be translated; the
// generator is then left inside the function and the body must not be used.
// `refusal`, when given, receives the first refusal as one line naming the
// function, the instruction's address and the reason.
bool translate_function(Generator& generator, const Context& context, std::size_t function_index,
                        std::ostream& text, StaticFunctionLists* static_functions, bool tag_references,
                        std::string* refusal = nullptr);

// The live recompiler's entry: translate_function over a LiveGenerator.
bool live_compile_function(LiveGenerator& generator, const Context& context, std::size_t function_index,
                           std::ostream& text, StaticFunctionLists* static_functions, bool tag_references);

}  // namespace xlate
