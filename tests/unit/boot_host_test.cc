// Whole boots of the sample system on the host build: `startup` from its first message to the
// kernel entry, on images that the image tool built from the target loader and the sample
// files, over RAM mapped at fixed addresses. Each boot's console is compared byte for byte with
// the messages the boot has to print, and what it hands to the kernel (regions, RAM, KIP,
// options record, module information record, loaded images, moved modules) is checked.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "ARCH-arm64/cpu.h"
#include "boot_harness.h"
#include "fakes.h"
#include "zqimage/md5.h"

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

// The MD5 digest of data in lowercase hexadecimal (nettle's, through the image tool).
std::string md5_text(std::vector<uint8_t> const &data)
{
  return zqimage::md5_hex(data.data(), data.size());
}

std::string const Reboot_prompt = "\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n";
std::string const Build_line = "  Build: #<number> <date>, <compiler>";

// The banner's build line is fixed at build time; its form is checked and it is replaced by
// Build_line for the comparison.
std::string normalise_build_line(std::string const &t)
{
  std::string const compiler = std::regex_replace(ZQ_COMPILER_VERSION, std::regex(R"([.^$|()\\[\]{}*+?])"),
                                                  R"(\$&)");
  std::regex const line("\nZq Bootstrapper\n  Build: #[0-9]+ [^,\n]+, " + compiler + "\n");
  return std::regex_replace(t, line, "\nZq Bootstrapper\n" + Build_line + "\n",
                            std::regex_constants::format_first_only);
}

