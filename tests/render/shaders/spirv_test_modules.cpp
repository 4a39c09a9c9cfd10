/*
 * Loads SPIR-V test modules as 32-bit words and takes them apart for checking. Bytes become words
 * first; these are then cut into instructions, which the lookups by name, result id and opcode go
 * through, while validation hands the uncut words to SPIRV-Tools. No state is kept between calls.
 */
#include "spirv_test_modules.h"

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp>
#include <spirv-tools/libspirv.hpp>

#include <cstring>
#include <fstream>
#include <iterator>

#include "kit/build_path.h"

namespace spirv_test {

// A file that cannot be opened gives an empty vector, not an error, so callers check the size.
std::vector<std::uint32_t> loadModule(const std::string& name) {
  std::ifstream file(kit::build_path(ZVK_SPIRV_TEST_DIR) / (name + ".spv"), std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

std::vector<Instruction> instructions(const std::vector<std::uint32_t>& words) {
  std::vector<Instruction> out;
  for (std::size_t i = 5; i < words.size();) {
    const std::uint32_t count = words[i] >> 16;
    // A count of 0 would loop forever and one too large would read past the end; either stops the
    // walk and keeps what came before.
    if (count == 0 || i + count > words.size()) break;
    Instruction inst;
    inst.opcode = words[i] & 0xFFFF;
    inst.operands.assign(words.begin() + std::ptrdiff_t(i) + 1, words.begin() + std::ptrdiff_t(i + count));
    out.push_back(std::move(inst));
    i += count;
  }
  return out;
}

std::vector<std::uint32_t> toWords(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

std::map<std::string, std::uint32_t> names(const std::vector<std::uint32_t>& words) {
  std::map<std::string, std::uint32_t> out;
  for (const Instruction& inst : instructions(words)) {
    if (inst.opcode != spv::OpName || inst.operands.size() < 2) continue;
    const char* text = reinterpret_cast<const char*>(inst.operands.data() + 1);
    // The length is bounded by the operand words in case the terminator is missing. A name given
    // twice keeps its last id.
    out[std::string(text, strnlen(text, (inst.operands.size() - 1) * 4))] = inst.operands[0];
  }
  return out;
}

// The pointer leads into module and lasts only while that vector is unchanged.
const Instruction* definitionOf(const std::vector<Instruction>& module, std::uint32_t id) {
  for (const Instruction& inst : module) {
    bool hasResult = false, hasType = false;
    spv::HasResultAndType(spv::Op(inst.opcode), &hasResult, &hasType);
    // A result type comes before the result id: OpConstant has its id at operand 1, OpTypeVoid at
    // 0.
    const std::size_t at = hasType ? 1 : 0;
    if (hasResult && inst.operands.size() > at && inst.operands[at] == id) return &inst;
  }
  return nullptr;
}

std::size_t countOpcode(const std::vector<Instruction>& module, std::uint32_t opcode) {
  std::size_t n = 0;
  for (const Instruction& inst : module) n += inst.opcode == opcode;
  return n;
}

std::string validate(const std::vector<std::uint32_t>& words, bool vulkan) {
  spvtools::SpirvTools tools(vulkan ? SPV_ENV_VULKAN_1_0 : SPV_ENV_UNIVERSAL_1_6);
  std::string message;
  tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* m) {
    message += m;
    message += "\n";
  });
  // Empty means valid, so a failure without a message still needs some text.
  if (!tools.Validate(words.data(), words.size())) return message.empty() ? "invalid" : message;
  return {};
}

}  // namespace spirv_test
