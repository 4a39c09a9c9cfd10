#pragma once
// Recordings that both back ends' suites make through the interface alone,
// so that the two suites check the same commands.
#include <cstdint>

#include "rhi/render_interface.h"

namespace rhi_test {

// The fill shader over `count` values of `data` (a multiple of its 64-wide
// groups), starting from 7, then the whole buffer copied into `readback`.
// The shader's layout has the set at 0 and the two constants (first value,
// count) in its first push-constant range.
inline void recordFillDispatch(rhi::RenderCommandList& list, const rhi::RenderPipeline* pipeline,
                               const rhi::RenderPipelineLayout* layout, rhi::RenderDescriptorSet* set,
                               rhi::RenderBuffer* data, const rhi::RenderBuffer* readback, uint32_t count) {
    const rhi::RenderBufferBarrier toCompute{data, rhi::RenderBufferAccess::WRITE};
    list.insertBarriers(rhi::RenderBarrierStage::COMPUTE, &toCompute, 1, nullptr, 0);
    list.bindPipeline(pipeline);
    list.bindComputeLayout(layout);
    list.bindComputeDescriptorSet(set, 0);
    const uint32_t constants[2] = {7, count};
    list.pushComputeConstants(0, constants);
    list.dispatch(count / 64, 1, 1);
    const rhi::RenderBufferBarrier toCopy{data, rhi::RenderBufferAccess::READ};
    list.insertBarriers(rhi::RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
    list.copyWholeBuffer(readback, data);
}

// Three copies that move nothing, from 256-byte buffers into a 4x4 R8G8B8A8
// texture: a buffer range of no bytes, a texture region of an empty box and
// a footprint of no rows. A back end refuses each with one line.
constexpr int kEmptyCopies = 3;
inline void recordEmptyCopies(rhi::RenderCommandList& list, rhi::RenderBuffer* readback, rhi::RenderBuffer* upload,
                              rhi::RenderTexture* texture) {
    using rhi::RenderTextureCopyLocation;
    list.copyBufferRange(rhi::RenderBufferReference(readback), rhi::RenderBufferReference(upload), 0);
    const rhi::RenderTextureBarrier toDest{texture, rhi::RenderTextureLayout::COPY_DEST};
    list.insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
    const rhi::RenderBox nothing{0, 0, 0, 0, 4, 1};
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture),
                           RenderTextureCopyLocation::PlacedFootprint(upload, rhi::RenderFormat::R8G8B8A8_UNORM, 4, 4, 1, 64),
                           0, 0, 0, &nothing);
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture),
                           RenderTextureCopyLocation::PlacedFootprint(upload, rhi::RenderFormat::R8G8B8A8_UNORM, 4, 0, 1, 64));
}

} // namespace rhi_test
