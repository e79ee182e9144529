// zqimage: packs the loader and its boot modules into one bootable image, and inspects images.
#include <cstdio>
#include <iostream>
#include <new>

#include "cli.h"

int main(int argc, char **argv)
{
  try
    {
      return zqimage::run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
    }
  catch (std::bad_alloc const &)
    {
      // a memory limit below what the images need: a message, not an abort
      std::fputs("zqimage: out of memory\n", stderr);
      return 1;
    }
}
