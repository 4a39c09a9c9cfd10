/* The harness over the long-jump functions. */
#define CORPUS(X) X(jump_1) X(jump_2) X(jump_3) X(jump_4) X(jump_5) X(jump_6) X(jump_7) X(jump_8)
#include "harness.c"
