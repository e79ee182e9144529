// A minimal kernel for the Zq Bootstrapper (docs/kernel-interface.md): a kernel info page and
// a kernel options record for the loader to find and fill, then one line on the board's UART
// about what the loader handed over, and the end of the QEMU run (semihosting).
#include "zq/boot.h"

// the KIP's page: the KIP, the string list, the memory descriptors the loader writes
__attribute__((section(".kip"), aligned(ZQ_KIP_PAGE_SIZE), used)) struct zq_kip_page kip = {
  .kip = { .magic = ZQ_KIP_MAGIC, .version = ZQ_KIP_VERSION, .node = 0,
           .strings_offset = offsetof(struct zq_kip_page, strings) / 16,
           .mem_desc_offset = offsetof(struct zq_kip_page, mem_desc) },
  .strings = "minimal kernel\0",
};
__attribute__((section(".kernel_options"), used)) struct zq_kernel_options options = {
  .magic = ZQ_KOPT_MAGIC, .version = ZQ_KOPT_VERSION, .node = 0,
};

static int pl011;                    // the UART: PL011 on qemu_virt, else Cadence (zynqmp)
static void putc_uart(char c)
{
  volatile uint32_t *r = (volatile uint32_t *)options.uart.base_address;
  while (pl011 ? (r[0x18 / 4] & 0x20) : (r[0x2c / 4] & 0x10))   // transmit FIFO full
    ;
  r[pl011 ? 0 : 0x30 / 4] = (unsigned char)c;
}
static void print(char const *s) { for (; *s; ++s) { if (*s == '\n') putc_uart('\r'); putc_uart(*s); } }
static void print_dec(uint64_t v) { char b[21], *p = b + 20; *p = 0; do *--p = '0' + v % 10; while (v /= 10); print(p); }

void kernel_main(void)
{
  char const *n = kip.kip.platform_name;
  pl011 = n[0] == 'q' && n[1] == 'e' && n[2] == 'm' && n[3] == 'u';
  uint64_t el;
  asm volatile("mrs %0, CurrentEL" : "=r"(el));
  unsigned descs = 0;
  while (descs < ZQ_KIP_PAGE_MEM_DESCS && zq_md_type(&kip.mem_desc[descs]))   // ends at type 0
    ++descs;
  struct zqutil_zqmod_info const *mbi = (struct zqutil_zqmod_info const *)kip.kip.mbi_address;
  struct zqutil_zqmod_mod const *mod0 = (struct zqutil_zqmod_mod const *)mbi->mods;
  print("minimal kernel: EL"); print_dec(el >> 2);
  print(", platform "); print(n);
  print(", memory descriptors: "); print_dec(descs);
  print(", modules: "); print_dec(mbi->mods_count); print(", command line \"");
  print((char const *)mod0->cmdline); print("\"\n");
  // end the QEMU run with status 0: semihosting SYS_EXIT, ADP_Stopped_ApplicationExit
  static uint64_t const exit_block[2] = { 0x20026, 0 };
  register uint64_t x0 asm("x0") = 0x18;
  register uint64_t const *x1 asm("x1") = exit_block;
  asm volatile("hlt #0xf000" : : "r"(x0), "r"(x1) : "memory");
}
