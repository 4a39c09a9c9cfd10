// Command lists over ID3D12GraphicsCommandList, queues, fences, the flip-model
// swap chain, framebuffers and timestamp query pools.
#include <cstring>

#include "d3d12_native.h"
#include "rhi/d3d12_native_access.h"
#include "rhi/unfit_requests.h"
#include "platform/native_handle.h"

namespace rhi {

namespace {

// Descriptor handles travel through the shared interfaces as plain 64-bit integers, so they are
// turned back into D3D12's handle type here, at the point of each native call.
D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle(uint64_t value) { return D3D12_CPU_DESCRIPTOR_HANDLE{static_cast<SIZE_T>(value)}; }
ID3D12Resource* asResource(void* resource) { return static_cast<ID3D12Resource*>(resource); }

// Scratch arrays that keep their capacity between calls, so recording and submitting rarely
// allocate. Each user clears its array before filling it, and D3D12 reads the contents during the
// call, so nothing in them has to survive it. Being thread-local, they let several threads record
// different lists without a lock.
thread_local std::vector<D3D12_RESOURCE_BARRIER> tNativeBarriers;
thread_local std::vector<D3D12_VERTEX_BUFFER_VIEW> tVertexViews;
thread_local std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> tTargets;
thread_local std::vector<ID3D12CommandList*> tSubmitted;

// The call interface over one D3D12 graphics command list and its allocator.
class NativeListCalls : public D3D12ListCalls {
public:
    // Takes over the caller's references to the allocator and the list; the destructor releases
    // both. The newer list interfaces are asked for once here, and a null pointer afterwards means
    // the runtime lacks them, which the methods that need them test before recording.
    NativeListCalls(D3D12Device& device, ID3D12CommandAllocator* allocator, ID3D12GraphicsCommandList* list)
        : device_(device), allocator_(allocator), list_(list) {
        if (FAILED(list_->QueryInterface(__uuidof(ID3D12GraphicsCommandList1), reinterpret_cast<void**>(&list1_)))) {
            list1_ = nullptr;
        }
#if defined(ZVK_D3D12_RAYTRACING)
        if (FAILED(list_->QueryInterface(__uuidof(ID3D12GraphicsCommandList4), reinterpret_cast<void**>(&list4_)))) {
            list4_ = nullptr;
        }
#endif
    }
    // The staging buffers, the list and the allocator must no longer be in use by the GPU when
    // this runs, because D3D12 does not keep objects alive for commands still executing.
    ~NativeListCalls() override {
        releaseStaging();
#if defined(ZVK_D3D12_RAYTRACING)
        releaseCom(list4_);
#endif
        releaseCom(list1_);
        releaseCom(list_);
        releaseCom(allocator_);
    }
    ID3D12GraphicsCommandList* list() const { return list_; }

