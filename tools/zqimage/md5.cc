#include "md5.h"

#include <nettle/md5.h>

#include "format.h"

namespace zqimage {

std::string md5_hex(uint8_t const *data, size_t len)
{
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, len, data);
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, sizeof digest, digest);
  return hex_bytes(digest, sizeof digest);
}

}
