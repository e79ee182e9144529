#pragma once
// MD5 digests as the directory stores them: 32 lowercase hexadecimal characters.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zqimage {

std::string md5_hex(uint8_t const *data, size_t len);

}
