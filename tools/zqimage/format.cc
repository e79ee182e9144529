#include "format.h"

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
  // The prefix, at most 16 digits and the NUL take 19 bytes, so a 64-bit value fits.
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

}
