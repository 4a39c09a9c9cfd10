#pragma once
#include <cstddef>

#include "RmlUi/Core/Types.h"

namespace Rml {
// Where a caret stops in UTF-8 text: between the characters a reader sees,
// so that a letter keeps its accents, and an emoji its modifiers, joined
// parts and flag pair, whatever the keys do to the text. Byte offsets;
// text that is not UTF-8 stops at each byte it cannot read.
size_t PreviousCharacter(const String& text, size_t at);
size_t NextCharacter(const String& text, size_t at);
// The stop at or before a byte offset.
size_t CharacterStart(const String& text, size_t at);
// The stop at or after it.
size_t CharacterEnd(const String& text, size_t at);
// Every stop in order, 0 and the text's size among them, found in one walk.
Vector<size_t> CharacterStops(const String& text);
}  // namespace Rml
