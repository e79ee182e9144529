// The text format of firmware memory maps (docs/zqimage-check.md) and the maps shipped with it.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "efi.h"
#include "host_boot.h"

namespace zq_host {

namespace {

struct Type_name
{
  uint32_t type;
  char const *name;
};
Type_name const type_names[] = {
  { EfiReservedMemoryType, "reserved" },     { EfiLoaderCode, "loader-code" },
  { EfiLoaderData, "loader-data" },          { EfiBootServicesCode, "boot-code" },
  { EfiBootServicesData, "boot-data" },      { EfiRuntimeServicesCode, "runtime-code" },
  { EfiRuntimeServicesData, "runtime-data" }, { EfiConventionalMemory, "conventional" },
  { EfiUnusableMemory, "unusable" },         { EfiACPIReclaimMemory, "acpi-reclaim" },
  { EfiACPIMemoryNVS, "acpi-nvs" },          { EfiMemoryMappedIO, "mmio" },
  { EfiMemoryMappedIOPortSpace, "mmio-port" }, { EfiPalCode, "pal-code" },
  { 14, "persistent" },
};

// EDK2 (Debian's AAVMF) on QEMU's virt machine with 2 GiB and a cortex-a53, in the firmware's
// order, as GetMemoryMap gave it to the loader in a boot of the sample system (tools/run-qemu
// virt-edk2): the image's pages (SizeOfImage of them) end at 0xbc430000, and right below them
// the firmware keeps 5 pages of boot-services data of the loaded image.
char const edk2_map[] = R"(# EDK2 (AAVMF) on QEMU virt, 2 GiB
board qemu_virt
conventional 0x40000000 0x4000000
boot-data    0x44000000 0x20000
conventional 0x44020000 0x36fa000
boot-data    0x4771a000 0x21000
boot-code    0x4773b000 0x37000
boot-data    0x47772000 0x780000
boot-code    0x47ef2000 0x4000
boot-data    0x47ef6000 0x101000
boot-code    0x47ff7000 0x3000
boot-data    0x47ffa000 0x6000
conventional 0x48000000 0x74430000
acpi-reclaim 0xbc430000 0x10000
runtime-code 0xbc440000 0x80000
runtime-data 0xbc4c0000 0x1c0000
runtime-code 0xbc680000 0xb0000
conventional 0xbc730000 0x1fee000
boot-data    0xbe71e000 0xf06000
conventional 0xbf624000 0x1e6000
boot-code    0xbf80a000 0x3f6000
runtime-code 0xbfc00000 0x190000
runtime-data 0xbfd90000 0x250000
conventional 0xbffe0000 0x1f000
boot-data    0xbffff000 0x1000
mmio         0x4000000  0x4000000
mmio         0x9010000  0x1000
image top 0xbc430000 then boot-data 0x5000
)";

// U-Boot (Debian's qemu_arm64 build) on QEMU's virt machine with 2 GiB, as it gave its map to
// the loader in a boot of the sample system (tools/run-qemu virt-uboot): the image's pages end
// at 0xbdd9d000, and right below them U-Boot keeps 5 pages of boot-services data for it.
char const uboot_map[] = R"(# U-Boot on QEMU virt, 2 GiB
board qemu_virt
conventional 0x40000000 0x7f00000
acpi-reclaim 0x47f00000 0x103000
conventional 0x48003000 0x75d9a000
boot-data    0xbdd9d000 0x5000
runtime-data 0xbdda2000 0x2000
boot-data    0xbdda4000 0x1000
runtime-data 0xbdda5000 0x6000
boot-data    0xbddab000 0xb000
boot-code    0xbddb6000 0x213a000
runtime-code 0xbfef0000 0x10000
boot-code    0xbff00000 0x100000
image top 0xbdd9d000 then boot-data 0x5000
)";

} // namespace

