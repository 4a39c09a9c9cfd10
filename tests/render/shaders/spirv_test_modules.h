#pragma once
// The specializer's test modules (assembled from spirv/*.spvasm by the build)
// and small readers for what comes out: instructions, names, validation.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace spirv_test {

std::vector<std::uint32_t> loadModule(const std::string& name);

struct Instruction {
  std::uint32_t opcode = 0;
  std::vector<std::uint32_t> operands;  // the words after the opcode word
};
std::vector<Instruction> instructions(const std::vector<std::uint32_t>& words);
std::vector<std::uint32_t> toWords(const std::vector<std::uint8_t>& bytes);

// OpName strings to ids.
std::map<std::string, std::uint32_t> names(const std::vector<std::uint32_t>& words);
// The instruction whose result id is `id`, or null.
const Instruction* definitionOf(const std::vector<Instruction>& module, std::uint32_t id);
std::size_t countOpcode(const std::vector<Instruction>& module, std::uint32_t opcode);

// The validator's message, empty when the module is valid. Vulkan 1.0 for
// the raster modules, the universal 1.6 rules otherwise.
std::string validate(const std::vector<std::uint32_t>& words, bool vulkan = false);

}  // namespace spirv_test
