/*
 * Turns bytes into lowercase hexadecimal MD5 text with nettle, either from one buffer or from a
 * context fed in pieces.
 */
#include "md5.h"

namespace zqimage {

std::string Md5::hex()
{
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&_ctx, sizeof digest, digest);
  static char const digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : digest)
    {
      s += digits[b >> 4];
      s += digits[b & 15];
    }
  return s;
}

std::string md5_hex(uint8_t const *data, size_t len)
{
  Md5 m;
  m.update(data, len);
  return m.hex();
}

}
