/* A module whose thread-local block is handed out by the C library at the
   first use on each thread, as the shader compiler's is; the block holds the
   only pointer to a heap object. */
#include <stdlib.h>

static __thread void* held[3];

void* dynamic_tls_touch(void) {
    if (!held[0]) held[0] = malloc(100);
    return held;
}
