/* Functions of a code mod as a modder's compiler leaves them, one or more
 * instruction classes each. Every one takes two words and returns one, so
 * the harness and the test call them alike. No library calls: a mod has
 * none to link against. */

typedef unsigned u32;

int add_sub(int a, int b) { return a + b - (a >> 3); }
int mul_low(int a, int b) { return a * b; }
int mul_high(int a, int b) { return (int)(((long long)a * b) >> 32); }
int mul_high_unsigned(int a, int b) { return (int)(((unsigned long long)(u32)a * (u32)b) >> 32); }
int div_rem(int a, int b) {
  /* C leaves division by zero and the lowest int over -1 undefined, so both return a fixed 7
     before dividing; the harness's edge values contain such pairs. */
  if (b == 0 || (b == -1 && a == (int)0x80000000)) return 7;
  return a / b + 3 * (a % b);
}
int div_rem_unsigned(int a, int b) {
  if (b == 0) return 9;
  return (int)((u32)a / (u32)b ^ (u32)a % (u32)b);
}
int shift_by(int a, int b) {
  const int n = b & 31;
  return (a << n) ^ (int)((u32)a >> n) ^ (a >> n);
}
int shift_fixed(int a, int b) { return (a << 5) + (int)((u32)a >> 27) + (a >> 9) + (b << 31); }
int logic(int a, int b) { return (a & b) | (~(a | b) ^ (a & 0x5A5A)) | (b ^ 0x1234); }
int compare(int a, int b) {
  /* Each comparison has its own bit, so a wrong answer shows which one differed: a = -1, b = 0
     sets bits 0, 3, 5 and 6, which is 0x69. */
  return (a < b) | ((u32)a < (u32)b) << 1 | (a == b) << 2 | (a < 100) << 3 | ((u32)a < 100u) << 4 |
         (a != 0) << 5 | (a > -7) << 6;
}
int sign_tests(int a, int b) {
  int n = a & 63, s = 0;
  while (n > 0) s += n--;
  if (b < 0) s = -s;
  if (b >= 0) s += 1;
  if (a <= 0) s ^= 0x100;
  if (a > 0) s += 0x1000;
  return s;
}
int count_down(int a, int b) {
  int s = b;
  /* i starts between -100 and 155, so a low byte of 100 or more skips the loop and returns b. With
     a = 98, b = 1 it runs for -2 and -1: 1 * 3 - 2 = 1, then 1 * 3 - 1 = 2. */
  for (int i = (a & 255) - 100; i < 0; ++i) s = s * 3 + i;
  return s;
}
int bytes(int a, int b) {
  /* Volatile keeps the byte stores and loads in the code, so the loads must extend: 0xFF comes
     back as -1 from s and as 255 from u. */
  volatile signed char s[4];
  volatile unsigned char u[4];
  for (int i = 0; i < 4; ++i) {
    s[i] = (signed char)(a >> (8 * i));
    u[i] = (unsigned char)(b >> (8 * i));
  }
  return s[0] + s[1] * 3 + s[2] * 5 + s[3] * 7 + u[0] + u[1] * 11 + u[2] * 13 + u[3] * 17;
}
int halves(int a, int b) {
  volatile short s[2];
  volatile unsigned short u[2];
  s[0] = (short)a;
  s[1] = (short)(a >> 16);
  u[0] = (unsigned short)b;
  u[1] = (unsigned short)(b >> 16);
  return s[0] * 3 + s[1] + u[0] * 5 + u[1];
}

/* Packing puts word at offset 1 and makes the size 7, so the compiler cannot assume an aligned
   address for word or half. */
struct __attribute__((packed)) Packed {
  char c;
  int word;
  short half;
};
int unaligned(int a, int b) {
  volatile struct Packed p[2];
  p[0].word = a;
  p[1].word = b;
  p[0].half = (short)b;
  return p[0].word + p[1].word * 3 + p[0].half;
}

int jump_table(int a, int b) {
  /* The unsigned remainder stays within 0 to 8 for a negative a too: -1 is 0xFFFFFFFF, which
     leaves 3 and so returns b - 100. */
  switch ((u32)a % 9u) {
    case 0: return b + 1;
    case 1: return b * 3;
    case 2: return b ^ 0x55;
    case 3: return b - 100;
    case 4: return b << 2;
    case 5: return b >> 1;
    case 6: return ~b;
    case 7: return b & 0xF0F0;
    default: return 42;
  }
}

static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
int recursion(int a, int b) { return fib(a & 15) + b; }

static int op_add(int a, int b) { return a + b; }
static int op_sub(int a, int b) { return a - b; }
static int op_mul(int a, int b) { return a * b; }
static int op_xor(int a, int b) { return a ^ b; }
/* Pointers in data, called through a register. */
static int (*const volatile operations[4])(int, int) = {op_add, op_sub, op_mul, op_xor};
/* The masks keep both indexes inside the four entries. a = 2, b = 1 calls op_sub(2, 1) and
   op_mul(1, 1), giving 1 + 1 = 2. */
int through_pointers(int a, int b) { return operations[(u32)b & 3](a, b) + operations[(u32)a & 3](b, 1); }

static int stack_sum(const int* v, int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) s += v[i] * (i + 1);
  return s;
}
int arrays(int a, int b) {
  int v[12];
  for (int i = 0; i < 12; ++i) v[i] = a + i * b;
  /* The weighted sum comes to 78a + 572b, so a = 1, b = 1 gives 650. */
  return stack_sum(v, 12);
}

