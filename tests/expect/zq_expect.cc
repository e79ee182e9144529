// zq_expect: what a boot of an image on the zynqmp board must print and hand over, from the
// whole-boot expectation model of the test support (tests/support/boot_model.h). The QEMU boots
// of tests/qemu compare their consoles against it.
//
//   zq_expect [--image-addr ADDR] [--el N] [--firmware FILE] [--handoff FILE] IMAGE
//       the loader's console (behind the firmware's greeting; LF line ends; the banner's build
//       line as "  Build: #<number> <date>, <compiler>"); with --handoff, FILE gets the lines
//       the sample kernel prints about what it was handed (empty when the boot stops first)
//   zq_expect --modules IMAGE
//       one line per module of the image's directory: INDEX KIND OFFSET SIZE NAME (OFFSET of
//       its data in the file, decimal)
// ADDR is where the firmware places the image (default 0x10000000, as tests/firmware does); N
// the exception level the loader runs at (default 1); FILE of --firmware has one line per
// region of the firmware's memory inside the scan range, as the board enters it:
// "BEGIN END TYPE SUB-TYPE NAME" (BEGIN and END in hexadecimal, END inclusive; TYPE "Boot" or
// "Arch"; NAME with its dot, e.g. ".efi_boot").

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "boot_model.h"

namespace {

int usage()
{
  std::fprintf(stderr, "usage: zq_expect [--image-addr ADDR] [--el N] [--firmware FILE] "
                       "[--handoff FILE] IMAGE\n"
                       "       zq_expect --modules IMAGE\n");
  return 2;
}

} // namespace

int main(int argc, char **argv)
{
  zq_test::Model_setup setup;
  char const *handoff = nullptr, *image = nullptr;
  bool modules = false;
  for (int i = 1; i < argc; ++i)
    {
      std::string const a = argv[i];
      if (a == "--modules")
        modules = true;
      else if (a == "--image-addr" && i + 1 < argc)
        setup.image_addr = std::strtoull(argv[++i], nullptr, 0);
      else if (a == "--el" && i + 1 < argc)
        setup.el = static_cast<unsigned>(std::atoi(argv[++i]));
      else if (a == "--firmware" && i + 1 < argc)
        {
          std::ifstream f(argv[++i]);
          std::string b, e, type, name;
          unsigned sub;
          if (!f)
            {
              std::fprintf(stderr, "zq_expect: cannot read %s\n", argv[i]);
              return 2;
            }
          while (f >> b >> e >> type >> sub >> name)
            {
              if (type != "Boot" && type != "Arch")
                {
                  std::fprintf(stderr, "zq_expect: %s: type '%s' is not Boot or Arch\n", argv[i],
                               type.c_str());
                  return 2;
                }
              setup.firmware.push_back({ std::stoull(b, nullptr, 16), std::stoull(e, nullptr, 16),
                                         name, type == "Boot" ? Region::Boot : Region::Arch,
                                         sub, false });
            }
        }
      else if (a == "--handoff" && i + 1 < argc)
        handoff = argv[++i];
      else if (a.empty() || a[0] == '-' || image)
        return usage();
      else
        image = argv[i];
    }
  if (!image)
    return usage();
  try
    {
      zq_test::Image_layout const img = zq_test::read_image(image, "");
      if (modules)
        {
          for (unsigned i = 0; i < img.modules.size(); ++i)
            std::printf("%u %u %llu %llu %s\n", i, img.modules[i].kind,
                        static_cast<unsigned long long>(img.modules[i].offset),
                        static_cast<unsigned long long>(img.modules[i].size),
                        img.modules[i].name.c_str());
          return 0;
        }
      zq_test::Boot_model const m(img, setup);
      std::fputs(m.transcript.c_str(), stdout);
      if (handoff)
        {
          std::ofstream f(handoff);
          for (std::string const &l : m.handoff())
            f << l << '\n';
          if (!f)
            throw std::runtime_error(std::string("cannot write ") + handoff);
        }
      return 0;
    }
  catch (std::exception const &e)
    {
      std::fprintf(stderr, "zq_expect: %s: %s\n", image, e.what());
      return 1;
    }
}