    // Starts a new recording: the allocator's memory is reclaimed first, then the list is reopened
    // on it with no initial pipeline state. The list must be closed and its earlier submission
    // finished. On false the list is not open for recording, so nothing should be recorded into
    // it.
    bool reset() override {
        // The list's last submission has finished (its allocator could not
        // be reset otherwise): the staging its copies read is free.
        releaseStaging();
        HRESULT hr = allocator_->Reset();
        if (FAILED(hr)) {
            printD3D12Failure("Reset", hr);
            return false;
        }
        hr = list_->Reset(allocator_, nullptr);
        if (FAILED(hr)) {
            printD3D12Failure("Reset", hr);
            return false;
        }
        return true;
    }
    void close() override { list_->Close(); }
    // Translates the neutral barrier records into native ones and records them in a single call,
    // in the order given. A record whose type is not UAV is filled in as a transition of the whole
    // resource, so aliasing barriers cannot be expressed through this path.
    void resourceBarriers(const D3D12BarrierRecord* barriers, uint32_t count) override {
        tNativeBarriers.clear();
        for (uint32_t i = 0; i < count; i++) {
            D3D12_RESOURCE_BARRIER b{};
            b.Type = static_cast<D3D12_RESOURCE_BARRIER_TYPE>(barriers[i].type);
            // The native barrier holds its payload in a union, so the type decides which member
            // may be written. A UAV barrier names just a resource and ignores the before and after
            // states.
            if (barriers[i].type == d3d12::RESOURCE_BARRIER_TYPE_UAV) {
                b.UAV.pResource = asResource(barriers[i].resource);
            } else {
                b.Transition = {asResource(barriers[i].resource), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                                static_cast<D3D12_RESOURCE_STATES>(barriers[i].before),
                                static_cast<D3D12_RESOURCE_STATES>(barriers[i].after)};
            }
            tNativeBarriers.push_back(b);
        }
        list_->ResourceBarrier(count, tNativeBarriers.data());
    }
    void dispatch(uint32_t x, uint32_t y, uint32_t z) override { list_->Dispatch(x, y, z); }
    void dispatchRays(const D3D12DispatchRaysRecord& r) override {
#if defined(ZVK_D3D12_RAYTRACING)
        // Without the ray tracing list interface the dispatch is dropped silently, as are
        // setStateObject and buildStructure.
        if (!list4_) return;
        D3D12_DISPATCH_RAYS_DESC desc{};
        // The ray generation entry is one record, so it has an address and size but no stride; the
        // other three tables are arrays indexed by stride.
        desc.RayGenerationShaderRecord = {r.rayGenStart, r.rayGenSize};
        desc.MissShaderTable = {r.missStart, r.missSize, r.missStride};
        desc.HitGroupTable = {r.hitStart, r.hitSize, r.hitStride};
        desc.CallableShaderTable = {r.callableStart, r.callableSize, r.callableStride};
        desc.Width = r.width;
        desc.Height = r.height;
        desc.Depth = r.depth;
        list4_->DispatchRays(&desc);
#else
        (void)r;
#endif
    }
    void drawInstanced(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance) override {
        list_->DrawInstanced(vertexCount, instanceCount, firstVertex, firstInstance);
    }
    void drawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                              uint32_t firstInstance) override {
        list_->DrawIndexedInstanced(indexCount, instanceCount, firstIndex, baseVertex, firstInstance);
    }
    void setPipelineState(void* state) override { list_->SetPipelineState(static_cast<ID3D12PipelineState*>(state)); }
    void setStateObject(void* stateObject) override {
#if defined(ZVK_D3D12_RAYTRACING)
        if (list4_) list4_->SetPipelineState1(static_cast<ID3D12StateObject*>(stateObject));
#else
        (void)stateObject;
#endif
    }
    // Graphics and compute root arguments are separate state in D3D12, so the flag must match the
    // kind of work that follows. Changing to a different root signature invalidates the arguments
    // bound under the former one, so this has to come before the constants, tables and views it
    // describes.
    void setRootSignature(bool graphics, void* rootSignature) override {
        auto* signature = static_cast<ID3D12RootSignature*>(rootSignature);
        if (graphics) list_->SetGraphicsRootSignature(signature);
        else list_->SetComputeRootSignature(signature);
    }
    void setRoot32BitConstants(bool graphics, uint32_t rootIndex, uint32_t valueCount, const void* data,
                               uint32_t valueOffset) override {
        if (graphics) list_->SetGraphicsRoot32BitConstants(rootIndex, valueCount, data, valueOffset);
        else list_->SetComputeRoot32BitConstants(rootIndex, valueCount, data, valueOffset);
    }
    void setRootDescriptorTable(bool graphics, uint32_t rootIndex, uint64_t gpuHandle) override {
        const D3D12_GPU_DESCRIPTOR_HANDLE handle{gpuHandle};
        if (graphics) list_->SetGraphicsRootDescriptorTable(rootIndex, handle);
        else list_->SetComputeRootDescriptorTable(rootIndex, handle);
    }
    // Binds a buffer by its GPU address directly in the root signature, without a descriptor heap
    // entry. It serves the graphics side alone, and a type outside the three cases records
    // nothing.
    void setGraphicsRootView(RenderRootDescriptorType type, uint32_t rootIndex, uint64_t address) override {
        switch (type) {
        case RenderRootDescriptorType::CONSTANT_BUFFER: list_->SetGraphicsRootConstantBufferView(rootIndex, address); break;
        case RenderRootDescriptorType::SHADER_RESOURCE: list_->SetGraphicsRootShaderResourceView(rootIndex, address); break;
        case RenderRootDescriptorType::UNORDERED_ACCESS: list_->SetGraphicsRootUnorderedAccessView(rootIndex, address); break;
        default: break;
        }
    }
    // The address is passed by pointer so that null can mean unbind the index buffer, which leaves
    // an address value of zero distinct from no buffer at all.
    void setIndexBuffer(const uint64_t* address, uint32_t size, uint32_t format) override {
        if (!address) {
            list_->IASetIndexBuffer(nullptr);
            return;
        }
        const D3D12_INDEX_BUFFER_VIEW view{*address, size, static_cast<DXGI_FORMAT>(format)};
        list_->IASetIndexBuffer(&view);
    }
    void setVertexBuffers(uint32_t firstSlot, uint32_t count, const uint64_t* addresses, const uint32_t* sizes,
                          const uint32_t* strides) override {
        // A null address array clears the slots from firstSlot to firstSlot + count - 1; the sizes
        // and strides are not read in that case.
        if (!addresses) {
            list_->IASetVertexBuffers(firstSlot, count, nullptr);
            return;
        }
        tVertexViews.clear();
        for (uint32_t i = 0; i < count; i++) tVertexViews.push_back({addresses[i], sizes[i], strides[i]});
        list_->IASetVertexBuffers(firstSlot, count, tVertexViews.data());
    }
    void setViewports(const RenderViewport* viewports, uint32_t count) override {
        // The viewport array is handed over without conversion, so RenderViewport must keep the
        // field order and types of D3D12_VIEWPORT. The assertion stops the build when the sizes
        // differ, but reordered fields of equal size would pass it. The same holds for the other
        // reinterpreted structs below.
        static_assert(sizeof(RenderViewport) == sizeof(D3D12_VIEWPORT));
        list_->RSSetViewports(count, reinterpret_cast<const D3D12_VIEWPORT*>(viewports));
    }
    void setScissors(const RenderRect* rects, uint32_t count) override {
        static_assert(sizeof(RenderRect) == sizeof(D3D12_RECT));
        list_->RSSetScissorRects(count, reinterpret_cast<const D3D12_RECT*>(rects));
    }
    void setRenderTargets(const uint64_t* colorHandles, uint32_t colorCount, const uint64_t* depthHandle) override {
        tTargets.clear();
        for (uint32_t i = 0; i < colorCount; i++) tTargets.push_back(cpuHandle(colorHandles[i]));
        const D3D12_CPU_DESCRIPTOR_HANDLE depth = depthHandle ? cpuHandle(*depthHandle) : D3D12_CPU_DESCRIPTOR_HANDLE{};
        // FALSE says that the colour handles are an array of separate descriptors, not the start
        // of one contiguous range, so the targets may lie anywhere in their heap. A depth-only
        // pass has a count of zero and a null array; a pass without depth hands over a null depth
        // pointer.
        list_->OMSetRenderTargets(colorCount, colorCount ? tTargets.data() : nullptr, FALSE, depthHandle ? &depth : nullptr);
    }
    // A count of zero rectangles clears the whole view. The view's resource must already be in the
    // render target state, since no barrier is recorded here.
    void clearRenderTarget(uint64_t handle, const float color[4], const RenderRect* rects, uint32_t count) override {
        list_->ClearRenderTargetView(cpuHandle(handle), color, count, reinterpret_cast<const D3D12_RECT*>(rects));
    }
    void clearDepthStencil(uint64_t handle, uint32_t flags, float depth, uint8_t stencil, const RenderRect* rects,
                           uint32_t count) override {
        list_->ClearDepthStencilView(cpuHandle(handle), static_cast<D3D12_CLEAR_FLAGS>(flags), depth, stencil, count,
                                     reinterpret_cast<const D3D12_RECT*>(rects));
    }
    void copyBufferRegion(void* dst, uint64_t dstOffset, void* src, uint64_t srcOffset, uint64_t size) override {
        if (dst && src) list_->CopyBufferRegion(asResource(dst), dstOffset, asResource(src), srcOffset, size);
    }
    // Builds one side of a texture copy. The native struct keeps the placed footprint and the
    // subresource index in a union, so just the member chosen by the type is written: a footprint
    // describes texel rows laid out in a buffer, an index names a mip and slice of a texture.
    static D3D12_TEXTURE_COPY_LOCATION location(const D3D12CopyLocationRecord& r) {
        D3D12_TEXTURE_COPY_LOCATION out{};
        out.pResource = asResource(r.resource);
        out.Type = static_cast<D3D12_TEXTURE_COPY_TYPE>(r.type);
        if (r.type == d3d12::TEXTURE_COPY_TYPE_PLACED_FOOTPRINT) {
            out.PlacedFootprint.Offset = r.offset;
            out.PlacedFootprint.Footprint = {static_cast<DXGI_FORMAT>(r.format), r.width, r.height, r.depth, r.rowPitch};
        } else {
            out.SubresourceIndex = r.subresource;
        }
        return out;
    }
    // Records a copy between a buffer and a texture or between two textures, taking a detour
    // through a staging buffer when a footprint cannot be given to D3D12 as it stands. The staging
    // buffer keeps the same rows and slices and differs in offset and pitch alone, so the box and
    // the x, y, z position apply to it unchanged.
    void copyTextureRegion(const D3D12CopyLocationRecord& dst, uint32_t x, uint32_t y, uint32_t z,
                           const D3D12CopyLocationRecord& src, const RenderBox* box) override {
        if (!dst.resource || !src.resource) return;
        static_assert(sizeof(RenderBox) == sizeof(D3D12_BOX));
        const auto* d3dBox = reinterpret_cast<const D3D12_BOX*>(box);
        if (footprintNeedsStaging(src)) {
            // The rows are copied one by one to aligned rows of a staging
            // buffer, which the texture then reads.
            D3D12CopyLocationRecord staged = src;
            // When the staging buffer cannot be made, the whole copy is left out of the list;
            // stage has already printed why.
            if (!stage(staged)) return;
            copyRows(staged.resource, 0, staged.rowPitch, src.resource, src.offset, src.rowPitch, src);
            stagingBarrier(staged.resource);
            const D3D12_TEXTURE_COPY_LOCATION d = location(dst), s = location(staged);
            list_->CopyTextureRegion(&d, x, y, z, &s, d3dBox);
            return;
        }
        // The reverse of the upload path: the texture is written to the aligned staging rows
        // first, the barrier turns the staging buffer into a source, and then the rows are copied
        // to their real offset and pitch in the destination. The barrier has to sit between the
        // two copies because the second reads what the first wrote.
        if (footprintNeedsStaging(dst)) {
            D3D12CopyLocationRecord staged = dst;
            if (!stage(staged)) return;
            const D3D12_TEXTURE_COPY_LOCATION d = location(staged), s = location(src);
            list_->CopyTextureRegion(&d, x, y, z, &s, d3dBox);
            stagingBarrier(staged.resource);
            copyRows(dst.resource, dst.offset, dst.rowPitch, staged.resource, 0, staged.rowPitch, dst);
            return;
        }
        const D3D12_TEXTURE_COPY_LOCATION d = location(dst), s = location(src);
        list_->CopyTextureRegion(&d, x, y, z, &s, d3dBox);
    }
    void copyResource(void* dst, void* src) override {
        if (dst && src) list_->CopyResource(asResource(dst), asResource(src));
    }
    void resolveSubresource(void* dst, void* src, uint32_t format) override {
        if (dst && src) list_->ResolveSubresource(asResource(dst), 0, asResource(src), 0, static_cast<DXGI_FORMAT>(format));
    }
    // Needs the list's first extended interface and does nothing without it. Both sides use
    // subresource 0. The rectangle is passed on as it is, so null resolves the full source; the
    // cast drops const because the native call takes a non-const pointer.
    void resolveSubresourceRegion(void* dst, uint32_t x, uint32_t y, void* src, const RenderRect* rect, uint32_t format,
                                  uint32_t mode) override {
        if (!list1_ || !dst || !src) return;
        list1_->ResolveSubresourceRegion(asResource(dst), 0, x, y, asResource(src), 0,
                                         const_cast<D3D12_RECT*>(reinterpret_cast<const D3D12_RECT*>(rect)),
                                         static_cast<DXGI_FORMAT>(format), static_cast<D3D12_RESOLVE_MODE>(mode));
    }
    void buildStructure(const D3D12StructureBuildRecord& r) override {
#if defined(ZVK_D3D12_RAYTRACING)
        if (!list4_) return;
        D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC desc{};
        desc.DestAccelerationStructureData = r.destination;
        desc.Inputs.Type = static_cast<D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE>(r.type);
        desc.Inputs.Flags = static_cast<D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS>(r.flags);
        // The count means instances for a top-level structure and geometry descriptions for a
        // bottom-level one. The following branch fills the matching member of a union: a GPU
        // address for instances, a CPU pointer for geometries. With count 3 and the top-level
        // type, three instance records are read from r.instances when the GPU runs the build.
        desc.Inputs.NumDescs = r.count;
        desc.Inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
        if (r.type == d3d12::RAYTRACING_AS_TYPE_TOP_LEVEL) desc.Inputs.InstanceDescs = r.instances;
        else desc.Inputs.pGeometryDescs = static_cast<const D3D12_RAYTRACING_GEOMETRY_DESC*>(r.geometries);
        desc.ScratchAccelerationStructureData = r.scratch;
        list4_->BuildRaytracingAccelerationStructure(&desc, 0, nullptr);
#else
        (void)r;
#endif
    }
    void discardResource(void* resource) override {
        if (resource) list_->DiscardResource(asResource(resource), nullptr);
    }
    // A timestamp has no begin, so ending the query is what takes the time. The value is then
    // resolved to the readback buffer at eight bytes a query: index 3 lands at byte 24.
    // D3D12QueryPool sizes its buffer by the same rule, so the index must stay below the pool's
    // query count.
    void writeTimestamp(void* queryHeap, uint32_t index, void* readback) override {
        auto* heap = static_cast<ID3D12QueryHeap*>(queryHeap);
        list_->EndQuery(heap, D3D12_QUERY_TYPE_TIMESTAMP, index);
        list_->ResolveQueryData(heap, D3D12_QUERY_TYPE_TIMESTAMP, index, 1, asResource(readback), uint64_t(index) * 8);
    }
    void setSamplePositions(uint32_t samplesPerPixel, uint32_t pixelCount,
                            const RenderMultisamplingLocation* positions) override {
        if (!list1_) return;
        static_assert(sizeof(RenderMultisamplingLocation) == sizeof(D3D12_SAMPLE_POSITION));
        list1_->SetSamplePositions(samplesPerPixel, pixelCount,
                                   const_cast<D3D12_SAMPLE_POSITION*>(reinterpret_cast<const D3D12_SAMPLE_POSITION*>(positions)));
    }
    void setPrimitiveTopology(uint32_t topology) override {
        list_->IASetPrimitiveTopology(static_cast<D3D12_PRIMITIVE_TOPOLOGY>(topology));
    }
    void setStencilRef(uint32_t reference) override { list_->OMSetStencilRef(reference); }
    // Both heaps go in one call because SetDescriptorHeaps replaces the whole bound set; setting
    // them one after the other would leave just the last bound. Descriptor tables point into these
    // heaps, so they must be bound before a table is set.
    void setDescriptorHeaps() override {
        ID3D12DescriptorHeap* heaps[2] = {device_.viewHeap->heap, device_.samplerHeap->heap};
        if (heaps[0] && heaps[1]) list_->SetDescriptorHeaps(2, heaps);
    }

private:
    // Points `footprint` at a new staging buffer with the same rows at
    // D3D12's pitch; false after the failure's line.
    bool stage(D3D12CopyLocationRecord& footprint) {
        // Rounds the pitch up to the next multiple of the alignment, which leaves an already
        // aligned pitch unchanged. With D3D12's 256-byte alignment, a pitch of 300 gives (300 +
        // 255) / 256 = 2, and so 512.
        const uint32_t pitch = (footprint.rowPitch + kD3D12RowPitchAlignment - 1) / kD3D12RowPitchAlignment *
                               kD3D12RowPitchAlignment;
        D3D12_RESOURCE_DESC desc{};
        desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
        // Room is made for every row of every slice, not just the copied region, so a row sits at
        // the same row index in both buffers. A pitch of 512 with 64 rows and 2 slices takes 65536
        // bytes. The multiplication is widened to 64 bits first so that large textures do not
        // wrap.
        desc.Width = uint64_t(pitch) * footprint.rowCount * footprint.depth;
        desc.Height = 1;
        desc.DepthOrArraySize = 1;
        desc.MipLevels = 1;
        desc.SampleDesc = {1, 0};
        desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
        D3D12_HEAP_PROPERTIES properties{};
        properties.Type = D3D12_HEAP_TYPE_DEFAULT;
        ID3D12Resource* buffer = nullptr;
        const HRESULT hr = device_.device->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &desc,
                                                                   D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                                   __uuidof(ID3D12Resource),
                                                                   reinterpret_cast<void**>(&buffer));
        if (FAILED(hr)) {
            printD3D12Failure("CreateCommittedResource", hr);
            return false;
        }
        // The list holds the reference from here on. The copy runs long after this method returns,
        // so the buffer has to live until reset or the destructor, when the submission that reads
        // it is over.
        staging_.push_back(buffer);
        footprint.resource = buffer;
        footprint.offset = 0;
        footprint.rowPitch = pitch;
        return true;
    }
    // Copies the footprint's region row by row, each row at its place under
    // either pitch; bytes outside the region are not touched.
    void copyRows(void* dst, uint64_t dstOffset, uint32_t dstPitch, void* src, uint64_t srcOffset, uint32_t srcPitch,
                  const D3D12CopyLocationRecord& footprint) {
        for (uint32_t slice = footprint.regionFirstSlice; slice < footprint.regionFirstSlice + footprint.regionSlices; slice++) {
            for (uint32_t row = footprint.regionFirstRow; row < footprint.regionFirstRow + footprint.regionRows; row++) {
                const uint64_t line = uint64_t(slice) * footprint.rowCount + row;
                list_->CopyBufferRegion(asResource(dst), dstOffset + line * dstPitch + footprint.regionRowOffset,
                                        asResource(src), srcOffset + line * srcPitch + footprint.regionRowOffset,
                                        footprint.regionRowBytes);
            }
        }
    }
    // The staging buffer's first copy promoted it to a copy destination;
    // the second reads it.
    void stagingBarrier(void* staging) {
        D3D12_RESOURCE_BARRIER b{};
        b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
        b.Transition = {asResource(staging), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COPY_DEST,
                        D3D12_RESOURCE_STATE_COPY_SOURCE};
        list_->ResourceBarrier(1, &b);
    }
    // Emptying the vector along with the releases matters because the object is used again after a
    // reset; a pointer left behind would be released twice.
    void releaseStaging() {
        for (ID3D12Resource* buffer : staging_) buffer->Release();
        staging_.clear();
    }