// A region line of a dump: range, six-character type name, name without its dot (or the last
// 56 characters of its first word).
std::string region_line(Region_entry const &r)
{
  static char const *const type_names[] = { "Gap   ", "Kern  ", "Mempgr", "Boot  ",
                                            "Root  ", "Arch  ", "Ram   ", "Info  " };
  std::string name = r.name;
  if (!name.empty() && name[0] == '.')
    name.erase(0, 1);
  else
    {
      name = name.substr(0, name.find(' '));
      if (name.size() > 56)
        name.erase(0, name.size() - 56);
    }
  return strf("    [%9llx, %9llx] {%9llx} %s %s\n", static_cast<unsigned long long>(r.begin),
              static_cast<unsigned long long>(r.end),
              static_cast<unsigned long long>(r.end - r.begin + 1), type_names[r.type],
              name.c_str());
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

// What a boot of a case must leave behind, worked out from the image and the ELF files.
struct Model
{
  Case const &c;
  Image_layout const &img;
  Elf_facts kernel, mempgr, roottask;
  long kernel_offset = 0;
  uint64_t kernel_entry = 0, kip = 0, options = 0, mbi = 0;
  std::vector<uint64_t> dest;            // module destinations, by directory index
  std::vector<Region_entry> regions;     // `regions` at the kernel entry
  std::vector<Region_entry> ram;

  Model(Case const &c, Image_layout const &img, Boot_inputs const &in) : c(c), img(img)
  {
    mempgr = read_elf(in.sample / "mempgr.elf");
    roottask = read_elf(in.sample / "roottask.elf");
    if (c.ram_options)
      {
        // the banks in order, as far as -maxmem= lets them in
        uint64_t room = c.maxmem >= 0 ? uint64_t(c.maxmem) << 20 : ~0ull;
        for (Ram_bank const &b : { Low, High })
          if (room)
            {
              uint64_t const size = std::min(b.size, room);
              ram.push_back({ b.addr, b.addr + size - 1, ".ram", Region::Ram, 0, false });
              room -= size;
            }
      }
    else
      ram = { { 0, 0x7fffffff, ".ram", Region::Ram, 0, false } };
    if (!c.kernel)
      return;
    kernel = read_elf(in.sample / c.kernel);

    // The kernel: linked outside RAM with a dynamic section, it goes to the lowest 2 MiB
    // boundary of RAM (the start of the low bank); otherwise it stays at its link address.
    uint64_t const link = kernel.find(1)->paddr;
    if (kernel.find(2))
      kernel_offset = static_cast<long>(Low.addr - link);
    kernel_entry = kernel.entry + kernel_offset;
    kip = kernel.find(0x10)->paddr + kernel_offset;
    options = kernel.find(0x11)->paddr + kernel_offset;

    uint64_t kernel_end = 0;
    for (Elf_segment const &s : kernel.segments)
      if (s.type == 1 && s.memsz)
        {
          regions.push_back({ s.paddr + kernel_offset, s.paddr + kernel_offset + s.memsz - 1,
                              img.modules[0].name, Region::Kern, 0, false });
          kernel_end = std::max(kernel_end, s.paddr + kernel_offset + s.memsz);
        }
    // The module information record: one page, the lowest free one of RAM, behind the kernel.
    mbi = round_up(kernel_end, Page);
    regions.push_back({ mbi, mbi + Page - 1, ".mbi_rt", Region::Root, 7, false });
    for (Elf_segment const &s : mempgr.segments)
      if (s.type == 1 && s.memsz)
        regions.push_back({ s.paddr, s.paddr + s.memsz - 1, "mempgr.elf", Region::Mempgr, 0,
                            true });
    if (c.roottask)
      for (Elf_segment const &s : roottask.segments)
        if (s.type == 1 && s.memsz)
          regions.push_back({ s.paddr, s.paddr + s.memsz - 1, "roottask.elf", Region::Root, 7,
                              true });

    // The module area: the start of the high bank or the module address above it, the modules
    // packed in directory order (the image stores them so) in page slots. The loaded ones (the
    // first in the directory) are cut out again; the data modules stay as one region.
    uint64_t a = std::max(High.addr, c.mod_addr);
    for (Image_module const &m : img.modules)
      {
        dest.push_back(a);
        a += round_up(m.size, Page);
      }
    unsigned const loaded = c.roottask ? 3 : 2;
    regions.push_back({ dest[loaded], dest.back() + img.modules.back().size - 1, ".Module",
                        Region::Root, 7, false });
    regions.push_back({ Image_addr + img.mod_header, Image_addr + img.strings_end - 1,
                        ".modinfo", Region::Boot, 0, false });
    std::sort(regions.begin(), regions.end(),
              [](Region_entry const &x, Region_entry const &y) { return x.begin < y.begin; });
  }

  bool hyp_refused() const { return c.kernel && std::strstr(c.kernel, "hyp") && c.el < 2; }
  uint64_t mempgr_ip() const { return mempgr.entry; }
  uint64_t roottask_ip() const { return c.roottask ? roottask.entry : 0; }

  // The loader's own image, still in `regions` until the final report.
  Region_entry bootstrap() const
  {
    return { Image_addr, Image_addr + img.loader_data_end - 1, ".bootstrap", Region::Boot, 0,
             false };
  }

  // The free gaps of RAM that presetting fills.
  std::vector<std::pair<uint64_t, uint64_t>> free_gaps() const
  {
    std::vector<Region_entry> occupied = regions;
    occupied.push_back(bootstrap());
    std::sort(occupied.begin(), occupied.end(),
              [](Region_entry const &x, Region_entry const &y) { return x.begin < y.begin; });
    std::vector<std::pair<uint64_t, uint64_t>> gaps;
    for (Region_entry const &r : ram)
      {
        uint64_t cur = r.begin;
        for (Region_entry const &e : occupied)
          {
            if (e.end < cur)
              continue;
            if (e.begin > r.end)
              break;
            if (cur < e.begin)
              gaps.push_back({ cur, e.begin - 1 });
            cur = e.end + 1;
          }
        if (cur <= r.end)
          gaps.push_back({ cur, r.end });
      }
    return gaps;
  }

  // The console of the boot, message by message.
  std::string transcript() const
  {
    if (c.noserial)
      return "";
    std::string t;
    if (c.wait)
      t += "\nZq Bootstrapper is waiting for key input to continue...\n    ...going on.\n";
    t += "\nZq Bootstrapper\n" + Build_line + "\n";

    // the module digests, before anything else looks at the modules
    if (c.verify && c.flip_module >= 0)
      {
        Image_module const &m = img.modules[c.flip_module];
        std::vector<uint8_t> built = m.data;
        built[m.size / 2] ^= 0x01;
        return t + strf("Module %d '%s': data do not match their MD5 digest: stored '%s', "
                        "computed '%s'\n", c.flip_module, m.name.c_str(), md5_text(built).c_str(),
                        md5_text(m.data).c_str())
               + Reboot_prompt;
      }
    if (c.verify)
      t += strf("  Verified %zu modules\n", img.modules.size());

    // the RAM list
    if (!c.ram_options)
      // the image ends above 1 GiB: the scan starts at 2 GiB, so it probes nothing
      t += "  Scanning up to 2048 MB RAM, starting at offset 2048MB\n"
           "  Memory size is 2048MB (00000000 - 7fffffff)\n";
    else if (ram.back().end != High.addr + High.size - 1)
      t += strf("  Limiting 'RAM' region   [%9lx, %9lx] {%9lx} to   [%9lx, %9lx] {%9lx} due"
                " to %d MB size limit\n",
                High.addr, High.addr + High.size - 1, High.size, ram.back().begin,
                ram.back().end, ram.back().end - ram.back().begin + 1, c.maxmem);
    uint64_t total = 0;
    for (Region_entry const &r : ram)
      {
        t += strf("  RAM: %016lx - %016lx: %lukB\n", r.begin, r.end,
                  (r.end - r.begin + 1) >> 10);
        total += r.end - r.begin + 1;
      }
    t += strf("  Total RAM: %luMB\n", total >> 20);
    if (!c.kernel)
      return t + "No kernel module available\n" + Reboot_prompt;

    // scanning, moving the modules down into the module area, lowest first
    for (Image_module const &m : img.modules)
      if (m.kind)
        t += "  Scanning " + m.name + "\n";
    // (the modules going up or staying first, from the highest, then the rest from the lowest)
    t += strf("  Moving up to %zu modules behind %lx\n", img.modules.size(), c.mod_addr);
    auto moving = [&](unsigned i) {
      uint64_t const src = Image_addr + img.modules[i].offset, size = img.modules[i].size;
      return strf("  moving module %02u { %lx-%lx } -> { %lx-%lx } [%lu]\n", i, src,
                  src + size - 1, dest[i], dest[i] + size - 1, size);
    };
    unsigned up = 0;
    while (up < img.modules.size() && dest[up] >= Image_addr + img.modules[up].offset)
      ++up;
    for (unsigned i = up; i-- > 0;)
      t += moving(i);
    for (unsigned i = up; i < img.modules.size(); ++i)
      t += moving(i);

    // loading, the kernel's pages, the node's KIP and options record
    t += "  Loading " + img.modules[0].name;
    if (kernel_offset)
      t += kernel_offset < 0 ? strf(" (offset -0x%lx)", -kernel_offset)
                             : strf(" (offset +0x%lx)", kernel_offset);
    t += "\n" + strf("  found node 0 kernel info page (via ELF) at %p\n",
                     reinterpret_cast<void *>(kip));
    if (hyp_refused())
      return t + "Kernel requires EL2 (virtualization) but running in EL1.\n" + Reboot_prompt;
    t += "  Loading mempgr.elf\n";
    t += c.roottask ? "  Loading roottask.elf\n"
                    : "  WARNING: No roottask module for node 0 -- setup might not boot!\n";
    t += strf("  found node 0 kernel options (via ELF) at %p\n", reinterpret_cast<void *>(options));
    t += strf("  Mempgr config    node: 0   ip:%08lx\n", mempgr_ip());
    t += strf("  Roottask config  node: 0   ip:%08lx\n", roottask_ip());

    // presetting, the final report, the jump
    if (c.preset >= 0)
      for (auto const &[b, e] : free_gaps())
        t += strf("Presetting memory %16lx - %16lx to '0x%x'\n", b, e, c.preset);
    t += "Regions of list 'regions'\n";
    for (Region_entry const &r : regions)
      t += region_line(r);
    return t + strf("  Starting kernel %s at %08lx\n", img.modules[0].name.c_str(), kernel_entry);
  }
};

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
};

