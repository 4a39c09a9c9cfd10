/*
 * Walks the SPIR-V word stream once, filing types, decorations and variables in maps keyed by id,
 * and only then turns the variables into bindings, a push-constant size and stage locations. The
 * second pass is where the maps meet: a variable leads to its pointer type, that to the pointee,
 * and the decorations on the variable or pointee decide the rest. Nothing is resolved during the
 * walk, so the result does not depend on the order in which decorations and types appear.
 */
#include "spirv_interface.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace shaders_test {
namespace {

enum : std::uint32_t {
  OpTypeInt = 21, OpTypeFloat = 22, OpTypeVector = 23, OpTypeImage = 25, OpTypeSampler = 26,
  OpTypeStruct = 30, OpTypePointer = 32, OpVariable = 59, OpDecorate = 71, OpMemberDecorate = 72,
};
enum : std::uint32_t { DecorationBlock = 2, DecorationBufferBlock = 3, DecorationNonWritable = 24,
                       DecorationLocation = 30, DecorationBinding = 33, DecorationDescriptorSet = 34,
                       DecorationOffset = 35 };
enum : std::uint32_t { StorageUniformConstant = 0, StorageInput = 1, StorageUniform = 2, StorageOutput = 3,
                       StoragePushConstant = 9 };
enum : std::uint32_t { DimBuffer = 5 };

struct Type {
  std::uint32_t op = 0;
  std::vector<std::uint32_t> operands;  // after the result id
};

}  // namespace

ModuleInterface readModuleInterface(const void* bytes, std::uint64_t size) {
  ModuleInterface out;
  // The SPIR-V header is five words, hence 20 bytes. Each early return hands back an interface
  // with valid still false and no bindings, since bindings are filled in after the walk.
  if (bytes == nullptr || size < 20 || size % 4 != 0) return out;
  std::vector<std::uint32_t> words(size / 4);
  std::memcpy(words.data(), bytes, size);
  // Only a module in host byte order passes; one with swapped bytes is refused.
  if (words[0] != 0x07230203) return out;

  std::map<std::uint32_t, Type> types;
  std::map<std::uint32_t, std::uint32_t> setOf, bindingOf, locationOf;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stageVariables;  // (storage, id)
  std::set<std::uint32_t> blocks, bufferBlocks, readOnlyStructs;
  std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> memberOffsets;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> variables;  // (pointer type, id)
  for (size_t i = 5; i < words.size();) {
    // The first word holds the opcode in its low half and the instruction's length in its high
    // half, counting that word itself: 0x0004003B is a four-word OpVariable (59).
    const std::uint32_t op = words[i] & 0xFFFF, count = words[i] >> 16;
    // A zero count would keep the loop on the same word forever, and an overlong one would read
    // past the end.
    if (count == 0 || i + count > words.size()) return out;
    const std::uint32_t* w = &words[i + 1];
    switch (op) {
      case OpTypeInt: case OpTypeFloat: case OpTypeVector: case OpTypeImage: case OpTypeSampler:
      case OpTypeStruct: case OpTypePointer:
        // The result id becomes the key, so operand 0 is the word after it. For a vector that
        // leaves the component type and the component count.
        types[w[0]] = {op, std::vector<std::uint32_t>(w + 1, w + count - 1)};
        break;
      case OpVariable:
        if (w[2] == StorageUniformConstant || w[2] == StorageUniform || w[2] == StoragePushConstant) {
          variables.push_back({w[0], w[1]});
        }
        if (w[2] == StorageInput || w[2] == StorageOutput) stageVariables.push_back({w[2], w[1]});
        break;
      case OpDecorate:
        if (w[1] == DecorationDescriptorSet) setOf[w[0]] = w[2];
        if (w[1] == DecorationBinding) bindingOf[w[0]] = w[2];
        if (w[1] == DecorationLocation) locationOf[w[0]] = w[2];
        if (w[1] == DecorationBlock) blocks.insert(w[0]);
        if (w[1] == DecorationBufferBlock) bufferBlocks.insert(w[0]);
        break;
      case OpMemberDecorate:
        // One NonWritable member is enough to mark the whole struct as read-only.
        if (w[2] == DecorationNonWritable) readOnlyStructs.insert(w[0]);
        if (w[2] == DecorationOffset) memberOffsets[w[0]][w[1]] = w[3];
        break;
      default:
        break;
    }
    i += count;
  }

  // Gives bytes from bit widths: a vector of four 32-bit floats is 32 / 8 * 4 = 16. Other types
  // count as 0, so such a member adds only its offset.
  auto sizeOf = [&](std::uint32_t id) -> std::uint32_t {
    const Type& t = types[id];
    if (t.op == OpTypeInt || t.op == OpTypeFloat) return t.operands[0] / 8;
    if (t.op == OpTypeVector) return (types[t.operands[0]].operands[0] / 8) * t.operands[1];
    return 0;
  };

  using K = rhi::RenderDescriptorRangeType;
  for (auto [pointerType, id] : variables) {
    const Type& pointer = types[pointerType];
    const std::uint32_t storage = pointer.operands[0], pointee = pointer.operands[1];
    const Type& t = types[pointee];
    if (storage == StoragePushConstant) {
      for (auto [member, offset] : memberOffsets[pointee]) {
        // The block is as large as its furthest member end: a 16-byte vector at offset 16 makes it
        // at least 32.
        out.pushConstantSize = std::max(out.pushConstantSize, offset + sizeOf(t.operands[member]));
      }
      continue;
    }
    ModuleBinding b;
    // A missing decoration shows as ~0u, which keeps it apart from a real set or binding 0.
    b.set = setOf.count(id) ? setOf[id] : ~0u;
    b.binding = bindingOf.count(id) ? bindingOf[id] : ~0u;
    if (t.op == OpTypeImage) {
      // Operands: sampled type, dim, depth, arrayed, multisampled, sampled, format.
      const bool buffer = t.operands[1] == DimBuffer, storageImage = t.operands[5] == 2;
      b.kind = buffer ? (storageImage ? K::READ_WRITE_FORMATTED_BUFFER : K::FORMATTED_BUFFER)
                      : (storageImage ? K::READ_WRITE_TEXTURE : K::TEXTURE);
      b.multisampled = t.operands[4] == 1;
    } else if (t.op == OpTypeSampler) {
      b.kind = K::SAMPLER;
    } else if (t.op == OpTypeStruct && bufferBlocks.count(pointee)) {
      b.kind = readOnlyStructs.count(pointee) ? K::STRUCTURED_BUFFER : K::READ_WRITE_STRUCTURED_BUFFER;
    } else if (t.op == OpTypeStruct && blocks.count(pointee)) {
      b.kind = K::CONSTANT_BUFFER;
    }
    out.bindings.push_back(b);
  }
  for (auto [storage, id] : stageVariables) {
    if (!locationOf.count(id)) continue;
    (storage == StorageInput ? out.inputLocations : out.outputLocations).insert(locationOf[id]);
  }
  out.valid = true;
  return out;
}

}  // namespace shaders_test
