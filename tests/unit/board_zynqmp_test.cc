// The zynqmp board under a firmware that lives in the RAM it scans (U-Boot on a real board):
// the firmware's memory map turned into regions inside the scan range, the RAM scan keeping
// its probes out of firmware memory, and a whole host boot with "-presetmem=" that leaves the
// firmware's memory as it was and hands its run-time ranges to the kernel as reserved memory.
// The U-Boot map is the one that U-Boot (Debian's 2023.01, xilinx_zynqmp_virt_defconfig)
// reported on QEMU's xlnx-zcu102 with 4 GiB, as the loader's region dump showed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ARCH-arm64/board_zynqmp.h"
#include "boot_harness.h"
#include "firmware_fake.h"
#include "harness.h"
#include "init_kip.h"
#include "region.h"

using namespace zq_test;

namespace {

std::vector<EFI_MEMORY_DESCRIPTOR> descriptors(std::vector<Firmware_range> const &ranges)
{
  std::vector<EFI_MEMORY_DESCRIPTOR> v;
  for (Firmware_range const &f : ranges)
    {
      EFI_MEMORY_DESCRIPTOR d{};
      d.Type = f.type;
      d.PhysicalStart = f.begin;
      d.NumberOfPages = f.size / 4096;
      v.push_back(d);
    }
  return v;
}

// The board with its firmware map, its loaded image and its memory (one word per probed
// address; memory repeats every `wrap` bytes when wrap is not 0) given by the test. While a
// board lives, the physical addresses the loader reaches (phys_ptr) are its words.
struct Board;
Board *board_memory;
void *board_word(uint64_t a);

struct Board : Platform_zynqmp
{
  Board()
  {
    board_memory = this;
    phys_unmapped_hook = board_word;
  }
  ~Board()
  {
    phys_unmapped_hook = nullptr;
    board_memory = nullptr;
  }

  std::vector<EFI_MEMORY_DESCRIPTOR> map;
  bool through_boot_services = false;   // map read from the fake firmware instead
  uint64_t image_begin = 0, image_end = 0, wrap = 0;
  std::map<uint64_t, uint64_t> words;
  std::vector<uint64_t> touched;

