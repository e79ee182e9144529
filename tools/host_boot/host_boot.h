#pragma once
// A whole boot of the loader's own startup code (the host build of the same sources) over host
// memory laid out as a board has it, with the image where the firmware would load it: the
// image tool's `check` (docs/zqimage-check.md). The boot runs from the board's start to the
// point where the loader would jump into the kernel, or to its stop (a panic or an assertion,
// then the reboot prompt), and what the loader handed over is read back.
//
// RAM is anonymous host memory (MAP_NORESERVE: only the pages the loader writes cost host
// memory), placed wherever the host has room and reached by the loader through the
// physical-memory seam (phys_mem.h); no fixed host address, no privilege. The image file's
// pages are mapped into it where the firmware would load them.
//
// The loader's state is global: one boot at a time in a process.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "boards.h"

namespace zq_host {

// One descriptor of a firmware memory map: EFI memory type, first byte, size (whole pages).
struct Fw_range
{
  uint32_t type;
  uint64_t begin, size;
};

// A firmware memory map as a board's firmware gives it, and where the firmware puts the image.
struct Firmware_map
{
  std::string name;                 // "edk2", "uboot", or the file's path
  std::string board;                // the board whose firmware gives the map ("board NAME"),
  unsigned board_line = 0;          // and its line; empty: any board's
  std::vector<Fw_range> ranges;     // the image's range not among them
  uint64_t image_at = 0;            // the image's first byte, or 0
  uint64_t image_top = 0;           // or: the image ends here (the firmware allocates top-down)
  // what the firmware allocates right below the image for it: type, size (0: nothing)
  uint32_t below_type = 0;
  uint64_t below_size = 0;
};

// Reads the text format of memory maps (docs/zqimage-check.md). Throws Map_error naming `what`,
// the line and what is wrong.
struct Map_error : std::runtime_error
{
  using std::runtime_error::runtime_error;
};
Firmware_map parse_memory_map(std::string const &text, std::string const &what);
// The maps shipped as named defaults: "edk2" and "uboot" (QEMU's virt machine, 2 GiB); null
// for another name.
char const *named_memory_map(std::string const &name);
// The EFI memory type of a name of the format ("conventional", "loader-code", ...), or -1.
int memory_type_by_name(std::string const &name);
// A size: digits (0x for hexadecimal) and an optional suffix K, M or G; without one the number
// counts units of 2^unit_shift bytes. False for anything else, or when the bytes do not fit.
bool read_size(std::string const &word, uint64_t *v, unsigned unit_shift = 0);
char const *memory_type_name(uint32_t type);

struct Boot_outcome;

struct Machine
{
  Board_entry const *board = &default_board();
  // A board that scans its RAM (zynqmp): the DDR from address 0. Beyond it (up to the 2 GiB the
  // board scans) the bus decodes the same memory again, as the RAM scan expects of a smaller DDR.
  uint64_t ram_size = 2048ull << 20;
  // A board of the firmware's map (qemu_virt): that map (RAM and firmware memory); a scanning
  // board: firmware memory inside the DDR, when the firmware lives there (none: all of it free
  // but for the image).
  Firmware_map map;
  bool have_map = false;
  uint64_t image_addr = 0;          // 0: where the board's firmware puts it
  unsigned el = 1;                  // exception level the loader runs at
  // Called behind the boot with its outcome while the machine's memory is still there (its
  // physical addresses reached through phys_ptr); an access where the machine has no memory
  // ends the call (Boot_outcome::after_boot_fault then says where).
  std::function<void(Boot_outcome const &)> after_boot;
  // The CRC-32 of every module as packed and as handed over (each read in full); without it
  // only the modules the loader moved are compared with the image file's bytes.
  bool module_crcs = false;
};

// Where zqfw, the firmware of the zynqmp tests, loads the image.
inline constexpr uint64_t Zynqmp_image_addr = 0x10000000;

struct Region_info
{
  uint64_t begin, end;              // end inclusive
  std::string name;
  std::string type;                 // the region type's print name, trimmed ("Kern", "Ram", ...)
  unsigned sub_type;
  bool map_flag;
};

struct Kip_descriptor
{
  unsigned type, sub_type;
  bool map_flag;
  uint64_t begin, end;              // end inclusive
};

struct Mbi_module
{
  unsigned index;
  uint64_t flags, begin, end;       // end: one past the last byte
  std::string cmdline;
  // the CRC-32 (zlib's, IEEE 802.3) of [begin, end) as it lies in the machine's memory at the
  // hand-off; none where that is no memory of the machine, end lies below begin or the module
  // is larger than 4 GiB
  bool have_crc = false;
  uint32_t crc32 = 0;
};

struct Boot_outcome
{
  bool reached_kernel = false;
  std::string console;              // the loader's console, LF line ends, up to the jump or
                                    // the reboot prompt
  std::string stop;                 // the stop message (the lines in front of the prompt)
  uint64_t image_addr = 0, image_size = 0;
  std::vector<Fw_range> firmware_map;   // as the firmware answered
  std::vector<Region_info> ram, regions;

