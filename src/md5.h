#pragma once
// MD5 (RFC 1321) over a block of memory, for checking the digests that the image tool stores
// for every module. The loader's C library has no digest routines.

#include <stddef.h>
#include <stdint.h>

enum : unsigned { Md5_size = 16, Md5_hex_size = 33 };

// The 16-byte digest of [data, data + length).
void md5(void const *data, size_t length, uint8_t digest[Md5_size]);

// The digest as 32 lowercase hexadecimal characters and a NUL, as the directory stores it.
void md5_hex(void const *data, size_t length, char hex[Md5_hex_size]);
