/*
 * Gives each GPU test its own Vulkan interface, device and queue, and turns messages from the
 * validation layer into test failures. SetUp clears the error count that TearDown reads once the
 * three objects are gone. In between, tests load shaders, build pipeline descriptions and copy
 * buffers back through the helpers here. The LeakSanitizer hook at the end applies to the whole
 * program that links this fixture.
 */
#include "vulkan_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace rhi_test {

// A file that can't be opened gives an empty vector, not an exception; shaderFromFile reports that
// case.
std::vector<uint8_t> readShaderFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

rhi::RenderGraphicsPipelineSpec triangleSpec(const rhi::RenderPipelineLayout* layout, const rhi::RenderShader* vs,
                                             const rhi::RenderShader* ps) {
    // Static because the returned spec keeps only pointers to the slot and the elements. The
    // stride is 8 bytes of position plus 12 of colour, 20 in all, so the colour starts at offset
    // 8.
    static const rhi::RenderInputSlot slot{0, 20, rhi::RenderInputSlotClassification::PER_VERTEX_DATA};
    static const rhi::RenderInputElement elements[] = {
        {"POSITION", 0, 0, rhi::RenderFormat::R32G32_FLOAT, 0, 0},
        {"COLOR", 0, 1, rhi::RenderFormat::R32G32B32_FLOAT, 0, 8},
    };
    rhi::RenderGraphicsPipelineSpec spec;
    spec.pipelineLayout = layout;
    spec.vertexShader = vs;
    spec.pixelShader = ps;
    spec.renderTargetCount = 1;
    spec.renderTargetFormat[0] = rhi::RenderFormat::R8G8B8A8_UNORM;
    spec.inputSlots = &slot;
    spec.inputSlotsCount = 1;
    spec.inputElements = elements;
    spec.inputElementsCount = 2;
    return spec;
}

namespace {
const rhi::RenderDescriptorRange fillShaderBuffer{rhi::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 0, nullptr};
const rhi::RenderPushConstantRange fillShaderConstants{0, 0, 0, 8, rhi::RenderShaderStageFlag::COMPUTE};
} // namespace

// A const at namespace scope is private to its file by default; the extern declaration in the
// header is what lets other files link to this one.
const rhi::RenderDescriptorSetSpec fillShaderSet{&fillShaderBuffer, 1, false, 0};

void VulkanTest::SetUp() {
    // Vulkan layers are chosen when the instance is created, so validation is switched on before
    // the interface is opened.
    rhi::setVulkanValidation(true);
    rhi::resetVulkanValidationErrorCount();
    renderInterface = rhi::openVulkanRenderInterface();
    ASSERT_NE(renderInterface, nullptr);
    device = renderInterface->createDevice();
    ASSERT_NE(device, nullptr);
    vulkan = static_cast<rhi::VulkanDevice*>(device.get());
    queue = device->createCommandQueue(rhi::RenderCommandListType::DIRECT);
}

void VulkanTest::TearDown() {
    // Children go before their parents: queue, device, interface. The counts are read after that,
    // so messages raised during destruction fail the test too.
    queue.reset();
    device.reset();
    renderInterface.reset();
    EXPECT_EQ(rhi::vulkanValidationErrorCount(), 0u) << "validation errors were reported (see the [RHI] lines above)";
    // The layer's best-practice advice comes as warnings too; a run that
    // asks for it (the frame-validation entries) counts and prints them.
    const char* enables = std::getenv("VK_LAYER_ENABLES");
    // Only the warning check depends on this variable; errors count either way.
    if (enables == nullptr || std::strstr(enables, "BEST_PRACTICES") == nullptr) {
        EXPECT_EQ(rhi::vulkanValidationWarningCount(), 0u) << "validation warnings were reported (see the [RHI] lines above)";
    }
}

std::unique_ptr<rhi::RenderShader> VulkanTest::shaderFromFile(const std::filesystem::path& file, const char* entry) {
    const std::vector<uint8_t> code = readShaderFile(file);
    // EXPECT rather than ASSERT, since gtest's fatal assertions can't be used in a function that
    // returns a value.
    EXPECT_FALSE(code.empty()) << file;
    return device->createShader(code.data(), code.size(), entry, rhi::RenderShaderFormat::SPIRV);
}

std::vector<uint8_t> VulkanTest::readBack(const rhi::RenderBuffer* buffer, uint64_t size) {
    auto readback = device->createBuffer({size, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    // runOnce returns only after its fence has signalled, so the copy is finished before the
    // memory is mapped below.
    runOnce([&](rhi::RenderCommandList& list) { list.copyBufferRange(readback->at(0), buffer->at(0), size); });
    std::vector<uint8_t> out(size);
    std::memcpy(out.data(), readback->mapMemory(), size);
    readback->unmapMemory();
    return out;
}

std::unique_ptr<rhi::RenderPipelineLayout> VulkanTest::fillShaderLayout() {
    rhi::RenderPipelineLayoutSpec spec;
    spec.pushConstantRanges = &fillShaderConstants;
    spec.pushConstantRangesCount = 1;
    spec.descriptorSetDescs = &fillShaderSet;
    spec.descriptorSetDescsCount = 1;
    return device->createPipelineLayout(spec);
}

} // namespace rhi_test

// Leaks inside the window system, the loader, the validation layer and the
// driver are not ours; compiled in so that they hold however the test runs.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this hook by its C name. Each line drops leaks whose call stack passes
    // through a matching module, function or source file.
    return "leak:libVkLayer_khronos_validation\nleak:libvulkan\nleak:libvulkan_lvp\nleak:libLLVM\n"
           "leak:libX11\nleak:libxcb\nleak:libdbus\nleak:libSDL2\n";
}
