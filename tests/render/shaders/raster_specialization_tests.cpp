// The embedded raster modules through the program's specializer: every key
// gives valid Vulkan SPIR-V, and threads share one parsed module.
#include <gtest/gtest.h>

#include <spirv/unified1/spirv.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "render/specialized_shader.h"
#include "nonuniform_reads.h"
#include "spirv_test_modules.h"

namespace {

using render::RenderParams;
using render::SpecConstant;

// The modules are parsed once for the whole suite and the tests share the slots. A test that
// specializes asserts parsed first, because an unparsed slot has nothing to work on.
class RasterSpecialization : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Parser messages are captured here and compared in a test, since a complaint can be printed
    // even when parsing reports success.
    testing::internal::CaptureStderr();
    parsed = render::parseSpecializationSPIRV(slots);
    parseMessages = testing::internal::GetCapturedStderr();
  }
  static std::vector<SpecConstant> constantsOf(const RenderParams& k) {
    // The constant ids follow omL, omH, ccL, ccH, flags, which is not the member order of
    // RenderParams. Swapping two entries would still give valid modules, but for another key.
    return {{0, {k.omL}}, {1, {k.omH}}, {2, {k.ccL}}, {3, {k.ccH}}, {4, {k.flags}}};
  }
  static std::vector<RenderParams> randomKeys(std::uint32_t count) {
    // The fixed seed gives the same keys on every run, so a failing key can be reproduced.
    std::mt19937 rng(28);
    std::vector<RenderParams> keys;
    for (std::uint32_t i = 0; i < count; i++) {
      // Clears the two cycle-type bits before a value from 0 to 2 is put there.
      std::uint32_t omH = std::uint32_t(rng()) & ~(3u << 20);
      omH |= (rng() % 3) << 20;  // fill mode never asks for a specialized shader
      keys.push_back({std::uint32_t(rng()), std::uint32_t(rng()), std::uint32_t(rng()), omH, std::uint32_t(rng())});
    }
    return keys;
  }

  static inline render::SpirvSpecializer slots[render::kRasterModuleSlotCount];
  static inline bool parsed = false;
  static inline std::string parseMessages;
};

TEST_F(RasterSpecialization, SixModulesParseIntoTheirSlots) {
  EXPECT_TRUE(parsed);
  EXPECT_EQ(parseMessages, "");
  // A slot without an embedded module must stay unparsed, so the check runs in both directions.
  for (std::uint32_t slot = 0; slot < render::kRasterModuleSlotCount; slot++)
    EXPECT_EQ(slots[slot].parsed(), render::specializedRasterModule(slot) != nullptr) << slot;
}

