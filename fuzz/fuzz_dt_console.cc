// The device-tree console reader over any bytes: it must give a status and read nothing
// outside them (the seeds are the recorded trees of tests/firmware_tables).
#include "firmware_tables/dt_console.h"

#include <stdint.h>
#include <stddef.h>
#include <string.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  // libfdt reads the tree with 4-byte loads at aligned offsets: give it an aligned copy
  std::vector<uint32_t> tree((size + 3) / 4);
  if (size)
    memcpy(tree.data(), data, size);
  auto c = Firmware_tables::dt_find_console(tree.data(), size);
  if (c.path && c.path_len > 0)
    (void)memchr(c.path, 0, c.path_len);  // the path lies inside the tree
  (void)Firmware_tables::dt_platform_name(tree.data(), size);
  return 0;
}
