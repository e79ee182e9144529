// The startup sequence over images that the cross toolchain links (tests/payloads/elf): the
// kernel, the pager and the root task scanned, loaded and relocated, the KIPs found, the kernel
// options and the KIP filled, as startup runs them for one node.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "elf.h"
#include "elf_builder.h"
#include "fakes.h"
#include "ARCH-arm64/cpu.h"
#include "init_kip.h"
#include "region.h"
#include "startup_kernel_options.h"

using namespace elf_test;

namespace {

namespace fs = std::filesystem;

// The source tree, as the build names it.
fs::path source_dir() { return ZQ_SOURCE_DIR; }

// Links tests/payloads/elf/<source>.S with <source>.ld at a link address.
Bytes link_payload(fs::path const &dir, std::string const &source, uint64_t link, bool pie,
                   std::string *error)
{
  fs::path src = source_dir() / "tests/payloads/elf";
  fs::path out = dir / (source + (pie ? "-pie" : "") + ".elf");
  char addr[32];
  snprintf(addr, sizeof addr, "0x%llx", static_cast<unsigned long long>(link));
  std::string cmd = "aarch64-linux-gnu-gcc -nostdlib -nostartfiles -Wl,--build-id=none "
                    "-Wl,-z,max-page-size=0x1000 "
                    + std::string(pie ? "-pie -Wl,--no-dynamic-linker " : "-static ")
                    + "-Wl,--defsym=LINK_ADDR=" + addr
                    + " -Wl,-T," + (src / (source + ".ld")).string()
                    + " " + (src / (source + ".S")).string() + " -o " + out.string()
                    + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  char buf[256];
  while (p && fgets(buf, sizeof buf, p))
    *error += buf;
  if (!p || pclose(p) != 0)
    return {};
  std::ifstream in(out, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Kip_payload : public ::testing::TestWithParam<bool>
{
protected:
  zq_test::Console_capture c;
  zq_test::Mapped_memory mem{ Mem_base, Mem_size };
  fs::path dir;
  Bytes kernel_file, pager_file, roottask_file;
  uint64_t saved_regs[static_cast<unsigned>(Sysreg::Count)];
  uint32_t saved_flags = loader_kernel_option_flags;

  void SetUp() override
  {
    if (system("aarch64-linux-gnu-gcc --version >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no AArch64 cross compiler";
    char tmpl[] = "/tmp/zq-elf-payload-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::string error;
    kernel_file = link_payload(dir, "kernel", GetParam() ? 0x4e000000 : 0x40200000, GetParam(),
                               &error);
    pager_file = link_payload(dir, "program", 0x40800000, false, &error);
    roottask_file = link_payload(dir, "program", 0x40900000, true, &error);
    ASSERT_FALSE(kernel_file.empty() || pager_file.empty() || roottask_file.empty()) << error;
    memcpy(saved_regs, host_sysreg_values, sizeof(saved_regs));
    loader_kernel_option_flags = 0x700000;
  }
  void TearDown() override
  {
    if (!dir.empty())
      fs::remove_all(dir);
    memcpy(host_sysreg_values, saved_regs, sizeof(saved_regs));
    loader_kernel_option_flags = saved_flags;
  }

  // Places a module file with its ".Module" region, as the module provider reserves it.
  Module module(Bytes const &file, uint64_t addr, char const *name, unsigned index,
                unsigned char const *attrs = nullptr)
  {
    Module m = place(file, addr, name, attrs);
    regions.add(Region(addr, ((m.end + 0xfff) & ~0xfffUL) - 1, mod_region_name, Region::Boot,
                       static_cast<short>(index)), false);
    return m;
  }
};

TEST_P(Kip_payload, BootsTheLinkedImagesIntoOneNode)
{
  bool const pie = GetParam();
  init_region_lists(~0ULL);
  ram.add(Region(Mem_base, 0x47ffffff, ".ram", Region::Ram), false);
  regions.add(Region(Mem_base, 0x400fffff, ".bootstrap", Region::Boot), false);
  Attr_list reloc(std::vector<std::pair<std::string, std::string>>{ { "reloc", "1" } });
  Module kernel = module(kernel_file, 0x4c000000, "kernel", 0);
  Module pager = module(pager_file, 0x4c100000, "pager", 1);
  Module roottask = module(roottask_file, 0x4c200000, "roottask", 2, reloc.attrs());

  // Scan: the position-independent kernel linked outside RAM goes to the first free 2 MiB
  // boundary, the root task (asked to relocate) to the first free page; the pager stays.
  long k_off, p_off, r_off;
  scan_elf(kernel, Region::Kern, &k_off, 0, 0x200000);
  scan_elf(pager, Region::Mempgr, &p_off, 0, 0);
  scan_elf(roottask, Region::Root, &r_off, 0, 0);
  EXPECT_EQ(k_off, pie ? 0x40200000L - 0x4e000000L : 0);
  EXPECT_EQ(p_off, 0);
  EXPECT_EQ(r_off, -0x800000);

  boot_info_t boot{};
  boot.kernel_entry = load_module(kernel, "[KERNEL]", k_off);
  zq_kernel_info_t *kip = find_kip(kernel, k_off, 0);
  EXPECT_EQ(find_kip(kernel, k_off, 1), reinterpret_cast<zq_kernel_info_t *>(0x40202000));
  EXPECT_EQ(find_kip(kernel, k_off, 2), nullptr);
  ASSERT_EQ(kip, reinterpret_cast<zq_kernel_info_t *>(0x40201000));
  c.platform.setup_kernel_config(kip);
  boot.mempgr_entry = load_module(pager, "[MEMPGR]", p_off);
  boot.roottask_entry = load_module(roottask, "[ROOTTASK]", r_off);
  Kernel_options *opts = fill_kernel_options(kernel, k_off, kip, 0,
                                             "kernel -wait -kmemsize=0x800 -utest_opts=run");
  zqutil_zqmod_info *mbi = reinterpret_cast<zqutil_zqmod_info *>(0x41000000);
  init_kip(kip, &boot, mbi, &ram, &regions);

  EXPECT_EQ(c.text(),
            "  Scanning kernel\n  Scanning pager\n  Scanning roottask\n"
            + std::string(pie ? "  Loading kernel (offset -0xde00000)\n" : "  Loading kernel\n")
            + "  found node 0 kernel info page (via ELF) at 0x40201000\n"
              "  found node 1 kernel info page (via ELF) at 0x40202000\n"
              "  Loading pager\n"
              "  Loading roottask (offset -0x800000)\n"
              "  found node 0 kernel options (via ELF) at 0x40203000\n"
              "  Mempgr config    node: 0   ip:40800000\n"
              "  Roottask config  node: 0   ip:40100000\n");

  EXPECT_EQ(boot.kernel_entry, 0x40200000u);
  EXPECT_EQ(kip->mempgr_ip, 0x40800000u);
  EXPECT_EQ(kip->roottask_ip, 0x40100000u);
  EXPECT_EQ(kip->mbi_address, 0x41000000u);
  EXPECT_STREQ(kip->platform_name, "test_board");
  EXPECT_EQ(kip->midr, host_sysreg_values[unsigned(Sysreg::Midr_el1)]);
  EXPECT_EQ(c.platform.kernel_type, EL_Support::EL1);
  EXPECT_EQ(std::string(kip->strings() + 28, 20), std::string("utest_opts=run.....\0", 20));

  EXPECT_EQ(reinterpret_cast<uint64_t>(opts), 0x40203000u);
  EXPECT_EQ(opts->flag_word(), 0x720001u);
  EXPECT_EQ(opts->kmemsize, 0x800u);
  EXPECT_EQ(opts[1].node, 1u);
  EXPECT_EQ(opts[1].flag_word(), 0u);   // the other node's record is not touched

  // The images' bytes where they run; their files' regions are released.
  EXPECT_EQ(*reinterpret_cast<uint64_t const *>(0x40204000), 0x1122334455667788u);
  EXPECT_STREQ(reinterpret_cast<char const *>(0x40800008), "zq test program");
  EXPECT_STREQ(reinterpret_cast<char const *>(0x40100008), "zq test program");
  for (Region const *r = regions.begin(); r < regions.end(); ++r)
    EXPECT_NE(r->name(), mod_region_name);

  // Memory descriptors: RAM, then the root task, the kernel and the pager in address order
  // (the loader's own region is not described).
  Mem_desc const *md = reinterpret_cast<Mem_desc const *>(reinterpret_cast<char *>(kip) + 0x800);
  EXPECT_EQ(md[0].l, 0x40000001u);
  EXPECT_EQ(md[0].h, 0x47ffffffu);
  std::vector<unsigned> types;
  for (unsigned i = 1; i < 7; ++i)
    types.push_back(md[i].l & 0x1ff);
  EXPECT_EQ(types, (std::vector<unsigned>{ 0x17e, 0x17e, 0x2, 0x2, 0x103, 0x103 }));
  EXPECT_EQ(md[1].l & ~0x3ffULL, 0x40100000u);
  EXPECT_EQ(md[3].l & ~0x3ffULL, 0x40200000u);
  EXPECT_EQ(md[4].l & ~0x3ffULL, 0x40201000u);
  EXPECT_EQ(md[4].h, 0x402073ffu);   // data and bss up to 0x40207007
  EXPECT_EQ(md[5].l, 0x40800103u);
  EXPECT_EQ(md[6].h, 0x40802bffu);   // data and bss up to 0x40802807
}

INSTANTIATE_TEST_SUITE_P(Kip, Kip_payload, ::testing::Values(false, true),
                         [](auto const &info) { return info.param ? "PositionIndependent"
                                                                  : "AtLinkAddress"; });

} // namespace
