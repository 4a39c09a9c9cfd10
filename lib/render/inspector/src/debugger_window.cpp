// The "Debugger" tab: pause and view settings, frame counters, the free
// camera switch, the VI registers, warnings, the S2D commands, and the frame
// tree down to every register a draw call used.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "render/color_conversion.h"
#include "render/debugger_dumps.h"
#include "render/debugger_frame.h"
#include "render/debugger_state.h"
#include "render/debugger_text.h"
#include "render/framebuffer_tracker.h"
#include "render/inspected_texture_cache.h"
#include "render/inspector_keys.h"
#include "render/presets.h"
#include "render/render_state_text.h"
#include "render/replacement_panel.h"
#include "render/vi_registers.h"
#include "render/workload.h"

namespace render {
namespace {

// Both ends are included. The field must be narrower than 32 bits or the shift for the mask is
// undefined; the widest one read in this tab is two bits.
std::uint32_t bits(std::uint32_t value, int first, int last) {
  return (value >> first) & ((1u << (last - first + 1)) - 1u);
}

// The smaller of the stated count and the vector's size, so the loops below can index without
// another test even if the two disagree. Projections and draw calls are counted the same way; use
// these helpers for any new loop over the frame.
std::uint32_t pairCountOf(const Workload& w) {
  return std::min<std::uint32_t>(w.framebufferPairCount, static_cast<std::uint32_t>(w.framebufferPairs.size()));
}
std::uint32_t projectionCountOf(const FramebufferPair& p) {
  return std::min<std::uint32_t>(p.projectionCount, static_cast<std::uint32_t>(p.projections.size()));
}
std::uint32_t callCountOf(const Projection& p) {
  return std::min<std::uint32_t>(p.drawCallCount, static_cast<std::uint32_t>(p.drawCalls.size()));
}

// The indent is taken back after each line, so a line's level is absolute and the window is left
// at the indent it had.
void lines(const std::vector<TextLine>& text) {
  for (const TextLine& line : text) {
    for (int i = 0; i < line.indent; ++i) ImGui::Indent();
    ImGui::TextUnformatted(line.text.c_str());
    for (int i = 0; i < line.indent; ++i) ImGui::Unindent();
  }
}

void matrixRows(const Matrix4x4& m) {
  for (int r = 0; r < 4; ++r) ImGui::Text("%f %f %f %f", m(r, 0), m(r, 1), m(r, 2), m(r, 3));
}

// Looks up in two steps: the index list maps a matrix to a group number, which then selects the
// group. Either step out of range gives null, which callers show as "none" or turn into a tint
// based on the matrix index.
const TransformGroup* groupAt(const Workload& w, const std::vector<std::uint32_t>& indices, std::size_t at) {
  if (at >= indices.size() || indices[at] >= w.transformGroups.size()) return nullptr;
  return &w.transformGroups[indices[at]];
}

// The sampler view wins when both views are switched on. With neither on, or for a projection that
// isn't an RSP one in the group view, the result is 0.
std::uint32_t callTint(const DebuggerState& d, const Workload& w, const Projection& projection, const DrawCall& call) {
  const DebugTints& tints = debugTints();
  if (d.viewNativeSamplers) {
    if (call.tileCount == 0) return tints.noTiles;
    std::uint32_t native = 0;
    // A tile index past the end of rdpTiles counts as not native. Of three tiles, two native ones
    // give the "some" tint and three the "all" tint.
    for (std::uint32_t t = 0; t < call.tileCount; ++t) {
      const std::size_t at = std::size_t(call.tileIndex) + t;
      if (at < w.rdpTiles.size() && w.rdpTiles[at].nativeSampler != 0) native += 1;
    }
    if (native == call.tileCount) return tints.nativeSamplersAll;
    return native == 0 ? tints.nativeSamplersNone : tints.nativeSamplersSome;
  }
  if (d.viewTransformGroups && projection.isRSPProjection()) {
    // The lowest matrix the call uses decides the tint, so a call that spans several matrices
    // shows just the group of the first. The id 0xFFFFFFFF tells transformGroupTint that there is
    // no group.
    const TransformGroup* group = groupAt(w, w.worldTransformGroupIndices, call.minWorldTransformIndex);
    return transformGroupTint(group != nullptr ? group->groupId : 0xFFFFFFFFu, call.minWorldTransformIndex);
  }
  return 0;
}

// Shared by load operations and texture tiles. Corner coordinates have two fraction bits, so the
// raw value is followed by a quarter of it: 6 shows as 1.50.
void tileLines(const TileDescriptor& tile) {
  ImGui::Text("Addressing S %s", textureAddressingName(tile.cms).c_str());
  ImGui::Text("Addressing T %s", textureAddressingName(tile.cmt).c_str());
  ImGui::Text("Mask S %u", tile.masks);
  ImGui::Text("Mask T %u", tile.maskt);
  ImGui::Text("Shift S %u", tile.shifts);
  ImGui::Text("Shift T %u", tile.shiftt);
  ImGui::Text("Upper left S %u (%0.2f)", tile.uls, tile.uls / 4.0f);
  ImGui::Text("Upper left T %u (%0.2f)", tile.ult, tile.ult / 4.0f);
  ImGui::Text("Lower right S %u (%0.2f)", tile.lrs, tile.lrs / 4.0f);
  ImGui::Text("Lower right T %u (%0.2f)", tile.lrt, tile.lrt / 4.0f);
  ImGui::Text("Color format: %s", imageFormatName(tile.fmt).c_str());
  ImGui::Text("Pixel size: %s", pixelSizeName(tile.siz).c_str());
  ImGui::Text("Line %u", tile.line);
  ImGui::Text("TMEM %u", tile.tmem);
  ImGui::Text("Palette %u", tile.palette);
}

void framebufferOperations(const char* label, const std::vector<FramebufferOperation>& operations) {
  // An empty list makes no node at all. The TreePop at the end must run only when TreeNode
  // returned true, which this early return ensures.
  if (operations.empty() || !ImGui::TreeNode(label)) return;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const FramebufferOperation& op = operations[i];
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::TreeNode(formatToString("Operation #%zu", i).c_str())) {
      // The type decides which member of the operation is read; a new type needs its own case
      // here, or it shows as "Unknown".
      switch (op.type) {
        case FramebufferOperation::Type::WriteChanges:
          ImGui::TextUnformatted("WriteChanges");
          ImGui::Text("Address: 0x%08X", op.writeChanges.address);
          ImGui::Text("Tile ID: %llu", static_cast<unsigned long long>(op.writeChanges.uploadId));
          break;
        case FramebufferOperation::Type::CreateTileCopy: {
          const auto& c = op.createTileCopy;
          ImGui::TextUnformatted("CreateTileCopy");
          ImGui::Text("Address (Operation): 0x%08X", c.address);
          ImGui::Text("Tile ID: %llu", static_cast<unsigned long long>(c.tileCopyId));
          ImGui::Text("Address (Tile): 0x%08X", c.description.address);
          ImGui::Text("Left: %u", c.description.left);
          ImGui::Text("Top: %u", c.description.top);
          ImGui::Text("Right: %u", c.description.right);
          ImGui::Text("Bottom: %u", c.description.bottom);
          ImGui::Text("Pixel Size: %s", pixelSizeName(c.description.siz).c_str());
          ImGui::Text("Pixel Format: %s", imageFormatName(c.description.fmt).c_str());
          break;
        }
        case FramebufferOperation::Type::ReinterpretTile: {
          const auto& r = op.reinterpretTile;
          ImGui::TextUnformatted("ReinterpretTile");
          ImGui::Text("Source Tile ID: %llu", static_cast<unsigned long long>(r.srcTileCopyId));
          ImGui::Text("Source Pixel Size: %s", pixelSizeName(r.srcSiz).c_str());
          ImGui::Text("Source Pixel Format: %s", imageFormatName(r.srcFmt).c_str());
          ImGui::Text("Destination Tile ID: %llu", static_cast<unsigned long long>(r.dstTileCopyId));
          ImGui::Text("Destination Pixel Size: %s", pixelSizeName(r.dstSiz).c_str());
          ImGui::Text("Destination Pixel Format: %s", imageFormatName(r.dstFmt).c_str());
          ImGui::Text("UL Scale S: %d", r.ulScaleS);
          ImGui::Text("UL Scale T: %d", r.ulScaleT);
          ImGui::Text("Texel Shift: %u %u", r.texelShift[0], r.texelShift[1]);
          ImGui::Text("Texel Mask: 0x%X 0x%X", r.texelMask[0], r.texelMask[1]);
          ImGui::Text("TLUT Hash: 0x%016llx", static_cast<unsigned long long>(r.tlutHash));
          break;
        }
        default: ImGui::TextUnformatted("Unknown"); break;
      }
      ImGui::TreePop();
    }
    ImGui::PopID();
  }
  ImGui::TreePop();
}