uint8_t const *bytes(uint64_t addr) { return reinterpret_cast<uint8_t const *>(addr); }

// Whether [addr, addr + n) holds only the byte value.
bool all_bytes(uint64_t addr, uint64_t n, uint8_t value)
{
  return std::all_of(bytes(addr), bytes(addr) + n, [value](uint8_t b) { return b == value; });
}

// The kernel info page and the options record at the kernel entry.
void check_kernel_interface(Model const &m, Boot_result const &r)
{
  ASSERT_EQ(reinterpret_cast<uint64_t>(r.kip), m.kip);
  ASSERT_EQ(reinterpret_cast<uint64_t>(r.options), m.options);
  zq_kernel_info_t const &kip = *r.kip;
  EXPECT_EQ(kip.mempgr_ip, m.mempgr_ip());
  EXPECT_EQ(kip.roottask_ip, m.roottask_ip());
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
  if (std::strstr(m.c.kernel, "hyp"))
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
  EXPECT_EQ(o.flag_word(), Board_flags | (m.c.noserial ? 4u : 0u));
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
void check_mbi(Model const &m, Boot_result const &r)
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
      if (!mod.kind || m.c.preset < 0)
        {
          EXPECT_TRUE(std::equal(mod.data.begin(), mod.data.end(), bytes(m.dest[i])));
        }
      if (m.c.preset < 0 || (!mod.kind && i + 1 < m.img.modules.size()))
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
  Host_boot boot({ .manifest = manifest(c), .files = files, .ram = { Low, High },
                   .ram_fill = Ram_fill,
                   .image_addr = Image_addr, .keys = c.keys, .current_el = c.el,
                   .flip_module = c.flip_module,
                   .firmware_map = {} },
                 inputs);
  Model const m(c, boot.image(), inputs);
  Boot_result const r = boot.run();

  EXPECT_EQ(normalise_build_line(r.transcript), m.transcript());
  if (c.verify && c.flip_module >= 0)
    {
      // stopped before the RAM list: nothing written, nothing moved
      EXPECT_EQ(r.end, Boot_result::End::Rebooted);
      EXPECT_TRUE(std::equal(boot.image().file.begin(), boot.image().file.end(), bytes(Image_addr)));
      return;
    }
  EXPECT_EQ(r.ram, m.ram);

  if (!c.kernel || m.hyp_refused())
    {
      EXPECT_EQ(r.end, Boot_result::End::Rebooted);
      EXPECT_EQ(boot.platform().reboots, 1);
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
  check_kernel_interface(m, r);
  check_mbi(m, r);
  check_loaded(m.kernel, m.kernel_offset, m.kip, m.options + sizeof(Kernel_options));
  check_loaded(m.mempgr, 0, 0, 0);
  if (c.roottask)
    check_loaded(m.roottask, 0, 0, 0);

  // presetting reached every free byte and nothing else
  if (c.preset >= 0)
    for (auto const &[b, e] : m.free_gaps())
      {
        SCOPED_TRACE(strf("gap %lx-%lx", b, e));
        EXPECT_TRUE(all_bytes(b, e - b + 1, static_cast<uint8_t>(c.preset)));
      }
  else
    EXPECT_EQ(*bytes(High.addr + High.size - 1), Ram_fill);
}

INSTANTIATE_TEST_SUITE_P(Sample, Boot_host, ::testing::ValuesIn(cases),
                         [](::testing::TestParamInfo<Case> const &i) { return i.param.name; });

} // namespace
