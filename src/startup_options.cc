// The loader's command-line options: option search, numbers and sizes, and the readers of
// the options the startup sequence acts on.

#include "startup_options.h"

#include <stdlib.h>
#include <string.h>

#include "page.h"
#include "region.h"
#include "startup_panic.h"

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The first occurrence of name at or after from that starts a word of line.
char const *find_option_from(char const *line, char const *from, char const *name)
{
  for (char const *p = from; (p = strstr(p, name)); ++p)
    {
      if (p == line || is_space(p[-1]))
        return p;
      if (!*p)
        break; // an empty name matches at the terminator; nothing lies behind it
    }
  return nullptr;
}

// An unsigned number, hexadecimal after 0x, octal after a leading 0, else decimal; all ones
// when it does not fit in 64 bits. Leading white space is skipped; a sign is no digit, so
// "-1" or "+1" read as no digits: 0, and nothing read (the C library's reader would take the
// sign and negate).
unsigned long long read_number(char const *text, char const **end, int base)
{
  char const *p = text;
  while (is_space(*p))
    ++p;
  if (*p < '0' || *p > '9')
    {
      if (end)
        *end = text;
      return 0;
    }
  char *e;
  unsigned long long v = strtoull(p, &e, base);
  if (end)
    *end = e;
  return v;
}

} // namespace

char const *find_option(char const *cmdline, char const *name)
{
  if (!cmdline)
    return nullptr;
  return find_option_from(cmdline, cmdline, name);
}

int parse_size(char const *text, unsigned long long *value, char const **end)
{
  *value = read_number(text, end, 0);
  if (*value == ~0ULL)
    return 1;
  switch (**end)
    {
    case 'k': case 'K': *value <<= 10; ++*end; break;
    case 'M': *value <<= 20; ++*end; break;
    case 'G': *value <<= 30; ++*end; break;
    default: break;
    }
  return 0;
}

unsigned long long read_maxmem(char const *cmdline)
{
  char const *p = find_option(cmdline, Loader_option::maxmem);
  if (!p)
    return ~0ULL;
  // A number of MiB whose bytes do not fit in 64 bits is no limit, as all ones is.
  unsigned long long mib = read_number(p + option_length(Loader_option::maxmem), nullptr, 10);
  return mib > (~0ULL >> 20) ? ~0ULL : mib << 20;
}

bool add_mem_options(char const *cmdline)
{
  char const *const option = Loader_option::mem;
  bool found = false;
  if (!cmdline)
    return false;
  for (char const *p = cmdline; (p = find_option_from(cmdline, p, option));)
    {
      char const *o = p;
      p += option_length(Loader_option::mem);
      unsigned long long size, addr;
      char const *e;
      if (parse_size(p, &size, &e) || size == 0 || *e != '@')
        continue;
      if (parse_size(e + 1, &addr, &e))
        continue;
      // RAM past the top of the address space: no region can hold it, and going on without
      // it would boot with RAM that the line does not give
      if (size - 1 > ~0ULL - addr)
        panic("Bogus '%.*s' parameter: the range wraps past the top of the address space",
              int(e - o), o);
      found = true;
      ram.add(Region::start_size(addr, size, ".ram", Region::Ram, 0), false);
    }
  return found;
}

unsigned long read_modaddr(char const *cmdline)
{
  unsigned long addr = Default_mod_addr;
  if (char const *p = find_option(cmdline, Loader_option::modaddr))
    // One separator character after the name, whatever it is; at the end of the line there
    // is no number to read.
    addr = p[option_length(Loader_option::modaddr)]
             ? read_number(p + option_length(Loader_option::modaddr) + 1, nullptr, 0)
             : 0;
  // All ones, and every address that rounding up to a page would wrap to 0: no module area
  // fits above it.
  if (addr > ~0UL - (page_size - 1))
    panic("Bogus '-modaddr 0x%lx' parameter\n", addr);
  return page_up(addr);
}

bool read_presetmem(char const *cmdline, uint8_t *value)
{
  char const *p = find_option(cmdline, Loader_option::presetmem);
  if (!p)
    return false;
  *value = static_cast<uint8_t>(read_number(p + option_length(Loader_option::presetmem), nullptr, 0));
  return true;
}
