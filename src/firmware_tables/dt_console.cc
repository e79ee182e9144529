#include "firmware_tables/dt_console.h"

#include <string.h>
extern "C" {
#include <libfdt.h>
}

namespace Firmware_tables {

namespace {

// Trees larger than this are refused before anything else is read (a firmware's tree is a few
// tens of KiB; the zcu102's is 40 KiB).
constexpr size_t Max_tree = 4u << 20;

// The GIC's interrupt specifier: <type number flags>; type 0 is an SPI (INTID 32 + n), type 1
// a PPI (INTID 16 + n).
constexpr uint32_t Gic_spi = 0, Gic_ppi = 1;

struct Compatible_kind
{
  char const *compatible;
  Uart_kind kind;
};

constexpr Compatible_kind Kinds[] = {
  { "arm,pl011", Uart_kind::Pl011 },
  { "arm,sbsa-uart", Uart_kind::Sbsa },
  { "xlnx,zynqmp-uart", Uart_kind::Cadence },
  { "cdns,uart-r1p12", Uart_kind::Cadence },
  { "xlnx,xuartps", Uart_kind::Cadence },
  { "cdns,uart-r1p8", Uart_kind::Cadence },
  { "ns16550a", Uart_kind::Ns16550 },
  { "ns16550", Uart_kind::Ns16550 },
  { "snps,dw-apb-uart", Uart_kind::Ns16550 },
};

uint32_t cell(void const *p, int i)
{ return fdt32_ld(static_cast<fdt32_t const *>(p) + i); }

// n cells (1 or 2) at cell i as one number; false for more than two
bool cells(void const *p, int i, int n, uint64_t *v)
{
  if (n < 1 || n > 2)
    return false;
  *v = n == 2 ? (uint64_t(cell(p, i)) << 32) | cell(p, i + 1) : cell(p, i);
  return true;
}

// a u32 property, or 0
uint32_t prop_u32(void const *fdt, int node, char const *name)
{
  int len;
  void const *p = fdt_getprop(fdt, node, name, &len);
  return p && len == 4 ? cell(p, 0) : 0;
}

// Translates a bus address of the children of `bus` into the address space of bus's parent by
// bus's "ranges": absent means no translation exists, empty means identity.
bool translate_up(void const *fdt, int bus, uint64_t *addr)
{
  int parent = fdt_parent_offset(fdt, bus);
  if (parent < 0)
    return false;
  int len;
  void const *r = fdt_getprop(fdt, bus, "ranges", &len);
  if (!r)
    return false;
  if (len == 0)
    return true;
  int cac = fdt_address_cells(fdt, bus), csc = fdt_size_cells(fdt, bus);
  int pac = fdt_address_cells(fdt, parent);
  if (cac < 1 || pac < 1 || csc < 0)
    return false;
  int entry = cac + pac + csc;
  if (entry > 6)
    return false;
  int n = len / 4;
  for (int i = 0; i + entry <= n; i += entry)
    {
      uint64_t child, paddr, size = 0;
      if (!cells(r, i, cac, &child) || !cells(r, i + cac, pac, &paddr)
          || (csc && !cells(r, i + cac + pac, csc, &size)))
        return false;
      if (*addr >= child && *addr - child < size)
        {
          *addr = *addr - child + paddr;
          return true;
        }
    }
  return false;
}

bool read_reg(void const *fdt, int node, uint64_t *base)
{
  int parent = fdt_parent_offset(fdt, node);
  if (parent < 0)
    return false;
  int ac = fdt_address_cells(fdt, parent), sc = fdt_size_cells(fdt, parent);
  int len;
  void const *reg = fdt_getprop(fdt, node, "reg", &len);
  if (!reg || ac < 1 || sc < 0 || len < 4 * (ac + sc) || !cells(reg, 0, ac, base))
    return false;
  // up to the root, each bus translating into its parent's space
  for (int bus = parent; bus > 0; bus = fdt_parent_offset(fdt, bus))
    if (!translate_up(fdt, bus, base))
      return false;
  return true;
}

int interrupt_parent(void const *fdt, int node)
{
  for (int n = node; n >= 0; n = fdt_parent_offset(fdt, n))
    {
      uint32_t ph = prop_u32(fdt, n, "interrupt-parent");
      if (ph)
        return fdt_node_offset_by_phandle(fdt, ph);
      if (n == 0)
        break;
    }
  return -1;
}

uint16_t read_irq(void const *fdt, int node)
{
  int len;
  void const *irq = fdt_getprop(fdt, node, "interrupts", &len);
  int gic = interrupt_parent(fdt, node);
  if (!irq || gic < 0 || prop_u32(fdt, gic, "#interrupt-cells") != 3 || len < 12)
    return 0;
  uint32_t type = cell(irq, 0), n = cell(irq, 1);
  if (type == Gic_spi && n < 988)
    return uint16_t(32 + n);
  if (type == Gic_ppi && n < 16)
    return uint16_t(16 + n);
  return 0;
}

uint32_t read_clock(void const *fdt, int node)
{
  if (uint32_t f = prop_u32(fdt, node, "clock-frequency"))
    return f;
  int len;
  void const *clocks = fdt_getprop(fdt, node, "clocks", &len);
  if (!clocks || len < 4)
    return 0;
  int clk = fdt_node_offset_by_phandle(fdt, cell(clocks, 0));
  if (clk < 0 || fdt_node_check_compatible(fdt, clk, "fixed-clock") != 0)
    return 0;
  return prop_u32(fdt, clk, "clock-frequency");
}

bool okay(void const *fdt, int node)
{
  int len;
  char const *s = static_cast<char const *>(fdt_getprop(fdt, node, "status", &len));
  if (!s)
    return true;
  return (len == 5 && !memcmp(s, "okay", 5)) || (len == 3 && !memcmp(s, "ok", 3));
}

bool valid_tree(void const *fdt, size_t size)
{
  if (!fdt || size < sizeof(fdt_header) || fdt_check_header(fdt) != 0)
    return false;
  size_t total = fdt_totalsize(fdt);
  return total <= size && total <= Max_tree && fdt_check_full(fdt, total) == 0;
}

}

char const *dt_status_text(Dt_status s)
{
  switch (s)
    {
    case Dt_status::Ok: return "a console";
    case Dt_status::Bad_tree: return "not a valid device tree";
    case Dt_status::No_stdout_path: return "no stdout-path in /chosen";
    case Dt_status::Missing_node: return "stdout-path names no node";
    case Dt_status::Disabled: return "the console's node is disabled";
    case Dt_status::Unknown_kind: return "the console's compatible names no UART the loader drives";
    case Dt_status::Bad_reg: return "the console's reg is missing or not translatable";
    }
  return "?";
}

Dt_console dt_find_console(void const *fdt, size_t size)
{
  Dt_console r{};
  if (!valid_tree(fdt, size))
    {
      r.status = Dt_status::Bad_tree;
      return r;
    }
  int chosen = fdt_path_offset(fdt, "/chosen");
  int len = 0;
  char const *path = nullptr;
  if (chosen >= 0)
    {
      path = static_cast<char const *>(fdt_getprop(fdt, chosen, "stdout-path", &len));
      if (!path)
        path = static_cast<char const *>(fdt_getprop(fdt, chosen, "linux,stdout-path", &len));
    }
  // the property is a NUL-terminated string
  if (!path || len < 2 || path[len - 1] != 0)
    {
      r.status = Dt_status::No_stdout_path;
      return r;
    }
  char const *colon = static_cast<char const *>(memchr(path, ':', len - 1));
  r.path = path;
  r.path_len = colon ? int(colon - path) : len - 1;
  if (colon)
    for (char const *c = colon + 1; *c >= '0' && *c <= '9' && r.uart.baud < 100000000u; ++c)
      r.uart.baud = r.uart.baud * 10 + uint32_t(*c - '0');

  // (an alias when it does not start with '/': libfdt resolves it through /aliases)
  int node = fdt_path_offset_namelen(fdt, path, r.path_len);
  if (node < 0)
    {
      r.status = Dt_status::Missing_node;
      return r;
    }
  if (!okay(fdt, node))
    {
      r.status = Dt_status::Disabled;
      return r;
    }
  for (auto const &k : Kinds)
    if (fdt_node_check_compatible(fdt, node, k.compatible) == 0)
      {
        r.uart.kind = k.kind;
        break;
      }
  if (r.uart.kind == Uart_kind::None)
    {
      r.status = Dt_status::Unknown_kind;
      return r;
    }
  if (!read_reg(fdt, node, &r.uart.base))
    {
      r.status = Dt_status::Bad_reg;
      return r;
    }
  if (r.uart.kind == Uart_kind::Ns16550)
    {
      uint32_t shift = prop_u32(fdt, node, "reg-shift"), width = prop_u32(fdt, node, "reg-io-width");
      r.uart.reg_shift = shift <= 3 ? uint8_t(shift) : 0;
      r.uart.reg_io_width = width == 4 ? 4 : 1;
    }
  if (!r.uart.baud)
    r.uart.baud = prop_u32(fdt, node, "current-speed");
  r.uart.irq = read_irq(fdt, node);
  r.uart.clock = read_clock(fdt, node);
  r.status = Dt_status::Ok;
  return r;
}

char const *dt_platform_name(void const *fdt, size_t size)
{
  if (valid_tree(fdt, size))
    {
      if (fdt_node_check_compatible(fdt, 0, "xlnx,zynqmp") == 0)
        return "zynqmp";
      if (fdt_node_check_compatible(fdt, 0, "linux,dummy-virt") == 0)
        return "qemu_virt";
    }
  return "generic";
}

}

namespace Firmware_tables {

size_t dt_header_size(void const *fdt)
{
  if (!fdt || fdt_magic(fdt) != FDT_MAGIC)
    return 0;
  return fdt_totalsize(fdt);
}

}