// Decodes the low word of the other mode, with the two-bit fields used as indices into four-entry
// tables. The node's id is the "##" string, not the text with the value, so it stays open when the
// word changes from one frame to the next.
void otherModeLow(const DrawCall& call) {
  static const char* const kAlphaCompare[] = {"G_AC_NONE", "G_AC_THRESHOLD", "UNKNOWN", "G_AC_DITHER"};
  static const char* const kCoverage[] = {"CVG_DST_CLAMP", "CVG_DST_WRAP", "CVG_DST_FULL", "CVG_DST_SAVE"};
  static const char* const kZMode[] = {"ZMODE_OPA", "ZMODE_INTER", "ZMODE_XLU", "ZMODE_DEC"};
  const std::uint32_t l = call.otherModeL;
  if (!ImGui::TreeNode("##otherModeLow", "Other mode low: %u", l)) return;
  ImGui::Text("Alpha compare: %s", kAlphaCompare[bits(l, 0, 1)]);
  ImGui::Text("Coverage destination: %s", kCoverage[bits(l, 8, 9)]);
  ImGui::Text("Coverage multiply alpha: %d", int(bits(l, 12, 12)));
  ImGui::Text("Alpha coverage select: %d", int(bits(l, 13, 13)));
  ImGui::Text("Color on coverage: %d", int(bits(l, 7, 7)));
  ImGui::Text("Anti-aliasing enabled: %d", int(bits(l, 3, 3)));
  ImGui::TextUnformatted(bits(l, 2, 2) ? "Z source: G_ZS_PRIM" : "Z source: G_ZS_PIXEL");
  ImGui::Text("Z compare: %d", int(bits(l, 4, 4)));
  ImGui::Text("Z update: %d", int(bits(l, 5, 5)));
  ImGui::Text("Z mode: %s", kZMode[bits(l, 10, 11)]);
  ImGui::Text("Force blender: %d", int(bits(l, 14, 14)));
  const BlenderAnalysis analysis = analyzeBlender(call.otherModeL, call.otherModeH);
  ImGui::Text("Blender cycles used: %d", analysis.cyclesUsed);
  ImGui::Text("Blender cycles computed: %d", analysis.cyclesComputed);
  ImGui::Text("Blender simple emulation: %d", int(analysis.simpleEmulation));
  if (!analysis.simpleEmulation) ImGui::Text("Blender approximation: %d", analysis.approximation);
  for (int cycle = 0; cycle < 2; ++cycle) {
    // Each blender input has four bits, with the first cycle in the upper two and the second in
    // the lower two. P therefore comes from bits 30 and 31 for cycle 0, and from bits 28 and 29
    // for cycle 1.
    const int shift = cycle == 0 ? 2 : 0;
    const char* p = blenderInputName(BlenderInput::P, bits(l, 28 + shift, 29 + shift));
    const char* a = blenderInputName(BlenderInput::A, bits(l, 24 + shift, 25 + shift));
    const char* m = blenderInputName(BlenderInput::M, bits(l, 20 + shift, 21 + shift));
    const char* b = blenderInputName(BlenderInput::B, bits(l, 16 + shift, 17 + shift));
    ImGui::Text("Cycle #%d:", cycle);
    ImGui::Indent();
    ImGui::Text("P: %s", p);
    ImGui::Text("M: %s", m);
    ImGui::Text("A: %s", a);
    ImGui::Text("B: %s", b);
    ImGui::Text("Color = (%s * %s + %s * %s)", p, a, m, b);
    // The division belongs to the last computed cycle alone: with one computed cycle it follows
    // cycle 0, with two it follows cycle 1. SameLine with zero spacing joins it to the formula
    // just printed.
    if (cycle + 1 == analysis.cyclesComputed) {
      ImGui::SameLine(0.0f, 0.0f);
      ImGui::Text(" / (%s + %s)", a, b);
    }
    // The per-cycle findings of the analysis are shown only when the blender isn't handled by
    // simple emulation, as with the approximation above.
    if (!analysis.simpleEmulation) {
      ImGui::Text("Passthrough: %d", int(analysis.passthrough[cycle]));
      ImGui::Text("Numerator can overflow: %d", int(analysis.numeratorCanOverflow[cycle]));
      ImGui::Text("Uses framebuffer color: %d", int(analysis.usesFramebufferColor[cycle]));
    }
    ImGui::Unindent();
  }
  ImGui::TreePop();
}

