// zqimage: packs the loader and its boot modules into one bootable image, and inspects images.
#include <iostream>

#include "cli.h"

int main(int argc, char **argv)
{
  return zqimage::run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
