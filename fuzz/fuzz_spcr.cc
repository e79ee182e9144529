// The SPCR reader over any bytes: a status, and no read past them or past the table's length.
#include "firmware_tables/spcr.h"

#include <stdint.h>
#include <stddef.h>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  (void)Firmware_tables::spcr_find_console(data, size);
  return 0;
}
