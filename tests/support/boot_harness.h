#pragma once
// Whole boots of the loader on the host: `startup` runs from the first message to the kernel
// entry over "physical" RAM that the test maps at fixed addresses, on an image that the image
// tool built from the target loader and the sample system, placed in that RAM as the firmware
// places it.
//
// What the firmware does is done here: the image file is copied to its load address (the
// loader's file is its in-memory image). The entry code runs through the host boots' runner
// (zq_host::run_entry): the loader's info block from the file, the image start and the end of
// the loader's own data, the board selected and initialised, the module directory, startup.
// The board is the zynqmp board with its hardware replaced (Boot_platform). A boot ends where
// the board would jump into the kernel, reset the machine or hang.
//
//   Host_boot boot(setup);              // maps the RAM, builds the image
//   Boot_result r = boot.run();          // runs the boot
//   r.transcript, r.regions, r.kip ...   // valid while boot lives
//
// Inputs, as the build names them: the image tool of the build tree, the zynqmp loader
// (build/zynqmp/bootstrap.efi and bootstrap.elf beside it) and the sample system (build/sample;
// `make loader`, `make host`, `make sample`). Tests derived from Boot_test are skipped when any
// of them is missing.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ARCH-arm64/board_zynqmp.h"
#include "boot_modules.h"
#include "harness.h"
#include "init_kip.h"
#include "region.h"
#include "run_entry.h"
#include "startup.h"
#include "startup_kernel_options.h"
#include "startup_options.h"

namespace zq_test {

// Where the inputs of a host boot are.
struct Boot_inputs
{
  std::filesystem::path zqimage, loader, loader_elf, sample;
  Boot_inputs();   // the inputs the build names
  // What is missing, or empty when everything is there.
  std::string missing() const;
};

// One bank of the RAM that a host boot maps: [addr, addr + size).
struct Ram_bank
{
  uint64_t addr, size;
};

// The zynqmp board with its hardware replaced: init() fills the kernel UART record and sets
// the loader's flag bits like the board, but the console is a recording UART; reboot()
// throws Rebooted; boot_kernel() throws zq_host::Kernel_entered (the boot's end for the runner,
// run_entry.h). Physical page 0 (which a host process
// cannot map) is a scratch page entered into the physical-memory seam while the platform
// lives, so the RAM scan of setup_memory_map() runs as long as every address it probes
// besides 0 is mapped. The
// pointers the loader hands to the platform's KIP and options hooks are recorded. The
// firmware's memory map is firmware_map.
struct Boot_platform : Platform_zynqmp
{
  std::vector<EFI_MEMORY_DESCRIPTOR> firmware_map;
  Recording_uart uart;
  int init_calls = 0, reboots = 0;
  zq_kernel_info_t *config_kip = nullptr;   // last KIP of setup_kernel_config
  zq_kernel_info_t *hook_kip = nullptr;     // last KIP of kip_hook
  Kernel_options *options = nullptr;        // last record of setup_kernel_options
  alignas(4096) uint8_t page0[4096] = {};