  uint64_t loaded_image_begin() override { return image_begin; }
  uint64_t loaded_image_end() override { return image_end; }
  void read_firmware_regions() override
  {
    if (through_boot_services)
      return Platform_zynqmp::read_firmware_regions();
    add_firmware_regions({ reinterpret_cast<unsigned char const *>(map.data()),
                           map.size() * sizeof(EFI_MEMORY_DESCRIPTOR),
                           sizeof(EFI_MEMORY_DESCRIPTOR), 1, 1 });
  }
  void *word(uint64_t a)
  {
    touched.push_back(a);
    return &words[wrap ? a % wrap : a];
  }
};

void *board_word(uint64_t a)
{
  return board_memory->word(a);
}

constexpr Region::Type Boot = Region::Boot, Arch = Region::Arch, Ram = Region::Ram;
enum : uint32_t { Loader_code = 1, Bs_code = 3, Bs_data = 4, Rt_code = 5, Rt_data = 6,
                  Conventional = 7, Acpi = 9 };

// U-Boot on xlnx-zcu102, 4 GiB: the image at 0x77d8e000 (loader code), U-Boot's device tree
// for the application (ACPI reclaim), U-Boot itself with its stack, heap and run-time pages at
// the top of the low 2 GiB, and the DDR at 0x8_0000_0000 as boot-services data.
constexpr uint64_t Uboot_image = 0x77d8e000, Uboot_image_end = 0x77de2000;
std::vector<Firmware_range> const uboot_map = {
  { Conventional, 0, 0x7ef1000 },              { Acpi, 0x7ef1000, 0x1e000 },
  { Conventional, 0x7f0f000, 0x6fe7f000 },     { Loader_code, Uboot_image, 0x54000 },
  { Bs_data, 0x77de2000, 0x9000 },             { Rt_data, 0x77deb000, 0x1000 },
  { Bs_data, 0x77dec000, 0x1000 },             { Rt_data, 0x77ded000, 0x1000 },
  { Bs_data, 0x77dee000, 0x1000 },             { Rt_data, 0x77def000, 0x2000 },
  { Bs_data, 0x77df1000, 0x1000 },             { Rt_data, 0x77df2000, 0x4000 },
  { Bs_data, 0x77df6000, 0x808a000 },          { Rt_code, 0x7fe80000, 0x10000 },
  { Bs_code, 0x7fe90000, 0x170000 },           { Bs_data, 0x800000000, 0x80000000 },
};

std::vector<Region_entry> const uboot_regions = {
  { 0x7ef1000, 0x7f0efff, ".efi_acpi", Arch, 2, false },
  { 0x77de2000, 0x77deafff, ".efi_boot", Boot, 0, false },
  { 0x77deb000, 0x77debfff, ".efi_runtime", Arch, 1, false },
  { 0x77dec000, 0x77decfff, ".efi_boot", Boot, 0, false },
  { 0x77ded000, 0x77dedfff, ".efi_runtime", Arch, 1, false },
  { 0x77dee000, 0x77deefff, ".efi_boot", Boot, 0, false },
  { 0x77def000, 0x77df0fff, ".efi_runtime", Arch, 1, false },
  { 0x77df1000, 0x77df1fff, ".efi_boot", Boot, 0, false },
  { 0x77df2000, 0x77df5fff, ".efi_runtime", Arch, 1, false },
  { 0x77df6000, 0x7fe7ffff, ".efi_boot", Boot, 0, false },
  { 0x7fe80000, 0x7fe8ffff, ".efi_runtime", Arch, 1, false },
  { 0x7fe90000, 0x7fffffff, ".efi_boot", Boot, 0, false },   // (the DDR at 0x8_0000_0000 stays out)
};

std::string const scan_2048 = "  Scanning up to 2048 MB RAM, starting at offset 2048MB\n"
                              "  Memory size is 2048MB (00000000 - 7fffffff)\n";

TEST(BoardZynqmp, UbootMapGivesFirmwareRegionsInsideTheScanRange)
{
  Console_capture c;
  init_region_lists(~0ULL);
  Board b;
  b.map = descriptors(uboot_map);
  b.image_begin = Uboot_image;
  b.image_end = Uboot_image_end;

  b.setup_memory_map();
  EXPECT_EQ(c.text(), scan_2048);
  EXPECT_EQ(snapshot(regions), uboot_regions);
  EXPECT_EQ(snapshot(ram), (std::vector<Region_entry>{ { 0, 0x7fffffff, ".ram", Ram, 0, false } }));
  b.init_regions();   // (entered once)
  EXPECT_EQ(snapshot(regions), uboot_regions);

  // with "-mem=" ranges the scan does not run: init_regions enters them
  init_region_lists(~0ULL);
  b.init_regions();
  EXPECT_EQ(snapshot(regions), uboot_regions);
  EXPECT_EQ(c.text(), scan_2048);

  // and what lies in "-mem=" RAM beyond the scan range (from it on), here also run-time
  // pages at 0x88000000, inside a range that begins in the scan range and ends beyond it
  init_region_lists(~0ULL);
  ram.add(Region(0x40000000, 0x8fffffff, ".ram", Region::Ram), false);
  ram.add(Region(0x800000000, 0x80fffffff, ".ram", Region::Ram), false);
  std::vector<Firmware_range> map = uboot_map;
  map.push_back({ Rt_data, 0x88000000, 0x10000 });
  b.map = descriptors(map);
  b.init_regions();
  std::vector<Region_entry> want = uboot_regions;
  want.push_back({ 0x88000000, 0x8800ffff, ".efi_runtime", Arch, 1, false });
  want.push_back({ 0x800000000, 0x80fffffff, ".efi_boot", Boot, 0, false });
  EXPECT_EQ(snapshot(regions), want);
}

TEST(BoardZynqmp, TestFirmwareMapEntersNothing)
{
  // tests/firmware: the low DDR free but for the image, the firmware at 0x8_0000_0000
  Console_capture c;
  init_region_lists(~0ULL);
  Board b;
  b.map = descriptors({ { Conventional, 0, 0x10000000 }, { Loader_code, 0x10000000, 0x54000 },
                        { Conventional, 0x10054000, 0x6ffac000 },
                        { Rt_data, 0x800000000, 0x150000 } });
  b.image_begin = 0x10000000;
  b.image_end = 0x10053f00;
  b.setup_memory_map();
  EXPECT_EQ(c.text(), "  Scanning up to 2048 MB RAM, starting at offset 512MB\n"
                      "  Memory size is 2048MB (00000000 - 7fffffff)\n");
  EXPECT_EQ(regions.count(), 0u);
}

// The firmware's map read through the boot services: a map larger than the first buffer is
// read again into a larger one; without a map (the firmware's or the pool's refusal) the
// scan runs as on a firmware that keeps nothing in the scanned RAM, and so do the placements.
TEST(BoardZynqmp, RamScanGoesOnWithoutTheFirmwaresMap)
{
  std::string const warning = "  WARNING: ";
  std::string const not_kept = ": firmware memory not kept free\n";
  struct Case
  {
    char const *what;
    int descs;
    EFI_STATUS status, pool;
    unsigned growth;
    int calls;          // of GetMemoryMap
    std::string text;   // before the scan's lines
  };
  std::vector<Case> const cases = {
    { "firmware error", 3, EFI_DEVICE_ERROR, EFI_SUCCESS, 0, 1,
      warning + "Cannot read the firmware memory map (status 8000000000000007)" + not_kept },
    { "no pool memory for the map", 3, EFI_SUCCESS, EFI_OUT_OF_RESOURCES, 0, 0,
      warning + "Cannot allocate 16384 bytes for the firmware memory map (status "
        "8000000000000009)" + not_kept },
    { "map that outgrows every buffer", 400, EFI_SUCCESS, EFI_SUCCESS, 100, 3,
      warning + "Firmware memory map too large: 33600 bytes, room for 29824" + not_kept },
    { "map larger than the first buffer", 400, EFI_SUCCESS, EFI_SUCCESS, 0, 2, "" },
  };
  for (Case const &k : cases)
    for (bool scan : { true, false })
      {
        SCOPED_TRACE(std::string(k.what) + (scan ? ", RAM scan" : ", \"-mem=\" RAM"));
        Console_capture c;
        Firmware fw;
        // boot-services data over the first probe, at 512 MiB
        std::vector<Desc> descs(k.descs - 1, Desc{ Conventional, 0, 0x1000 });
        descs.push_back({ Bs_data, 0x20000000, 0x1000 });
        fw.map.set(descs);
        fw.map.status = k.status;
        fw.map.growth = k.growth;
        pool_status = k.pool;
        init_region_lists(~0ULL);
        Board b;
        b.through_boot_services = true;
        b.image_begin = 0x10000000;
        b.image_end = 0x10100000;
        bool const read = k.status == EFI_SUCCESS && k.pool == EFI_SUCCESS && !k.growth;
        std::string want = k.text;
        if (scan)
          {
            b.setup_memory_map();
            want += "  Scanning up to 2048 MB RAM, starting at offset 512MB\n";
            if (read)
              want += "  WARNING: RAM scan probes moved up by 1000, off firmware memory\n";
            want += "  Memory size is 2048MB (00000000 - 7fffffff)\n";
            EXPECT_EQ(snapshot(ram),
                      (std::vector<Region_entry>{ { 0, 0x7fffffff, ".ram", Ram, 0, false } }));
          }
        b.init_regions();
        EXPECT_EQ(c.text(), want);
        std::vector<Region_entry> const fw_regions = {
          { 0x20000000, 0x20000fff, ".efi_boot", Boot, 0, false } };
        EXPECT_EQ(snapshot(regions), read ? fw_regions : std::vector<Region_entry>{});
        EXPECT_EQ(fw.map.calls, k.calls);
      }
}

// The scan probes the words at 0, s, 2s, ... below 2 GiB (s the first power-of-two MiB at or
// above the image end); firmware memory and the loaded image (not yet a region while the scan
// runs) move them all up by one offset, or leave the scan out.
TEST(BoardZynqmp, RamScanProbesKeepOutOfFirmwareMemoryAndTheImage)
{
  struct Case
  {
    char const *name;
    std::vector<std::pair<uint64_t, uint64_t>> firmware;   // occupied ranges (inclusive)
    uint64_t image_begin, image_end, wrap;
    char const *warning;                                    // "" for none
    uint64_t size, offset;                                  // result, where the probes went
    bool limited;
    uint64_t first_probe = 0;                               // the scan's start; 0: 512 MiB
    std::vector<uint64_t> stale = {};                       // words holding the pattern before
  };
  uint64_t const Img = 0x10000000, Img_end = 0x10100000;
  std::vector<Case> const cases = {
    { "free", {}, Img, Img_end, 0, "", 0x80000000, 0, false },
    { "free, memory repeats at 1 GiB", {}, Img, Img_end, 0x40000000, "", 0x40000000, 0, true },
    { "page 0 taken", { { 0, 0xfff } }, Img, Img_end, 0, "  WARNING: RAM scan probes moved up "
      "by 1000, off firmware memory\n", 0x80000000, 0x1000, false },
    { "page 0 taken, memory repeats at 512 MiB", { { 0, 0x17ff } }, Img, Img_end, 0x20000000,
      "  WARNING: RAM scan probes moved up by 2000, off firmware memory\n", 0x20000000, 0x2000,
      true },
    { "a probe at 1 GiB taken", { { 0x3ffff000, 0x4000ffff } }, Img, Img_end, 0,
      "  WARNING: RAM scan probes moved up by 10000, off firmware memory\n", 0x80000000, 0x10000,
      false },
    { "two probes taken", { { 0x1ffff000, 0x20000fff }, { 0x40000ff8, 0x40001fff } }, Img,
      Img_end, 0x40000000, "  WARNING: RAM scan probes moved up by 2000, off firmware "
      "memory\n", 0x40000000, 0x2000, true },
    { "every offset below the first probe taken", { { 0, 0x1fffffff } }, Img, Img_end, 0,
      "  WARNING: RAM scan left out: every probe position meets firmware memory\n", 0x80000000,
      ~0ULL, false },
    { "image at the top: only address 0", { { 0x7fe90000, 0x7fffffff } }, 0x77d8e000,
      0x77de2000, 0, "", 0x80000000, 0, false, 0x80000000 },
    // the image at 1 MiB, the first probe at 2 MiB: moved off the run-time range at 1 GiB,
    // the probe at 0 would land in the image, and behind it lies the first probe
    { "moved into the image", { { 0x3ff00000, 0x40180fff } }, 0x100000, 0x200000, 0,
      "  WARNING: RAM scan left out: every probe position meets firmware memory\n", 0x80000000,
      ~0ULL, false, 0x200000 },
    { "firmware memory up to the image", { { 0, Img - 1 } }, Img, Img_end, 0,
      "  WARNING: RAM scan probes moved up by 10100000, off firmware memory\n", 0x80000000,
      0x10100000, false },
    { "firmware memory up to the image, memory repeats at 1 GiB", { { 0, Img - 1 } }, Img,
      Img_end, 0x40000000, "  WARNING: RAM scan probes moved up by 10100000, off firmware "
      "memory\n", 0x40000000, 0x10100000, true },
    // the first probe is the image's end when that is a power-of-two MiB
    { "image ending on 256 MiB, memory repeats at 256 MiB", {}, 0xff00000, 0x10000000,
      0x10000000, "", 0x10000000, 0, true, 0x10000000 },
    { "image ending in the last MiB below 2 GiB", {}, 0x7fe00000, 0x7ff80000, 0, "",
      0x80000000, 0, false, 0x80000000 },
    // a warm reset leaves the pattern in the probed words: they are cleared first
    { "pattern left at 512 MiB and 1 GiB", {}, Img, Img_end, 0, "", 0x80000000, 0, false, 0,
      { 0x20000000, 0x40000000 } },
  };
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.name);
      Console_capture c;
      init_region_lists(~0ULL);
      for (auto const &[b, e] : k.firmware)
        regions.add(Region(b, e, ".efi_boot", Region::Boot), false);
      Board b;
      b.wrap = k.wrap;
      for (uint64_t a : k.stale)
        b.words[a] = 0x12345678;
      bool limited = true;
      EXPECT_EQ(b.scan_ram_size(k.image_begin, k.image_end, &limited), k.size);
      EXPECT_EQ(limited, k.limited);
      std::string const text = c.text();
      uint64_t const first = k.first_probe ? k.first_probe : 0x20000000;
      EXPECT_EQ(text.substr(0, text.find('\n') + 1),
                "  Scanning up to 2048 MB RAM, starting at offset " + std::to_string(first >> 20)
                  + "MB\n");
      EXPECT_EQ(text.substr(text.find('\n') + 1), k.warning);
      std::vector<uint64_t> want;
      if (k.offset != ~0ULL)
        for (uint64_t a = 0; a < 0x80000000; a = a ? a * 2 : first)
          want.push_back(k.offset + a);
      std::sort(want.begin(), want.end());
      std::vector<uint64_t> touched = b.touched;
      std::sort(touched.begin(), touched.end());
      touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
      EXPECT_EQ(touched, want);
      for (uint64_t a : b.touched)
        {
          EXPECT_EQ(regions.find(Region(a, a + 7)), nullptr) << std::hex << a;
          EXPECT_TRUE(a + 8 <= k.image_begin || a >= k.image_end) << std::hex << a;
        }
      if (k.offset != ~0ULL)
        {
          EXPECT_EQ(b.words[k.offset], 0x12345678u);
        }
    }
}

