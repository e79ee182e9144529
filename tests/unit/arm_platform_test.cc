// The AArch64 layer: the kernel's exception level from the KIP's feature strings, the CPU
// identification block, the EL2 check, and the interrupt masks at the kernel's entry.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ARCH-arm64/cpu.h"
#include "ARCH-arm64/platform.h"
#include "boot_modules/pe32.h"
#include "efi.h"
#include "elf_builder.h"
#include "fakes.h"
#include "init_kip.h"
#include "phys_mem.h"

using namespace elf_test;
using namespace std::string_literals;
using zq_test::Rebooted;

namespace {

// Runs the platform object of the console fixture against a kernel info page in mapped memory and
// an array that the loader code reads as its system registers. A test writes feature strings and
// register values, calls one platform method, then checks the page, the console text or the
// recorded stop. A panic and a returning kernel both surface as a Rebooted exception. The register
// array, the interrupt mask, the stop record and the image bounds are globals: the fixture
// restores the first, the tests set or restore the others themselves.
class Arm_platform : public ::testing::Test
{
protected:
  zq_test::Console_capture c;
  zq_test::Mapped_memory mem{ Mem_base, 0x2000 };
  zq_kernel_info_t *kip = reinterpret_cast<zq_kernel_info_t *>(Mem_base);
  uint64_t saved[static_cast<unsigned>(Sysreg::Count)];

  void SetUp() override
  {
    memcpy(saved, host_sysreg_values, sizeof(saved));
    // The 0xee fill marks bytes nobody has written, which lets the identification test tell an
    // untouched slot from a stored zero. It has to come before strings(), whose text lies in the
    // same page.
    memset(kip, 0xee, 0x1000);
    strings("Ostrel 1.0\0\0"s);
  }
  void TearDown() override { memcpy(host_sysreg_values, saved, sizeof(saved)); }

  void strings(std::string const &s)
  {
    // The offset field counts units of 16 bytes: 0x40 * 16 = 0x400, where the text goes. Nothing
    // is cleared first, so after a shorter list the tail of the previous one remains behind the
    // double NUL. The s suffix on the literals keeps their embedded NULs.
    kip->strings_offset = 0x40;
    memcpy(reinterpret_cast<char *>(kip) + 0x400, s.data(), s.size());
  }
  // Takes the raw register value, with the level in bits 3 and 2: 0x4 is EL1, 0x8 is EL2, 0xc is
  // EL3.
  static void current_el(uint64_t v) { host_sysreg_values[unsigned(Sysreg::Current_el)] = v; }
};

// Only a complete string equal to arm:hyp, after the version string and before the empty string
// that ends the list, makes an EL2 kernel. The near misses rule out prefix, suffix and substring
// matching.
TEST_F(Arm_platform, KernelTypeFromFeatureStrings)
{
  struct Case { char const *name; std::string strings; EL_Support type; } const cases[] = {
    { "hypervisor kernel", "Ostrel\0abiver:3\0armv6plus\0arm:hyp\0\0"s, EL_Support::EL2 },
    { "first feature", "Ostrel\0arm:hyp\0x\0\0"s, EL_Support::EL2 },
    { "no arm:hyp", "Ostrel\0abiver:3\0armv6plus\0\0"s, EL_Support::EL1 },
    { "longer string", "Ostrel\0arm:hypx\0\0"s, EL_Support::EL1 },
    { "string ending in it", "Ostrel\0xarm:hyp\0\0"s, EL_Support::EL1 },
    { "prefix only", "Ostrel\0arm:hy\0\0"s, EL_Support::EL1 },
    { "no features", "Ostrel\0\0"s, EL_Support::EL1 },
    { "version string is not a feature", "arm:hyp\0\0"s, EL_Support::EL1 },
    { "behind the end of the list", "Ostrel\0\0arm:hyp\0\0"s, EL_Support::EL1 },
  };
  EXPECT_EQ(c.platform.kernel_type, EL_Support::Unknown);
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.name);
      strings(k.strings);
      // Reset for each case, so a detection that stores nothing cannot pass on the previous case's
      // result.
      c.platform.kernel_type = EL_Support::Unknown;
      c.platform.detect_kernel_type(kip);
      EXPECT_EQ(c.platform.kernel_type, k.type);
    }
  // Pins the numeric values as well as the names, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<uint32_t>(EL_Support::EL2), 0u);
  EXPECT_EQ(static_cast<uint32_t>(EL_Support::EL1), 1u);
  EXPECT_EQ(static_cast<uint32_t>(EL_Support::Unknown), 2u);
}

