#pragma once
// Fresh process-wide state for tests. Nothing else may be running inside
// the library while it is called.
namespace controls::testing {
// Drops every profile, remembered controller, open controller (closing the
// handles it owns), assignment, rumble envelope, service, binding scan and
// event-pump state, and brings the default bindings back to the built-in,
// unfrozen state.
void reset_all();
}  // namespace controls::testing