// RAM that "-mem=" gives over the board's console UART or its reset registers: each register
// block enters the region list as reserved (Arch, MMIO) memory, with a warning; RAM elsewhere
// leaves them out.
TEST(BoardZynqmp, DeviceRegistersInMemOptionRamAreReserved)
{
  std::string const uart_warning = "  WARNING: -mem= RAM covers the uart registers "
                                   "ff000000-ff000fff: reserved\n";
  std::string const reset_warning = "  WARNING: -mem= RAM covers the reset registers "
                                    "f8000000-f8000fff: reserved\n";
  Region_entry const uart = { 0xff000000, 0xff000fff, ".uart", Arch, 3, false };
  Region_entry const reset = { 0xf8000000, 0xf8000fff, ".reset", Arch, 3, false };
  struct Case
  {
    char const *what;
    std::vector<std::pair<uint64_t, uint64_t>> ram;
    std::vector<Firmware_range> firmware;
    std::string text;
    std::vector<Region_entry> regions;
  };
  std::vector<Case> const cases = {
    { "4 GiB from 0", { { 0, 0xffffffff } }, {}, uart_warning + reset_warning,
      { reset, uart } },
    { "the scan range and the high DDR", { { 0, 0x7fffffff }, { 0x800000000, 0x87fffffff } },
      {}, "", {} },
    { "one byte of the UART's page", { { 0x40000000, 0x7fffffff }, { 0xff000fff, 0xff000fff } },
      {}, uart_warning, { uart } },
    { "the reset page's last byte and the next page", { { 0xf8000fff, 0xf8001fff } }, {},
      reset_warning, { reset } },
    { "up to the UART", { { 0xf8001000, 0xfeffffff } }, {}, "", {} },
    // a firmware that lists the UART as MMIO: both stay
    { "4 GiB from 0, the UART in the firmware's map", { { 0, 0xffffffff } },
      { { 11, 0xff000000, 0x10000 } }, uart_warning + reset_warning,
      { reset, uart, { 0xff000000, 0xff00ffff, ".efi_mmio", Arch, 3, false } } },
  };
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.what);
      Console_capture c;
      init_region_lists(~0ULL);
      for (auto const &[b, e] : k.ram)
        ram.add(Region(b, e, ".ram", Region::Ram), false);
      Board b;
      b.map = descriptors(k.firmware);
      b.image_begin = 0x40000000;
      b.image_end = 0x40100000;
      b.init_regions();
      EXPECT_EQ(c.text(), k.text);
      EXPECT_EQ(snapshot(regions), k.regions);
    }
}

