/* Kernels timed twice: compiled by the MIPS cross compiler as a modder
 * builds code and recompiled live, and compiled for the host at -O2 into
 * the benchmark. Each takes a count, keeps its data on its own stack and
 * returns a word, so both runs do the same work. */

typedef unsigned u32;

/* A 4x4 float matrix multiplied by a fixed one whose columns sum to one,
 * so the values stay in range round after round. */
int matrix_multiply(int rounds) {
  float a[16], b[16], c[16];
  for (int i = 0; i < 16; ++i) {
    a[i] = (float)(i + 1) * 0.25f;
    b[i] = i % 5 == 0 ? 0.5f : 0.16666667f;
  }
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        float s = 0.0f;
        for (int k = 0; k < 4; ++k) s += a[4 * i + k] * b[4 * k + j];
        c[4 * i + j] = s;
      }
    for (int i = 0; i < 16; ++i) a[i] = c[i];
    a[0] += 1.0f;
  }
  return (int)(c[5] * 1000.0f);
}

/* The sum of an array of doubles, over and over, in order. */
int sum_doubles(int rounds) {
  double v[64];
  for (int i = 0; i < 64; ++i) v[i] = (double)i * 0.37 + 1.0;
  double s = 0.0;
  for (int r = 0; r < rounds; ++r)
    for (int i = 0; i < 64; ++i) s += v[i];
  return (int)(s * 0.001);
}

/* The square root of a 16.16 fixed-point value: the integer root of the
 * value, bit by bit, shifted by half the fraction bits. */
static u32 fixed_root(u32 x) {
  u32 root = 0, bit = 1u << 30;
  while (bit > x) bit >>= 2;
  while (bit != 0) {
    if (x >= root + bit) {
      x -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root << 8;
}

int fixed_sqrt(int count) {
  u32 sum = 0;
  for (u32 i = 1; i <= (u32)count; ++i) sum += fixed_root(i * 2654435761u);
  return (int)sum;
}