// Same scheme as the low word. "Unknown" at index 1 of the filter and LUT tables holds the place
// of a value without a name, so the entries after it keep their positions.
void otherModeHigh(const DrawCall& call) {
  static const char* const kCycle[] = {"G_CYC_1CYCLE", "G_CYC_2CYCLE", "G_CYC_COPY", "G_CYC_FILL"};
  static const char* const kFilter[] = {"G_TF_POINT", "Unknown", "G_TF_BILERP", "G_TF_AVERAGE"};
  static const char* const kDetail[] = {"G_TD_CLAMP", "G_TD_SHARPEN", "G_TD_DETAIL", "G_TD_SHARPEN | G_TD_DETAIL"};
  static const char* const kLut[] = {"G_TT_NONE", "Unknown", "G_TT_RGBA16", "G_TT_IA16"};
  static const char* const kAlphaDither[] = {"G_AD_PATTERN", "G_AD_NOTPATTERN", "G_AD_NOISE", "G_AD_DISABLE"};
  static const char* const kRgbDither[] = {"G_CD_MAGICSQ", "G_CD_BAYER", "G_CD_NOISE", "G_CD_DISABLE"};
  const std::uint32_t h = call.otherModeH;
  if (!ImGui::TreeNode("##otherModeHigh", "Other mode high: %u", h)) return;
  ImGui::Text("Cycle type: %s", kCycle[bits(h, 20, 21)]);
  ImGui::Text("Texture filtering: %s", kFilter[bits(h, 12, 13)]);
  ImGui::Text("Texture detail: %s", kDetail[bits(h, 17, 18)]);
  ImGui::Text("Texture LUT: %s", kLut[bits(h, 14, 15)]);
  ImGui::Text("Alpha Dither: %s", kAlphaDither[bits(h, 4, 5)]);
  ImGui::Text("RGB Dither: %s", kRgbDither[bits(h, 6, 7)]);
  ImGui::Text("Combiner key: %s", bits(h, 8, 8) ? "G_CK_KEY" : "G_CK_NONE");
  ImGui::Text("Texture LOD: %s", bits(h, 16, 16) ? "G_TL_LOD" : "G_TL_TILE");
  ImGui::Text("Texture perspective: %s", bits(h, 19, 19) ? "G_TP_PERSP" : "G_TP_NONE");
  ImGui::TreePop();
}

// Where one frame's drawing of the tree looks things up.
struct TreeContext {
  // Lives on the stack of DebuggerState::draw and is made of references, so nothing may keep it
  // after that call. The attributes and the flag carry a button press back to draw's caller. The
  // cache may be null.
  DebuggerState& d;
  Workload& w;
  const FramebufferTracker& tracker;
  InspectedTextureCache* cache;
  const ReplacementPopupIds& popupIds;
  DrawCallAttributes& attributes;
  bool& createMod;
};

// Opens or closes the next item while the selection is being opened; true
// when it is the selected one.
bool forceOpen(const DebuggerState& d, bool selected) {
  // Acts only in the frame that opens a selection; in other frames ImGui keeps what the user
  // opened or closed. In that one frame it also closes the items that aren't selected, leaving
  // just the path to the selection open. SetNextItemOpen applies to the next item, so the call
  // must stand directly before the item it is meant for.
  if (!d.openSelectedCall) return false;
  ImGui::SetNextItemOpen(selected);
  return selected;
}

