// Whole boots of the sample system on the host build: `startup` from its first message to the
// kernel entry, on images that the image tool built from the target loader and the sample
// files, over RAM mapped at fixed addresses. Each boot's console is compared byte for byte with
// the messages the boot has to print, and what it hands to the kernel (regions, RAM, KIP,
// options record, module information record, loaded images, moved modules) is checked; both
// come from the whole-boot expectation model of the test support (boot_model.h), which the
// QEMU boots of tests/qemu compare against too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "ARCH-arm64/cpu.h"
#include "boot_harness.h"
#include "boot_model.h"
#include "fakes.h"

using namespace zq_test;

namespace {

// RAM of the host boots. The low bank holds the link addresses of the pager (0x800000) and the
// root task (0xc00000), which have no dynamic section and load only there, and the lowest 2 MiB
// boundary of RAM, where the relocatable kernel (linked at 4 GiB, outside RAM) is placed. The
// high bank holds the image and, from its first byte (the lowest RAM at or above the module
// address 0x1100000), the module area. Page 0, where the board's RAM starts, cannot be mapped
// by a host process; the RAM options give the banks instead.
constexpr Ram_bank Low{ 0x200000, 14ull << 20 }, High{ 0x60000000, 64ull << 20 };
constexpr uint64_t Image_addr = 0x62000000;
constexpr char Ram_options[] = " -mem=14M@0x200000 -mem=64M@0x60000000";
constexpr uint64_t Page = 4096;
constexpr int Ram_fill = 0xe5;   // what RAM holds before the boot
constexpr uint32_t Board_flags = 0x700000;

uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// The banner's build line is fixed at build time; its form is checked and it is replaced by
// the model's Model_build_line for the comparison.
std::string normalise_build_line(std::string const &t)
{
  std::string const compiler = std::regex_replace(ZQ_COMPILER_VERSION, std::regex(R"([.^$|()\\[\]{}*+?])"),
                                                  R"(\$&)");
  std::regex const line("\nZq Bootstrapper\n  Build: #[0-9]+ [^,\n]+, " + compiler + "\n");
  return std::regex_replace(t, line, "\nZq Bootstrapper\n" + Model_build_line + "\n",
                            std::regex_constants::format_first_only);
}

struct Case
{
  char const *name;
  char const *options = "";            // loader options behind the module address
  uint64_t mod_addr = 0x1100000;       // -modaddr
  int maxmem = -1;                     // -maxmem= (MiB)
  char const *kernel = "kernel-reloc.elf";  // null: no kernel module
  bool roottask = true;
  bool ram_options = true;             // RAM from -mem=; else the board's RAM scan
  unsigned el = 1;                     // the loader's exception level
  std::deque<int> keys = {};
  bool noserial = false, wait = false;
  int preset = -1;                     // -presetmem= value
  // The kernel's options record carries 0xa5 bytes in the platform word.
  bool dirty_platform_word = false;
  bool verify = false;                 // -verify given
  int flip_module = -1;                // a data byte of this module changed after the build
  // What the firmware still uses in the scanned RAM, as the board enters it from the firmware's
  // memory map (given to the board as boot-services data, run-time data, ACPI, MMIO or reserved
  // memory by type and sub-type).
  std::vector<Region_entry> firmware = {};
};

void PrintTo(Case const &c, std::ostream *os) { *os << c.name; }

std::string manifest(Case const &c)
{
  std::string m = strf("cmdline bootstrap -modaddr 0x%08lx", c.mod_addr)
                  + (c.ram_options ? Ram_options : "")
                  + (c.maxmem >= 0 ? strf(" -maxmem=%d", c.maxmem) : "") + c.options + "\n";
  if (c.kernel)
    m += std::string("kernel ") + c.kernel + " -utest_opts=abc\n"
         + (std::strcmp(c.kernel, "kernel-reloc.elf") == 0 ? "  attr reloc y\n" : "");
  m += "mempgr mempgr.elf\n";
  if (c.roottask)
    m += "roottask roottask.elf\n";
  return m + "module data-a.bin\nmodule data-b.bin\nmodule data-c.bin\n";
}

Case const cases[] = {
  { .name = "sample" },
  { .name = "presetmem", .options = " -presetmem=0x1aa", .preset = 0xaa },
  { .name = "noserial", .options = " -noserial", .noserial = true },
  { .name = "noserial_wait", .options = " -noserial -wait", .noserial = true },
  { .name = "wait_key", .options = " -wait", .keys = { 'x' }, .wait = true },
  { .name = "maxmem_limits_the_ram_options", .maxmem = 70 },
  { .name = "module_area_above_the_image", .mod_addr = 0x63000000 },
  { .name = "no_roottask", .roottask = false },
  { .name = "no_kernel_ram_scan", .kernel = nullptr, .ram_options = false },
  { .name = "hyp_kernel_at_el1", .kernel = "kernel-hyp.elf", .el = 1 },
  { .name = "hyp_kernel_at_el2", .kernel = "kernel-hyp.elf", .el = 2 },
  { .name = "platform_word_cleared", .dirty_platform_word = true },
  { .name = "verify", .options = " -verify", .verify = true },
  { .name = "verify_without_roottask", .options = " -verify", .roottask = false, .verify = true },
  // index 4: data-b.bin
  { .name = "verify_stops_on_a_changed_module", .options = " -verify", .verify = true,
    .flip_module = 4 },
  { .name = "changed_module_boots_without_verify", .flip_module = 4 },
  // The RAM scan over a firmware that lives in RAM (as U-Boot does): its probes move off the
  // reserved first 2 MiB, every placement keeps out of both ranges (the lowest free RAM is the
  // low bank's start, the module area the high bank's), which reach the final report.
  { .name = "firmware_in_the_scanned_ram", .ram_options = false,
    .firmware = { { 0, 0x1fffff, ".efi_reserved", Region::Arch, 4, false },
                  { 0x1000000, 0x5fffffff, ".efi_boot", Region::Boot, 0, false } } },
};

uint8_t const *bytes(uint64_t addr) { return reinterpret_cast<uint8_t const *>(addr); }

// Whether [addr, addr + n) holds only the byte value.
bool all_bytes(uint64_t addr, uint64_t n, uint8_t value)
{
  return std::all_of(bytes(addr), bytes(addr) + n, [value](uint8_t b) { return b == value; });
}

// The kernel info page and the options record at the kernel entry.
void check_kernel_interface(Case const &c, Boot_model const &m, Boot_result const &r)
{
  ASSERT_EQ(reinterpret_cast<uint64_t>(r.kip), m.kip);
  ASSERT_EQ(reinterpret_cast<uint64_t>(r.options), m.options);
  zq_kernel_info_t const &kip = *r.kip;
  EXPECT_EQ(kip.mempgr_ip, m.mempgr_ip);
  EXPECT_EQ(kip.roottask_ip, m.roottask_ip);
  EXPECT_EQ(kip.mbi_address, m.mbi);
  EXPECT_EQ(std::memcmp(kip.platform_name, "zynqmp\0\0\0\0\0\0\0\0\0\0", 16), 0);
  EXPECT_EQ(kip.midr, host_sysreg_values[static_cast<unsigned>(Sysreg::Midr_el1)]);
  EXPECT_EQ(kip.mpidr, host_sysreg_values[static_cast<unsigned>(Sysreg::Mpidr_el1)]);
  EXPECT_EQ(kip.id_aa64pfr1, host_sysreg_values[static_cast<unsigned>(Sysreg::Id_aa64pfr1_el1)]);

  // the version text and the feature strings, the placeholder filled from -utest_opts=abc
  char const *s = reinterpret_cast<char const *>(r.kip) + 16 * kip.strings_offset;
  std::vector<std::string> strings;
  for (; *s; s += std::strlen(s) + 1)
    strings.push_back(s);
  std::vector<std::string> want = { "zq sample kernel", "utest_opts=abc............." };
  if (std::strstr(c.kernel, "hyp"))
    want.push_back("arm:hyp");
  EXPECT_EQ(strings, want);

  // memory descriptors: the RAM list, then the regions of the moment (the loader's own image
  // and the directory, of type Boot, give none); the slot behind them keeps the image's zeros
  std::vector<std::pair<uint64_t, uint64_t>> descs;
  for (Region_entry const &e : m.ram)
    descs.push_back({ round_up(e.begin, 1024) | 1, ((e.end + 1) & ~1023ull) - 1 });
  static unsigned const md_type[] = { 0, 2, 3, 0, 14, 15, 0, 13 };
  for (Region_entry const &e : m.regions)
    if (md_type[e.type])
      descs.push_back({ (e.begin & ~1023ull) | uint64_t(e.map_flag) << 8
                          | uint64_t(e.sub_type & 15) << 4 | md_type[e.type],
                        (e.end - 1) | 0x3ff });
  descs.push_back({ 0, 0 });
  uint64_t const *md = reinterpret_cast<uint64_t const *>(m.kip + kip.mem_desc_offset);
  for (unsigned i = 0; i < descs.size(); ++i)
    {
      SCOPED_TRACE(strf("descriptor %u", i));
      EXPECT_EQ(md[2 * i], descs[i].first);
      EXPECT_EQ(md[2 * i + 1], descs[i].second);
    }

  // options record: the board's and the loader's flags (none from the kernel's command line),
  // the board's UART parameters, the platform word 0
  Kernel_options const &o = *r.options;
  EXPECT_EQ(o.magic, 0x5a714b43u);
  EXPECT_EQ(o.version, 4u);
  EXPECT_EQ(o.flag_word(), Board_flags | (c.noserial ? 4u : 0u));
  EXPECT_EQ(o.kmemsize, 0u);
  uint8_t const uart[28] = { 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x82, 0xf0, 0x05, 0x00, 0xc2,
                             0x01, 0x00, 0x35, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xff,
                             0x00, 0x00, 0x00, 0x00 };
  EXPECT_EQ(std::memcmp(&o.uart, uart, 28), 0);
  EXPECT_EQ(std::vector<uint8_t>(o.platform_word, o.platform_word + 8), std::vector<uint8_t>(8, 0))
    << "the board's setup_kernel_options stores 0 (this build has no link-time object) at 0x2c";
  EXPECT_EQ(o.xdb_cmd[0], 0);
  EXPECT_EQ(o.node, 0u);
}

// The module information record and the moved modules.
void check_mbi(Case const &c, Boot_model const &m, Boot_result const &r)
{
  ASSERT_EQ(reinterpret_cast<uint64_t>(r.mbi), m.mbi);
  EXPECT_TRUE(all_bytes(m.mbi, 16, 0));
  EXPECT_TRUE(all_bytes(m.mbi + 28, 20, 0));
  EXPECT_EQ(r.mbi->mods, m.mbi + 48);
  ASSERT_EQ(r.mbi->mods_count, m.img.modules.size());
  auto const *e = reinterpret_cast<zqutil_zqmod_mod const *>(r.mbi->mods);
  uint64_t cursor = m.mbi + 48 + 32 * m.img.modules.size();
  for (unsigned i = 0; i < m.img.modules.size(); ++i)
    {
      Image_module const &mod = m.img.modules[i];
      SCOPED_TRACE(mod.name);
      EXPECT_EQ(e[i].flags, mod.kind);
      EXPECT_EQ(e[i].mod_start, m.dest[i]);
      EXPECT_EQ(e[i].mod_end, m.dest[i] + mod.size);
      EXPECT_EQ(e[i].cmdline, cursor);
      EXPECT_STREQ(reinterpret_cast<char const *>(cursor), mod.cmdline.c_str());
      cursor += round_up(mod.cmdline.size() + 1, 8);
      // data modules stay where they were moved; the loaded images' files are released, and
      // presetting fills them
      // presetting fills their slots (and the zeroed tail of the last slot, which is free)
      if (!mod.kind || c.preset < 0)
        {
          EXPECT_TRUE(std::equal(mod.data.begin(), mod.data.end(), bytes(m.dest[i])));
        }
      if (c.preset < 0 || (!mod.kind && i + 1 < m.img.modules.size()))
        {
          EXPECT_TRUE(all_bytes(m.dest[i] + mod.size, round_up(mod.size, Page) - mod.size, 0));
        }
    }
}

// The loaded images: file bytes, then zeros; the kernel's KIP page and options record aside.
void check_loaded(Elf_facts const &elf, long offset, uint64_t skip_begin, uint64_t skip_end)
{
  for (Elf_segment const &s : elf.segments)
    if (s.type == 1)
      for (uint64_t o = 0; o < s.memsz; ++o)
        {
          uint64_t const a = s.paddr + offset + o;
          if (a >= skip_begin && a < skip_end)
            continue;
          uint8_t const want = o < s.filesz ? elf.file[s.offset + o] : 0;
          if (*bytes(a) != want)
            {
              ADD_FAILURE() << strf("loaded byte at %lx is %02x, not %02x", a, *bytes(a), want);
              return;
            }
        }
}

class Boot_host : public Boot_test, public ::testing::WithParamInterface<Case>
{};

TEST_P(Boot_host, TranscriptAndHandover)
{
  Case const &c = GetParam();
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  if (c.dirty_platform_word)
    {
      Elf_facts k = read_elf(inputs.sample / c.kernel);
      std::fill_n(k.file.begin() + k.find(0x11)->offset + 44, 8, 0xa5);
      files.push_back({ c.kernel, k.file });
    }
  std::vector<Firmware_range> map;
  for (Region_entry const &f : c.firmware)
    {
      static uint32_t const arch_type[] = { 0, EfiRuntimeServicesData, EfiACPIReclaimMemory,
                                            EfiMemoryMappedIO, EfiReservedMemoryType };
      map.push_back({ f.type == Region::Boot ? uint32_t(EfiBootServicesData) : arch_type[f.sub_type],
                      f.begin, f.end - f.begin + 1 });
    }
  Host_boot boot({ .manifest = manifest(c), .files = files, .ram = { Low, High },
                   .ram_fill = Ram_fill,
                   .image_addr = Image_addr, .keys = c.keys, .current_el = c.el,
                   .flip_module = c.flip_module,
                   .firmware_map = map },
                 inputs);
  Boot_model const m(boot.image(), { .image_addr = Image_addr, .el = c.el,
                                     .ddr_size = 0x80000000, .firmware = c.firmware });
  Boot_result const r = boot.run();

  EXPECT_EQ(normalise_build_line(r.transcript), m.transcript);
  if (c.verify && c.flip_module >= 0)
    {
      // stopped before the RAM list: nothing written, nothing moved
      EXPECT_EQ(r.end, Boot_result::End::Rebooted);
      EXPECT_TRUE(std::equal(boot.image().file.begin(), boot.image().file.end(), bytes(Image_addr)));
      return;
    }
  EXPECT_EQ(r.ram, m.ram);

  if (!c.kernel || m.hyp_refused)
    {
      EXPECT_EQ(r.end, Boot_result::End::Rebooted);
      EXPECT_EQ(boot.platform().reboots, 1);
      EXPECT_EQ(r.stop, c.kernel ? "Kernel requires EL2 (virtualization) but running in EL1." : "No kernel module available");
      if (!c.kernel)
        {
          // the scan's mark at address 0; the loader, the directory and the modules in place
          uint64_t mark;
          std::memcpy(&mark, boot.platform().page0, 8);
          EXPECT_EQ(mark, 0x12345678u);
          std::vector<Region_entry> want = { m.bootstrap(),
                                             { Image_addr + m.img.mod_header,
                                               Image_addr + m.img.strings_end - 1, ".modinfo",
                                               Region::Boot, 0, false } };
          for (unsigned i = 0; i < m.img.modules.size(); ++i)
            want.push_back({ Image_addr + m.img.modules[i].offset,
                             Image_addr + m.img.modules[i].offset + m.img.modules[i].size - 1,
                             ".Module", Region::Boot, i, false });
          EXPECT_EQ(r.regions, want);
        }
      return;
    }

  ASSERT_EQ(r.end, Boot_result::End::Kernel_entered);
  EXPECT_EQ(r.kernel_entry, m.kernel_entry);
  EXPECT_EQ(r.regions, m.regions);
  EXPECT_EQ(r.loader_flags, Board_flags | (c.noserial ? 4u : 0u));
  EXPECT_EQ(boot.platform().reboots, 0);
  check_kernel_interface(c, m, r);
  check_mbi(c, m, r);
  check_loaded(m.kernel_elf, m.offset[m.kernel], m.kip, m.options + sizeof(Kernel_options));
  check_loaded(m.mempgr_elf, m.offset[m.mempgr], 0, 0);
  if (c.roottask)
    check_loaded(m.roottask_elf, m.offset[m.roottask], 0, 0);

  // presetting reached every free byte and nothing else
  if (c.preset >= 0)
    for (auto const &[b, e] : m.preset_gaps)
      {
        SCOPED_TRACE(strf("gap %lx-%lx", b, e));
        EXPECT_TRUE(all_bytes(b, e - b + 1, static_cast<uint8_t>(c.preset)));
      }
  else
    EXPECT_EQ(*bytes(High.addr + High.size - 1), Ram_fill);
}

INSTANTIATE_TEST_SUITE_P(Sample, Boot_host, ::testing::ValuesIn(cases),
                         [](::testing::TestParamInfo<Case> const &i) { return i.param.name; });

// A run of the entry code leaves the process as it found it, however the boot ends: no
// platform (so no fatal-path hooks), no console, the exception level and the kernel-entry hook
// as they were; the next boot starts afresh (reset_loader_state), as the image loaded anew.
TEST_F(Boot_test, RunLeavesNothingBehind)
{
  uint64_t &el = host_sysreg_values[static_cast<unsigned>(Sysreg::Current_el)];
  uint64_t const el_before = el;
  struct Run { char const *what; Case c; Boot_result::End end; };
  Run const runs[] = {
    { "stops at EL1", { .name = "hyp", .kernel = "kernel-hyp.elf" }, Boot_result::End::Rebooted },
    { "boots at EL2", { .name = "hyp2", .kernel = "kernel-hyp.elf", .el = 2 }, Boot_result::End::Kernel_entered },
    { "boots at EL1", { .name = "sample" }, Boot_result::End::Kernel_entered },
  };
  for (Run const &run : runs)
    {
      SCOPED_TRACE(run.what);
      Host_boot boot({ .manifest = manifest(run.c), .ram = { Low, High }, .image_addr = Image_addr,
                       .current_el = run.c.el },
                     inputs);
      Boot_result const r = boot.run();
      EXPECT_EQ(r.end, run.end) << r.transcript;
      EXPECT_EQ(r.stop, run.end == Boot_result::End::Rebooted ? "Kernel requires EL2 (virtualization) but running in EL1." : "");
      EXPECT_EQ(r.loader_flags, Board_flags);
      EXPECT_EQ(Platform_base::platform, nullptr);
      EXPECT_EQ(console(), nullptr);
      EXPECT_EQ(el, el_before);
      EXPECT_EQ(host_kernel_entry, nullptr);
    }
  // without a platform a stop neither waits nor resets
  EXPECT_THROW(panic("after the boots"), zq_test::Hung);
}

} // namespace

namespace {

// A run of the entry code starts with the region lists empty, as a fresh load of the loader
// finds them: a run that stops before startup builds them (here: no module directory) leaves
// none of the previous boot's regions, whose names point into that boot's memory, to be read.
TEST(RunEntry, StartsWithEmptyRegionLists)
{
  init_region_lists(~0ULL);
  ram.add(Region(0x1000, 0x1fff, ".old", Region::Ram), false);
  regions.add(Region(0x1000, 0x17ff, ".old", Region::Kern), false);
  zq_test::Test_platform plat;
  zq_host::Entry_setup setup;
  setup.platform = &plat;
  try
    {
      zq_host::run_entry(setup);
    }
  catch (zq_test::Rebooted const &)
    {
    }
  EXPECT_EQ(plat.reboots, 1);
  EXPECT_EQ(ram.begin(), ram.end());
  EXPECT_EQ(regions.begin(), regions.end());
}

} // namespace
