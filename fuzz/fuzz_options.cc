// The loader's command line: find_option, parse_size and the readers of "-maxmem=", "-mem=",
// "-modaddr" and "-presetmem=". The input is the line (up to its first NUL byte), held in a
// buffer of exactly its length so that a read behind the terminator is reported.
//
// Findings besides sanitizer reports: an occurrence that find_option accepts although it does
// not start a word, an end position of parse_size outside the text, a RAM list that the "-mem="
// options leave unordered or over its size limit, a module address not on a page boundary.

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "region.h"
#include "startup_options.h"
#include "support.h"

namespace {

bool white(char c) { return c == ' ' || (c >= 9 && c <= 13); }

char const *const names[] = { "-noserial", "-wait", "-maxmem=", "-mem=", "-modaddr",
                              "-presetmem=", "-", "", "m" };

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  size_t const len = strnlen(reinterpret_cast<char const *>(data), size);
  std::unique_ptr<char[]> buf(new char[len + 1]);
  std::memcpy(buf.get(), data, len);
  buf[len] = 0;
  char const *const line = buf.get();

  zq_fuzz::Case_console console;

  for (char const *name : names)
    {
      char const *p = find_option(line, name);
      if (!p)
        continue;
      fuzz_check(p >= line && p <= line + len);
      fuzz_check(p == line || white(p[-1]));
      fuzz_check(!std::strncmp(p, name, std::strlen(name)));
    }
  fuzz_check(find_option(nullptr, "-wait") == nullptr);

  // sizes at the first few positions of the line
  for (size_t i = 0; i <= len && i < 64; ++i)
    {
      unsigned long long v;
      char const *end = nullptr;
      int r = parse_size(line + i, &v, &end);
      fuzz_check(end >= line + i && end <= line + len);
      fuzz_check(r == 0 || v == ~0ull);
    }

  unsigned long long const limit = read_maxmem(line);
  init_region_lists(limit);
  bool mem = false;
  if (zq_fuzz::survives([&] { mem = add_mem_options(line); }))
    {
      unsigned long long total = 0;
      for (Region const *r = ram.begin(); r < ram.end(); ++r)
        {
          fuzz_check(r->begin() <= r->end());
          if (r + 1 < ram.end())
            fuzz_check_msg(r->end() < (r + 1)->begin(), "RAM regions out of order or overlapping");
          total += r->size();
        }
      fuzz_check(total <= ram.combined_size());
      fuzz_check(ram.combined_size() <= limit);
      fuzz_check(mem || ram.count() == 0);
    }

  unsigned long addr = 0;
  if (zq_fuzz::survives([&] { addr = read_modaddr(line); }))
    fuzz_check(addr % 4096 == 0);
  uint8_t preset = 0;
  read_presetmem(line, &preset);
  return 0;
}
