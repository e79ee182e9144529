// The qemu_virt board: the firmware's memory map turned into the RAM list and the region
// list, the kernel UART parameters, the hand-over of the kernel's memory and the reset through
// the firmware; and the UEFI-layer services behind them. The maps of the boot cases are those that EDK2 and U-Boot reported
// on QEMU virt with 2 GiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "ARCH-arm64/board_qemu_virt.h"
#include "efi_fake.h"
#include "efi_platform.h"
#include "firmware_fake.h"
#include "harness.h"
#include "region.h"
#include "startup_kernel_options.h"

using zq_test::Console_capture;
using zq_test::Fake_efi;
using zq_test::Rebooted;

namespace {

// The board with the loaded image where a test puts it.
struct Board : Platform_efi
{
  // The image bounds are plain fields, so a test needs no PE header in memory. The end is
  // exclusive and is rounded up to a page when the image is cut out of the firmware regions. Left
  // at 0 and 0, the bounds cut nothing out.
  Board() : Platform_efi(qemu_virt_board) {}
  uint64_t image_begin = 0, image_end = 0;
  uint64_t loaded_image_begin() override { return image_begin; }
  uint64_t loaded_image_end() override { return image_end; }
};

using Entry = std::tuple<uint64_t, uint64_t, std::string, int, int>;  // begin, end, name, type, sub

// Flattens a region list into tuples that compare and print as a whole. Ends are inclusive, as the
// regions hold them. A null name becomes an empty string, because a std::string cannot be built
// from a null pointer.
std::vector<Entry> entries(Region_list const &l)
{
  std::vector<Entry> v;
  for (Region const *r = l.begin(); r != l.end(); ++r)
    v.emplace_back(r->begin(), r->end(), r->name() ? r->name() : "", r->type(), r->sub_type());
  return v;
}

constexpr int Boot = Region::Boot, Arch = Region::Arch, Ram = Region::Ram;

// EDK2 (AAVMF) on virt, 2 GiB, in the firmware's order. The image lies at 0xbc40c000.
std::vector<Desc> const edk2_map = {
  { 7, 0x40000000, 0x4000000 },   { 4, 0x44000000, 0x20000 },    { 7, 0x44020000, 0x36fa000 },
  { 4, 0x4771a000, 0x21000 },     { 3, 0x4773b000, 0x37000 },    { 4, 0x47772000, 0x780000 },
  { 3, 0x47ef2000, 0x4000 },      { 4, 0x47ef6000, 0x101000 },   { 3, 0x47ff7000, 0x3000 },
  { 4, 0x47ffa000, 0x6000 },      { 7, 0x48000000, 0x7440c000 }, { 1, 0xbc40c000, 0x24000 },
  { 9, 0xbc430000, 0x10000 },     { 5, 0xbc440000, 0x80000 },    { 6, 0xbc4c0000, 0x1c0000 },
  { 5, 0xbc680000, 0xb0000 },     { 7, 0xbc730000, 0x1fee000 },  { 4, 0xbe71e000, 0x10000 },
  { 7, 0xbe72e000, 0x1000 },      { 4, 0xbe72f000, 0xef5000 },   { 7, 0xbf624000, 0x1e6000 },
  { 3, 0xbf80a000, 0x3f6000 },    { 5, 0xbfc00000, 0x190000 },   { 6, 0xbfd90000, 0x250000 },
  { 7, 0xbffe0000, 0x1f000 },     { 4, 0xbffff000, 0x1000 },     { 11, 0x4000000, 0x4000000 },
  { 11, 0x9010000, 0x1000 },
};

// U-Boot on virt, 2 GiB. The image lies at 0xbdd79000.
std::vector<Desc> const uboot_map = {
  { 7, 0x40000000, 0x7dfd000 }, { 9, 0x47dfd000, 0x206000 }, { 7, 0x48003000, 0x75d76000 },
  { 1, 0xbdd79000, 0x24000 },   { 4, 0xbdd9d000, 0x8000 },   { 6, 0xbdda5000, 0x2000 },
  { 4, 0xbdda7000, 0x1000 },    { 6, 0xbdda8000, 0x2000 },   { 4, 0xbddaa000, 0x1000 },
  { 6, 0xbddab000, 0x4000 },    { 4, 0xbddaf000, 0x7000 },   { 3, 0xbddb6000, 0x213a000 },
  { 5, 0xbfef0000, 0x10000 },   { 3, 0xbff00000, 0x100000 },
};

// Boot-services and loader memory counts as RAM and yet gets a region, so it stays reserved while
// the firmware still runs. Conventional memory is RAM without a region, hence its null name. Types
// outside the known range, such as 15 or a vendor's, fall back to reserved.
TEST(BoardQemuVirt, UseOfEachFirmwareMemoryType)
{
  struct Case { uint32_t efi_type; bool ram; char const *name; int type, sub; };
  std::vector<Case> cases = {
    { 0, false, ".efi_reserved", Arch, 4 },   // reserved
    { 1, true, ".efi_boot", Boot, 0 },        // loader code
    { 2, true, ".efi_boot", Boot, 0 },        // loader data
    { 3, true, ".efi_boot", Boot, 0 },        // boot-services code
    { 4, true, ".efi_boot", Boot, 0 },        // boot-services data
    { 5, false, ".efi_runtime", Arch, 1 },    // run-time services code
    { 6, false, ".efi_runtime", Arch, 1 },    // run-time services data
    { 7, true, nullptr, Ram, 0 },             // conventional
    { 8, false, ".efi_reserved", Arch, 4 },   // unusable
    { 9, false, ".efi_acpi", Arch, 2 },       // ACPI tables
    { 10, false, ".efi_acpi", Arch, 2 },      // ACPI NVS
    { 11, false, ".efi_mmio", Arch, 3 },      // MMIO
    { 12, false, ".efi_mmio", Arch, 3 },      // MMIO port space
    { 13, false, ".efi_reserved", Arch, 4 },  // PAL code
    { 14, false, ".efi_reserved", Arch, 4 },  // persistent
    { 15, false, ".efi_reserved", Arch, 4 },  // (later firmwares' types)
    { 0x80000001, false, ".efi_reserved", Arch, 4 },  // vendor type
  };
  for (auto const &c : cases)
    {
      Firmware_memory::Use u = Firmware_memory::use_of(c.efi_type);
      EXPECT_EQ(u.ram, c.ram) << c.efi_type;
      // This comparison accepts two null pointers as equal, which the conventional-memory case
      // relies on.
      EXPECT_STREQ(u.name, c.name) << c.efi_type;
      EXPECT_EQ(u.type, c.type) << c.efi_type;
      EXPECT_EQ(u.sub_type, c.sub) << c.efi_type;
    }
}

TEST(BoardQemuVirt, Edk2MapGivesRamAndFirmwareRegions)
{
  Console_capture c;
  Firmware fw;
  fw.map.set(edk2_map);
  init_region_lists(~0ULL);
  Board b;
  b.image_begin = 0xbc40c000;
  b.image_end = 0xbc42f123;   // (not page-aligned: the image's last page is left out too)

  b.setup_memory_map();
  EXPECT_EQ(c.text(), "  Firmware memory map: 28 descriptors\n");
  // Adjacent RAM descriptors are joined whatever their type. The first range runs through
  // conventional, boot-services and loader memory up to 0xbc430000, where the ACPI tables
  // interrupt it. Run-time services memory makes the other two gaps.
  std::vector<Entry> want_ram = {
    { 0x40000000, 0xbc42ffff, ".ram", Ram, 0 },   // includes the loader's image
    { 0xbc730000, 0xbfbfffff, ".ram", Ram, 0 },
    { 0xbffe0000, 0xbfffffff, ".ram", Ram, 0 },
  };
  EXPECT_EQ(entries(ram), want_ram);
  EXPECT_EQ(fw.map.last_room, 16384u);
  // the map was read into a block of the firmware's pool, which went back to it
  using Pool_call = std::pair<EFI_MEMORY_TYPE, UINTN>;
  EXPECT_EQ(pool_calls, (std::vector<Pool_call>{ { EfiLoaderData, 16384 } }));
  EXPECT_TRUE(pool_blocks.empty());

  c.clear();
  b.init_regions();
  EXPECT_EQ(c.text(), "");
  // The loader's descriptor at 0xbc40c000 is missing here: the image end 0xbc42f123 rounds up to
  // 0xbc430000, exactly where the descriptor ends, so no remainder is left. Conventional memory
  // leaves no entry either.
  std::vector<Entry> want_regions = {
    { 0x04000000, 0x07ffffff, ".efi_mmio", Arch, 3 },
    { 0x09010000, 0x09010fff, ".efi_mmio", Arch, 3 },
    { 0x44000000, 0x4401ffff, ".efi_boot", Boot, 0 },
    { 0x4771a000, 0x47ffffff, ".efi_boot", Boot, 0 },   // boot-services code and data joined
    { 0xbc430000, 0xbc43ffff, ".efi_acpi", Arch, 2 },
    { 0xbc440000, 0xbc72ffff, ".efi_runtime", Arch, 1 }, // run-time code and data joined
    { 0xbe71e000, 0xbe72dfff, ".efi_boot", Boot, 0 },
    { 0xbe72f000, 0xbf623fff, ".efi_boot", Boot, 0 },
    { 0xbf80a000, 0xbfbfffff, ".efi_boot", Boot, 0 },
    { 0xbfc00000, 0xbffdffff, ".efi_runtime", Arch, 1 },
    { 0xbffff000, 0xbfffffff, ".efi_boot", Boot, 0 },
  };
  EXPECT_EQ(entries(regions), want_regions);
  // Each of the two calls reads the map afresh and keeps no buffer in between, so the regions
  // reflect the map as it is at the second call.
  EXPECT_EQ(fw.map.calls, 2);
  EXPECT_EQ(pool_calls.size(), 2u);
  EXPECT_TRUE(pool_blocks.empty());

  // the startup sequence's own entry for the loader fits in
  regions.add(Region(0xbc40c000, 0xbc42efff, ".bootstrap", Region::Boot), false);
  // The eleven regions above plus the loader's own, which lies in the gap left for the image.
  EXPECT_EQ(regions.count(), 12u);
}

TEST(BoardQemuVirt, UbootMapInDescendingOrder)
{
  Console_capture c;
  Firmware fw;
  std::vector<Desc> reversed(uboot_map.rbegin(), uboot_map.rend());
  // Here the descriptor size equals the standard 40 bytes, with no padding between entries. The
  // descending order means that a range has to be joined to a neighbour above it as well as below
  // it, and that the lists must still come out in ascending order.
  fw.map.set(reversed, 40);
  init_region_lists(~0ULL);
  Board b;
  b.image_begin = 0xbdd79000;
  b.image_end = 0xbdd9d000;

  b.setup_memory_map();
  EXPECT_EQ(c.text(), "  Firmware memory map: 14 descriptors\n");
  // The second range shows the joining: 0x48003000 + 0x75d76000 = 0xbdd79000 is where the image
  // begins, which ends at 0xbdd9d000 where boot data follows, up to the run-time page at
  // 0xbdda5000.
  std::vector<Entry> want_ram = {
    { 0x40000000, 0x47dfcfff, ".ram", Ram, 0 },
    { 0x48003000, 0xbdda4fff, ".ram", Ram, 0 },
    { 0xbdda7000, 0xbdda7fff, ".ram", Ram, 0 },
    { 0xbddaa000, 0xbddaafff, ".ram", Ram, 0 },
    { 0xbddaf000, 0xbfeeffff, ".ram", Ram, 0 },
    { 0xbff00000, 0xbfffffff, ".ram", Ram, 0 },
  };
  EXPECT_EQ(entries(ram), want_ram);

  b.init_regions();
  std::vector<Entry> want_regions = {
    { 0x47dfd000, 0x48002fff, ".efi_acpi", Arch, 2 },
    { 0xbdd9d000, 0xbdda4fff, ".efi_boot", Boot, 0 },
    { 0xbdda5000, 0xbdda6fff, ".efi_runtime", Arch, 1 },
    { 0xbdda7000, 0xbdda7fff, ".efi_boot", Boot, 0 },
    { 0xbdda8000, 0xbdda9fff, ".efi_runtime", Arch, 1 },
    { 0xbddaa000, 0xbddaafff, ".efi_boot", Boot, 0 },
    { 0xbddab000, 0xbddaefff, ".efi_runtime", Arch, 1 },
    { 0xbddaf000, 0xbfeeffff, ".efi_boot", Boot, 0 },    // U-Boot itself, its stack, heap
    { 0xbfef0000, 0xbfefffff, ".efi_runtime", Arch, 1 },
    { 0xbff00000, 0xbfffffff, ".efi_boot", Boot, 0 },
  };
  EXPECT_EQ(entries(regions), want_regions);
}

TEST(BoardQemuVirt, ImageLeftOutOfTheFirmwareRegions)
{
  struct Case
  {
    char const *what;
    std::vector<Desc> map;
    uint64_t image_begin, image_end;
    std::vector<Entry> want;
  };
  // In the first case the image end 0x50008800 rounds up to 0x50009000, so one descriptor leaves a
  // piece on either side of the image. In the last case the ranges 0x50000000-0x50003fff and
  // 0x50002000-0x50005fff overlap, the one at 0x50006000 touches them, and all three become one
  // region. The descriptor of zero pages adds nothing.
  std::vector<Case> cases = {
    { "allocation with slack on both sides",
      { { 1, 0x50000000, 0x10000 } }, 0x50002000, 0x50008800,
      { { 0x50000000, 0x50001fff, ".efi_boot", Boot, 0 },
        { 0x50009000, 0x5000ffff, ".efi_boot", Boot, 0 } } },
    { "image at the start of loader data that joins boot-services data",
      { { 2, 0x50000000, 0x4000 }, { 4, 0x50004000, 0x4000 } }, 0x50000000, 0x50003000,
      { { 0x50003000, 0x50007fff, ".efi_boot", Boot, 0 } } },
    { "image elsewhere (no firmware range touched)",
      { { 4, 0x50000000, 0x4000 } }, 0x60000000, 0x60010000,
      { { 0x50000000, 0x50003fff, ".efi_boot", Boot, 0 } } },
    { "image over two firmware ranges of different use",
      { { 1, 0x50000000, 0x4000 }, { 5, 0x50004000, 0x4000 } }, 0x50003000, 0x50005000,
      { { 0x50000000, 0x50002fff, ".efi_boot", Boot, 0 },
        { 0x50005000, 0x50007fff, ".efi_runtime", Arch, 1 } } },
    { "overlapping and empty descriptors",
      { { 4, 0x50000000, 0x4000 }, { 4, 0x50002000, 0x4000 }, { 6, 0x50008000, 0 },
        { 3, 0x50006000, 0x1000 } }, 0, 0,
      { { 0x50000000, 0x50006fff, ".efi_boot", Boot, 0 } } },
  };
  for (auto const &k : cases)
    {
      Console_capture c;
      Firmware fw;
      fw.map.set(k.map);
      // The region lists are globals, so each case empties them before it fills them again.
      init_region_lists(~0ULL);
      Board b;
      b.image_begin = k.image_begin;
      b.image_end = k.image_end;
      b.init_regions();
      EXPECT_EQ(entries(regions), k.want) << k.what;
    }
}

// RAM that "-mem=" gives over the console UART: its register page is reserved (Arch, MMIO),
// with a warning, beside the firmware's own MMIO ranges.
TEST(BoardQemuVirt, UartInMemOptionRamIsReserved)
{
  struct Case
  {
    char const *what;
    uint64_t ram_begin, ram_end;
    bool reserved;
  };
  // The ends are inclusive. The second and third cases pin the boundary: RAM that is just the
  // register page is caught, RAM that starts one byte behind it is not.
  std::vector<Case> const cases = {
    { "the low 2 GiB", 0, 0x7fffffff, true },
    { "the UART's page", 0x09000000, 0x09000fff, true },
    { "the byte behind it on", 0x09001000, 0x3fffffff, false },
    { "RAM from 1 GiB", 0x40000000, 0xbfffffff, false },
  };
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.what);
      Console_capture c;
      Firmware fw;
      fw.map.set({ { 11, 0x9010000, 0x1000 }, { 7, 0x40000000, 0x1000000 } });
      init_region_lists(~0ULL);
      // The RAM entry is added directly and setup_memory_map() is not called, so the list holds
      // only the range under test when init_regions() compares it with the UART page.
      ram.add(Region(k.ram_begin, k.ram_end, ".ram", Region::Ram), false);
      Board b;
      b.init_regions();
      std::vector<Entry> want = { { 0x9010000, 0x9010fff, ".efi_mmio", Arch, 3 } };
      // Inserted in front because the region list is sorted by address and 0x9000000 lies below
      // the firmware's MMIO page.
      if (k.reserved)
        want.insert(want.begin(), { 0x9000000, 0x9000fff, ".uart", Arch, 3 });
      EXPECT_EQ(entries(regions), want);
      EXPECT_EQ(c.text(), k.reserved ? "  WARNING: -mem= RAM covers the uart registers "
                                       "9000000-9000fff: reserved\n" : "");
    }
}

