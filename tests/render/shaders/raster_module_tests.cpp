// The embedded raster modules as SPIR-V: their interface against the raster
// layout, the dual-source output, and for the specialized modules what the
// program's specializer accepts (its opcode subset, constants that are plain
// OpSpecConstants, no phis, so the instruction graph has no cycle).
#include <gtest/gtest.h>

#include <spirv/unified1/spirv.hpp>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "layout_tables.h"
#include "render/raster_shaders.h"
#include "nonuniform_reads.h"
#include "spirv_interface.h"

namespace {

// The parts of one SPIR-V module the tests look at, all filled in a single pass by readModule. The
// maps are keyed by result id and point into each other: a variable gives its pointer type,
// pointees gives what that points to, arrayLengths gives the id of the length, and constants turns
// that id into a number.
struct Module {
  std::vector<std::uint32_t> words;
  std::set<std::uint32_t> opcodes;
  // The SpecId numbers through which a pipeline supplies constants, not the result ids of the
  // constants that carry them.
  std::set<std::uint32_t> specIds;
  std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> decorations;  // id -> decoration -> first operand
  std::map<std::uint32_t, std::uint32_t> constants;                            // OpConstant id -> value
  std::map<std::uint32_t, std::uint32_t> arrayLengths;                         // OpTypeArray id -> length id
  std::map<std::uint32_t, std::uint32_t> pointees;                             // pointer type id -> pointee
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> variables;  // id -> (pointer type, storage)
};

// Walks the instruction stream once and files the operands the tests need. Nothing is validated
// here, so an id that was never recorded only shows up later, when a test's at() throws and fails
// it.
Module readModule(const render::ShaderBlob& blob) {
  Module m;
  // SPIR-V is a stream of 32-bit words while the blob counts bytes, so the size has to be a
  // multiple of four for the vector to hold the whole copy.
  m.words.resize(blob.spirvSize / 4);
  std::memcpy(m.words.data(), blob.spirv, blob.spirvSize);
  // The first five words are the module header. After it each instruction starts with a word
  // holding its opcode in the low half and its length in words, that word included, in the high
  // half: 0x0004002B is opcode 43, OpConstant, four words long, so the next instruction starts
  // four words on.
  for (std::size_t i = 5; i < m.words.size();) {
    const std::uint32_t op = m.words[i] & 0xFFFF, count = m.words[i] >> 16;
    // A zero length would leave i where it is and loop forever.
    if (count == 0) break;
    // w[0] is the first operand. Instructions that have a result type keep it in w[0] and the
    // result id in w[1], while type declarations, which have none, keep the result id in w[0].
    const std::uint32_t* w = &m.words[i + 1];
    m.opcodes.insert(op);
    if (op == spv::OpDecorate) {
      // A decoration without an operand, such as NonUniform, is stored as 0, the same value as a
      // real operand of 0. Test for its presence with count, not by its value.
      m.decorations[w[0]][w[1]] = count > 3 ? w[2] : 0;
      if (w[1] == spv::DecorationSpecId) m.specIds.insert(w[2]);
    }
    // Four words means a single literal word, so 64-bit constants are left out; their value would
    // not fit the map.
    if (op == spv::OpConstant && count == 4) m.constants[w[1]] = w[2];
    if (op == spv::OpTypeArray) m.arrayLengths[w[0]] = w[2];
    if (op == spv::OpTypePointer) m.pointees[w[0]] = w[2];
    if (op == spv::OpVariable) m.variables[w[1]] = {w[0], w[2]};
    i += count;
  }
  return m;
}

// The opcodes the program's SPIR-V specializer accepts.
const std::set<std::uint32_t>& specializerOpcodes() {
  using namespace spv;
  static const std::set<std::uint32_t> ops = {
      OpUndef, OpSource, OpName, OpMemberName, OpExtension, OpExtInstImport, OpExtInst, OpMemoryModel, OpEntryPoint,
      OpExecutionMode, OpCapability, OpTypeVoid, OpTypeBool, OpTypeInt, OpTypeFloat, OpTypeVector, OpTypeMatrix,
      OpTypeImage, OpTypeSampler, OpTypeSampledImage, OpTypeArray, OpTypeRuntimeArray, OpTypeStruct, OpTypePointer,
      OpTypeFunction, OpConstantTrue, OpConstantFalse, OpConstant, OpConstantComposite, OpConstantNull,
      OpSpecConstant, OpFunction, OpFunctionParameter, OpFunctionEnd, OpFunctionCall, OpVariable, OpLoad, OpStore,
      OpAccessChain, OpDecorate, OpMemberDecorate, OpVectorShuffle, OpCompositeConstruct, OpCompositeExtract,
      OpCompositeInsert, OpCopyObject, OpTranspose, OpSampledImage, OpImageSampleImplicitLod,
      OpImageSampleExplicitLod, OpImageSampleDrefImplicitLod, OpImageSampleDrefExplicitLod,
      OpImageSampleProjImplicitLod, OpImageSampleProjExplicitLod, OpImageSampleProjDrefImplicitLod,
      OpImageSampleProjDrefExplicitLod, OpImageFetch, OpImageGather, OpImageDrefGather, OpImageRead, OpImageWrite,
      OpImage, OpImageQuerySizeLod, OpImageQueryLevels, OpConvertFToU, OpConvertFToS, OpConvertSToF, OpConvertUToF,
      OpBitcast, OpSNegate, OpFNegate, OpIAdd, OpFAdd, OpISub, OpFSub, OpIMul, OpFMul, OpUDiv, OpSDiv, OpFDiv,
      OpUMod, OpSRem, OpSMod, OpFRem, OpFMod, OpVectorTimesScalar, OpMatrixTimesScalar, OpVectorTimesMatrix,
      OpMatrixTimesVector, OpMatrixTimesMatrix, OpOuterProduct, OpDot, OpIAddCarry, OpISubBorrow, OpUMulExtended,
      OpSMulExtended, OpAny, OpAll, OpLogicalEqual, OpLogicalNotEqual, OpLogicalOr, OpLogicalAnd, OpLogicalNot,
      OpSelect, OpIEqual, OpINotEqual, OpUGreaterThan, OpSGreaterThan, OpUGreaterThanEqual, OpSGreaterThanEqual,
      OpULessThan, OpSLessThan, OpULessThanEqual, OpSLessThanEqual, OpFOrdEqual, OpFUnordEqual, OpFOrdNotEqual,
      OpFUnordNotEqual, OpFOrdLessThan, OpFUnordLessThan, OpFOrdGreaterThan, OpFUnordGreaterThan,
      OpFOrdLessThanEqual, OpFUnordLessThanEqual, OpFOrdGreaterThanEqual, OpFUnordGreaterThanEqual,
      OpShiftRightLogical, OpShiftRightArithmetic, OpShiftLeftLogical, OpBitwiseOr, OpBitwiseXor, OpBitwiseAnd, OpNot,
      OpBitFieldInsert, OpBitFieldSExtract, OpBitFieldUExtract, OpBitReverse, OpBitCount, OpDPdx, OpDPdy, OpFwidth,
      OpPhi, OpLoopMerge, OpSelectionMerge, OpLabel, OpBranch, OpBranchConditional, OpSwitch, OpKill, OpReturn,
      OpReturnValue, OpUnreachable, OpCopyLogical};
  return ops;
}

// One row per embedded module. The flags decide which tests apply to it: specialized modules take
// pipeline constants, and dualSource ones have a second colour output for the blend factor.
struct RasterModule {
  const char* name;
  const render::ShaderBlob* blob;
  bool pixel, specialized, dualSource;
};

// The table nearly every test below loops over, so a new module needs a row here to be covered.
// The noise modules are the pixel rows with neither specialized nor dualSource set, which is how
// the texture tests leave them out.
const std::vector<RasterModule>& rasterModules() {
  using namespace render::shaders;
  static const std::vector<RasterModule> modules = {
      {"rasterUberVS", &rasterUberVS, false, false, false},
      {"rasterUberPS", &rasterUberPS, true, false, true},
      {"rasterUberPSMS", &rasterUberPSMS, true, false, true},
      {"rasterNoiseAddPS", &rasterNoiseAddPS, true, false, false},
      {"rasterNoiseSubtractPS", &rasterNoiseSubtractPS, true, false, false},
      {"rasterNoiseSubtractAltPS", &rasterNoiseSubtractAltPS, true, false, false},
      {"rasterVS", &rasterVS, false, true, false},
      {"rasterVSFlat", &rasterVSFlat, false, true, false},
      {"rasterPS", &rasterPS, true, true, true},
      {"rasterPSMS", &rasterPSMS, true, true, true},
      {"rasterPSFlat", &rasterPSFlat, true, true, true},
      {"rasterPSFlatMS", &rasterPSFlatMS, true, true, true},
  };
  return modules;
}

// Checks each opcode that occurs against the accepted list, then the exact set of constants.
TEST(RasterModules, SpecializedModulesStayInsideTheSpecializersSubset) {
  for (const RasterModule& rm : rasterModules()) {
    if (!rm.specialized) continue;
    SCOPED_TRACE(rm.name);
    const Module m = readModule(*rm.blob);
    // OpPhi is on the accepted list, so this loop lets it through; the separate check below is
    // what rejects it.
    for (std::uint32_t op : m.opcodes) EXPECT_TRUE(specializerOpcodes().count(op)) << "opcode " << op;
    // Phis are what would close a loop in the dependency graph.
    EXPECT_FALSE(m.opcodes.count(spv::OpPhi));
    EXPECT_FALSE(m.opcodes.count(spv::OpSpecConstantOp));
    // Compared as a whole set, so a constant that vanished from a module fails just as an added
    // one does. The vertex modules have no constants 2 and 3.
    const std::set<std::uint32_t> expected = rm.pixel ? std::set<std::uint32_t>{0, 1, 2, 3, 4}
                                                      : std::set<std::uint32_t>{0, 1, 4};
    EXPECT_EQ(m.specIds, expected);
  }
}

TEST(RasterModules, UberAndNoiseModulesTakeNoConstants) {
  for (const RasterModule& rm : rasterModules()) {
    if (rm.specialized) continue;
    EXPECT_TRUE(readModule(*rm.blob).specIds.empty()) << rm.name;
  }
}

// Dual-source blending puts both colours at location 0 and tells them apart by the Index
// decoration, where 1 marks the second source.
TEST(RasterModules, PixelModulesWriteTheBlendFactorToTheSecondSource) {
  for (const RasterModule& rm : rasterModules()) {
    if (!rm.pixel) continue;
    SCOPED_TRACE(rm.name);
    const Module m = readModule(*rm.blob);
    int outputs = 0, second = 0;
    for (const auto& [id, v] : m.variables) {
      if (v.second != spv::StorageClassOutput) continue;
      outputs++;
      const auto& d = m.decorations.at(id);
      // Requires a location on every output, so a built-in output such as a written depth would
      // fail here. ASSERT ends the whole test, and the modules after this one are then not
      // checked.
      ASSERT_TRUE(d.count(spv::DecorationLocation));
      EXPECT_EQ(d.at(spv::DecorationLocation), 0u);
      // Index may be absent on the first output, hence the lookup before the comparison.
      if (d.count(spv::DecorationIndex) && d.at(spv::DecorationIndex) == 1) second++;
    }
    EXPECT_EQ(outputs, rm.dualSource ? 2 : 1);
    EXPECT_EQ(second, rm.dualSource ? 1 : 0);
  }
}

TEST(RasterModules, TextureArraysHoldTheFullBinding) {
  for (const RasterModule& rm : rasterModules()) {
    // Passes over the vertex and noise modules and keeps the pixel modules that sample the texture
    // arrays.
    if (!rm.pixel || (!rm.specialized && !rm.dualSource)) continue;
    SCOPED_TRACE(rm.name);
    const Module m = readModule(*rm.blob);
    int arrays = 0;
    for (const auto& [id, v] : m.variables) {
      if (v.second != spv::StorageClassUniformConstant) continue;
      const std::uint32_t pointee = m.pointees.at(v.first);
      // Plain samplers and single images share this storage class but are not sized arrays. A
      // runtime-sized array is passed over here too and then shows up as a wrong count at the end.
      if (!m.arrayLengths.count(pointee)) continue;
      arrays++;
      // An array type names its length by id, so the number takes a second lookup. Only OpConstant
      // ids are in that map: a length made a specialization constant would make at() throw.
      EXPECT_EQ(m.constants.at(m.arrayLengths.at(pointee)), 8192u);
      const std::uint32_t set = m.decorations.at(id).at(spv::DecorationDescriptorSet);
      EXPECT_TRUE(set == 1 || set == 2) << set;
    }
    EXPECT_EQ(arrays, 2);
  }
}

// Every pixel module reads exactly what the vertex module it is drawn with
// writes; an output nothing reads is a validation-layer warning.
TEST(RasterModules, PixelModulesReadWhatTheirVertexModulesWrite) {
  using namespace render::shaders;
  // A pixel module with the vertex module it is drawn with. The noise modules share the uber
  // vertex module, so its outputs have to match five pixel modules at once.
  struct Pair {
    const char* pixelName;
    const render::ShaderBlob *vertex, *pixel;
  };
  const Pair pairs[] = {
      {"rasterUberPS", &rasterUberVS, &rasterUberPS},
      {"rasterUberPSMS", &rasterUberVS, &rasterUberPSMS},
      {"rasterNoiseAddPS", &rasterUberVS, &rasterNoiseAddPS},
      {"rasterNoiseSubtractPS", &rasterUberVS, &rasterNoiseSubtractPS},
      {"rasterNoiseSubtractAltPS", &rasterUberVS, &rasterNoiseSubtractAltPS},
      {"rasterPS", &rasterVS, &rasterPS},
      {"rasterPSMS", &rasterVS, &rasterPSMS},
      {"rasterPSFlat", &rasterVSFlat, &rasterPSFlat},
      {"rasterPSFlatMS", &rasterVSFlat, &rasterPSFlatMS},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.pixelName);
    const auto vertex = shaders_test::readModuleInterface(p.vertex->spirv, p.vertex->spirvSize);
    const auto pixel = shaders_test::readModuleInterface(p.pixel->spirv, p.pixel->spirvSize);
    ASSERT_TRUE(vertex.valid && pixel.valid);
    // Without this, two interfaces that both came back empty would compare equal and pass.
    EXPECT_FALSE(vertex.outputLocations.empty());
    EXPECT_EQ(vertex.outputLocations, pixel.inputLocations);
  }
}