// A whole host boot of the sample system with "-presetmem=" under a firmware that keeps its
// boot-services and run-time memory in the RAM the loader hands on.
class Board_zynqmp_boot : public Boot_test
{};

TEST_F(Board_zynqmp_boot, PresetKeepsOutOfFirmwareMemory)
{
  constexpr Ram_bank Low{ 0x200000, 14ull << 20 }, High{ 0x60000000, 64ull << 20 };
  constexpr uint64_t Image = 0x62000000;
  constexpr int Fill = 0xe5;
  // above the image: boot-services data, a run-time page, boot-services code, an ACPI page,
  // boot-services code up to the end
  std::vector<Firmware_range> const map = {
    { Conventional, Low.addr, Low.size },           { Conventional, High.addr, 0x2000000 },
    { Loader_code, Image, 0x100000 },               { Conventional, 0x62100000, 0x1700000 },
    { Bs_data, 0x63800000, 0x10000 },               { Rt_data, 0x63810000, 0x1000 },
    { Bs_code, 0x63811000, 0x3ef000 },              { Acpi, 0x63c00000, 0x1000 },
    { Bs_code, 0x63c01000, 0x3ff000 },
  };
  std::string const manifest = "cmdline bootstrap -mem=14M@0x200000 -mem=64M@0x60000000 "
                               "-presetmem=0x5a\n"
                               "kernel kernel-reloc.elf -utest_opts=abc\n  attr reloc y\n"
                               "mempgr mempgr.elf\nroottask roottask.elf\nmodule data-a.bin\n";
  Host_boot boot({ .manifest = manifest, .files = {}, .ram = { Low, High }, .ram_fill = Fill,
                   .image_addr = Image, .keys = {}, .current_el = 1, .flip_module = -1,
                   .firmware_map = map },
                 inputs);
  Boot_result const r = boot.run();
  ASSERT_EQ(r.end, Boot_result::End::Kernel_entered) << r.transcript;

  // the firmware's memory holds what it held; the free RAM below it is preset
  for (uint64_t a = 0x63800000; a < High.addr + High.size; a += 0x800)
    ASSERT_EQ(*reinterpret_cast<uint8_t const *>(a), Fill) << std::hex << a;
  EXPECT_EQ(*reinterpret_cast<uint8_t const *>(0x637fffff), 0x5a);

  // the loader code behind the loaded image (its extent or the loader's data, page-rounded)
  // stays the firmware's too
  uint64_t const extent = loaded_image_size(reinterpret_cast<uint64_t>(boot.image().file.data()));
  uint64_t const image_end = (Image + std::max(extent, boot.image().loader_data_end) + 4095)
                             / 4096 * 4096;
  ASSERT_LT(image_end, 0x62100000u);
  std::vector<Region_entry> fw;
  for (Region_entry const &e : r.regions)
    if (e.name.rfind(".efi_", 0) == 0)
      fw.push_back(e);
  EXPECT_EQ(fw, (std::vector<Region_entry>{
                  { image_end, 0x620fffff, ".efi_boot", Region::Boot, 0, false },
                  { 0x63800000, 0x6380ffff, ".efi_boot", Region::Boot, 0, false },
                  { 0x63810000, 0x63810fff, ".efi_runtime", Region::Arch, 1, false },
                  { 0x63811000, 0x63bfffff, ".efi_boot", Region::Boot, 0, false },
                  { 0x63c00000, 0x63c00fff, ".efi_acpi", Region::Arch, 2, false },
                  { 0x63c01000, 0x63ffffff, ".efi_boot", Region::Boot, 0, false } }));
  EXPECT_NE(r.transcript.find("    [ 63810000,  63810fff] {     1000} Arch   efi_runtime\n"),
            std::string::npos);

  // the kernel: the run-time and ACPI pages as reserved (architecture-specific) memory, the
  // boot-services memory as RAM
  ASSERT_NE(r.kip, nullptr);
  auto const *md = reinterpret_cast<Mem_desc const *>(reinterpret_cast<char const *>(r.kip)
                                                      + r.kip->mem_desc_offset);
  std::vector<std::tuple<uint64_t, uint64_t, unsigned>> arch;
  for (unsigned i = 0; i < 64 && md[i].l; ++i)
    if (md[i].type() == Mem_desc::Arch)
      arch.emplace_back(md[i].start(), md[i].end(), md[i].sub_type());
  EXPECT_EQ(arch, (std::vector<std::tuple<uint64_t, uint64_t, unsigned>>{
                    { 0x63810000, 0x63810fff, 1 }, { 0x63c00000, 0x63c00fff, 2 } }));
}

