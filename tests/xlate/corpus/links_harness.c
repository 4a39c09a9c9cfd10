/* The harness over the call and link functions. */
#define CORPUS(X)                                                                                     \
  X(table_tail) X(table_tail_four) X(table_filled) X(return_address) X(cleared_leaf_returns)          \
  X(slot_sees_ra) X(jalr_before_slot) X(links_always) X(hand_made_call) X(return_through_t9) \
  X(odd_single_moves)
#include "harness.c"
