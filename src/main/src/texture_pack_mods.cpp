#include "ui/renderer/texture_pack_mods.h"

#include <string>

#include "ui/renderer/render_app_context.h"

namespace ui::renderer {
namespace {
namespace mods = runtime::mods;

constexpr char kSwitchId[] = "_runtime_texture_pack_enabled";

// The pack's own switch, read as the mod's settings hold it when the pack
// is switched on: an off switch keeps it out though the mod is enabled.
void queue_own_switch(mods::ModRegistry& registry, const mods::OpenedMod& mod) {
  const runtime::config::Config& config = mod.config;
  if (!config.has_option(kSwitchId)) return;
  const runtime::config::OptionDef& option = config.option_by_id(kSwitchId);
  if (!is_texture_pack_option(option)) return;
  const std::optional<std::size_t> index = registry.opened_mod_index(mod.descriptor.mod_id);
  if (!index) return;
  const std::optional<bool> on = texture_pack_switch(option, registry.config_value(*index, kSwitchId));
  if (!on) return;
  if (*on)
    queue_texture_pack_secondary_enable(mod.descriptor.mod_id);
  else
    queue_texture_pack_secondary_disable(mod.descriptor.mod_id);
}
}  // namespace

bool is_texture_pack_option(const runtime::config::OptionDef& option) {
  mods::ConfigOption record;
  record.id = option.id;
  record.type = static_cast<mods::ConfigOptionType>(option.kind);
  if (const auto* choices = std::get_if<runtime::config::EnumDetails>(&option.details))
    for (const runtime::config::EnumChoice& choice : choices->choices) record.enum_options.push_back(choice.name);
  return check_texture_pack_option(record, false);
}

std::optional<bool> texture_pack_switch(const runtime::config::OptionDef& option,
                                        const runtime::config::OptionValue& value) {
  if (option.kind == runtime::config::OptionKind::Bool)
    if (const bool* b = std::get_if<bool>(&value)) return *b;
  if (option.kind == runtime::config::OptionKind::Enum)
    if (const std::uint32_t* choice = std::get_if<std::uint32_t>(&value)) return *choice != 0;
  return std::nullopt;
}

mods::ModContentType texture_pack_content_type() {
  mods::ModContentType type;
  type.content_filename = kTexturePackDatabase;
  // A pack changes only what is drawn: it may come and go during play.
  type.allow_runtime_toggle = true;
  type.on_enabled = [](mods::ModRegistry& registry, mods::OpenedMod& mod) {
    queue_texture_pack_enable(mod.descriptor.mod_id);
    queue_own_switch(registry, mod);
    queue_texture_pack_update();
  };
  type.on_disabled = [](mods::ModRegistry&, mods::OpenedMod& mod) {
    queue_texture_pack_disable(mod.descriptor.mod_id);
  };
  type.on_reordered = [](mods::ModRegistry&) { queue_texture_pack_update(); };
  return type;
}

std::size_t register_texture_pack_mods() {
  const std::size_t id = mods::register_mod_content_type(texture_pack_content_type());
  // A pack archive needs no manifest: it is named after its file.
  mods::register_mod_container_type("tpz", {id}, false);
  return id;
}

}  // namespace ui::renderer
