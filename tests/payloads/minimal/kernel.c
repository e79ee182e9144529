// A minimal kernel for the Zq Bootstrapper (docs/kernel-interface.md): a kernel info page and
// a kernel options record for the loader to find and fill, then one line on the board's UART
// about what the loader handed over, and the end of the QEMU run (semihosting).
#include <stddef.h>
#include <stdint.h>

struct kip                           // the kernel info page (KIP): one 4096-byte page
{
  uint32_t magic;                    // 0x000  0x4be6715a
  uint32_t _r0;
  uint64_t version;                  // 0x008  0x87004444
  uint8_t strings_offset;            // 0x010  string list at 16 * this
  uint8_t _r1[8];
  uint8_t node;                      // 0x019
  uint8_t _r2[0x0ac - 0x01a];
  uint32_t mem_desc_offset;          // 0x0ac  memory descriptors at this offset
  uint8_t _r3[0x1c0 - 0x0b0];
  uint64_t mbi_address;              // 0x1c0  module information record (loader)
  uint8_t _r4[0x1e0 - 0x1c8];
  char platform_name[16];            // 0x1e0  "zynqmp", "qemu_virt" (loader)
  uint8_t _r5[0x300 - 0x1f0];
  char strings[0x100];               // 0x300  version text, feature strings, ""
  uint64_t mem_desc[2 * 192];        // 0x400  {first | sub-type << 4 | type, last} (loader)
};
_Static_assert(sizeof(struct kip) == 4096 && offsetof(struct kip, node) == 0x019
               && offsetof(struct kip, mem_desc_offset) == 0x0ac && offsetof(struct kip, mbi_address) == 0x1c0
               && offsetof(struct kip, platform_name) == 0x1e0 && offsetof(struct kip, mem_desc) == 0x400,
               "KIP layout");

struct __attribute__((packed)) kernel_options   // 192 bytes
{
  uint32_t magic, version;           // 0x5a714b43, 4
  uint32_t flags, kmemsize;          // (loader)
  uint8_t _r0[20];
  uint64_t uart_base;                // 36: the UART's registers (loader)
  uint8_t _r1[188 - 44];
  uint32_t node;                     // 188
};
_Static_assert(sizeof(struct kernel_options) == 192 && offsetof(struct kernel_options, uart_base) == 36
               && offsetof(struct kernel_options, node) == 188, "options layout");

__attribute__((section(".kip"), aligned(4096), used)) struct kip kip = {
  .magic = 0x4be6715a, .version = 0x87004444, .strings_offset = 0x300 / 16, .node = 0,
  .mem_desc_offset = 0x400, .strings = "minimal kernel\0",
};
__attribute__((section(".kernel_options"), used)) struct kernel_options options = {
  .magic = 0x5a714b43, .version = 4, .node = 0,
};

static int pl011;                    // the UART: PL011 on qemu_virt, else Cadence (zynqmp)
static void putc_uart(char c)
{
  volatile uint32_t *r = (volatile uint32_t *)options.uart_base;
  while (pl011 ? (r[0x18 / 4] & 0x20) : (r[0x2c / 4] & 0x10))   // transmit FIFO full
    ;
  r[pl011 ? 0 : 0x30 / 4] = (unsigned char)c;
}
static void print(char const *s) { for (; *s; ++s) { if (*s == '\n') putc_uart('\r'); putc_uart(*s); } }
static void print_dec(uint64_t v) { char b[21], *p = b + 20; *p = 0; do *--p = '0' + v % 10; while (v /= 10); print(p); }

void kernel_main(void)
{
  char const *n = kip.platform_name;
  pl011 = n[0] == 'q' && n[1] == 'e' && n[2] == 'm' && n[3] == 'u';
  uint64_t el;
  asm volatile("mrs %0, CurrentEL" : "=r"(el));
  unsigned descs = 0;
  while (descs < 192 && (kip.mem_desc[2 * descs] & 0xf))   // the list ends at type 0
    ++descs;
  uint64_t const *mbi = (uint64_t const *)kip.mbi_address;    // {.., mods, count, ..}
  uint64_t const *mod0 = (uint64_t const *)mbi[2];            // {flags, start, end, cmdline}
  print("minimal kernel: EL"); print_dec(el >> 2);
  print(", platform "); print(n);
  print(", memory descriptors: "); print_dec(descs);
  print(", modules: "); print_dec((uint32_t)mbi[3]); print(", command line \"");
  print((char const *)mod0[3]); print("\"\n");
  // end the QEMU run with status 0: semihosting SYS_EXIT, ADP_Stopped_ApplicationExit
  static uint64_t const exit_block[2] = { 0x20026, 0 };
  register uint64_t x0 asm("x0") = 0x18;
  register uint64_t const *x1 asm("x1") = exit_block;
  asm volatile("hlt #0xf000" : : "r"(x0), "r"(x1) : "memory");
}
