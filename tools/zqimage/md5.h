#pragma once
// MD5 digests as the directory stores them: 32 lowercase hexadecimal characters.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nettle/md5.h>

namespace zqimage {

std::string md5_hex(uint8_t const *data, size_t len);

// The digest of data handed over in pieces.
class Md5
{
public:
  Md5() { md5_init(&_ctx); }
  void update(uint8_t const *data, size_t len) { md5_update(&_ctx, len, data); }
  std::string hex();   // the digest of everything so far (the object starts afresh)

private:
  md5_ctx _ctx;
};

}
