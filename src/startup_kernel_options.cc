// The kernel options record of every node: found in the kernel image, filled from the
// kernel's command line, the platform's UART parameters and the loader's own flags.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "elf.h"
#include "init_kip.h"
#include "page.h"
#include "phys_mem.h"
#include "region.h"
#include "startup_kernel_options.h"
#include "startup_options.h"
#include "startup_panic.h"

// Starts at zero, and startup adds the -noserial bit. The bits are ORed into a record, so they can
// set a flag there but not clear one.
uint32_t loader_kernel_option_flags;

// The rows with a number must stay in front, because apply_kernel_cmdline splits the table at
// Kernel_option_numbers. The 0 offset of the other rows is not used. The leading space keeps "
// -esc" from matching inside another word, and means that an option at the very start of the line
// is not found.
Kernel_option const kernel_option_table[Kernel_option_rows] = {
  { " -kmemsize",        ZQ_KOPT_KMEMSIZE,       offsetof(zq_kernel_options, kmemsize) },
  { " -tbuf_entries",    ZQ_KOPT_TBUF_ENTRIES,   offsetof(zq_kernel_options, tbuf_entries) },
  { " -out_buf",         ZQ_KOPT_OUT_BUF,        offsetof(zq_kernel_options, out_buf) },
  { " -wait",            ZQ_KOPT_WAIT,           0 },
  { " -serial_esc",      ZQ_KOPT_SERIAL_ESC,     0 },
  { " -noserial",        ZQ_KOPT_NOSERIAL,       0 },
  { " -noscreen",        ZQ_KOPT_NOSCREEN,       0 },
  { " -esc",             ZQ_KOPT_ESC,            0 },
  { " -noxdb",           ZQ_KOPT_NOXDB,          0 },
  { " -nohlt",           ZQ_KOPT_NOHLT,          0 },
  { " -apic",            ZQ_KOPT_APIC,           0 },
  { " -loadcnt",         ZQ_KOPT_LOADCNT,        0 },
  { " -watchdog",        ZQ_KOPT_WATCHDOG,       0 },
  { " -irq0",            ZQ_KOPT_IRQ0,           0 },
  { " -nosfn",           ZQ_KOPT_NOSFN,          0 },
  { " -xdb_never_stop",  ZQ_KOPT_XDB_NEVER_STOP, 0 },
};

namespace {

// One byte of the field is kept back for the terminating zero.
enum : unsigned { Xdb_cmd_max = sizeof(zq_kernel_options::xdb_cmd) - 1 };

char const utest_option[] = "-utest_opts=";
char const utest_placeholder[] = "utest_opts=";

bool separator(char c) { return c == ' ' || c == '='; }
bool white_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

} // namespace

Kernel_options *find_kernel_options(Module const &kernel, long offset, zq_kernel_info_t *kip,
                                    unsigned node)
{
  // Once the kernel has an options segment, the place behind the KIP is no longer tried: a segment
  // without a record for the node stops the boot.
  Kernel_options *record = nullptr;
  Elf_segment seg = find_segment(kernel, Seg_kernel_options);
  if (seg.found)
    {
      uint64_t area = seg.paddr + offset;
      // The records are read here and filled later: the segment must lie in the loaded kernel.
      if (seg.memsz >= sizeof(Kernel_options) && !in_loaded_kernel(area, seg.memsz))
        panic("Kernel options segment [%lx, %lx) lies outside the loaded kernel",
              (unsigned long)area, (unsigned long)(area + seg.memsz));
      // The size test comes first because the subtraction is unsigned and would wrap for a segment
      // smaller than one record. With 192-byte records and memsz 400 the last allowed pos is 208,
      // so 0 and 192 are visited and the 16 bytes left over are ignored.
      for (uint64_t pos = 0; seg.memsz >= sizeof(Kernel_options)
                             && pos <= seg.memsz - sizeof(Kernel_options);
           pos += sizeof(Kernel_options))
        {
          Kernel_options *o = phys_ptr<Kernel_options>(area + pos);
          if (o->node == node)
            {
              printf("  found node %u kernel options (via ELF) at %p\n", node,
                     reinterpret_cast<void *>(area + pos));
              record = o;
              break;
            }
        }
      if (!record)
        panic("Cannot find node in kernel options page");
    }
  else
    {
      puts("  assuming kernel options directly following the KIP.");
      // Rounds the end of the KIP up to the next page; an end already on a page boundary stays.
      // The address follows from kip, so a node with its own KIP gets its own record.
      uint64_t const at = align_up(phys_addr(kip) + sizeof(zq_kernel_info_t), zq_kernel_info_t::Page_size);
      if (!in_loaded_kernel(at, sizeof(Kernel_options)))
        panic("Could not find kernel options page\n  the page behind the KIP, %p, lies "
              "outside the loaded kernel", reinterpret_cast<void *>(at));
      record = phys_ptr<Kernel_options>(at);
    }

  // Checked before the version, which means nothing unless this really is an options record.
  if (record->magic != Kernel_options::Magic)
    panic("Could not find kernel options page");
  if (record->version != Kernel_options::Version)
    panic("Cannot boot kernel with incompatible options version: %lu, need %u",
          static_cast<unsigned long>(record->version), unsigned(Kernel_options::Version));
  return record;
}