    // The list keeps a reference to the device for its descriptor heaps and for making staging
    // buffers, so the device must outlive it.
    D3D12Device& device_;
    std::vector<ID3D12Resource*> staging_;
    ID3D12CommandAllocator* allocator_;
    ID3D12GraphicsCommandList* list_;
    ID3D12GraphicsCommandList1* list1_ = nullptr;
#if defined(ZVK_D3D12_RAYTRACING)
    ID3D12GraphicsCommandList4* list4_ = nullptr;
#endif
};

// A command list that owns its D3D12 calls.
class D3D12NativeCommandList : public D3D12CommandList {
public:
    // The base is constructed before owned_, so it receives the raw pointer while the argument
    // still owns the calls, and the move afterwards leaves that pointer valid. On destruction
    // owned_ goes first, so the base's destructor must not call through it. A null argument makes
    // a list with no native list behind it.
    D3D12NativeCommandList(std::unique_ptr<NativeListCalls> calls, uint32_t listType)
        : D3D12CommandList(calls.get(), listType), owned_(std::move(calls)) {}
    ID3D12CommandList* list() const { return owned_ ? owned_->list() : nullptr; }
    ID3D12GraphicsCommandList* graphicsList() const { return owned_ ? owned_->list() : nullptr; }

private:
    std::unique_ptr<NativeListCalls> owned_;
};

} // namespace

