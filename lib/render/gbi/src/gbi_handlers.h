#pragma once
// Handlers shared between the family tables. Internal to the command tables.
#include "render/gbi.h"

namespace render::gbi_handlers {

void ignoreCommand(GBIHost* state, DisplayListCommand** cursor);

// RDP commands at their display-list opcodes.
void texRectCommand(GBIHost* state, DisplayListCommand** cursor);
void texRectFlipCommand(GBIHost* state, DisplayListCommand** cursor);

// Decodes one raw RDP triangle (edge, then shade, texture and depth
// coefficients as the command's bits 26, 25, 24 say) into three vertices.
GBIRawTriangle decodeRawTriangle(const std::uint32_t* words, std::uint32_t otherModeHigh);

}  // namespace render::gbi_handlers