void apply_kernel_cmdline(char const *cmdline, Kernel_options *options)
{
  if (!cmdline)
    cmdline = "";
  unsigned char *rec = reinterpret_cast<unsigned char *>(options);

  for (unsigned i = Kernel_option_numbers; i < Kernel_option_rows; ++i)
    if (strstr(cmdline, kernel_option_table[i].name))
      options->add_flags(kernel_option_table[i].flag);

  for (unsigned i = 0; i < Kernel_option_numbers; ++i)
    {
      Kernel_option const &row = kernel_option_table[i];
      char const *p = strstr(cmdline, row.name);
      if (!p)
        continue;
      p += strlen(row.name);
      // The name must be followed by a space or '=', so " -out_buffer=1" does not set out_buf.
      if (!separator(*p))
        continue;
      options->add_flags(row.flag);
      // Base 0 takes decimal, 0x and leading-0 octal numbers, and the cast keeps the low 32 bits.
      // Text without digits stores 0, with the flag set all the same. The bytes are written lowest
      // first, since the field may be unaligned: 0x1234 becomes 34 12 00 00.
      uint32_t v = static_cast<uint32_t>(strtoll(p + 1, nullptr, 0));
      for (unsigned b = 0; b < 4; ++b)
        rec[row.offset + b] = uint8_t(v >> (8 * b));
    }

  if (char const *p = strstr(cmdline, " -xdb_cmd"))
    {
      p += strlen(" -xdb_cmd");
      if (separator(*p))
        {
          options->add_flags(Kernel_options::Flag_xdb_cmd);
          ++p;
          unsigned n = 0;
          // The value ends at a space, at the end of the line or after Xdb_cmd_max characters; a
          // longer one is cut without a message.
          while (n < Xdb_cmd_max && p[n] && p[n] != ' ')
            ++n;
          memcpy(options->xdb_cmd, p, n);
          options->xdb_cmd[n] = 0;
        }
    }

  if (strstr(cmdline, "-comport") || strstr(cmdline, "-comspeed") || strstr(cmdline, "-comirq"))
    puts("WARNING: Command line options -comport, -comspeed and -comirq\n"
         "         have been moved to bootstrap and are shared between\n"
         "         Ostrel and bootstrap now. Please remove them from\n"
         "         your Ostrel command line, they do not have an effect\n"
         "         there.");
}

void fill_utest_opts(zq_kernel_info_t *kip, char const *cmdline)
{
  char const *opt = find_option(cmdline, utest_option);
  if (!opt)
    return;
  char const *value = opt + strlen(utest_option);
  size_t value_len = 0;
  while (value[value_len] && !white_space(value[value_len]))
    ++value_len;

  // The string list lies in the loaded kernel and ends inside it: checked whole before
  // anything is written.
  char *const list = kip->strings();
  uint64_t const begin = phys_addr(list);
  uint64_t end = 0;   // behind the kernel region that holds the list (0: the top)
  bool inside = false;
  for (Region const *r = regions.begin(); r < regions.end() && !inside; ++r)
    if (r->type() == Region::Kern && r->begin() <= begin && begin <= r->end())
      {
        end = r->end() + 1;
        inside = true;
      }
  if (!inside)
    panic("KIP strings at %lx lie outside the loaded kernel", (unsigned long)begin);
  for (char const *t = list, *first = list;;)
    {
      // Unsigned arithmetic keeps this right when end is 0 for a region reaching the top: 0 -
      // 0xfffffffffffff000 is 0x1000.
      size_t const room = end - phys_addr(t);
      size_t const n = strnlen(t, room);
      if (n == room)
        panic("KIP strings at %lx run past the end of the loaded kernel at %lx",
              (unsigned long)begin, (unsigned long)end);
      // An empty string closes the list, except in first place, where it is an empty version
      // string. If the list reaches the region's end unclosed, room is 0, equals n, and the boot
      // stops above.
      if (!n && t != first)
        break;
      t += n + 1;
    }

  size_t const prefix = strlen(utest_placeholder);
  char *s = list + strlen(list) + 1;   // behind the kernel's version string
  for (; *s; s += strlen(s) + 1)
    {
      if (strncmp(s, utest_placeholder, prefix) != 0)
        continue;
      // The value may only replace characters already there, so the string keeps its length and
      // the walk stays valid. "utest_opts=xxxx" has room for 4: "abcdef" is cut to "abcd", while
      // "ab" leaves "abxx".
      size_t room = strlen(s) - prefix;
      size_t n = value_len < room ? value_len : room;
      if (value_len > room)
        printf("Warning: %s argument too long for feature placeholder. Truncated to fit.\n",
               utest_option);
      memcpy(s + prefix, value, n);
    }
}

Kernel_options *fill_kernel_options(Module const &kernel, long offset, zq_kernel_info_t *kip,
                                    unsigned node, char const *kernel_cmdline)
{
  Kernel_options *options = find_kernel_options(kernel, offset, kip, node);
  apply_kernel_cmdline(kernel_cmdline, options);
  // Copied bytewise because the packed record may be unaligned; every record filled here gets the
  // same UART parameters.
  memcpy(&options->uart, &kernel_uart_config, sizeof(options->uart));
  options->add_flags(loader_kernel_option_flags);
  fill_utest_opts(kip, kernel_cmdline);
  return options;
}
