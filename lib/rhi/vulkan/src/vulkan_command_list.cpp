// Command lists. The abstract list has no render-pass operations: the bound
// framebuffer's pass opens lazily at the first draw or attachment clear and
// closes before barriers, copies, a framebuffer change and the end.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rhi/empty_requests.h"
#include "rhi/format.h"
#include "rhi/unfit_requests.h"
#include "rhi/vulkan_backend.h"

namespace rhi {

namespace {

// Width, height and depth each go through mipSize, so a volume's extent follows its level on all
// three axes. Both the whole-texture copy and the edge clipping of extentInside start from this
// size.
VkExtent3D mipExtent(const RenderTextureSpec& spec, uint32_t level) {
    return {mipSize(spec.width, level), mipSize(spec.height, level), mipSize(spec.depth, level)};
}

// Reads the layout kept on the texture, which insertBarriers changes as it records rather than
// when the GPU gets there. A copy therefore has to be recorded after the barrier that prepares its
// textures, and lists sharing a texture must execute in the order they were recorded.
VkImageLayout layoutOf(const VulkanTexture* texture) { return toVulkanImageLayout(texture->textureLayout); }

// The refused-set lists of the three bind points.
constexpr uint32_t kGraphicsPoint = 0, kComputePoint = 1, kRaytracingPoint = 2;
// Whatever is neither graphics nor compute counts as ray tracing. The result indexes refusedSets,
// so it has to stay within 0 to 2.
uint32_t pointOf(VkPipelineBindPoint bindPoint) {
    return bindPoint == VK_PIPELINE_BIND_POINT_GRAPHICS ? kGraphicsPoint
           : bindPoint == VK_PIPELINE_BIND_POINT_COMPUTE ? kComputePoint
                                                         : kRaytracingPoint;
}

// Hands the shared copy checks a view of one side without Vulkan types. A null texture or buffer
// leaves its field at the default of CopyTarget. The texture's spec is borrowed, not copied, so
// the result is good only while the texture lives.
CopyTarget copyTarget(const RenderTextureCopyLocation& location) {
    CopyTarget target;
    if (location.texture != nullptr) target.texture = &static_cast<const VulkanTexture*>(location.texture)->spec;
    if (location.buffer != nullptr) target.bufferBytes = static_cast<const VulkanBuffer*>(location.buffer)->spec.size;
    return target;
}

// Where texel (x, y, z) of a footprint lies in its buffer; the check made
// (x, y) whole blocks for a compressed format.
uint64_t footprintTexelOffset(const RenderTextureCopyPlacedFootprint& footprint, uint32_t x, uint32_t y, uint32_t z) {
    // Positions are worked out in blocks. Take a compressed format with 8-byte blocks and a
    // footprint 256 by 256 at offset 0: the pitch is 64 blocks or 512 bytes, and texel (8, 4, 0)
    // lies one row down and two blocks in, at 512 + 16 = 528. An uncompressed format has blocks of
    // one texel, so the same lines give the ordinary row and column sum.
    const uint32_t block = formatIsBlockCompressed(footprint.format) ? 4 : 1;
    const uint64_t texel = formatBlockBytes(footprint.format);
    // Widened to 64 bits before the addition and the products, so that a large footprint does not
    // wrap at 32 bits. The division rounds up: a row of 10 compressed texels takes 3 blocks, not
    // 2.
    const uint64_t pitch = texel * ((uint64_t(footprint.rowWidth) + block - 1) / block);
    const uint64_t rowsPerSlice = (uint64_t(footprint.height) + block - 1) / block;
    // A slice is as long as its whole block rows, so z steps over rowsPerSlice rows before y adds
    // its own. The integer divisions of x and y drop any remainder within a block, hence the need
    // for whole-block positions.
    return footprint.offset + (uint64_t(z) * rowsPerSlice + y / block) * pitch + texel * (x / block);
}

// The rows of a footprint as Vulkan counts them: in texels, whole blocks.
void describeFootprintRows(const RenderTextureCopyPlacedFootprint& footprint, VkBufferImageCopy& region) {
    const bool compressed = formatIsBlockCompressed(footprint.format);
    // Vulkan wants these lengths to be multiples of the block size: a width of 10 becomes 12, and
    // 12 stays 12. The rounding must agree with the block counts of footprintTexelOffset, or the
    // first texel would be found by one pitch and the following rows by another.
    region.bufferRowLength = compressed ? (footprint.rowWidth + 3) & ~3u : footprint.rowWidth;
    region.bufferImageHeight = compressed ? (footprint.height + 3) & ~3u : footprint.height;
}

// A compressed copy's extent counts whole blocks; at the subresource's edge
// Vulkan takes only the texels the level has.
VkExtent3D extentInside(const CopyRegion& copied, const RenderTextureSpec& spec, uint32_t mip, VkOffset3D offset) {
    // The level's own size is the bound, not that of level 0. Depth is passed through as copied,
    // since blocks are flat and only width and height can overhang the level.
    const VkExtent3D level = mipExtent(spec, mip);
    // Takes the smaller of the wanted size and what is left of the level after the offset. In a
    // level 10 texels wide, a 4-texel block at 8 gives 2, and a copy of 12 from 0 gives 10. The
    // inner minimum keeps an offset beyond the level from wrapping the unsigned subtraction: the
    // result is then 0.
    auto fit = [](uint32_t size, uint32_t levelSize, int32_t at) { return std::min(size, levelSize - std::min(levelSize, uint32_t(at))); };
    return {fit(copied.width, level.width, offset.x), fit(copied.height, level.height, offset.y), copied.depth};
}

const RenderTextureSpec& textureSpecOf(const RenderTexture* texture) { return static_cast<const VulkanTexture*>(texture)->spec; }
const RenderBufferSpec& specOf(const RenderBuffer* buffer) { return static_cast<const VulkanBuffer*>(buffer)->spec; }
// A subresource side yields null, which tells refuseBufferRoles that there is no buffer on that
// side. For a footprint the buffer is read without a null test, so copyTextureRegion calls this
// only after refuseUnfitTextureCopy has let the locations through.
const RenderBufferSpec* footprintSpec(const RenderTextureCopyLocation& location) {
    return location.type == RenderTextureCopyType::PLACED_FOOTPRINT ? &specOf(location.buffer) : nullptr;
}

// A missing buffer counts as holding 0 bytes, so the range checks can be given a plain number.
uint64_t bufferBytes(const RenderBuffer* buffer) { return buffer != nullptr ? static_cast<const VulkanBuffer*>(buffer)->spec.size : 0; }

// Right and bottom are exclusive, as a Vulkan extent is.
VkRect2D toVulkanRect(const RenderRect& r) { return {{r.left, r.top}, {uint32_t(r.right - r.left), uint32_t(r.bottom - r.top)}}; }

// A buffer that could not be made holds nothing to bind.
const RenderBufferSpec* boundSpec(const RenderBuffer* buffer) {
    // Handed to the checks as a callback, so they can ask about a buffer without knowing the
    // Vulkan type. The pointer must not be null; a null result means a buffer object without a
    // Vulkan handle.
    const auto* vulkanBuffer = static_cast<const VulkanBuffer*>(buffer);
    return vulkanBuffer->vk != VK_NULL_HANDLE ? &vulkanBuffer->spec : nullptr;
}

// The device's limits where they fall below those both back ends take.
CommandLimits commandLimits(const VulkanDevice* device) {
    // Starts from the defaults of CommandLimits and only ever lowers them. A device that allows
    // more than the defaults gains nothing here, which keeps the accepted range the same on the
    // stronger devices.
    const VkPhysicalDeviceLimits& l = device->physicalDeviceProperties.limits;
    CommandLimits limits;
    limits.viewports = std::min(limits.viewports, l.maxViewports);
    limits.vertexSlots = std::min(limits.vertexSlots, l.maxVertexInputBindings);
    limits.colorAttachments = std::min(limits.colorAttachments, l.maxColorAttachments);
    // One number serves all three axes, so the weakest axis decides. With device limits of 65535,
    // 65535 and 1000, no axis may go beyond 1000 groups.
    limits.dispatchGroups = std::min({limits.dispatchGroups, l.maxComputeWorkGroupCount[0], l.maxComputeWorkGroupCount[1],
                                      l.maxComputeWorkGroupCount[2]});
    return limits;
}

} // namespace

// Makes one pool and one primary command buffer for this list alone. Each failure returns early
// and leaves vk null, and the recording methods test vk before they call the driver: a list that
// could not be made accepts calls and records nothing.
VulkanCommandList::VulkanCommandList(VulkanCommandQueue* queue) : commandQueue(queue) {
    VulkanDevice* device = queue->device;
    if (!device->isValid()) return;
    // Done only once the device is known to be valid, because the limits are read from its
    // physical device properties.
    checks = CommandChecks(commandLimits(device));
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // beginRecording resets the command buffer by itself instead of the whole pool, which Vulkan
    // permits only for pools made with this flag.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    // Command buffers of this pool can be submitted only to queues of the same family, hence the
    // family of the queue that owns the list.
    poolInfo.queueFamilyIndex = queue->familyIndex;
    VkResult res = vkCreateCommandPool(device->vk, &poolInfo, nullptr, &commandPool);
    if (!keepCreated("vkCreateCommandPool", res, commandPool)) return;
    VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocateInfo.commandPool = commandPool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    res = vkAllocateCommandBuffers(device->vk, &allocateInfo, &vk);
    keepCreated("vkAllocateCommandBuffers", res, vk);
}

// The buffer goes back before its pool is destroyed, as the free call needs the pool alive. The
// queue and its device must outlive the list, and the GPU must have finished with the commands.
// After a partly failed construction only what exists is released.
VulkanCommandList::~VulkanCommandList() {
    VulkanDevice* device = commandQueue->device;
    if (vk != VK_NULL_HANDLE) vkFreeCommandBuffers(device->vk, commandPool, 1, &vk);
    if (commandPool != VK_NULL_HANDLE) vkDestroyCommandPool(device->vk, commandPool, nullptr);
}

// A Vulkan command buffer starts with nothing bound, so the tracked pipelines, refused sets,
// checks and depth bias return to their starting state with it. If one of them survived, a binding
// might be skipped as already recorded although the new recording does not hold it.
void VulkanCommandList::beginRecording() {
    if (vk == VK_NULL_HANDLE) {
        checks.pass();
        return;
    }
    vkResetCommandBuffer(vk, 0);
    for (PipelineBinding& binding : pipelineBindings) binding = PipelineBinding::NONE;
    for (std::vector<uint32_t>& refused : refusedSets) refused.clear();
    checks.beginRecording();
    // Zero bias is the starting state; bindPipeline sends these values again to a pipeline that
    // takes its bias dynamically, even when setDepthBias was not called in this recording.
    std::fill(std::begin(depthBias), std::end(depthBias), 0.0f);
    graphicsPipeline = nullptr;
    framebufferRefused = false;
    // Has to follow the resets above, since it reads them. With no graphics pipeline bound the
    // draws are now held, so the first draw takes the fully checked way.
    updateDrawsHeld();
    VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    // Each recording may be submitted once; it has to be recorded again before another submission.
    info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    const VkResult res = vkBeginCommandBuffer(vk, &info);
    vulkanSucceeded("vkBeginCommandBuffer", res);
}

void VulkanCommandList::endRecording() {
    checks.endRecording();
    if (vk == VK_NULL_HANDLE) return;
    // Vulkan does not let a command buffer end inside a render pass, and the last draw or
    // attachment clear leaves its pass open.
    endActiveRenderPass();
    const VkResult res = vkEndCommandBuffer(vk);
    if (!vulkanSucceeded("vkEndCommandBuffer", res)) return;
    // After a successful end the borrowed framebuffer and layouts are let go, for their owners may
    // destroy them before the list is recorded again. beginRecording does not reset these pointers
    // itself.
    targetFramebuffer = nullptr;
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    activeRaytracingPipelineLayout = nullptr;
}

// Opens the pass of the bound framebuffer, or does nothing when there is none or it has no Vulkan
// handle. That outcome is not returned: callers look at activeRenderPass afterwards. No clear
// values are given, as clears are recorded inside the pass by the two clear methods.
void VulkanCommandList::beginRenderPass() {
    if (targetFramebuffer == nullptr || targetFramebuffer->vk == VK_NULL_HANDLE) return;
    VkRenderPassBeginInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    info.renderPass = targetFramebuffer->renderPass;
    info.framebuffer = targetFramebuffer->vk;
    info.renderArea.offset = {0, 0};
    // No larger than the smallest attachment, whatever the framebuffer's size.
    info.renderArea.extent = {checks.targetWidth(), checks.targetHeight()};
    vkCmdBeginRenderPass(vk, &info, VK_SUBPASS_CONTENTS_INLINE);
    // Doubles as the flag for an open pass. The draws' short way and endActiveRenderPass both rely
    // on it being set exactly while the driver is inside a pass.
    activeRenderPass = targetFramebuffer->renderPass;
}

// May be called at any time while recording: without an open pass it does nothing, where Vulkan
// would not accept an end without a begin. The next draw or attachment clear opens the pass anew.
void VulkanCommandList::endActiveRenderPass() {
    if (activeRenderPass == VK_NULL_HANDLE) return;
    vkCmdEndRenderPass(vk);
    activeRenderPass = VK_NULL_HANDLE;
}

// Moves each resource from the state kept on it to the requested one and collects everything into
// a single vkCmdPipelineBarrier. The old layout and stages come from the resource, not from the
// caller, and the new ones are written back, so the next barrier starts where this one ended.
void VulkanCommandList::insertBarriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                                       const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) {
    if (checks.refuseBarriers(bufferBarriers, bufferBarriersCount, textureBarriers, textureBarriersCount, textureSpecOf)) return;
    if (bufferBarriersCount == 0 && textureBarriersCount == 0) return;
    if (vk == VK_NULL_HANDLE) return;
    // Inside a render pass Vulkan allows only barriers that the pass declared as
    // self-dependencies, so layout changes such as these have to be outside it.
    endActiveRenderPass();
    // Kept per thread so that their capacity is reused from call to call. They still hold the
    // entries of the last call, possibly one from another list, and must be cleared before use.
    thread_local std::vector<VkBufferMemoryBarrier> bufferVector;
    thread_local std::vector<VkImageMemoryBarrier> imageVector;
    bufferVector.clear();
    imageVector.clear();
    const RenderDeviceCapabilities& caps = commandQueue->device->capabilities;
    // All reads and writes on both sides: no access kind is tracked per resource, so the wait is
    // narrowed by the stage masks alone.
    const VkAccessFlags access = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    // Gives the source mask a stage that waits for nothing, so it is not empty when the resources
    // add no stages of their own. The loops below widen it with the stages each resource was last
    // prepared for.
    VkPipelineStageFlags srcStages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    for (uint32_t i = 0; i < bufferBarriersCount; i++) {
        auto* buffer = static_cast<VulkanBuffer*>(bufferBarriers[i].buffer);
        // The check is made for a pair of resources; a barrier has one, so it is passed twice. A
        // skipped buffer keeps its old barrierStages, which stay true because nothing is recorded
        // for it.
        if (refuseWithoutBuffers(buffer, buffer, "barrier", "it is not recorded") || buffer->vk == VK_NULL_HANDLE) continue;
        VkBufferMemoryBarrier barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
        barrier.srcAccessMask = access;
        barrier.dstAccessMask = access;
        // Both family indices are ignored: the barrier orders accesses and does not hand the
        // resource over to another queue family.
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = buffer->vk;
        barrier.offset = 0;
        barrier.size = buffer->spec.size;
        bufferVector.push_back(barrier);
        // The old stages must be read before the next line replaces them, or the barrier would
        // wait for the stages it is preparing instead of those that used the buffer before. The
        // masks of all resources are merged, so each barrier of the call waits for the union.
        srcStages |= toVulkanPipelineStages(buffer->barrierStages, caps.geometryShader, caps.raytracing);
        buffer->barrierStages = stages;
    }
    for (uint32_t i = 0; i < textureBarriersCount; i++) {
        auto* texture = static_cast<VulkanTexture*>(textureBarriers[i].texture);
        if (refuseWithoutTextures(texture, texture, "barrier", "it is not recorded") || texture->vk == VK_NULL_HANDLE) continue;
        VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        barrier.srcAccessMask = access;
        barrier.dstAccessMask = access;
        // This must be the layout the image really has when the commands run, since Vulkan may
        // discard or misread the contents otherwise. It comes from the same tracked field that
        // layoutOf gives to copies.
        barrier.oldLayout = toVulkanImageLayout(texture->textureLayout);
        barrier.newLayout = toVulkanImageLayout(textureBarriers[i].layout);
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = texture->vk;
        barrier.subresourceRange.aspectMask = texture->aspectMask();
        barrier.subresourceRange.baseMipLevel = 0;
        // Every level and layer, however the texture counted them (none
        // asks for the whole chain, a volume has one layer).
        barrier.subresourceRange.levelCount = VK_REMAINING_MIP_LEVELS;
        barrier.subresourceRange.baseArrayLayer = 0;
        barrier.subresourceRange.layerCount = VK_REMAINING_ARRAY_LAYERS;
        imageVector.push_back(barrier);
        srcStages |= toVulkanPipelineStages(texture->barrierStages, caps.geometryShader, caps.raytracing);
        // Changed at recording time, so a copy recorded after this barrier already names the new
        // layout. It must come after oldLayout and srcStages have taken the previous values.
        texture->textureLayout = textureBarriers[i].layout;
        texture->barrierStages = stages;
    }
    // Every resource may have been skipped, in which case there is nothing to wait for and no call
    // is made.
    if (bufferVector.empty() && imageVector.empty()) return;
    // The added bottom-of-pipe bit keeps the destination mask from being empty when the requested
    // stages translate to none.
    const VkPipelineStageFlags dstStages =
        toVulkanPipelineStages(stages, caps.geometryShader, caps.raytracing) | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    vkCmdPipelineBarrier(vk, srcStages, dstStages, 0, 0, nullptr, static_cast<uint32_t>(bufferVector.size()),
                         bufferVector.empty() ? nullptr : bufferVector.data(), static_cast<uint32_t>(imageVector.size()),
                         imageVector.empty() ? nullptr : imageVector.data());
}

