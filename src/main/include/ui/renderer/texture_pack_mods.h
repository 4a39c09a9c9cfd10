#pragma once
// Texture packs as mods. A pack is installed, listed, enabled and ordered as
// a mod (a ".tpz" archive, or a mod whose archive or folder holds the pack
// database "render.json" at its root), so the mod system is what switches
// the renderer's packs: a content type whose actions queue the bridge's
// texture-pack actions. Its on_enabled runs for every enabled pack when the
// game's mods load and whenever the player enables one during play, its
// on_disabled when one is disabled (or a failed load is undone), and its
// on_reordered when the load order changes or the mods are opened anew (an
// install or a removal); the bridge loads the packs in the mods' load order.
#include <cstddef>
#include <optional>

#include "runtime/config/config.h"
#include "runtime/mods.h"

namespace ui::renderer {

inline constexpr char kTexturePackDatabase[] = "render.json";

// Whether a settings option is a mod's own texture-pack switch
// ("_runtime_texture_pack_enabled", check_texture_pack_option), quietly.
bool is_texture_pack_option(const runtime::config::OptionDef& option);

// What a texture-pack switch's value says: a boolean as it is, a
// two-valued choice on when not its first; none for anything else.
std::optional<bool> texture_pack_switch(const runtime::config::OptionDef& option,
                                        const runtime::config::OptionValue& value);

// The content type of texture packs: runtime-toggleable; its actions only
// queue (they run under the mod registry's lock).
runtime::mods::ModContentType texture_pack_content_type();

// Registers the content type and the ".tpz" archive (that content only; no
// "mod.json" needed) with the mod system; before the mods are opened. Gives
// the content type's id.
std::size_t register_texture_pack_mods();

}  // namespace ui::renderer