TEST_F(Arm_platform, CpuIdentificationBlock)
{
  struct Slot { unsigned offset; Sysreg reg; } const slots[] = {
    { 0x1f8, Sysreg::Midr_el1 },         { 0x200, Sysreg::Mpidr_el1 },
    { 0x208, Sysreg::Revidr_el1 },       { 0x210, Sysreg::Id_pfr0_el1 },
    { 0x218, Sysreg::Id_pfr1_el1 },      { 0x228, Sysreg::Id_dfr0_el1 },
    { 0x230, Sysreg::Id_afr0_el1 },      { 0x238, Sysreg::Id_mmfr0_el1 },
    { 0x240, Sysreg::Id_mmfr1_el1 },     { 0x248, Sysreg::Id_mmfr2_el1 },
    { 0x250, Sysreg::Id_mmfr3_el1 },     { 0x258, Sysreg::Id_isar0_el1 },
    { 0x260, Sysreg::Id_isar1_el1 },     { 0x268, Sysreg::Id_isar2_el1 },
    { 0x270, Sysreg::Id_isar3_el1 },     { 0x278, Sysreg::Id_isar4_el1 },
    { 0x280, Sysreg::Id_isar5_el1 },     { 0x288, Sysreg::Id_isar6_el1 },
    { 0x2a8, Sysreg::Id_aa64dfr0_el1 },  { 0x2b0, Sysreg::Id_aa64dfr1_el1 },
    { 0x2b8, Sysreg::Id_aa64isar0_el1 }, { 0x2c0, Sysreg::Id_aa64isar1_el1 },
    { 0x2c8, Sysreg::Id_aa64isar2_el1 }, { 0x2d0, Sysreg::Id_aa64mmfr0_el1 },
    { 0x2d8, Sysreg::Id_aa64mmfr1_el1 }, { 0x2e8, Sysreg::Id_aa64pfr0_el1 },
    { 0x2f0, Sysreg::Id_aa64pfr1_el1 },
  };
  // Each register gets its own value: the index in the low bits, a repeated nonzero digit on top.
  // Index 16 gives 0x2222000000000010, so a swapped pair of slots shows up. None equals the 0xee
  // fill.
  for (unsigned i = 0; i < unsigned(Sysreg::Current_el); ++i)
    host_sysreg_values[i] = 0x1111000000000000ULL * (i % 15 + 1) + i;
  current_el(0x4);

  c.platform.setup_kernel_config(kip);
  EXPECT_EQ(c.platform.kernel_type, EL_Support::EL1);
  EXPECT_EQ(c.text(), "");

  uint8_t const *p = reinterpret_cast<uint8_t const *>(kip);
  auto word = [&](unsigned off) { uint64_t v; memcpy(&v, p + off, 8); return v; };
  for (auto const &s : slots)
    {
      SCOPED_TRACE(s.offset);
      EXPECT_EQ(word(s.offset), host_sysreg_values[unsigned(s.reg)]);
    }
  // The slots the loader leaves as the kernel image provides them, and the neighbours.
  for (unsigned off : { 0x1f0u, 0x220u, 0x290u, 0x298u, 0x2a0u, 0x2e0u, 0x2f8u })
    {
      SCOPED_TRACE(off);
      EXPECT_EQ(word(off), 0xeeeeeeeeeeeeeeeeULL);
    }
}

