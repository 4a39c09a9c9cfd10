/*
 * Holds two process-wide atomics, both starting at zero and made on first use.
 */
#include "runtime/run_state.h"

namespace runtime {
std::atomic<std::uint8_t>& exit_flag() {
  static std::atomic<std::uint8_t> flag{0};
  return flag;
}

std::atomic<std::uint32_t>& start_state() {
  static std::atomic<std::uint32_t> state{0};
  return state;
}
}  // namespace runtime