// "-mem=" RAM over the console UART with "-presetmem=": the UART's page keeps what it held
// (a write there would have hung the console), the RAM around it is preset.
TEST_F(Board_zynqmp_boot, PresetKeepsOutOfTheUartInMemOptionRam)
{
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the UART's address lies in AddressSanitizer's shadow memory";
#endif
  constexpr Ram_bank Low{ 0x200000, 14ull << 20 }, Main{ 0x60000000, 64ull << 20 },
    Dev{ 0xfe800000, 16ull << 20 };
  constexpr int Fill = 0xe5;
  std::string const manifest = "cmdline bootstrap -mem=14M@0x200000 -mem=64M@0x60000000 "
                               "-mem=16M@0xfe800000 -presetmem=0x5a\n"
                               "kernel kernel-reloc.elf\n  attr reloc y\n"
                               "mempgr mempgr.elf\nroottask roottask.elf\n";
  Host_boot boot({ .manifest = manifest, .files = {}, .ram = { Low, Main, Dev }, .ram_fill = Fill,
                   .image_addr = 0x62000000, .keys = {}, .current_el = 1, .flip_module = -1,
                   .firmware_map = {}, .build_check = false },
                 inputs);
  Boot_result const r = boot.run();
  ASSERT_EQ(r.end, Boot_result::End::Kernel_entered) << r.transcript;
  EXPECT_NE(r.transcript.find("  WARNING: -mem= RAM covers the uart registers ff000000-ff000fff: "
                              "reserved\n"),
            std::string::npos)
    << r.transcript;
  auto byte = [](uint64_t a) { return *reinterpret_cast<uint8_t const *>(a); };
  for (uint64_t a = 0xff000000; a < 0xff001000; a += 0x100)
    ASSERT_EQ(byte(a), Fill) << std::hex << a;
  EXPECT_EQ(byte(0xfeffffff), 0x5a);
  EXPECT_EQ(byte(0xff001000), 0x5a);
  EXPECT_NE(std::find(r.regions.begin(), r.regions.end(),
                      Region_entry{ 0xff000000, 0xff000fff, ".uart", Region::Arch, 3, false }),
            r.regions.end());
}

} // namespace