TEST_F(Arm_platform, El2Check)
{
  struct Case { char const *name; bool hyp; uint64_t current_el; bool fails; } const cases[] = {
    { "EL2 kernel, loader in EL1", true, 0x4, true },
    { "EL2 kernel, loader in EL2", true, 0x8, false },
    { "EL2 kernel, loader in EL3", true, 0xc, false },
    { "EL1 kernel, loader in EL1", false, 0x4, false },
    { "EL1 kernel, loader in EL2", false, 0x8, false },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.name);
      c.clear();
      strings(k.hyp ? "Ostrel\0arm:hyp\0\0"s : "Ostrel\0\0"s);
      current_el(k.current_el);
      if (k.fails)
        {
          EXPECT_THROW(c.platform.setup_kernel_config(kip), Rebooted);
          EXPECT_EQ(c.text(),
                    "Kernel requires EL2 (virtualization) but running in EL1.\n" + Prompt);
        }
      else
        {
          c.platform.setup_kernel_config(kip);
          EXPECT_EQ(c.text(), "");
        }
      // Checked after the panic too: the type is stored before the level check can stop the boot.
      EXPECT_EQ(c.platform.kernel_type, k.hyp ? EL_Support::EL2 : EL_Support::EL1);
    }
}

uint64_t daif_at_entry;
void record_daif() { daif_at_entry = host_daif; }

// The kernel starts with IRQ and FIQ masked (DAIF bits 7 and 6), whatever the firmware left;
// debug and SError masks (bits 9 and 8) stay as they were.
TEST_F(Arm_platform, KernelIsEnteredWithIrqAndFiqMasked)
{
  // The expected value is before | 0xc0, for example 0x300 | 0xc0 = 0x3c0.
  struct Case { uint64_t before, at_entry; } const cases[] = {
    { 0x000, 0x0c0 }, { 0x080, 0x0c0 }, { 0x040, 0x0c0 }, { 0x300, 0x3c0 }, { 0x3c0, 0x3c0 },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.before);
      host_daif = k.before;
      // A value no case expects, so a kernel function that was never called fails the comparison.
      daif_at_entry = ~0ULL;
      stop_record = {};
      EXPECT_THROW(c.platform.boot_kernel(reinterpret_cast<unsigned long>(&record_daif)),
                   Rebooted);   // the kernel returned: the loader's exit path
      EXPECT_EQ(daif_at_entry, k.at_entry);
      EXPECT_TRUE(stop_record.exited);
      EXPECT_EQ(stop_record.exit_code, -100);
    }
  host_daif = 0;
}

} // namespace

// The loaded image's end: its PE/COFF header read at the image's own address (the link symbol,
// the address the code runs at), never through the physical-memory seam, where the same number
// may stand for other memory (a host boot's RAM windows lie anywhere in the host).
TEST_F(Arm_platform, LoadedImageEndReadsTheImagesOwnHeader)
{
  alignas(4096) static uint8_t image[0x6000], elsewhere[0x1000];
  auto header = [](uint8_t *p, uint32_t size_of_image) {
    memset(p, 0, 0x200);
    uint64_t const pe = 0x40, opt = pe + pe32::opt;
    p[0] = 'M', p[1] = 'Z', p[pe32::lfanew] = pe;
    memcpy(p + pe, "PE\0\0", 4);
    memcpy(p + opt, &pe32::opt_magic, 2);
    memcpy(p + opt + pe32::opt_size_of_image, &size_of_image, 4);
  };
  // The two sizes differ so that the result tells which header was read: 0x5000 from the image,
  // 0x9000 from the other memory.
  header(image, 0x5000);
  header(elsewhere, 0x9000);
  uint64_t const own = reinterpret_cast<uint64_t>(image);
  uint64_t const saved_start = host_image_start, saved_end = host_image_end;
  host_image_start = own;
  host_image_end = own + 0x1000;   // the loader's own data end in front of the image's
  ASSERT_TRUE(phys_map(0x40000000, image, sizeof image));
  ASSERT_TRUE(phys_map(own, elsewhere, sizeof elsewhere));   // physical own: other memory
  EXPECT_EQ(loaded_image_size(own), 0x5000u);
  // The image is mapped at physical 0x40000000, so its end is 0x40000000 + 0x5000. Using the
  // linked end would give 0x40001000, and the other header 0x40009000.
  EXPECT_EQ(c.platform.loaded_image_end(), 0x40005000u);
  phys_unmap(image);
  phys_unmap(elsewhere);
  host_image_start = saved_start;
  host_image_end = saved_end;
}
