#pragma once
// Text helpers of the unit tests: printf-style formatting, and failed assertions compared up to
// the function's name.

#include <cctype>
#include <cstdio>
#include <string>

namespace zq_test {

template <typename... Args>
std::string fmt(char const *format, Args... args)
{
  char buf[512];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// `text` with the function of every failed zq_assert ("FILE:LINE: FUNCTION: Assertion `...'")
// cut to its qualified name: the loader prints the compiler's __PRETTY_FUNCTION__, whose return
// type and parameter spelling ("long long unsigned int", "const char*") are the compiler's own,
// so tests compare the name and what the loader itself prints around it.
inline std::string assertion_names(std::string const &text)
{
  std::string out;
  for (size_t at = 0; at < text.size();)
    {
      size_t const nl = text.find('\n', at);
      std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl + 1 - at);
      at = nl == std::string::npos ? text.size() : nl + 1;
      size_t const tail = line.find(": Assertion `");
      size_t const colon = tail == std::string::npos ? tail : line.rfind(": ", tail - 1);
      // behind "FILE:LINE: " (the line number a run of digits before it)
      if (colon != std::string::npos && colon > 0 && std::isdigit(static_cast<unsigned char>(line[colon - 1])))
        {
          std::string const function = line.substr(colon + 2, tail - colon - 2);
          std::string name = function.substr(0, function.find('('));
          name = name.substr(name.rfind(' ') == std::string::npos ? 0 : name.rfind(' ') + 1);
          name = name.substr(name.find_first_not_of("*&"));
          line = line.substr(0, colon + 2) + name + line.substr(tail);
        }
      out += line;
    }
  return out;
}

}