// Draws one call's details in the id scope its caller pushed. The labels here repeat from call to
// call, and without that scope two open calls would share their tree nodes and buttons.
void drawCallContents(TreeContext& t, const FramebufferPair& pair, const Projection& projection, DrawCall& call) {
  Workload& w = t.w;
  if (ImGui::Button("Create draw call mod")) {
    // The attributes are copied out at the press, together with the frame's tiles. The flag is
    // reset at the start of each draw, so the caller sees a press for one frame.
    t.attributes = DrawCallAttributes(call, w.drawTiles);
    t.createMod = true;
  }
  // The mask covers bits 0 to 27, the same range as the loop below. The two must change together,
  // or the heading could appear over an empty list.
  if ((call.changedAttributes & 0x0FFFFFFFu) != 0) {
    ImGui::TextUnformatted("Draw Attributes Changed");
    ImGui::Indent();
    for (std::uint32_t bit = 0; bit <= 27; ++bit) {
      if ((call.changedAttributes >> bit) & 1u) ImGui::TextUnformatted(drawAttributeName(bit));
    }
    ImGui::Unindent();
  }
  if (projection.kind == Projection::Rectangle) {
    const SubpixelRect& r = call.rect;
    // Rectangle corners are in quarter pixels: a raw 10 is followed by 2.50.
    ImGui::Text("Rect: %d %d %d %d (%0.2f %0.2f %0.2f %0.2f)", r.ulx, r.uly, r.lrx, r.lry, r.ulx / 4.0f, r.uly / 4.0f,
                r.lrx / 4.0f, r.lry / 4.0f);
    ImGui::TextUnformatted(textureStepLine("Dsdx", call.rectDsdx).c_str());
    ImGui::TextUnformatted(textureStepLine("Dtdy", call.rectDtdy).c_str());
  }
  ImGui::NewLine();
  ImGui::Text("Triangle count: %u", call.triangleCount);
  const std::uint32_t vertexCount = call.triangleCount * 3;
  // Vertices of an RSP projection are reached through the face indices from faceIndicesStart on.
  // Those of the other projections are read in sequence from vertexStart, out of the separate
  // triangle arrays. Both use three entries for each triangle, so 4 triangles list 12 lines.
  if (projection.isRSPProjection()) {
    ImGui::Text("Face Indices Start: %u", call.faceIndicesStart);
    if (ImGui::TreeNode("Vertex contents")) {
      for (std::uint32_t i = 0; i < vertexCount; ++i) {
        ImGui::TextUnformatted(vertexContentLine(w, call.faceIndicesStart + i).c_str());
      }
      ImGui::TreePop();
    }
    if (ImGui::TreeNode("Min/Max model matrix")) {
      ImGui::Text("Min/Max model matrix: %u/%u", call.minWorldTransformIndex, call.maxWorldTransformIndex);
      // Only the two ends of the call's matrix range are shown. A call that uses a single matrix
      // shows it twice, and an end that is out of range gets its own line without hiding the
      // other.
      const std::uint32_t matrices[2] = {call.minWorldTransformIndex, call.maxWorldTransformIndex};
      const char* names[2] = {"Min", "Max"};
      for (int k = 0; k < 2; ++k) {
        const std::size_t m = matrices[k];
        if (m >= w.worldTransforms.size()) {
          ImGui::Text("%s matrix %zu: out of range", names[k], m);
          continue;
        }
        // A matrix without a recorded address is still shown, with 0 in place of the address.
        const std::uint32_t segmented =
            m < w.worldTransformSegmentedAddresses.size() ? w.worldTransformSegmentedAddresses[m] : 0;
        const std::uint32_t physical =
            m < w.worldTransformPhysicalAddresses.size() ? w.worldTransformPhysicalAddresses[m] : 0;
        ImGui::Text("%s matrix segmented address: 0x%08X", names[k], segmented);
        ImGui::Text("%s matrix physical address: 0x%08X", names[k], physical);
        const TransformGroup* group = groupAt(w, w.worldTransformGroupIndices, m);
        ImGui::Text("%s matrix group: %s", names[k], group != nullptr ? describeTransformGroup(*group).c_str() : "none");
        ImGui::Text("%s matrix:", names[k]);
        matrixRows(w.worldTransforms[m]);
      }
      ImGui::TreePop();
    }
    ImGui::NewLine();
  } else if (ImGui::TreeNode("Triangle contents")) {
    for (std::uint32_t i = 0; i < vertexCount; ++i) {
      ImGui::TextUnformatted(triangleContentLine(w, call.vertexStart + i).c_str());
    }
    ImGui::TreePop();
  }

  for (std::uint32_t i = 0; i < call.loadCount; ++i) {
    // Widened before the addition so that the sum can't wrap around to a valid index. The loop may
    // stop at the first index past the end because the ones after it are larger still.
    const std::size_t at = std::size_t(call.loadIndex) + i;
    if (at >= w.loadOperations.size()) break;
    const LoadOperation& load = w.loadOperations[at];
    ImGui::PushID(static_cast<int>(i));
    // The selection holds the position in the workload's array, not the number within this call,
    // hence the comparison with `at` instead of `i`. It is made in 64 signed bits, where the -1
    // that stands for no selection can't equal a position.
    const bool selected = forceOpen(t.d, std::int64_t(at) == t.d.selectedLoadIndex);
    if (ImGui::TreeNode("##load", "Load operation #%d:", static_cast<int>(i))) {
      if (selected) ImGui::SetScrollHereY(0.0f);
      ImGui::TextUnformatted("Texture");
      ImGui::Indent();
      ImGui::Text("Address: 0x%08X", load.texture.address);
      ImGui::Text("Color format: %s", imageFormatName(load.texture.fmt).c_str());
      ImGui::Text("Pixel size: %s", pixelSizeName(load.texture.siz).c_str());
      ImGui::Text("Width: %u", load.texture.width);
      ImGui::Unindent();
      ImGui::TextUnformatted("Tile");
      ImGui::Indent();
      tileLines(load.tile);
      ImGui::Unindent();
      ImGui::TextUnformatted("Operation");
      ImGui::Indent();
      ImGui::Text("Type: %s", loadOperationTypeName(load.type));
      ImGui::Text("Tile #%u", load.tileIndex);
      ImGui::Text("Upper left S %u (%0.2f)", load.uls, load.uls / 4.0f);
      ImGui::Text("Upper left T %u (%0.2f)", load.ult, load.ult / 4.0f);
      ImGui::Text("Lower right S %u (%0.2f)", load.lrs, load.lrs / 4.0f);
      // A block load keeps its DXT step in the field that holds the lower right T for other loads,
      // so it is printed raw and not divided by 4.
      if (load.type == LoadOperation::Type::Block) {
        ImGui::Text("DXT %u", load.lrt);
      } else {
        ImGui::Text("Lower right T %u (%0.2f)", load.lrt, load.lrt / 4.0f);
      }
      ImGui::Unindent();
      ImGui::TreePop();
    }
    ImGui::PopID();
  }

  // Replacements made from a filtered draw keep the automatic shift; copy
  // mode never filters.
  const bool filtered = bits(call.otherModeH, 12, 13) != 0 && bits(call.otherModeH, 20, 21) != 2;
  for (std::uint32_t i = 0; i < call.tileCount; ++i) {
    // The same index range addresses drawTiles here and rdpTiles in callTint; the two arrays have
    // to stay in step for the tint to describe the tiles listed.
    const std::size_t at = std::size_t(call.tileIndex) + i;
    if (at >= w.drawTiles.size()) break;
    const DrawCallTile& tile = w.drawTiles[at];
    ImGui::PushID(static_cast<int>(i));
    const bool selected = forceOpen(t.d, std::int64_t(at) == t.d.selectedTileIndex);
    if (ImGui::TreeNode("##tile", "Texture tile #%d:", static_cast<int>(i))) {
      if (selected) ImGui::SetScrollHereY(0.0f);
      tileLines(tile.tile);
      ImGui::Text("Sample Width %u", tile.sampleWidth);
      ImGui::Text("Sample Height %u", tile.sampleHeight);
      // An inverted rectangle has no texcoord range to show, so both lines are left out.
      if (tile.rect.lrx >= tile.rect.ulx && tile.rect.lry >= tile.rect.uly) {
        ImGui::Text("Min Texcoord: %d %d", tile.rect.ulx, tile.rect.uly);
        ImGui::Text("Max Texcoord: %d %d", tile.rect.lrx, tile.rect.lry);
      }
      // For such a tile the hash is the key into the tracker's table of copies. A copy that isn't
      // in the table shows nothing. The replacement panel and the TMEM dump are offered only for
      // the tiles that don't come from a copy.
      if (tile.fromTileCopy) {
        const auto& copies = t.tracker.tileCopyTable();
        const auto found = copies.find(tile.hash);
        if (found != copies.end()) {
          const TileCopy& copy = found->second;
          if (ImGui::TreeNode("##tileCopy", "Tile Copy ID %llu", static_cast<unsigned long long>(copy.id))) {
            ImGui::Text("Address %u / 0x%X", copy.address, copy.address);
            ImGui::Text("Left %u", copy.left);
            ImGui::Text("Top %u", copy.top);
            ImGui::Text("Width %u", copy.width);
            ImGui::Text("Height %u", copy.height);
            ImGui::TreePop();
          }
        }
      } else {
        drawReplacementPanel(t.popupIds, tile.hash, filtered ? TextureShift::Auto : TextureShift::None);
        // The workload's id is passed as the frame the texture was used in. The button comes first
        // in the condition so that it is drawn even without a cache; a press then does nothing.
        if (ImGui::Button("Dump TMEM") && t.cache != nullptr) dumpTextureTMEM(*t.cache, tile.hash, w.workloadId);
      }
      ImGui::TreePop();
    }
    ImGui::PopID();
  }

  // The 64-bit combiner is split into its low and high word, and both formulas need both words:
  // 0x0000000200000001 shows as "Combine: 1 2".
  const std::uint32_t combineL = static_cast<std::uint32_t>(call.colorCombiner);
  const std::uint32_t combineH = static_cast<std::uint32_t>(call.colorCombiner >> 32);
  if (ImGui::TreeNode("##combine", "Combine: %u %u", combineL, combineH)) {
    for (std::uint32_t cycle = 0; cycle < 2; ++cycle) {
      ImGui::Text("Cycle #%u:", cycle);
      ImGui::Indent();
      ImGui::Text("Color: %s", colorCombinerFormula(combineL, combineH, cycle).c_str());
      ImGui::Text("Alpha: %s", alphaCombinerFormula(combineL, combineH, cycle).c_str());
      ImGui::Unindent();
    }
    ImGui::TreePop();
  }
  otherModeLow(call);
  otherModeHigh(call);
  const std::uint32_t g = call.geometryMode;
  if (ImGui::TreeNode("##geometryMode", "Geometry mode: %u", g)) {
    ImGui::Text("Lighting: %d", int(bits(g, 17, 17)));
    ImGui::Text("Point lighting: %d", int(bits(g, 22, 22)));
    ImGui::Text("Texture gen: %d", int(bits(g, 18, 18)));
    ImGui::Text("Texture gen linear: %d", int(bits(g, 19, 19)));
    ImGui::Text("Fog: %d", int(bits(g, 16, 16)));
    // The cull and smooth-shading bits sit at different positions depending on the microcode, so
    // the call brings its own masks instead of fixed bit numbers. The cull value isn't shifted
    // down: a set bit 13 prints as 8192.
    ImGui::Text("Cull flags: %u", g & call.cullBothMask);
    ImGui::Text("Shading: %u", bits(g, 2, 2));
    ImGui::Text("Shading smooth: %u", (g & call.shadingSmoothMask) != 0 ? 1u : 0u);
    ImGui::TreePop();
  }
  ImGui::Text("Prim color: %f %f %f %f", call.primColor[0], call.primColor[1], call.primColor[2], call.primColor[3]);
  ImGui::Text("Prim LOD (Frac/Min): %f %f", call.primLOD[0], call.primLOD[1]);
  ImGui::Text("Prim depth (Z/DZ): %f %f", call.primDepth[0], call.primDepth[1]);
  ImGui::Text("Env color: %f %f %f %f", call.envColor[0], call.envColor[1], call.envColor[2], call.envColor[3]);
  ImGui::Text("Fog color: %f %f %f %f", call.fogColor[0], call.fogColor[1], call.fogColor[2], call.fogColor[3]);
  // What the fill register means depends on the color image. At pixel size 3, which is 32 bits, it
  // is one 8888 color; at other sizes the low 16 bits are read as a 5551 color. This is what the
  // framebuffer pair is passed in for.
  const Float4 fill = pair.colorSiz == 3 ? unpackColor8888(call.fillColor)
                                         : unpackColor5551(static_cast<std::uint16_t>(call.fillColor & 0xFFFFu));
  ImGui::Text("Fill color: %f %f %f %f", fill.x, fill.y, fill.z, fill.w);
  ImGui::Text("Blend color: %f %f %f %f", call.blendColor[0], call.blendColor[1], call.blendColor[2],
              call.blendColor[3]);
  ImGui::Text("Convert K: %d %d %d %d %d %d", call.convertK[0], call.convertK[1], call.convertK[2], call.convertK[3],
              call.convertK[4], call.convertK[5]);
  ImGui::Text("Key center: %f %f %f", call.keyCenter[0], call.keyCenter[1], call.keyCenter[2]);
  ImGui::Text("Key scale: %f %f %f", call.keyScale[0], call.keyScale[1], call.keyScale[2]);
  const SubpixelRect& s = call.scissorRect;
  ImGui::Text("Scissor: %d %d %d %d", s.ulx, s.uly, s.lrx, s.lry);
  ImGui::Text("Scissor Mode: %u", call.scissorMode);
  if (ImGui::Button("Dump Pixel Shader")) dumpShaderText(call.renderParams, true);
  if (ImGui::Button("Dump Vertex Shader")) dumpShaderText(call.renderParams, false);
}

