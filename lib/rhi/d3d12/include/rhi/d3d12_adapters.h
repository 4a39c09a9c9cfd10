#pragma once
// Choosing the adapter of a Direct3D 12 device and what it can do. The walk
// runs over an adapter source: DXGI on Windows, a list in the tests.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rhi/render_types.h"

namespace rhi {

struct D3D12AdapterInfo {
    std::string name; // the description, UTF-8
    uint32_t flags = 0; // DXGI adapter flags (remote 0x1, software 0x2)
    uint64_t dedicatedVideoMemory = 0;
    uint32_t vendorId = 0;
};

// Results of the feature queries on a candidate device.
struct D3D12AdapterProbe {
    uint32_t shaderModelResult = 0; // HRESULT of the shader-model query
    uint32_t shaderModel = 0x60;
    bool options2Ok = false;
    uint32_t samplePositionsTier = 0;
    bool options5Ok = false;
    uint32_t raytracingTier = 0; // 10 = tier 1.0, 11 = tier 1.1
    bool architectureOk = false;
    bool uma = false;
    // N of the newest ID3D12DeviceN the candidate was made as (0: only
    // ID3D12Device); what needs a newer one reports unsupported.
    uint32_t deviceInterface = 0;
};

class D3D12AdapterSource {
public:
    virtual ~D3D12AdapterSource() = default;
    // Adapter `index` in enumeration order; false past the last one.
    virtual bool describe(uint32_t index, D3D12AdapterInfo& out) = 0;
    // Creates a device on adapter `index` and runs the feature queries;
    // false when the device could not be created.
    virtual bool openCandidate(uint32_t index, D3D12AdapterProbe& out) = 0;
    // The candidate just opened becomes the choice; the previous one goes.
    virtual void keepCandidate(uint32_t index) = 0;
    // The candidate just opened is released.
    virtual void dropCandidate(uint32_t index) = 0;
};

bool isUsableAdapter(const D3D12AdapterInfo& info);

// Names of the usable adapters in enumeration order.
std::vector<std::string> listD3D12AdapterNames(D3D12AdapterSource& source);

struct D3D12AdapterChoice {
    bool chosen = false;
    uint32_t index = 0;
    D3D12AdapterInfo info;
    D3D12AdapterProbe probe;
};
// The adapter with the most dedicated memory (ties keep the earlier), unless
// one's name is `preferredName`, which ends the walk at once. Prints the
// failure line when none qualified.
D3D12AdapterChoice chooseD3D12Adapter(D3D12AdapterSource& source, const std::string& preferredName);

// Device interfaces the back end can use, newest first, down to 0
// (ID3D12Device); the ray-tracing build adds the ones it calls.
std::vector<uint32_t> d3d12DeviceInterfaces(bool raytracingBuild);
constexpr uint32_t kD3D12RaytracingDeviceInterface = 5; // state objects, acceleration-structure sizes
constexpr uint32_t kD3D12StateUpdateDeviceInterface = 7; // additions to a state object

struct D3D12DeviceAttempt {
    bool made = false;
    uint32_t deviceInterface = 0; // the one made
    uint32_t result = 0; // HRESULT of the last call
};
// Asks `create` for each interface of `interfaces` in order until one is
// made; a runtime without the newer ones answers E_NOINTERFACE.
D3D12DeviceAttempt makeNewestD3D12Device(const std::vector<uint32_t>& interfaces,
                                         const std::function<uint32_t(uint32_t deviceInterface)>& create);

RenderDeviceCapabilities d3d12Capabilities(const D3D12AdapterProbe& probe, uint64_t dedicatedVideoMemory);

// Asks for the quality levels of 1, 2, 4 ... 64 samples; bit n is set when
// the query for 2^n samples succeeds with at least one level.
using D3D12SampleQuery = std::function<bool(uint32_t sampleCount, uint32_t& qualityLevels)>;
RenderSampleCounts d3d12SampleCounts(const D3D12SampleQuery& query);

} // namespace rhi
