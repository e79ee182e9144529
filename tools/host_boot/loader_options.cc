// The loader's command line as the image tool reads it before a boot: the options the loader
// does not know (it ignores them in silence) and those it reads otherwise than they are
// written. What the loader reads is taken from its own readers (startup_options.cc) wherever
// they can run on their own.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_boot.h"
#include "startup_options.h"

namespace zq_host {

namespace {

namespace Opt = Loader_option;

std::vector<std::string> words_of(std::string const &cmdline)
{
  std::vector<std::string> words;
  size_t i = 0;
  while (i < cmdline.size())
    {
      while (i < cmdline.size() && std::isspace(static_cast<unsigned char>(cmdline[i])))
        ++i;
      size_t j = i;
      while (j < cmdline.size() && !std::isspace(static_cast<unsigned char>(cmdline[j])))
        ++j;
      if (j > i)
        words.push_back(cmdline.substr(i, j - i));
      i = j;
    }
  return words;
}

bool starts_with(std::string const &s, char const *prefix) { return s.rfind(prefix, 0) == 0; }

std::string hex(unsigned long long v)
{
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", v);
  return b;
}

// Whether text is one whole number as the loader reads numbers (hexadecimal after 0x, octal
// after a leading 0, else decimal; no sign), that fits in 64 bits.
bool whole_number(std::string const &text, int base = 0)
{
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
    return false;
  char *end;
  errno = 0;
  std::strtoull(text.c_str(), &end, base);
  return !*end && errno == 0;
}

// A size of "-mem=" (a number and an optional k, K, M or G) at text, as the loader reads it:
// false when there is none or it does not fit in 64 bits.
bool read_mem_size(char const *text, unsigned long long *value, char const **end)
{
  return std::isdigit(static_cast<unsigned char>(*text)) && !parse_size(text, value, end);
}

std::string quoted(std::string const &word) { return "loader option '" + word + "'"; }

} // namespace

std::vector<std::string> loader_options()
{
  std::vector<std::string> all;
  for (Loader_option_entry const &o : loader_option_table)
    all.push_back(o.name);
  return all;
}

std::vector<std::string> loader_option_warnings(std::string const &cmdline)
{
  std::vector<std::string> out;
  std::vector<std::string> const words = words_of(cmdline);
  std::vector<std::string> taken;   // the valued options seen
  // the first word is the loader's name
  for (size_t w = 1; w < words.size(); ++w)
    {
      std::string const &word = words[w];
      if (word[0] != '-')
        continue;

      // the options the word starts with ("-waitlong" is "-wait")
      bool flag = false;
      char const *valued = nullptr;
      for (Loader_option_entry const &o : loader_option_table)
        if (starts_with(word, o.name))
          {
            if (o.taken != Option_taken::Flag)
              valued = o.name;
            else
              {
                flag = true;
                if (word != o.name)
                  out.push_back(quoted(word) + " is read as '" + o.name
                                + "' (the loader takes every word that starts with it)");
              }
          }
      if (flag)
        continue;

      if (valued == Opt::mem)
        {
          // SIZE@ADDRESS, the size not 0, the range below the top of the address space
          char const *e;
          unsigned long long size = 0, addr = 0;
          bool const ok = read_mem_size(word.c_str() + option_length(Opt::mem), &size, &e) && size && *e == '@' && read_mem_size(e + 1, &addr, &e);
          if (!ok)
            out.push_back(quoted(word) + " is no SIZE@ADDRESS the loader takes (it ignores it)");
          else if (size - 1 > ~0ull - addr)
            out.push_back(quoted(word) + " runs past the top of the address space (the loader stops on it)");
          else if (*e)
            out.push_back(quoted(word) + " has '" + e + "' behind its address (the loader reads " + hex(size) + "@"
                          + hex(addr) + ")");
          continue;
        }

      if (!valued)
        {
          out.push_back(quoted(word) + " is none the loader knows (it ignores it)");
          continue;
        }
      bool const repeated = std::find(taken.begin(), taken.end(), std::string(valued)) != taken.end();
      taken.push_back(valued);
      if (repeated)
        {
          out.push_back(quoted(word) + " is ignored: the loader reads the first '" + valued + "' only");
          continue;
        }

      if (valued == Opt::maxmem)
        {
          // MiB in decimal; the loader reads the digits in front and stops at anything else
          if (!whole_number(word.substr(option_length(Opt::maxmem)), 10))
            {
              unsigned long long const limit = read_maxmem(word.c_str());
              out.push_back(quoted(word) + " is no decimal number of MiB (the loader reads "
                            + (limit == ~0ull ? std::string("no limit")
                                              : std::to_string(limit >> 20) + " MiB" + (limit ? "" : ": no RAM"))
                            + ")");
            }
        }
      else if (valued == Opt::presetmem)
        {
          // a byte value
          std::string const value = word.substr(option_length(Opt::presetmem));
          if (!whole_number(value) || std::strtoull(value.c_str(), nullptr, 0) > 0xff)
            {
              uint8_t byte = 0;
              read_presetmem(word.c_str(), &byte);
              out.push_back(quoted(word) + " is no byte value (the loader fills free RAM with " + hex(byte) + ")");
            }
        }
      else
        {
          // "-modaddr", one separator character (whatever it is) and an address, which may
          // follow in the next word: the loader's reader skips white space before it
          size_t const at = option_length(Opt::modaddr) + 1;
          bool const behind = word.size() > at;
          std::string const value = behind ? word.substr(at) : w + 1 < words.size() ? words[w + 1] : "";
          std::string const line = behind ? word : word + " " + value;
          if (!whole_number(value))
            {
              std::string read = "0";
              if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0])))
                {
                  // an address the loader refuses is its stop, which the boot check reports
                  unsigned long long const a = std::strtoull(value.c_str(), nullptr, 0);
                  read = a <= ~0ull - 0xfff ? hex(read_modaddr(line.c_str())) : "";
                }
              out.push_back(quoted(behind || value.empty() ? word : word + " " + value)
                            + " has no whole address" + (read.empty() ? "" : " (the loader reads " + read + ")"));
            }
        }
    }
  return out;
}

} // namespace zq_host
