/* Runs every corpus function over a fixed table of inputs under the user-mode
 * emulator and prints "name a b result" in hexadecimal, one line a call:
 * the answers the live recompiler's code must give. Freestanding, so it
 * links with the corpus object alone. */

typedef unsigned u32;
typedef int (*Function)(int, int);

/* The compiled corpus's functions, unless the including file names others. */
#ifndef CORPUS
#define CORPUS(X)                                                                                              \
  X(add_sub) X(mul_low) X(mul_high) X(mul_high_unsigned) X(div_rem) X(div_rem_unsigned) X(shift_by)            \
  X(shift_fixed) X(logic) X(compare) X(sign_tests) X(count_down) X(bytes) X(halves) X(unaligned) X(jump_table) \
  X(recursion) X(through_pointers) X(arrays) X(floats) X(doubles) X(float_compares) X(double_compares)        \
  X(float_conversions) X(long_math) X(float_calls) X(live_across_calls) X(float_matrix)
#endif

#define DECLARE(name) int name(int, int);
CORPUS(DECLARE)
#define ENTRY(name) {#name, name},
static const struct {
  const char* name;
  Function function;
} functions[] = {CORPUS(ENTRY)};

static long write_all(const char* text, u32 length) {
  register long v0 __asm__("$2") = 4004; /* write */
  register long a0 __asm__("$4") = 1;
  register const char* a1 __asm__("$5") = text;
  register long a2 __asm__("$6") = (long)length;
  register long a3 __asm__("$7");
  __asm__ volatile("syscall" : "+r"(v0), "=r"(a3) : "r"(a0), "r"(a1), "r"(a2) : "memory", "$1", "$3", "$8", "$9",
                   "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "hi", "lo");
  return v0;
}

static __attribute__((noreturn)) void exit_with(long status) {
  register long v0 __asm__("$2") = 4001; /* exit */
  register long a0 __asm__("$4") = status;
  __asm__ volatile("syscall" : : "r"(v0), "r"(a0));
  for (;;) {
  }
}

static char line[128];
static u32 used;
static void put_text(const char* text) {
  while (*text) line[used++] = *text++;
}
static void put_hex(u32 value) {
  line[used++] = ' ';
  for (int i = 7; i >= 0; --i) line[used++] = "0123456789abcdef"[(value >> (4 * i)) & 15];
}

/* The same inputs the test reads back: edge values paired, then a fixed
 * pseudo-random run. */
static const u32 edges[] = {0, 1, 2, 3, 0xFFFFFFFF, 0xFFFFFFFE, 7, 100, 0x7FFFFFFF, 0x80000000, 0x8000, 0x7FFF,
                            0xFFFF8000, 255, 256, 0x12345678, 0xDEADBEEF, 31, 32, 63};
#define EDGE_COUNT (sizeof edges / sizeof edges[0])
#define RANDOM_COUNT 100

void __start(void) {
  for (u32 f = 0; f < sizeof functions / sizeof functions[0]; ++f) {
    u32 seed = 20261216u + f;
    for (u32 n = 0; n < EDGE_COUNT * EDGE_COUNT + RANDOM_COUNT; ++n) {
      u32 a, b;
      if (n < EDGE_COUNT * EDGE_COUNT) {
        a = edges[n / EDGE_COUNT];
        b = edges[n % EDGE_COUNT];
      } else {
        seed = seed * 1664525u + 1013904223u;
        a = seed;
        seed = seed * 1664525u + 1013904223u;
        b = seed >> (seed & 15);
      }
      used = 0;
      put_text(functions[f].name);
      put_hex(a);
      put_hex(b);
      put_hex((u32)functions[f].function((int)a, (int)b));
      line[used++] = '\n';
      write_all(line, used);
    }
  }
  exit_with(0);
}
