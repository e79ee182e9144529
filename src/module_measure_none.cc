// The board-less loader's stand-in for the measurements: with no board it stops at its platform
// check, before the banner, so it never measures; this keeps its code (and its size limit) free
// of the TCG2 calls.

#include "module_measure.h"

int measure_modules(char const *)
{
  return -1;
}