// The pixel stage picks its texture per pixel: every pointer into a texture
// array, the image loaded through it and any sampled image made of that
// must carry NonUniform, or a GPU may read one texture for a whole group.
TEST(RasterModules, TextureArrayAccessesAreDecoratedNonUniform) {
  for (const RasterModule& rm : rasterModules()) {
    if (!rm.pixel || (!rm.specialized && !rm.dualSource)) continue;
    SCOPED_TRACE(rm.name);
    const Module m = readModule(*rm.blob);
    std::set<std::uint32_t> arrays, capabilities, pointers, images, sampled;
    bool extension = false;
    for (const auto& [id, v] : m.variables)
      if (v.second == spv::StorageClassUniformConstant && m.arrayLengths.count(m.pointees.at(v.first))) arrays.insert(id);
    // One forward pass is enough, because SPIR-V places a definition ahead of its uses in a
    // function: the pointer is known before its load, and the image before the sampled image made
    // from it. Only chains that start directly at an array variable are followed here; the next
    // test covers values passed through copies and parameters.
    for (std::size_t i = 5; i < m.words.size();) {
      const std::uint32_t op = m.words[i] & 0xFFFF, count = m.words[i] >> 16;
      const std::uint32_t* w = &m.words[i + 1];
      if (op == spv::OpCapability) capabilities.insert(w[0]);
      if (op == spv::OpExtension)
        extension = extension || std::string(reinterpret_cast<const char*>(w)) == "SPV_EXT_descriptor_indexing";
      if (op == spv::OpAccessChain && arrays.count(w[2])) pointers.insert(w[1]);
      if (op == spv::OpLoad && pointers.count(w[2])) images.insert(w[1]);
      if (op == spv::OpSampledImage && images.count(w[2])) sampled.insert(w[1]);
      i += count;
    }
    EXPECT_FALSE(pointers.empty());
    EXPECT_FALSE(images.empty());
    // The sampled set may be empty, since a fetch reads an image without a sampler; the other two
    // were required to hold something above.
    for (const auto* ids : {&pointers, &images, &sampled})
      for (std::uint32_t id : *ids) EXPECT_TRUE(m.decorations.count(id) && m.decorations.at(id).count(spv::DecorationNonUniform)) << "%" << id;
    EXPECT_TRUE(capabilities.count(spv::CapabilityShaderNonUniform));
    EXPECT_TRUE(capabilities.count(spv::CapabilitySampledImageArrayNonUniformIndexing));
    EXPECT_TRUE(extension);
  }
}

