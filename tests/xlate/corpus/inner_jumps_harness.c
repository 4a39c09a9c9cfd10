/* The harness over the functions that jump inside themselves. */
#define CORPUS(X)                                                                                          \
  X(hoisted_table) X(nested_switches) X(switch_many_live) X(goto_pointer) X(label_table) X(label_differences) \
  X(switch_through_ra) X(jump_past_end) X(slot_runs_on) X(slot_runs_off)
#include "harness.c"