// Tells whether work of one kind may run: its pipeline must be bound and no set at its bind point
// may be marked as refused. With set 2 refused at the compute point, dispatches are dropped until
// that mark is taken off again, even though the pipeline itself is fine.
bool VulkanCommandList::kindReady(RenderPipelineType kind, uint32_t point) const {
    const PipelineBinding binding = pipelineBindings[uint32_t(kind)];
    // Called for its check of a kind that was never bound in this recording; the result is not
    // needed, because the return below already fails for NONE.
    refuseWithoutPipeline(binding != PipelineBinding::NONE, kind);
    // A refused pipeline or set said so where it was bound.
    return binding == PipelineBinding::BOUND && refusedSets[point].empty();
}

// Folds the state of the graphics pipeline and its refused sets into one bit held by the checks,
// so a draw can test drawsHeld() instead of both. It has to run after each change to either, or
// draws would go by the old state. Calls after a compute or ray tracing change do no harm, as only
// graphics state is read.
void VulkanCommandList::updateDrawsHeld() {
    const bool held = pipelineBindings[uint32_t(RenderPipelineType::GRAPHICS)] != PipelineBinding::BOUND || !refusedSets[kGraphicsPoint].empty();
    checks.holdDraws(held ? 1u << CommandChecks::kBackEndHoldShift : 0);
}