// The reboot: the firmware's cold reset first; only when that returns, the reset registers'
// unlock key and soft reset bit, in that order.
namespace {
Board *rebooting;
std::vector<uint64_t> touched_at_reset;

EFI_STATUS EFIAPI returning_reset(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size,
                                  CHAR16 *data)
{
  touched_at_reset = rebooting->touched;
  return fake_reset_system(type, status, size, data);
}
}

TEST(BoardZynqmp, RebootAsksTheFirmwareThenWritesTheResetRegisters)
{
  Firmware fw;
  fw.rt.ResetSystem = returning_reset;
  Board b;
  rebooting = &b;
  touched_at_reset = { 1 };
  b.reboot();
  ASSERT_EQ(reset_calls.size(), 1u);
  EXPECT_EQ(reset_calls[0].type, EfiResetCold);
  EXPECT_EQ(reset_calls[0].status, EFI_SUCCESS);
  EXPECT_EQ(reset_calls[0].size, 0u);
  EXPECT_EQ(reset_calls[0].data, nullptr);
  EXPECT_TRUE(touched_at_reset.empty()) << "register written before the firmware's reset";
  EXPECT_EQ(b.touched, (std::vector<uint64_t>{ 0xf8000008, 0xf8000200 }));
  EXPECT_EQ(b.words[0xf8000008], 0xdf0du);
  EXPECT_EQ(b.words[0xf8000200], 1u);
}

