// The loader's MD5 against the RFC 1321 test suite and against nettle over random inputs of
// every length class (tails shorter than 56 bytes, 56 to 63, whole blocks; short and long
// inputs), at every alignment of the data.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "md5.h"
#include "zqimage/md5.h"

namespace {

std::string loader_hex(void const *data, size_t length)
{
  char hex[Md5_hex_size];
  std::memset(hex, 'x', sizeof hex);
  md5_hex(data, length, hex);
  EXPECT_EQ(hex[32], 0);
  return std::string(hex, 32);
}

// The image tool's digest: nettle's MD5 in the same notation.
std::string nettle_hex(void const *data, size_t length)
{
  return zqimage::md5_hex(static_cast<uint8_t const *>(data), length);
}

struct Vector
{
  char const *input, *digest;
};

// RFC 1321, appendix A.5
Vector const rfc1321[] = {
  { "", "d41d8cd98f00b204e9800998ecf8427e" },
  { "a", "0cc175b9c0f1b6a831c399e269772661" },
  { "abc", "900150983cd24fb0d6963f7d28e17f72" },
  { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
  { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
  { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
    "d174ab98d277d9f5a5611c2c9f419d9f" },
  { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
    "57edf4a22be3c955ac49da2e2107b67a" },
};

TEST(Md5, Rfc1321TestSuite)
{
  for (Vector const &v : rfc1321)
    EXPECT_EQ(loader_hex(v.input, std::strlen(v.input)), v.digest) << '"' << v.input << '"';
}

TEST(Md5, RawDigestIsTheHexDigestsBytes)
{
  uint8_t d[Md5_size];
  md5("abc", 3, d);
  uint8_t const want[Md5_size] = { 0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                   0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72 };
  EXPECT_EQ(0, std::memcmp(d, want, sizeof d));
}

// Every length up to five blocks (each tail length, with one to five whole blocks before it),
// then long inputs around page and power-of-two sizes; each at the four alignments of a word,
// with fresh random bytes.
TEST(Md5, AgreesWithNettleOnRandomInputs)
{
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 5 * 64 + 1; ++n)
    lengths.push_back(n);
  for (size_t n : { 1000ul, 4095ul, 4096ul, 4097ul, 65536ul + 13, 1ul << 20, (1ul << 20) + 55,
                    (3ul << 20) + 63 })
    lengths.push_back(n);

  std::mt19937_64 random(16);
  std::vector<uint8_t> buffer((3ul << 20) + 64 + 3);
  unsigned checked = 0;
  for (size_t n : lengths)
    for (unsigned align = 0; align < 4; ++align)
      {
        for (size_t i = 0; i < n + align; ++i)
          buffer[i] = static_cast<uint8_t>(random());
        uint8_t const *p = buffer.data() + align;
        ASSERT_EQ(loader_hex(p, n), nettle_hex(p, n)) << n << " bytes at alignment " << align;
        ++checked;
      }
  EXPECT_EQ(checked, 4 * lengths.size());
}

// Inputs that differ only in one bit give different digests (the whole input is read).
TEST(Md5, EveryByteCounts)
{
  std::vector<uint8_t> data(200, 0x5a);
  std::string const base = loader_hex(data.data(), data.size());
  for (size_t i = 0; i < data.size(); ++i)
    {
      data[i] ^= 1;
      EXPECT_NE(loader_hex(data.data(), data.size()), base) << "byte " << i;
      EXPECT_EQ(loader_hex(data.data(), data.size()), nettle_hex(data.data(), data.size()));
      data[i] ^= 1;
    }
}

} // namespace