// Hands out the raw list so that code outside this layer can record into it. Such recording
// bypasses D3D12CommandList, so its notion of the state already recorded is dropped first. The
// result is null for a list of another kind or one whose creation failed, and the caller gets no
// reference of its own.
ID3D12GraphicsCommandList* d3d12NativeGraphicsList(RenderCommandList* list) {
    auto* native = dynamic_cast<D3D12NativeCommandList*>(list);
    if (native == nullptr) return nullptr;
    native->forgetRecordedState();
    return native->graphicsList();
}

// ---- Queues ----

D3D12CommandQueue::D3D12CommandQueue(D3D12Device& owner, RenderCommandListType queueType) : device(owner), type(queueType) {
    uint32_t listType = 0;
    if (!commandListType(type, listType)) return;
    D3D12_COMMAND_QUEUE_DESC desc{};
    desc.Type = static_cast<D3D12_COMMAND_LIST_TYPE>(listType);
    desc.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
    const HRESULT hr = device.device->CreateCommandQueue(&desc, __uuidof(ID3D12CommandQueue), reinterpret_cast<void**>(&queue));
    if (FAILED(hr)) {
        printD3D12Failure("CreateCommandQueue", hr);
        queue = nullptr;
    }
}

D3D12CommandQueue::~D3D12CommandQueue() { releaseCom(queue); }