// The kernel entry: the firmware's watchdog and network cards stopped before the jump, IRQ
// and FIQ masked; the kernel's memory is not taken from the firmware (no AllocatePages, unlike
// qemu_virt).
namespace {
bool zynqmp_kernel_entered;
size_t watchdog_calls_at_entry, nic_calls_at_entry;
void zynqmp_fake_kernel()
{
  zynqmp_kernel_entered = true;
  watchdog_calls_at_entry = watchdog_calls.size();
  nic_calls_at_entry = nic_calls.size();
}
}

TEST(BoardZynqmp, BootKernelStopsTheWatchdogAndTheNetworkThenCallsTheEntry)
{
  Console_capture c;
  Firmware fw;
  add_fake_nic(EfiSimpleNetworkStarted);
  init_region_lists(~0ULL);
  regions.add(Region(0x200000, 0x2fffff, "kernel", Region::Kern), false);
  Board b;
  zynqmp_kernel_entered = false;
  host_daif = 0;
  EXPECT_THROW(b.boot_kernel(reinterpret_cast<unsigned long>(&zynqmp_fake_kernel)), Rebooted);
  EXPECT_TRUE(zynqmp_kernel_entered);
  EXPECT_EQ(host_daif, 0xc0u);
  host_daif = 0;
  EXPECT_EQ(watchdog_calls_at_entry, 1u);
  ASSERT_EQ(watchdog_calls.size(), 1u);
  EXPECT_EQ(watchdog_calls[0], std::make_tuple(UINTN(0), UINT64(0), UINTN(0), (CHAR16 *)nullptr));
  EXPECT_EQ(nic_calls_at_entry, 1u);
  EXPECT_EQ(nic_calls, std::vector<std::string>{ "stop 0" });
  EXPECT_TRUE(alloc_calls.empty());
  EXPECT_TRUE(stop_record.exited);
  EXPECT_EQ(stop_record.exit_code, -100);   // the kernel returned
}
