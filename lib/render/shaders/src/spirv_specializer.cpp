// Reading a module into the instruction graph: its words and result ids, the
// edges between instructions, and the dependency order.
#include "render/spirv_specializer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "spirv_operands.h"

namespace render {

namespace spirv {

// buildInstructionGraph() refuses a module at its first opcode outside this table, so operands are
// walked only for the opcodes listed. The table is built once, on the first call.
bool isSupportedOpcode(std::uint32_t opcode) {
  using namespace spv;
  static const auto table = [] {
    // The size must stay above the largest opcode listed, or the loop would write past the end.
    // OpCopyLogical, at 400, fits; extension opcodes in the thousands would not.
    std::vector<bool> t(512, false);
    for (Op op : {OpUndef, OpSource, OpName, OpMemberName, OpExtension, OpExtInstImport, OpExtInst, OpMemoryModel,
                  OpEntryPoint, OpExecutionMode, OpCapability, OpTypeVoid, OpTypeBool, OpTypeInt, OpTypeFloat,
                  OpTypeVector, OpTypeMatrix, OpTypeImage, OpTypeSampler, OpTypeSampledImage, OpTypeArray,
                  OpTypeRuntimeArray, OpTypeStruct, OpTypePointer, OpTypeFunction, OpConstantTrue, OpConstantFalse,
                  OpConstant, OpConstantComposite, OpConstantNull, OpSpecConstant, OpFunction, OpFunctionParameter,
                  OpFunctionEnd, OpFunctionCall, OpVariable, OpLoad, OpStore, OpAccessChain, OpDecorate,
                  OpMemberDecorate, OpVectorShuffle, OpCompositeConstruct, OpCompositeExtract, OpCompositeInsert,
                  OpCopyObject, OpTranspose, OpSampledImage, OpImageSampleImplicitLod, OpImageSampleExplicitLod,
                  OpImageSampleDrefImplicitLod, OpImageSampleDrefExplicitLod, OpImageSampleProjImplicitLod,
                  OpImageSampleProjExplicitLod, OpImageSampleProjDrefImplicitLod, OpImageSampleProjDrefExplicitLod,
                  OpImageFetch, OpImageGather, OpImageDrefGather, OpImageRead, OpImageWrite, OpImage,
                  OpImageQuerySizeLod, OpImageQueryLevels, OpConvertFToU, OpConvertFToS, OpConvertSToF,
                  OpConvertUToF, OpBitcast, OpSNegate, OpFNegate, OpIAdd, OpFAdd, OpISub, OpFSub, OpIMul, OpFMul,
                  OpUDiv, OpSDiv, OpFDiv, OpUMod, OpSRem, OpSMod, OpFRem, OpFMod, OpVectorTimesScalar,
                  OpMatrixTimesScalar, OpVectorTimesMatrix, OpMatrixTimesVector, OpMatrixTimesMatrix,
                  OpOuterProduct, OpDot, OpIAddCarry, OpISubBorrow, OpUMulExtended, OpSMulExtended, OpAny, OpAll,
                  OpLogicalEqual, OpLogicalNotEqual, OpLogicalOr, OpLogicalAnd, OpLogicalNot, OpSelect, OpIEqual,
                  OpINotEqual, OpUGreaterThan, OpSGreaterThan, OpUGreaterThanEqual, OpSGreaterThanEqual,
                  OpULessThan, OpSLessThan, OpULessThanEqual, OpSLessThanEqual, OpFOrdEqual, OpFUnordEqual,
                  OpFOrdNotEqual, OpFUnordNotEqual, OpFOrdLessThan, OpFUnordLessThan, OpFOrdGreaterThan,
                  OpFUnordGreaterThan, OpFOrdLessThanEqual, OpFUnordLessThanEqual, OpFOrdGreaterThanEqual,
                  OpFUnordGreaterThanEqual, OpShiftRightLogical, OpShiftRightArithmetic, OpShiftLeftLogical,
                  OpBitwiseOr, OpBitwiseXor, OpBitwiseAnd, OpNot, OpBitFieldInsert, OpBitFieldSExtract,
                  OpBitFieldUExtract, OpBitReverse, OpBitCount, OpDPdx, OpDPdy, OpFwidth, OpPhi, OpLoopMerge,
                  OpSelectionMerge, OpLabel, OpBranch, OpBranchConditional, OpSwitch, OpKill, OpReturn,
                  OpReturnValue, OpUnreachable, OpCopyLogical})
      t[std::uint32_t(op)] = true;
    return t;
  }();
  return opcode < table.size() && table[opcode];
}

}  // namespace spirv

namespace {

// A module stored in the other byte order reads as 0x03022307 here and is refused.
constexpr std::uint32_t kMagic = 0x07230203u;
constexpr std::uint32_t kMaxVersion = 0x10600u;  // SPIR-V 1.6
constexpr std::uint32_t kHeaderWords = 5;

}  // namespace

// Keeps a pointer to the caller's words, not a copy, so they must be aligned for 32-bit reads and
// outlive every later specialize(). Trailing bytes are ignored: 23 bytes count as 5 words. Each of
// the three stages needs the one before it, and a failure in any leaves parsedOk false, which
// makes specialize() refuse.
bool SpirvSpecializer::parse(const void* data, std::size_t byteSize) {
  words = static_cast<const std::uint32_t*>(data);
  wordCount = byteSize / 4;
  instructions.clear();
  inDegrees.clear();
  useCounts.clear();
  order.clear();
  results.clear();
  specializations.clear();
  decorations.clear();
  phis.clear();
  edges.clear();
  switchConstantId = kSpirvNone;
  parsedOk = parseWords() && buildInstructionGraph() && sortInstructionGraph();
  return parsedOk;
}

bool SpirvSpecializer::parseWords() {
  if (words == nullptr || wordCount < kHeaderWords) {
    std::fprintf(stderr, "Not enough words in SPIR-V.\n");
    return false;
  }
  if (words[0] != kMagic) {
    std::fprintf(stderr, "Invalid SPIR-V Magic Number on header.\n");
    return false;
  }
  if (words[1] > kMaxVersion) {
    std::fprintf(stderr, "SPIR-V Version is too new for the library. Max version for the library is 0x%X.\n",
                 kMaxVersion);
    return false;
  }
  const std::uint32_t bound = words[3];
  // The bound comes from the module and sizes the results table, so it is limited before anything
  // is allocated.
  if (bound > kMaxBound) {
    std::fprintf(stderr, "SPIR-V Parsing error. Id bound %u is above the limit of %u.\n", bound, kMaxBound);
    return false;
  }
  results.assign(bound, kSpirvNone);
  instructions.reserve(bound);
  edges.reserve(bound);

  // 64 bits wide, so adding a count of up to 65535 cannot wrap and slip past the end check.
  std::uint64_t position = kHeaderWords;
  while (position < wordCount) {
    const std::uint32_t opcode = words[position] & 0xFFFFu;
    const std::uint32_t count = words[position] >> 16;
    // A zero count would never advance; a long one would read past the module.
    if (count == 0) {
      std::fprintf(stderr, "SPIR-V Parsing error. Instruction at word %u has a word count of 0.\n",
                   std::uint32_t(position));
      return false;
    }
    if (position + count > wordCount) {
      std::fprintf(stderr, "SPIR-V Parsing error. Instruction at word %u runs past the end of the module.\n",
                   std::uint32_t(position));
      return false;
    }
    const std::uint32_t idWord = spirv::resultWord(opcode);
    if (idWord != 0) {
      // Checked before the id is read: a short instruction would yield a word of the next one.
      if (idWord >= count) {
        std::fprintf(stderr, "SPIR-V Parsing error. Instruction at word %u is too short.\n", std::uint32_t(position));
        return false;
      }
      const std::uint32_t id = words[position + idWord];
      if (id >= bound) {
        std::fprintf(stderr, "SPIR-V Parsing error. Invalid Result ID: %u.\n", id);
        return false;
      }
      results[id] = std::uint32_t(instructions.size());
    }
    if (opcode == spv::OpDecorate || opcode == spv::OpMemberDecorate)
      decorations.push_back(std::uint32_t(instructions.size()));
    else if (opcode == spv::OpPhi)
      phis.push_back(std::uint32_t(instructions.size()));
    // An instruction's index is its place in the module, which is why the size before this push
    // was stored above. kSpirvNone means no edges yet.
    instructions.push_back({std::uint32_t(position), kSpirvNone});
    position += count;
  }
  return true;
}

// Puts the new edge at the head of from's list. Links are indices into the shared vector, so they
// survive its growth. Adding 0 to 5 and then 0 to 7 makes the walk give 7 first, then 5.
void SpirvSpecializer::addEdge(std::uint32_t from, std::uint32_t to) {
  edges.push_back({to, instructions[from].firstEdge});
  instructions[from].firstEdge = std::uint32_t(edges.size() - 1);
}

// Links each instruction to those that must come after it: a type or operand to its user, a branch
// to its target labels, a parent label to its phi. An id used twice, as in x * x, gives two edges
// and so counts as two uses, which matches the two releases made when that instruction is removed.
// Once this succeeds, the ids followed here all have a definition.
bool SpirvSpecializer::buildInstructionGraph() {
  const std::uint32_t bound = std::uint32_t(results.size());
  bool hasSwitch = false;
  // The defining instruction of an id, or kSpirvNone after printing why not.
  auto definition = [&](std::uint32_t id, const char* invalidFormat) -> std::uint32_t {
    if (id >= bound) {
      std::fprintf(stderr, invalidFormat, id);
      return kSpirvNone;
    }
    if (results[id] == kSpirvNone) {
      std::fprintf(stderr, "SPIR-V Parsing error. Result %u is not valid.\n", id);
      return kSpirvNone;
    }
    return results[id];
  };
  // Branch targets and phi parents must be defined; one message either way.
  auto target = [&](std::uint32_t id, const char* invalidFormat) -> std::uint32_t {
    if (id >= bound || results[id] == kSpirvNone) {
      std::fprintf(stderr, invalidFormat, id);
      return kSpirvNone;
    }
    return results[id];
  };

  for (std::uint32_t i = 0; i < instructions.size(); i++) {
    const std::uint32_t* inst = words + instructions[i].wordIndex;
    const std::uint32_t opcode = inst[0] & 0xFFFFu;
    const std::uint32_t count = inst[0] >> 16;
    if (!spirv::isSupportedOpcode(opcode)) {
      std::fprintf(stderr, "%s is not supported yet.\n", spirvOpcodeName(opcode));
      return false;
    }
    if (spirv::resultInfo(opcode).hasType) {
      const std::uint32_t typeId = inst[1];
      if (typeId >= bound) {
        std::fprintf(stderr, "SPIR-V Parsing error. Invalid Type ID: %u.\n", typeId);
        return false;
      }
      if (results[typeId] == kSpirvNone) {
        std::fprintf(stderr, "SPIR-V Parsing error. Result %u is not valid.\n", typeId);
        return false;
      }
      const std::uint32_t typeIndex = results[typeId];
      addEdge(typeIndex, i);
      // Remembers the first integer OpConstant in the module. foldSwitch() uses it as selector of
      // a switch without cases, where its value makes no difference.
      if (opcode == spv::OpConstant && switchConstantId == kSpirvNone &&
          (words[instructions[typeIndex].wordIndex] & 0xFFFFu) == spv::OpTypeInt)
        switchConstantId = inst[2];
    }

    // The walk cannot be stopped from inside the callback, so after a failure the remaining calls
    // return at once.
    bool failed = false;
    spirv::forEachIdOperand(inst, count, [&](std::uint32_t w) {
      if (failed) return;
      const std::uint32_t from = definition(inst[w], "SPIR-V Parsing error. Invalid Operand ID: %u.\n");
      if (from == kSpirvNone) {
        failed = true;
        return;
      }
      addEdge(from, i);
    });
    if (failed) return false;

    // These edges run into the label, so its in-degree is the number of times branches and merges
    // name it. That is the count removeBlockReference() works down.
    spirv::forEachTargetLabel(inst, count, [&](std::uint32_t w) {
      if (failed) return;
      const std::uint32_t to = target(inst[w], "SPIR-V Parsing error. Invalid Operand ID: %u.\n");
      if (to == kSpirvNone) {
        failed = true;
        return;
      }
      addEdge(i, to);
    });
    if (failed) return false;
    if (opcode == spv::OpSwitch) hasSwitch = true;

    if (opcode == spv::OpPhi && count >= 4) {
      // Parents are words 4, 6 and so on, after their values. The edge leaves the label, so a phi
      // does not add to the references that keep a block alive.
      for (std::uint32_t w = 4; w < count; w += 2) {
        const std::uint32_t from = target(inst[w], "SPIR-V Parsing error. Invalid Parent ID: %u.\n");
        if (from == kSpirvNone) return false;
        addEdge(from, i);
      }
    }

    if (opcode == spv::OpDecorate && count >= 3 && inst[2] == spv::DecorationSpecId) {
      const std::uint32_t constant = target(inst[1], "SPIR-V Parsing error. Invalid Operand ID: %u.\n");
      if (constant == kSpirvNone) return false;
      if (count < 4) {
        std::fprintf(stderr, "SPIR-V Parsing error. Instruction at word %u is too short.\n",
                     instructions[i].wordIndex);
        return false;
      }
      const std::uint32_t specId = inst[3];
      // The table below is indexed by SpecId, so this limit also bounds its size.
      if (specId > kMaxSpecId) {
        std::fprintf(stderr, "SPIR-V Parsing error. SpecId %u is above the limit of %u.\n", specId, kMaxSpecId);
        return false;
      }
      // Spec ids may have gaps: 0 and 7 give eight entries, and patch() passes over those without
      // a constant. The decoration's index is stored as well, so that patch() can erase it.
      if (specializations.size() <= specId) specializations.resize(specId + 1);
      specializations[specId] = {constant, i};
    }
  }

  // Found at parse time, so that specialize() does not meet a switch it has no replacement
  // selector for.
  if (hasSwitch && switchConstantId == kSpirvNone) {
    std::fprintf(stderr,
                 "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction "
                 "automatically is not supported yet.\n");
    return false;
  }
  return true;
}

// Counts the edges into and out of each instruction, then orders the instructions so that each
// edge points forward. The counts are kept as members because every specialization starts from a
// copy of them; the sort uses up its own copy.
bool SpirvSpecializer::sortInstructionGraph() {
  const std::uint32_t n = std::uint32_t(instructions.size());
  inDegrees.assign(n, 0);
  useCounts.assign(n, 0);
  for (std::uint32_t i = 0; i < n; i++) {
    for (std::uint32_t e = instructions[i].firstEdge; e != kSpirvNone; e = edges[e].nextEdge) {
      inDegrees[edges[e].instructionIndex]++;
      useCounts[i]++;
    }
  }

  // Kahn's algorithm with a stack.
  std::vector<std::uint32_t> remaining = inDegrees;
  std::vector<std::uint32_t> stack;
  stack.reserve(n);
  order.clear();
  order.reserve(n);
  for (std::uint32_t i = 0; i < n; i++)
    if (remaining[i] == 0) stack.push_back(i);
  while (!stack.empty()) {
    const std::uint32_t i = stack.back();
    stack.pop_back();
    order.push_back(i);
    for (std::uint32_t e = instructions[i].firstEdge; e != kSpirvNone; e = edges[e].nextEdge) {
      const std::uint32_t to = edges[e].instructionIndex;
      // Lowered once per edge, so an instruction using one id twice waits for both edges.
      if (--remaining[to] == 0) stack.push_back(to);
    }
  }
  // Instructions on a cycle, or behind one, never reach zero and so are missing from the order.
  if (order.size() < n) {
    std::fprintf(stderr,
                 "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly from "
                 "loop operations).\n");
    return false;
  }

  // Longest chain from an instruction without dependencies, then module
  // position: the same order whatever the stack happened to pop.
  std::vector<std::uint32_t> level(n, 0);
  // Walking in sorted order means level[i] is final before it is passed on. An integer type is at
  // 0, a constant of that type at 1, and the sum of two such constants at 2.
  for (std::uint32_t i : order) {
    for (std::uint32_t e = instructions[i].firstEdge; e != kSpirvNone; e = edges[e].nextEdge) {
      std::uint32_t& to = level[edges[e].instructionIndex];
      to = std::max(to, level[i] + 1);
    }
  }
  std::vector<std::uint64_t> keys(n);
  // The level fills the high half and the index the low half: level 2, index 5 is
  // 0x0000000200000005. Sorting compares levels first, and the cast below gets the index back.
  // Each edge goes to a higher level, so the result still respects them all.
  for (std::uint32_t i = 0; i < n; i++) keys[i] = (std::uint64_t(level[i]) << 32) | i;
  std::sort(keys.begin(), keys.end());
  for (std::uint32_t i = 0; i < n; i++) order[i] = std::uint32_t(keys[i]);
  return true;
}

}  // namespace render
