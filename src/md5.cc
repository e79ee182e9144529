// MD5 after RFC 1321: 64-byte blocks, four rounds of sixteen steps over four 32-bit words.
// Whole blocks are read in place (word loads when the data are 4-byte aligned, as module data
// are); the last, padded block or two are assembled in a local buffer.

#include "md5.h"

#include <string.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "MD5 words are read little-endian");

namespace {

typedef uint32_t __attribute__((may_alias)) Word;

inline uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// One step: a = b + ((a + f(b, c, d) + x + t) <<< s).
#define MD5_STEP(f, a, b, c, d, x, t, s) (a = b + rotl(a + f(b, c, d) + (x) + (t), s))
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// The constants and message words of the 64 steps (RFC 1321's T[i] and the word each step adds).
uint32_t const step_constant[64] = {
  0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
  0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
  0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
  0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
  0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
  0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
  0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
  0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
uint8_t const step_word[64] = {
  0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
  1, 6, 11, 0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12,
  5, 8, 11, 14, 1, 4, 7, 10, 13, 0, 3, 6, 9, 12, 15, 2,
  0, 7, 14, 5, 12, 3, 10, 1, 8, 15, 6, 13, 4, 11, 2, 9,
};

// Each round: four passes over four steps (the shifts repeat every four steps).
#define MD5_ROUND(f, base, s0, s1, s2, s3)                                                       \
  for (unsigned i = base; i < base + 16; i += 4)                                                \
    {                                                                                            \
      MD5_STEP(f, a, b, c, d, x[step_word[i]], step_constant[i], s0);                            \
      MD5_STEP(f, d, a, b, c, x[step_word[i + 1]], step_constant[i + 1], s1);                    \
      MD5_STEP(f, c, d, a, b, x[step_word[i + 2]], step_constant[i + 2], s2);                    \
      MD5_STEP(f, b, c, d, a, x[step_word[i + 3]], step_constant[i + 3], s3);                    \
    }

void compress(uint32_t state[4], Word const *x)
{
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  MD5_ROUND(MD5_F, 0, 7, 12, 17, 22)
  MD5_ROUND(MD5_G, 16, 5, 9, 14, 20)
  MD5_ROUND(MD5_H, 32, 4, 11, 16, 23)
  MD5_ROUND(MD5_I, 48, 6, 10, 15, 21)
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_ROUND
#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

}

void md5(void const *data, size_t length, uint8_t digest[Md5_size])
{
  uint32_t state[4] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
  uint8_t const *p = static_cast<uint8_t const *>(data);
  size_t const blocks = length / 64;

  if ((reinterpret_cast<uintptr_t>(p) & 3) == 0)
    for (size_t i = 0; i < blocks; ++i)
      compress(state, reinterpret_cast<Word const *>(p + 64 * i));
  else
    for (size_t i = 0; i < blocks; ++i)
      {
        uint32_t x[16];
        memcpy(x, p + 64 * i, 64);
        compress(state, x);
      }

  // the rest, the bit 1, zeros up to 8 bytes before a block's end, the length in bits
  uint32_t tail[32];
  uint8_t *t = reinterpret_cast<uint8_t *>(tail);
  size_t const rest = length % 64;
  size_t const tail_size = rest < 56 ? 64 : 128;
  memset(t, 0, tail_size);
  memcpy(t, p + 64 * blocks, rest);
  t[rest] = 0x80;
  uint64_t const bits = static_cast<uint64_t>(length) << 3;
  for (unsigned i = 0; i < 8; ++i)
    t[tail_size - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  compress(state, tail);
  if (tail_size == 128)
    compress(state, tail + 16);

  for (unsigned i = 0; i < 16; ++i)
    digest[i] = static_cast<uint8_t>(state[i / 4] >> (8 * (i % 4)));
}

void md5_hex(void const *data, size_t length, char hex[Md5_hex_size])
{
  static char const digits[] = "0123456789abcdef";
  uint8_t d[Md5_size];
  md5(data, length, d);
  for (unsigned i = 0; i < Md5_size; ++i)
    {
      hex[2 * i] = digits[d[i] >> 4];
      hex[2 * i + 1] = digits[d[i] & 15];
    }
  hex[2 * Md5_size] = 0;
}
