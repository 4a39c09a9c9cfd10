#pragma once
// What the specializer knows of each opcode it accepts: whether it has a
// result and a result type (from the SPIR-V headers), and where its id
// operands lie. Shared by the parser, which turns operands into graph edges,
// and by the specializer, which evaluates and releases them.
#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp>

#include <cstdint>

namespace render::spirv {

inline constexpr std::uint32_t kDeletedWord = 0xFFFFFFFFu;
inline constexpr std::uint32_t kAll = 0xFFFFu;
inline constexpr std::uint32_t kNoLiteral = 0xFFFFu;

struct ResultInfo {
  bool hasResult = false;
  bool hasType = false;
};

inline ResultInfo resultInfo(std::uint32_t opcode) {
  ResultInfo r;
  spv::HasResultAndType(spv::Op(opcode), &r.hasResult, &r.hasType);
  return r;
}

// The word of the result id, or 0 when the opcode has none.
inline std::uint32_t resultWord(std::uint32_t opcode) {
  const ResultInfo r = resultInfo(opcode);
  return r.hasResult ? (r.hasType ? 2u : 1u) : 0u;
}

// Word positions count the opcode word as 0; the literal position counts
// operands from the first one (0-based). A literal at OpEntryPoint is a string.
struct OperandRule {
  std::uint32_t firstWord = 0;  // 0: no id operands
  std::uint32_t count = 0;      // kAll: up to the instruction's end
  std::uint32_t stride = 1;
  std::uint32_t literal = kNoLiteral;
};

inline bool inRange(std::uint32_t op, spv::Op first, spv::Op last) {
  return op >= std::uint32_t(first) && op <= std::uint32_t(last);
}

bool isSupportedOpcode(std::uint32_t opcode);

inline OperandRule operandRule(std::uint32_t op) {
  using namespace spv;
  switch (op) {
    case OpExtInst: return {3, kAll, 1, 1};
    case OpEntryPoint: return {2, kAll, 1, 1};
    case OpExecutionMode:
    case OpDecorate:
    case OpMemberDecorate:
    case OpBranchConditional:
    case OpSwitch:
    case OpReturnValue: return {1, 1, 1, kNoLiteral};
    case OpTypeVector:
    case OpTypeImage:
    case OpTypeSampledImage:
    case OpTypeRuntimeArray: return {2, 1, 1, kNoLiteral};
    case OpTypeArray: return {2, 2, 1, kNoLiteral};
    case OpTypeStruct:
    case OpTypeFunction: return {2, kAll, 1, kNoLiteral};
    case OpTypePointer:
    case OpLoad:
    case OpCompositeExtract:
    case OpCopyObject:
    case OpTranspose:
    case OpImage:
    case OpImageQueryLevels:
    case OpConvertFToU:
    case OpConvertFToS:
    case OpConvertSToF:
    case OpConvertUToF:
    case OpBitcast:
    case OpSNegate:
    case OpFNegate:
    case OpAny:
    case OpAll:
    case OpLogicalNot:
    case OpNot:
    case OpBitReverse:
    case OpBitCount:
    case OpDPdx:
    case OpDPdy:
    case OpFwidth:
    case OpCopyLogical: return {3, 1, 1, kNoLiteral};
    case OpConstantComposite:
    case OpFunctionCall:
    case OpAccessChain:
    case OpCompositeConstruct: return {3, kAll, 1, kNoLiteral};
    case OpFunction:
    case OpVariable: return {4, 1, 1, kNoLiteral};
    case OpStore: return {1, 2, 1, kNoLiteral};
    case OpVectorShuffle:
    case OpCompositeInsert:
    case OpSampledImage:
    case OpImageQuerySizeLod: return {3, 2, 1, kNoLiteral};
    case OpImageSampleImplicitLod:
    case OpImageSampleExplicitLod:
    case OpImageSampleProjImplicitLod:
    case OpImageSampleProjExplicitLod:
    case OpImageFetch:
    case OpImageRead: return {3, kAll, 1, 2};
    case OpImageSampleDrefImplicitLod:
    case OpImageSampleDrefExplicitLod:
    case OpImageSampleProjDrefImplicitLod:
    case OpImageSampleProjDrefExplicitLod:
    case OpImageGather:
    case OpImageDrefGather: return {3, kAll, 1, 3};
    case OpImageWrite: return {1, kAll, 1, 3};
    case OpSelect:
    case OpBitFieldSExtract:
    case OpBitFieldUExtract: return {3, 3, 1, kNoLiteral};
    case OpBitFieldInsert: return {3, 4, 1, kNoLiteral};
    case OpPhi: return {3, kAll, 2, kNoLiteral};
    default: break;
  }
  // The two-operand arithmetic, comparison, shift and bitwise families.
  if ((inRange(op, OpIAdd, OpSMulExtended) || inRange(op, OpLogicalEqual, OpLogicalAnd) ||
       inRange(op, OpIEqual, OpFUnordGreaterThanEqual) || inRange(op, OpShiftRightLogical, OpBitwiseAnd)) &&
      isSupportedOpcode(op))
    return {3, 2, 1, kNoLiteral};
  return {};
}

// Calls f(word position) for every id operand of the instruction at `inst`
// with `wordCount` words, never reading past its last word.
template <typename F>
inline void forEachIdOperand(const std::uint32_t* inst, std::uint32_t wordCount, F&& f) {
  const OperandRule rule = operandRule(inst[0] & 0xFFFFu);
  if (rule.firstWord == 0) return;
  std::uint32_t pos = rule.firstWord;
  for (std::uint32_t n = 0; (rule.count == kAll || n < rule.count) && pos < wordCount; n++) {
    if (n == rule.literal) {
      if ((inst[0] & 0xFFFFu) == spv::OpEntryPoint) {
        // A nul-terminated string padded to whole words.
        std::uint32_t length = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(inst + pos);
        const std::uint32_t limit = (wordCount - pos) * 4;
        while (length < limit && bytes[length] != 0) length++;
        pos += (length + 4) / 4;
      } else {
        pos += 1;
      }
      continue;
    }
    f(pos);
    pos += rule.stride;
  }
}

inline bool isBlockTerminator(std::uint32_t op) {
  using namespace spv;
  return op == OpBranch || op == OpBranchConditional || op == OpSwitch || op == OpKill || op == OpReturn ||
         op == OpReturnValue || op == OpUnreachable;
}

// Calls f(word position) for every label a branch or merge instruction names.
template <typename F>
inline void forEachTargetLabel(const std::uint32_t* inst, std::uint32_t wordCount, F&& f) {
  using namespace spv;
  switch (inst[0] & 0xFFFFu) {
    case OpLoopMerge:
      if (wordCount > 1) f(1u);
      if (wordCount > 2) f(2u);
      break;
    case OpSelectionMerge:
    case OpBranch:
      if (wordCount > 1) f(1u);
      break;
    case OpBranchConditional:
      if (wordCount > 2) f(2u);
      if (wordCount > 3) f(3u);
      break;
    case OpSwitch:
      if (wordCount > 2) f(2u);
      for (std::uint32_t w = 4; w < wordCount; w += 2) f(w);
      break;
    default: break;
  }
}

}  // namespace render::spirv