// The draw's way when its pass is not open or draws are held: the checks,
// then the pass, which a framebuffer without one cannot open.
bool VulkanCommandList::drawReady() {
    // The tests stop at the first that fails, so a draw without a pipeline is not also tested for
    // its framebuffer. framebufferRefused lets the check tell a framebuffer that was turned away
    // from one that was never bound.
    if (!kindReady(RenderPipelineType::GRAPHICS, kGraphicsPoint) ||
        checks.refuseWithoutFramebuffer(targetFramebuffer != nullptr, framebufferRefused) || checks.refuseDraw()) {
        return false;
    }
    checkActiveRenderPass();
    // Asked of the pass itself, because a framebuffer without a Vulkan handle gets through the
    // tests above and still opens nothing.
    return activeRenderPass != VK_NULL_HANDLE;
}

// The same way as drawReady, with the draw's index range given to the checks. It must be judged at
// each draw, since the count and start are arguments of the draw and not bound state.
bool VulkanCommandList::drawReadyIndexed(uint32_t indexCount, uint32_t startIndex) {
    if (!kindReady(RenderPipelineType::GRAPHICS, kGraphicsPoint) ||
        checks.refuseWithoutFramebuffer(targetFramebuffer != nullptr, framebufferRefused) ||
        checks.refuseIndexedDraw(indexCount, startIndex)) {
        return false;
    }
    checkActiveRenderPass();
    return activeRenderPass != VK_NULL_HANDLE;
}

void VulkanCommandList::dispatch(uint32_t x, uint32_t y, uint32_t z) {
    checks.pass();
    if (vk == VK_NULL_HANDLE || checks.refuseDispatch(x, y, z) || !kindReady(RenderPipelineType::COMPUTE, kComputePoint)) return;
    // Two separate records can stop a dispatch: kindReady covers the pipelines and sets this class
    // tracks, pointHeld what the checks themselves hold against the compute point.
    if (!checks.pointHeld(CommandBindPoint::COMPUTE)) vkCmdDispatch(vk, x, y, z);
}

void VulkanCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                                  const RenderShaderBindingGroups& groups) {
    checks.pass();
    // The entry point is null when the ray tracing extension was not loaded, so it is tested along
    // with the capability before anything else is looked at.
    if (vk == VK_NULL_HANDLE || vkCmdTraceRaysKHR == nullptr || !commandQueue->device->capabilities.raytracing) return;
    if (!kindReady(RenderPipelineType::RAYTRACING, kRaytracingPoint) || checks.pointHeld(CommandBindPoint::RAYTRACING)) return;
    const auto* buffer = static_cast<const VulkanBuffer*>(shaderBindingTable.ref);
    if (buffer == nullptr || buffer->vk == VK_NULL_HANDLE) return;
    // Shader tables are given to Vulkan as GPU addresses, not as buffer handles. The offset of the
    // reference is added once here and so applies to all four groups.
    const VkDeviceAddress base = buffer->deviceAddress() + shaderBindingTable.offset;
    auto region = [&](const RenderShaderBindingGroupInfo& info, bool rayGen) {
        VkStridedDeviceAddressRegionKHR r{};
        // The start index counts records of one stride. With base 4096, offset 256, start index 2
        // and stride 64 the address is 4096 + 256 + 128 = 4480. The product is made in 64 bits. A
        // group of size 0 gets address 0, meaning it has no table.
        r.deviceAddress = info.size != 0 ? base + info.offset + uint64_t(info.startIndex) * info.stride : 0;
        r.stride = info.stride;
        // A trace starts from exactly one ray generation record, and Vulkan requires that region's
        // size to equal its stride; the other groups keep their full size.
        r.size = rayGen ? info.stride : info.size;
        return r;
    };
    const VkStridedDeviceAddressRegionKHR rayGen = region(groups.rayGen, true);
    const VkStridedDeviceAddressRegionKHR miss = region(groups.miss, false);
    const VkStridedDeviceAddressRegionKHR hit = region(groups.hitGroup, false);
    const VkStridedDeviceAddressRegionKHR callable = region(groups.callable, false);
    vkCmdTraceRaysKHR(vk, &rayGen, &miss, &hit, &callable, width, height, depth);
}

// A draw inside an open pass is a check and the driver's call; opening the
// pass lives beside it, so the usual draw saves no registers.
void VulkanCommandList::drawInstanced(uint32_t vertexCount, uint32_t instanceCount, uint32_t startVertex, uint32_t startInstance) {
    checks.pass();
    if (vk == VK_NULL_HANDLE) return;
    // An open pass without a hold shows that the pipeline, sets and framebuffer were already
    // judged. This rests on a rule for the other methods: a change that could make a draw unfit
    // must either close the pass, as bindFramebuffer does, or set a hold, as updateDrawsHeld does.
    if (activeRenderPass == VK_NULL_HANDLE || checks.drawsHeld()) [[unlikely]] {
        drawOpeningPass(vertexCount, instanceCount, startVertex, startInstance);
        return;
    }
    vkCmdDraw(vk, vertexCount, instanceCount, startVertex, startInstance);
}

// Reached for the first draw of a pass and for held draws. When drawReady says no, the draw is
// dropped and the list goes on recording.
void VulkanCommandList::drawOpeningPass(uint32_t vertexCount, uint32_t instanceCount, uint32_t startVertex, uint32_t startInstance) {
    if (!drawReady()) return;
    vkCmdDraw(vk, vertexCount, instanceCount, startVertex, startInstance);
}

void VulkanCommandList::drawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex, int32_t baseVertex,
                                             uint32_t startInstance) {
    checks.pass();
    if (vk == VK_NULL_HANDLE) return;
    // Adds to the test of drawInstanced that the indices fit the bound index buffer, which can
    // differ for each draw even inside an open pass. A draw that does not fit goes the long way,
    // where drawReadyIndexed judges it again and decides.
    if (activeRenderPass == VK_NULL_HANDLE || checks.drawsHeld() || !checks.indexedFits(indexCount, startIndex)) [[unlikely]] {
        drawIndexedOpeningPass(indexCount, instanceCount, startIndex, baseVertex, startInstance);
        return;
    }
    vkCmdDrawIndexed(vk, indexCount, instanceCount, startIndex, baseVertex, startInstance);
}

void VulkanCommandList::drawIndexedOpeningPass(uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex, int32_t baseVertex,
                                               uint32_t startInstance) {
    if (!drawReadyIndexed(indexCount, startIndex)) return;
    vkCmdDrawIndexed(vk, indexCount, instanceCount, startIndex, baseVertex, startInstance);
}

