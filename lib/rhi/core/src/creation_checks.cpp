/*
 * Judges requests to create GPU objects, and writes into descriptor sets, against the device's
 * limits and the interface's own rules. An entry point returns true to refuse. It counts the
 * request, lets the fault switch fail it, and then runs checks that mostly hand back a reason as
 * text, or null when the request is fit; the reason goes to stderr. Descriptor writes skip the
 * switch and look up their target through a DescriptorSetShape, which lays a set's ranges out as
 * one run of indices. The shared state is a few relaxed atomic counters. Many checks lean on
 * earlier ones to bound an index or a subtraction, so their order matters.
 */
#include "rhi/creation_checks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "rhi/empty_requests.h"
#include "rhi/format.h"
#include "rhi/unfit_requests.h"

namespace rhi {

namespace {

// Relaxed order is enough because the counter guards no other data. Descriptor writes add to it as
// well, through writeRange.
std::atomic<uint64_t> checked{0};

// Counts the request once at its entry point; the checks an entry point
// shares with another (a layout's sets, a framebuffer's attachments) do not.
void count() { checked.fetch_add(1, std::memory_order_relaxed); }

// One countdown for each kind of object, zero when the switch is off. A value of n lets n - 1
// requests of that kind go on to their checks and fails the one after them.
std::atomic<uint64_t> armed[size_t(CreationKind::COUNT)];
// Counts the requests the switch failed, not those a check refused. The entry points return
// straight after a switched failure, so this counter is its trace here: no line goes to stderr.
std::atomic<uint64_t> failed{0};

// True for the creation the switch picked: the countdown reaches zero once.
bool faulted(CreationKind kind) {
    std::atomic<uint64_t>& left = armed[size_t(kind)];
    uint64_t n = left.load(std::memory_order_relaxed);
    while (n != 0) {
        // When another thread changed the countdown first, or the weak exchange failed by itself,
        // n is reloaded and the loop tries again, or ends if it now reads zero. Armed at 3, the
        // requests take it 3 to 2, 2 to 1 and 1 to 0. The last of them sees n == 1 and fails, and
        // later ones find zero and pass.
        if (left.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
            if (n != 1) return false;
            failed.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

// `why` is the rest of a sentence that begins with the object, so a reason must start with a verb,
// as in "has no bytes". The result is true on every path, which lets callers print and refuse in
// one return statement.
bool refuse(const char* object, const char* why) {
    std::fprintf(stderr, "The %s %s; it is not made.\n", object, why);
    return true;
}

// The bound is inclusive, and the cast turns a negative value into a huge one, which fails. `last`
// must be the enum's highest enumerator: one added after it is refused until the callers name the
// new last.
template <typename E> bool within(E value, E last) { return static_cast<uint32_t>(value) <= static_cast<uint32_t>(last); }
// Also refuses zero, for enums in which zero names nothing. An enum whose zero is a real choice
// has to go through within instead, as the heap type and the texture arrangement do.
template <typename E> bool known(E value, E last) { return static_cast<uint32_t>(value) != 0 && within(value, last); }

// BC7_UNORM_SRGB stands for the end of the format list, so a format numbered after it counts as
// unknown in every check that starts here.
bool knownFormat(RenderFormat format) { return known(format, RenderFormat::BC7_UNORM_SRGB); }
// Also serves for vertex elements, swap chains and the texels of formatted views, which need the
// same plain uncompressed formats. It does not test for typeless formats; refuseUnfitFormattedView
// does that itself.
bool colourTargetFormat(RenderFormat format) {
    return knownFormat(format) && !formatIsDepth(format) && !formatIsBlockCompressed(format);
}
// A typeless format fixes the size of a texel or block and leaves its meaning to the view. Views
// use this to allow a change of format, and formatted buffer views use it to refuse such a format.
bool typeless(RenderFormat format) {
    switch (format) {
    case RenderFormat::R32G32B32A32_TYPELESS: case RenderFormat::R32G32B32_TYPELESS: case RenderFormat::R16G16B16A16_TYPELESS:
    case RenderFormat::R32G32_TYPELESS: case RenderFormat::R8G8B8A8_TYPELESS: case RenderFormat::R16G16_TYPELESS:
    case RenderFormat::R32_TYPELESS: case RenderFormat::R8G8_TYPELESS: case RenderFormat::R16_TYPELESS:
    case RenderFormat::R8_TYPELESS: case RenderFormat::BC1_TYPELESS: case RenderFormat::BC2_TYPELESS:
    case RenderFormat::BC3_TYPELESS: case RenderFormat::BC4_TYPELESS: case RenderFormat::BC5_TYPELESS:
    case RenderFormat::BC6H_TYPELESS: case RenderFormat::BC7_TYPELESS: return true;
    default: return false;
    }
}
// v & (v - 1) clears the lowest set bit, so nothing is left of a power of two: 8 & 7 is 0, while 6
// & 5 is 4. Zero would pass that test and is therefore excluded first.
bool powerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
bool finite(float v) { return std::isfinite(v); }

// An array a count says is there.
bool missing(const void* array, uint32_t count) { return count != 0 && array == nullptr; }

// A push-constant range that names even one of these stages needs a device with ray tracing.
constexpr RenderShaderStageFlags kRaytracingStages = RenderShaderStageFlag::RAYGEN | RenderShaderStageFlag::ANY_HIT |
                                                     RenderShaderStageFlag::CLOSEST_HIT | RenderShaderStageFlag::MISS |
                                                     RenderShaderStageFlag::INTERSECTION | RenderShaderStageFlag::CALLABLE;
// A buffer with any one of these flags is refused on a device without ray tracing, whatever its
// other flags are.
constexpr RenderBufferFlags kRaytracingBufferFlags = RenderBufferFlag::ACCELERATION_STRUCTURE |
                                                     RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT |
                                                     RenderBufferFlag::SHADER_BINDING_TABLE |
                                                     RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH;

// Shared by buffers and pools. Zero is a valid heap type here, hence within and not known.
// GPU_UPLOAD is both the last enumerator and an optional one, so it passes the first test and
// still has to be offered by the device.
const char* heapFault(RenderHeapType heap, const CreationLimits& limits) {
    if (!within(heap, RenderHeapType::GPU_UPLOAD)) return "names no heap type";
    if (heap == RenderHeapType::GPU_UPLOAD && !limits.gpuUploadHeap) return "asks for a GPU upload heap the device does not have";
    return nullptr;
}

// Runs after refuseEmptyTexture and returns the first fault it finds, or null. The size limits
// come first because they depend on the dimension; the rules that tie format, flags, samples and
// arrangement together follow.
const char* textureFault(const RenderTextureSpec& spec, const CreationLimits& limits) {
    const uint32_t samples = spec.multisampling.sampleCount;
    const bool colourTarget = spec.flags & RenderTextureFlag::RENDER_TARGET;
    const bool depthTarget = spec.flags & RenderTextureFlag::DEPTH_TARGET;
    switch (spec.dimension) {
    case RenderTextureDimension::TEXTURE_1D:
        // The height has to be exactly 1, while the depth may be 0 or 1.
        if (spec.width > limits.textureSide1D || spec.height != 1 || spec.depth > 1) return "is wider than the device's 1D textures, or not one texel high and deep";
        if (spec.arraySize > limits.textureLayers) return "has more layers than the device holds";
        break;
    case RenderTextureDimension::TEXTURE_2D:
        if (spec.width > limits.textureSide2D || spec.height > limits.textureSide2D) return "is larger than the device's 2D textures";
        if (spec.depth > 1) return "is a 2D texture more than one texel deep";
        if (spec.arraySize > limits.textureLayers) return "has more layers than the device holds";
        break;
    case RenderTextureDimension::TEXTURE_3D:
        // A volume has one limit for its three sides, so the longest decides: 64 x 64 x 4096 is
        // judged by 4096.
        if (std::max({spec.width, spec.height, spec.depth}) > limits.textureSide3D) return "is larger than the device's volumes";
        break;
    default: return "names no dimension";
    }
    if (!knownFormat(spec.format)) return "names no format";
    if (!within(spec.textureArrangement, RenderTextureArrangement::ROW_MAJOR)) return "names no arrangement";
    // The mask covers the five lowest flag bits, so 0x20 is refused. A new texture flag above them
    // needs a wider mask here, or no texture can use it.
    if (spec.flags & ~uint32_t(0x1F)) return "has flags the interface does not know";
    if (colourTarget && depthTarget) return "is both a colour and a depth target";
    // Comparing the two truths for inequality catches both cases: a depth format without the depth
    // flag, and the flag with another format. Later tests can therefore take depthTarget to mean a
    // depth format too.
    if (depthTarget != formatIsDepth(spec.format)) return "has a depth format without being a depth target, or is one without it";
    if (colourTarget && !colourTargetFormat(spec.format)) return "is a colour target of no colour format";
    // A count of 0 fails as well, since zero is no power of two: 1, 2, 4 and so on up to 64 pass,
    // while 0, 3 and 128 do not. This is the general rule; which counts a device draws with is
    // tested for pipelines in graphicsFault.
    if (!powerOfTwo(samples) || samples > 64) return "has a sample count that is no power of two up to 64";
    if (samples > 1 && (spec.dimension != RenderTextureDimension::TEXTURE_2D || textureMipCount(spec) != 1 || !(colourTarget || depthTarget))) {
        return "is multisampled without being a 2D target of one mip level";
    }
    // A depth target may set its sample locations even with one sample; other textures need more
    // than one.
    if (spec.multisampling.sampleLocationsEnabled && !depthTarget && samples == 1) return "places the samples of a single sample";
    if (spec.flags & RenderTextureFlag::CUBE) {
        // arraySize counts faces, not cubes: 6 is one cube and 12 are two, while 8 leaves an
        // incomplete one and is refused.
        if (spec.dimension != RenderTextureDimension::TEXTURE_2D || spec.width != spec.height || spec.arraySize % 6 != 0 || samples != 1) {
            return "is a cube without square faces in sets of six";
        }
    }
    // Vulkan guarantees linear tiling for little more than a 2D image of one level, one layer and
    // one sample, so a row-major texture is held to that shape. Target flags and block-compressed
    // formats are refused with it.
    if (spec.textureArrangement == RenderTextureArrangement::ROW_MAJOR &&
        (spec.dimension != RenderTextureDimension::TEXTURE_2D || textureMipCount(spec) != 1 || spec.arraySize != 1 || samples != 1 ||
         colourTarget || depthTarget || formatIsBlockCompressed(spec.format))) {
        return "is laid out in rows without being a plain 2D texture of one level and layer";
    }
    // The clear value is optional, and a null pointer means none was given. Of a given one, just
    // the format is looked at.
    if (spec.optimizedClearValue && !knownFormat(spec.optimizedClearValue->format)) return "has a clear value of no format";
    return nullptr;
}

// Returns the first fault or null. Filters, address modes, comparison and border colour must be
// named on any sampler, even one whose other settings would never use them.
const char* samplerFault(const RenderSamplerSpec& spec, const CreationLimits& limits) {
    auto address = [&](RenderTextureAddressMode mode) {
        // MIRROR_ONCE is the last enumerator and also the one mode a device may lack, so a known
        // value is not enough for it.
        return known(mode, RenderTextureAddressMode::MIRROR_ONCE) && (mode != RenderTextureAddressMode::MIRROR_ONCE || limits.mirrorOnce);
    };
    if (!known(spec.minFilter, RenderFilter::LINEAR) || !known(spec.magFilter, RenderFilter::LINEAR)) return "names no filter";
    if (!known(spec.mipmapMode, RenderMipmapMode::LINEAR)) return "names no mipmap mode";
    if (!address(spec.addressU) || !address(spec.addressV) || !address(spec.addressW)) return "names an address mode the device does not have";
    if (!known(spec.comparisonFunc, RenderComparisonFunction::ALWAYS)) return "names no comparison";
    if (!known(spec.borderColor, RenderBorderColor::OPAQUE_WHITE)) return "names no border colour";
    // The value is ignored while anisotropy is off, so a sampler may leave any number there.
    if (spec.anisotropyEnabled && (spec.maxAnisotropy < 1 || spec.maxAnisotropy > limits.samplerAnisotropy)) {
        return "asks for more anisotropy than the device filters with";
    }
    // The finite test has to stand beside the limit: a comparison with NaN is false, so fabs(NaN)
    // > limit alone would let it through. The level range below tests for NaN separately for the
    // same reason.
    if (!finite(spec.mipLODBias) || std::fabs(spec.mipLODBias) > limits.samplerLodBias) return "has a level bias past the device's";
    // Direct3D 12 takes any maximum level, FLT_MAX for all of them.
    if (std::isnan(spec.minLOD) || std::isnan(spec.maxLOD) || spec.minLOD < 0.0f || spec.maxLOD < spec.minLOD) {
        return "has a level range that runs backwards or is no number";
    }
    return nullptr;
}

// Sorts range types into the four register classes of HLSL, which number their bindings
// independently: b, s, u and t, as 0 to 3. The default takes the read-only resources, acceleration
// structures among them. The result is the row index into `bindings` in descriptorSetFault, so it
// must stay below 4.
uint32_t registerKind(RenderDescriptorRangeType type) {
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER: return 0;
    case RenderDescriptorRangeType::SAMPLER: return 1;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER: case RenderDescriptorRangeType::READ_WRITE_TEXTURE:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER: case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER: return 2;
    default: return 3;
    }
}

// A set's ranges, for a set `made` or for a layout that only declares it.
const char* descriptorSetFault(const RenderDescriptorSetSpec& spec, const CreationLimits& limits, bool made) {
    // The pointer and the count are settled before the loop, which then reads no further than the
    // given array.
    if (missing(spec.descriptorRanges, spec.descriptorRangesCount)) return "counts descriptor ranges it does not give";
    if (spec.descriptorRangesCount > kMaxDescriptorRanges) return "has more descriptor ranges than any set holds";
    // The ranges' counts are added in 64 bits and held to the limit after each range, so the sum
    // cannot wrap round to a small number and pass.
    uint64_t descriptors = 0;
    // One row for each register class and one column for each binding. The binding test in the
    // loop must run before the table is indexed.
    bool bindings[4][kMaxDescriptorBinding + 1] = {};
    for (uint32_t i = 0; i < spec.descriptorRangesCount; i++) {
        const RenderDescriptorRange& range = spec.descriptorRanges[i];
        // Comes first in the loop because registerKind would sort an unknown type among the
        // read-only ones.
        if (!known(range.type, RenderDescriptorRangeType::ACCELERATION_STRUCTURE)) return "has a descriptor range of no type";
        if (range.type == RenderDescriptorRangeType::ACCELERATION_STRUCTURE && !limits.raytracing) {
            return "holds acceleration structures on a device without ray tracing";
        }
        if (range.binding > kMaxDescriptorBinding) return "places a range at a binding past any shader's";
        // Without bindingPerKind all the ranges share row 0. A texture and a sampler both at
        // binding 0 then clash, whereas with it they mark rows 3 and 1 and can stand side by side.
        bool& taken = bindings[limits.bindingPerKind ? registerKind(range.type) : 0][range.binding];
        if (taken) return "places two ranges at one binding";
        taken = true;
        if (range.immutableSampler && range.type != RenderDescriptorRangeType::SAMPLER) return "fixes samplers in a range of no samplers";
        // The flag belongs to the set but describes its last range alone; the ranges before it
        // keep their declared counts.
        const bool boundless = spec.lastRangeIsBoundless && i + 1 == spec.descriptorRangesCount;
        // A boundless range is declared at its count and made at its size,
        // which Vulkan holds to that count.
        if (made && boundless && spec.boundlessRangeSize > range.count) return "makes a boundless range larger than it declares";
        if (boundless && range.immutableSampler) return "fixes samplers in a boundless range";
        // Vulkan grows only the set's last binding.
        if (boundless) {
            const uint32_t kind = limits.bindingPerKind ? registerKind(range.type) : 0;
            // Equal bindings were already refused through the table, so a greater one is all that
            // is left to look for. Ranges at bindings 0 and 5 followed by a boundless one at 3 are
            // refused, because 5 lies above 3.
            for (uint32_t j = 0; j < i; j++) {
                const RenderDescriptorRange& other = spec.descriptorRanges[j];
                if ((limits.bindingPerKind ? registerKind(other.type) : 0) == kind && other.binding > range.binding) {
                    return "has a boundless range below another range's binding";
                }
            }
        }
        // The larger of the declared count and the asked size is what counts: a range declared at
        // 1000 and sized at 200 adds 1000. DescriptorSetShape adds up the sizes alone, so its sum
        // can be no greater than this one.
        descriptors += boundless ? std::max(range.count, spec.boundlessRangeSize) : range.count;
        if (descriptors > kMaxDescriptorsPerSet) return "holds more descriptors than any set does";
        if (range.immutableSampler) {
            // immutableSampler points to one sampler for each descriptor of the range. The total
            // just tested also keeps this walk to a bounded length.
            for (uint32_t j = 0; j < range.count; j++) {
                if (!range.immutableSampler[j]) return "fixes a sampler that is not there";
            }
        }
    }
    return nullptr;
}

// Checks the pointers and counts of its three arrays before it reads from them, then goes through
// push constants, sets and root descriptors in turn. The first fault found is the one reported.
const char* layoutFault(const RenderPipelineLayoutSpec& spec, const CreationLimits& limits) {
    if (missing(spec.pushConstantRanges, spec.pushConstantRangesCount) || missing(spec.descriptorSetDescs, spec.descriptorSetDescsCount) ||
        missing(spec.rootDescriptorDescs, spec.rootDescriptorDescsCount)) {
        return "counts ranges, sets or root descriptors it does not give";
    }
    if (spec.pushConstantRangesCount > kMaxPushConstantRanges) return "has more push-constant ranges than any layout holds";
    if (spec.descriptorSetDescsCount > limits.descriptorSets) return "has more descriptor sets than the device binds";
    if (spec.rootDescriptorDescsCount > kMaxRootDescriptors) return "has more root descriptors than any layout holds";
    RenderShaderStageFlags pushedStages = 0;
    for (uint32_t i = 0; i < spec.pushConstantRangesCount; i++) {
        const RenderPushConstantRange& r = spec.pushConstantRanges[i];
        // The ten lowest bits, one for each stage the check accepts. A stage bit above them is
        // refused until the mask grows.
        const RenderShaderStageFlags all = 0x3FF;
        // Vulkan gives each stage one range.
        if (r.stageFlags & pushedStages) return "has two push-constant ranges for one stage";
        pushedStages |= r.stageFlags;
        // Intersection shaders take no push constants on Vulkan.
        if ((r.stageFlags & ~RenderShaderStageFlag::INTERSECTION) == 0 || (r.stageFlags & ~all)) return "has push constants for no known stage";
        if ((r.stageFlags & kRaytracingStages) && !limits.raytracing) return "has push constants for ray-tracing stages the device lacks";
        if ((r.stageFlags & RenderShaderStageFlag::GEOMETRY) && !limits.geometryShader) return "has push constants for a geometry stage the device lacks";
        // The sum is taken in 64 bits because 32 would wrap: offset 0xFFFFFFFC with size 8 would
        // come out as 4 and look as if it fitted.
        if (r.size == 0 || r.offset % 4 != 0 || r.size % 4 != 0 || uint64_t(r.offset) + r.size > limits.pushConstantBytes) {
            return "has push constants outside the device's bytes, or of no whole words";
        }
    }
    for (uint32_t i = 0; i < spec.descriptorSetDescsCount; i++) {
        // A layout merely declares its sets, so the size of a boundless range is not held to its
        // count here; refuseUnfitDescriptorSetSpec does that when a set is made.
        if (const char* why = descriptorSetFault(spec.descriptorSetDescs[i], limits, false)) return why;
    }
    for (uint32_t i = 0; i < spec.rootDescriptorDescsCount; i++) {
        if (!known(spec.rootDescriptorDescs[i].type, RenderRootDescriptorType::UNORDERED_ACCESS)) return "has a root descriptor of no type";
    }
    return nullptr;
}

// Called for each colour target in use. The factors and operations have to be known whatever else
// the target's blend settings say, so a spec that does not mean to blend must still fill them in.
const char* blendFault(const RenderBlendSpec& b) {
    auto factor = [](RenderBlend f) { return known(f, RenderBlend::INV_SRC1_ALPHA); };
    auto op = [](RenderBlendOperation o) { return known(o, RenderBlendOperation::MAX); };
    if (!factor(b.srcBlend) || !factor(b.dstBlend) || !factor(b.srcBlendAlpha) || !factor(b.dstBlendAlpha) || !op(b.blendOp) ||
        !op(b.blendOpAlpha)) {
        return "blends by no known factor or operation";
    }
    if (b.renderTargetWriteMask & ~RenderColorWriteEnable::ALL) return "writes colour channels that do not exist";
    return nullptr;
}

// Called once for each face, and not at all while the stencil test is off, so a pipeline without
// stencil may leave the operations unset.
const char* stencilFault(const RenderStencilOps& s) {
    auto op = [](RenderStencilOp o) { return known(o, RenderStencilOp::DECREMENT_AND_WRAP); };
    if (!op(s.passOp) || !op(s.failOp) || !op(s.depthFailOp) || !known(s.stencilFunction, RenderComparisonFunction::ALWAYS)) {
        return "has a stencil operation or test of no known kind";
    }
    return nullptr;
}

// Serves graphics and compute pipelines and the symbols of ray-tracing libraries. A count of zero
// is fit with or without a pointer.
const char* specConstantsFault(const RenderSpecConstant* constants, uint32_t count) {
    if (missing(constants, count)) return "counts specialisation constants it does not give";
    return count > kMaxSpecConstants ? "has more specialisation constants than any shader" : nullptr;
}

// Returns the first fault or null. It judges the description by itself: whether the pipeline
// matches the framebuffer it later draws into, or its layout, is not tested here.
const char* graphicsFault(const RenderGraphicsPipelineSpec& spec, const CreationLimits& limits) {
    if (spec.geometryShader && !limits.geometryShader) return "has a geometry shader the device cannot run";
    if (!known(spec.depthFunction, RenderComparisonFunction::ALWAYS)) return "names no depth test";
    // TRIANGLE_FAN closes the list of topologies and is also an optional one, so it needs the
    // device's consent besides being known.
    if (!known(spec.primitiveTopology, RenderPrimitiveTopology::TRIANGLE_FAN) ||
        (spec.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_FAN && !limits.triangleFan)) {
        return "names a topology the device does not draw";
    }
    if (!known(spec.cullMode, RenderCullMode::BACK) || !known(spec.frontFace, RenderFrontFace::COUNTER_CLOCKWISE)) return "names no culling or front face";
    if (!finite(spec.depthBiasClamp) || !finite(spec.slopeScaledDepthBias)) return "has a depth bias that is no number";
    if (spec.stencilEnabled) {
        if (const char* why = stencilFault(spec.stencilFrontFace)) return why;
        if (const char* why = stencilFault(spec.stencilBackFace)) return why;
    }
    const uint32_t samples = spec.multisampling.sampleCount;
    // limits.sampleCounts is a mask in which each bit's value is a sample count: 13, which is 8 +
    // 4 + 1, allows 1, 4 and 8 but not 2. The power-of-two test is needed beside it, since a count
    // of 5 would share bits with 13.
    if (!powerOfTwo(samples) || !(samples & limits.sampleCounts)) return "has a sample count the device does not draw";
    // Bounds the loop below, which indexes the formats and blend settings by target.
    if (spec.renderTargetCount > kMaxColorAttachments) return "draws into more colour targets than a framebuffer has";
    // A depth target alone is enough, so depth-only pipelines pass with a renderTargetCount of 0.
    if (spec.renderTargetCount == 0 && spec.depthTargetFormat == RenderFormat::UNKNOWN) return "draws into no target";
    for (uint32_t i = 0; i < spec.renderTargetCount; i++) {
        if (!colourTargetFormat(spec.renderTargetFormat[i])) return "draws into a colour target of no colour format";
        if (const char* why = blendFault(spec.renderTargetBlend[i])) return why;
    }
    if (spec.logicOpEnabled && !known(spec.logicOp, RenderLogicOperation::OR_INVERTED)) return "names no logic operation";
    if (spec.depthTargetFormat != RenderFormat::UNKNOWN && !formatIsDepth(spec.depthTargetFormat)) return "has a depth target of no depth format";
    // Null arrays with a count are refused before the loops and the search below read them. An
    // array counted as empty may be null.
    if (missing(spec.inputSlots, spec.inputSlotsCount) || missing(spec.inputElements, spec.inputElementsCount)) {
        return "counts input slots or elements it does not give";
    }
    if (spec.inputSlotsCount > limits.vertexInputSlots || spec.inputElementsCount > limits.vertexInputElements) {
        return "has more input slots or elements than the device reads";
    }
    for (uint32_t i = 0; i < spec.inputSlotsCount; i++) {
        const RenderInputSlot& slot = spec.inputSlots[i];
        // slot.index is the number the slot is bound at, not its place in the array, so it is held
        // to the device's limit separately from the number of slots.
        if (slot.index >= limits.vertexInputSlots || !known(slot.classification, RenderInputSlotClassification::PER_INSTANCE_DATA)) {
            return "has an input slot past the device's or of no kind";
        }
    }
    for (uint32_t i = 0; i < spec.inputElementsCount; i++) {
        const RenderInputElement& e = spec.inputElements[i];
        // Elements find their slot by number, so the order of the slots does not matter. With
        // slots 0 and 2 given, an element that reads slot 1 is refused, and with no slots at all
        // any element is.
        const bool slotGiven = std::any_of(spec.inputSlots, spec.inputSlots + spec.inputSlotsCount,
                                           [&](const RenderInputSlot& s) { return s.index == e.slotIndex; });
        if (!colourTargetFormat(e.format) || !slotGiven || e.location >= limits.vertexInputElements) {
            return "reads an input element of no vertex format, from a slot it does not have or at a location past the device's";
        }
    }
    return specConstantsFault(spec.specConstants, spec.specConstantsCount);
}

// Takes no limits, so it judges just the shape of the request: its arrays, names, symbol kinds and
// constants. Hit groups may be absent, but at least one library is needed.
const char* raytracingFault(const RenderRaytracingPipelineSpec& spec) {
    if (spec.librariesCount == 0) return "has no shaders";
    if (missing(spec.libraries, spec.librariesCount) || missing(spec.hitGroups, spec.hitGroupsCount)) return "counts libraries or hit groups it does not give";
    if (spec.librariesCount > kMaxRaytracingParts || spec.hitGroupsCount > kMaxRaytracingParts) return "has more libraries or hit groups than any pipeline";
    for (uint32_t i = 0; i < spec.librariesCount; i++) {
        const RenderRaytracingPipelineLibrary& library = spec.libraries[i];
        // Tested for each library before its symbols are read. A library without symbols passes.
        if (missing(library.symbols, library.symbolsCount) || library.symbolsCount > kMaxRaytracingParts) {
            return "has a library of symbols it does not give";
        }
        for (uint32_t j = 0; j < library.symbolsCount; j++) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[j];
            if (!symbol.importName || !known(symbol.type, RenderRaytracingPipelineLibrarySymbolType::CALLABLE)) return "imports a symbol of no name or kind";
            if (const char* why = specConstantsFault(symbol.specConstants, symbol.specConstantsCount)) return why;
        }
    }
    for (uint32_t i = 0; i < spec.hitGroupsCount; i++) {
        if (!spec.hitGroups[i].hitGroupName) return "has a hit group of no name";
    }
    return nullptr;
}

// A module's instructions, after its five header words, each of a count of
// words that ends inside the module: a module cut short ends inside its
// last one.
bool wholeInstructions(const void* data, uint64_t size) {
    // The caller has already made sure that the size is a multiple of 4 and at least 20, so there
    // is a whole header to skip. A module of the header alone passes here with no instructions.
    const uint64_t words = size / 4;
    uint64_t at = 5;
    while (at < words) {
        uint32_t word = 0;
        // Copied out byte by byte because the data pointer need not be aligned for 32-bit reads.
        std::memcpy(&word, static_cast<const uint8_t*>(data) + at * 4, 4);
        const uint32_t count = word >> 16;
        // A count of zero would keep the loop in place for ever. The other test is written as a
        // subtraction, which cannot wrap since at < words. In a module of 12 words, an instruction
        // of 4 at word 5 leads to word 9; there a count of 3 ends the module exactly, and a count
        // of 4 is refused.
        if (count == 0 || count > words - at) return false;
        at += count;
    }
    return true;
}

// Attachment slot i: the view when one is given, else the texture.
struct Slot {
    // With a view this is the texture behind it. It stays null when the slot is empty, and users
    // of a Slot must allow for that.
    const RenderTextureSpec* texture = nullptr;
    const RenderTextureViewSpec* view = nullptr;
};
// The array of views may be null as a whole or at single places, and such a place falls back to
// the array of textures. Neither array is checked for length, so i must be below the spec's count
// of colour attachments.
Slot colourSlot(const RenderFramebufferSpec& spec, const CreationSpecs& specs, uint32_t i) {
    const RenderTextureView* view = spec.colorAttachmentViews ? spec.colorAttachmentViews[i] : nullptr;
    if (view) return {specs.viewTexture(view), specs.view(view)};
    return {spec.colorAttachments ? specs.texture(spec.colorAttachments[i]) : nullptr, nullptr};
}
// The same precedence as for colour: a view wins over a texture when both are given.
Slot depthSlot(const RenderFramebufferSpec& spec, const CreationSpecs& specs) {
    if (spec.depthAttachmentView) return {specs.viewTexture(spec.depthAttachmentView), specs.view(spec.depthAttachmentView)};
    return {spec.depthAttachment ? specs.texture(spec.depthAttachment) : nullptr, nullptr};
}
bool hasDepth(const RenderFramebufferSpec& spec) { return spec.depthAttachment || spec.depthAttachmentView; }

} // namespace

// Overwrites the five optional features with what the device reports and leaves the numeric limits
// as they came. The argument is not changed; the caller has to use the returned copy.
CreationLimits limitsWith(const CreationLimits& limits, const RenderDeviceCapabilities& capabilities) {
    CreationLimits out = limits;
    out.raytracing = capabilities.raytracing;
    out.geometryShader = capabilities.geometryShader;
    out.triangleFan = capabilities.triangleFan;
    out.mirrorOnce = capabilities.samplerMirrorClampToEdge;
    out.gpuUploadHeap = capabilities.gpuUploadHeap;
    return out;
}

// A reading of the moment while other threads create. It includes requests that were refused or
// failed by the switch, since an entry point counts before it checks.
uint64_t checkedCreations() { return checked.load(std::memory_order_relaxed); }

// The result is never null: COUNT and values outside the enum fall through to "object".
const char* creationKindName(CreationKind kind) {
    switch (kind) {
    case CreationKind::TEXTURE: return "texture";
    case CreationKind::TEXTURE_VIEW: return "texture view";
    case CreationKind::BUFFER: return "buffer";
    case CreationKind::FORMATTED_VIEW: return "formatted view";
    case CreationKind::FRAMEBUFFER: return "framebuffer";
    case CreationKind::PIPELINE: return "pipeline";
    case CreationKind::PIPELINE_LAYOUT: return "pipeline layout";
    case CreationKind::DESCRIPTOR_SET: return "descriptor set";
    case CreationKind::SHADER: return "shader";
    case CreationKind::SAMPLER: return "sampler";
    case CreationKind::POOL: return "pool";
    case CreationKind::QUERY_POOL: return "query pool";
    case CreationKind::SWAP_CHAIN: return "swap chain";
    case CreationKind::ACCELERATION_STRUCTURE: return "acceleration structure";
    case CreationKind::COUNT: break;
    }
    return "object";
}

// Replaces whatever countdown was running for the kind. 1 fails the next request, 3 the third from
// now, and 0 switches it off. The test keeps COUNT and anything above it from indexing past the
// array.
void failCreation(CreationKind kind, uint64_t nth) {
    if (kind < CreationKind::COUNT) armed[size_t(kind)].store(nth, std::memory_order_relaxed);
}

uint64_t failedCreations() { return failed.load(std::memory_order_relaxed); }

// True means the buffer must not be made. The order is the one the other entry points follow:
// count, ask the switch, then check, so a switched failure takes effect even for a spec that would
// have been refused anyway.
bool refuseUnfitBufferSpec(const RenderBufferSpec& spec, const CreationLimits& limits) {
    count();
    if (faulted(CreationKind::BUFFER)) return true;
    if (refuseEmptyBuffer(spec)) return true;
    if (spec.size > limits.bufferBytes) return refuse("buffer", "is larger than the device's memory holds");
    if (const char* why = heapFault(spec.heapType, limits)) return refuse("buffer", why);
    // The ten lowest bits are the flags accepted here; a new buffer flag above them needs a wider
    // mask.
    if (spec.flags & ~uint32_t(0x3FF)) return refuse("buffer", "has flags the interface does not know");
    if ((spec.flags & kRaytracingBufferFlags) && !limits.raytracing) return refuse("buffer", "serves ray tracing the device does not have");
    return false;
}

// Three sets of rules run in turn: refuseEmptyTexture first, then textureFault against the device,
// and last refuseUnfitTexture, whose answer is returned as it is.
bool refuseUnfitTextureSpec(const RenderTextureSpec& spec, const CreationLimits& limits) {
    count();
    if (faulted(CreationKind::TEXTURE)) return true;
    if (refuseEmptyTexture(spec)) return true;
    if (const char* why = textureFault(spec, limits)) return refuse("texture", why);
    return refuseUnfitTexture(spec);
}

bool refuseUnfitTextureView(const RenderTextureSpec& texture, const RenderTextureViewSpec& view) {
    count();
    if (faulted(CreationKind::TEXTURE_VIEW)) return true;
    // A layer count of zero is taken as one, so that the range tests below always have a layer to
    // measure against.
    const uint32_t mips = textureMipCount(texture), layers = std::max(textureLayerCount(texture), 1u);
    if (!knownFormat(view.format)) return refuse("view", "names no format");
    // A view may differ in format from its texture if the texture is typeless and both have the
    // same block size and are both compressed or both not. A BC7_TYPELESS texture takes a
    // BC7_UNORM_SRGB view, both having blocks of 16 bytes. A BC1 view of it fails, with blocks of
    // 8.
    if (view.format != texture.format &&
        !(typeless(texture.format) && formatBlockBytes(view.format) == formatBlockBytes(texture.format) &&
          formatIsBlockCompressed(view.format) == formatIsBlockCompressed(texture.format) && !formatIsDepth(view.format))) {
        return refuse("view", "reads its texture in another format");
    }
    // The starting level and layer must be tested before the extents below, which subtract them
    // from the totals and would wrap if they lay beyond.
    if (view.mipSlice >= mips) return refuse("view", "starts at a mip level its texture does not have");
    if (view.arrayIndex >= layers) return refuse("view", "starts at a layer its texture does not have");
    // UINT32_MAX stands for all the levels from mipSlice on. With 10 levels and a start at 7, up
    // to 3 may be asked for and 4 are refused. The layers below follow the same rule.
    if (view.mipLevels == 0 || (view.mipLevels != UINT32_MAX && view.mipLevels > mips - view.mipSlice)) {
        return refuse("view", "runs past its texture's mip levels, or spans none");
    }
    if (view.arraySize == 0 || (view.arraySize != UINT32_MAX && view.arraySize > layers - view.arrayIndex)) {
        return refuse("view", "runs past its texture's layers, or spans none");
    }
    // Puts the real number in place of UINT32_MAX for the cube test: 12 layers viewed from layer 6
    // on give 6, one whole cube.
    const uint32_t viewLayers = view.arraySize == UINT32_MAX ? layers - view.arrayIndex : view.arraySize;
    switch (view.dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
    case RenderTextureViewDimension::TEXTURE_2D:
    case RenderTextureViewDimension::TEXTURE_3D:
        // Compares the numbers of two different enums, so the view dimensions and the texture
        // dimensions must keep the same values for 1D, 2D and 3D.
        if (static_cast<uint32_t>(view.dimension) != static_cast<uint32_t>(texture.dimension)) return refuse("view", "is of another dimension than its texture");
        break;
    case RenderTextureViewDimension::TEXTURE_CUBE:
        if (!(texture.flags & RenderTextureFlag::CUBE) || viewLayers % 6 != 0) return refuse("view", "is a cube of no cube texture's six faces");
        break;
    default: return refuse("view", "names no dimension");
    }
    return false;
}

bool refuseUnfitFormattedView(const RenderBufferSpec& buffer, RenderFormat format, const CreationLimits& limits) {
    count();
    if (faulted(CreationKind::FORMATTED_VIEW)) return true;
    // Must come before the division below, as the texel size of the format is the divisor.
    if (!colourTargetFormat(format) || typeless(format)) return refuse("formatted view", "names no format a buffer's texels have");
    if (!(buffer.flags & RenderBufferFlag::FORMATTED)) return refuse("formatted view", "is of a buffer not made for formatted views");
    const uint64_t texel = formatBlockBytes(format);
    // With texels of 4 bytes, a buffer of 1024 bytes gives 256 elements to hold against the limit,
    // while one of 1022 bytes is refused for its remainder.
    if (buffer.size % texel != 0 || buffer.size / texel > limits.texelBufferElements) {
        return refuse("formatted view", "spans no whole texels or more than the device reads");
    }
    return false;
}

bool refuseUnfitSampler(const RenderSamplerSpec& spec, const CreationLimits& limits) {
    count();
    if (faulted(CreationKind::SAMPLER)) return true;
    const char* why = samplerFault(spec, limits);
    // A null reason makes this false without printing. Any other reason goes to refuse, which
    // prints it and returns true. The entry points below use the same form.
    return why && refuse("sampler", why);
}

bool refuseUnfitShader(const void* data, uint64_t size, RenderShaderFormat format, const CreationLimits& limits) {
    count();
    if (faulted(CreationKind::SHADER)) return true;
    if (!data || size == 0) return refuse("shader", "has no bytes");
    if (size > kMaxShaderBytes) return refuse("shader", "is larger than any shader");
    if (format != limits.shaderFormat) return refuse("shader", "is not in the format the device reads");
    uint32_t magic = 0;
    // Data shorter than a word leaves the number at 0, which fails the comparison below.
    if (size >= 4) std::memcpy(&magic, data, 4);
    // The parts run from left to right, and wholeInstructions must stay last because it relies on
    // the size tests before it. A module stored in the other byte order reads as a different magic
    // number and is refused.
    if (format == RenderShaderFormat::SPIRV && (size % 4 != 0 || size < 20 || magic != 0x07230203u || !wholeInstructions(data, size))) {
        return refuse("shader", "is no whole SPIR-V module");
    }
    // A DXBC container (DXIL inside one as well): its fourcc, its 32-byte
    // header and the total size it states.
    if (format == RenderShaderFormat::DXIL) {
        // The container states its total size at byte 24. Data cut short or with bytes appended no
        // longer agrees with it and is refused. The length test also comes before the fourcc
        // comparison, which reads four bytes.
        uint32_t stated = 0;
        if (size >= 28) std::memcpy(&stated, static_cast<const uint8_t*>(data) + 24, 4);
        if (size < 32 || std::memcmp(data, "DXBC", 4) != 0 || stated != size) return refuse("shader", "is no whole DXBC container");
    }
    return false;
}

bool refuseUnfitDescriptorSetSpec(const RenderDescriptorSetSpec& spec, const CreationLimits& limits) {
    count();
    if (faulted(CreationKind::DESCRIPTOR_SET)) return true;
    // Passing true marks a set that is really made, so the size of a boundless range is held to
    // its declared count.
    const char* why = descriptorSetFault(spec, limits, true);
    return why && refuse("descriptor set", why);
}

bool refuseUnfitPipelineLayoutSpec(const RenderPipelineLayoutSpec& spec, const CreationLimits& limits) {
    count();
    if (faulted(CreationKind::PIPELINE_LAYOUT)) return true;
    const char* why = layoutFault(spec, limits);
    return why && refuse("pipeline layout", why);
}

bool refuseUnfitGraphicsPipelineSpec(const RenderGraphicsPipelineSpec& spec, const CreationLimits& limits) {
    count();
    // Graphics, compute and ray-tracing pipelines share one countdown. If it is armed at 3, two
    // graphics pipelines followed by a compute one fail the compute one.
    if (faulted(CreationKind::PIPELINE)) return true;
    const char* why = graphicsFault(spec, limits);
    return why && refuse("graphics pipeline", why);
}

// The specialisation constants are all that is checked of a compute pipeline here, and their bound
// is the same on any device, so no limits are passed.
bool refuseUnfitComputePipelineSpec(const RenderComputePipelineSpec& spec) {
    count();
    if (faulted(CreationKind::PIPELINE)) return true;
    const char* why = specConstantsFault(spec.specConstants, spec.specConstantsCount);
    return why && refuse("compute pipeline", why);
}

bool refuseUnfitRaytracingPipelineSpec(const RenderRaytracingPipelineSpec& spec) {
    count();
    if (faulted(CreationKind::PIPELINE)) return true;
    const char* why = raytracingFault(spec);
    return why && refuse("ray-tracing pipeline", why);
}

bool refuseUnfitPoolSpec(const RenderPoolSpec& spec, const CreationLimits& limits) {
    count();
    if (faulted(CreationKind::POOL)) return true;
    if (const char* why = heapFault(spec.heapType, limits)) return refuse("pool", why);
    // Its first blocks are allocated at once, each of many megabytes.
    if (spec.minBlockCount > kMaxPoolBlocksUpFront) return refuse("pool", "asks for more blocks up front than any pool");
    if (spec.maxBlockCount > kMaxPoolBlocks) return refuse("pool", "allows more blocks than any pool");
    // A maximum of 0 sets no cap, so it is left out of the comparison: at least 4 and at most 2 is
    // refused, while at least 4 with a maximum of 0 passes.
    if (spec.maxBlockCount != 0 && spec.minBlockCount > spec.maxBlockCount) return refuse("pool", "asks for more blocks than it allows");
    return false;
}

// The pool is judged by its number of queries alone, which must lie from 1 to kMaxQueries.
bool refuseUnfitQueryPool(uint32_t queryCount) {
    count();
    if (faulted(CreationKind::QUERY_POOL)) return true;
    if (queryCount == 0 || queryCount > kMaxQueries) return refuse("query pool", "has no queries, or more than any pool");
    return false;
}

bool refuseUnfitSwapChainSpec(const RenderSwapChainSpec& spec) {
    count();
    if (faulted(CreationKind::SWAP_CHAIN)) return true;
    if (!spec.window) return refuse("swap chain", "names no window");
    if (!colourTargetFormat(spec.format)) return refuse("swap chain", "names no colour format");
    // The same constant bounds the textures here and the frame latency below, though a latency may
    // be zero and a texture count may not.
    if (spec.textureCount < 1 || spec.textureCount > kMaxSwapChainTextures) return refuse("swap chain", "has too few or too many textures");
    // A latency of 0 is none asked (the application's choice without present waits).
    if (spec.maxFrameLatency > kMaxSwapChainTextures) return refuse("swap chain", "lets more frames wait than any swap chain holds");
    return false;
}

bool refuseUnfitAccelerationStructureSpec(const RenderAccelerationStructureSpec& spec, const CreationSpecs& specs,
                                          const CreationLimits& limits) {
    count();
    if (faulted(CreationKind::ACCELERATION_STRUCTURE)) return true;
    // Without ray tracing the back end makes the structure without a handle,
    // and says so; nothing reaches a driver.
    if (!limits.raytracing) return false;
    if (!known(spec.type, RenderAccelerationStructureType::BOTTOM_LEVEL)) return refuse("acceleration structure", "names no level");
    const RenderBufferSpec* buffer = specs.buffer(spec.buffer.ref);
    // A buffer that the lookup does not find passes this test and is refused by the next one,
    // which treats it as lying outside.
    if (buffer && !(buffer->flags & RenderBufferFlag::ACCELERATION_STRUCTURE)) {
        return refuse("acceleration structure", "lies in a buffer not made for one");
    }
    // Both APIs place a structure at a multiple of 256 bytes.
    if (!buffer || spec.size == 0 || spec.buffer.offset % 256 != 0 || spec.buffer.offset > buffer->size ||
        spec.size > buffer->size - spec.buffer.offset) {
        // The offset is held to the buffer's size before it is subtracted, so the remainder cannot
        // wrap. In a buffer of 1024 bytes, a structure at 256 may take up to 768 bytes, and 769
        // are refused. An offset of 128 fails because it is no multiple of 256.
        return refuse("acceleration structure", "lies outside its buffer");
    }
    return false;
}

bool refuseUnfitFramebufferSpec(const RenderFramebufferSpec& spec, const CreationSpecs& specs) {
    count();
    if (faulted(CreationKind::FRAMEBUFFER)) return true;
    // Also bounds the loop over the attachments below. The line is printed here and not through
    // refuse, because it carries numbers.
    if (spec.colorAttachmentsCount > kMaxColorAttachments) {
        std::fprintf(stderr, "The framebuffer is not made: it has %u colour attachments, more than %u.\n", spec.colorAttachmentsCount,
                     kMaxColorAttachments);
        return true;
    }
    if (spec.colorAttachmentsCount == 0 && !hasDepth(spec)) {
        std::fputs("The framebuffer is not made: it has no attachments.\n", stderr);
        return true;
    }
    // Zero means that no attachment has been looked at yet; the first one sets the count the
    // others must match.
    uint32_t samples = 0;
    auto sameSamples = [&](const RenderTextureSpec& texture) {
        if (samples == 0) samples = texture.multisampling.sampleCount;
        if (samples == texture.multisampling.sampleCount) return true;
        std::fputs("The framebuffer is not made: its attachments differ in samples.\n", stderr);
        return false;
    };
    for (uint32_t i = 0; i < spec.colorAttachmentsCount; i++) {
        const Slot slot = colourSlot(spec, specs, i);
        // refuseUnfitAttachment has to run first, since sameSamples follows the texture pointer
        // and counts on a missing texture having been refused. The last argument tells it whether
        // the slot is for depth.
        if (refuseUnfitAttachment(slot.texture, slot.view, false) || !sameSamples(*slot.texture)) return true;
    }
    if (!hasDepth(spec)) return false;
    const Slot depth = depthSlot(spec, specs);
    // The depth attachment is compared with the colour ones before it, so four-sample colour with
    // one-sample depth is refused. Without colour attachments it sets the count itself and
    // matches.
    return refuseUnfitAttachment(depth.texture, depth.view, true) || !sameSamples(*depth.texture);
}

// Gives the area that all the attachments cover, taking the least width and the least height
// separately: 1920 x 1080 and 1280 x 1440 give 1280 x 1080. With no texture found, both stay 0.
void framebufferExtent(const RenderFramebufferSpec& spec, const CreationSpecs& specs, uint32_t& width, uint32_t& height) {
    width = height = 0;
    // Marks that no size has been taken yet. Without it the minimum would be taken against the
    // starting 0 and would never leave it.
    bool first = true;
    auto take = [&](const Slot& slot) {
        if (!slot.texture) return;
        uint32_t w = 0, h = 0;
        attachmentSize(*slot.texture, slot.view, w, h);
        width = first ? w : std::min(width, w);
        height = first ? h : std::min(height, h);
        first = false;
    };
    // The bound repeats the attachment limit, so a spec that has not been through the check does
    // not lead the loop past it.
    for (uint32_t i = 0; i < std::min(spec.colorAttachmentsCount, kMaxColorAttachments); i++) take(colourSlot(spec, specs, i));
    if (hasDepth(spec)) take(depthSlot(spec, specs));
}

} // namespace rhi

namespace rhi {

// Numbers the descriptors of all ranges in one run, in the order of the ranges. Ranges of 2 and 3
// followed by a boundless one sized 100 start at 0, 2 and 5, so the last index is 104. Bindings
// play no part in this numbering.
DescriptorSetShape::DescriptorSetShape(const RenderDescriptorSetSpec& spec) {
    const uint32_t count = spec.descriptorRanges != nullptr ? spec.descriptorRangesCount : 0;
    uint32_t first = 0;
    for (uint32_t i = 0; i < count; i++) {
        const RenderDescriptorRange& range = spec.descriptorRanges[i];
        const bool boundless = spec.lastRangeIsBoundless && i + 1 == count;
        // A boundless range holds the size the set was made with, not its declared count, so a
        // write above that size is out of range even when the declaration would allow it.
        const uint32_t held = boundless ? spec.boundlessRangeSize : range.count;
        ranges_.push_back({range.type, first, held, range.immutableSampler != nullptr});
        first += held; // the creation check holds the sum within kMaxDescriptorsPerSet
    }
}

// Returns a pointer into the shape's own list, so it must not outlive the shape. An index past the
// last descriptor gives null.
const DescriptorSetShape::Range* DescriptorSetShape::rangeOf(uint32_t index) const {
    for (const Range& range : ranges_) {
        // Written as a subtraction after the first test, which neither wraps below zero nor needs
        // first + count to fit. A range of no descriptors matches nothing, and the search goes on
        // to the next one.
        if (index >= range.first && index - range.first < range.count) return &range;
    }
    return nullptr;
}

namespace {

// Returns true on every path, like refuse, but names the descriptor and says that nothing is
// written, since the set itself stays as it was.
bool refuseWrite(const char* what, uint32_t index, const char* why) {
    std::fprintf(stderr, "The %s write at descriptor %u %s; nothing is written.\n", what, index, why);
    return true;
}

// The range a write of `what` goes into, or null after its line.
const DescriptorSetShape::Range* writeRange(const DescriptorSetShape& set, uint32_t index, const char* what,
                                            bool (*ofKind)(RenderDescriptorRangeType)) {
    count();
    const DescriptorSetShape::Range* range = set.rangeOf(index);
    if (range == nullptr) {
        std::fprintf(stderr, "The %s write at descriptor %u is past the set's %u descriptors; nothing is written.\n", what, index,
                     set.descriptorCount());
        return nullptr;
    }
    if (!ofKind(range->type)) {
        refuseWrite(what, index, "goes into a range of another kind");
        return nullptr;
    }
    return range;
}

// The seven range types that refer to a buffer. bufferUseFault relies on this selection, because
// its default takes what is left to be a structured or byte-address buffer.
bool bufferKind(RenderDescriptorRangeType type) {
    using T = RenderDescriptorRangeType;
    switch (type) {
    case T::CONSTANT_BUFFER: case T::FORMATTED_BUFFER: case T::READ_WRITE_FORMATTED_BUFFER: case T::STRUCTURED_BUFFER:
    case T::READ_WRITE_STRUCTURED_BUFFER: case T::BYTE_ADDRESS_BUFFER: case T::READ_WRITE_BYTE_ADDRESS_BUFFER: return true;
    default: return false;
    }
}
bool textureKind(RenderDescriptorRangeType type) {
    return type == RenderDescriptorRangeType::TEXTURE || type == RenderDescriptorRangeType::READ_WRITE_TEXTURE;
}
bool samplerKind(RenderDescriptorRangeType type) { return type == RenderDescriptorRangeType::SAMPLER; }
bool structureKind(RenderDescriptorRangeType type) { return type == RenderDescriptorRangeType::ACCELERATION_STRUCTURE; }

// Why a buffer of `flags` cannot be read through a range of `type`.
const char* bufferUseFault(RenderDescriptorRangeType type, RenderBufferFlags flags) {
    using T = RenderDescriptorRangeType;
    namespace F = RenderBufferFlag;
    switch (type) {
    case T::CONSTANT_BUFFER: return (flags & F::CONSTANT) ? nullptr : "is of a buffer made without constant use";
    case T::FORMATTED_BUFFER: return (flags & F::FORMATTED) ? nullptr : "is of a buffer made without formatted use";
    case T::READ_WRITE_FORMATTED_BUFFER:
        // Both uses are needed here, where a structured or byte-address range below is content
        // with either of its two.
        return (flags & F::FORMATTED) && (flags & F::STORAGE) ? nullptr : "is of a buffer made without formatted storage use";
    default: return (flags & (F::STORAGE | F::UNORDERED_ACCESS)) ? nullptr : "is of a buffer made without storage use";
    }
}

} // namespace

// Works from the range outward: the kind of range, then the buffer's use, then the view or stride
// that the range needs, and last the bytes that are read. `viewBuffer` is the spec of the buffer
// the formatted view was made of.
bool refuseBufferWrite(const DescriptorSetShape& set, uint32_t index, const RenderBufferSpec* buffer, uint64_t bytes,
                       const RenderBufferStructuredView* structured, const RenderBufferFormattedView* view,
                       const RenderBufferSpec* viewBuffer) {
    using T = RenderDescriptorRangeType;
    const DescriptorSetShape::Range* range = writeRange(set, index, "buffer", bufferKind);
    if (range == nullptr) return true;
    // A write without a buffer passes once its range is known to take buffers; there is nothing
    // further to measure.
    if (buffer == nullptr) return false;
    if (const char* why = bufferUseFault(range->type, buffer->flags)) return refuseWrite("buffer", index, why);
    const bool formatted = range->type == T::FORMATTED_BUFFER || range->type == T::READ_WRITE_FORMATTED_BUFFER;
    if (formatted && view == nullptr) return refuseWrite("buffer", index, "goes into a formatted range without a formatted view");
    // The two specs are compared by address, so a different buffer with an equal description is
    // still refused. This holds for a view given with any range, not just a formatted one.
    if (view != nullptr && viewBuffer != buffer) return refuseWrite("buffer", index, "goes through a formatted view of another buffer");
    const bool structuredRange = range->type == T::STRUCTURED_BUFFER || range->type == T::READ_WRITE_STRUCTURED_BUFFER;
    if (structuredRange && (structured == nullptr || structured->structureByteStride == 0)) {
        return refuseWrite("buffer", index, "goes into a structured range without a structure's stride");
    }
    // The offset counts in elements of the stride and is multiplied in 64 bits: a stride of 64 and
    // element 0x4000000 make 2^32, which 32 bits would turn into 0. With a formatted view the
    // structured part is left out and the offset is 0.
    const uint64_t offset =
        structured != nullptr && view == nullptr ? uint64_t(structured->structureByteStride) * structured->firstElement : 0;
    // If the alignment were 16, a stride of 12 could start at element 4, which is byte 48, but not
    // at element 3, which is byte 36.
    if (offset % kStorageOffsetAlignment != 0) return refuseWrite("buffer", index, "starts at a byte no device aligns storage to");
    // Zero bytes stands for the whole size of the buffer.
    const uint64_t read = bytes != 0 ? bytes : buffer->size;
    // The offset is compared first so that the subtraction cannot wrap.
    if (offset > buffer->size || read > buffer->size - offset) return refuseWrite("buffer", index, "reads past its buffer");
    if (range->type == T::CONSTANT_BUFFER && read > kMaxConstantBufferBytes) {
        return refuseWrite("buffer", index, "reads more constant bytes than a shader reads");
    }
    return false;
}

// The layout rules depend on the range: one that is read accepts several layouts and returns
// early, and what follows applies to READ_WRITE_TEXTURE alone.
bool refuseTextureWrite(const DescriptorSetShape& set, uint32_t index, const RenderTexture* texture, RenderTextureLayout layout,
                        const RenderTextureView* view, const CreationSpecs& specs) {
    const DescriptorSetShape::Range* range = writeRange(set, index, "texture", textureKind);
    if (range == nullptr) return true;
    const RenderTextureSpec* spec = specs.texture(texture);
    // Without a texture the write passes, unless it gives a view, which would then have nothing to
    // be matched with.
    if (spec == nullptr) return view != nullptr && refuseWrite("texture", index, "gives a view without its texture");
    // Both lookups have to lead to the same spec object, which ties the view to this very texture
    // and not to one that merely looks like it.
    if (view != nullptr && specs.viewTexture(view) != spec) return refuseWrite("texture", index, "gives a view of another texture");
    if (range->type == RenderDescriptorRangeType::TEXTURE) {
        // Vulkan reads a depth layout only of a depth texture.
        const bool read = layout == RenderTextureLayout::GENERAL || layout == RenderTextureLayout::SHADER_READ ||
                          (layout == RenderTextureLayout::DEPTH_READ && formatIsDepth(spec->format));
        return !read && refuseWrite("texture", index, "names a layout no shader reads the texture in");
    }
    namespace F = RenderTextureFlag;
    // Both flags are required, unlike for structured and byte-address buffers, where either one is
    // enough.
    if (!(spec->flags & F::STORAGE) || !(spec->flags & F::UNORDERED_ACCESS)) {
        return refuseWrite("texture", index, "is of a texture made without storage use");
    }
    if (spec->multisampling.sampleCount > 1) return refuseWrite("texture", index, "is of a multisampled texture, which no shader writes");
    // Vulkan writes storage images in the general layout, so a layout meant for reading is refused
    // here even though a sampled range would take it.
    if (layout != RenderTextureLayout::GENERAL) return refuseWrite("texture", index, "names a layout other than the general one");
    return false;
}

// The caller passes only whether a sampler is there, as nothing of its description matters to the
// set. An absent one is refused, unlike an absent buffer or texture.
bool refuseSamplerWrite(const DescriptorSetShape& set, uint32_t index, bool samplerThere) {
    const DescriptorSetShape::Range* range = writeRange(set, index, "sampler", samplerKind);
    if (range == nullptr) return true;
    if (!samplerThere) return refuseWrite("sampler", index, "names no sampler");
    // Vulkan fixes immutable samplers in the set's layout, so a later write cannot replace them.
    if (range->fixedSamplers) return refuseWrite("sampler", index, "goes into a range of fixed samplers");
    return false;
}

// The range itself is not needed afterwards, so just its presence is tested. An absent structure
// is refused, as an absent sampler is.
bool refuseStructureWrite(const DescriptorSetShape& set, uint32_t index, bool structureThere) {
    if (writeRange(set, index, "acceleration structure", structureKind) == nullptr) return true;
    return !structureThere && refuseWrite("acceleration structure", index, "names no structure");
}

} // namespace rhi