void projectionContents(const Workload& w, const Projection& projection) {
  const SubpixelRect& s = projection.scissorRect;
  ImGui::Text("Scissor: %d %d %d %d", s.ulx, s.uly, s.lrx, s.lry);
  ImGui::NewLine();
  // What follows hangs on the transform index, which is used for RSP projections only.
  if (!projection.isRSPProjection()) return;
  const std::size_t t = projection.transformIndex;
  // The index selects one viewport but four clip ratios: transform 2 uses entries 8 to 11. The
  // viewport, the group and the matrices are tested separately, so an array that is too short
  // hides its own lines and leaves the others.
  if (t < w.viewports.size() && 4 * t + 3 < w.clipRatios.size()) {
    const RSPViewport& v = w.viewports[t];
    const std::int16_t* c = &w.clipRatios[4 * t];
    ImGui::Text("Viewport Scale: %f %f %f", v.scale[0], v.scale[1], v.scale[2]);
    ImGui::Text("Viewport Translate: %f %f %f", v.translate[0], v.translate[1], v.translate[2]);
    ImGui::Text("Viewport Clip Ratios: %d %d %d %d", c[0], c[1], c[2], c[3]);
    // The rectangle comes back in quarter pixels and is printed that way: 1280 means 320 pixels.
    const ViewportRect r = viewportRect(v, c);
    ImGui::Text("Viewport Rect: %d %d %d %d", r.left, r.top, r.right, r.bottom);
  }
  ImGui::NewLine();
  const TransformGroup* group = groupAt(w, w.viewProjTransformGroupIndices, t);
  ImGui::Text("Matrix group: %s", group != nullptr ? describeTransformGroup(*group).c_str() : "none");
  if (t < w.viewTransforms.size() && t < w.projTransforms.size() && t < w.viewProjTransforms.size()) {
    ImGui::TextUnformatted("View (estimate):");
    matrixRows(w.viewTransforms[t]);
    ImGui::TextUnformatted("Projection (estimate):");
    matrixRows(w.projTransforms[t]);
    ImGui::TextUnformatted("Merged projection (RSP):");
    matrixRows(w.viewProjTransforms[t]);
  }
  ImGui::NewLine();
  ImGui::NewLine();
}