// Binds a pipeline for its own kind and keeps a state per kind: NONE, BOUND or REFUSED. Graphics,
// compute and ray tracing have separate bind points in Vulkan, so a refused compute pipeline stops
// dispatches while draws go on.
void VulkanCommandList::bindPipeline(const RenderPipeline* pipeline) {
    const auto* vulkanPipeline = static_cast<const VulkanPipeline*>(pipeline);
    checks.pass();
    if (checks.refuseNullPipeline(pipeline)) {
        // A null pipeline has no type to tell which kind it was meant to replace. All kinds are
        // therefore marked, and work of each is dropped until a usable pipeline of that kind is
        // bound.
        for (PipelineBinding& binding : pipelineBindings) binding = PipelineBinding::REFUSED;
        updateDrawsHeld();
        return;
    }
    // The type is used as an index into pipelineBindings, so a value beyond the array must be
    // turned away before the next line.
    if (vk == VK_NULL_HANDLE || uint32_t(vulkanPipeline->type) >= std::size(pipelineBindings)) return;
    PipelineBinding& binding = pipelineBindings[uint32_t(vulkanPipeline->type)];
    if (vulkanPipeline->vk == VK_NULL_HANDLE) {
        // Binding nothing would leave the previous pipeline of its kind to
        // run the work that follows: that work is dropped instead.
        std::fputs("The pipeline could not be made; nothing is bound.\n", stderr);
        // Only the kind of this pipeline is marked. The driver still has the earlier pipeline
        // bound, and it is this mark that keeps later work from running with it.
        binding = PipelineBinding::REFUSED;
        updateDrawsHeld();
        return;
    }
    binding = PipelineBinding::BOUND;
    updateDrawsHeld();
    switch (vulkanPipeline->type) {
    case RenderPipelineType::GRAPHICS:
        // A pipeline that does not name them dynamic overwrites them.
        checks.forgetViewports();
        checks.forgetScissors();
        vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_GRAPHICS, vulkanPipeline->vk);
        // Kept so that setDepthBias can ask whether the pipeline now bound takes its bias
        // dynamically. It follows the driver's binding and does not change when a pipeline is
        // refused.
        graphicsPipeline = vulkanPipeline;
        // A dynamic pipeline reads its bias from the command buffer, where an earlier pipeline
        // with a fixed bias may have overwritten it. The last values are sent again, whether they
        // were set before or after that pipeline.
        if (vulkanPipeline->dynamicDepthBias) vkCmdSetDepthBias(vk, depthBias[0], depthBias[1], depthBias[2]);
        break;
    case RenderPipelineType::COMPUTE:
    case RenderPipelineType::RAYTRACING: vkCmdBindPipeline(vk, toVulkanBindPoint(vulkanPipeline->type), vulkanPipeline->vk); break;
    default: break;
    }
}

// Shared by the three bind points: bound is a reference to the caller's own layout member, and
// point selects the matching list of refused sets. The cast to CommandBindPoint needs that
// enumeration to number the points as the constants here do, with graphics 0, compute 1 and ray
// tracing 2.
void VulkanCommandList::bindLayout(const VulkanPipelineLayout*& bound, const RenderPipelineLayout* layout, uint32_t point) {
    bound = static_cast<const VulkanPipelineLayout*>(layout);
    // A null layout keeps the refused sets' marks: the next layout may hold
    // them still.
    if (!checks.refuseLayout(CommandBindPoint(point), layout)) {
        // Work under the new layout cannot read sets it does not have, so their marks must not
        // stop it. With sets 1 and 3 refused and a layout of two sets, only the mark on set 1
        // still counts.
        forgetRefusedSetsBeyond(refusedSets[point], bound != nullptr ? bound->descriptorSetLayouts.size() : 0);
    }
    updateDrawsHeld();
}

void VulkanCommandList::bindComputeLayout(const RenderPipelineLayout* layout) {
    bindLayout(activeComputePipelineLayout, layout, kComputePoint);
}

// Pushes bytes into one range of a layout for any bind point. The offset counts from the start of
// the range, so offset 16 in a range that starts at 64 lands at byte 80 of the layout's constants.
// A size of 0 stands for the size of the range.
void VulkanCommandList::pushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags stageMask, uint32_t rangeIndex,
                                      const void* data, uint32_t offset, uint32_t size, bool graphics) {
    // The range may be indexed only after this test. A missing layout or range goes to the checks
    // as a flag and 0 bytes, so that they can judge it without touching the vector.
    const bool rangeExists = layout != nullptr && rangeIndex < layout->pushConstantRanges.size();
    const uint32_t rangeBytes = rangeExists ? layout->pushConstantRanges[rangeIndex].size : 0;
    // The graphics push was counted where the checks compared it with the
    // one they kept.
    if (graphics ? checks.refuseNewPush(layout != nullptr, rangeExists, rangeBytes, data, offset, size)
                 : checks.refusePush(layout != nullptr, rangeExists, rangeBytes, data, offset, size)) {
        return;
    }
    // From here the layout and its range are read without further tests: the checks above must
    // have turned away a missing one.
    if (vk == VK_NULL_HANDLE || layout->vk == VK_NULL_HANDLE) return;
    const VkPushConstantRange& range = layout->pushConstantRanges[rangeIndex];
    const uint32_t bytes = size > 0 ? size : range.size;
    // Vulkan wants every stage of the range named when its bytes are pushed:
    // the kind's mask applies only when it leaves the range's stages whole.
    VkShaderStageFlags stages = range.stageFlags & stageMask;
    // A range shared by vertex, fragment and compute shaders shows the case: the graphics mask
    // leaves only vertex and fragment, which differs from the range, so all three are named. For a
    // range of vertex alone the mask changes nothing.
    if (stages != range.stageFlags) stages = range.stageFlags;
    if (graphics) {
        // These are the finished driver values, while keepGraphicsPush remembers the caller's
        // arguments they came from. The two must be stored together: pushAgain compares the
        // arguments, and a match sends what is in keptPush.
        keptPush = {layout->vk, stages, range.offset + offset, bytes};
        checks.keepGraphicsPush(layout, rangeIndex, offset, size);
    }
    vkCmdPushConstants(vk, layout->vk, stages, range.offset + offset, bytes, data);
}

void VulkanCommandList::pushComputeConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    // The last argument marks the push as not graphics, so it neither replaces keptPush nor the
    // arguments kept with it. Compute pushes between two draws leave the short way of
    // pushGraphicsConstants intact.
    pushConstants(activeComputePipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, rangeIndex, data, offset, size, false);
}

// Binds one set at one index of a bind point and keeps the list of refused indices in step. The
// layout must be bound first: without one there are 0 sets, and the index check gets that count.
void VulkanCommandList::bindDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout, RenderDescriptorSet* set,
                                          uint32_t setIndex) {
    const auto* vulkanSet = static_cast<const VulkanDescriptorSet*>(set);
    checks.pass();
    if (vk == VK_NULL_HANDLE) return;
    if (refuseUnfitSetIndex(layout != nullptr, layout ? uint32_t(layout->descriptorSetLayouts.size()) : 0, setIndex)) return;
    // The null test comes first, as the handle of a null set cannot be read. Both cases count as
    // failed; the message below is for a set that exists but has no Vulkan handle.
    const bool failed = checks.refuseNullSet(set) || vulkanSet->vk == VK_NULL_HANDLE;
    if (failed && set != nullptr) {
        // Binding nothing would leave the previous set in place for the work
        // that reads this one: that work is dropped instead.
        std::fputs("The descriptor set has no descriptors; nothing is bound.\n", stderr);
    }
    std::vector<uint32_t>& refused = refusedSets[pointOf(bindPoint)];
    // The usual bind, a good set with no marks, skips this altogether. If set 1 fails it is marked
    // and its work is held; when a good set 1 is bound later the list is not empty, so this runs
    // again and can take the mark off. The hold is recomputed when markRefusedSet returns true.
    if ((failed || !refused.empty()) && markRefusedSet(refused, setIndex, failed)) updateDrawsHeld();
    // Left only after the marking, so a failed set is remembered although the driver is told
    // nothing.
    if (failed || layout->vk == VK_NULL_HANDLE) return;
    // One set, and no dynamic offsets: Vulkan expects an offset for each dynamic buffer of the
    // set, so set layouts used here must not have any.
    vkCmdBindDescriptorSets(vk, bindPoint, layout->vk, setIndex, 1, &vulkanSet->vk, 0, nullptr);
}

void VulkanCommandList::bindComputeDescriptorSet(RenderDescriptorSet* set, uint32_t setIndex) {
    bindDescriptorSet(VK_PIPELINE_BIND_POINT_COMPUTE, activeComputePipelineLayout, set, setIndex);
}

void VulkanCommandList::bindGraphicsLayout(const RenderPipelineLayout* layout) {
    bindLayout(activeGraphicsPipelineLayout, layout, kGraphicsPoint);
}

// A draw's constants usually go where the last ones went: the stages and
// bytes worked out then are used again.
void VulkanCommandList::pushGraphicsConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    // pushAgain compares the layout and the place of the push with the last one kept. On a match
    // no range is looked up and no stage worked out; the data itself is sent anew each time.
    // Without a command buffer the call takes the full way, which stops before the driver.
    if (checks.pushAgain(activeGraphicsPipelineLayout, rangeIndex, data, offset, size) && vk != VK_NULL_HANDLE) [[likely]] {
        vkCmdPushConstants(vk, keptPush.layout, keptPush.stages, keptPush.offset, keptPush.bytes, data);
        return;
    }
    pushConstants(activeGraphicsPipelineLayout, VK_SHADER_STAGE_ALL_GRAPHICS, rangeIndex, data, offset, size, true);
}

void VulkanCommandList::bindGraphicsDescriptorSet(RenderDescriptorSet* set, uint32_t setIndex) {
    bindDescriptorSet(VK_PIPELINE_BIND_POINT_GRAPHICS, activeGraphicsPipelineLayout, set, setIndex);
}

// Vulkan layouts have no root descriptors: nothing to record.
void VulkanCommandList::bindGraphicsRootDescriptor(RenderBufferReference, uint32_t) { checks.pass(); }

