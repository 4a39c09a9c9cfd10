/*
 * Walks a SPIR-V module twice over: one pass over the words records definitions, types,
 * decorations, stores and call arguments, then each image instruction is traced backwards through
 * those records. The trace collects the ids between a texture array and the read, and those
 * without the decoration end up in the result. The records must be complete before the tracing
 * starts, because decorations and stores are looked up by id from any point of the module.
 */
#include "nonuniform_reads.h"

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp>

#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace shaders_test {

namespace {

// For an instruction with both a type and a result, operands[0] is the type id, operands[1] the
// result id and the real arguments start at operands[2].
struct Definition {
  std::uint32_t opcode = 0;
  std::vector<std::uint32_t> operands;  // the words after the opcode word
};

// Image instructions whose operand 2 (after type and result) is the image or sampled image.
bool readsImageOperand(std::uint32_t op) {
  using namespace spv;
  // OpImageWrite is left out because it has no type or result, which puts its image at operand 0;
  // the caller handles it separately.
  switch (op) {
    case OpImageSampleImplicitLod: case OpImageSampleExplicitLod: case OpImageSampleDrefImplicitLod:
    case OpImageSampleDrefExplicitLod: case OpImageSampleProjImplicitLod: case OpImageSampleProjExplicitLod:
    case OpImageSampleProjDrefImplicitLod: case OpImageSampleProjDrefExplicitLod: case OpImageFetch:
    case OpImageGather: case OpImageDrefGather: case OpImageRead: case OpImageQuerySizeLod: case OpImageQuerySize:
    case OpImageQueryLod: case OpImageQueryLevels: case OpImageQuerySamples:
      return true;
    default:
      return false;
  }
}

}  // namespace

