#include "zvk/game/crosshair_image.h"

namespace zvk::crosshair {
ui::Image* make_image(ui::ContextId context, ui::Element* parent, std::string_view source) {
  // The context's factory reserves the element's resource, builds it and
  // hands it to the context, which frees it with the rest of its elements.
  return context.make<ui::Image>(parent, source);
}
}  // namespace zvk::crosshair
