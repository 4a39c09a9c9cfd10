/* The kernels once more for the host, with gcc's loop vectoriser off: at
 * -O2 gcc 12 turns the matrix multiply into packed SSE, which no
 * translation of the scalar MIPS loops can match, so its scalar build
 * shows what a translation costs beside code of the same shape. */
#define matrix_multiply matrix_multiply_scalar
#define sum_doubles sum_doubles_scalar
#define fixed_sqrt fixed_sqrt_scalar
#define crc32_bytes crc32_bytes_scalar
#define switch_dispatch switch_dispatch_scalar
#define fibonacci fibonacci_scalar
#include "kernels.c"