bool read_size(std::string const &word, uint64_t *v, unsigned unit_shift)
{
  if (word.empty() || !std::isdigit(static_cast<unsigned char>(word[0])))
    return false;
  char *end;
  errno = 0;
  unsigned long long n = std::strtoull(word.c_str(), &end, 0);
  unsigned shift = unit_shift;
  if (*end == 'K' || *end == 'k')
    shift = 10, ++end;
  else if (*end == 'M')
    shift = 20, ++end;
  else if (*end == 'G')
    shift = 30, ++end;
  if (*end || errno || (shift && n > (~0ULL >> shift)))
    return false;
  *v = n << shift;
  return true;
}

int memory_type_by_name(std::string const &name)
{
  for (Type_name const &t : type_names)
    if (name == t.name)
      return static_cast<int>(t.type);
  uint64_t v;
  if (read_size(name, &v) && v <= 0x7fffffff)
    return static_cast<int>(v);
  return -1;
}

char const *memory_type_name(uint32_t type)
{
  for (Type_name const &t : type_names)
    if (t.type == type)
      return t.name;
  return "other";
}

char const *named_memory_map(std::string const &name)
{
  if (name == "edk2")
    return edk2_map;
  if (name == "uboot")
    return uboot_map;
  return nullptr;
}

Firmware_map parse_memory_map(std::string const &text, std::string const &what)
{
  Firmware_map m;
  m.name = what;
  std::istringstream in(text);
  std::string line;
  for (unsigned n = 1; std::getline(in, line); ++n)
    {
      if (size_t hash = line.find('#'); hash != std::string::npos)
        line.erase(hash);
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string x; words >> x;)
        w.push_back(x);
      if (w.empty())
        continue;
      auto fail = [&](std::string const &why) {
        throw Map_error(what + ":" + std::to_string(n) + ": " + why);
      };
      if (w[0] == "board")
        {
          if (w.size() != 2 || !find_board(w[1]))
            {
              std::string forms;   // 'board NAME' for every board host boots model
              for (Board_entry const &b : boards())
                if (b.ram != Board_entry::None)
                  forms += (forms.empty() ? "'board " : " or 'board ") + std::string(b.name) + "'";
              fail(forms + " expected");
            }
          if (!m.board.empty() && m.board != w[1])
            fail("a second board '" + w[1] + "' (the map is " + m.board + "'s)");
          m.board = w[1];
          m.board_line = n;
          continue;
        }
      if (w[0] == "image")
        {
          uint64_t a = 0;
          if ((w.size() != 3 && w.size() != 6) || (w[1] != "at" && w[1] != "top") || !read_size(w[2], &a)
              || (w.size() == 6 && w[3] != "then"))
            fail("'image at ADDRESS' or 'image top ADDRESS' expected, with 'then TYPE SIZE' behind");
          if (w.size() == 6)
            {
              int const t = memory_type_by_name(w[4]);
              uint64_t n = 0;
              if (t < 0)
                fail("unknown memory type '" + w[4] + "'");
              if (!read_size(w[5], &n) || n % 4096)
                fail("'" + w[5] + "' is no size of whole pages");
              m.below_type = static_cast<uint32_t>(t);
              m.below_size = n;
            }
          if (a % 4096)
            fail("the image address " + w[2] + " is not a multiple of 4096");
          if (w[1] == "top" && !a)
            fail("no image ends at address 0");
          m.image_at = w[1] == "at" ? a : 0;
          m.image_top = w[1] == "top" ? a : 0;
          continue;
        }
      int const type = memory_type_by_name(w[0]);
      if (type < 0)
        fail("unknown memory type '" + w[0] + "'");
      uint64_t b = 0, size = 0;
      if (w.size() != 3 || !read_size(w[1], &b) || !read_size(w[2], &size))
        fail("'TYPE START SIZE' expected");
      if (b % 4096 || size % 4096 || !size)
        fail("range " + w[1] + " " + w[2] + " is not whole pages");
      if (b + size < b)
        fail("range " + w[1] + " " + w[2] + " wraps around");
      m.ranges.push_back({ static_cast<uint32_t>(type), b, size });
    }
  if (m.ranges.empty())
    throw Map_error(what + ": no memory ranges");
  return m;
}

} // namespace zq_host
