// The sample kernel: checks what the boot loader handed over, reports every check on the
// console, then starts the root task with the verdict. Line formats: README.md.

#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <string.h>

#include "abi.h"
#include "console.h"

#pragma GCC visibility push(hidden)

extern char _start[];
extern uint64_t relocation_offset;
extern unsigned relocations_unsupported;

// Never written by the kernel: the loader must have cleared it with the rest of .bss.
uint8_t bss_probe[4096];

// Boards the kernel knows by their KIP platform name: the console UART and the values the
// loader must have put into the options record. A PL011 board adds a row with UART_PL011.
struct board
{
  char name[16];
  enum uart_kind uart;
  uint64_t uart_base;
  uint32_t uart_clock;
  uint32_t uart_baud;
};

static struct board const boards[] = {
  { "zynqmp", UART_CADENCE, 0xFF000000, 99648000, 115200 },
  { "qemu_virt", UART_PL011, 0x09000000, 24000000, 115200 },
};

static struct board const *find_board(char const *platform_name)
{
  for (unsigned i = 0; i < sizeof(boards) / sizeof(boards[0]); ++i)
    if (strncmp(boards[i].name, platform_name, 16) == 0)
      return &boards[i];
  return NULL;
}

// --- checks ---------------------------------------------------------------------------------

static unsigned checks_run, checks_failed;

// Prints "check NAME: ok" or "check NAME: FAIL (DETAIL)"; the detail is formatted only then.
static bool check(char const *name, bool ok, char const *detail_fmt, ...)
{
  ++checks_run;
  if (ok)
    {
      printf("check %s: ok\n", name);
      return true;
    }
  ++checks_failed;
  printf("check %s: FAIL (", name);
  va_list ap;
  va_start(ap, detail_fmt);
  vprintf(detail_fmt, ap);
  va_end(ap);
  printf(")\n");
  return false;
}

static unsigned current_el(void)
{
  uint64_t v;
  __asm__ volatile("mrs %0, CurrentEL" : "=r"(v));
  return (v >> 2) & 3;
}

