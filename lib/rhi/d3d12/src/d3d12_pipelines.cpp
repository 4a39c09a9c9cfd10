/*
 * Translates render specs into plain records of D3D12 values for root signatures, graphics state
 * and samplers, and prepares ray tracing exports and binding tables. The root signature and
 * graphics state builders return references to thread-local scratch, so a result lasts until the
 * same builder runs again on that thread. Building a root signature also fills the pipeline layout
 * with root parameter indices, which the binding table writer later uses to place descriptor
 * handles. Program names are collected first, then stored with their identifiers, and only after
 * that can programs be looked up or written into a table.
 */
#include "rhi/d3d12_pipelines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rhi {

namespace {
uint32_t u32(auto value) { return static_cast<uint32_t>(value); }

// A static sampler picks from fixed border colors; values without a case here become transparent
// black.
uint32_t staticBorderColor(RenderBorderColor color) {
    switch (color) {
    case RenderBorderColor::OPAQUE_WHITE: return d3d12::STATIC_BORDER_COLOR_OPAQUE_WHITE;
    case RenderBorderColor::OPAQUE_BLACK: return d3d12::STATIC_BORDER_COLOR_OPAQUE_BLACK;
    default: return d3d12::STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
    }
}

// Values other than 2, 3 and 4 make the sampler visible to all stages.
uint32_t samplerVisibility(uint32_t value) {
    switch (value) {
    case 2: return d3d12::SHADER_VISIBILITY_VERTEX;
    case 3: return d3d12::SHADER_VISIBILITY_GEOMETRY;
    case 4: return d3d12::SHADER_VISIBILITY_PIXEL;
    default: return d3d12::SHADER_VISIBILITY_ALL;
    }
}

// Sampler ranges are taken out by buildRootSignature before it calls this, so the default stands
// for the read-only views.
uint32_t viewRangeType(RenderDescriptorRangeType type) {
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER: return d3d12::DESCRIPTOR_RANGE_TYPE_CBV;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER: return d3d12::DESCRIPTOR_RANGE_TYPE_UAV;
    default: return d3d12::DESCRIPTOR_RANGE_TYPE_SRV;
    }
}

// Scratch keeps its capacity from one build to the next, and being per thread it needs no lock.
// Each builder must clear what it uses, since old contents are still there.
thread_local D3D12RootSignatureRecords tRootScratch;
thread_local std::vector<D3D12DescriptorRangeRecord> tSamplerRanges;
thread_local std::vector<D3D12InputElementRecord> tInputElements;
} // namespace

