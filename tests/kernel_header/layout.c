/* The layouts of zq/boot.h held in any of the languages it is for (C99 has no static
 * assertions: a negative array size stops the compilation). */
#include "zq/boot.h"

/* A true condition declares an unused array type and costs nothing at run time; a false one is a
   compile error that shows the name. The condition must be a constant expression, and each name
   may be used once. */
#define HOLD(name, cond) typedef char name[(cond) ? 1 : -1]

/* 760 is 0x2f8, the end of the 8 bytes at id_aa64pfr1 (0x2f0), so nothing follows that field. */
HOLD(kip_size, sizeof(struct zq_kip) == 760);
HOLD(kip_magic, offsetof(struct zq_kip, magic) == 0x000);
HOLD(kip_version, offsetof(struct zq_kip, version) == 0x008);
HOLD(kip_strings_offset, offsetof(struct zq_kip, strings_offset) == 0x010);
/* An odd offset: a field before it that changes its width shows up here. */
HOLD(kip_node, offsetof(struct zq_kip, node) == 0x019);
HOLD(kip_mempgr_ip, offsetof(struct zq_kip, mempgr_ip) == 0x048);
HOLD(kip_roottask_ip, offsetof(struct zq_kip, roottask_ip) == 0x088);
HOLD(kip_mem_desc_offset, offsetof(struct zq_kip, mem_desc_offset) == 0x0ac);
HOLD(kip_mbi_address, offsetof(struct zq_kip, mbi_address) == 0x1c0);
HOLD(kip_platform_name, offsetof(struct zq_kip, platform_name) == 0x1e0);
HOLD(kip_midr, offsetof(struct zq_kip, midr) == 0x1f8);
HOLD(kip_id_dfr0, offsetof(struct zq_kip, id_dfr0) == 0x228);
HOLD(kip_id_isar6, offsetof(struct zq_kip, id_isar6) == 0x288);
HOLD(kip_id_aa64dfr0, offsetof(struct zq_kip, id_aa64dfr0) == 0x2a8);
HOLD(kip_id_aa64pfr0, offsetof(struct zq_kip, id_aa64pfr0) == 0x2e8);
HOLD(kip_id_aa64pfr1, offsetof(struct zq_kip, id_aa64pfr1) == 0x2f0);
HOLD(kip_page, sizeof(struct zq_kip_page) == 4096);
/* The first multiple of 16 after the KIP's 0x2f8 bytes. It has to be one, because strings_offset
   counts in units of 16: 0x300 / 16 = 0x30. mem_desc_offset counts in bytes. */
HOLD(kip_page_strings, offsetof(struct zq_kip_page, strings) == 0x300);
HOLD(kip_page_mem_desc, offsetof(struct zq_kip_page, mem_desc) == 0x400);
HOLD(mem_desc, sizeof(struct zq_mem_desc) == 16 && offsetof(struct zq_mem_desc, h) == 8);
/* base_address at 20 and a size of 28 leave it 8 bytes at an offset that is not a multiple of 8.
   With natural alignment a 64-bit field would move to 24 and the record would grow to 32. */
HOLD(uart, sizeof(struct zq_uart_config) == 28);
HOLD(uart_base_baud, offsetof(struct zq_uart_config, base_baud) == 8);
HOLD(uart_baud, offsetof(struct zq_uart_config, baud) == 12);
HOLD(uart_irq, offsetof(struct zq_uart_config, irq) == 16);
HOLD(uart_flags, offsetof(struct zq_uart_config, flags) == 18);
HOLD(uart_access_type, offsetof(struct zq_uart_config, access_type) == 19);
HOLD(uart_base_address, offsetof(struct zq_uart_config, base_address) == 20);
HOLD(kopt, sizeof(struct zq_kernel_options) == 192);
HOLD(kopt_version, offsetof(struct zq_kernel_options, version) == 4);
HOLD(kopt_flags, offsetof(struct zq_kernel_options, flags) == 8);
HOLD(kopt_kmemsize, offsetof(struct zq_kernel_options, kmemsize) == 12);
/* The UART record is embedded, so its size fixes what follows: 16 + 28 = 44 is platform_word. */
HOLD(kopt_uart, offsetof(struct zq_kernel_options, uart) == 16);
HOLD(kopt_platform_word, offsetof(struct zq_kernel_options, platform_word) == 44);
/* 128 bytes, up to tbuf_entries at 180. */
HOLD(kopt_xdb_cmd, offsetof(struct zq_kernel_options, xdb_cmd) == 52);
HOLD(kopt_tbuf_entries, offsetof(struct zq_kernel_options, tbuf_entries) == 180);
HOLD(kopt_out_buf, offsetof(struct zq_kernel_options, out_buf) == 184);
HOLD(kopt_node, offsetof(struct zq_kernel_options, node) == 188);
HOLD(mbi, sizeof(struct zqutil_zqmod_info) == 48);
HOLD(mbi_mods, offsetof(struct zqutil_zqmod_info, mods) == 0x10);
HOLD(mbi_mods_count, offsetof(struct zqutil_zqmod_info, mods_count) == 0x18);
HOLD(mbi_reserved1, offsetof(struct zqutil_zqmod_info, reserved1) == 0x1c);
/* Also the distance between neighbouring entries if modules are stored as an array. */
HOLD(mbi_mod, sizeof(struct zqutil_zqmod_mod) == 32);
HOLD(mbi_mod_start, offsetof(struct zqutil_zqmod_mod, mod_start) == 0x08);
HOLD(mbi_mod_end, offsetof(struct zqutil_zqmod_mod, mod_end) == 0x10);
HOLD(mbi_mod_cmdline, offsetof(struct zqutil_zqmod_mod, cmdline) == 0x18);

/* what a kernel writes: its KIP page and options record, initialised by field name */
#ifndef __cplusplus
struct zq_kip_page layout_kip = {
  .kip = { .magic = ZQ_KIP_MAGIC, .version = ZQ_KIP_VERSION,
           .strings_offset = offsetof(struct zq_kip_page, strings) / 16, .node = 0,
           .mem_desc_offset = offsetof(struct zq_kip_page, mem_desc) },
  .strings = "layout\0" ZQ_KIP_FEATURE_HYP "\0",
};
/* Fields that are not named start as 0. */
struct zq_kernel_options layout_options = { .magic = ZQ_KOPT_MAGIC, .version = ZQ_KOPT_VERSION };
#endif

/* Calls the header's access functions so that they are compiled and type-checked in each language.
   The sum has no meaning, it only uses every result. `kip` must lie in a complete page, since
   descriptors and strings are found behind it. */
unsigned layout_use(struct zq_kip const *kip)
{
  struct zq_mem_desc const *d = zq_kip_mem_desc(kip);
  return zq_md_type(d) + zq_md_sub_type(d) + (unsigned)zq_md_map_flag(d)
         + (unsigned)(zq_md_start(d) + zq_md_end(d)) + (unsigned)zq_kip_strings(kip)[0];
}