// The specialized modules keep helpers as functions, so an image reaches its
// read through the compiler's local copies and parameters: every value on
// that way counts, up to the operand of the read itself.
TEST(RasterModules, EveryTextureArrayReadIsNonUniformUpToTheRead) {
  for (const RasterModule& rm : rasterModules()) {
    if (!rm.pixel || (!rm.specialized && !rm.dualSource)) continue;
    SCOPED_TRACE(rm.name);
    // The trace takes a length in words, hence the division of the byte size by four.
    const shaders_test::NonUniformReads reads =
        shaders_test::traceNonUniformReads(reinterpret_cast<const std::uint32_t*>(rm.blob->spirv), rm.blob->spirvSize / 4);
    // Nine linear and nine nearest samples, the exact fetch and the raw TMEM read at least.
    EXPECT_GE(reads.indexedReads, 20u);
    // ADD_FAILURE does not stop the test, so every undecorated id is listed in one run.
    for (std::uint32_t id : reads.undecorated) ADD_FAILURE() << "%" << id << " lacks NonUniform";
    EXPECT_TRUE(reads.capabilities);
    EXPECT_TRUE(reads.extension);
  }
}

// Sets 0 and 3 against their layout classes; the texture arrays of sets 1 and 2 are checked above.
TEST(RasterModules, ResourcesSitWhereTheRasterLayoutPutsThem) {
  // Indexed by descriptor set number; sets 1 and 2 share one layout class.
  const char* sets[] = {"FramebufferRenderer", "TextureArray", "TextureArray", "FramebufferParams"};
  for (const RasterModule& rm : rasterModules()) {
    SCOPED_TRACE(rm.name);
    const shaders_test::ModuleInterface module = shaders_test::readModuleInterface(rm.blob->spirv, rm.blob->spirvSize);
    ASSERT_TRUE(module.valid);
    // The same size is required of every module, vertex and pixel alike.
    EXPECT_EQ(module.pushConstantSize, 32u);
    EXPECT_EQ(rm.blob->dxil, nullptr);
    EXPECT_STREQ(rm.blob->entryPoint, rm.pixel ? "PSMain" : "VSMain");
    for (const shaders_test::ModuleBinding& b : module.bindings) {
      // Fatal because b.set indexes the four names above.
      ASSERT_LT(b.set, 4u) << "binding " << b.binding;
      if (b.set == 1 || b.set == 2) continue;
      bool found = false;
      // Looks for the module's binding in the layout, not the other way round, so a module may
      // leave layout bindings unused.
      for (const auto& e : shaders_test::layoutClass(sets[b.set]).bindings) {
        if (e.binding != b.binding) continue;
        found = true;
        EXPECT_EQ(e.kind, b.kind) << "set " << b.set << " binding " << b.binding;
      }
      EXPECT_TRUE(found) << "set " << b.set << " binding " << b.binding;
      if (b.set == 3 && b.binding == 2) {
        // Only the modules whose name ends in MS may read this binding as a multisampled image. A
        // module that does not use the binding never gets here.
        EXPECT_EQ(b.multisampled, std::string(rm.name).ends_with("MS"));
      }
    }
  }
}