D3D12Shader::D3D12Shader(const void* data, uint64_t size, const char* entryPointName, RenderShaderFormat shaderFormat)
    : entryPoint(entryPointName ? entryPointName : ""), format(shaderFormat) {
    // The bytecode is copied, so the caller's buffer may go away afterwards.
    if (data && size > 0) bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

// Border color and visibility are kept beside the record because buildRootSignature needs them in
// enum form when the sampler is used as a static one.
D3D12Sampler::D3D12Sampler(const RenderSamplerSpec& spec)
    : record(samplerRecord(spec)), borderColor(spec.borderColor), shaderVisibility(spec.shaderVisibility) {}

// ---- Root signatures ----

const D3D12RootSignatureRecords& buildRootSignature(const RenderPipelineLayoutSpec& spec, D3D12PipelineLayoutBase& layout) {
    // Parameters are appended in a fixed order: push constants, then for each set its view table
    // and sampler table, then root descriptors. The indices stored in the layout are positions in
    // this order, so moving a block changes them.
    D3D12RootSignatureRecords& out = tRootScratch;
    out.parameters.clear();
    out.ranges.clear();
    out.staticSamplers.clear();
    layout.pushConstantRanges.clear();
    layout.viewTableRootIndex.clear();
    layout.samplerTableRootIndex.clear();
    layout.rootDescriptors.clear();

    for (uint32_t k = 0; k < spec.pushConstantRangesCount; k++) {
        const RenderPushConstantRange& range = spec.pushConstantRanges[k];
        // These come first, so push constant range k is also root parameter k.
        out.parameters.push_back({d3d12::ROOT_PARAMETER_TYPE_32BIT_CONSTANTS, range.binding, range.set,
                                  pushValueCount(range, 0), 0, 0, d3d12::SHADER_VISIBILITY_ALL});
        layout.pushConstantRanges.push_back(range);
    }

    for (uint32_t s = 0; s < spec.descriptorSetDescsCount; s++) {
        const RenderDescriptorSetSpec& set = spec.descriptorSetDescs[s];
        // View ranges go straight into the shared range vector; sampler
        // ranges wait in their own until the view table is closed, so that
        // each table's ranges are consecutive.
        const uint32_t viewFirst = u32(out.ranges.size());
        tSamplerRanges.clear();
        uint32_t viewOffset = 0;
        uint32_t samplerOffset = 0;
        for (uint32_t r = 0; r < set.descriptorRangesCount; r++) {
            const RenderDescriptorRange& range = set.descriptorRanges[r];
            const bool last = r + 1 == set.descriptorRangesCount;
            // Only the last range can be unbounded. The offsets still advance by range.count after
            // it, but no range follows to use them.
            const uint32_t count = last && set.lastRangeIsBoundless ? d3d12::DESCRIPTOR_RANGE_UNBOUNDED : range.count;
            // Tested before the type, so any range with an immutable sampler array becomes static
            // samplers and stays out of both tables.
            if (range.immutableSampler) {
                for (uint32_t t = 0; t < range.count; t++) {
                    const auto* sampler = static_cast<const D3D12Sampler*>(range.immutableSampler[t]);
                    D3D12StaticSamplerRecord rec{};
                    if (sampler) {
                        const D3D12SamplerRecord& d = sampler->record;
                        rec = {d.filter, d.addressU, d.addressV, d.addressW, d.mipLODBias, d.maxAnisotropy,
                               d.comparisonFunc, staticBorderColor(sampler->borderColor), d.minLOD, d.maxLOD, 0, 0,
                               samplerVisibility(sampler->shaderVisibility)};
                    }
                    // Each element takes its own register: binding 4 with count 3 fills registers
                    // 4, 5 and 6. The set index serves as the register space, as it does for the
                    // table ranges.
                    rec.shaderRegister = range.binding + t;
                    rec.registerSpace = s;
                    out.staticSamplers.push_back(rec);
                }
                // The set keeps view positions for these; the tables skip them.
                viewOffset += range.count;
            } else if (range.type == RenderDescriptorRangeType::SAMPLER) {
                // The offset counts from the start of the sampler table and gives the same
                // position that D3D12DescriptorSetLayout::build assigns.
                tSamplerRanges.push_back({d3d12::DESCRIPTOR_RANGE_TYPE_SAMPLER, count, range.binding, s, samplerOffset});
                samplerOffset += range.count;
            } else {
                // Two textures, one immutable sampler and one buffer give the textures offset 0
                // and the buffer offset 3. The gap at 2 keeps the table in step with the set's
                // heap positions.
                out.ranges.push_back({viewRangeType(range.type), count, range.binding, s, viewOffset});
                viewOffset += range.count;
            }
        }
        const uint32_t viewRanges = u32(out.ranges.size()) - viewFirst;
        // Recorded for each set, with or without a table, so the vector can be indexed by set
        // number. Without a table the value is the index of whatever parameter comes next, or the
        // parameter count if none does.
        layout.viewTableRootIndex.push_back(u32(out.parameters.size()));
        if (viewRanges > 0) {
            out.parameters.push_back({d3d12::ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE, 0, 0, 0, viewFirst, viewRanges,
                                      d3d12::SHADER_VISIBILITY_ALL});
        }
        layout.samplerTableRootIndex.push_back(u32(out.parameters.size()));
        // D3D12 does not allow samplers and views in one descriptor table, hence a second table
        // for the set.
        if (!tSamplerRanges.empty()) {
            // Taken before the insert, while the size is still the index of the first sampler
            // range.
            const uint32_t samplerFirst = u32(out.ranges.size());
            out.ranges.insert(out.ranges.end(), tSamplerRanges.begin(), tSamplerRanges.end());
            out.parameters.push_back({d3d12::ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE, 0, 0, 0, samplerFirst,
                                      u32(tSamplerRanges.size()), d3d12::SHADER_VISIBILITY_ALL});
        }
    }

    for (uint32_t d = 0; d < spec.rootDescriptorDescsCount; d++) {
        const RenderRootDescriptorSpec& root = spec.rootDescriptorDescs[d];
        uint32_t type = d3d12::ROOT_PARAMETER_TYPE_SRV;
        switch (root.type) {
        case RenderRootDescriptorType::CONSTANT_BUFFER: type = d3d12::ROOT_PARAMETER_TYPE_CBV; break;
        case RenderRootDescriptorType::SHADER_RESOURCE: type = d3d12::ROOT_PARAMETER_TYPE_SRV; break;
        case RenderRootDescriptorType::UNORDERED_ACCESS: type = d3d12::ROOT_PARAMETER_TYPE_UAV; break;
        default:
            // A root descriptor of no known type would take a parameter that
            // no bind can ever fill; the layout leaves it out.
            std::fprintf(stderr, "Root descriptor %u has an unknown type %u.\n", d, u32(root.type));
            continue;
        }
        // Must come before the push below, since the current size is the index the new parameter
        // will get. Skipped descriptors leave no entry, so positions in this list can differ from
        // those in the spec.
        layout.rootDescriptors.push_back({u32(out.parameters.size()), root.type});
        out.parameters.push_back({type, root.shaderRegister, root.registerSpace, 0, 0, 0, d3d12::SHADER_VISIBILITY_ALL});
    }

    // The scratch record still holds the flags of the previous build.
    out.flags = 0;
    if (spec.allowInputLayout) out.flags |= d3d12::ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
    if (spec.isLocal) out.flags |= d3d12::ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE;
    layout.setCount = spec.descriptorSetDescsCount;
    // fillBindingTable sizes its records and checks table indices with this count.
    layout.rootParameterCount = u32(out.parameters.size());
    return out;
}

// ---- Pipeline states ----

uint32_t blendFactor(RenderBlend blend) {
    // Render values 1..17 are D3D12's 1..11 and, after the two factors D3D12
    // has and we do not, 14..19.
    const uint32_t v = u32(blend);
    // So 11 stays 11, 12 becomes 14 and 17 becomes 19; 0 and values above 17 fall back to ZERO.
    if (v >= 1 && v <= 11) return v;
    if (v >= 12 && v <= 17) return v + 2;
    return d3d12::BLEND_ZERO;
}

uint32_t blendOperation(RenderBlendOperation op) {
    const uint32_t v = u32(op);
    // Values 2 to 5 have the same numbers in D3D12; the rest, 0 included, become ADD.
    return v >= 2 && v <= 5 ? v : d3d12::BLEND_OP_ADD;
}

uint32_t logicOperation(RenderLogicOperation op) {
    const uint32_t v = u32(op);
    // D3D12 counts logic operations from 0, so 2 becomes 1 and 16 becomes 15. Both 0 and 1 end up
    // as CLEAR, as does anything above 16.
    return v >= 2 && v <= 16 ? v - 1 : d3d12::LOGIC_OP_CLEAR;
}

uint32_t stencilOperation(RenderStencilOp op) {
    const uint32_t v = u32(op);
    // D3D12 has no stencil operation 0, so an unset value must not pass through; it becomes 1,
    // like any other value outside 2 to 8.
    return v >= 2 && v <= 8 ? v : 1;
}

uint32_t comparisonFunction(RenderComparisonFunction func) {
    const uint32_t v = u32(func);
    // An unset or unknown function becomes NEVER, with which an enabled test rejects everything.
    return v >= 2 && v <= 8 ? v : d3d12::COMPARISON_FUNC_NEVER;
}

// The first slot with a matching index decides if there are duplicates. An element whose slot is
// not listed counts as per-vertex data.
uint32_t inputClassification(const RenderInputSlot* slots, uint32_t slotCount, uint32_t slotIndex) {
    for (uint32_t i = 0; i < slotCount; i++) {
        if (slots[i].index == slotIndex) {
            return slots[i].classification == RenderInputSlotClassification::PER_INSTANCE_DATA
                       ? d3d12::INPUT_CLASSIFICATION_PER_INSTANCE_DATA
                       : d3d12::INPUT_CLASSIFICATION_PER_VERTEX_DATA;
        }
    }
    return d3d12::INPUT_CLASSIFICATION_PER_VERTEX_DATA;
}

// A D3D12 pipeline state fixes only the kind of primitive; list or strip is chosen on the command
// list. That is why both forms map to one type here.
uint32_t primitiveTopologyType(RenderPrimitiveTopology topology) {
    switch (topology) {
    case RenderPrimitiveTopology::POINT_LIST: return d3d12::PRIMITIVE_TOPOLOGY_TYPE_POINT;
    case RenderPrimitiveTopology::LINE_LIST:
    case RenderPrimitiveTopology::LINE_STRIP: return d3d12::PRIMITIVE_TOPOLOGY_TYPE_LINE;
    case RenderPrimitiveTopology::TRIANGLE_LIST:
    case RenderPrimitiveTopology::TRIANGLE_STRIP:
    case RenderPrimitiveTopology::TRIANGLE_FAN: return d3d12::PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    default: return d3d12::PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED;
    }
}

// Values outside 1 to 5 are stored as 0.
uint32_t storedTopology(RenderPrimitiveTopology topology) {
    const uint32_t v = u32(topology);
    return v >= 1 && v <= 5 ? v : 0;
}

uint32_t depthTargetFormat(RenderFormat format) {
    const uint32_t dxgi = toDxgiFormat(format);
    // A depth view needs a typed format, so the typeless one is replaced by the depth-stencil
    // format with the same bit layout. Other formats pass unchanged.
    return dxgi == d3d12::DXGI_FORMAT_R32G8X24_TYPELESS ? d3d12::DXGI_FORMAT_D32_FLOAT_S8X24_UINT : dxgi;
}

// buildGraphicsState copies the cull mode without converting it, so a value outside 1 to 3 would
// reach D3D12 as it is.
bool graphicsPipelineHasState(RenderCullMode cullMode) {
    const uint32_t v = u32(cullMode);
    return v >= 1 && v <= 3;
}

const std::vector<D3D12InputElementRecord>& buildGraphicsState(const RenderGraphicsPipelineSpec& spec,
                                                               D3D12GraphicsStateRecord& out) {
    // Resets a reused record, so that targets beyond the count do not keep old values.
    out = D3D12GraphicsStateRecord{};
    out.alphaToCoverage = spec.alphaToCoverageEnabled;
    // D3D12 binds at most eight render targets; a spec with 12 is cut to the first 8.
    const uint32_t targets = std::min<uint32_t>(spec.renderTargetCount, 8);
    for (uint32_t i = 0; i < targets; i++) {
        const RenderBlendSpec& b = spec.renderTargetBlend[i];
        // The spec has one logic operation for the pipeline while the record holds it per target,
        // so it is repeated in each.
        out.targets[i] = {b.blendEnabled ? 1 : 0, spec.logicOpEnabled ? 1 : 0, blendFactor(b.srcBlend),
                          blendFactor(b.dstBlend), blendOperation(b.blendOp), blendFactor(b.srcBlendAlpha),
                          blendFactor(b.dstBlendAlpha), blendOperation(b.blendOpAlpha), logicOperation(spec.logicOp),
                          b.renderTargetWriteMask};
        out.renderTargetFormats[i] = toDxgiFormat(spec.renderTargetFormat[i]);
    }
    out.renderTargetCount = targets;
    out.sampleCount = spec.multisampling.sampleCount;
    out.cullMode = u32(spec.cullMode);
    out.frontCounterClockwise = spec.frontFace == RenderFrontFace::COUNTER_CLOCKWISE;
    out.depthBias = spec.depthBias;
    out.depthBiasClamp = spec.depthBiasClamp;
    out.slopeScaledDepthBias = spec.slopeScaledDepthBias;
    out.depthClip = spec.depthClipEnabled;
    out.depthEnable = spec.depthEnabled;
    out.depthWriteMask = spec.depthWriteEnabled ? d3d12::DEPTH_WRITE_MASK_ALL : d3d12::DEPTH_WRITE_MASK_ZERO;
    out.depthFunc = comparisonFunction(spec.depthFunction);
    out.stencilEnable = spec.stencilEnabled;
    // Stencil values have eight bits, so higher mask bits are dropped: 0x1FF becomes 0xFF.
    out.stencilReadMask = static_cast<uint8_t>(spec.stencilReadMask);
    out.stencilWriteMask = static_cast<uint8_t>(spec.stencilWriteMask);
    auto face = [](const RenderStencilOps& ops) {
        return D3D12StencilFaceRecord{stencilOperation(ops.failOp), stencilOperation(ops.depthFailOp),
                                      stencilOperation(ops.passOp), comparisonFunction(ops.stencilFunction)};
    };
    out.frontFace = face(spec.stencilFrontFace);
    out.backFace = face(spec.stencilBackFace);
    const bool strip = spec.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
                       spec.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP;
    // With the cut value on, an index of 0xFFFF ends one strip and begins the next; the other
    // topologies keep it disabled.
    out.stripCut = strip ? d3d12::INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF : d3d12::INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
    out.topologyType = primitiveTopologyType(spec.primitiveTopology);
    out.depthFormat = depthTargetFormat(spec.depthTargetFormat);

    tInputElements.clear();
    for (uint32_t i = 0; i < spec.inputElementsCount; i++) {
        const RenderInputElement& e = spec.inputElements[i];
        const uint32_t classification = inputClassification(spec.inputSlots, spec.inputSlotsCount, e.slotIndex);
        // The last field is the instance step rate: 1 moves on with every instance, while D3D12
        // requires 0 for per-vertex data.
        tInputElements.push_back({e.semanticName, e.semanticIndex, toDxgiFormat(e.format), e.slotIndex,
                                  e.alignedByteOffset, classification,
                                  classification == d3d12::INPUT_CLASSIFICATION_PER_INSTANCE_DATA ? 1u : 0u});
    }
    return tInputElements;
}

// ---- Ray tracing ----

std::u16string utf8ToUtf16(const char* text) {
    // Null text gives an empty string, and malformed bytes become U+FFFD rather than ending the
    // conversion.
    std::u16string out;
    if (!text) return out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        uint32_t c = *s++;
        int extra = 0;
        // The lead byte tells how many continuation bytes follow, and the mask keeps its payload
        // bits. For E2 82 AC, c starts as 2, becomes 0x82 and then 0x20AC.
        if (c >= 0xF0) { c &= 0x07; extra = 3; }
        else if (c >= 0xE0) { c &= 0x0F; extra = 2; }
        else if (c >= 0xC0) { c &= 0x1F; extra = 1; }
        else if (c >= 0x80) { out.push_back(0xFFFD); continue; }
        bool bad = false;
        for (int i = 0; i < extra; i++) {
            // The terminating zero is not a continuation byte either, so a sequence cut short
            // stops here without reading past the end. The byte that failed is not consumed and
            // starts the next character.
            if ((*s & 0xC0) != 0x80) { bad = true; break; }
            c = (c << 6) | (*s++ & 0x3F);
        }
        if (bad || c > 0x10FFFF) { out.push_back(0xFFFD); continue; }
        if (c >= 0x10000) {
            // Beyond 16 bits a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, whose top
            // ten bits give 0xD83D and low ten bits 0xDE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string utf16ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t c = text[i];
        // A high surrogate counts only with a low one right after it, and the increment in the
        // next line consumes that second unit. 0xD83D 0xDE00 becomes 0x1F600 again, while a
        // surrogate on its own becomes U+FFFD.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

D3D12RaytracingPrograms collectRaytracingPrograms(const RenderRaytracingPipelineSpec& spec) {
    D3D12RaytracingPrograms out;
    // Keeps names unique and in order of first appearance. That order matters, because
    // storePrograms numbers programs by their place in the collection it is given.
    auto add = [&](const std::u16string& name) {
        if (std::find(out.collection.begin(), out.collection.end(), name) == out.collection.end()) {
            out.collection.push_back(name);
        }
    };
    for (uint32_t l = 0; l < spec.librariesCount; l++) {
        const RenderRaytracingPipelineLibrary& library = spec.libraries[l];
        // A library without symbols still gets an entry, so positions match spec.libraries.
        auto& exports = out.libraryExports.emplace_back();
        for (uint32_t s = 0; s < library.symbolsCount; s++) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
            const std::u16string importName = utf8ToUtf16(symbol.importName);
            // Without an export name the symbol keeps its import name.
            const std::u16string name = symbol.exportName ? utf8ToUtf16(symbol.exportName) : importName;
            exports.push_back({name, importName});
            // Not deduplicated, unlike the collection: there is one entry per symbol, including
            // those later absorbed by a hit group.
            out.symbolPrograms.push_back(name);
            add(name);
        }
    }
    for (uint32_t h = 0; h < spec.hitGroupsCount; h++) {
        const RenderRaytracingPipelineHitGroup& group = spec.hitGroups[h];
        D3D12RaytracingHitGroup g{utf8ToUtf16(group.hitGroupName), utf8ToUtf16(group.closestHitName),
                                  utf8ToUtf16(group.anyHitName), utf8ToUtf16(group.intersectionName)};
        // With exports RayGen, Hit and Miss and a group Group using Hit, the collection ends as
        // RayGen, Miss, Group.
        add(g.name);
        // Members of a hit group are reached through the group only.
        for (const std::u16string* member : {&g.closestHit, &g.anyHit, &g.intersection}) {
            if (member->empty()) continue;
            auto it = std::find(out.collection.begin(), out.collection.end(), *member);
            // A member shared by two groups is already gone when the second group looks for it.
            if (it != out.collection.end()) out.collection.erase(it);
        }
        out.hitGroups.push_back(std::move(g));
    }
    return out;
}

// Expects ids[i] to belong to collection[i]; if the lists differ in length, the surplus is
// ignored. The pointers are kept without copying the identifiers, so their memory must stay valid
// while binding tables are filled.
void D3D12RaytracingPipelineBase::storePrograms(const std::vector<std::u16string>& collection,
                                                const std::vector<const void*>& ids) {
    identifiers.clear();
    programsByName.clear();
    for (size_t i = 0; i < collection.size() && i < ids.size(); i++) {
        // The size before the push is the index of the program being added. Null identifiers are
        // stored as well, so numbering follows the collection.
        programsByName[utf16ToUtf8(collection[i])] = u32(identifiers.size());
        identifiers.push_back(ids[i]);
    }
}

RenderPipelineProgram D3D12RaytracingPipelineBase::programByName(const std::string& name) const {
    auto it = programsByName.find(name);
    // An unknown name gives kNoProgram, with no message.
    return RenderPipelineProgram{it == programsByName.end() ? kNoProgram : it->second};
}

uint32_t bindingRecordStride(uint32_t rootParameterCount) {
    // Each root parameter takes eight bytes, enough for a GPU handle, and the sum is rounded up to
    // 64. With a 32-byte identifier, 3 parameters need 56 bytes and give 64, while 5 need 72 and
    // give 128. Groups lie end to end, so this also puts each group's start on the 64-byte
    // boundary D3D12 demands.
    return (rootParameterCount * 8 + kShaderIdentifierBytes + 63) & ~63u;
}

// Works in two passes: the first lays out the four groups and sizes the buffer, the second writes
// the records. The pipeline's identifiers must already be stored. Without a layout, records hold
// identifiers alone.
void fillBindingTable(RenderShaderBindingTableInfo& info, const RenderShaderBindingPrograms& programs,
                      const D3D12RaytracingPipelineBase& pipeline, const D3D12DescriptorSetBase* const* sets,
                      uint32_t setCount) {
    static thread_local std::vector<uint64_t> tArguments;
    const D3D12PipelineLayoutBase* layout = pipeline.layout;
    const uint32_t n = layout ? layout->rootParameterCount : 0;
    const uint32_t stride = bindingRecordStride(n);

    const RenderShaderBindingProgramList* lists[4] = {&programs.rayGen, &programs.miss, &programs.hitGroup,
                                                      &programs.callable};
    RenderShaderBindingGroupInfo* groups[4] = {&info.groups.rayGen, &info.groups.miss, &info.groups.hitGroup,
                                               &info.groups.callable};
    uint64_t total = 0;
    // Each group is reset before the empty check, so a reused info keeps no old offsets. With
    // stride 64, one ray generation and two miss programs give offsets 0 and 64, sizes 64 and 128,
    // and a total of 192.
    for (int g = 0; g < 4; g++) {
        *groups[g] = RenderShaderBindingGroupInfo{};
        if (lists[g]->programsCount == 0) continue;
        groups[g]->offset = total;
        groups[g]->stride = stride;
        groups[g]->size = uint64_t(stride) * lists[g]->programsCount;
        total += groups[g]->size;
    }
    // Zero filling matters: an entry skipped below stays zero, which D3D12 reads as a null shader
    // identifier.
    info.tableBufferData.assign(alignUp256(total), 0);

    // One block of arguments serves every record. Slots not filled from a set stay zero.
    tArguments.assign(n, 0);
    if (layout) {
        for (uint32_t i = 0; i < setCount && i < layout->setCount; i++) {
            const D3D12DescriptorSetBase* set = sets ? sets[i] : nullptr;
            if (!set) continue;
            // For a set without a view table the stored index can equal n, so the comparison keeps
            // the write inside tArguments. The sampler index needs the same check.
            if (set->viewCount > 0 && layout->viewTableRootIndex[i] < n) {
                tArguments[layout->viewTableRootIndex[i]] = set->viewGpuHandle;
            }
            if (set->samplerCount > 0 && layout->samplerTableRootIndex[i] < n) {
                tArguments[layout->samplerTableRootIndex[i]] = set->samplerGpuHandle;
            }
        }
    }
    for (int g = 0; g < 4; g++) {
        for (uint32_t j = 0; j < lists[g]->programsCount; j++) {
            const uint32_t program = lists[g]->programs[j];
            // The bad entry is reported and left blank, while later ones keep their places because
            // the address comes from j.
            if (program >= pipeline.identifiers.size() || !pipeline.identifiers[program]) {
                std::fprintf(stderr, "Binding-table entry %u names program %u, which the pipeline does not hold.\n", j,
                             program);
                continue;
            }
            uint8_t* record = info.tableBufferData.data() + groups[g]->offset + uint64_t(stride) * j;
            std::memcpy(record, pipeline.identifiers[program], kShaderIdentifierBytes);
            // Arguments follow the identifier directly, in root parameter order, eight bytes each.
            if (n > 0) std::memcpy(record + kShaderIdentifierBytes, tArguments.data(), n * sizeof(uint64_t));
        }
    }
}

} // namespace rhi