TEST(BoardQemuVirt, RamListLimits)
{
  // "-maxmem=" keeps the lowest RAM; later ranges are dropped with the list's message
  Console_capture c;
  Firmware fw;
  fw.map.set({ { 7, 0x40000000, 0x1000000 }, { 5, 0x41000000, 0x1000 }, { 7, 0x41001000, 0x1000000 } });
  // The limit is 24 MB. The first range uses 16 MB, which leaves 8 MB of the second: 0x41001000 +
  // 0x800000 - 1 = 0x41800fff. The run-time page between them keeps the ranges apart and does not
  // count towards the limit.
  init_region_lists(0x1800000);
  Board b;
  b.setup_memory_map();
  std::vector<Entry> want = {
    { 0x40000000, 0x40ffffff, ".ram", Ram, 0 },
    { 0x41001000, 0x41800fff, ".ram", Ram, 0 },
  };
  EXPECT_EQ(entries(ram), want);
  EXPECT_EQ(c.text(), "  Firmware memory map: 3 descriptors\n"
                      "  Limiting 'RAM' region   [ 41001000,  42000fff] {  1000000} to "
                      "  [ 41001000,  41800fff] {   800000} due to 24 MB size limit\n");
}

TEST(BoardQemuVirt, MemoryMapFailuresStopTheBoot)
{
  std::string const prompt = "\n\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n";
  struct Case
  {
    char const *what;
    int descs;
    unsigned long dsize;
    EFI_STATUS status;
    std::string text;
    int calls;
    EFI_STATUS pool = EFI_SUCCESS;
    unsigned growth = 0;
  };
  // In the first case the map grows before each reading. The first needs 500 * 48 = 24000 bytes,
  // more than 16384, so 25024 are allocated. The second needs 28800, so 29824 are allocated. The
  // third needs 700 * 48 = 33600, and the loader gives up. In the third case the firmware itself
  // reports success, so the error status comes from the loader's own check of the descriptor size.
  std::vector<Case> cases = {
    // 400 descriptors, and 100 more at every reading: the third buffer is too small too
    { "map that outgrows every buffer", 400, 48, EFI_SUCCESS,
      "Firmware memory map too large: 33600 bytes, room for 29824", 3, EFI_SUCCESS, 100 },
    { "firmware error", 3, 48, EFI_DEVICE_ERROR,
      "Cannot read the firmware memory map (status 8000000000000007)", 1 },
    { "descriptors smaller than the standard one", 3, 32, EFI_SUCCESS,
      "Cannot read the firmware memory map (status 8000000000000019)", 1 },
    { "no pool memory for the map", 3, 48, EFI_SUCCESS,
      "Cannot allocate 16384 bytes for the firmware memory map (status 8000000000000009)", 0,
      EFI_OUT_OF_RESOURCES },
  };
  // Both methods read the map and must stop in the same way, so each failure is run through each
  // of them on fresh lists.
  for (auto const &k : cases)
    for (bool in_setup : { true, false })
      {
        SCOPED_TRACE(k.what);
        Console_capture c;
        Firmware fw;
        fw.map.set(std::vector<Desc>(k.descs, Desc{ 7, 0x40000000, 0x1000 }), k.dsize);
        fw.map.status = k.status;
        fw.map.growth = k.growth;
        pool_status = k.pool;
        init_region_lists(~0ULL);
        Board b;
        if (in_setup)
          EXPECT_THROW(b.setup_memory_map(), Rebooted);
        else
          EXPECT_THROW(b.init_regions(), Rebooted);
        EXPECT_EQ(c.text(), k.text + prompt);
        // Nothing may reach either list before the whole map has been read successfully.
        EXPECT_EQ(ram.count() + regions.count(), 0u);
        EXPECT_EQ(fw.map.calls, k.calls);
      }
}

