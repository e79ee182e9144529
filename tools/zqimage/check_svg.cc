#include "check_svg.h"

namespace zqimage {

std::string memory_map_svg(Check_request const &, zq_host::Machine const &, zq_host::Boot_outcome const &)
{
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>\n";
}

}
