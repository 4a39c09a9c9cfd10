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

/* CRC-32 (the reflected polynomial 0xEDB88320) of a buffer, a byte at a
 * time through a table that the kernel first builds bit by bit. */
int crc32_bytes(int rounds) {
  u32 table[256];
  unsigned char data[512];
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  for (int i = 0; i < 512; ++i) data[i] = (unsigned char)(i * 31 + 7);
  u32 crc = 0xFFFFFFFFu;
  for (int r = 0; r < rounds; ++r)
    for (int i = 0; i < 512; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return (int)~crc;
}

/* An interpreter's dispatch: a 24-case switch over a pseudo-random stream
 * of case numbers, each case a different operation so that the compiler
 * keeps the jump table rather than a table of values. */
int switch_dispatch(int count) {
  u32 x = 12345u, acc = 1u;
  for (int i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    switch ((x >> 16) % 24u) {
      case 0: acc += x; break;
      case 1: acc ^= x >> 3; break;
      case 2: acc *= 3u; break;
      case 3: acc -= 7u; break;
      case 4: acc = acc << 1 | 1u; break;
      case 5: acc = acc >> 2; break;
      case 6: acc += acc >> 5; break;
      case 7: acc ^= 0x5A5A5A5Au; break;
      case 8: acc = ~acc; break;
      case 9: acc += i; break;
      case 10: acc = acc * x + 1u; break;
      case 11: acc = (acc << 7) | (acc >> 25); break;
      case 12: acc -= x >> 9; break;
      case 13: acc &= x | 0xFFFF0000u; break;
      case 14: acc |= (u32)i << 4; break;
      case 15: acc = acc / 3u + 1u; break;
      case 16: acc += (acc & 0xFFu) * 5u; break;
      case 17: acc ^= acc << 13; break;
      case 18: acc = acc + (x ^ acc); break;
      case 19: acc -= acc >> 3; break;
      case 20: acc = (acc >> 16) | (acc << 16); break;
      case 21: acc += 0x9E3779B9u; break;
      case 22: acc = acc * 7u - x; break;
      default: acc ^= (u32)i * 0x01000193u; break;
    }
  }
  return (int)acc;
}

/* The doubly recursive Fibonacci number: calls and returns. */
static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
int fibonacci(int n) { return fib(n); }
