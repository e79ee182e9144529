/*
 * Each case's console registers itself in one global, through which finding() prints the text so
 * far before it aborts. When the case ends, its destructor searches that text for an assertion
 * line holding no expected substring. Input supplies the integers a case is built from.
 */
#include "support.h"

#include <cstdio>
#include <cstdlib>

namespace zq_fuzz {

namespace {

// The line of the loader's failed assertion in a console text, or empty.
std::string assertion(std::string const &t)
{
  size_t const at = t.find("Assertion `");
  if (at == std::string::npos)
    return {};
  size_t const line = t.rfind('\n', at);
  // With no newline before the match, the line starts at 0.
  size_t const begin = line == std::string::npos ? 0 : line + 1;
  return t.substr(begin, t.find('\n', at) - begin);
}

}

Case_console *current_console;

Case_console::Case_console() { current_console = this; }

Case_console::~Case_console()
{
  // Cleared first, so finding() below prints only the assertion's line.
  current_console = nullptr;
  static bool const verbose = std::getenv("ZQ_FUZZ_VERBOSE");
  std::string const t = text();
  if (verbose)
    std::fprintf(stderr, "--- console\n%s---\n", t.c_str());
  std::string const a = assertion(t);
  if (a.empty())
    return;
  for (char const *e : expected)
    if (a.find(e) != std::string::npos)
      return;
  finding("no assertion", __FILE__, __LINE__, a.c_str());
}

void finding(char const *expr, char const *file, int line, char const *why)
{
  if (current_console)
    std::fprintf(stderr, "--- console of the case\n%s---\n", current_console->text().c_str());
  std::fprintf(stderr, "%s:%d: invariant failed: %s%s%s\n", file, line, expr, why ? ": " : "",
               why ? why : "");
  std::abort();
}

uint64_t Input::take(unsigned bytes)
{
  // Little-endian: bytes 34 12 give 0x1234. More than 8 bytes would overshift.
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i)
    v |= uint64_t(_p < _end ? *_p++ : 0) << (8 * i);
  return v;
}

}