  Boot_platform();
  ~Boot_platform();
  void init() override;
  void reboot() override;
  void boot_kernel(unsigned long entry) override;
  void setup_kernel_config(zq_kernel_info_t *kip) override;
  void kip_hook(zq_kernel_info_t *kip) override;
  void setup_kernel_options(Kernel_options *options) override;
  void read_firmware_regions() override;
};

// A range of the firmware's memory map: EFI memory type, first byte, size (whole pages).
struct Firmware_range
{
  uint32_t type;
  uint64_t begin, size;
};

// How a boot is set up.
struct Boot_setup
{
  // The image tool's manifest. Files are named by their names in build/sample, which are
  // copied next to the manifest; loader options go on a `cmdline` line.
  std::string manifest;
  // Further files beside the manifest (name, contents); they replace sample files of the name.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  std::vector<Ram_bank> ram;
  // Byte that the banks hold before the image is placed (what RAM holds at power-on), or -1
  // to leave them zero.
  int ram_fill = -1;
  // Where the firmware put the image: inside a bank, a multiple of 4096.
  uint64_t image_addr = 0;
  // Keys typed on the console: get_char() answers from here, then with default_key.
  std::deque<int> keys;
  int default_key = '\r';
  // The exception level the loader runs at (CurrentEL bits 3:2).
  unsigned current_el = 1;
  // A module whose middle data byte is changed after the image was built (its stored digest
  // left as it is), or -1.
  int flip_module = -1;
  // The firmware's memory map. Empty: the test firmware's, whose own memory lies outside the
  // banks: every bank conventional memory but for the loaded image (loader code, SizeOfImage
  // bytes).
  std::vector<Firmware_range> firmware_map;
  // Whether the image tool checks the image it builds (its check models the board's DDR).
  bool build_check = true;
};

// One module of the image as its directory record describes it (read from the file).
struct Image_module
{
  unsigned kind;
  uint64_t offset, size;          // data, from the image start
  std::string name, cmdline;
  std::string digest;             // the stored MD5 digest (the record's second digest)
  std::vector<uint8_t> data;
};

// The built image as read from its file.
struct Image_layout
{
  std::vector<uint8_t> file;
  uint64_t info_offset = 0;       // the filled info block
  uint64_t loader_data_end = 0;   // end of the loader's own data (_bootstrap_image_end)
  uint64_t mod_header = 0;        // directory header
  uint64_t strings_end = 0;       // one past the NUL of the highest directory string
  std::string cmdline;            // the loader's command line
  std::vector<Image_module> modules;
};

// A region list entry, copied.
struct Region_entry
{
  uint64_t begin, end;
  std::string name;               // "" for a null name
  Region::Type type;
  unsigned sub_type;
  bool map_flag;
  bool operator==(Region_entry const &) const = default;
};
std::ostream &operator<<(std::ostream &os, Region_entry const &r);
// The entries of a region list, copied.
std::vector<Region_entry> snapshot(Region_list const &list);

struct Boot_result
{
  enum class End { Kernel_entered, Rebooted, Hung };
  End end = End::Hung;
  unsigned long kernel_entry = 0;        // with Kernel_entered
  std::string transcript;                // the console, CR before LF removed
  std::string raw;                       // the console as written
  std::string stop;                      // the stop's message as the fatal path kept it
  std::vector<Region_entry> ram, regions;  // the lists when the boot ended
  uint32_t loader_flags = 0;             // loader_kernel_option_flags
  int exit_code = -1;                    // passed to exit(), -1 for none
  // In the mapped RAM (valid while the Host_boot lives); null when the boot did not get there.
  zq_kernel_info_t *kip = nullptr;
  Kernel_options *options = nullptr;
  zqutil_zqmod_info *mbi = nullptr;
};

// Reads an image that the image tool wrote (the harness's own reader of the format, written apart
// from the loader's and the tool's); the end of the loader's own data comes from the symbol
// _bootstrap_image_end of loader_elf when that file exists. Throws std::runtime_error.
Image_layout read_image(std::filesystem::path const &image,
                        std::filesystem::path const &loader_elf);

// Builds an image with the image tool from the manifest, the sample files and the further
// files (with the tool's check of the image unless check is false); throws std::runtime_error
// with the tool's output when it fails.
Image_layout build_image(Boot_inputs const &in, std::string const &manifest,
                         std::vector<std::pair<std::string, std::vector<uint8_t>>> const &files
                         = {}, bool check = true);

class Host_boot
{
public:
  explicit Host_boot(Boot_setup setup, Boot_inputs const &in = Boot_inputs());
  ~Host_boot();
  Host_boot(Host_boot const &) = delete;
  Host_boot &operator=(Host_boot const &) = delete;

  Image_layout const &image() const { return _image; }
  Boot_platform &platform() { return *_platform; }
  // Runs the boot: the image placed anew, the RAM around it as earlier runs left it.
  Boot_result run();

private:
  Boot_setup _setup;
  Image_layout _image;
  std::vector<std::unique_ptr<Mapped_memory>> _banks;
  std::unique_ptr<Boot_platform> _platform;
};

// ELF facts of a sample file, for expectations.
struct Elf_segment
{
  uint32_t type;
  uint64_t offset, paddr, filesz, memsz, align;
};
struct Elf_facts
{
  uint64_t entry = 0;
  std::vector<Elf_segment> segments;   // in program-header order
  std::vector<uint8_t> file;
  // The first segment of a type, or null.
  Elf_segment const *find(uint32_t type) const;
};
Elf_facts read_elf(std::filesystem::path const &path);
// The same of an ELF file's bytes (what names it in messages).
Elf_facts parse_elf(std::vector<uint8_t> file, std::string const &what);

// printf into a std::string.
std::string strf(char const *format, ...) __attribute__((format(printf, 1, 2)));

// Skips the test when the inputs of a host boot are missing.
class Boot_test : public ::testing::Test
{
protected:
  void SetUp() override;
  Boot_inputs inputs;
};

} // namespace zq_test