// A map larger than the first buffer is read again into a buffer of the size the firmware
// says it needs, and some room more: allocating that buffer may add descriptors.
TEST(BoardQemuVirt, LargeMapReadAgainInALargerBuffer)
{
  for (unsigned growth : { 0u, 20u })
    {
      SCOPED_TRACE(growth);
      Console_capture c;
      Firmware fw;
      // The 400 equal descriptors collapse into a single page of RAM. The one appended after them
      // lies on a separate page, so its presence in the results shows that the map was walked past
      // the part that would have fitted the first buffer.
      std::vector<Desc> descs(400, Desc{ 7, 0x40000000, 0x1000 });
      descs.push_back({ 4, 0x40002000, 0x1000 });
      fw.map.set(descs, 48);
      fw.map.growth = growth;
      init_region_lists(~0ULL);
      Board b;
      b.setup_memory_map();
      b.init_regions();
      // The count printed is that of the second, successful reading, by which time the map has
      // grown twice: 401 + 2 * 20 = 441.
      EXPECT_EQ(c.text(), "  Firmware memory map: " + std::to_string(401 + growth * 2)
                            + " descriptors\n");
      EXPECT_EQ(entries(ram), (std::vector<Entry>{ { 0x40000000, 0x40000fff, ".ram", Ram, 0 },
                                                   { 0x40002000, 0x40002fff, ".ram", Ram, 0 } }));
      EXPECT_EQ(entries(regions),
                (std::vector<Entry>{ { 0x40002000, 0x40002fff, ".efi_boot", Boot, 0 } }));
      // The bytes the firmware asks for at the first reading, growth included: 421 * 48 = 20208
      // with a growth of 20. The spare 1024 bytes hold 21 more descriptors, so the 20 added before
      // the second reading still fit. init_regions() starts again at 16384 and meets a map that
      // has grown by two more steps when it learns the size.
      unsigned long const first = 401 * 48 + growth * 48;
      EXPECT_EQ(fw.map.rooms, (std::vector<unsigned long>{ 16384, first + 1024, 16384,
                                                           first + 2 * growth * 48 + 1024 }));
      std::vector<UINTN> sizes;
      for (auto const &[type, size] : pool_calls)
        {
          EXPECT_EQ(type, EfiLoaderData);
          sizes.push_back(size);
        }
      EXPECT_EQ(sizes, (std::vector<UINTN>{ 16384, first + 1024, 16384,
                                            first + 2 * growth * 48 + 1024 }));
    }
}

