#pragma once
// The renderer's own SPIR-V specialization-constant optimizer. A module is
// parsed once into an instruction graph ordered so that every instruction
// follows what it depends on; `specialize` then writes, as often as asked and
// from any number of threads, a copy in which given specialization constants
// are plain constants and the code their values disable is gone.
//
// Only the subset of SPIR-V that the raster modules use is accepted; a
// module whose graph has a cycle (a loop whose header phi decides the exit)
// is rejected. Every failure is one line on standard error.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace render {

inline constexpr std::uint32_t kSpirvNone = 0xFFFFFFFFu;

struct SpirvInstruction {
  std::uint32_t wordIndex = 0;          // position of the opcode word
  std::uint32_t firstEdge = kSpirvNone;  // head of the outgoing edge list
};

// The end of an edge and the next edge leaving the same instruction. An edge
// from A to B means that B must come after A.
struct SpirvEdge {
  std::uint32_t instructionIndex = 0;
  std::uint32_t nextEdge = kSpirvNone;
};

// Instruction indices of the constant that carries a SpecId and of the
// OpDecorate that gives it.
struct SpirvSpecialization {
  std::uint32_t constantIndex = kSpirvNone;
  std::uint32_t decorationIndex = kSpirvNone;
};

// The literal words of one constant's value: one for a 32-bit scalar.
struct SpecConstant {
  std::uint32_t specId = 0;
  std::vector<std::uint32_t> values;
};

class SpirvSpecializer {
 public:
  // Above these the module is taken as malformed rather than given a table
  // of that size: the id bound is SPIR-V's universal limit.
  static constexpr std::uint32_t kMaxBound = 4194303;
  static constexpr std::uint32_t kMaxSpecId = 4095;

  SpirvSpecializer() = default;

  // The words are not copied: the caller keeps them alive as long as this
  // object is used. On false one line has been printed and the object holds
  // what the failed step had built.
  bool parse(const void* data, std::size_t byteSize);

  // Patches the constants (ids the module does not declare are skipped) and,
  // when optimising, folds 32-bit integer and boolean constant expressions,
  // turns constant branches and switches into plain branches and removes the
  // blocks, values and decorations that become unreachable or unused; names
  // and sources are left out too. `out` receives the new module in bytes.
  // Reentrant: the only state it changes is `out` and the calling thread's
  // scratch, which keeps its size from call to call. On false one line has
  // been printed and `out` is empty.
  bool specialize(const SpecConstant* constants, std::uint32_t constantCount, std::vector<std::uint8_t>& out,
                  bool optimize) const;

  bool parsed() const { return parsedOk; }

  const std::uint32_t* words = nullptr;
  std::uint64_t wordCount = 0;
  std::vector<SpirvInstruction> instructions;
  std::vector<std::uint32_t> inDegrees;  // edges ending at each instruction
  std::vector<std::uint32_t> useCounts;  // edges starting at each instruction
  std::vector<std::uint32_t> order;      // instruction indices, dependencies first
  std::vector<std::uint32_t> results;    // per result id: defining instruction or kSpirvNone
  std::vector<SpirvSpecialization> specializations;  // per SpecId
  std::vector<std::uint32_t> decorations;            // OpDecorate and OpMemberDecorate
  std::vector<std::uint32_t> phis;
  std::vector<SpirvEdge> edges;
  // The first OpConstant of an integer type: what a resolved switch selects on.
  std::uint32_t switchConstantId = kSpirvNone;

 private:
  bool parseWords();
  bool buildInstructionGraph();
  bool sortInstructionGraph();
  void addEdge(std::uint32_t from, std::uint32_t to);

  bool parsedOk = false;
};

// The opcode's name as the SPIR-V grammar spells it ("OpUnknown" when it has none).
const char* spirvOpcodeName(std::uint32_t opcode);

}  // namespace render