// Bit 8 of the flags picks the vertex slot, 0 when set and 1 when clear. The pixel slot starts at
// 2 or 8 by the same bit and goes up by one for more than one sample, so flags 0 with 2 samples
// give slots 1 and 9.
TEST(RasterModules, SlotsFollowTheFlatColourAndSampleCount) {
  struct Case {
    std::uint32_t flags, samples, vertex, pixel;
  };
  // The last case sets every bit except 8 and still expects the slots of flags 0, which shows that
  // no other bit takes part.
  const Case cases[] = {{8, 1, 0, 2}, {8, 4, 0, 3}, {0, 1, 1, 8}, {0, 2, 1, 9}, {0xFFFFFFF7u, 8, 1, 9}};
  for (const Case& c : cases) {
    const render::RasterModuleSlots s = render::rasterModuleSlots(c.flags, c.samples);
    EXPECT_EQ(s.vertex, c.vertex) << c.flags << " " << c.samples;
    EXPECT_EQ(s.pixel, c.pixel) << c.flags << " " << c.samples;
  }
  EXPECT_EQ(render::specializedRasterModule(0), &render::shaders::rasterVS);
  EXPECT_EQ(render::specializedRasterModule(9), &render::shaders::rasterPSFlatMS);
  // The slots between the two groups, and the one just past the last, hold no module and give
  // null.
  for (std::uint32_t empty : {4u, 5u, 6u, 7u, 10u}) EXPECT_EQ(render::specializedRasterModule(empty), nullptr) << empty;
}

}  // namespace