TEST(BoardQemuVirt, BadDescriptorStopsTheBoot)
{
  std::string const prompt = "\n\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n";
  struct Case { Desc d; std::string text; };
  // The first descriptor does not start on a page boundary. In the second, 0xfffffffffffff000 +
  // 0x2000 wraps round to 0x1000, so the range would end below its start.
  std::vector<Case> cases = {
    { { 7, 0x40000800, 0x1000 }, "Firmware memory map: bad descriptor at 40000800, 1 pages" },
    { { 7, 0xfffffffffffff000, 0x2000 },
      "Firmware memory map: bad descriptor at fffffffffffff000, 2 pages" },
  };
  for (auto const &k : cases)
    {
      Console_capture c;
      Firmware fw;
      fw.map.set({ k.d });
      init_region_lists(~0ULL);
      Board b;
      EXPECT_THROW(b.init_regions(), Rebooted);
      EXPECT_EQ(c.text(), k.text + prompt);
    }

  // the last page of the address space is a valid descriptor
  Console_capture c;
  Firmware fw;
  // One page here ends exactly at 2^64. The exclusive end wraps to 0, but the inclusive end
  // 0xffffffffffffffff is representable, so the overflow check must let it through. The reserved
  // type makes it a region, where the test can see it.
  fw.map.set({ { 0, 0xfffffffffffff000, 0x1000 } });
  init_region_lists(~0ULL);
  Board b;
  EXPECT_NO_THROW(b.init_regions());
  ASSERT_EQ(regions.count(), 1u);
  EXPECT_EQ(regions.begin()->begin(), 0xfffffffffffff000u);
}

