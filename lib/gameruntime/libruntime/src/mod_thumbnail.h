#pragma once
// A mod's thumbnail as it is kept for the run: read only when its file and
// its header promise a picture of a sensible size, and a PNG checked by
// decoding it and brought down to the largest size the menus show it at.
// What is held is bounded by the picture's pixels, not by its file: a PNG
// larger than its pixels is encoded again from them, and a DDS picture
// larger than shown, or with smaller levels in its file, is held by one of
// its levels (or, of 8-bit RGBA pixels, brought down as a PNG).
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/mod_file_handle.h"

namespace runtime::mods {

// The encoded picture to hold ("thumb.dds" before "thumb.png"), or nothing
// when the mod has none or it is refused; a refusal is one line naming the
// mod and never stops the mod from opening.
std::vector<std::uint8_t> read_thumbnail(ModFileHandle& files, const std::string& mod_id);

}  // namespace runtime::mods
