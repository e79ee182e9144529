// The warnings about the loader's own command line (build and check print them): what the
// loader ignores, and what it reads otherwise than it is written, with the value its own
// readers take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check.h"

namespace {

struct Case
{
  char const *cmdline;
  std::vector<std::string> warnings;
};

Case const cases[] = {
  // what the loader takes as written
  { "bootstrap", {} },
  { "bootstrap -modaddr 0x01100000 -maxmem=512 -mem=16M@0x40000000 -mem=0x1000@4096 -presetmem=0x5a -wait "
    "-noserial -verify", {} },
  { "bootstrap -modaddr=0x2000000 -presetmem=255 -maxmem=0", {} },
  // the loader's name is no option, nor is a word without '-'
  { "-verfy plain words", {} },
  // options it does not know
  // options it does not know, with the one it is likely meant for when there is one near
  { "bootstrap -verfy -Wait --maxmem=1",
    { "loader option '-verfy' is none the loader knows (it ignores it; did you mean '-verify'?)",
      "loader option '-Wait' is none the loader knows (it ignores it; did you mean '-wait'?)",
      "loader option '--maxmem=1' is none the loader knows (it ignores it; did you mean '-maxmem='?)" } },
  { "bootstrap -maxmen=100 -modadr 0x1000000 -presetmen=1 -mem:1M@0 -noserail -xyz -v",
    { "loader option '-maxmen=100' is none the loader knows (it ignores it; did you mean '-maxmem='?)",
      "loader option '-modadr' is none the loader knows (it ignores it; did you mean '-modaddr'?)",
      "loader option '-presetmen=1' is none the loader knows (it ignores it; did you mean '-presetmem='?)",
      "loader option '-mem:1M@0' is none the loader knows (it ignores it)",
      "loader option '-noserail' is none the loader knows (it ignores it; did you mean '-noserial'?)",
      "loader option '-xyz' is none the loader knows (it ignores it)",
      "loader option '-v' is none the loader knows (it ignores it)" } },
  // a flag is any word that starts with it
  { "bootstrap -waitforkey -noserial2",
    { "loader option '-waitforkey' is read as '-wait' (the loader takes every word that starts with it)",
      "loader option '-noserial2' is read as '-noserial' (the loader takes every word that starts with it)" } },
  // numbers read up to the first other character, or not at all
  { "bootstrap -maxmem=abc", { "loader option '-maxmem=abc' is no decimal number of MiB (the loader reads 0 MiB: no RAM)" } },
  { "bootstrap -maxmem=512M", { "loader option '-maxmem=512M' is no decimal number of MiB (the loader reads 512 MiB)" } },
  { "bootstrap -maxmem=0x100", { "loader option '-maxmem=0x100' is no decimal number of MiB (the loader reads 0 MiB: no RAM)" } },
  { "bootstrap -maxmem=", { "loader option '-maxmem=' is no decimal number of MiB (the loader reads 0 MiB: no RAM)" } },
  { "bootstrap -maxmem=99999999999999999999x",
    { "loader option '-maxmem=99999999999999999999x' is no decimal number of MiB (the loader reads no limit)" } },
  { "bootstrap -presetmem=0x1ff", { "loader option '-presetmem=0x1ff' is no byte value (the loader fills free RAM with 0xff)" } },
  { "bootstrap -presetmem=x", { "loader option '-presetmem=x' is no byte value (the loader fills free RAM with 0x0)" } },
  { "bootstrap -modaddr 16M", { "loader option '-modaddr 16M' has no whole address (the loader reads 0x1000)" } },
  { "bootstrap -modaddr", { "loader option '-modaddr' has no whole address (the loader reads 0)" } },
  { "bootstrap -modaddr=abc", { "loader option '-modaddr=abc' has no whole address (the loader reads 0)" } },
  { "bootstrap -modaddr= 0x3000000", {} },
  // "-mem=": each one is read, the malformed ones ignored
  { "bootstrap -mem=16M -mem=0@0x1000 -mem=x@0 -mem=1G@0x40000000",
    { "loader option '-mem=16M' is no SIZE@ADDRESS the loader takes (it ignores it)",
      "loader option '-mem=0@0x1000' is no SIZE@ADDRESS the loader takes (it ignores it)",
      "loader option '-mem=x@0' is no SIZE@ADDRESS the loader takes (it ignores it)" } },
  { "bootstrap -mem=0@0", { "loader option '-mem=0@0' is no SIZE@ADDRESS the loader takes (it ignores it)" } },
  { "bootstrap -mem=0x2000@0xfffffffffffff000", { "loader option '-mem=0x2000@0xfffffffffffff000' runs past the top of the address space (the loader stops on it)" } },
  { "bootstrap -mem=1M@0x100000,2M", { "loader option '-mem=1M@0x100000,2M' has ',2M' behind its address (the loader reads 0x100000@0x100000)" } },
  // the first of the others counts
  { "bootstrap -maxmem=512 -maxmem=1024 -modaddr 0x1000000 -modaddr 0x2000000",
    { "loader option '-maxmem=1024' is ignored: the loader reads the first '-maxmem=' only",
      "loader option '-modaddr' is ignored: the loader reads the first '-modaddr' only" } },
};

TEST(Loader_options, Warnings)
{
  for (Case const &c : cases)
    EXPECT_EQ(zqimage::loader_option_warnings(c.cmdline), c.warnings) << c.cmdline;
}

} // namespace
