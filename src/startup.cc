/*
 * Runs the boot sequence from the greeting to the jump into the kernel. startup reads the loader's
 * options, fills the lists ram and regions, scans the ELF images for their load offsets, builds
 * the module record, loads the kernel and then goes through the nodes. Order matters: the lists
 * are emptied and given their limits before anything is added, and the kernel is loaded before an
 * options record is sought, since that search accepts only addresses inside the loaded kernel.
 */
#include "startup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "boot_modules.h"
#include "drivers.h"
#include "efi.h"
#include "platform.h"
#include "elf.h"
#include "init_kip.h"
#include "link_layout.h"
#include "module_digests.h"
#include "module_measure.h"
#include "phys_mem.h"
#include "region.h"
#include "startup_kernel_options.h"
#include "startup_options.h"
#include "startup_preset.h"

unsigned long mod_addr = Default_mod_addr;

void reset_loader_state()
{
  install_platform(nullptr);
  set_console(nullptr);
  stop_record = {};
  kernel_uart_config = {};
  loader_kernel_option_flags = 0;
  mod_addr = Default_mod_addr;
  mod_header = nullptr;
  mod_strings_end = 0;
  image_extent_begin = image_extent_end = 0;
}

// --- entry ----------------------------------------------------------------------------------

void run_ctor_table(Ctor_function const *begin, Ctor_function const *end)
{
  for (Ctor_function const *f = begin; f < end; ++f)
    if (*f)
      (*f)();
}

#ifndef ZQ_BUILD_NUMBER
#define ZQ_BUILD_NUMBER "0"
#endif
#ifndef ZQ_BUILD_DATE
#define ZQ_BUILD_DATE __DATE__ " " __TIME__
#endif

// The loader's own image as a region.
static Region bootstrap_region()
{
  // The image end is exclusive while a Region's end is inclusive, hence the - 1. startup builds
  // this region twice, to reserve it and to release it, so both calls must give the same range.
  return Region(phys_addr(reinterpret_cast<void const *>(bootstrap_image_start())),
                phys_addr(reinterpret_cast<void const *>(bootstrap_image_end())) - 1,
                ".bootstrap", Region::Boot);
}

// Copies the version and feature strings of one KIP into another.
static void copy_kip_strings(zq_kernel_info_t *to, zq_kernel_info_t const *from)
{
  to->strings_offset = from->strings_offset;
  char const *src = reinterpret_cast<char const *>(from) + 16 * from->strings_offset;
  char *dst = reinterpret_cast<char *>(to) + 16 * from->strings_offset;
  // Adds up the strings with their terminators until an empty one is met: "ab" and "c" give 3 + 2
  // = 5 bytes.
  unsigned long len = 0;
  while (src[len])
    len += strlen(src + len) + 1;
  memcpy(dst, src, len);
}