// Writes into the workload's own draw calls. It has to run after passOverFrame, which would
// otherwise put the view tint over the highlight in the same frame.
void highlightProjection(Projection& projection) {
  const std::uint32_t count = callCountOf(projection);
  for (std::uint32_t c = 0; c < count; ++c) projection.drawCalls[c].highlightColor = debugTints().highlight;
}

void highlightS2DCommand(Workload& w, const S2DCommand& command) {
  // The command's indices are checked level by level before anything is written, and a command
  // that points outside the frame highlights nothing.
  if (command.framebufferPairIndex >= pairCountOf(w)) return;
  FramebufferPair& pair = w.framebufferPairs[command.framebufferPairIndex];
  if (command.projectionIndex >= projectionCountOf(pair)) return;
  Projection& projection = pair.projections[command.projectionIndex];
  // Cuts the range at the calls that exist: a command starting at call 3 with a count of 4, in a
  // projection of 5 calls, highlights calls 3 and 4.
  const std::uint32_t end = std::min(callCountOf(projection), command.drawCallIndex + command.drawCallCount);
  for (std::uint32_t c = command.drawCallIndex; c < end; ++c)
    projection.drawCalls[c].highlightColor = debugTints().highlight;
}

void s2dCommands(Workload& w, const ReplacementPopupIds& popupIds) {
  if (w.s2dCommands.empty()) return;
  const bool open = ImGui::CollapsingHeader("S2D Commands");
  // Hovering the section header lights up the calls of all the commands. IsItemHovered asks about
  // the item drawn last, so this must directly follow the header; it also stands before the return
  // below so that it works while the section is closed.
  if (ImGui::IsItemHovered())
    for (const S2DCommand& command : w.s2dCommands) highlightS2DCommand(w, command);
  if (!open) return;
  for (std::size_t i = 0; i < w.s2dCommands.size(); ++i) {
    const S2DCommand& command = w.s2dCommands[i];
    ImGui::PushID(static_cast<int>(i));
    const bool commandOpen = ImGui::CollapsingHeader(("Command #" + std::to_string(i)).c_str());
    // Asked before the panel is drawn, since the panel's own widgets would become the last item.
    if (ImGui::IsItemHovered()) highlightS2DCommand(w, command);
    // Backgrounds are scaled on screen: their replacements are placed as
    // those of filtered textures are.
    if (commandOpen) drawReplacementPanel(popupIds, command.textureHash, TextureShift::Auto);
    ImGui::PopID();
  }
}

// Draws the frame as three nested levels: framebuffer pairs, their projections, and the draw calls
// of those. A closed header skips everything below it, so the cost follows what is open. The
// selection and the hover both pass downwards: a level is selected only if its parent is, and
// hovering a parent highlights the calls under it. An id is pushed at each level, because labels
// such as "Call #0" repeat under each projection.
void frameTree(TreeContext& t) {
  DebuggerState& d = t.d;
  Workload& w = t.w;
  const std::uint32_t pairs = pairCountOf(w);
  for (std::uint32_t p = 0; p < pairs; ++p) {
    FramebufferPair& pair = w.framebufferPairs[p];
    ImGui::PushID(static_cast<int>(p));
    const bool pairSelected = d.selectedPair == p;
    forceOpen(d, pairSelected);
    const bool pairOpen = ImGui::CollapsingHeader(framebufferPairLabel(p).c_str());
    const bool pairHovered = ImGui::IsItemHovered();
    // Done before the test for an open header, so that a closed pair can still be found in the
    // picture by pointing at it.
    if (pairHovered) {
      for (std::uint32_t j = 0; j < projectionCountOf(pair); ++j) highlightProjection(pair.projections[j]);
    }
    if (pairOpen) {
      ImGui::Text("Display List Address: 0x%08X", pair.displayListAddress);
      ImGui::Text("Display List Counter: %llu", static_cast<unsigned long long>(pair.displayListCounter));
      ImGui::Text("Flush Reason: %s", flushReasonText(pair.flushReason));
      ImGui::NewLine();
      ImGui::TextUnformatted("Color:");
      ImGui::Indent();
      ImGui::Text("Address: %u / 0x%X", pair.colorAddress, pair.colorAddress);
      ImGui::Text("Color format: %s", imageFormatName(pair.colorFormat).c_str());
      ImGui::Text("Pixel size: %s", pixelSizeName(pair.colorSiz).c_str());
      ImGui::Text("Width: %u", pair.colorWidth);
      ImGui::Unindent();
      ImGui::TextUnformatted("Depth:");
      ImGui::Indent();
      ImGui::Text("Address: %u / 0x%X", pair.depthAddress, pair.depthAddress);
      ImGui::Text("Read: %d", pair.depthRead);
      ImGui::Text("Write: %d", pair.depthWrite);
      ImGui::Unindent();
      const SubpixelRect& c = pair.drawColorRect;
      const SubpixelRect& z = pair.drawDepthRect;
      ImGui::Text("Draw Color Area: %d %d %d %d", c.ulx, c.uly, c.lrx, c.lry);
      ImGui::Text("Draw Depth Area: %d %d %d %d", z.ulx, z.uly, z.lrx, z.lry);
      ImGui::NewLine();
      framebufferOperations("Framebuffer Operations(Start)", pair.startOperations);
      framebufferOperations("Framebuffer Operations(End)", pair.endOperations);
      for (std::uint32_t j = 0; j < projectionCountOf(pair); ++j) {
        Projection& projection = pair.projections[j];
        ImGui::PushID(static_cast<int>(j));
        const bool projectionSelected = pairSelected && d.selectedProjection == j;
        forceOpen(d, projectionSelected);
        const bool projectionOpen = ImGui::CollapsingHeader(projectionLabel(w, p, j).c_str());
        // Includes the pair's hover, so the calls below are highlighted again as they are drawn,
        // whichever of the two headers the pointer is on.
        const bool projectionHovered = pairHovered || ImGui::IsItemHovered();
        if (projectionHovered) highlightProjection(projection);
        if (projectionOpen) {
          projectionContents(w, projection);
          for (std::uint32_t k = 0; k < callCountOf(projection); ++k) {
            DrawCall& call = projection.drawCalls[k];
            ImGui::PushID(static_cast<int>(k));
            // True only in the frame that opens the selection, so the scroll below happens once
            // and the user can move away afterwards. A scroll position of 0 puts the call's header
            // at the top of the view.
            const bool callSelected = forceOpen(d, projectionSelected && d.selectedCall == k);
            const bool callOpen = ImGui::CollapsingHeader(formatToString("Call #%u", k).c_str());
            if (callSelected) ImGui::SetScrollHereY(0.0f);
            if (projectionHovered || ImGui::IsItemHovered()) call.highlightColor = debugTints().highlight;
            if (callOpen) drawCallContents(t, pair, projection, call);
            ImGui::PopID();
          }
        }
        ImGui::PopID();
      }
    }
    ImGui::PopID();
  }
}