#define READ_SYSREG(name)                                                                    \
  ({                                                                                         \
    uint64_t v_;                                                                             \
    __asm__ volatile("mrs %0, " #name : "=r"(v_));                                           \
    v_;                                                                                      \
  })

// --- memory descriptors ---------------------------------------------------------------------

static struct zq_mem_desc const *descs;
static unsigned num_descs;

// The loader writes neither a count nor an end mark: the list ends at the first slot that
// still holds the image's zeros (type 0 is never written), at the latest at the page end.
static void find_descriptors(struct zq_kip const *kip)
{
  num_descs = 0;
  uint32_t ofs = kip->mem_desc_offset;
  if (ofs < ZQ_KIP_SIZE || ofs > ZQ_KIP_PAGE_SIZE - sizeof(struct zq_mem_desc))
    return;
  descs = zq_kip_mem_desc(kip);
  unsigned max = (ZQ_KIP_PAGE_SIZE - ofs) / sizeof(struct zq_mem_desc);
  while (num_descs < max && zq_md_type(&descs[num_descs]) != 0)
    ++num_descs;
}

static struct zq_mem_desc const *find_desc(unsigned type, uint64_t addr)
{
  for (unsigned i = 0; i < num_descs; ++i)
    if (zq_md_type(&descs[i]) == type && zq_md_start(&descs[i]) <= addr && addr <= descs[i].h)
      return &descs[i];
  return NULL;
}

// [start, end) is non-empty and lies inside one RAM descriptor.
static bool in_ram(uint64_t start, uint64_t end)
{
  if (end <= start)
    return false;
  struct zq_mem_desc const *d = find_desc(ZQ_MD_CONVENTIONAL, start);
  return d && end - 1 <= d->h;
}

static unsigned count_type(unsigned type)
{
  unsigned n = 0;
  for (unsigned i = 0; i < num_descs; ++i)
    n += zq_md_type(&descs[i]) == type;
  return n;
}

// --- CRC-32 (zlib's: reflected polynomial 0xEDB88320, initial and final inversion) ----------

static uint32_t crc_table[256];

static void crc32_init(void)
{
  for (uint32_t n = 0; n < 256; ++n)
    {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      crc_table[n] = c;
    }
}

static uint32_t crc32(uint8_t const *p, uint64_t size)
{
  uint32_t c = 0xFFFFFFFFU;
  while (size--)
    c = crc_table[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFU;
}

// --- preset sampling -------------------------------------------------------------------------

enum { SAMPLE_MARGIN = 0x1000 };

// The first byte read, and the first that differs from it.
static struct
{
  unsigned n;
  uint64_t first_at, odd_at;
  uint8_t first, odd;
  int mixed;
  int list;   // the second walk over a mixed picture: one line per byte read
} samples;

static void sample(uint64_t at)
{
  uint8_t v = *(uint8_t const volatile *)at;
  if (samples.list)
    {
      printf("preset sample %lx: 0x%02x\n", at, v);
      return;
    }
  if (samples.n++ == 0)
    {
      samples.first_at = at;
      samples.first = v;
    }
  else if (v != samples.first && !samples.mixed)
    {
      samples.mixed = 1;
      samples.odd_at = at;
      samples.odd = v;
    }
}

// Free RAM is every RAM descriptor minus all other descriptors. Of each free range the bytes
// at both edges are read (presetting must reach the last free byte before each occupied
// range and the first behind it), and of a range of at least three pages also the byte one
// page inside either end (clear of anything the loader describes to nobody near the edges).
static void sample_free_range(uint64_t first, uint64_t last)
{
  sample(first);
  if (last != first)
    sample(last);
  if (last - first + 1 < 3 * SAMPLE_MARGIN)
    return;
  sample(first + SAMPLE_MARGIN);
  sample(last - SAMPLE_MARGIN);
}

// Calls fn(first, last) for every free range, in address order.
static void walk_free_ram(void (*fn)(uint64_t first, uint64_t last))
{
  for (unsigned r = 0; r < num_descs; ++r)
    {
      if (zq_md_type(&descs[r]) != ZQ_MD_CONVENTIONAL)
        continue;
      uint64_t cur = zq_md_start(&descs[r]), last = descs[r].h;
      while (cur <= last)
        {
          // skip what is occupied at cur
          struct zq_mem_desc const *busy = NULL;
          for (unsigned i = 0; i < num_descs && !busy; ++i)
            if (zq_md_type(&descs[i]) != ZQ_MD_CONVENTIONAL && zq_md_start(&descs[i]) <= cur
                && cur <= descs[i].h)
              busy = &descs[i];
          if (busy)
            {
              if (busy->h >= last)
                break;
              cur = busy->h + 1;
              continue;
            }
          // free up to the next occupied range
          uint64_t end = last;
          for (unsigned i = 0; i < num_descs; ++i)
            if (zq_md_type(&descs[i]) != ZQ_MD_CONVENTIONAL && zq_md_start(&descs[i]) > cur
                && zq_md_start(&descs[i]) <= end)
              end = zq_md_start(&descs[i]) - 1;
          fn(cur, end);
          if (end >= last)
            break;
          cur = end + 1;
        }
    }
}

// Reads the samples of every free range.
static void sample_free_ram(void) { walk_free_ram(sample_free_range); }

static void report_preset(void)
{
  sample_free_ram();
  if (samples.n == 0)
    printf("preset: none\n");
  else if (samples.mixed)
    {
      printf("preset: mixed (%lx holds 0x%02x, %lx holds 0x%02x)\n", samples.first_at,
             samples.first, samples.odd_at, samples.odd);
      samples.list = 1;
      sample_free_ram();
    }
  else
    printf("preset: 0x%02x\n", samples.first);
}

// --- the checks, in their fixed order -------------------------------------------------------

static bool has_feature(struct zq_kip const *kip, char const *name)
{
  char const *p = zq_kip_strings(kip);
  char const *page_end = (char const *)kip + ZQ_KIP_PAGE_SIZE;
  p += strnlen(p, page_end - p) + 1; // the version text
  while (p < page_end && *p)
    {
      if (strncmp(p, name, page_end - p) == 0)
        return true;
      p += strnlen(p, page_end - p) + 1;
    }
  return false;
}

static void print_features(struct zq_kip const *kip)
{
  char const *p = zq_kip_strings(kip);
  char const *page_end = (char const *)kip + ZQ_KIP_PAGE_SIZE;
  p += strnlen(p, page_end - p) + 1;
  while (p < page_end && *p)
    {
      int len = (int)strnlen(p, page_end - p);
      printf("feature: %.*s\n", len, p);
      p += len + 1;
    }
}

// An entry address: nonzero, and inside a descriptor of the load area's type.
static void check_ip(char const *name, char const *mem_name, char const *field, uint64_t ip,
                     unsigned type)
{
  check(name, ip != 0, "%s is 0", field);
  if (!ip)
    check(mem_name, false, "no %s", field);
  else
    check(mem_name, find_desc(type, ip), "%s %lx not in a type %u descriptor", field, ip, type);
}

// Checks the record; returns its entries (and their number) when they can be read.
static struct zqutil_zqmod_mod const *check_mbi(struct zq_kip const *kip, unsigned *count)
{
  uint64_t a = kip->mbi_address;
  struct zqutil_zqmod_info const *m = (struct zqutil_zqmod_info const *)a;
  bool ok;
  if (!a || !in_ram(a, a + sizeof(*m)))
    ok = check("mbi", false, "record at %lx not in RAM", a);
  else if (m->mods != a + sizeof(*m))
    ok = check("mbi", false, "mods %lx, want %lx", m->mods, a + sizeof(*m));
  else if (m->mods_count < 1 || m->mods_count > 128)
    ok = check("mbi", false, "mods_count %u", m->mods_count);
  else
    ok = check("mbi", in_ram(m->mods, m->mods + m->mods_count * sizeof(struct zqutil_zqmod_mod)),
               "entries not in RAM");
  if (!ok)
    {
      check("mbi-kernel", false, "no usable record");
      check("mbi-cmdlines", false, "no usable record");
      check("mbi-ranges", false, "no usable record");
      return NULL;
    }

  struct zqutil_zqmod_mod const *mods = (struct zqutil_zqmod_mod const *)m->mods;
  check("mbi-kernel", mods[0].flags == 1, "entry 0 has flags %lu", mods[0].flags);
  unsigned bad_cmdline = 0, bad_range = 0;
  for (unsigned i = 0; i < m->mods_count; ++i)
    {
      bad_cmdline += !mods[i].cmdline || !in_ram(mods[i].cmdline, mods[i].cmdline + 1);
      bad_range += !in_ram(mods[i].mod_start, mods[i].mod_end);
    }
  check("mbi-cmdlines", !bad_cmdline, "%u command lines null or not in RAM", bad_cmdline);
  check("mbi-ranges", !bad_range, "%u modules empty or not in RAM", bad_range);
  *count = m->mods_count;
  return mods;
}

// One line per module: "mbi[INDEX] START-END crc32 CRC CMDLINE".
static void print_modules(struct zqutil_zqmod_mod const *mods, unsigned count)
{
  for (unsigned i = 0; i < count; ++i)
    {
      struct zqutil_zqmod_mod const *e = &mods[i];
      char const *cmdline = e->cmdline && in_ram(e->cmdline, e->cmdline + 1)
                              ? (char const *)e->cmdline : "(none)";
      printf("mbi[%u] %lx-%lx crc32 ", i, e->mod_start, e->mod_end);
      if (in_ram(e->mod_start, e->mod_end))
        printf("%08x", (unsigned)crc32((uint8_t const *)e->mod_start, e->mod_end - e->mod_start));
      else
        printf("none");
      printf(" %s\n", cmdline);
    }
}

// The kind that a record filled from the firmware's tables names (the PL011 console code
// serves the SBSA subset too).
static enum uart_kind record_uart_kind(struct zq_uart_config const *u)
{
  switch (u->flags & ZQ_UART_KIND_MASK)
    {
    case ZQ_UART_KIND_PL011:
    case ZQ_UART_KIND_SBSA: return UART_PL011;
    case ZQ_UART_KIND_CADENCE: return UART_CADENCE;
    }
  return UART_NONE;
}

static void check_options(struct zq_kernel_options const *o, struct board const *board)
{
  check("options-magic", o->magic == ZQ_KOPT_MAGIC, "magic %08x, want %08x", o->magic, ZQ_KOPT_MAGIC);
  check("options-version", o->version == ZQ_KOPT_VERSION, "version %u, want %u", o->version,
        ZQ_KOPT_VERSION);
  check("options-flags", (o->flags & ZQ_KOPT_BOARD_UART) == ZQ_KOPT_BOARD_UART,
        "flags %08x lack %08x", o->flags, ZQ_KOPT_BOARD_UART);
  struct zq_uart_config u = o->uart;
  if (!board)
    check("options-uart", false, "unknown board");
  else if (u.flags & ZQ_UART_FLAG_FOUND)
    // found in the firmware's tables: the machine's UART, at the rate the tables give (the
    // clock only when the loader set the line up for it)
    check("options-uart",
          u.base_address == board->uart_base && record_uart_kind(&u) == board->uart
              && u.access_type == ZQ_UART_ACCESS_MMIO32 && (u.base_baud == 0 || u.baud != 0),
          "base %lx kind %u clock %u baud %u, want base %lx kind %u", (uint64_t)u.base_address,
          (unsigned)record_uart_kind(&u), (unsigned)u.base_baud, (unsigned)u.baud,
          board->uart_base, (unsigned)board->uart);
  else
    check("options-uart",
          u.base_address == board->uart_base && u.base_baud == board->uart_clock && u.baud == board->uart_baud,
          "base %lx clock %u baud %u, want base %lx clock %u baud %u", (uint64_t)u.base_address,
          (unsigned)u.base_baud, (unsigned)u.baud, board->uart_base, board->uart_clock,
          board->uart_baud);
}

static void check_cpu_id(struct zq_kip const *kip)
{
  uint64_t midr = READ_SYSREG(midr_el1), mpidr = READ_SYSREG(mpidr_el1),
           pfr0 = READ_SYSREG(id_aa64pfr0_el1);
  if (kip->midr != midr)
    check("cpu-id", false, "MIDR_EL1 %lx, read %lx", kip->midr, midr);
  else if (kip->mpidr != mpidr)
    check("cpu-id", false, "MPIDR_EL1 %lx, read %lx", kip->mpidr, mpidr);
  else
    check("cpu-id", kip->id_aa64pfr0 == pfr0, "ID_AA64PFR0_EL1 %lx, read %lx",
          kip->id_aa64pfr0, pfr0);
}

// --- what the firmware left live ------------------------------------------------------------

// Whether the current translation regime lets this exception level write `a` (AT S1E1W or
// S1E2W, PAR_EL1.F): "writable", "read-only" (a permission fault) or "unmapped".
static char const *access_at(uint64_t a, unsigned el)
{
  uint64_t par;
  if (el == 2)
    __asm__ volatile("at s1e2w, %1\n\tisb\n\tmrs %0, par_el1" : "=r"(par) : "r"(a) : "memory");
  else
    __asm__ volatile("at s1e1w, %1\n\tisb\n\tmrs %0, par_el1" : "=r"(par) : "r"(a) : "memory");
  if (!(par & 1))
    return "writable";
  unsigned fst = (par >> 1) & 0x3f;   // fault status: 0b0011LL permission fault
  return (fst & 0x3c) == 0x0c ? "read-only" : "unmapped";
}

// Where an address lies by the descriptors: 0x100 free (RAM that no other descriptor covers),
// 0x200 not RAM, else 16 * type + sub-type of the descriptor that covers it.
static unsigned place_of(uint64_t a)
{
  for (unsigned i = 0; i < num_descs; ++i)
    if (zq_md_type(&descs[i]) != ZQ_MD_CONVENTIONAL && zq_md_start(&descs[i]) <= a && a <= descs[i].h)
      return 16 * zq_md_type(&descs[i]) + zq_md_sub_type(&descs[i]);
  return find_desc(ZQ_MD_CONVENTIONAL, a) ? 0x100 : 0x200;
}

static void print_place(unsigned place)
{
  if (place == 0x100)
    printf("free");
  else if (place == 0x200)
    printf("not RAM");
  else
    printf("type %u sub %u", place >> 4, place & 15);
}

// One line per piece of firmware state the kernel starts on: "entry NAME ADDR: PLACE, ACCESS",
// PLACE "free", "type T sub S" or "not RAM".
static void report_live_state(char const *name, uint64_t a, unsigned el)
{
  printf("entry %s %lx: ", name, a);
  print_place(place_of(a));
  printf(", %s\n", access_at(a, el));
}

// The pages of the firmware's translation tables, found by walking them from the TTBR (4 KiB
// granule, identity map).
enum { MAX_TABLES = 512 };
static uint64_t table_pages[MAX_TABLES];
static unsigned num_tables, tables_left_out;

static void walk_table(uint64_t table, unsigned level, unsigned entries)
{
  if (num_tables == MAX_TABLES)
    {
      ++tables_left_out;
      return;
    }
  table_pages[num_tables++] = table;
  if (level == 3)
    return;
  uint64_t const *t = (uint64_t const *)table;
  for (unsigned i = 0; i < entries; ++i)
    if ((t[i] & 3) == 3)
      walk_table(t[i] & 0x0000fffffffff000UL, level + 1, 512);
}

// "entry tables FIRST-LAST: PLACE" for each run of table pages, and their number.
static void report_tables(uint64_t ttbr, uint64_t tcr)
{
  unsigned t0sz = tcr & 0x3f, tg0 = (tcr >> 14) & 3;
  if (tg0 != 0 || t0sz < 16 || t0sz > 39)
    {
      printf("entry tables: granule %u, T0SZ %u not walked\n", tg0, t0sz);
      return;
    }
  unsigned va_bits = 64 - t0sz;
  unsigned level = va_bits > 39 ? 0 : va_bits > 30 ? 1 : 2;
  unsigned shift = 12 + 9 * (3 - level);
  num_tables = tables_left_out = 0;
  walk_table(ttbr & 0x0000fffffffff000UL, level, va_bits - shift >= 9 ? 512 : 1u << (va_bits - shift));
  for (unsigned i = 1; i < num_tables; ++i)   // sorted
    for (unsigned j = i; j > 0 && table_pages[j - 1] > table_pages[j]; --j)
      {
        uint64_t x = table_pages[j];
        table_pages[j] = table_pages[j - 1];
        table_pages[j - 1] = x;
      }
  for (unsigned i = 0; i < num_tables;)
    {
      unsigned j = i + 1, place = place_of(table_pages[i]);
      while (j < num_tables && table_pages[j] == table_pages[j - 1] + 4096
             && place_of(table_pages[j]) == place)
        ++j;
      printf("entry tables %lx-%lx: ", table_pages[i], table_pages[j - 1] + 4095);
      print_place(place);
      printf("\n");
      i = j;
    }
  printf("entry tables: %u pages%s\n", num_tables, tables_left_out ? " (more not walked)" : "");
}

// Runs of free pages that the firmware's map does not let the kernel write:
// "entry free FIRST-LAST: read-only|unmapped", at most MAX_RUNS lines, then their number.
enum { MAX_RUNS = 16 };
static unsigned scan_el, runs;
static uint64_t run_first, run_last, run_pages, unmapped_pages;
static char const *run_kind;

static void end_run(void)
{
  if (run_kind)
    run_pages += (run_last - run_first + 1) / 4096;
  if (run_kind && run_kind[0] == 'u')
    unmapped_pages += (run_last - run_first + 1) / 4096;
  if (run_kind && runs++ < MAX_RUNS)
    printf("entry free %lx-%lx: %s\n", run_first, run_last, run_kind);
  run_kind = NULL;
}

static void scan_free_range(uint64_t first, uint64_t last)
{
  for (uint64_t a = first & ~0xfffUL; a <= last && a >= (first & ~0xfffUL); a += 4096)
    {
      char const *k = access_at(a < first ? first : a, scan_el);
      if (k[0] == 'w')   // writable
        end_run();
      else if (run_kind == k && run_last + 1 == a)
        run_last = a + 4095;
      else
        {
          end_run();
          run_kind = k;
          run_first = a;
          run_last = a + 4095;
        }
      if (a + 4096 == 0)
        break;
    }
}

static void report_unwritable_free_ram(unsigned el)
{
  scan_el = el;
  runs = 0;
  run_pages = unmapped_pages = 0;
  run_kind = NULL;
  walk_free_ram(scan_free_range);
  end_run();
  printf("entry free: %u runs, %lu pages not writable, %lu of them unmapped\n", runs, run_pages,
         unmapped_pages);
}

static void report_firmware_state(uint64_t entry_sp, unsigned el)
{
  uint64_t const table = 0x0000fffffffff000UL;   // a TTBR's table address
  report_live_state("sp", entry_sp, el);
  uint64_t sctlr, tcr, ttbr0;
  if (el == 2)
    {
      sctlr = READ_SYSREG(sctlr_el2), tcr = READ_SYSREG(tcr_el2), ttbr0 = READ_SYSREG(ttbr0_el2);
      report_live_state("vbar_el2", READ_SYSREG(vbar_el2), el);
      report_live_state("ttbr0_el2", ttbr0 & table, el);
      printf("entry sctlr_el2 %lx, tcr_el2 %lx, hcr_el2 %lx\n", sctlr, tcr, READ_SYSREG(hcr_el2));
    }
  else
    {
      sctlr = READ_SYSREG(sctlr_el1), tcr = READ_SYSREG(tcr_el1), ttbr0 = READ_SYSREG(ttbr0_el1);
      report_live_state("vbar_el1", READ_SYSREG(vbar_el1), el);
      report_live_state("ttbr0_el1", ttbr0 & table, el);
      if (!(tcr & (1UL << 23)))   // EPD1 clear: TTBR1 walks are enabled
        report_live_state("ttbr1_el1", READ_SYSREG(ttbr1_el1) & table, el);
      printf("entry sctlr_el1 %lx, tcr_el1 %lx\n", sctlr, tcr);
    }
  if (sctlr & 1)   // the MMU is on: the firmware's tables are in use
    {
      report_tables(ttbr0, tcr);
      report_unwritable_free_ram(el);
    }
  // the generic timers: bit 0 enabled, bit 1 its interrupt masked, bit 2 pending
  printf("entry cntp_ctl_el0 %lx, cntv_ctl_el0 %lx\n", READ_SYSREG(cntp_ctl_el0),
         READ_SYSREG(cntv_ctl_el0));
}

// --- UART input --------------------------------------------------------------------------

static uint64_t counter(void) { return READ_SYSREG(cntvct_el0); }

// With "uart-input" on its command line the kernel reads one byte from its UART: it asks for
// it, waits 2 s (busy elsewhere, as a kernel setting itself up is; a firmware handler that
// still takes interrupts empties the receive FIFO meanwhile), then polls for up to 30 s.
static void uart_input(void)
{
  uint64_t hz = READ_SYSREG(cntfrq_el0);
  printf("kernel: waiting for a byte on the UART\n");
  for (uint64_t t = counter(); counter() - t < 2 * hz;)
    ;
  int c = -1;
  for (uint64_t t = counter(); (c = console_getc()) < 0 && counter() - t < 30 * hz;)
    ;
  if (c < 0)
    printf("kernel: UART input none\n");
  else
    printf("kernel: UART input 0x%02x\n", c);
}

static bool has_word(char const *cmdline, char const *word)
{
  size_t n = strlen(word);
  for (char const *p = cmdline; (p = strstr(p, word)); p += n)
    if ((p == cmdline || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0))
      return true;
  return false;
}

// --- writes into free memory that the kernel does not make ---------------------------------

// A device that the firmware left running (boot services are not exited) may still write into
// its buffers by DMA once the kernel runs, and they lie in memory that is the kernel's now.
// With "dma-watch" on its command line the kernel keeps a sum of every free page, waits, and
// sums them again: a page whose sum changed was written by someone else. The sums need a
// table of DMA_WATCH_PAGES entries, which only kernel-dma.elf has. With "dma-fill" it fills
// every free page it can write through the firmware's map (not the firmware's translation
// tables) with a pattern instead and checks the pattern; that also overwrites the device's
// rings, which may stop the device rather than let it write.
#ifndef DMA_WATCH_PAGES
#define DMA_WATCH_PAGES 0
#endif
#if DMA_WATCH_PAGES
static uint32_t page_sums[DMA_WATCH_PAGES];
#endif

enum { DMA_WAIT_S = 6, DMA_LIST = 8 };
#define DMA_PATTERN 0x5aa5c33c0ff0e11eUL

static struct
{
  bool fill, checking;
  unsigned el;
  uint64_t pages, left_out, damaged, first_damaged, next;
} dma;

static uint32_t page_sum(uint64_t a)
{
  uint64_t const *p = (uint64_t const *)a;
  uint64_t h = 0;
  for (unsigned i = 0; i < 512; ++i)
    h = (h ^ p[i]) * 0x100000001b3UL;
  return (uint32_t)(h ^ (h >> 32));
}

static bool is_table_page(uint64_t a)
{
  for (unsigned i = 0; i < num_tables; ++i)
    if (table_pages[i] == a)
      return true;
  return false;
}

static void dma_damaged(uint64_t at)
{
  if (dma.damaged++ == 0)
    dma.first_damaged = at;
  if (dma.damaged <= DMA_LIST)
    printf("dma: page %lx written\n", at & ~0xfffUL);
}

static void dma_page(uint64_t a)
{
  if (dma.fill)
    {
      if (access_at(a, dma.el)[0] != 'w' || is_table_page(a))
        {
          ++dma.left_out;
          return;
        }
      uint64_t *p = (uint64_t *)a;
      ++dma.pages;
      if (!dma.checking)
        for (unsigned i = 0; i < 512; ++i)
          p[i] = DMA_PATTERN;
      else
        for (unsigned i = 0; i < 512; ++i)
          if (p[i] != DMA_PATTERN)
            {
              dma_damaged(a + 8 * i);
              break;
            }
      return;
    }
#if DMA_WATCH_PAGES
  if (dma.next < DMA_WATCH_PAGES)
    {
      uint32_t s = page_sum(a);
      if (!dma.checking)
        page_sums[dma.next] = s;
      else if (page_sums[dma.next] != s)
        dma_damaged(a);
      ++dma.next;
      ++dma.pages;
      return;
    }
#endif
  ++dma.left_out;
}

// The whole pages of a free range.
static void dma_range(uint64_t first, uint64_t last)
{
  uint64_t a = (first + 0xfff) & ~0xfffUL;
  if (a < first)
    return;
  for (; a <= last && last - a >= 0xfff; a += 4096)
    {
      dma_page(a);
      if (a + 4096 == 0)
        break;
    }
}

// "dma: ..." lines, then the check "dma": no free page was written while the kernel waited.
static void dma_watch(unsigned el, bool fill)
{
  memset(&dma, 0, sizeof(dma));
  dma.fill = fill;
  dma.el = el;
  walk_free_ram(dma_range);
  printf("dma: %s %lu free pages (%lu left out), waiting %u s\n", fill ? "filled" : "summed",
         dma.pages, dma.left_out, (unsigned)DMA_WAIT_S);
  console_drain();
  uint64_t hz = READ_SYSREG(cntfrq_el0);
  for (uint64_t t = READ_SYSREG(cntpct_el0); READ_SYSREG(cntpct_el0) - t < DMA_WAIT_S * hz;)
    ;
  uint64_t pages = dma.pages;
  dma.checking = true;
  dma.pages = dma.left_out = dma.next = 0;
  walk_free_ram(dma_range);
  if (!fill && !DMA_WATCH_PAGES)
    check("dma", false, "this kernel keeps no page sums (kernel-dma.elf does)");
  else
    check("dma", dma.damaged == 0 && dma.pages == pages,
          "%lu of %lu free pages written to, the first at %lx", dma.damaged, dma.pages,
          dma.first_damaged);
}

typedef void (*roottask_entry)(uint64_t failed_checks, uint64_t uart_kind, uint64_t uart_base);

void kernel_main(uint64_t entry_x0, uint64_t entry_tpidr_el0, uint64_t entry_daif,
                 uint64_t entry_sp)
{
  struct zq_kip const *kip = &kernel_kip.kip;
  struct zq_kernel_options const *opts = &kernel_options;
  checks_run = checks_failed = 0; // (.bss is checked, not relied on)

  // The console: the UART type by platform name, its base from the options record (the
  // board's own when the record is unusable); silent when the loader passed -noserial.
  struct board const *board = find_board(kip->platform_name);
  bool opts_usable = opts->magic == ZQ_KOPT_MAGIC && opts->version == ZQ_KOPT_VERSION;
  uint64_t uart_base = opts_usable && opts->uart.base_address ? opts->uart.base_address
                       : board                         ? board->uart_base
                                                       : 0;
  enum uart_kind uart = board ? board->uart : UART_NONE;
  // a record that the loader filled from the firmware's tables says the UART's kind itself
  if (opts_usable && (opts->uart.flags & ZQ_UART_FLAG_FOUND))
    uart = record_uart_kind(&opts->uart);
  if (opts_usable && (opts->flags & ZQ_KOPT_NOSERIAL))
    uart = UART_NONE;
  console_init(uart, uart_base);

  unsigned el = current_el();
  printf("kernel: running at EL%u, entry %lx, linked at %lx\n", el, (uint64_t)_start,
         (uint64_t)_start - relocation_offset);
  printf("kernel: entered with x0 %lx, tpidr_el0 %lx\n", entry_x0, entry_tpidr_el0);
  if (opts_usable && (opts->uart.flags & ZQ_UART_FLAG_FOUND))
    printf("kernel: uart record kind %u base %lx irq %u clock %u baud %u device tree %lx\n",
           opts->uart.flags & ZQ_UART_KIND_MASK, (uint64_t)opts->uart.base_address,
           (unsigned)opts->uart.irq, (unsigned)opts->uart.base_baud, (unsigned)opts->uart.baud,
           (uint64_t)opts->uart.reserved);

  check("kip-magic", kip->magic == ZQ_KIP_MAGIC, "magic %08x, want %08x", kip->magic, ZQ_KIP_MAGIC);
  check("kip-version", kip->version == ZQ_KIP_VERSION, "version %lx, want %lx", kip->version,
        ZQ_KIP_VERSION);

  unsigned dirty = 0;
  for (unsigned i = 0; i < sizeof(bss_probe); ++i)
    dirty += ((uint8_t const volatile *)bss_probe)[i] != 0;
  check("bss", dirty == 0, "%u of %u bytes not zero", dirty, (unsigned)sizeof(bss_probe));
  check("relocation", relocations_unsupported == 0, "%u entries of unsupported types",
        relocations_unsupported);

  bool hyp = has_feature(kip, "arm:hyp");
  check("el", (el == 1 && !hyp) || el == 2, "EL%u%s", el, hyp ? " with arm:hyp" : "");
  check("daif", (entry_daif & 0xc0) == 0xc0, "DAIF %lx at entry: %s%s unmasked", entry_daif,
        entry_daif & 0x80 ? "" : "IRQ ", entry_daif & 0x40 ? "" : "FIQ");

  find_descriptors(kip);
  for (unsigned i = 0; i < num_descs; ++i)
    printf("mem[%u] %lx-%lx type %u sub %u\n", i, zq_md_start(&descs[i]), descs[i].h,
           zq_md_type(&descs[i]), zq_md_sub_type(&descs[i]));
  report_firmware_state(entry_sp, el);
  uint64_t entry = (uint64_t)_start;
  if (!count_type(ZQ_MD_CONVENTIONAL))
    check("mem-ram", false, "no type %u descriptor", ZQ_MD_CONVENTIONAL);
  else
    check("mem-ram", find_desc(ZQ_MD_CONVENTIONAL, entry), "entry %lx not in RAM", entry);
  if (!find_desc(ZQ_MD_RESERVED, entry))
    check("mem-kernel", false, "entry %lx not in a type %u descriptor", entry, ZQ_MD_RESERVED);
  else
    check("mem-kernel", find_desc(ZQ_MD_RESERVED, (uint64_t)kip), "KIP %lx not in a type %u descriptor",
          (uint64_t)kip, ZQ_MD_RESERVED);
  check_ip("mempgr-ip", "mem-mempgr", "mempgr_ip", kip->mempgr_ip, ZQ_MD_DEDICATED);
  check_ip("roottask-ip", "mem-roottask", "roottask_ip", kip->roottask_ip, ZQ_MD_BOOTLOADER);

  unsigned num_mods = 0;
  struct zqutil_zqmod_mod const *mods = check_mbi(kip, &num_mods);
  check_options(opts, board);
  check("platform-name", board != NULL, "unknown board \"%.16s\"", kip->platform_name);
  check_cpu_id(kip);

  crc32_init();
  print_modules(mods, num_mods);
  print_features(kip);
  report_preset();
  char const *kcmd = mods && mods[0].cmdline ? (char const *)mods[0].cmdline : "";
  if (has_word(kcmd, "dma-watch") || has_word(kcmd, "dma-fill"))
    dma_watch(el, has_word(kcmd, "dma-fill"));

  if (checks_failed)
    printf("verdict: FAIL (%u of %u checks failed)\n", checks_failed, checks_run);
  else
    printf("verdict: ok (%u checks)\n", checks_run);

  if (mods && mods[0].cmdline && has_word((char const *)mods[0].cmdline, "uart-input"))
    uart_input();

  uint64_t ip = kip->roottask_ip;
  if (!ip || !find_desc(ZQ_MD_BOOTLOADER, ip))
    {
      printf("kernel: no root task to start, exiting with status 1\n");
      console_drain();
      semihosting_exit(1);
    }
  printf("kernel: starting root task at %lx\n", ip);
  ((roottask_entry)ip)(checks_failed, uart, uart_base);
}

#pragma GCC visibility pop
