/*
 * Chooses the adapter the back end runs on and turns what was probed about it into capability
 * flags and sample counts. An adapter source is walked by index until describe returns false, and
 * remote and software adapters are passed over. In chooseD3D12Adapter each candidate that opens is
 * then either kept or dropped. makeNewestD3D12Device tries device interface versions in list
 * order, and d3d12Capabilities reads the probe to decide what the renderer may use.
 */
#include "rhi/d3d12_adapters.h"

#include <cstdio>

#include "rhi/d3d12_rules.h"

namespace rhi {

bool isUsableAdapter(const D3D12AdapterInfo& info) {
    return (info.flags & (d3d12::DXGI_ADAPTER_FLAG_REMOTE | d3d12::DXGI_ADAPTER_FLAG_SOFTWARE)) == 0;
}

std::vector<std::string> listD3D12AdapterNames(D3D12AdapterSource& source) {
    std::vector<std::string> names;
    D3D12AdapterInfo info;
    for (uint32_t i = 0; source.describe(i, info); i++) {
        if (isUsableAdapter(info)) names.push_back(info.name);
    }
    return names;
}

D3D12AdapterChoice chooseD3D12Adapter(D3D12AdapterSource& source, const std::string& preferredName) {
    D3D12AdapterChoice choice;
    D3D12AdapterInfo info;
    for (uint32_t i = 0; source.describe(i, info); i++) {
        if (!isUsableAdapter(info)) continue;
        D3D12AdapterProbe probe;
        if (!source.openCandidate(i, probe)) continue;
        // The shader-model query refuses models newer than the runtime knows
        // with E_INVALIDARG; the candidate stays with the model as it stands.
        const bool failed = (probe.shaderModelResult & 0x80000000u) != 0;
        // E_INVALIDARG has the failure bit set like other errors, so it has to be excepted by
        // value or an older runtime would lose a usable adapter.
        if (failed && probe.shaderModelResult != d3d12::E_INVALIDARG) {
            source.dropCandidate(i);
            continue;
        }
        const bool preferred = info.name == preferredName;
        // More memory has to be strictly more, so the first of two equals stays: with 4, 8 and 8
        // GB and no name match, index 1 is chosen. A name match wins at any size.
        const bool replaces = !choice.chosen || info.dedicatedVideoMemory > choice.info.dedicatedVideoMemory || preferred;
        if (!replaces) {
            source.dropCandidate(i);
            continue;
        }
        source.keepCandidate(i);
        choice.chosen = true;
        choice.index = i;
        choice.info = info;
        choice.probe = probe;
        // Stopping here keeps a later adapter with more memory from replacing the named one.
        if (preferred) break;
    }
    if (!choice.chosen) std::fputs("Unable to create a D3D12 device with the required features.\n", stderr);
    return choice;
}

std::vector<uint32_t> d3d12DeviceInterfaces(bool raytracingBuild) {
    // The order is the order of tries, and the first version that can be created is taken.
    if (raytracingBuild) return {8, kD3D12StateUpdateDeviceInterface, kD3D12RaytracingDeviceInterface, 1, 0};
    return {1, 0};
}

D3D12DeviceAttempt makeNewestD3D12Device(const std::vector<uint32_t>& interfaces,
                                         const std::function<uint32_t(uint32_t deviceInterface)>& create) {
    D3D12DeviceAttempt attempt;
    for (uint32_t version : interfaces) {
        attempt.result = create(version);
        // The top bit of an HRESULT marks failure. When every version fails, result holds the code
        // of the last try.
        if ((attempt.result & 0x80000000u) == 0) {
            attempt.made = true;
            attempt.deviceInterface = version;
            break;
        }
    }
    return attempt;
}

RenderDeviceCapabilities d3d12Capabilities(const D3D12AdapterProbe& probe, uint64_t dedicatedVideoMemory) {
    RenderDeviceCapabilities caps;
    caps.geometryShader = true;
    caps.raytracing = probe.options5Ok && probe.raytracingTier >= d3d12::RAYTRACING_TIER_1_0 &&
                      probe.deviceInterface >= kD3D12RaytracingDeviceInterface;
    // Built on caps.raytracing, so state updates are not reported without ray tracing itself.
    caps.raytracingStateUpdate = caps.raytracing && probe.raytracingTier >= d3d12::RAYTRACING_TIER_1_1 &&
                                 probe.deviceInterface >= kD3D12StateUpdateDeviceInterface;
    caps.sampleLocations = probe.options2Ok && probe.samplePositionsTier >= 1;
    caps.resolveModes = probe.options2Ok;
    caps.programmableSamplePositions = caps.sampleLocations;
    caps.descriptorIndexing = true;
    caps.scalarBlockLayout = true;
    caps.bufferDeviceAddress = true;
    caps.samplerMirrorClampToEdge = true;
    caps.presentWait = true;
    caps.displayTiming = false;
    caps.maxTextureSize = 16384;
    caps.preferHDR = dedicatedVideoMemory > 0x20000000ull;
    caps.triangleFan = false;
    caps.dynamicDepthBias = false;
    caps.uma = probe.architectureOk && probe.uma;
    caps.gpuUploadHeap = caps.uma;
    caps.timestampQueries = true;
    return caps;
}

RenderSampleCounts d3d12SampleCounts(const D3D12SampleQuery& query) {
    RenderSampleCounts counts = 0;
    // Bit n stands for 1 << n samples, so the mask reads as a sum of counts: support for 1 and 4
    // samples gives 5.
    for (uint32_t n = 0; n <= 6; n++) {
        uint32_t levels = 0;
        if (query(1u << n, levels) && levels > 0) counts |= 1u << n;
    }
    return counts;
}

} // namespace rhi