void VulkanCommandList::bindRaytracingLayout(const RenderPipelineLayout* layout) {
    bindLayout(activeRaytracingPipelineLayout, layout, kRaytracingPoint);
}

void VulkanCommandList::pushRaytracingConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    const VkShaderStageFlags raytracingStages = 0x3F00; // ray generation through callable
    // Marked as not graphics, like the compute push, so the kept graphics push stays as it was.
    pushConstants(activeRaytracingPipelineLayout, raytracingStages, rangeIndex, data, offset, size, false);
}

void VulkanCommandList::bindRaytracingDescriptorSet(RenderDescriptorSet* set, uint32_t setIndex) {
    bindDescriptorSet(VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, activeRaytracingPipelineLayout, set, setIndex);
}

// The calls below run several times per draw: the usual case (one viewport,
// one scissor, a few vertex buffers, the index buffer) is the checks'
// comparison with what they judged last, which was recorded then, and a
// return; what the driver does not have yet goes to the functions beside
// them.
void VulkanCommandList::bindIndexBuffer(const RenderIndexBufferView* view) {
    if (checks.indexBufferAgain(view)) return;
    bindNewIndexBuffer(view);
}

void VulkanCommandList::bindNewIndexBuffer(const RenderIndexBufferView* view) {
    // The view is judged before the command buffer is tested, so an unfit one is noticed even in a
    // list that cannot record. The lines below read the view and its buffer directly and depend on
    // that judgement.
    if (checks.refuseNewIndexBuffer(view, boundSpec) || vk == VK_NULL_HANDLE) return;
    // Judged, so its buffer holds memory.
    const auto* buffer = static_cast<const VulkanBuffer*>(view->buffer.ref);
    vkCmdBindIndexBuffer(vk, buffer->vk, view->buffer.offset, toVulkanIndexType(view->format));
}

// The input slots are not read here, since the vertex strides belong to the pipeline on Vulkan and
// the bind call takes buffers and offsets only.
void VulkanCommandList::bindVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                          const RenderInputSlot*) {
    if (checks.vertexBuffersAgain(startSlot, views, viewCount)) return;
    bindNewVertexBuffers(startSlot, views, viewCount);
}

// The usual new views: taken in place, each of a buffer (judged, so
// holding memory), handed over from the stack. The rest, and anything
// refused, go to the function after it, which this one leaves to at its
// end so that it keeps no registers of its own.
void VulkanCommandList::bindNewVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount) {
    // Views taken here must number no more than kKeptSlots, the size of the two arrays below, and
    // start from an accepted slot. Those not taken are judged in full by bindOtherVertexBuffers.
    if (!checks.vertexBuffersTaken(startSlot, views, viewCount, boundSpec)) [[unlikely]] {
        bindOtherVertexBuffers(startSlot, views, viewCount);
        return;
    }
    if (vk == VK_NULL_HANDLE) return;
    VkBuffer buffers[CommandChecks::kKeptSlots];
    VkDeviceSize offsets[CommandChecks::kKeptSlots];
    for (uint32_t i = 0; i < viewCount; i++) {
        const auto* buffer = static_cast<const VulkanBuffer*>(views[i].buffer.ref);
        // A view without a buffer may need the device's placeholder, which only
        // recordVertexBuffers looks up. It starts again from the first view, so the entries filled
        // so far are simply left behind.
        if (buffer == nullptr) [[unlikely]] {
            recordVertexBuffers(startSlot, views, viewCount);
            return;
        }
        buffers[i] = buffer->vk;
        offsets[i] = views[i].buffer.offset;
    }
    vkCmdBindVertexBuffers(vk, startSlot, viewCount, buffers, offsets);
}

void VulkanCommandList::bindOtherVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount) {
    // A count of 0 can pass the checks, but Vulkan does not accept a bind call without bindings,
    // so it ends here.
    if (checks.refuseNewVertexBuffers(startSlot, views, viewCount, boundSpec) || vk == VK_NULL_HANDLE || viewCount == 0) return;
    recordVertexBuffers(startSlot, views, viewCount);
}

// Records views that have already been judged, including those without a buffer, and tells the
// driver in one call. It makes no checks of its own, so callers must have been through
// vertexBuffersTaken or refuseNewVertexBuffers.
void VulkanCommandList::recordVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount) {
    constexpr uint32_t kOnStack = 16;
    VkBuffer stackBuffers[kOnStack];
    VkDeviceSize stackOffsets[kOnStack];
    VkBuffer* buffers = stackBuffers;
    VkDeviceSize* offsets = stackOffsets;
    // Up to 16 views use the stack; a 17th moves all of them to vectors kept per thread, which
    // hold on to their memory between calls. The pointers then hide the difference from the loop
    // below.
    if (viewCount > kOnStack) {
        thread_local std::vector<VkBuffer> longBuffers;
        thread_local std::vector<VkDeviceSize> longOffsets;
        longBuffers.resize(viewCount);
        longOffsets.resize(viewCount);
        buffers = longBuffers.data();
        offsets = longOffsets.data();
    }
    // A view without a buffer binds the device's placeholder where the
    // driver takes no null bindings.
    const VulkanDevice* device = commandQueue->device;
    const auto* placeholder = static_cast<const VulkanBuffer*>(device->nullBuffer.get());
    for (uint32_t i = 0; i < viewCount; i++) {
        const auto* buffer = static_cast<const VulkanBuffer*>(views[i].buffer.ref);
        // A missing buffer and a buffer without a Vulkan handle are treated alike from here on:
        // both are null handles.
        VkBuffer handle = buffer != nullptr ? buffer->vk : VK_NULL_HANDLE;
        if (handle == VK_NULL_HANDLE && !device->nullDescriptorSupported && placeholder != nullptr) handle = placeholder->vk;
        buffers[i] = handle;
        // Vulkan requires offset 0 with a null handle, whatever offset the view carries.
        offsets[i] = handle == VK_NULL_HANDLE ? 0 : views[i].buffer.offset;
    }
    vkCmdBindVertexBuffers(vk, startSlot, viewCount, buffers, offsets);
}

void VulkanCommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
    if (checks.viewportsAgain(viewports, count)) return;
    setNewViewports(viewports, count);
}

void VulkanCommandList::setNewViewports(const RenderViewport* viewports, uint32_t count) {
    // The structures are copied byte for byte. The assertion covers their size only; the order of
    // the fields must match VkViewport too, so a change to RenderViewport has to keep both.
    static_assert(sizeof(RenderViewport) == sizeof(VkViewport));
    // The one usual viewport is taken here and sent from the stack. Everything else, several
    // viewports or an unfit one, goes to setOtherViewports, which judges it in full.
    if (!checks.viewportTaken(viewports, count)) [[unlikely]] {
        setOtherViewports(viewports, count);
        return;
    }
    if (vk == VK_NULL_HANDLE) return;
    VkViewport viewport;
    std::memcpy(&viewport, viewports, sizeof(VkViewport));
    vkCmdSetViewport(vk, 0, 1, &viewport);
}

void VulkanCommandList::setOtherViewports(const RenderViewport* viewports, uint32_t count) {
    if (checks.refuseNewViewports(viewports, count) || vk == VK_NULL_HANDLE) return;
    thread_local std::vector<VkViewport> vector;
    // Resized for each call because the vector still has the length of the previous one. The copy
    // below writes exactly count viewports, and the driver receives them from index 0 on.
    vector.resize(count);
    std::memcpy(vector.data(), viewports, sizeof(VkViewport) * count);
    vkCmdSetViewport(vk, 0, count, vector.data());
}

void VulkanCommandList::setScissors(const RenderRect* rects, uint32_t count) {
    if (checks.scissorsAgain(rects, count)) return;
    setNewScissors(rects, count);
}

void VulkanCommandList::setNewScissors(const RenderRect* rects, uint32_t count) {
    if (!checks.scissorTaken(rects, count)) [[unlikely]] {
        setOtherScissors(rects, count);
        return;
    }
    if (vk == VK_NULL_HANDLE) return;
    // What is sent is the scissor the checks have just cut, not the caller's rectangle. With a
    // target of 800 by 600, a scissor from (0, 0) to (1000, 1000) reaches the driver as 800 by
    // 600.
    const VkRect2D scissor = toVulkanRect(checks.cutScissors()[0]);
    vkCmdSetScissor(vk, 0, 1, &scissor);
}

// Takes several scissors or an unfit one. Once accepted they are read back from the checks by
// recordCutScissors, so the caller's array is not used again.
void VulkanCommandList::setOtherScissors(const RenderRect* rects, uint32_t count) {
    if (checks.refuseNewScissors(rects, count) || vk == VK_NULL_HANDLE) return;
    recordCutScissors();
}

