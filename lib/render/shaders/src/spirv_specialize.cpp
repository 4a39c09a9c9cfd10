// Specializing a parsed module: constants patched, constant expressions
// folded in dependency order, constant branches and switches resolved, and
// what they leave unreachable or unused removed by reference counts.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "render/spirv_specializer.h"
#include "spirv_operands.h"

namespace render {

namespace {

using spirv::kDeletedWord;

// kUnresolved is the state every id starts in; an instruction still in it after evaluate() ends
// the run. kVarying marks a value known only when the shader runs.
enum : std::uint32_t { kUnresolved = 0, kConstant = 1, kVarying = 2 };

// What is known of one result id. value counts only while state is kConstant, and it holds raw
// bits: -1 is 0xFFFFFFFF, true is 1.
struct Value {
  std::uint32_t state;
  std::uint32_t value;
};

// Per-thread scratch, kept from call to call so that a warmed-up thread
// specializes without allocating.
struct Scratch {
  // The module's words, edited in place. Gaps are not closed before the final copy, so the word
  // indices found at parse time stay right.
  std::vector<std::uint32_t> words;
  std::vector<Value> values;
  std::vector<std::uint32_t> labelReferences;  // working copy of inDegrees
  std::vector<std::uint32_t> uses;             // working copy of useCounts
  std::vector<std::uint32_t> labelWorklist;
  std::vector<std::uint32_t> noted;            // ids released by removed blocks
  std::vector<std::uint32_t> valueWorklist;
  std::vector<std::uint32_t> phiNoted;
};

thread_local Scratch tScratch;

// One specialization of a parsed module. Edits go to the scratch copy and the module is only read,
// so it can be specialized again with other constants.
class Pass {
 public:
  Pass(const SpirvSpecializer& module, Scratch& scratch) : m(module), s(scratch) {}

  bool run(const SpecConstant* constants, std::uint32_t count, std::vector<std::uint8_t>& out, bool optimize);

 private:
  std::uint32_t* at(std::uint32_t instruction) { return s.words.data() + m.instructions[instruction].wordIndex; }
  bool deleted(std::uint32_t instruction) { return *at(instruction) == kDeletedWord; }
  static std::uint32_t opcodeOf(const std::uint32_t* inst) { return inst[0] & 0xFFFFu; }
  static std::uint32_t countOf(const std::uint32_t* inst) { return inst[0] >> 16; }
  // The length comes from a word that is overwritten here, so operands and opcode must be read
  // before the call, and a deleted instruction must not be erased again.
  void erase(std::uint32_t instruction) {
    std::uint32_t* inst = at(instruction);
    std::fill(inst, inst + countOf(inst), kDeletedWord);
  }
  std::uint32_t definition(std::uint32_t id) const { return id < m.results.size() ? m.results[id] : kSpirvNone; }

  bool patch(const SpecConstant& constant);
  void evaluate(std::uint32_t instruction);
  void foldBranch(std::uint32_t instruction);
  void foldSwitch(std::uint32_t instruction);
  void removeBlockReference(std::uint32_t label);
  void releaseValues(std::vector<std::uint32_t>& ids);
  void removeFunction(std::uint32_t function);
  bool resolvePhi(std::uint32_t instruction);
  bool namesBlock(const std::uint32_t* terminator, std::uint32_t label);