void startup(char const *cmdline)
{
  // Console and greeting
  if (!cmdline || !*cmdline)
    cmdline = "";

  // Handled before the first output, so that the greeting already respects it. The flag reaches
  // the nodes' records later, through fill_kernel_options.
  if (find_option(cmdline, Loader_option::noserial))
    {
      set_console(nullptr);
      loader_kernel_option_flags |= Kernel_options::Flag_noserial;
    }

  Platform_base *plat = Platform_base::platform;
  if (!plat)
    hang_no_platform();

  if (find_option(cmdline, Loader_option::wait))
    {
      puts("\nZq Bootstrapper is waiting for key input to continue...");
      if (console_getchar() == -1)
        puts("   ...no key input available.");
      else
        puts("    ...going on.");
    }

  printf("\nZq Bootstrapper\n  Build: #%s %s, %s\n", ZQ_BUILD_NUMBER, ZQ_BUILD_DATE,
         ZQ_COMPILER_VERSION);

  // Module digests, while the modules lie as the firmware loaded them
  if (find_option(cmdline, Loader_option::verify))
    printf("  Verified %u modules\n", verify_module_digests());
  // ... and measured into the TPM, when the firmware offers one
  if (!find_option(cmdline, Loader_option::nomeasure))
    if (int n = measure_modules(cmdline); n >= 0)
      printf("  Measured %d modules into PCR 9, command lines into PCR 12\n", n);

  Internal_module_list internal;
  plat->collect_internal_modules(internal);

  // Memory lists
  init_region_lists(read_maxmem(cmdline));
  // One valid -mem= option is enough to replace the platform's memory map: setup_memory_map is
  // then not called. The -maxmem= limit is already in the list by now; -maxmem=512 gives 512 << 20
  // = 0x20000000 bytes.
  if (!add_mem_options(cmdline))
    plat->setup_memory_map();
  dump_ram(true);
  plat->init_regions();
  regions.add(bootstrap_region(), false);
  plat->reserve_cpu_boot();
  plat->modules()->reserve();

  // Module area and presetting options
  mod_addr = read_modaddr(cmdline);
  // Only read here; presetting waits until the node loop has loaded its modules. The number is cut
  // to 8 bits, so 0x1ff gives 0xff.
  uint8_t preset_value = 0;
  bool preset = read_presetmem(cmdline, &preset_value);

  // Image scanning
  Boot_modules *mods = plat->modules();
  int kernel = mods->find_module(Kernel, 0);
  unsigned const first_node = plat->first_node();
  unsigned const nodes = plat->num_nodes();
  if (kernel < 0)
    panic("No kernel module available");

  long kernel_offset = 0;
  // Indexed from 0, not by node number: with first_node 2 and two nodes, index 1 belongs to node
  // 3.
  long mempgr_offset[nodes];
  long roottask_offset[nodes];
  scan_elf(mods->module(kernel), Region::Kern, &kernel_offset, first_node, Kernel_align);
  for (unsigned i = 0; i < nodes; ++i)
    {
      unsigned node = first_node + i;
      mempgr_offset[i] = roottask_offset[i] = 0;
      int m = mods->find_module(Mempgr, node);
      if (m >= 0)
        scan_elf(mods->module(m), Region::Mempgr, &mempgr_offset[i], node, 0);
      int r = mods->find_module(Roottask, node);
      if (r >= 0)
        scan_elf(mods->module(r), Region::Root, &roottask_offset[i], node, 0);
    }

  // Module information record
  zqutil_zqmod_info *mbi = mods->construct_mbi(mod_addr, internal);
  zq_assert(mbi->mods_count <= 128);
  zq_assert(plat->current_node() == first_node);
  // Relies on the kernel being the first entry of the module array; its command line supplies the
  // kernel options of the nodes.
  zqutil_zqmod_mod const *kernel_mod = phys_ptr<zqutil_zqmod_mod const>(mbi->mods);
  char const *kernel_cmdline = phys_ptr<char const>(kernel_mod->cmdline);
  regions.optimize();

  // Kernel load and KIP
  boot_info_t boot_info = {};
  boot_info.kernel_entry = load_module(mods->module(kernel), "[KERNEL]", kernel_offset);
  zq_kernel_info_t *kip = find_kip(mods->module(kernel), kernel_offset, first_node);
  if (!kip)
    panic("No KIP found!");

  for (unsigned i = 0; i < nodes; ++i)
    {
      unsigned node = first_node + i;
      zq_kernel_info_t *kip_i = kip;
      if (i > 0)
        {
          kip_i = find_kip(mods->module(kernel), kernel_offset, node);
          // A further node without a KIP is left out altogether: its modules are not loaded and no
          // options are filled.
          if (!kip_i)
            continue;
          // The lookup may return the first node's KIP again; copying it onto itself would give
          // memcpy overlapping ranges.
          if (kip_i != kip)
            copy_kip_strings(kip_i, kip);
        }

      plat->setup_kernel_config(kip_i);

      // boot_info is shared by the rounds of this loop: without the reset, a node lacking a module
      // would get the previous node's entry address.
      boot_info.mempgr_entry = 0;
      boot_info.roottask_entry = 0;
      int m = mods->find_module(Mempgr, node);
      if (m < 0)
        printf("  WARNING: No mempgr module for node %d -- setup might not boot!\n", node);
      else
        boot_info.mempgr_entry = load_module(mods->module(m), "[MEMPGR]", mempgr_offset[i]);
      int r = mods->find_module(Roottask, node);
      if (r < 0)
        printf("  WARNING: No roottask module for node %d -- setup might not boot!\n", node);
      else
        boot_info.roottask_entry = load_module(mods->module(r), "[ROOTTASK]", roottask_offset[i]);

      plat->kip_hook(kip_i);

      Kernel_options *options
        = fill_kernel_options(mods->module(kernel), kernel_offset, kip_i, node, kernel_cmdline);

      init_kip(kip_i, &boot_info, mbi, &ram, &regions);
      plat->setup_kernel_options(options);
    }

  // Finish
  if (preset)
    preset_free_ram(preset_value);

  // Done only after presetting: until then the list must show the memory the loader runs from as
  // occupied. sub cuts the range out of whatever entry contains it, so earlier merging does no
  // harm.
  regions.sub(bootstrap_region());
  regions.optimize();
  regions.dump();

  printf("  Starting kernel ");
  if (kernel_cmdline)
    print_first_word(kernel_cmdline);
  else
    printf("[KERNEL]");
  printf(" at %08lx\n", static_cast<unsigned long>(boot_info.kernel_entry));
  fflush(stdout);

  plat->boot_kernel(boot_info.kernel_entry);
}