// A scissor past the framebuffer would let a draw write past its smallest
// attachment: what the driver gets is cut to it.
void VulkanCommandList::recordCutScissors() {
    // Works from the scissors the checks keep instead of taking arguments. That lets
    // bindFramebuffer call it too, when a new target size changes the cut and no new scissor was
    // set.
    const uint32_t count = checks.scissorCount();
    const RenderRect* cut = checks.cutScissors();
    if (count == 1) {
        const VkRect2D scissor = toVulkanRect(cut[0]);
        vkCmdSetScissor(vk, 0, 1, &scissor);
        return;
    }
    // A framebuffer can be bound before any scissor is set, and Vulkan does not accept a call with
    // none.
    if (count == 0) return;
    thread_local std::vector<VkRect2D> vector;
    vector.clear();
    for (uint32_t i = 0; i < count; i++) vector.push_back(toVulkanRect(cut[i]));
    vkCmdSetScissor(vk, 0, count, vector.data());
}

// Makes a framebuffer the target without opening its pass, which waits for the first draw or
// attachment clear. Null unbinds. The pass of the previous framebuffer is ended first, as a pass
// cannot change its framebuffer.
void VulkanCommandList::bindFramebuffer(const RenderFramebuffer* framebuffer) {
    if (vk != VK_NULL_HANDLE) endActiveRenderPass();
    targetFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer);
    // The number of colour attachments is judged here, once per bind. The flag is recomputed each
    // time, so a good framebuffer or null clears an earlier refusal.
    framebufferRefused = targetFramebuffer != nullptr && checks.refuseFramebuffer(uint32_t(targetFramebuffer->colorAttachments.size()));
    // A refused framebuffer is treated as none, so nothing can open its pass. The flag keeps the
    // reason for the draws and clears that follow.
    if (framebufferRefused) targetFramebuffer = nullptr;
    checks.pass();
    if (targetFramebuffer == nullptr) {
        checks.clearTargetExtent();
    } else {
        // Already the size of its smallest attachment.
        checks.setTargetExtent(targetFramebuffer->width(), targetFramebuffer->height());
    }
    // Must follow the new target extent, from which the cut is made. A kept scissor 1000 wide that
    // was sent in full for a 1000-wide target has to be sent again as 500 when the next target is
    // 500 wide. Without a change in the cut nothing is recorded.
    if (checks.takeCutChange() && vk != VK_NULL_HANDLE) recordCutScissors();
    // Its pass never opens: the draws and clears into it are dropped.
    if (targetFramebuffer != nullptr && targetFramebuffer->vk == VK_NULL_HANDLE) {
        std::fputs("The framebuffer has no targets; nothing is drawn into it.\n", stderr);
    }
}

void VulkanCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
    if (checks.refuseDepthBias(depthBias, depthBiasClamp, slopeScaledDepthBias)) return;
    // The parameter has the same name as the member array, hence this->. The values are stored
    // even when the pipeline now bound does not use them, so that bindPipeline can send them to a
    // later one that does.
    this->depthBias[0] = depthBias;
    this->depthBias[1] = depthBiasClamp;
    this->depthBias[2] = slopeScaledDepthBias;
    // Here depthBias is the parameter, a single number, not the array. The call is made only for a
    // pipeline that takes its bias dynamically; for the others the stored values wait.
    if (vk != VK_NULL_HANDLE && graphicsPipeline != nullptr && graphicsPipeline->dynamicDepthBias) vkCmdSetDepthBias(vk, depthBias, depthBiasClamp, slopeScaledDepthBias);
}

namespace {

// The rectangles clipped to the framebuffer; none left clears nothing.
bool clearRectsFor(const CommandChecks& checks, const RenderRect* rects, uint32_t count, std::vector<VkClearRect>& out) {
    // Kept per thread to reuse its memory. The result goes to out, which is emptied first, so what
    // it held before the call does not matter.
    thread_local std::vector<RenderRect> clipped;
    clipClearRects(rects, count, checks.targetWidth(), checks.targetHeight(), clipped);
    out.clear();
    for (const RenderRect& r : clipped) {
        // Layer 0 and one layer: a clear reaches only the first layer of an attachment. A
        // rectangle from 600 to 700 across, clipped to a target 640 wide, arrives here as 600 to
        // 640 and becomes an extent of 40.
        out.push_back({toVulkanRect(r), 0, 1});
    }
    // False tells the caller to record nothing, for Vulkan does not accept a clear without
    // rectangles.
    return !out.empty();
}

} // namespace

void VulkanCommandList::clearColorAttachment(uint32_t attachmentIndex, RenderColor color, const RenderRect* clearRects,
                                             uint32_t clearRectsCount) {
    checks.pass();
    // The order matters: a refused framebuffer ends the test before the check for a missing one,
    // and the handle is read only after the pointer is known not to be null.
    if (vk == VK_NULL_HANDLE || framebufferRefused || refuseClearWithoutFramebuffer(targetFramebuffer != nullptr) ||
        targetFramebuffer->vk == VK_NULL_HANDLE) {
        return;
    }
    if (refuseUnfitClear(false, attachmentIndex, targetFramebuffer->colorAttachments.size(), targetFramebuffer->depthAttachment != nullptr,
                         clearRects, clearRectsCount)) {
        return;
    }
    thread_local std::vector<VkClearRect> rects;
    // Done before the pass is asked for, so a clear that lies wholly outside the target does not
    // open one.
    if (!clearRectsFor(checks, clearRects, clearRectsCount, rects)) return;
    checkActiveRenderPass();
    if (activeRenderPass == VK_NULL_HANDLE) return;
    VkClearAttachment attachment{};
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    // Counts the colour attachments of the subpass, not all attachments of the framebuffer, so a
    // depth attachment does not shift it.
    attachment.colorAttachment = attachmentIndex;
    attachment.clearValue.color.float32[0] = color.r;
    attachment.clearValue.color.float32[1] = color.g;
    attachment.clearValue.color.float32[2] = color.b;
    attachment.clearValue.color.float32[3] = color.a;
    vkCmdClearAttachments(vk, 1, &attachment, static_cast<uint32_t>(rects.size()), rects.data());
}

// Clears depth, stencil or both inside the pass, so draws can follow without opening it again.
// Asking for neither is accepted and does nothing. The way is that of clearColorAttachment, with
// the stencil request judged against the attachment's format besides.
void VulkanCommandList::clearDepthAttachment(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                             const RenderRect* clearRects, uint32_t clearRectsCount) {
    checks.pass();
    if (vk == VK_NULL_HANDLE || (!clearDepth && !clearStencil) || framebufferRefused ||
        refuseClearWithoutFramebuffer(targetFramebuffer != nullptr) || targetFramebuffer->vk == VK_NULL_HANDLE) {
        return;
    }
    // The depth attachment is read in the last test of this chain, so refuseUnfitClear, which is
    // told whether there is one, has to come before it.
    if (refuseUnfitClear(true, 0, targetFramebuffer->colorAttachments.size(), targetFramebuffer->depthAttachment != nullptr, clearRects,
                         clearRectsCount) ||
        CommandChecks::refuseStencilClear(clearStencil, targetFramebuffer->depthAttachment->spec.format)) {
        return;
    }
    thread_local std::vector<VkClearRect> rects;
    if (!clearRectsFor(checks, clearRects, clearRectsCount, rects)) return;
    checkActiveRenderPass();
    if (activeRenderPass == VK_NULL_HANDLE) return;
    VkClearAttachment attachment{};
    // Only the requested aspects are named; clearing stencil alone leaves depth as it was,
    // although both values are filled in below.
    if (clearDepth) attachment.aspectMask |= VK_IMAGE_ASPECT_DEPTH_BIT;
    if (clearStencil) attachment.aspectMask |= VK_IMAGE_ASPECT_STENCIL_BIT;
    attachment.clearValue.depthStencil.depth = depthValue;
    attachment.clearValue.depthStencil.stencil = stencilValue;
    vkCmdClearAttachments(vk, 1, &attachment, static_cast<uint32_t>(rects.size()), rects.data());
}

void VulkanCommandList::copyBufferRange(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) {
    checks.pass();
    // An empty copy is turned away first: a Vulkan copy region must have a size greater than 0.
    if (vk == VK_NULL_HANDLE || refuseEmptyBufferCopy(size)) return;
    // Presence, then range, then roles: specOf reads its buffer without a null test and so must
    // come after refuseWithoutBuffers. Whether both sides are the same buffer is passed on with
    // the offsets and size, which is what it takes to judge an overlap.
    if (refuseWithoutBuffers(dstBuffer.ref, srcBuffer.ref, "copy", "nothing is copied") ||
        refuseUnfitBufferCopy(bufferBytes(dstBuffer.ref), dstBuffer.offset, bufferBytes(srcBuffer.ref), srcBuffer.offset, size) ||
        CommandChecks::refuseBufferRoles(&specOf(dstBuffer.ref), &specOf(srcBuffer.ref), dstBuffer.ref == srcBuffer.ref, dstBuffer.offset,
                                         srcBuffer.offset, size)) {
        return;
    }
    // Copies are not allowed inside a render pass. A refused copy has returned by now and leaves
    // the pass open for the draws that follow.
    endActiveRenderPass();
    const auto* dst = static_cast<const VulkanBuffer*>(dstBuffer.ref);
    const auto* src = static_cast<const VulkanBuffer*>(srcBuffer.ref);
    if (dst == nullptr || src == nullptr || dst->vk == VK_NULL_HANDLE || src->vk == VK_NULL_HANDLE) return;
    // VkBufferCopy names the source offset first, the reverse of this method's parameter order.
    const VkBufferCopy region{srcBuffer.offset, dstBuffer.offset, size};
    vkCmdCopyBuffer(vk, src->vk, dst->vk, 1, &region);
}

