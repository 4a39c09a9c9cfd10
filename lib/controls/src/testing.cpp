/*
 * Returns the controls library to a fresh state for tests by running its modules' reset functions
 * in turn.
 */
#include "controls/testing.h"

#include "internal.h"

namespace controls::testing {
void reset_all() {
  detail::reset_assignment();
  detail::reset_devices();
  detail::reset_rumble();
  detail::reset_profiles();
  detail::reset_defaults();
  detail::reset_services();
  detail::reset_scan();
  detail::reset_pump();
  detail::reset_controls_file();
}
}  // namespace controls::testing
