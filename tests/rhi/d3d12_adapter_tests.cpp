/*
 * Checks how a D3D12 adapter is picked, which capabilities follow from its probe, how device
 * creation falls back to older interfaces and which sample counts are reported, without a real
 * device. A fake source hands the walk its adapters by index and logs each one opened, kept or
 * dropped, so a test can compare the final choice with the path that led to it. The remaining
 * tests feed plain functions a hand-filled probe or a callback and read the result.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "rhi/d3d12_adapters.h"

namespace {

using namespace rhi;

// A machine's adapters as DXGI would list them, recording what the walk did.
struct FakeAdapters : D3D12AdapterSource {
    // The probe keeps its default values unless a test edits the entry after add(). Setting
    // deviceFails makes openCandidate report failure for this adapter.
    struct Adapter {
        D3D12AdapterInfo info;
        D3D12AdapterProbe probe;
        bool deviceFails = false;
    };
    std::vector<Adapter> adapters;
    std::vector<uint32_t> opened, kept, dropped;

    bool describe(uint32_t index, D3D12AdapterInfo& out) override {
        // Returning false past the last index is how the walk learns where the list ends.
        if (index >= adapters.size()) return false;
        out = adapters[index].info;
        return true;
    }
    bool openCandidate(uint32_t index, D3D12AdapterProbe& out) override {
        // Logged before the failure check, so an adapter whose device cannot be made still counts
        // as opened.
        opened.push_back(index);
        if (adapters[index].deviceFails) return false;
        out = adapters[index].probe;
        return true;
    }
    void keepCandidate(uint32_t index) override { kept.push_back(index); }
    void dropCandidate(uint32_t index) override { dropped.push_back(index); }

    void add(std::string name, uint64_t memory, uint32_t flags = 0) {
        Adapter a;
        a.info.name = std::move(name);
        a.info.dedicatedVideoMemory = memory;
        a.info.flags = flags;
        adapters.push_back(a);
    }
};

TEST(D3D12Adapters, SoftwareAndRemoteOnlyGiveNothing) {
    FakeAdapters machine;
    machine.add("Basic Render Driver", 0, 0x2);
    // A full gigabyte does not save the remote adapter: the flags decide before memory is
    // compared.
    machine.add("Remote", 1 << 30, 0x1);
    EXPECT_TRUE(listD3D12AdapterNames(machine).empty());
    testing::internal::CaptureStderr();
    const D3D12AdapterChoice choice = chooseD3D12Adapter(machine, "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to create a D3D12 device with the required features.\n");
    EXPECT_FALSE(choice.chosen);
    // Both adapters are ruled out from their description alone, so no device is created for them.
    EXPECT_TRUE(machine.opened.empty());
}

TEST(D3D12Adapters, MoreMemoryWinsAndTiesKeepTheEarlier) {
    FakeAdapters machine;
    machine.add("Small", 256 << 20);
    machine.add("Big", 1ull << 32);
    // The largest memory of the four, to show that the software flag outranks it. It still takes
    // up index 2, which puts the twin at index 3.
    machine.add("Software", 1ull << 40, 0x2);
    machine.add("Big twin", 1ull << 32);
    EXPECT_EQ(listD3D12AdapterNames(machine), (std::vector<std::string>{"Small", "Big", "Big twin"}));
    const D3D12AdapterChoice choice = chooseD3D12Adapter(machine, "");
    ASSERT_TRUE(choice.chosen);
    EXPECT_EQ(choice.index, 1u);
    EXPECT_EQ(choice.info.name, "Big");
    // Small is kept first, then Big replaces it with 4 GiB against 256 MiB. The twin is opened
    // too, but equal memory is not more, so it is dropped. The last index kept is the choice.
    EXPECT_EQ(machine.kept, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(machine.dropped, (std::vector<uint32_t>{3}));
}

TEST(D3D12Adapters, PreferredNameStopsTheWalk) {
    FakeAdapters machine;
    machine.add("First", 8ull << 30);
    machine.add("Second", 1ull << 30);
    machine.add("Third", 16ull << 30);
    // Second has 1 GiB against First's 8 GiB, so it can win by name alone.
    const D3D12AdapterChoice choice = chooseD3D12Adapter(machine, "Second");
    ASSERT_TRUE(choice.chosen);
    EXPECT_EQ(choice.info.name, "Second");
    EXPECT_EQ(machine.opened, (std::vector<uint32_t>{0, 1})); // the third is never created
}

TEST(D3D12Adapters, FailedDevicesAndShaderModelProbes) {
    FakeAdapters machine;
    machine.add("No device", 4ull << 30);
    machine.adapters[0].deviceFails = true;
    machine.add("Probe fails", 4ull << 30);
    machine.adapters[1].probe.shaderModelResult = 0x80004005u;
    machine.add("Unknown model", 1ull << 30);
    machine.adapters[2].probe.shaderModelResult = 0x80070057u; // E_INVALIDARG keeps it
    // The third adapter has the least memory and wins because the other two fall out. Index 0 is
    // missing from the dropped list: its device was not made, so there is nothing to release.
    const D3D12AdapterChoice choice = chooseD3D12Adapter(machine, "");
    ASSERT_TRUE(choice.chosen);
    EXPECT_EQ(choice.index, 2u);
    // Shader model 6.0, the model given to an adapter whose query answered E_INVALIDARG.
    EXPECT_EQ(choice.probe.shaderModel, 0x60u);
    EXPECT_EQ(machine.dropped, (std::vector<uint32_t>{1}));
}

TEST(D3D12Adapters, CapabilitiesFromTheProbe) {
    D3D12AdapterProbe probe;
    // Exactly 512 MiB. The limit itself does not give preferHDR, while one byte more does, as the
    // last check of this group shows.
    RenderDeviceCapabilities caps = d3d12Capabilities(probe, 0x20000000ull);
    EXPECT_FALSE(caps.preferHDR);
    EXPECT_FALSE(caps.raytracing);
    EXPECT_FALSE(caps.raytracingStateUpdate);
    EXPECT_FALSE(caps.sampleLocations);
    EXPECT_FALSE(caps.resolveModes);
    EXPECT_FALSE(caps.uma);
    EXPECT_TRUE(caps.geometryShader);
    EXPECT_TRUE(caps.descriptorIndexing);
    EXPECT_TRUE(caps.presentWait);
    EXPECT_FALSE(caps.displayTiming);
    EXPECT_FALSE(caps.triangleFan);
    EXPECT_EQ(caps.maxTextureSize, 16384u);
    EXPECT_TRUE(d3d12Capabilities(probe, 0x20000001ull).preferHDR);

    // Tiers count only when their query succeeded.
    probe.raytracingTier = 11;
    probe.samplePositionsTier = 2;
    probe.uma = true;
    caps = d3d12Capabilities(probe, 0);
    EXPECT_FALSE(caps.raytracing);
    EXPECT_FALSE(caps.sampleLocations);
    EXPECT_FALSE(caps.uma);
    probe.options5Ok = probe.options2Ok = probe.architectureOk = true;
    // Tier 10 is raytracing tier 1.0 and 11 is tier 1.1. Updating state objects needs the latter,
    // so at 10 raytracing is on and the update is off.
    probe.raytracingTier = 10;
    probe.deviceInterface = 8;
    caps = d3d12Capabilities(probe, 0);
    EXPECT_TRUE(caps.raytracing);
    EXPECT_FALSE(caps.raytracingStateUpdate);
    EXPECT_TRUE(caps.sampleLocations);
    EXPECT_TRUE(caps.programmableSamplePositions);
    EXPECT_TRUE(caps.resolveModes);
    EXPECT_TRUE(caps.uma);
    EXPECT_TRUE(caps.gpuUploadHeap);
    probe.raytracingTier = 11;
    EXPECT_TRUE(d3d12Capabilities(probe, 0).raytracingStateUpdate);
}

TEST(D3D12Adapters, RaytracingNeedsTheDeviceInterfacesItCalls) {
    D3D12AdapterProbe probe;
    probe.options5Ok = true;
    probe.raytracingTier = 11; // the driver's tier alone is not enough
    // Raytracing starts at ID3D12Device5 and state object updates at ID3D12Device7, which
    // introduce the methods they call. Version 0 is the plain ID3D12Device.
    const struct {
        uint32_t deviceInterface;
        bool raytracing, stateUpdate;
    } cases[] = {{0, false, false}, {1, false, false}, {5, true, false}, {7, true, true}, {8, true, true}};
    for (const auto& c : cases) {
        probe.deviceInterface = c.deviceInterface;
        const RenderDeviceCapabilities caps = d3d12Capabilities(probe, 0);
        EXPECT_EQ(caps.raytracing, c.raytracing) << "ID3D12Device" << c.deviceInterface;
        EXPECT_EQ(caps.raytracingStateUpdate, c.stateUpdate) << "ID3D12Device" << c.deviceInterface;
    }
}

TEST(D3D12Adapters, DeviceCreationFallsBackStepByStep) {
    // E_NOINTERFACE and DXGI_ERROR_UNSUPPORTED, kept distinct so the last part can tell which
    // call's code was returned.
    const uint32_t noInterface = 0x80004002u, unsupported = 0x887A0004u;
    for (bool raytracingBuild : {false, true}) {
        const std::vector<uint32_t> interfaces = d3d12DeviceInterfaces(raytracingBuild);
        ASSERT_FALSE(interfaces.empty());
        EXPECT_EQ(interfaces.back(), 0u);
        // Sorted when read backwards means newest first, with plain ID3D12Device as the last
        // resort.
        EXPECT_TRUE(std::is_sorted(interfaces.rbegin(), interfaces.rend()));
    }
    // A runtime that offers only ID3D12Device: every newer one is asked first.
    std::vector<uint32_t> asked;
    D3D12DeviceAttempt attempt = makeNewestD3D12Device({8, 5, 1, 0}, [&](uint32_t version) {
        asked.push_back(version);
        return version == 0 ? 0u : noInterface;
    });
    EXPECT_TRUE(attempt.made);
    EXPECT_EQ(attempt.deviceInterface, 0u);
    EXPECT_EQ(asked, (std::vector<uint32_t>{8, 5, 1, 0}));
    // The newest one offered ends the walk.
    asked.clear();
    attempt = makeNewestD3D12Device({8, 5, 1, 0}, [&](uint32_t version) {
        asked.push_back(version);
        return version <= 5 ? 1u : noInterface; // S_FALSE counts as made
    });
    EXPECT_EQ(attempt.deviceInterface, 5u);
    EXPECT_EQ(asked, (std::vector<uint32_t>{8, 5}));
    // Nothing made: the last call's code is what the failure line names.
    attempt = makeNewestD3D12Device({1, 0}, [&](uint32_t version) { return version ? noInterface : unsupported; });
    EXPECT_FALSE(attempt.made);
    EXPECT_EQ(attempt.result, unsupported);
}

TEST(D3D12Adapters, SampleCountsNeedASucceedingQueryWithLevels) {
    std::vector<uint32_t> asked;
    const RenderSampleCounts counts = d3d12SampleCounts([&](uint32_t samples, uint32_t& levels) {
        asked.push_back(samples);
        // The mask uses the sample count itself as its bit. Here 1, 4 and 16 pass, 2, 32 and 64
        // fail their query, and 8 has no level, which leaves 0x15. A failed count does not stop
        // the later ones from being asked.
        levels = samples == 8 ? 0 : 1; // 8: succeeds with no quality level
        return samples != 2 && samples <= 16;
    });
    EXPECT_EQ(asked, (std::vector<uint32_t>{1, 2, 4, 8, 16, 32, 64}));
    EXPECT_EQ(counts, 0x1u | 0x4u | 0x10u);
}

} // namespace