NonUniformReads traceNonUniformReads(const std::uint32_t* words, std::size_t wordCount) {
  NonUniformReads out;
  std::map<std::uint32_t, Definition> defs;
  std::map<std::uint32_t, std::uint32_t> pointerStorage;  // pointer type -> storage class
  std::map<std::uint32_t, std::uint32_t> pointees;
  std::set<std::uint32_t> arrayTypes, nonUniform, capabilities;
  std::map<std::uint32_t, std::vector<std::uint32_t>> stored;     // pointer -> values stored through it
  std::map<std::uint32_t, std::vector<std::uint32_t>> arguments;  // parameter -> arguments passed to it
  std::map<std::uint32_t, std::vector<std::uint32_t>> parameters; // function -> its parameters
  std::vector<Definition> reads;
  std::uint32_t function = 0;
  // A SPIR-V module opens with a five-word header, so the first instruction is at word 5.
  for (std::size_t i = 5; i < wordCount;) {
    const std::uint32_t op = words[i] & 0xFFFF, count = words[i] >> 16;
    // A zero length would never advance the loop, and a length past the end would read outside the
    // module. Either one ends the scan with what has been gathered so far.
    if (count == 0 || i + count > wordCount) break;
    Definition d{op, std::vector<std::uint32_t>(words + i + 1, words + i + count)};
    const std::vector<std::uint32_t>& w = d.operands;
    bool hasResult = false, hasType = false;
    spv::HasResultAndType(spv::Op(op), &hasResult, &hasType);
    // The result id sits after the type id if there is one, as in OpLoad, and comes first
    // otherwise, as in OpTypePointer.
    if (hasResult && w.size() > (hasType ? 1u : 0u)) defs[w[hasType ? 1 : 0]] = d;
    if (op == spv::OpCapability) capabilities.insert(w[0]);
    if (op == spv::OpExtension)
      out.extension = out.extension ||
                      std::string(reinterpret_cast<const char*>(w.data()), strnlen(reinterpret_cast<const char*>(w.data()), w.size() * 4)) ==
                          "SPV_EXT_descriptor_indexing";
    if (op == spv::OpDecorate && w[1] == spv::DecorationNonUniform) nonUniform.insert(w[0]);
    if (op == spv::OpTypeArray || op == spv::OpTypeRuntimeArray) arrayTypes.insert(w[0]);
    if (op == spv::OpTypePointer) {
      pointerStorage[w[0]] = w[1];
      pointees[w[0]] = w[2];
    }
    if (op == spv::OpStore) stored[w[0]].push_back(w[1]);
    // Remembers the function being scanned, since OpFunctionParameter does not name the function
    // it belongs to.
    if (op == spv::OpFunction) function = w[1];
    if (op == spv::OpFunctionParameter) parameters[function].push_back(w[1]);
    if (op == spv::OpFunctionCall) {
      const std::vector<std::uint32_t>& callee = parameters[w[2]];
      // Call arguments start at operand 3, after type, result and function id, so operand 3 goes
      // to parameter 0. Arguments from several call sites collect under the same parameter.
      for (std::size_t a = 3; a < w.size() && a - 3 < callee.size(); a++) arguments[callee[a - 3]].push_back(w[a]);
    }
    if (readsImageOperand(op) || op == spv::OpImageWrite) reads.push_back(d);
    i += count;
  }
  out.capabilities = capabilities.count(spv::CapabilityShaderNonUniform) &&
                     capabilities.count(spv::CapabilitySampledImageArrayNonUniformIndexing);

  // True for a variable in UniformConstant storage whose pointed-to type is an array, sized or
  // runtime. A single texture is not an array and needs no decoration.
  auto isTextureArray = [&](std::uint32_t id) {
    auto it = defs.find(id);
    if (it == defs.end() || it->second.opcode != spv::OpVariable) return false;
    const std::uint32_t type = it->second.operands[0];
    return it->second.operands[2] == spv::StorageClassUniformConstant && arrayTypes.count(pointees[type]);
  };
  // The values between a texture array and `id` that must carry the
  // decoration; empty when `id` does not come from one. Function-storage
  // pointers are only the compiler's copies and need none.
  std::map<std::uint32_t, std::set<std::uint32_t>> memo;
  std::set<std::uint32_t> visiting;
  // Results are kept per id, so values shared by many reads are followed once. The references
  // handed out stay valid while memo grows, because std::map does not move its nodes.
  std::function<const std::set<std::uint32_t>&(std::uint32_t)> trace = [&](std::uint32_t id) -> const std::set<std::uint32_t>& {
    static const std::set<std::uint32_t> kNone;
    if (auto m = memo.find(id); m != memo.end()) return m->second;
    // An id met again while it is still being traced adds nothing; this ends the recursion where
    // stores form a loop, such as two variables copied into each other.
    if (!visiting.insert(id).second) return kNone;
    std::set<std::uint32_t> path;
    auto through = [&](std::uint32_t from) {
      const std::set<std::uint32_t>& p = trace(from);
      path.insert(p.begin(), p.end());
    };
    auto it = defs.find(id);
    if (it != defs.end()) {
      const Definition& d = it->second;
      switch (d.opcode) {
        case spv::OpAccessChain:
        case spv::OpInBoundsAccessChain:
          // The path begins at the pointer into the array. For a chain 10, its load 11 and a
          // sampled image 12 made from it, the set grows to {10, 11, 12}.
          if (isTextureArray(d.operands[2])) path.insert(id);
          break;
        case spv::OpLoad:
        case spv::OpCopyObject:
        case spv::OpImage:
          through(d.operands[2]);
          if (!path.empty()) path.insert(id);
          break;
        case spv::OpSampledImage:
          // Image and sampler are both followed, so an element picked from an array of samplers
          // also puts this value on the path.
          through(d.operands[2]);
          through(d.operands[3]);
          if (!path.empty()) path.insert(id);
          break;
        case spv::OpVariable:
          // Any of the stored values may be the one that is loaded, so the paths of all of them
          // are joined; the variable itself is not added.
          for (std::uint32_t v : stored[id]) through(v);
          break;
        case spv::OpFunctionParameter:
          for (std::uint32_t a : arguments[id]) through(a);
          // A parameter passed by value carries the image and needs the decoration itself. One of
          // pointer type only hands the path on.
          if (!path.empty() && !pointerStorage.count(d.operands[0])) path.insert(id);
          break;
        default:
          break;
      }
    }
    visiting.erase(id);
    return memo[id] = std::move(path);
  };
  for (const Definition& r : reads) {
    const std::set<std::uint32_t>& path = trace(r.opcode == spv::OpImageWrite ? r.operands[0] : r.operands[2]);
    // An image that does not come from an array counts neither as an indexed read nor as
    // undecorated.
    if (path.empty()) continue;
    out.indexedReads++;
    // If only 10 and 11 of the path {10, 11, 12} are decorated, 12 is reported. The result is a
    // set, so an id shared by several reads appears once.
    for (std::uint32_t id : path)
      if (!nonUniform.count(id)) out.undecorated.insert(id);
  }
  return out;
}

}  // namespace shaders_test
