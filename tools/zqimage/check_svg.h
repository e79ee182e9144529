#pragma once
// The memory map of a checked boot's hand-off as an SVG drawing (docs/zqimage-check.md).

#include <string>

#include "check.h"
#include "host_boot.h"

namespace zqimage {

std::string memory_map_svg(Check_request const &r, zq_host::Machine const &m,
                           zq_host::Boot_outcome const &o);

}
