#include "bytes.h"

#include <cstdio>

namespace zqimage {

std::string kind_name(unsigned kind)
{
  switch (kind)
    {
    case Plain: return "module";
    case Kernel: return "kernel";
    case Mempgr: return "mempgr";
    case Roottask: return "roottask";
    default: return "kind" + std::to_string(kind);
    }
}

std::string hex(uint64_t v)
{
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string hex_bytes(uint8_t const *data, size_t len)
{
  static char const digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < len; ++i)
    {
      s += digits[data[i] >> 4];
      s += digits[data[i] & 15];
    }
  return s;
}

}