TEST(BoardQemuVirt, KernelUartConfig)
{
  memset(&kernel_uart_config, 0, sizeof(kernel_uart_config));
  uint32_t const flags = loader_kernel_option_flags;
  // A flag that is already set must survive: the board adds 0x700000 to it, which gives 0x700004.
  loader_kernel_option_flags = 0x4;
  Board().fill_kernel_uart_config();
  // The bytes are little-endian, for example 00 36 6e 01 is 0x016e3600 = 24000000. The address
  // begins at offset 20 and the block has no padding, so a change in the structure's layout fails
  // here as well as a wrong value.
  unsigned char const want[28] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    0x00, 0x36, 0x6e, 0x01,          // 24 000 000 Hz
    0x00, 0xc2, 0x01, 0x00,          // 115200 baud
    0x21, 0x00,                      // interrupt 33
    0x00, 0x02,                      // flags, access type
    0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00,   // 0x09000000
  };
  EXPECT_EQ(memcmp(&kernel_uart_config, want, sizeof(want)), 0);
  EXPECT_EQ(loader_kernel_option_flags, 0x700004u);
  loader_kernel_option_flags = flags;
}

TEST(BoardQemuVirt, RebootUsesTheFirmwaresResetService)
{
  Firmware fw;
  Board b;
  // The reset service only records its arguments here, so reboot() returns and the call can be
  // examined.
  b.reboot();
  ASSERT_EQ(reset_calls.size(), 1u);
  EXPECT_EQ(reset_calls[0].type, EfiResetCold);
  EXPECT_EQ(reset_calls[0].status, EFI_SUCCESS);
  EXPECT_EQ(reset_calls[0].size, 0u);
  EXPECT_EQ(reset_calls[0].data, nullptr);
}