// Returns an object even on failure; the list then has no native calls and submitCommandLists
// skips it. An allocator is made for each list, so resetting one list never disturbs the commands
// of another.
std::unique_ptr<RenderCommandList> D3D12CommandQueue::createCommandList() {
    uint32_t listType = 0;
    if (!commandListType(type, listType)) return std::make_unique<D3D12NativeCommandList>(nullptr, 0);
    const auto d3dType = static_cast<D3D12_COMMAND_LIST_TYPE>(listType);
    ID3D12CommandAllocator* allocator = nullptr;
    HRESULT hr = device.device->CreateCommandAllocator(d3dType, __uuidof(ID3D12CommandAllocator),
                                                       reinterpret_cast<void**>(&allocator));
    if (FAILED(hr)) {
        printD3D12Failure("CreateCommandAllocator", hr);
        return std::make_unique<D3D12NativeCommandList>(nullptr, listType);
    }
    ID3D12GraphicsCommandList* list = nullptr;
    hr = device.device->CreateCommandList(0, d3dType, allocator, nullptr, __uuidof(ID3D12GraphicsCommandList),
                                          reinterpret_cast<void**>(&list));
    if (FAILED(hr)) {
        printD3D12Failure("CreateCommandList", hr);
        // No NativeListCalls exists yet to own the allocator, so it has to be released by hand on
        // this path.
        allocator->Release();
        return std::make_unique<D3D12NativeCommandList>(nullptr, listType);
    }
    // D3D12 creates a list open for recording, while NativeListCalls::reset needs a closed one.
    // Closing it now makes the first recording start the same way as later ones.
    list->Close();
    return std::make_unique<D3D12NativeCommandList>(std::make_unique<NativeListCalls>(device, allocator, list), listType);
}

// Queues the work in a fixed order: waits, then the lists, then the semaphore signals, then the
// fence. A D3D12 queue runs these operations in sequence, so the signals are reached after the
// lists have finished. The objects are cast without a check and must come from this back end.
void D3D12CommandQueue::submitCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                           RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                                           RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                                           RenderCommandFence* signalFence) {
    if (!queue) {
        std::fputs("The queue has no D3D12 queue; nothing is submitted.\n", stderr);
        return;
    }
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        auto* s = static_cast<D3D12CommandSemaphore*>(waitSemaphores[i]);
        // This wait is made by the GPU queue and does not block the calling thread. It waits for
        // the latest value the semaphore was given, so the submission that signals it should be
        // issued first for the pair to stay in step.
        if (s && s->fence) queue->Wait(s->fence, s->values.last);
    }
    tSubmitted.clear();
    for (uint32_t i = 0; i < commandListCount; i++) {
        const auto* list = static_cast<const D3D12NativeCommandList*>(commandLists[i]);
        if (list && list->list()) tSubmitted.push_back(list->list());
    }
    // A submission without usable lists skips this call but still performs its waits and signals,
    // so a thread waiting on the fence is not left hanging.
    if (!tSubmitted.empty()) queue->ExecuteCommandLists(static_cast<UINT>(tSubmitted.size()), tSubmitted.data());
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        auto* s = static_cast<D3D12CommandSemaphore*>(signalSemaphores[i]);
        if (s && s->fence) queue->Signal(s->fence, s->values.signal());
    }
    auto* fence = static_cast<D3D12CommandFence*>(signalFence);
    // Each signal takes a fresh value from the fence's own counter; waitForFence later asks the
    // same counter which value to wait for.
    if (fence && fence->fence) queue->Signal(fence->fence, fence->values.signal());
}

void D3D12CommandQueue::waitForFence(RenderCommandFence* signalFence) {
    auto* fence = static_cast<D3D12CommandFence*>(signalFence);
    if (!fence || !fence->fence) return;
    // Only a value signalled since the last wait is waited for; a null event
    // makes the fence block this thread until the value is reached.
    const uint64_t target = fence->values.waitTarget();
    // A target of zero means nothing is outstanding, and a fence that has already reached its
    // target needs no wait. After device removal the completed value reads as the largest 64-bit
    // number, so the test also returns then instead of blocking.
    if (target == 0 || fence->fence->GetCompletedValue() >= target) return;
    const HRESULT hr = fence->fence->SetEventOnCompletion(target, nullptr);
    if (FAILED(hr)) printD3D12Failure("SetEventOnCompletion", hr);
}

D3D12NativeFence::D3D12NativeFence(D3D12Device& device, uint64_t initialValue) {
    const HRESULT hr = device.device->CreateFence(initialValue, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence),
                                                  reinterpret_cast<void**>(&fence));
    if (FAILED(hr)) {
        printD3D12Failure("CreateFence", hr);
        fence = nullptr;
    }
}

D3D12NativeFence::~D3D12NativeFence() { releaseCom(fence); }

