/*
 * Holds the process's single InspectorActions object, constructed on first use.
 */
#include "render/inspector_actions.h"

namespace render {

InspectorActions& inspectorActions() {
  static InspectorActions actions;
  return actions;
}

}  // namespace render