// What the loader left in the region list of an EDK2 boot of the sample, plus an entry that
// shares a page with the one before it.
void handed_over_regions()
{
  init_region_lists(~0ULL);
  regions.add(Region(0x04000000, 0x07ffffff, ".efi_mmio", Region::Arch, 3), false);
  regions.add(Region(0x40000000, 0x4000972b, "kernel-reloc.elf", Region::Kern), true);
  regions.add(Region(0x4000a000, 0x4000c16f, "mempgr-pie.elf", Region::Mempgr, 0, true), true);
  regions.add(Region(0x4000d000, 0x4000fe6b, "roottask-pie.elf", Region::Root, 7, true), true);
  regions.add(Region(0x40010000, 0x40010fff, ".mbi_rt", Region::Root, 7), false);
  regions.add(Region(0x4002d000, 0x40041002, ".Module", Region::Root, 7), false);
  regions.add(Region(0x40041100, 0x40042fff, ".info", Region::Info), false);
  regions.add(Region(0x44000000, 0x4401ffff, ".efi_boot", Region::Boot), false);
  regions.add(Region(0xbc3fe028, 0xbc3fe527, ".modinfo", Region::Boot), false);
  regions.add(Region(0xbc440000, 0xbc72ffff, ".efi_runtime", Region::Arch, 1), false);
}