D3D12CommandFence::D3D12CommandFence(D3D12Device& device) : D3D12NativeFence(device, 0) {
    if (fence == nullptr) values.next = 0;
}

// The semaphore's fence starts at the values' own last value.
D3D12CommandSemaphore::D3D12CommandSemaphore(D3D12Device& device)
    : D3D12NativeFence(device, D3D12SemaphoreValues{}.last) {}

// ---- Swap chain ----

namespace {
class DxgiSwapChainCalls : public D3D12SwapChainCalls {
public:
    // Takes over the caller's reference to the chain and fetches the waitable handle once. The
    // window stays the caller's; it is kept for asking its client size.
    DxgiSwapChainCalls(D3D12Device& device, IDXGISwapChain3* chain, void* window)
        : device_(device), chain_(chain), window_(window), waitable_(chain->GetFrameLatencyWaitableObject()) {}
    ~DxgiSwapChainCalls() override {
        // The waitable object belongs to the swap chain; it is closed here,
        // while its chain still stands.
        platform::native::close(waitable_);
        releaseCom(chain_);
    }

    bool clientSize(uint32_t& width, uint32_t& height) override {
        return platform::native::client_size(window_, width, height);
    }
    // DXGI's result is returned as its raw bits so that the shared swap chain code needs no
    // Windows types; reportLost casts such a code back to an HRESULT.
    uint32_t present(uint32_t syncInterval, uint32_t flags) override {
        return static_cast<uint32_t>(chain_->Present(syncInterval, flags));
    }
    uint32_t resizeBuffers(uint32_t flags) override {
        // Zero for the count and unknown for the format keep what the chain has, and zero width
        // and height take the window's current client size. DXGI refuses to resize while
        // references to the back buffers remain, so each one from buffer must first go through
        // releaseBuffer. The flags must agree with those given at creation.
        return static_cast<uint32_t>(chain_->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, flags));
    }
    // GetBuffer adds a reference that passes to the caller, to be given back through
    // releaseBuffer. Null means the buffer could not be had.
    void* buffer(uint32_t index) override {
        ID3D12Resource* resource = nullptr;
        const HRESULT hr = chain_->GetBuffer(index, __uuidof(ID3D12Resource), reinterpret_cast<void**>(&resource));
        if (FAILED(hr)) {
            printD3D12Failure("GetBuffer", hr);
            return nullptr;
        }
        return resource;
    }
    void releaseBuffer(void* resource) override { static_cast<ID3D12Resource*>(resource)->Release(); }
    uint32_t currentBackBufferIndex() override { return chain_->GetCurrentBackBufferIndex(); }
    void waitForFrameLatency() override {
        if (waitable_) platform::native::wait(waitable_);
    }
    void reportLost(uint32_t code) override { device_.reportLost(static_cast<HRESULT>(code)); }

private:
    D3D12Device& device_;
    IDXGISwapChain3* chain_;
    void* window_;
    void* waitable_;
};

// The DXGI swap chain for the window, or null after the failure's line.
std::unique_ptr<DxgiSwapChainCalls> createDxgiSwapChain(D3D12CommandQueue& queue, const RenderSwapChainSpec& spec,
                                                        uint32_t flags) {
    IDXGIFactory4* factory = queue.device.renderInterface.factory;
    if (!queue.queue || !factory) return nullptr;
    uint32_t width = 0, height = 0;
    // The sizes start at zero, so if the client size cannot be read DXGI takes the size from the
    // window itself.
    platform::native::client_size(spec.window, width, height);
    DXGI_SWAP_CHAIN_DESC1 desc{};
    desc.Width = width;
    desc.Height = height;
    desc.Format = static_cast<DXGI_FORMAT>(toDxgiFormat(spec.format));
    // Flip-model chains do not accept multisampled buffers, so the sample count is one;
    // multisampled rendering has to be resolved into the back buffer.
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = spec.textureCount;
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
    desc.Flags = flags;
    // The shell hands the back end the window's native handle.
    const auto window = static_cast<HWND>(spec.window);
    IDXGISwapChain1* chain1 = nullptr;
    // For Direct3D 12, DXGI takes the command queue here and not the device, because presents are
    // ordered with that queue's work.
    HRESULT hr = factory->CreateSwapChainForHwnd(queue.queue, window, &desc, nullptr, nullptr, &chain1);
    if (FAILED(hr)) {
        printD3D12Failure("CreateSwapChainForHwnd", hr);
        return nullptr;
    }
    IDXGISwapChain3* chain = nullptr;
    hr = chain1->QueryInterface(__uuidof(IDXGISwapChain3), reinterpret_cast<void**>(&chain));
    // The query gave the newer interface a reference of its own, so the first one is released
    // whether or not the query succeeded.
    chain1->Release();
    if (FAILED(hr)) {
        printD3D12Failure("QueryInterface", hr);
        return nullptr;
    }
    // Stops DXGI from switching to exclusive full screen on Alt+Enter, which leaves window mode
    // changes to the application.
    hr = factory->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER);
    if (FAILED(hr)) {
        printD3D12Failure("MakeWindowAssociation", hr);
        chain->Release();
        return nullptr;
    }
    // The latency is set before DxgiSwapChainCalls fetches the waitable handle, so the first wait
    // already follows the requested number of frames.
    chain->SetMaximumFrameLatency(spec.maxFrameLatency);
    return std::make_unique<DxgiSwapChainCalls>(queue.device, chain, spec.window);
}

// Makes one texture object for each back buffer with the chain's format but a null resource, since
// the real resources belong to DXGI and are obtained through DxgiSwapChainCalls::buffer. No device
// memory is requested for them here.
std::vector<std::unique_ptr<D3D12TextureBase>> swapChainTextures(D3D12Device& device, const RenderSwapChainSpec& spec) {
    std::vector<std::unique_ptr<D3D12TextureBase>> textures;
    for (uint32_t i = 0; i < spec.textureCount; i++) {
        RenderTextureSpec textureSpec;
        textureSpec.dimension = RenderTextureDimension::TEXTURE_2D;
        textureSpec.depth = 1;
        textureSpec.mipLevels = 1;
        textureSpec.arraySize = 1;
        textureSpec.format = spec.format;
        textureSpec.flags = RenderTextureFlag::RENDER_TARGET;
        textures.push_back(std::make_unique<D3D12Texture>(device, textureSpec, static_cast<ID3D12Resource*>(nullptr)));
    }
    return textures;
}

