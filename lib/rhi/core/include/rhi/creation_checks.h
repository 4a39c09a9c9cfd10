#pragma once
// What every creation of the interface may ask for, judged before either
// back end sees it: counts against the device's limits and our own
// ceilings, enumerations inside their range, arrays present where a count
// says so, views inside their texture, attachments a framebuffer can draw.
// Drivers end the process, write outside a resource or allocate for ever on
// the requests this refuses, so both back ends call these first and return
// no object for a refused one, after one line on stderr. True: refused.
// Every size and count is judged before anything is allocated.

#include <cstdint>
#include <vector>

#include "rhi/render_types.h"

namespace rhi {

struct RenderTexture;
struct RenderTextureView;
struct RenderBuffer;
struct RenderShader;
struct RenderPipelineLayout;
struct RenderFramebuffer;
struct RenderBufferFormattedView;

// What the device holds, from its own limits; each back end fills it once.
struct CreationLimits {
    uint32_t textureSide1D = 16384;
    uint32_t textureSide2D = 16384;
    uint32_t textureSide3D = 2048;
    uint32_t textureLayers = 2048;
    uint64_t bufferBytes = uint64_t(1) << 31;
    uint32_t texelBufferElements = 1u << 27;
    uint32_t samplerAnisotropy = 16;
    float samplerLodBias = 15.99f;
    uint32_t pushConstantBytes = 128;
    uint32_t descriptorSets = 4;
    uint32_t vertexInputSlots = 16;
    uint32_t vertexInputElements = 16;
    // The sample counts every target format draws at, one bit per count.
    RenderSampleCounts sampleCounts = 0x7F;
    RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;
    // Vulkan numbers every range of a set in one space of bindings;
    // Direct3D 12 numbers constant buffers, read views, read-write views
    // and samplers each in their own registers.
    bool bindingPerKind = false;
    bool raytracing = false;
    bool geometryShader = false;
    bool triangleFan = false;
    bool mirrorOnce = false;
    bool gpuUploadHeap = false;
};

// The limits with the device's capabilities as they stand (tests switch
// some off on a live device).
CreationLimits limitsWith(const CreationLimits& limits, const RenderDeviceCapabilities& capabilities);

// Our own ceilings over any device's, each far above what the renderer asks
// (its largest set holds 8,192 textures, its query pool 2 timestamps, its
// pools no blocks up front) and far below what ends a process.
inline constexpr uint32_t kMaxDescriptorsPerSet = 1u << 16;
inline constexpr uint32_t kMaxDescriptorRanges = 256;
inline constexpr uint32_t kMaxDescriptorBinding = 1023;
inline constexpr uint32_t kMaxPushConstantRanges = 16;
inline constexpr uint32_t kMaxRootDescriptors = 16;
inline constexpr uint32_t kMaxSpecConstants = 256;
inline constexpr uint32_t kMaxQueries = 1u << 16;
inline constexpr uint32_t kMaxPoolBlocksUpFront = 8;
inline constexpr uint32_t kMaxPoolBlocks = 1u << 16;
inline constexpr uint32_t kMaxColorAttachments = 8;
inline constexpr uint64_t kMaxShaderBytes = uint64_t(64) << 20;
inline constexpr uint32_t kMaxSwapChainTextures = 16;
inline constexpr uint32_t kMaxRaytracingParts = 1024;

// How a back end reads the descriptions its objects were made from; null
// for an object it did not make.
struct CreationSpecs {
    virtual const RenderTextureSpec* texture(const RenderTexture* texture) const = 0;
    // The texture a view views, and the view's own description.
    virtual const RenderTextureSpec* viewTexture(const RenderTextureView* view) const = 0;
    virtual const RenderTextureViewSpec* view(const RenderTextureView* view) const = 0;
    virtual const RenderBufferSpec* buffer(const RenderBuffer* buffer) const = 0;

protected:
    ~CreationSpecs() = default;
};

bool refuseUnfitBufferSpec(const RenderBufferSpec& spec, const CreationLimits& limits);
// A texture of a known kind and format, inside the device's sides and
// layers, of a sample count it can hold (one level and 2D when
// multisampled), a cube of six faces a layer set. Judges what
// refuseEmptyTexture and refuseUnfitTexture judge as well.
bool refuseUnfitTextureSpec(const RenderTextureSpec& spec, const CreationLimits& limits);
// A view inside its texture: the levels and layers it names exist, a cube
// view names six layers of a cube texture, its format is its texture's (or
// none). A swizzle past the seven reads as identity, as both back ends
// translate it.
bool refuseUnfitTextureView(const RenderTextureSpec& texture, const RenderTextureViewSpec& view);
bool refuseUnfitFormattedView(const RenderBufferSpec& buffer, RenderFormat format, const CreationLimits& limits);
bool refuseUnfitSampler(const RenderSamplerSpec& spec, const CreationLimits& limits);
// Bytes of the device's own format, present and whole (SPIR-V's words and
// magic number, a DXBC container's), within kMaxShaderBytes.
bool refuseUnfitShader(const void* data, uint64_t size, RenderShaderFormat format, const CreationLimits& limits);
bool refuseUnfitDescriptorSetSpec(const RenderDescriptorSetSpec& spec, const CreationLimits& limits);
bool refuseUnfitPipelineLayoutSpec(const RenderPipelineLayoutSpec& spec, const CreationLimits& limits);
// A pipeline without its layout or its first shader is no unfit request:
// its back end makes it without a handle, with a line, and binding it drops
// the work of its kind until a good pipeline of that kind is bound.
bool refuseUnfitGraphicsPipelineSpec(const RenderGraphicsPipelineSpec& spec, const CreationLimits& limits);
bool refuseUnfitComputePipelineSpec(const RenderComputePipelineSpec& spec);
// Without ray tracing on the device, a pipeline or structure of it is still
// judged as a request and made without a handle by its back end.
bool refuseUnfitRaytracingPipelineSpec(const RenderRaytracingPipelineSpec& spec);
bool refuseUnfitPoolSpec(const RenderPoolSpec& spec, const CreationLimits& limits);
bool refuseUnfitQueryPool(uint32_t queryCount);
bool refuseUnfitSwapChainSpec(const RenderSwapChainSpec& spec);
bool refuseUnfitAccelerationStructureSpec(const RenderAccelerationStructureSpec& spec, const CreationSpecs& specs,
                                          const CreationLimits& limits);

// A framebuffer of at most kMaxColorAttachments colour attachments, each a
// texture (or view) fit for its place, all of one sample count, and of one
// attachment at least. Its size is the smallest of its attachments' sizes,
// the texels every target has: a Vulkan framebuffer larger than one of its
// attachments lets a draw write past that attachment into other memory. The
// renderer pairs targets of different sizes, so they are not refused; each
// back end keeps its draws and clears inside the framebuffer (Vulkan by its
// render area, Direct3D 12 by its scissors and clear rectangles).
bool refuseUnfitFramebufferSpec(const RenderFramebufferSpec& spec, const CreationSpecs& specs);
// The size of a framebuffer the check kept.
void framebufferExtent(const RenderFramebufferSpec& spec, const CreationSpecs& specs, uint32_t& width, uint32_t& height);

// A set's descriptors as both back ends count them: each range from the
// end of the one before, in range order, and a boundless last range at the
// size the set was made with whatever count it declares (Vulkan allocates
// that many elements of its last binding, Direct3D 12 that many places in
// the set's run; Vulkan's declared count is only a ceiling).
class DescriptorSetShape {
public:
    struct Range {
        RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
        uint32_t first = 0, count = 0;
        bool fixedSamplers = false;
    };
    DescriptorSetShape() = default;
    // Of a spec the creation check kept.
    explicit DescriptorSetShape(const RenderDescriptorSetSpec& spec);
    // The range holding descriptor `index`; null past the set.
    const Range* rangeOf(uint32_t index) const;
    uint32_t descriptorCount() const { return ranges_.empty() ? 0 : ranges_.back().first + ranges_.back().count; }

private:
    std::vector<Range> ranges_;
};

// Each descriptor write goes into a descriptor of the set, of a range of
// its kind, of a resource made for that range. A refused write prints one
// line and writes nothing; true: refused. A null buffer or texture is none:
// the renderer writes one for a stream or palette it lacks, and it is kept
// (each back end writes what it writes for none). A sampler or an
// acceleration structure has to be there.
//
// A buffer goes into a range its flags let it be read through (constant,
// formatted, storage), through a formatted view of that very buffer for a
// formatted range and a structured view of a stride for a structured one,
// its bytes from the view's first element inside the buffer (from a byte
// any device aligns storage to), a constant range's within what both back
// ends read. `view` is the formatted view given and `viewBuffer` the
// buffer it views (null: none given).
bool refuseBufferWrite(const DescriptorSetShape& set, uint32_t index, const RenderBufferSpec* buffer, uint64_t bytes,
                       const RenderBufferStructuredView* structured, const RenderBufferFormattedView* view,
                       const RenderBufferSpec* viewBuffer);
// A texture goes into a texture range in a layout it is read in there (a
// depth layout for a depth texture alone), or
// into a read-write range with both storage uses (each back end makes its
// storage from one of the two flags, so a texture of one is fit for one
// back end only), single-sampled, in the general layout; a view given is
// one of the texture written.
bool refuseTextureWrite(const DescriptorSetShape& set, uint32_t index, const RenderTexture* texture, RenderTextureLayout layout,
                        const RenderTextureView* view, const CreationSpecs& specs);
// Not into a range of fixed samplers: their samplers are the layout's.
bool refuseSamplerWrite(const DescriptorSetShape& set, uint32_t index, bool samplerThere);
bool refuseStructureWrite(const DescriptorSetShape& set, uint32_t index, bool structureThere);

// A constant buffer's bytes both back ends read: Direct3D 12's 4,096
// vectors, Vulkan's least uniform range.
inline constexpr uint64_t kMaxConstantBufferBytes = 65536;
// The least storage offset alignment every Vulkan device takes.
inline constexpr uint64_t kStorageOffsetAlignment = 256;

// The kinds of object a creation makes, for the fault switch below.
enum class CreationKind : uint8_t {
    TEXTURE, TEXTURE_VIEW, BUFFER, FORMATTED_VIEW, FRAMEBUFFER, PIPELINE, PIPELINE_LAYOUT, DESCRIPTOR_SET, SHADER,
    SAMPLER, POOL, QUERY_POOL, SWAP_CHAIN, ACCELERATION_STRUCTURE, COUNT
};
const char* creationKindName(CreationKind kind);

// A fault for tests: the `nth` creation of `kind` from now on (1: the next
// one, on whichever thread) gets no object, as a device out of memory would
// give none; 0 takes the fault back. A refused creation prints nothing of
// its own here, so that a test hears only what its caller says. Graphics,
// compute and ray-tracing pipelines count as one kind.
void failCreation(CreationKind kind, uint64_t nth);
// The creations the switch has refused so far, of every kind.
uint64_t failedCreations();

// Every request the checks above judged, refused or kept, descriptor
// writes among them: a test counts that each request reached its check
// before its back end.
uint64_t checkedCreations();

} // namespace rhi