// The ranges are widened to whole pages and claimed in address order. The kernel's
// 0x40000000-0x4000972b takes 10 pages, and the modules' 0x4002d000-0x40041002 takes 21. The info
// region begins at 0x40041100 in a page already claimed, so only 0x40042000 remains for it. Boot
// and Arch entries are skipped.
TEST(BoardQemuVirt, HandedOverMemoryIsTakenFromTheFirmware)
{
  Console_capture c;
  Firmware fw;
  handed_over_regions();
  Platform_efi::claim_handed_over_memory();
  std::vector<std::tuple<uint64_t, UINTN>> want = {
    { 0x40000000, 10 }, { 0x4000a000, 3 }, { 0x4000d000, 3 }, { 0x40010000, 1 },
    { 0x4002d000, 21 }, { 0x40042000, 1 },   // (its first page went with the modules)
  };
  std::vector<std::tuple<uint64_t, UINTN>> got;
  for (auto const &a : alloc_calls)
    {
      // The kernel's memory is wanted at fixed addresses, so a block anywhere else would be of no
      // use.
      EXPECT_EQ(a.how, AllocateAddress);
      EXPECT_EQ(a.type, EfiLoaderCode);
      got.emplace_back(a.addr, a.pages);
    }
  EXPECT_EQ(got, want);
  EXPECT_EQ(c.text(), "");
}

TEST(BoardQemuVirt, RefusedPagesAreReportedAndTheBootGoesOn)
{
  Console_capture c;
  Firmware fw;
  handed_over_regions();
  // Only the second request is refused, the three pages at 0x4000a000. All six are still made, so
  // one refusal neither ends the loop nor stops the boot.
  alloc_results = { EFI_SUCCESS, EFI_NOT_FOUND };
  Platform_efi::claim_handed_over_memory();
  EXPECT_EQ(alloc_calls.size(), 6u);
  EXPECT_EQ(c.text(), "  WARNING: firmware did not hand over 4000a000-4000cfff (status 800000000000000e)\n");
}

// The kernel entry is called through a bare address and takes no arguments, so what it sees goes
// into globals. Taking the counts at entry proves that the claims, the watchdog call and the
// network stop came before the jump, which the totals afterwards could not show.
bool kernel_entered;
unsigned claims_at_entry, watchdog_calls_at_entry;
UINT32 nic_state_at_entry;   // of card 0 (EfiSimpleNetworkMaxState: none)
uint64_t daif_at_entry;
void fake_kernel()
{
  kernel_entered = true;
  daif_at_entry = host_daif;
  claims_at_entry = alloc_calls.size();
  watchdog_calls_at_entry = watchdog_calls.size();
  nic_state_at_entry = fake_nics.empty() ? UINT32(EfiSimpleNetworkMaxState) : fake_nics[0]->mode.State;
}

TEST(BoardQemuVirt, BootKernelClaimsStopsTheWatchdogAndTheNetworkMasksInterruptsThenCallsTheEntry)
{
  Console_capture c;
  Firmware fw;
  handed_over_regions();
  add_fake_nic(EfiSimpleNetworkInitialized);
  Board b;
  // Cleared first, because the exception alone does not prove that the entry was reached: a panic
  // before the jump would throw it too.
  kernel_entered = false;
  host_daif = 0;   // EDK2 starts the loader with IRQs unmasked
  EXPECT_THROW(b.boot_kernel(reinterpret_cast<unsigned long>(&fake_kernel)), Rebooted);
  EXPECT_TRUE(kernel_entered);
  EXPECT_EQ(daif_at_entry, 0xc0u);   // IRQ and FIQ masked, D and A as they were
  host_daif = 0;
  EXPECT_EQ(claims_at_entry, 6u);
  EXPECT_EQ(nic_state_at_entry, UINT32(EfiSimpleNetworkStopped));
  EXPECT_EQ(nic_calls, (std::vector<std::string>{ "shutdown 0", "stop 0" }));
  EXPECT_EQ(watchdog_calls_at_entry, 1u);
  ASSERT_EQ(watchdog_calls.size(), 1u);
  // A timeout of zero switches the watchdog off. Left running, it would reset the machine some
  // time after the kernel had taken over.
  EXPECT_EQ(watchdog_calls[0], std::make_tuple(UINTN(0), UINT64(0), UINTN(0), (CHAR16 *)nullptr));
  EXPECT_TRUE(stop_record.exited);
  EXPECT_EQ(stop_record.exit_code, -100);   // the kernel returned
}

