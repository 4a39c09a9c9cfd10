// rhi-probe: opens the Vulkan interface, prints the devices and the chosen
// device's description and capabilities. Exit code 1 when no interface or
// device could be made.
#include <cstdio>
#include <cstring>

#include "rhi/vulkan_backend.h"

// Runs in two stages, interface first and then device. Each stage has its own exit with code 1,
// and those errors go to stderr so that stdout carries just the report.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        // Has to happen before the interface is opened below, because the setting is a global
        // switch and not an argument of the open call. Other arguments are ignored.
        if (std::strcmp(argv[i], "--validate") == 0) rhi::setVulkanValidation(true);
    }
    std::unique_ptr<rhi::RenderInterface> renderInterface = rhi::openVulkanRenderInterface();
    if (renderInterface == nullptr) {
        std::fprintf(stderr, "rhi-probe: no Vulkan interface\n");
        return 1;
    }
    const rhi::RenderInterfaceCapabilities& interfaceCaps = renderInterface->interfaceCapabilities();
    std::printf("shader format: %s\n", interfaceCaps.shaderFormat == rhi::RenderShaderFormat::SPIRV ? "SPIR-V" : "unknown");
    std::printf("devices:\n");
    // Listed before a device is made, so the names are still printed when createDevice fails.
    for (const std::string& name : renderInterface->listDeviceNames()) std::printf("  %s\n", name.c_str());
    // Declared after renderInterface, so it is destroyed before it on return.
    std::unique_ptr<rhi::RenderDevice> device = renderInterface->createDevice();
    if (device == nullptr) {
        std::fprintf(stderr, "rhi-probe: no usable device\n");
        return 1;
    }
    const rhi::RenderDeviceDescription& d = device->deviceDescription();
    static const char* const types[] = {"unknown", "integrated", "discrete", "virtual", "cpu"};
    // A type value above 4 falls back to index 0, so 5 prints "unknown" and never reads past the
    // table. The shift by 20 turns bytes into MiB: 8589934592 becomes 8192.
    std::printf("chosen: %s\n  type %s, vendor 0x%X, driver 0x%llX, video memory %llu MiB\n", d.name.c_str(),
                types[static_cast<uint32_t>(d.type) <= 4 ? static_cast<uint32_t>(d.type) : 0], d.vendor,
                static_cast<unsigned long long>(d.driverVersion), static_cast<unsigned long long>(d.dedicatedVideoMemory >> 20));
    const rhi::RenderDeviceCapabilities& c = device->deviceCapabilities();
    // Pairs each printed label with its value, so a new capability needs one more entry here and
    // no change to the loop.
    const struct {
        const char* name;
        bool value;
    } flags[] = {
        {"geometryShader", c.geometryShader}, {"raytracing", c.raytracing}, {"raytracingStateUpdate", c.raytracingStateUpdate},
        {"sampleLocations", c.sampleLocations}, {"resolveModes", c.resolveModes},
        {"programmableSamplePositions", c.programmableSamplePositions}, {"descriptorIndexing", c.descriptorIndexing},
        {"scalarBlockLayout", c.scalarBlockLayout}, {"bufferDeviceAddress", c.bufferDeviceAddress},
        {"samplerMirrorClampToEdge", c.samplerMirrorClampToEdge}, {"presentWait", c.presentWait}, {"displayTiming", c.displayTiming},
        {"preferHDR", c.preferHDR}, {"triangleFan", c.triangleFan}, {"dynamicDepthBias", c.dynamicDepthBias}, {"uma", c.uma},
        {"gpuUploadHeap", c.gpuUploadHeap}, {"timestampQueries", c.timestampQueries},
    };
    std::printf("capabilities:\n");
    // The longest label has 27 characters, so a width of 28 keeps the values in one column.
    for (const auto& f : flags) std::printf("  %-28s %s\n", f.name, f.value ? "yes" : "no");
    std::printf("  %-28s %llu\n", "maxTextureSize", static_cast<unsigned long long>(c.maxTextureSize));
    std::printf("  %-28s 0x%X\n", "colorSampleCounts", device->supportedSampleCounts(rhi::RenderFormat::R8G8B8A8_UNORM));
    return 0;
}
