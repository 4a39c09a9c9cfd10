/* A mod's own setjmp and longjmp, written in assembly as a modder without a
 * C library writes them, and functions that jump back from 1 to 8 calls
 * down. The longjmp's "jr ra" returns to the setjmp's caller, not to its
 * own: a return to another place than where the function was called from. */

typedef unsigned u32;

/* ra, sp, fp and s0-s7, in that order. */
int corpus_setjmp(int* buffer) __attribute__((returns_twice));
void corpus_longjmp(int* buffer, int value) __attribute__((noreturn));

__asm__(
    "  .text\n"
    "  .align 2\n"
    "  .globl corpus_setjmp\n"
    "  .set push\n"
    "  .set noreorder\n"
    "  .ent corpus_setjmp\n"
    "  .type corpus_setjmp, @function\n"
    "corpus_setjmp:\n"
    "  sw $31, 0($4)\n"
    "  sw $29, 4($4)\n"
    "  sw $30, 8($4)\n"
    "  sw $16, 12($4)\n"
    "  sw $17, 16($4)\n"
    "  sw $18, 20($4)\n"
    "  sw $19, 24($4)\n"
    "  sw $20, 28($4)\n"
    "  sw $21, 32($4)\n"
    "  sw $22, 36($4)\n"
    "  sw $23, 40($4)\n"
    "  jr $31\n"
    "  move $2, $0\n"
    "  .end corpus_setjmp\n"
    "  .size corpus_setjmp, .-corpus_setjmp\n"
    "  .align 2\n"
    "  .globl corpus_longjmp\n"
    "  .ent corpus_longjmp\n"
    "  .type corpus_longjmp, @function\n"
    "corpus_longjmp:\n"
    "  lw $31, 0($4)\n"
    "  lw $29, 4($4)\n"
    "  lw $30, 8($4)\n"
    "  lw $16, 12($4)\n"
    "  lw $17, 16($4)\n"
    "  lw $18, 20($4)\n"
    "  lw $19, 24($4)\n"
    "  lw $20, 28($4)\n"
    "  lw $21, 32($4)\n"
    "  lw $22, 36($4)\n"
    "  lw $23, 40($4)\n"
    "  bnez $5, 1f\n"
    "  move $2, $5\n"
    "  li $2, 1\n"
    "1:\n"
    "  jr $31\n"
    "  nop\n"
    "  .end corpus_longjmp\n"
    "  .size corpus_longjmp, .-corpus_longjmp\n"
    "  .set pop\n");

/* Initialised, so it lies in the data a mod's image carries. */
static int buffer[11] = {1};

/* Calls itself `levels` more times, then jumps back; the work after each
 * call keeps every level a real call at every optimisation level. */
static __attribute__((noinline)) int down(int levels, int a, int b) {
  if (levels <= 0) corpus_longjmp(buffer, (a ^ b) | 0x100);
  const int r = down(levels - 1, a * 3 + b, b ^ levels);
  return r ^ (r >> (levels & 7)) ^ a;
}

#define JUMP(n)                                        \
  int jump_##n(int a, int b) {                         \
    volatile int kept = a + n;                         \
    const int r = corpus_setjmp(buffer);               \
    if (r != 0) return r + kept;                       \
    return down(n - 1, a, b);                          \
  }
JUMP(1)
JUMP(2)
JUMP(3)
JUMP(4)
JUMP(5)
JUMP(6)
JUMP(7)
JUMP(8)