// Applies a clicked warning: the selection it names, opened in this frame.
void selectWarning(DebuggerState& d, const Workload& w, const WorkloadWarning& warning) {
  // Kind 2 names its pair, projection and call directly. Kinds 0 and 1 carry just the position of
  // a load or a tile in the workload's arrays, so the call that uses it has to be searched for.
  // The load and tile selections are cleared here, or an older one could still open a node inside
  // the call.
  if (warning.kind == 2) {
    d.selectedPair = warning.values[0];
    d.selectedProjection = warning.values[1];
    d.selectedCall = warning.values[2];
    d.selectedLoadIndex = -1;
    d.selectedTileIndex = -1;
    d.openSelectedCall = true;
    return;
  }
  if (warning.kind != 0 && warning.kind != 1) return;
  const bool tile = warning.kind == 1;
  const std::uint32_t index = warning.values[0];
  bool found = false;
  const std::uint32_t pairs = pairCountOf(w);
  // The search doesn't stop at a match: if several calls use the same load or tile, the last one
  // in frame order is selected.
  for (std::uint32_t p = 0; p < pairs; ++p) {
    const FramebufferPair& pair = w.framebufferPairs[p];
    for (std::uint32_t j = 0; j < projectionCountOf(pair); ++j) {
      const Projection& projection = pair.projections[j];
      for (std::uint32_t k = 0; k < callCountOf(projection); ++k) {
        const DrawCall& call = projection.drawCalls[k];
        // Held in 64 bits so that the end of the range can't wrap. A call with tile index 10 and a
        // count of 3 covers 10, 11 and 12.
        const std::uint64_t first = tile ? call.tileIndex : call.loadIndex;
        const std::uint64_t count = tile ? call.tileCount : call.loadCount;
        if (index < first || index >= first + count) continue;
        d.selectedPair = p;
        d.selectedProjection = j;
        d.selectedCall = k;
        found = true;
      }
    }
  }
  // A warning naming nothing in this frame selects nothing.
  if (!found) return;
  // One of the two positions is set and the other is -1, so a load and a tile are not selected
  // together. The warnings are drawn before the tree, which is how the flag below takes effect in
  // the same frame.
  d.selectedLoadIndex = tile ? -1 : static_cast<std::int32_t>(index);
  d.selectedTileIndex = tile ? static_cast<std::int32_t>(index) : -1;
  d.openSelectedCall = true;
}

}  // namespace

// Goes through the frame once before the tree is drawn. Besides counting, it changes its
// arguments: it records the address of the image being viewed and sets the tint of the draw calls.
FrameStats passOverFrame(DebuggerState& d, Workload& w) {
  FrameStats stats;
  stats.pairs = pairCountOf(w);
  for (std::uint32_t p = 0; p < stats.pairs; ++p) {
    FramebufferPair& pair = w.framebufferPairs[p];
    // A pair index of -1 matches no pair, and the viewed address then keeps the value it had.
    // Otherwise it becomes the pair's depth or color address, as the depth switch says.
    if (static_cast<std::int32_t>(p) == d.renderLimit.pairIndex) {
      d.renderLimit.viewedAddress = d.renderLimit.viewDepth != 0 ? pair.depthAddress : pair.colorAddress;
    }
    // The last pair is always written back to RDRAM.
    if (pair.syncRequired != 0 || p + 1 == stats.pairs) stats.synchronizations += 1;
    for (std::uint32_t j = 0; j < projectionCountOf(pair); ++j) {
      Projection& projection = pair.projections[j];
      stats.drawCalls += projection.drawCallCount;
      for (std::uint32_t k = 0; k < callCountOf(projection); ++k) {
        DrawCall& call = projection.drawCalls[k];
        stats.triangles += call.triangleCount;
        // Hovered calls are left as they are, so their highlight isn't replaced. The others are
        // written in each frame, even with 0, which removes a tint or highlight left from the
        // frame before.
        if (!d.isHovered(p, j, k)) call.highlightColor = callTint(d, w, projection, call);
      }
    }
  }
  return stats;
}