  bool have_kip = false;
  uint64_t kip_addr = 0, kernel_entry = 0, mempgr_entry = 0, roottask_entry = 0;
  std::string platform_name, kernel_version;
  std::vector<std::string> kip_features;
  std::vector<Kip_descriptor> descriptors;

  bool have_mbi = false;
  uint64_t mbi_addr = 0;
  std::vector<Mbi_module> modules;

  bool have_options = false;
  uint64_t options_addr = 0;
  uint32_t option_flags = 0, kmemsize = 0, tbuf_entries = 0, out_buf = 0, options_node = 0;
  std::string xdb_cmd;
  uint32_t uart_base_baud = 0, uart_baud = 0;
  uint16_t uart_irq = 0;
  uint8_t uart_flags = 0, uart_access_type = 0;
  uint64_t uart_base_address = 0;

  // The directory's modules as the loader found them, before the move: size and CRC-32 each
  // (none larger than 4 GiB).
  std::vector<std::pair<uint64_t, uint32_t>> packed;
  // At the kernel's entry: why the hand-off is damaged (a data module handed over with other
  // bytes than the image packs), or empty.
  std::string damaged;

  // Machine::after_boot accessed a physical address where the machine has no memory
  bool after_boot_faulted = false;
  uint64_t after_boot_fault = 0;
};

// Why a boot cannot be set up (the machine does not hold the image, the host refuses memory).
struct Setup_error : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

// The image file as the firmware loads it: its bytes and, when they are a file's (mapped or
// not), that file's open descriptor (-1: bytes in memory only). A file's pages are mapped into
// the board's RAM copy-on-write (the host's page cache, no copy; the pages the loader writes
// become the check's own), bytes in memory are copied there.
struct Boot_image
{
  uint8_t const *data;
  uint64_t size;
  int fd = -1;
};

// Runs the boot of the image file on the machine. Throws Setup_error.
Boot_outcome run_boot(Boot_image const &image, Machine const &machine);

// The names of the kernel options record's flag bits set in flags (unknown bits as "0x...").
std::vector<std::string> option_flag_names(uint32_t flags);
// The KIP memory descriptor type's name ("conventional", "reserved", ...).
char const *descriptor_type_name(unsigned type);

// What the loader would make of the options of its command line that a user may not expect
// (loader_options.cc): one message each, for an option it does not know (a misspelt one is
// ignored at boot) and for a known option whose value it reads otherwise than it is written
// ("-maxmem=abc" is a limit of 0 MiB), or that it ignores for its form or as a repetition.
std::vector<std::string> loader_option_warnings(std::string const &cmdline);
// The loader's options as it matches them: flags ("-verify"), valued ones with their "=" if
// they have one ("-maxmem=", "-modaddr").
std::vector<std::string> loader_options();

} // namespace zq_host
