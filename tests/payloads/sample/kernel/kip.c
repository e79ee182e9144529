// The kernel info page and the kernel options record, in the sections that the linker script
// places into the KIP segment (program header type 0x10) and the options segment (0x11).
// Neither is const: the loader fills both before the kernel starts.

#include "abi.h"

// "utest_opts=" is a placeholder: the loader overwrites its 16 filler characters with the
// value of the kernel's -utest_opts= option.
#ifdef KERNEL_HYP
#define HYP_FEATURE ZQ_KIP_FEATURE_HYP "\0"
#else
#define HYP_FEATURE ""
#endif

__attribute__((section(".kip"), aligned(4096), used))
struct zq_kip_page kernel_kip = {
  .kip = {
    .magic = ZQ_KIP_MAGIC,
    .version = ZQ_KIP_VERSION,
    .strings_offset = offsetof(struct zq_kip_page, strings) / 16,
    .node = 0,
    .mem_desc_offset = offsetof(struct zq_kip_page, mem_desc),
  },
  // version text, feature strings, and the empty string that ends the list (the zeros after)
  .strings = "zq sample kernel\0" ZQ_KIP_FEATURE_UTEST_OPTS "................\0" HYP_FEATURE,
};

__attribute__((section(".kernel_options"), used))
struct zq_kernel_options kernel_options = {
  .magic = ZQ_KOPT_MAGIC,
  .version = ZQ_KOPT_VERSION,
  .node = 0,
};