// The DXGI calls live in a base of their own so that they are made before
// the swap chain and outlast it.
struct DxgiCallsHolder {
    std::unique_ptr<DxgiSwapChainCalls> calls;
};

class D3D12DxgiSwapChain : private DxgiCallsHolder, public D3D12SwapChain {
public:
    // If the DXGI chain cannot be made, the base receives null calls and the object is still
    // constructed, with its textures in place.
    D3D12DxgiSwapChain(D3D12CommandQueue& queue, const RenderSwapChainSpec& spec, uint32_t flags)
        : DxgiCallsHolder{createDxgiSwapChain(queue, spec, flags)},
          D3D12SwapChain(spec, flags, DxgiCallsHolder::calls.get(), swapChainTextures(queue.device, spec)) {}
};
} // namespace

// Null is returned just for a spec that is refused up front. A failure inside DXGI still gives a
// swap chain object, one without calls behind it, so a non-null result does not prove that a
// native chain exists.
std::unique_ptr<RenderSwapChain> D3D12CommandQueue::createSwapChain(const RenderSwapChainSpec& spec) {
    if (refuseUnfitSwapChainSpec(spec)) return nullptr;
    return std::make_unique<D3D12DxgiSwapChain>(*this, spec, swapChainFlags(device.renderInterface.tearingSupported));
}

// ---- Framebuffers ----

namespace {
// Colour slot i's view (null when the slot names a texture) and texture
// (null when the slot is empty).
const D3D12Texture* colorAttachmentAt(const RenderFramebufferSpec& spec, uint32_t i, const D3D12TextureView*& view) {
    // A view takes precedence over a texture given for the same slot, and the texture returned is
    // then the one the view was made on. View is written in either case, so the caller can tell
    // which kind it got.
    view = spec.colorAttachmentViews ? static_cast<const D3D12TextureView*>(spec.colorAttachmentViews[i]) : nullptr;
    if (view) return &view->texture;
    return spec.colorAttachments ? static_cast<const D3D12Texture*>(spec.colorAttachments[i]) : nullptr;
}

} // namespace

namespace {
// Lets the shared request and size checks read the specs behind this back end's objects through
// the abstract interface. Null objects give null specs, and the unchecked casts require that the
// objects were created by this back end.
struct D3D12Specs final : CreationSpecs {
    const RenderTextureSpec* texture(const RenderTexture* texture) const override {
        return texture ? &static_cast<const D3D12TextureBase*>(texture)->spec : nullptr;
    }
    const RenderTextureSpec* viewTexture(const RenderTextureView* view) const override {
        return view ? &static_cast<const D3D12TextureView*>(view)->texture.spec : nullptr;
    }
    const RenderTextureViewSpec* view(const RenderTextureView* view) const override {
        return view ? &static_cast<const D3D12TextureView*>(view)->spec : nullptr;
    }
    const RenderBufferSpec* buffer(const RenderBuffer* buffer) const override {
        return buffer ? &static_cast<const D3D12BufferBase*>(buffer)->spec : nullptr;
    }
};
} // namespace

const CreationSpecs& d3d12CreationSpecs() {
    // One stateless instance serves all callers. It is built on first use, which the language
    // makes thread-safe, and the returned reference stays valid until the program ends.
    static const D3D12Specs specs;
    return specs;
}