TEST_F(RasterSpecialization, FiftyKeysGiveValidModules) {
  ASSERT_TRUE(parsed);
  std::vector<std::uint8_t> vertex, pixel;
  // Starting at opposite extremes makes the first module set both values.
  std::size_t smallest = SIZE_MAX, largest = 0;
  int texturedKeys = 0;
  for (const RenderParams& key : randomKeys(50)) {
    SCOPED_TRACE(testing::Message() << std::hex << key.ccL << " " << key.ccH << " " << key.omL << " " << key.omH
                                    << " " << key.flags);
    const std::vector<SpecConstant> constants = constantsOf(key);
    // The top two flag bits decide the sample count: 0x40000000 >> 30 is 1 and picks the
    // four-sample modules, while anything below 0x40000000 picks the single-sample ones.
    const std::uint32_t samples = (key.flags >> 30) == 0 ? 1 : 4;
    const render::RasterModuleSlots s = render::rasterModuleSlots(key.flags, samples);
    ASSERT_TRUE(slots[s.vertex].specialize(constants.data(), 5, vertex, true));
    ASSERT_TRUE(slots[s.pixel].specialize(constants.data(), 5, pixel, true));
    const std::vector<std::uint32_t> vertexWords = spirv_test::toWords(vertex), pixelWords = spirv_test::toWords(pixel);
    EXPECT_EQ(spirv_test::validate(vertexWords, true), "");
    EXPECT_EQ(spirv_test::validate(pixelWords, true), "");
    // No constant is left to specialize and no name survives optimisation.
    for (const auto* words : {&vertexWords, &pixelWords}) {
      const auto module = spirv_test::instructions(*words);
      EXPECT_EQ(spirv_test::countOpcode(module, spv::OpSpecConstant), 0u);
      EXPECT_EQ(spirv_test::countOpcode(module, spv::OpName), 0u);
    }
    // The texture reads keep their NonUniform images through optimisation:
    // every image of a texture array's element type that is loaded, and
    // every sampled image made of one.
    const auto pixelModule = spirv_test::instructions(pixelWords);
    std::set<std::uint32_t> nonUniform, arrayTypes, elementTypes, arrayImages;
    std::map<std::uint32_t, std::uint32_t> pointees;
    // SPIR-V declares a type before its use, so a pointer's pointee is known by the time a
    // variable names it. The arrays need a second pass, because an array type precedes the
    // variable that marks it as a resource.
    for (const auto& i : pixelModule) {
      if (i.opcode == spv::OpDecorate && i.operands[1] == spv::DecorationNonUniform) nonUniform.insert(i.operands[0]);
      if (i.opcode == spv::OpTypePointer) pointees[i.operands[0]] = i.operands[2];
      if (i.opcode == spv::OpVariable && i.operands[2] == spv::StorageClassUniformConstant)
        arrayTypes.insert(pointees[i.operands[0]]);
    }
    // arrayTypes also holds the types of resources that are not arrays; matching OpTypeArray
    // leaves those out.
    for (const auto& i : pixelModule)
      if (i.opcode == spv::OpTypeArray && arrayTypes.count(i.operands[0])) elementTypes.insert(i.operands[1]);
    const bool samplesTextures = !elementTypes.empty();
    for (const auto& i : pixelModule) {
      // The operands of OpLoad are result type, result id and pointer, so operand 0 tells whether
      // an array element's image is loaded and operand 1 is the id that needs the decoration.
      if (i.opcode == spv::OpLoad && elementTypes.count(i.operands[0])) {
        arrayImages.insert(i.operands[1]);
        EXPECT_TRUE(nonUniform.count(i.operands[1])) << "load %" << i.operands[1];
      }
      if (i.opcode == spv::OpSampledImage && arrayImages.count(i.operands[2])) {
        EXPECT_TRUE(nonUniform.count(i.operands[1])) << "sampled image %" << i.operands[1];
      }
    }
    // And what is left of each way from an array to a read keeps it, the
    // pointers into the arrays included.
    const shaders_test::NonUniformReads reads = shaders_test::traceNonUniformReads(pixelWords.data(), pixelWords.size());
    for (std::uint32_t id : reads.undecorated) ADD_FAILURE() << "%" << id << " lacks NonUniform";
    // Counted so that the NonUniform checks cannot pass merely because no key kept a texture read.
    if (samplesTextures) texturedKeys++;
    smallest = std::min(smallest, pixel.size());
    largest = std::max(largest, pixel.size());
  }
  // Keys disable different parts of the pixel stage.
  EXPECT_GT(texturedKeys, 0);
  EXPECT_LT(smallest, largest);
  // Even the largest specialized pixel module must be smaller than the embedded module of slot 8.
  EXPECT_LT(largest, render::specializedRasterModule(8)->spirvSize);
}

TEST_F(RasterSpecialization, SpecializationsAgreeAcrossThreads) {
  ASSERT_TRUE(parsed);
  const std::vector<RenderParams> keys = randomKeys(6);
  // Reference results are made on one thread before the others start, and are only read
  // afterwards.
  std::vector<std::vector<std::uint8_t>> expected(keys.size());
  for (std::size_t i = 0; i < keys.size(); i++) {
    const auto c = constantsOf(keys[i]);
    ASSERT_TRUE(slots[8].specialize(c.data(), 5, expected[i], true));
  }
  // The threads count mismatches and the main thread checks the total once they have been joined.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; t++) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      std::vector<std::uint8_t> out;
      for (std::size_t n = 0; n < keys.size() * 2; n++) {
        // Each thread goes through the keys twice from its own starting point: with six keys,
        // thread 1 begins at key 1 and reaches key 0 at n = 5. Different keys therefore tend to be
        // in work at the same time.
        const std::size_t i = (n + std::size_t(t)) % keys.size();
        const auto c = constantsOf(keys[i]);
        // out is reused between keys, so leftovers of an earlier and longer result would also
        // count as a mismatch.
        if (!slots[8].specialize(c.data(), 5, out, true) || out != expected[i]) mismatches++;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