// Every network card the firmware has is shut down and stopped as far as its state asks, each
// once, whatever it answers; the handle list goes back to the pool.
TEST(EfiStopNetwork, EachCardShutDownAndStoppedAsItsStateAsks)
{
  struct Case
  {
    char const *what;
    EFI_SIMPLE_NETWORK_STATE state;
    EFI_STATUS shutdown_status;
    std::vector<std::string> calls;   // of card 1 (cards 0 and 2 are initialised and behave)
    EFI_SIMPLE_NETWORK_STATE after;
  };
  // An initialised card needs Shutdown to get back to started, and then Stop to reach stopped. A
  // started one needs only Stop, and a stopped one gets no call. When Shutdown fails the card
  // stays initialised.
  std::vector<Case> const cases = {
    { "initialised", EfiSimpleNetworkInitialized, EFI_SUCCESS, { "shutdown 1", "stop 1" },
      EfiSimpleNetworkStopped },
    { "started", EfiSimpleNetworkStarted, EFI_SUCCESS, { "stop 1" }, EfiSimpleNetworkStopped },
    { "stopped", EfiSimpleNetworkStopped, EFI_SUCCESS, {}, EfiSimpleNetworkStopped },
    // a failed Shutdown: Stop is still tried once (and refused), then the next card
    { "shutdown fails", EfiSimpleNetworkInitialized, EFI_DEVICE_ERROR, { "shutdown 1", "stop 1" },
      EfiSimpleNetworkInitialized },
  };
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.what);
      Firmware fw;
      add_fake_nic(EfiSimpleNetworkInitialized);
      // Only the middle card varies. The initialised neighbours on both sides show that whatever
      // it answers, the loop goes on to the card behind it.
      add_fake_nic(k.state)->shutdown_status = k.shutdown_status;
      add_fake_nic(EfiSimpleNetworkInitialized);
      efi_stop_network();
      std::vector<std::string> want = { "shutdown 0", "stop 0" };
      want.insert(want.end(), k.calls.begin(), k.calls.end());
      want.insert(want.end(), { "shutdown 2", "stop 2" });
      EXPECT_EQ(nic_calls, want);
      EXPECT_EQ(fake_nics[0]->mode.State, UINT32(EfiSimpleNetworkStopped));
      EXPECT_EQ(fake_nics[1]->mode.State, UINT32(k.after));
      EXPECT_EQ(fake_nics[2]->mode.State, UINT32(EfiSimpleNetworkStopped));
      EXPECT_EQ(pool_calls.size(), 1u);   // the handle list (given back: ~Firmware checks)
    }
}

TEST(EfiStopNetwork, NoCardNoCall)
{
  Firmware fw;
  efi_stop_network();
  EXPECT_TRUE(nic_calls.empty());
  // Without a card there is no handle list, so nothing is taken from the pool.
  EXPECT_TRUE(pool_calls.empty());
}

TEST(EfiMemoryMap, ReadsIntoTheCallersBuffer)
{
  Firmware fw;
  fw.map.set({ { 7, 0x40000000, 0x2000 }, { 4, 0x40002000, 0x1000 } }, 48);
  alignas(8) unsigned char buf[200];
  Efi_memory_map m{};
  EXPECT_EQ(efi_memory_map(buf, sizeof(buf), &m), EFI_SUCCESS);
  EXPECT_EQ(fw.map.last_room, 200u);
  EXPECT_EQ(m.buffer, buf);
  // The field holds the bytes used, 2 * 48, and not the 200 offered. Entries are found by stepping
  // desc_size bytes, so at(1) reads at offset 48, where a step of the standard structure's size
  // would land in padding.
  EXPECT_EQ(m.size, 96u);
  EXPECT_EQ(m.desc_size, 48u);
  EXPECT_EQ(m.desc_version, 1u);
  EXPECT_EQ(m.key, 0x77u);
  ASSERT_EQ(m.count(), 2u);
  EXPECT_EQ(m.at(1)->Type, 4u);
  EXPECT_EQ(m.at(1)->PhysicalStart, 0x40002000u);
  EXPECT_EQ(m.at(1)->NumberOfPages, 1u);

  // too small a buffer: the status and the size needed
  EXPECT_EQ(efi_memory_map(buf, 95, &m), EFI_BUFFER_TOO_SMALL);
  // One byte short is enough to be refused, and the size field then carries the full need. The
  // loader's retry with a larger buffer depends on this value.
  EXPECT_EQ(m.size, 96u);
}

} // namespace