// Writes a descriptor for each colour attachment and then for depth, recording heap indices as it
// goes. It is all or nothing: the first failure sets failed, skips the remaining attachments, and
// at the end gives back the descriptors already taken. The attachments are kept as plain pointers,
// so their textures must outlive the framebuffer.
D3D12Framebuffer::D3D12Framebuffer(D3D12Device& owner, const RenderFramebufferSpec& spec) : device(owner) {
    for (uint32_t i = 0; i < spec.colorAttachmentsCount; i++) {
        const D3D12TextureView* view = nullptr;
        const D3D12Texture* texture = colorAttachmentAt(spec, i, view);
        // A slot left without a view would still name whatever view was
        // written there last, another texture's or a freed one's.
        if (!texture->resource()) {
            failed = true;
            break;
        }
        const uint32_t index = device.colorTargetHeap->allocate(1);
        // A full heap ends the loop with the earlier slots still held; releaseTargets returns them
        // after the extent has been computed.
        if (index == kNoDescriptorRun) {
            std::fputs("Allocator was unable to find free space for the framebuffer's target.\n", stderr);
            failed = true;
            break;
        }
        const D3D12TargetViewRecord r = colorTargetView(texture->spec, view ? &view->spec : nullptr);
        D3D12_RENDER_TARGET_VIEW_DESC desc{};
        desc.Format = static_cast<DXGI_FORMAT>(r.format);
        desc.ViewDimension = static_cast<D3D12_RTV_DIMENSION>(r.dimension);
        // Each dimension has its own union member, and array forms add a first slice and a slice
        // count. Plain 2D multisampled targets need no fields, so they fall to the default. For
        // example, mip 2 of an array view starting at slice 4 with 1 slice becomes {2, 4, 1, 0},
        // the last being the plane.
        switch (r.dimension) {
        case d3d12::RTV_DIMENSION_TEXTURE1D: desc.Texture1D = {r.mipSlice}; break;
        case d3d12::RTV_DIMENSION_TEXTURE1DARRAY: desc.Texture1DArray = {r.mipSlice, r.firstSlice, r.sliceCount}; break;
        case d3d12::RTV_DIMENSION_TEXTURE2D: desc.Texture2D = {r.mipSlice, 0}; break;
        case d3d12::RTV_DIMENSION_TEXTURE2DARRAY: desc.Texture2DArray = {r.mipSlice, r.firstSlice, r.sliceCount, 0}; break;
        case d3d12::RTV_DIMENSION_TEXTURE2DMSARRAY: desc.Texture2DMSArray = {r.firstSlice, r.sliceCount}; break;
        // For a volume texture, the 0 and 1 select the first depth slice of the mip and no more.
        case d3d12::RTV_DIMENSION_TEXTURE3D: desc.Texture3D = {r.mipSlice, 0, 1}; break;
        default: break;
        }
        const uint64_t handle = device.colorTargetHeap->cpuHandleAt(index);
        device.device->CreateRenderTargetView(texture->resource(), &desc, cpuHandle(handle));
        // The mip level comes from the first colour attachment, so this test must run before the
        // push below makes the vector non-empty. A slot given as a texture counts as level 0.
        if (colorTargets.empty()) sizeLevel = view ? view->spec.mipSlice : 0;
        colorTargets.push_back(texture);
        colorHandles.push_back(handle);
        colorHeapIndices.push_back(index);
    }
    const auto* depthView = static_cast<const D3D12TextureView*>(spec.depthAttachmentView);
    const auto* depth = depthView ? &depthView->texture : static_cast<const D3D12Texture*>(spec.depthAttachment);
    if (depth && !depth->resource()) failed = true;
    // Depth is not attempted after a colour failure, since the framebuffer would be torn down
    // anyway.
    if (depth && !failed) {
        const uint32_t index = device.depthTargetHeap->allocate(1);
        if (index == kNoDescriptorRun) {
            std::fputs("Allocator was unable to find free space for the framebuffer's target.\n", stderr);
            failed = true;
        } else {
            const D3D12TargetViewRecord r =
                depthTargetView(depth->spec, depthView ? &depthView->spec : nullptr, spec.depthAttachmentReadOnly);
            D3D12_DEPTH_STENCIL_VIEW_DESC desc{};
            desc.Format = static_cast<DXGI_FORMAT>(r.format);
            desc.ViewDimension = static_cast<D3D12_DSV_DIMENSION>(r.dimension);
            desc.Flags = static_cast<D3D12_DSV_FLAGS>(r.flags);
            switch (r.dimension) {
            case d3d12::DSV_DIMENSION_TEXTURE1D: desc.Texture1D = {r.mipSlice}; break;
            case d3d12::DSV_DIMENSION_TEXTURE1DARRAY: desc.Texture1DArray = {r.mipSlice, r.firstSlice, r.sliceCount}; break;
            case d3d12::DSV_DIMENSION_TEXTURE2D: desc.Texture2D = {r.mipSlice}; break;
            case d3d12::DSV_DIMENSION_TEXTURE2DARRAY: desc.Texture2DArray = {r.mipSlice, r.firstSlice, r.sliceCount}; break;
            case d3d12::DSV_DIMENSION_TEXTURE2DMSARRAY: desc.Texture2DMSArray = {r.firstSlice, r.sliceCount}; break;
            default: break;
            }
            depthHandle = device.depthTargetHeap->cpuHandleAt(index);
            depthHeapIndex = index;
            depthTarget = depth;
            // Depth decides the level just when there are no colour attachments; otherwise the
            // first colour slot has already set it.
            if (colorTargets.empty()) sizeLevel = depthView ? depthView->spec.mipSlice : 0;
            device.device->CreateDepthStencilView(depth->resource(), &desc, cpuHandle(depthHandle));
        }
    }
    // The smallest attachment's size, where Direct3D 12 draws.
    framebufferExtent(spec, d3d12CreationSpecs(), frameWidth, frameHeight);
    if (failed) {
        std::fputs("A target of the framebuffer could not be made; the framebuffer draws nothing.\n", stderr);
        releaseTargets();
    }
}

// Frees the descriptor slots and puts the members back to their empty values. The constructor
// calls it on failure and the destructor calls it again, so the reset is needed: indices left
// behind would be freed twice, perhaps after another framebuffer had taken them. The textures
// themselves are not released.
void D3D12Framebuffer::releaseTargets() {
    for (uint32_t index : colorHeapIndices) device.colorTargetHeap->free(index, 1);
    if (depthHeapIndex != kNoDescriptorRun) device.depthTargetHeap->free(depthHeapIndex, 1);
    colorTargets.clear();
    colorHandles.clear();
    colorHeapIndices.clear();
    depthTarget = nullptr;
    depthHandle = 0;
    depthHeapIndex = kNoDescriptorRun;
}

D3D12Framebuffer::~D3D12Framebuffer() { releaseTargets(); }

// ---- Query pools ----

D3D12QueryPool::D3D12QueryPool(D3D12Device& owner, uint32_t queryCount) : device(owner) {
    D3D12_QUERY_HEAP_DESC desc{};
    desc.Type = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
    desc.Count = queryCount;
    ID3D12QueryHeap* heap = nullptr;
    const HRESULT hr = device.device->CreateQueryHeap(&desc, __uuidof(ID3D12QueryHeap), reinterpret_cast<void**>(&heap));
    if (FAILED(hr)) {
        printD3D12Failure("CreateQueryHeap", hr);
        return;
    }
    native = heap;
    RenderBufferSpec spec;
    spec.size = uint64_t(queryCount) * 8;
    spec.heapType = RenderHeapType::READBACK;
    readbackBuffer = device.createBuffer(spec);
    // A borrowed pointer to the buffer that readbackBuffer owns, in its back-end type; it must not
    // be used once that owner has been reset.
    readback = static_cast<D3D12BufferBase*>(readbackBuffer.get());
    results.assign(queryCount, 0);
}

D3D12QueryPool::~D3D12QueryPool() {
    readbackBuffer.reset();
    if (native) static_cast<ID3D12QueryHeap*>(native)->Release();
}

// Copies the resolved ticks out of the readback buffer and converts them to nanoseconds in place.
// The GPU must have finished the list that wrote the timestamps, since there is no wait here. Each
// call starts from the raw ticks again, so reading twice does not convert a value twice.
void D3D12QueryPool::readResults() {
    if (!native || !readbackBuffer || results.empty()) return;
    const void* data = readbackBuffer->mapMemory(0, nullptr);
    if (!data) return;
    std::memcpy(results.data(), data, results.size() * sizeof(uint64_t));
    readbackBuffer->unmapMemory(0, nullptr);
    // The frequency is in ticks per second: at 10,000,000 a tick lasts 100 nanoseconds, so 25
    // ticks are 2500.
    for (uint64_t& value : results) value = ticksToNanoseconds(value, device.timestampFrequency);
}

} // namespace rhi
