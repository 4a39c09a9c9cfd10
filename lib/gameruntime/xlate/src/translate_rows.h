#pragma once
// The instructions that map to one value operation each, by instruction id.
#include <array>
#include <optional>

#include "xlate/generator.h"

namespace xlate {

struct InstructionRows {
  std::array<std::optional<BinaryOperation>, 256> binary;
  std::array<std::optional<UnaryOperation>, 256> unary;
  std::array<std::optional<BranchCondition>, 256> branch;
  std::array<std::optional<StoreOperation>, 256> store;
  // The traps: the condition under which each stops the game.
  std::array<std::optional<BranchCondition>, 256> trap;
};
// Built on first use, read-only afterwards.
const InstructionRows& instruction_rows();

}  // namespace xlate