  const SpirvSpecializer& m;
  Scratch& s;
};

// Makes a spec constant a plain one by changing its opcode in place, so that evaluate() sees a
// known value. Ids the module does not declare count as success, so a caller may pass more
// constants than this shader has. An id given twice fails, because the first patch leaves an
// opcode the switch does not accept.
bool Pass::patch(const SpecConstant& constant) {
  if (constant.specId >= m.specializations.size()) return true;
  const SpirvSpecialization& spec = m.specializations[constant.specId];
  if (spec.constantIndex == kSpirvNone) return true;
  std::uint32_t* inst = at(spec.constantIndex);
  const std::uint32_t count = countOf(inst);
  switch (opcodeOf(inst)) {
    case spv::OpSpecConstantTrue:
    case spv::OpSpecConstantFalse: {
      const bool value = !constant.values.empty() && constant.values[0] != 0;
      inst[0] = (count << 16) | std::uint32_t(value ? spv::OpConstantTrue : spv::OpConstantFalse);
      break;
    }
    case spv::OpSpecConstant:
      if (count < 4) {
        std::fprintf(stderr, "Optimization error. Specialization constant has less words than expected.\n");
        return false;
      }
      // The literal starts at word 3: a 4-word instruction takes one value, a 5-word one (a 64-bit
      // constant) takes two. The exact match keeps the copy below inside the instruction.
      if (constant.values.size() != count - 3) {
        std::fprintf(stderr,
                     "Optimization error. Value count for specialization constant %u differs from the expected "
                     "size.\n",
                     constant.specId);
        return false;
      }
      inst[0] = (count << 16) | std::uint32_t(spv::OpConstant);
      std::memcpy(inst + 3, constant.values.data(), constant.values.size() * 4);
      break;
    default:
      std::fprintf(stderr, "Optimization error. Can't patch opCode %u.\n", opcodeOf(inst));
      return false;
  }
  // The result is an ordinary constant now, and SpecId may only decorate a spec constant.
  if (spec.decorationIndex != kSpirvNone && !deleted(spec.decorationIndex)) erase(spec.decorationIndex);
  return true;
}

// The value of one instruction whose operands are all constant.
Value fold(std::uint32_t opcode, const Value* operands, std::uint32_t operandCount) {
  using namespace spv;
  // Missing operands read as 0, and the count checks in the cases keep that 0 out of any result.
  // An opcode without a case, such as an unpatched OpSpecConstant, ends up varying.
  const std::uint32_t a = operandCount > 0 ? operands[0].value : 0;
  const std::uint32_t b = operandCount > 1 ? operands[1].value : 0;
  const auto sa = std::int32_t(a), sb = std::int32_t(b);
  auto constant = [](std::uint32_t v) { return Value{kConstant, v}; };
  auto boolean = [](bool v) { return Value{kConstant, v ? 1u : 0u}; };
  const bool binary = operandCount >= 2;
  switch (opcode) {
    case OpBitcast: return operandCount >= 1 ? constant(a) : Value{kVarying, 0};
    case OpIAdd: if (binary) return constant(a + b); break;
    case OpISub: if (binary) return constant(a - b); break;
    case OpIMul: if (binary) return constant(a * b); break;
    // A constant divisor of 0, or INT_MIN / -1, has no defined quotient: the
    // value is left to the GPU rather than trapping here.
    case OpUDiv: if (binary && b != 0) return constant(a / b); break;
    case OpSDiv:
      if (binary && sb != 0 && !(sa == INT_MIN && sb == -1)) return constant(std::uint32_t(sa / sb));
      break;
    case OpLogicalEqual: if (binary) return boolean((a != 0) == (b != 0)); break;
    case OpLogicalNotEqual: if (binary) return boolean((a != 0) != (b != 0)); break;
    case OpLogicalOr: if (binary) return boolean(a != 0 || b != 0); break;
    case OpLogicalAnd: if (binary) return boolean(a != 0 && b != 0); break;
    case OpLogicalNot: if (operandCount >= 1) return boolean(a == 0); break;
    case OpSelect: if (operandCount >= 3) return a != 0 ? operands[1] : operands[2]; break;
    case OpIEqual: if (binary) return boolean(a == b); break;
    case OpINotEqual: if (binary) return boolean(a != b); break;
    case OpUGreaterThan: if (binary) return boolean(a > b); break;
    case OpUGreaterThanEqual: if (binary) return boolean(a >= b); break;
    case OpULessThan: if (binary) return boolean(a < b); break;
    case OpULessThanEqual: if (binary) return boolean(a <= b); break;
    case OpSGreaterThan: if (binary) return boolean(sa > sb); break;
    case OpSGreaterThanEqual: if (binary) return boolean(sa >= sb); break;
    case OpSLessThan: if (binary) return boolean(sa < sb); break;
    case OpSLessThanEqual: if (binary) return boolean(sa <= sb); break;
    // Shifting a 32-bit value by 32 or more is undefined in C++, so only the low five bits of the
    // amount count: 33 shifts by 1.
    case OpShiftRightLogical: if (binary) return constant(a >> (b & 31)); break;
    case OpShiftRightArithmetic: if (binary) return constant(std::uint32_t(sa >> (b & 31))); break;
    case OpShiftLeftLogical: if (binary) return constant(a << (b & 31)); break;
    case OpBitwiseOr: if (binary) return constant(a | b); break;
    case OpBitwiseXor: if (binary) return constant(a ^ b); break;
    case OpBitwiseAnd: if (binary) return constant(a & b); break;
    case OpNot: if (operandCount >= 1) return constant(~a); break;
    default: break;
  }
  return {kVarying, 0};
}

// Derives the value of a result id from the values of its operands. It relies on run() visiting
// definitions before their users, and on resolvePhi() having trimmed a phi first.
void Pass::evaluate(std::uint32_t instruction) {
  std::uint32_t* inst = at(instruction);
  const std::uint32_t opcode = opcodeOf(inst);
  const std::uint32_t count = countOf(inst);
  const std::uint32_t id = inst[spirv::resultWord(opcode)];
  Value& result = s.values[id];
  switch (opcode) {
    case spv::OpConstantTrue: result = {kConstant, 1}; return;
    case spv::OpConstantFalse: result = {kConstant, 0}; return;
    // Only 32-bit integers are tracked, since Value has room for one word. Floats and other widths
    // become varying, and so does what is computed from them.
    case spv::OpConstant: {
      const std::uint32_t type = definition(inst[1]);
      const std::uint32_t* t = type != kSpirvNone ? at(type) : nullptr;
      if (t != nullptr && opcodeOf(t) == spv::OpTypeInt && countOf(t) >= 3 && t[2] == 32 && count >= 4)
        result = {kConstant, inst[3]};
      else
        result = {kVarying, 0};
      return;
    }
    case spv::OpPhi: {
      // With one (value, parent) pair left the phi is that value.
      if (count == 5 && inst[3] < s.values.size()) {
        const Value v = s.values[inst[3]];
        result = v.state == kConstant ? v : Value{kVarying, 0};
      } else {
        // More than one pair left means varying, even if all of them name the same constant.
        result = {kVarying, 0};
      }
      return;
    }
    default: break;
  }
  Value operands[4];
  std::uint32_t operandCount = 0;
  bool varying = false, unresolved = false;
  spirv::forEachIdOperand(inst, count, [&](std::uint32_t w) {
    const std::uint32_t operand = inst[w];
    const Value v = operand < s.values.size() ? s.values[operand] : Value{kVarying, 0};
    if (v.state == kUnresolved && !unresolved) {
      unresolved = true;
      std::fprintf(stderr, "Error in resolution of the operations. Operand %u was not solved.\n", operand);
    }
    // One varying operand is enough: an OpLogicalAnd with a constant false is not folded while its
    // other side is unknown.
    if (v.state == kVarying) varying = true;
    if (operandCount < 4) operands[operandCount] = v;
    operandCount++;
  });
  if (unresolved) {
    result = {kUnresolved, 0};
    return;
  }
  result = varying ? Value{kVarying, 0} : fold(opcode, operands, std::min(operandCount, 4u));
}

// Tells whether control can pass from this terminator to the block. A merge instruction is no
// terminator, so being declared a merge target does not make a block a successor.
bool Pass::namesBlock(const std::uint32_t* terminator, std::uint32_t label) {
  const std::uint32_t count = countOf(terminator);
  switch (opcodeOf(terminator)) {
    case spv::OpBranch: return count > 1 && terminator[1] == label;
    case spv::OpBranchConditional: return (count > 2 && terminator[2] == label) || (count > 3 && terminator[3] == label);
    case spv::OpSwitch:
      if (count > 2 && terminator[2] == label) return true;
      for (std::uint32_t w = 4; w < count; w += 2)
        if (terminator[w] == label) return true;
      return false;
    default: return false;
  }
}

// Drops the (value, parent) pairs whose parent no longer branches to the phi's block, because the
// parent was removed or its terminator now goes elsewhere. The dropped values lose a use and may
// be removed in turn.
bool Pass::resolvePhi(std::uint32_t instruction) {
  std::uint32_t block = kSpirvNone;
  for (std::uint32_t i = instruction; i-- > 1;) {
    if (!deleted(i) && opcodeOf(at(i)) == spv::OpLabel) {
      block = at(i)[1];
      break;
    }
  }
  if (block == kSpirvNone) {
    std::fprintf(stderr, "Unable to find a label before OpPhi.\n");
    return false;
  }
  std::uint32_t* inst = at(instruction);
  const std::uint32_t count = countOf(inst);
  const auto instructionCount = std::uint32_t(m.instructions.size());
  s.phiNoted.clear();
  std::uint32_t kept = 0;
  for (std::uint32_t w = 3; w + 1 < count; w += 2) {
    const std::uint32_t value = inst[w], parent = inst[w + 1];
    bool keep = false;
    const std::uint32_t label = definition(parent);
    if (label != kSpirvNone && !deleted(label)) {
      for (std::uint32_t i = label; i < instructionCount; i++) {
        if (deleted(i)) continue;
        const std::uint32_t* t = at(i);
        if (!spirv::isBlockTerminator(opcodeOf(t))) continue;
        keep = namesBlock(t, block);
        break;
      }
    }
    if (keep) {
      inst[3 + 2 * kept] = value;
      inst[4 + 2 * kept] = parent;
      kept++;
    } else {
      s.phiNoted.push_back(value);
    }
  }
  const std::uint32_t newCount = 3 + 2 * kept;
  // With two pairs and the first dropped, 7 words become 5: the second pair has moved to words 3
  // and 4, words 5 and 6 are blanked, and the new count keeps them out of the final copy.
  if (newCount < count) {
    std::fill(inst + newCount, inst + count, kDeletedWord);
    inst[0] = (newCount << 16) | spv::OpPhi;
  }
  releaseValues(s.phiNoted);
  return true;
}

// Drops one use per listed id. A definition that reaches zero is removed and its operands are
// released the same way, until the worklist is empty. The given list is emptied too; it must not
// be the worklist itself, which is cleared first.
void Pass::releaseValues(std::vector<std::uint32_t>& ids) {
  s.valueWorklist.clear();
  s.valueWorklist.insert(s.valueWorklist.end(), ids.begin(), ids.end());
  ids.clear();
  while (!s.valueWorklist.empty()) {
    const std::uint32_t id = s.valueWorklist.back();
    s.valueWorklist.pop_back();
    const std::uint32_t def = definition(id);
    if (def == kSpirvNone || deleted(def)) continue;
    if (s.uses[def] == 0 || --s.uses[def] != 0) continue;
    std::uint32_t* inst = at(def);
    switch (opcodeOf(inst)) {
      // A call may write through its pointers, and a parameter is part of its
      // function's type: both stay when their values go unused.
      case spv::OpFunctionCall:
      case spv::OpFunctionParameter: continue;
      // A function nothing calls goes whole: its definition alone would
      // leave a body outside any function.
      case spv::OpFunction: removeFunction(def); continue;
      default: break;
    }
    // Operands go on the worklist before erase() wipes the words they are read from.
    spirv::forEachIdOperand(inst, countOf(inst), [&](std::uint32_t w) { s.valueWorklist.push_back(inst[w]); });
    erase(def);
  }
}

// Blanks everything from OpFunction to OpFunctionEnd. Operands are only pushed onto the worklist
// that releaseValues() is draining, so a callee whose last call sat in this body goes later in the
// same loop.
void Pass::removeFunction(std::uint32_t function) {
  const auto instructionCount = std::uint32_t(m.instructions.size());
  for (std::uint32_t i = function; i < instructionCount; i++) {
    if (deleted(i)) continue;
    std::uint32_t* inst = at(i);
    const std::uint32_t opcode = opcodeOf(inst);
    if (i != function)
      spirv::forEachIdOperand(inst, countOf(inst), [&](std::uint32_t w) { s.valueWorklist.push_back(inst[w]); });
    erase(i);
    if (opcode == spv::OpFunctionEnd) break;
  }
}

// Takes one reference from a label. A block left with none is removed and its own targets lose one
// each, so a whole unreachable region goes in one call. In a plain if/else the merge block starts
// at 3: the merge instruction and the ends of both arms. Folding away one arm and the merge
// instruction leaves 1, so it stays.
void Pass::removeBlockReference(std::uint32_t firstLabel) {
  const auto instructionCount = std::uint32_t(m.instructions.size());
  s.labelWorklist.clear();
  s.labelWorklist.push_back(firstLabel);
  while (!s.labelWorklist.empty()) {
    const std::uint32_t labelId = s.labelWorklist.back();
    s.labelWorklist.pop_back();
    const std::uint32_t label = definition(labelId);
    if (label == kSpirvNone || s.labelReferences[label] == 0) continue;
    if (--s.labelReferences[label] != 0) continue;
    // Nothing names the block any more: it goes, up to its terminator.
    for (std::uint32_t i = label; i < instructionCount; i++) {
      if (deleted(i)) continue;
      std::uint32_t* inst = at(i);
      const std::uint32_t opcode = opcodeOf(inst), count = countOf(inst);
      spirv::forEachTargetLabel(inst, count, [&](std::uint32_t w) { s.labelWorklist.push_back(inst[w]); });
      spirv::forEachIdOperand(inst, count, [&](std::uint32_t w) { s.noted.push_back(inst[w]); });
      erase(i);
      if (spirv::isBlockTerminator(opcode)) break;
    }
  }
  // Released only after the blocks are blanked, so ids defined inside them are found deleted and
  // skipped.
  releaseValues(s.noted);
}

// Puts an OpBranch to the side taken in place of a conditional branch whose condition the caller
// found constant. The target keeps its count, as the new branch inherits the reference; if both
// sides name one label, it loses just one.
void Pass::foldBranch(std::uint32_t instruction) {
  std::uint32_t* inst = at(instruction);
  const std::uint32_t count = countOf(inst);
  if (count < 4) return;
  const std::uint32_t condition = inst[1];
  const bool taken = s.values[condition].value != 0;
  const std::uint32_t target = taken ? inst[2] : inst[3];
  const std::uint32_t other = taken ? inst[3] : inst[2];
  removeBlockReference(other);
  // A selection merge just before the branch goes with it.
  std::uint32_t* start = inst;
  if (instruction > 0 && !deleted(instruction - 1)) {
    std::uint32_t* merge = at(instruction - 1);
    // True only if the merge's three words end right where the branch begins. An OpLoopMerge does
    // not match and stays.
    if (merge + 3 == inst && opcodeOf(merge) == spv::OpSelectionMerge && countOf(merge) == 3) {
      removeBlockReference(merge[1]);
      start = merge;
    }
  }
  // With a merge, the new branch takes over its slot: the live instruction is now instruction - 1,
  // and the old index reads as deleted. Branch weights are blanked as well.
  std::fill(start, inst + count, kDeletedWord);
  start[0] = (2u << 16) | spv::OpBranch;
  start[1] = target;
  s.noted.push_back(condition);
  releaseValues(s.noted);
}

// Narrows a switch to its one reachable target. It stays an OpSwitch with only a default, because
// an OpSelectionMerge in front needs a conditional branch or switch after it. With 0 going to A, 1
// to B and default D, the value 1 makes B the default, while A and D lose a reference each.
void Pass::foldSwitch(std::uint32_t instruction) {
  std::uint32_t* inst = at(instruction);
  const std::uint32_t count = countOf(inst);
  if (count < 3) return;
  const std::uint32_t selector = inst[1];
  const std::uint32_t value = s.values[selector].value;
  std::uint32_t target = kSpirvNone;
  // Several equal literals: the last one wins, the others lose their reference.
  for (std::uint32_t w = 3; w + 1 < count; w += 2) {
    if (inst[w] == value) {
      if (target != kSpirvNone) removeBlockReference(target);
      target = inst[w + 1];
    } else {
      removeBlockReference(inst[w + 1]);
    }
  }
  if (target == kSpirvNone)
    target = inst[2];
  else
    removeBlockReference(inst[2]);
  std::fill(inst + 3, inst + count, kDeletedWord);
  inst[0] = (3u << 16) | spv::OpSwitch;
  inst[1] = m.switchConstantId;
  inst[2] = target;
  const std::uint32_t replacement = definition(m.switchConstantId);
  // Counted before the old selector is released: if both are the same constant, its count must not
  // touch 0 in between.
  if (replacement != kSpirvNone) s.uses[replacement]++;
  s.noted.push_back(selector);
  releaseValues(s.noted);
}

bool Pass::run(const SpecConstant* constants, std::uint32_t constantCount, std::vector<std::uint8_t>& out,
               bool optimize) {
  s.words.assign(m.words, m.words + m.wordCount);
  s.values.assign(m.results.size(), Value{kUnresolved, 0});
  s.labelReferences.assign(m.inDegrees.begin(), m.inDegrees.end());
  s.uses.assign(m.useCounts.begin(), m.useCounts.end());
  s.labelWorklist.clear();
  s.noted.clear();
  s.valueWorklist.clear();
  s.phiNoted.clear();

  for (std::uint32_t c = 0; constants != nullptr && c < constantCount; c++)
    if (!patch(constants[c])) return false;

  if (optimize) {
    // This order puts a definition before its users and a branch before the labels it names, so a
    // condition has its value when its branch is reached. Instructions blanked by an earlier fold
    // are skipped.
    for (std::uint32_t i : m.order) {
      if (deleted(i)) continue;
      const std::uint32_t* inst = at(i);
      const std::uint32_t opcode = opcodeOf(inst);
      if (spirv::resultWord(opcode) != 0) {
        if (opcode == spv::OpPhi && !resolvePhi(i)) return false;
        evaluate(i);
        if (s.values[at(i)[spirv::resultWord(opcode)]].state == kUnresolved) return false;
      } else if (opcode == spv::OpBranchConditional && countOf(inst) >= 4 && inst[1] < s.values.size() &&
                 s.values[inst[1]].state == kConstant) {
        foldBranch(i);
      } else if (opcode == spv::OpSwitch && countOf(inst) >= 3 && inst[1] < s.values.size() &&
                 s.values[inst[1]].state == kConstant && m.switchConstantId != kSpirvNone) {
        foldSwitch(i);
      }
    }
    // Decorations have no result id, so releaseValues() never removes one. Those whose target is
    // gone are swept here.
    for (std::uint32_t d : m.decorations) {
      if (deleted(d)) continue;
      const std::uint32_t targetDef = definition(at(d)[1]);
      if (targetDef != kSpirvNone && deleted(targetDef)) erase(d);
    }
  }

  // The order does not put a parent's terminator before the phi, so a branch may have been folded
  // after the phi was visited. Live phis are checked again now that no branch will change.
  for (std::uint32_t p : m.phis)
    if (!deleted(p) && !resolvePhi(p)) return false;

  // Compact: the header as it was (the bound too), then every live instruction.
  constexpr std::size_t kHeader = 5;
  out.resize(m.wordCount * 4);
  std::uint8_t* to = out.data();
  std::memcpy(to, s.words.data(), kHeader * 4);
  std::size_t written = kHeader;
  for (std::uint32_t i = 0; i < m.instructions.size(); i++) {
    if (deleted(i)) continue;
    const std::uint32_t* inst = at(i);
    const std::uint32_t opcode = opcodeOf(inst);
    if (optimize && (opcode == spv::OpSource || opcode == spv::OpName || opcode == spv::OpMemberName)) continue;
    const std::uint32_t count = countOf(inst);
    std::memcpy(to + written * 4, inst, std::size_t(count) * 4);
    written += count;
  }
  out.resize(written * 4);
  return true;
}

}  // namespace

// Changes only out and the thread's scratch, so threads can share one parsed module if each passes
// its own out. After a failure out is empty, whatever it held before.
bool SpirvSpecializer::specialize(const SpecConstant* constants, std::uint32_t constantCount,
                                  std::vector<std::uint8_t>& out, bool optimize) const {
  if (!parsedOk) {
    std::fprintf(stderr, "Optimization error. The SPIR-V module was not parsed.\n");
    out.clear();
    return false;
  }
  Pass pass(*this, tScratch);
  if (!pass.run(constants, constantCount, out, optimize)) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace render