// Chooses among three copies by the types of the two locations: footprint to subresource is an
// upload, subresource to footprint a read-back, and subresource to subresource an image copy. All
// share the checks at the top and the region those work out.
void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                                          uint32_t dstX, uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) {
    checks.pass();
    if (vk == VK_NULL_HANDLE || refuseEmptyTextureCopy(dstLocation, srcLocation, srcBox)) return;
    // Filled in by refuseUnfitTextureCopy. The extents of all three copies come from this region
    // instead of being worked out again from the box.
    CopyRegion written;
    if (refuseUnfitTextureCopy(dstLocation, copyTarget(dstLocation), srcLocation, copyTarget(srcLocation), dstX, dstY, dstZ,
                               srcBox, &written) ||
        CommandChecks::refuseBufferRoles(footprintSpec(dstLocation), footprintSpec(srcLocation), false, 0, 0, 0) ||
        CommandChecks::refuseSampleCopy(copyTarget(dstLocation).texture, copyTarget(srcLocation).texture)) {
        return;
    }
    endActiveRenderPass();
    const bool dstSub = dstLocation.type == RenderTextureCopyType::SUBRESOURCE;
    const bool srcSub = srcLocation.type == RenderTextureCopyType::SUBRESOURCE;
    // Without a box the source is read from its origin.
    const VkOffset3D boxOffset = srcBox != nullptr ? VkOffset3D{srcBox->left, srcBox->top, srcBox->front} : VkOffset3D{0, 0, 0};
    if (dstSub && srcLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        // Upload: the footprint's box (all of it without one) goes to the
        // destination point.
        const auto* dst = static_cast<const VulkanTexture*>(dstLocation.texture);
        const auto* src = static_cast<const VulkanBuffer*>(srcLocation.buffer);
        if (dst == nullptr || src == nullptr || dst->vk == VK_NULL_HANDLE || src->vk == VK_NULL_HANDLE) return;
        const RenderTextureCopyPlacedFootprint& footprint = srcLocation.placedFootprint;
        VkBufferImageCopy region{};
        // The box offset moves the start within the buffer, while the row length stays that of the
        // whole footprint. A box taken from the middle of a footprint therefore still steps over
        // full rows.
        region.bufferOffset = footprintTexelOffset(footprint, uint32_t(boxOffset.x), uint32_t(boxOffset.y), uint32_t(boxOffset.z));
        describeFootprintRows(footprint, region);
        region.imageSubresource = {dst->aspectMask(), dstLocation.subresource.mipLevel, dstLocation.subresource.arrayIndex, 1};
        region.imageOffset = {int32_t(dstX), int32_t(dstY), int32_t(dstZ)};
        // The checked region may count a whole compressed block where the level is smaller: for a
        // level of 2 by 2 texels, a region of 4 by 4 becomes 2 by 2, which Vulkan requires at the
        // edge.
        region.imageExtent = extentInside(written, dst->spec, dstLocation.subresource.mipLevel, region.imageOffset);
        vkCmdCopyBufferToImage(vk, src->vk, dst->vk, layoutOf(dst), 1, &region);
        return;
    }
    if (dstLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT && srcSub) {
        // Read-back: the image subresource (or the box of it) goes into the
        // footprint at the destination point, rows of the footprint's width.
        const auto* dst = static_cast<const VulkanBuffer*>(dstLocation.buffer);
        const auto* src = static_cast<const VulkanTexture*>(srcLocation.texture);
        if (dst == nullptr || src == nullptr || dst->vk == VK_NULL_HANDLE || src->vk == VK_NULL_HANDLE) return;
        const RenderTextureCopyPlacedFootprint& footprint = dstLocation.placedFootprint;
        VkBufferImageCopy region{};
        // The same sum as for an upload, with the destination point in place of the box: here it
        // is the footprint that is written to.
        region.bufferOffset = footprintTexelOffset(footprint, dstX, dstY, dstZ);
        describeFootprintRows(footprint, region);
        region.imageSubresource = {src->aspectMask(), srcLocation.subresource.mipLevel, srcLocation.subresource.arrayIndex, 1};
        region.imageOffset = boxOffset;
        // Clipped against the source, since that is the image here. The buffer side needs no
        // clipping and keeps its rows in whole blocks.
        region.imageExtent = extentInside(written, src->spec, srcLocation.subresource.mipLevel, boxOffset);
        vkCmdCopyImageToBuffer(vk, src->vk, layoutOf(src), dst->vk, 1, &region);
        return;
    }
    // Footprint to footprint is the pairing left over, and nothing is recorded for it.
    if (!dstSub || !srcSub) return;
    const auto* dst = static_cast<const VulkanTexture*>(dstLocation.texture);
    const auto* src = static_cast<const VulkanTexture*>(srcLocation.texture);
    if (dst == nullptr || src == nullptr || dst->vk == VK_NULL_HANDLE || src->vk == VK_NULL_HANDLE) return;
    VkImageCopy region{};
    region.srcOffset = boxOffset;
    region.srcSubresource = {src->aspectMask(), srcLocation.subresource.mipLevel, srcLocation.subresource.arrayIndex, 1};
    region.dstSubresource = {dst->aspectMask(), dstLocation.subresource.mipLevel, dstLocation.subresource.arrayIndex, 1};
    region.dstOffset = {int32_t(dstX), int32_t(dstY), int32_t(dstZ)};
    const VkExtent3D fromSource = extentInside(written, src->spec, srcLocation.subresource.mipLevel, boxOffset);
    const VkExtent3D intoDestination = extentInside(written, dst->spec, dstLocation.subresource.mipLevel, region.dstOffset);
    // The region has to lie inside both images, so the smaller of the two clipped sizes is taken
    // on each axis.
    region.extent = {std::min(fromSource.width, intoDestination.width), std::min(fromSource.height, intoDestination.height), written.depth};
    vkCmdCopyImage(vk, src->vk, layoutOf(src), dst->vk, layoutOf(dst), 1, &region);
}

void VulkanCommandList::copyWholeBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) {
    checks.pass();
    if (vk == VK_NULL_HANDLE) return;
    // Ended before the checks here, unlike in copyBufferRange, so even a refused copy closes the
    // pass. The next draw opens it again.
    endActiveRenderPass();
    const auto* dst = static_cast<const VulkanBuffer*>(dstBuffer);
    const auto* src = static_cast<const VulkanBuffer*>(srcBuffer);
    if (refuseWithoutBuffers(dst, src, "copy", "nothing is copied") || refuseUnfitWholeBufferCopy(dst->spec.size, src->spec.size) ||
        CommandChecks::refuseBufferRoles(&dst->spec, &src->spec, dst == src, 0, 0, dst->spec.size)) {
        return;
    }
    if (dst->vk == VK_NULL_HANDLE || src->vk == VK_NULL_HANDLE) return;
    // The destination's size serves for both buffers, which relies on refuseUnfitWholeBufferCopy
    // having compared the two.
    const VkBufferCopy region{0, 0, dst->spec.size};
    vkCmdCopyBuffer(vk, src->vk, dst->vk, 1, &region);
}

void VulkanCommandList::copyWholeTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    checks.pass();
    if (vk == VK_NULL_HANDLE) return;
    endActiveRenderPass();
    const auto* dst = static_cast<const VulkanTexture*>(dstTexture);
    const auto* src = static_cast<const VulkanTexture*>(srcTexture);
    if (refuseWithoutTextures(dst, src, "copy", "nothing is copied") || refuseUnfitWholeTextureCopy(dst->spec, src->spec)) return;
    if (dst->vk == VK_NULL_HANDLE || src->vk == VK_NULL_HANDLE) return;
    thread_local std::vector<VkImageCopy> regions;
    regions.clear();
    // Every level of every layer, as Direct3D 12 copies a whole resource.
    const uint32_t layers = dst->spec.dimension == RenderTextureDimension::TEXTURE_3D ? 1 : std::max(dst->spec.arraySize, 1u);
    // One region per level, each covering all layers: a texture of 4 levels and 6 layers gives 4
    // regions. Levels and extents are taken from the destination alone, so the two specs must have
    // been found to match.
    for (uint32_t level = 0; level < textureMipCount(dst->spec); level++) {
        VkImageCopy region{};
        region.srcSubresource = {src->aspectMask(), level, 0, layers};
        region.dstSubresource = {dst->aspectMask(), level, 0, layers};
        region.extent = mipExtent(dst->spec, level);
        regions.push_back(region);
    }
    vkCmdCopyImage(vk, src->vk, layoutOf(src), dst->vk, layoutOf(dst), static_cast<uint32_t>(regions.size()), regions.data());
}

void VulkanCommandList::resolveWholeTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    // A null rectangle stands for the whole texture, so this is the region resolve at destination
    // (0, 0) with averaging.
    resolveTextureRegion(dstTexture, 0, 0, srcTexture, nullptr, RenderResolveMode::AVERAGE);
}