int floats(int a, int b) {
  float x = (float)(a & 0xFFFF) * 0.5f + (float)(b & 0xFF);
  float y = x * x / 3.0f - 1.25f;
  return (int)y + (int)(x - y * 0.25f);
}
int doubles(int a, int b) {
  double x = (double)(a & 0xFFFFF) / 7.0 + (double)(b & 0xFFF) * 1.5;
  double y = __builtin_sqrt(x * x + 2.0) - x / 3.0;
  return (int)(y * 1000.0) + (int)(float)y;
}
int float_compares(int a, int b) {
  /* When b & 3 is 0 the division gives NaN for a = 0 and an infinity otherwise. a = 0, b = 0 sets
     only bit 0; a = 1, b = 0 sets bits 3, 4, 6 and 8, which is 344. */
  const float x = (float)a / (float)(b & 3), y = (float)(b >> 2);
  return __builtin_isunordered(x, y) | __builtin_isless(x, y) << 1 | __builtin_islessequal(x, y) << 2 |
         __builtin_isgreater(x, y) << 3 | __builtin_isgreaterequal(x, y) << 4 | (x == y) << 5 |
         __builtin_islessgreater(x, y) << 6 | (x < y) << 7 | (x >= y) << 8;
}
int double_compares(int a, int b) {
  const double x = (double)a / (double)(b & 3), y = (double)(b >> 2);
  return __builtin_isunordered(x, y) | __builtin_isless(x, y) << 1 | __builtin_islessequal(x, y) << 2 |
         __builtin_isgreater(x, y) << 3 | __builtin_isgreaterequal(x, y) << 4 | (x == y) << 5 |
         __builtin_islessgreater(x, y) << 6 | (x < y) << 7 | (x >= y) << 8;
}
int float_conversions(int a, int b) {
  const float f = (float)(a >> 8);
  const double d = (double)f * 1.25 + (double)(b >> 12);
  return (int)(float)d + (int)d * 3 + (int)(-f);
}
int long_math(int a, int b) {
  long long x = ((long long)a << 20) + b, y = (long long)b * 1000003 - a;
  x ^= y >> 7;
  x += y << 3;
  /* The signed and unsigned orders disagree when exactly one of x and y is negative, so the two
     comparisons go into separate bits. */
  return (int)(x >> 32) ^ (int)x ^ (x < y) ^ ((unsigned long long)x < (unsigned long long)y) << 1;
}

/* Values live across calls: the callees work on registers of their own
 * while the caller's doubles, single and words wait in theirs. */
static __attribute__((noinline)) double scale(double v, int k) {
  double s = 0.0;
  /* Runs one to eight times; k = 3 adds v times 0, 1, 2 and 3, so the result is 6v + 3. */
  for (int i = 0; i < (k & 7) + 1; ++i) s += v * (double)i;
  return s + (double)(k & 0xFF);
}
int float_calls(int a, int b) {
  double acc = (double)(a & 0xFFFF) * 0.125, keep = (double)(b & 0xFFF) + 0.5;
  float single = (float)(a >> 20);
  for (int i = 0; i < 4; ++i) {
    acc = acc * 0.25 + scale(acc * 0.5 + keep, b + i);
    single = single * 0.75f + (float)i;
  }
  return (int)(acc * 0.001) ^ (int)(keep * 3.0) ^ (int)single;
}
static __attribute__((noinline)) u32 mix(u32 x, u32 y) { return (x * 31u) ^ (y >> 3); }
int live_across_calls(int a, int b) {
  /* These eight values and the loop counter must all survive each call of mix, one more than s0 to
     s7 can hold. Each update feeds the next, so one lost value spreads into the result. */
  u32 v0 = (u32)a, v1 = (u32)b, v2 = v0 ^ v1, v3 = v0 + v1, v4 = v0 - v1, v5 = v0 * 3u, v6 = v1 * 5u, v7 = v0 >> 2;
  for (u32 i = 0; i < 3; ++i) {
    const u32 m = mix(v0 + i, v7);
    v0 += m;
    v1 ^= m;
    v2 -= v1;
    v3 += v2 >> 1;
    v4 ^= v3;
    v5 += v4;
    v6 -= v5;
    v7 ^= v6;
  }
  return (int)(v0 ^ v1 ^ v2 ^ v3 ^ v4 ^ v5 ^ v6 ^ v7);
}

/* Singles in loops, one chosen by a select that the compiler makes a mov.s
 * into a register the loops then use as a single: the copy carries the
 * register's whole slot while the loops keep only its low word. */
int float_matrix(int a, int b) {
  float m[16], n[16], p[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = (float)((a >> (i & 7)) & 0xFF) * 0.125f;
    n[i] = i % 5 == (b & 3) ? 0.5f : (float)(b & 0xF) * 0.0625f;
  }
  for (int r = 0; r < (b & 3) + 1; ++r) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        float s = 0.0f;
        for (int k = 0; k < 4; ++k) s += m[4 * i + k] * n[4 * k + j];
        p[4 * i + j] = s;
      }
    /* Copied back only once the whole product is done, because the loops above still read m; the
       next round multiplies this product by n again. */
    for (int i = 0; i < 16; ++i) m[i] = p[i];
    m[0] += 1.0f;
  }
  return (int)(p[5] * 100.0f) ^ (int)(p[10] * 10.0f);
}