// Draws the whole tab in an order that matters. The view settings are edited and limited first,
// passOverFrame then tints the calls by them, the warnings may set a selection, and the tree comes
// last to open that selection and put highlights over the tints. The texture cache may be null.
// The flag for a new mod is an output: it is cleared at the start and set by a button in the tree.
void DebuggerState::draw(const VIRegisters& vi, Workload& w, const FramebufferTracker& tracker,
                         InspectedTextureCache* textureCache, DrawCallAttributes& attributes, bool& createDrawCallMod) {
  ImGui::BeginChild("##debugger");
  createDrawCallMod = false;

  // Read once, so the label and the toggle agree: a press stores the opposite of what the label
  // was drawn from. The key works alongside the button.
  const bool pausedNow = paused.load();
  const bool pressed = ImGui::Button(pausedNow ? "Resume (F4)" : "Pause (F4)");
  if (pressed || ImGui::IsKeyPressed(inspector_keys::kPause, true)) paused.store(!pausedNow);

  const std::uint32_t pairs = pairCountOf(w);
  // Without any pairs this is -1, which leaves "none" as the slider's only value.
  const int lastPair = static_cast<int>(pairs) - 1;
  int viewPair = renderLimit.pairIndex;
  ImGui::SliderInt("View Framebuffer", &viewPair, -1, lastPair, "%d");
  // The stored index outlives the frame it was chosen in. If pair 7 was viewed and this frame has
  // 3 pairs, the index drops to 2.
  renderLimit.pairIndex = std::min(viewPair, lastPair);
  ImGui::SameLine();
  bool viewDepth = renderLimit.viewDepth != 0;
  // The depth choice has an effect only for a selected pair, so the box is greyed out without one;
  // its value is kept.
  ImGui::BeginDisabled(renderLimit.pairIndex < 0);
  ImGui::Checkbox("View Depth Buffer", &viewDepth);
  ImGui::EndDisabled();
  renderLimit.viewDepth = viewDepth ? 1 : 0;
  const int callLimit = static_cast<int>(w.drawCallCount);
  int viewCall = renderLimit.drawCallIndex;
  ImGui::SliderInt("View Draw Call", &viewCall, -1, callLimit, "%d");
  // Limited for the same reason as the pair index. Here the upper end is the number of calls
  // itself, not the last call's index.
  renderLimit.drawCallIndex = std::min(viewCall, callLimit);
  ImGui::SliderFloat("Interpolation Weight", &renderLimit.interpolationWeight, 0.0f, 1.0f, "%.3f");
  ImGui::Checkbox("View Transform Groups", &viewTransformGroups);
  ImGui::Checkbox("View Native Samplers", &viewNativeSamplers);
  ImGui::NewLine();

  // Has to come after the settings above, which it reads, and before the sections below, whose
  // highlights it would overwrite.
  const FrameStats stats = passOverFrame(*this, w);

  ImGui::TextUnformatted("Frame stats");
  ImGui::Text("Draw calls: %u", stats.drawCalls);
  ImGui::Text("Triangles: %u", stats.triangles);
  ImGui::Text("Framebuffer Pairs: %u", stats.pairs);
  ImGui::Text("RDRAM Synchronizations: %u", stats.synchronizations);
  ImGui::NewLine();

  // The checkbox returns true only in the frame it is clicked, so the camera is set up at the
  // moment it is switched on and not again while it stays on.
  if (ImGui::Checkbox("Free Camera Enabled", &camera.enabled) && camera.enabled && pairs > 0) {
    bool tried = false, enabled = false;
    for (std::uint32_t p = 0; p < pairs; ++p) {
      const FramebufferPair& pair = w.framebufferPairs[p];
      for (std::uint32_t j = 0; j < projectionCountOf(pair); ++j) {
        // Takes the first perspective projection of each pair and goes on to the next pair. If the
        // frame has none at all, nothing was tried and the camera stays enabled.
        if (pair.projections[j].kind != Projection::Perspective) continue;
        tried = true;
        // The call stands before the "or" on purpose: with the operands swapped, the first success
        // would keep the later pairs from being tried.
        enabled = enableCameraFromProjection(w, p, j) || enabled;
        break;
      }
    }
    // Every view refused: the camera stays as it was, switched off.
    if (tried && !enabled) camera.enabled = false;
  }

  if (ImGui::CollapsingHeader("VI")) lines(viRegisterLines(vi));

  if (!w.warnings.empty() && ImGui::CollapsingHeader("Warnings")) {
    for (std::size_t i = 0; i < w.warnings.size(); ++i) {
      // Two warnings may have the same text, and ImGui derives a selectable's id from its label;
      // the pushed number keeps them apart.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(w.warnings[i].message.c_str())) selectWarning(*this, w, w.warnings[i]);
      ImGui::PopID();
    }
  }

  // Only the cache is given, so the popup names keep their defaults. The tree context below refers
  // to this object, which must live until the tree is drawn.
  const ReplacementPopupIds popupIds{textureCache};
  s2dCommands(w, popupIds);

  if (!w.fogs.empty() && ImGui::CollapsingHeader("Fog")) {
    for (std::size_t i = 0; i < w.fogs.size(); ++i) ImGui::Text("Fog #%zu: Mul %f Offset %f", i, w.fogs[i].mul, w.fogs[i].offset);
  }
  if (!w.lights.empty() && ImGui::CollapsingHeader("Lights")) {
    for (std::size_t i = 0; i < w.lights.size(); ++i) {
      const RSPLight& l = w.lights[i];
      ImGui::Text("Light #%zu: DirPos %f %f %f COL %f %f %f COLC %f %f %f KC %u KL %u KQ %u", i, l.posDir[0],
                  l.posDir[1], l.posDir[2], l.col[0], l.col[1], l.col[2], l.colc[0], l.colc[1], l.colc[2], l.kc, l.kl,
                  l.kq);
    }
  }
  if (!w.lookAts.empty() && ImGui::CollapsingHeader("LookAt")) {
    for (std::size_t i = 0; i < w.lookAts.size(); ++i) {
      const RSPLookAt& l = w.lookAts[i];
      ImGui::Text("LookAt #%zu: X %f %f %f Y %f %f %f", i, l.x[0], l.x[1], l.x[2], l.y[0], l.y[1], l.y[2]);
    }
  }
  if (w.modifyPositions.size() >= 2 && ImGui::CollapsingHeader("Modify")) {
    // The list is made of pairs of words. The first holds the vertex number shifted left by one,
    // with bit 0 set for a change of Z; the second is the raw value. A first word of 11 means Z of
    // vertex 5. A single word left at the end is skipped.
    for (std::size_t i = 0; i + 1 < w.modifyPositions.size(); i += 2) {
      const std::uint32_t first = w.modifyPositions[i];
      ImGui::TextUnformatted((first & 1u) ? "Modify Z" : "Modify XY");
      ImGui::SameLine();
      ImGui::Text("#%u: %u (Raw value)", first >> 1, w.modifyPositions[i + 1]);
    }
  }

  ImGui::NewLine();
  TreeContext tree{*this, w, tracker, textureCache, popupIds, attributes, createDrawCallMod};
  frameTree(tree);

  ImGui::EndChild();
  // Cleared once the tree has used it. Left set, it would force the headers open or closed in each
  // frame and scroll back to the selection again and again.
  openSelectedCall = false;
}

}  // namespace render
