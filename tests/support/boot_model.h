#pragma once
// The expectation model of a whole boot of the zynqmp loader: from an image (read by the
// harness's own image reader) and where the firmware put it, what the loader prints on its
// console and what it hands to the kernel. The host boot tests (tests/unit/boot_host_test.cc)
// compare a boot in the host harness against it; the QEMU boots of tests/qemu compare a real
// boot against it through the program zq_expect (tests/expect).
//
// The model repeats the loader's placement rules over the same memory picture, independently of
// its code: the RAM list (from "-mem=" and "-maxmem=", or the board's RAM size scan over its
// DDR), the occupied regions, the free-RAM search (lowest aligned fit), the placement of a
// relocatable image that cannot stay at its link address, the module information record, the
// module move and the final region list. The loader options are read from the image's command
// line ("-noserial", "-wait", "-verify", "-maxmem=", "-mem=", "-modaddr", "-presetmem=").

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "boot_harness.h"

namespace zq_test {

// Where and how the firmware starts the image.
struct Model_setup
{
  uint64_t image_addr = 0x10000000;   // where the firmware placed the image file
  unsigned el = 1;                    // the loader's exception level
  uint64_t ddr_size = 0x80000000;     // the board's DDR from address 0 (found by the RAM scan)
  // What the firmware still uses inside the board's scan range, as the board enters it into the
  // region list before its RAM scan (none under tests/firmware; U-Boot's under U-Boot).
  std::vector<Region_entry> firmware = {};
};

// The banner's build line as the model writes it (the build number, date and compiler are fixed
// when the loader is built).
extern std::string const Model_build_line;

struct Boot_model
{
  Boot_model(Image_layout const &img, Model_setup const &setup);

  Image_layout const &img;
  Model_setup setup;

  // the loader options of the image's command line
  bool noserial = false, wait = false, verify = false;
  int preset = -1;                     // "-presetmem=" value (a byte), -1 for none
  int maxmem = -1;                     // "-maxmem=" (MiB), -1 for none
  uint64_t mod_addr = 0x1100000;       // "-modaddr"
  std::vector<Ram_bank> mem_options;   // "-mem=SIZE@ADDR", in order

  enum class End { Kernel_entered, Rebooted };
  End end = End::Rebooted;
  std::string transcript;              // the console, LF line ends, no CRs
  std::vector<Region_entry> ram;       // the RAM list
  // `regions` when the boot ends: at the kernel entry without the loader's image, at a stop
  // as the lists were
  std::vector<Region_entry> regions;

  int kernel = -1, mempgr = -1, roottask = -1;   // module indices, -1 for none
  Elf_facts kernel_elf, mempgr_elf, roottask_elf;
  std::vector<long> offset;            // placement offset of each loaded module (else 0)
  uint64_t kernel_entry = 0, kip = 0, options = 0, mbi = 0, mempgr_ip = 0, roottask_ip = 0;
  std::vector<uint64_t> dest;          // module destinations, by directory index
  std::vector<unsigned> mbi_order;     // directory indices in the record's order
  std::vector<std::pair<uint64_t, uint64_t>> preset_gaps;   // the ranges presetting fills
  bool hyp_refused = false;

  // The loader's own image as a region (in `regions` until the final report).
  Region_entry bootstrap() const;
  // What the sample kernel prints about the hand-off: its "kernel: running at ..." line and one
  // "mbi[...]" line per module with the CRC-32 of the module's data (with presetting, of the
  // released files of kernel, pager and root task filled with the preset value).
  std::vector<std::string> handoff() const;

private:
  std::vector<Region_entry> occupied;  // the region list while the boot goes on
  uint64_t ram_total = 0;
  std::string &t = transcript;

  void read_options();
  void add_ram(uint64_t begin, uint64_t end);
  uint64_t find_free_ram(uint64_t size, uint64_t min, unsigned align_bits) const;
  bool in_ram(uint64_t begin, uint64_t end) const;
  bool conflict(uint64_t begin, uint64_t end) const;
  bool carve(uint64_t begin, uint64_t end);
  void scan(int i, Region::Type type, unsigned sub_type, bool map, uint64_t min_align);
  void move_modules();
  uint64_t load(int i, char const *tag);
  void boot();
};

// A region line of the final report: range, six-character type name, name without its dot (or
// the last 56 characters of its first word).
std::string region_line(Region_entry const &r);

} // namespace zq_test