// Vulkan resolves only by averaging; the mode is checked as Direct3D 12's.

void VulkanCommandList::resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY, const RenderTexture* srcTexture,
                                             const RenderRect* srcRect, RenderResolveMode mode) {
    if (checks.refuseResolveMode(mode) || vk == VK_NULL_HANDLE) return;
    const auto* dst = static_cast<const VulkanTexture*>(dstTexture);
    const auto* src = static_cast<const VulkanTexture*>(srcTexture);
    if (refuseWithoutTextures(dst, src, "resolve", "nothing is resolved") || refuseUnfitResolve(dst->spec, dstX, dstY, src->spec, srcRect)) {
        return;
    }
    if (dst->vk == VK_NULL_HANDLE || src->vk == VK_NULL_HANDLE) return;
    // The check left one level on each side: level 0 of layer 0, as
    // Direct3D 12 resolves subresource 0.
    VkImageResolve region{};
    region.srcSubresource = {src->aspectMask(), 0, 0, 1};
    region.dstSubresource = {dst->aspectMask(), 0, 0, 1};
    region.dstOffset = {int32_t(dstX), int32_t(dstY), 0};
    if (srcRect != nullptr) {
        // The rectangle's far edges are exclusive: from (10, 20) to (110, 70) gives offset (10,
        // 20) and an extent of 100 by 50.
        region.srcOffset = {srcRect->left, srcRect->top, 0};
        region.extent = {uint32_t(srcRect->right - srcRect->left), uint32_t(srcRect->bottom - srcRect->top), 1};
    } else {
        // Without a rectangle the destination's size is the extent.
        region.extent = {dst->spec.width, dst->spec.height, 1};
    }
    vkCmdResolveImage(vk, src->vk, layoutOf(src), dst->vk, layoutOf(dst), 1, &region);
}

// Builds from the bytes prepared in buildInfo.buildData: first one geometry structure per mesh,
// then one 32-bit primitive count per mesh. For 3 meshes the counts fill the last 12 bytes, and
// mesh 2 has its count 8 bytes after the geometries.
void VulkanCommandList::buildBottomLevelStructure(const RenderAccelerationStructure* dstStructure, RenderBufferReference scratchBuffer,
                                                  const RenderBottomLevelASBuildInfo& buildInfo) {
    const auto* structure = static_cast<const VulkanAccelerationStructure*>(dstStructure);
    const auto* scratch = static_cast<const VulkanBuffer*>(scratchBuffer.ref);
    checks.pass();
    if (vk == VK_NULL_HANDLE || vkCmdBuildAccelerationStructuresKHR == nullptr || structure == nullptr || structure->vk == VK_NULL_HANDLE ||
        scratch == nullptr || scratch->vk == VK_NULL_HANDLE) {
        return;
    }
    const size_t geometryBytes = size_t(buildInfo.meshCount) * sizeof(VkAccelerationStructureGeometryKHR);
    // Both blocks must be there in full before either is read; shorter data builds nothing. The
    // products are made in size_t so that they do not wrap at 32 bits.
    if (buildInfo.buildData.size() < geometryBytes + size_t(buildInfo.meshCount) * sizeof(uint32_t)) return;
    thread_local std::vector<VkAccelerationStructureGeometryKHR> geometries;
    thread_local std::vector<VkAccelerationStructureBuildRangeInfoKHR> ranges;
    geometries.resize(buildInfo.meshCount);
    ranges.resize(buildInfo.meshCount);
    // Copied out instead of used in place, since a plain byte buffer need not be aligned for these
    // structures. The counts below are read by memcpy for the same reason.
    std::memcpy(geometries.data(), buildInfo.buildData.data(), geometryBytes);
    // One build range per geometry: a single range over several geometries
    // is not a valid build.
    for (uint32_t i = 0; i < buildInfo.meshCount; i++) {
        uint32_t primitives = 0;
        std::memcpy(&primitives, buildInfo.buildData.data() + geometryBytes + i * sizeof(uint32_t), sizeof(uint32_t));
        // Primitive count, primitive offset, first vertex and transform offset. The three zeros
        // mean that each geometry is read from the very start of the addresses it names.
        ranges[i] = {primitives, 0, 0, 0};
    }
    VkAccelerationStructureBuildGeometryInfoKHR build{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    build.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    if (buildInfo.preferFastTrace) build.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    if (buildInfo.preferFastBuild) build.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    // A build from nothing, not an update, so no source structure is named.
    build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    build.dstAccelerationStructure = structure->vk;
    build.geometryCount = buildInfo.meshCount;
    build.pGeometries = geometries.data();
    // The scratch memory is given by GPU address. The caller's offset must leave that address
    // aligned as the device asks for scratch data, and the memory must not be shared with a build
    // running at the same time.
    build.scratchData.deviceAddress = scratch->deviceAddress() + scratchBuffer.offset;
    // Vulkan takes an array of pointers, one per structure built, each leading to as many ranges
    // as there are geometries. One structure is built, so the address of this single pointer is
    // enough.
    const VkAccelerationStructureBuildRangeInfoKHR* rangePointer = ranges.data();
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &build, &rangePointer);
}

// Builds the structure that refers to bottom-level ones through an array of instances already
// lying in a buffer. All instances form one geometry, whatever their number, so everything Vulkan
// reads on the CPU fits on the stack.
void VulkanCommandList::buildTopLevelStructure(const RenderAccelerationStructure* dstStructure, RenderBufferReference scratchBuffer,
                                               RenderBufferReference instancesBuffer, const RenderTopLevelASBuildInfo& buildInfo) {
    const auto* structure = static_cast<const VulkanAccelerationStructure*>(dstStructure);
    const auto* scratch = static_cast<const VulkanBuffer*>(scratchBuffer.ref);
    const auto* instances = static_cast<const VulkanBuffer*>(instancesBuffer.ref);
    checks.pass();
    if (vk == VK_NULL_HANDLE || vkCmdBuildAccelerationStructuresKHR == nullptr || structure == nullptr || structure->vk == VK_NULL_HANDLE ||
        scratch == nullptr || scratch->vk == VK_NULL_HANDLE || instances == nullptr || instances->vk == VK_NULL_HANDLE) {
        return;
    }
    VkAccelerationStructureGeometryKHR geometry{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    // The buffer holds the instance records themselves, one after another, and not addresses of
    // them.
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    geometry.geometry.instances.data.deviceAddress = instances->deviceAddress() + instancesBuffer.offset;
    VkAccelerationStructureBuildGeometryInfoKHR build{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    build.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    build.dstAccelerationStructure = structure->vk;
    build.geometryCount = 1;
    build.pGeometries = &geometry;
    build.scratchData.deviceAddress = scratch->deviceAddress() + scratchBuffer.offset;
    // For a geometry of instances the primitive count is the number of instances.
    const VkAccelerationStructureBuildRangeInfoKHR range{buildInfo.instanceCount, 0, 0, 0};
    const VkAccelerationStructureBuildRangeInfoKHR* rangePointer = &range;
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &build, &rangePointer);
}

// Nothing to record on Vulkan; a discard naming no texture says so, as on
// Direct3D 12.
void VulkanCommandList::discardTexture(const RenderTexture* texture) {
    checks.pass();
    refuseWithoutTextures(texture, texture, "discard", "nothing is discarded");
}

void VulkanCommandList::resetQueries(RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) {
    const auto* pool = static_cast<const VulkanQueryPool*>(queryPool);
    // A null pool is given to the check as having 0 results. The lines below read the pool without
    // another null test and so depend on the refusal.
    if (checks.refuseQueries(pool != nullptr, pool ? pool->resultCount() : 0, queryFirstIndex, queryCount)) return;
    if (vk == VK_NULL_HANDLE || pool->vk == VK_NULL_HANDLE) return;
    // Resets are recorded outside render passes only.
    endActiveRenderPass();
    vkCmdResetQueryPool(vk, pool->vk, queryFirstIndex, queryCount);
}

void VulkanCommandList::writeTimestamp(RenderQueryPool* queryPool, uint32_t queryIndex) {
    const auto* pool = static_cast<const VulkanQueryPool*>(queryPool);
    // Judged as a range of one query at the given index.
    if (checks.refuseQueries(pool != nullptr, pool ? pool->resultCount() : 0, queryIndex, 1)) return;
    if (vk == VK_NULL_HANDLE || pool->vk == VK_NULL_HANDLE) return;
    // Direct3D 12 writes a timestamp over the last; Vulkan needs the query
    // reset between, outside a render pass.
    endActiveRenderPass();
    // Has to come before the write, which needs the query to be unavailable. The same index can
    // thus be written several times in one recording, and the last write is the one that remains.
    vkCmdResetQueryPool(vk, pool->vk, queryIndex, 1);
    // At the bottom of the pipe the time is taken once all commands recorded before it have
    // finished, so the difference of two timestamps covers the work between them.
    vkCmdWriteTimestamp(vk, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool->vk, queryIndex);
}

} // namespace rhi
