#include "host_boot.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include <zlib.h>
#include "ARCH-arm64/board_zynqmp.h"
#include "ARCH-arm64/cpu.h"
#include "boot_modules.h"
#include "boot_modules/pe_extent.h"
#include "efi.h"
#include "host_platform.h"
#include "pe_load.h"
#include "init_kip.h"
#include "machine_memory.h"
#include "recording_uart.h"
#include "run_entry.h"
#include "region.h"
#include "startup.h"
#include "startup_kernel_options.h"
#include "startup_options.h"
#include "startup_panic.h"

namespace zq_host {

namespace {

constexpr uint64_t Page = 4096;
// modules larger than this get no CRC (no board of ours has that much for one)
constexpr uint64_t Crc_limit = 4ull << 30;
uint64_t page_up(uint64_t v) { return (v + Page - 1) & ~(Page - 1); }

std::string crc_hex(uint32_t v)
{
  char b[12];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

std::string hex(uint64_t v)
{
  char b[24];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
  return b;
}

// The RAM that the loader's "-mem=SIZE@ADDRESS" options give: every occurrence that reads as
// one (more than the loader takes does no harm: memory it does not use is never touched).
struct Mem_option
{
  std::string word;
  uint64_t begin, last;
};
std::vector<Mem_option> mem_options(char const *cmdline)
{
  std::vector<Mem_option> v;
  static char const option[] = "-mem=";
  for (char const *p = cmdline; p && (p = std::strstr(p, option)); ++p)
    {
      unsigned long long size, addr;
      char const *e;
      if (parse_size(p + sizeof(option) - 1, &size, &e) || !size || *e != '@' || parse_size(e + 1, &addr, &e)
          || size - 1 > ~0ull - addr)
        continue;
      v.push_back({ std::string(p, std::strcspn(p, " \t\n\v\f\r")), addr, addr + (size - 1) });
    }
  return v;
}

// --- the firmware ---------------------------------------------------------------------------

// The boot services the loader calls, over the machine's memory map: GetMemoryMap (descriptors
// of 48 bytes, as EDK2 has them), the pool (host memory), AllocatePages (granted when the
// pages are free in the map and not taken before), the watchdog, LocateHandleBuffer (no
// handle: the machine has no network card to stop); the reset service ends the boot.
struct Firmware
{
  EFI_SYSTEM_TABLE st{};
  EFI_BOOT_SERVICES bs{};
  EFI_RUNTIME_SERVICES rt{};
  std::vector<Fw_range> map;
  std::vector<std::pair<uint64_t, uint64_t>> allocated;   // [begin, end)

  static Firmware *current;

  Firmware()
  {
    bs.GetMemoryMap = get_memory_map;
    bs.AllocatePool = allocate_pool;
    bs.FreePool = free_pool;
    bs.AllocatePages = allocate_pages;
    bs.SetWatchdogTimer = set_watchdog;
    bs.LocateHandleBuffer = locate_handle_buffer;
    rt.ResetSystem = reset_system;
    st.BootServices = &bs;
    st.RuntimeServices = &rt;
    current = this;
    efi_info.system_table = &st;
  }
  ~Firmware()
  {
    current = nullptr;
    efi_info.system_table = nullptr;
  }

  enum : unsigned { Desc_size = 48 };

  static EFI_STATUS EFIAPI get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *buffer, UINTN *key,
                                          UINTN *desc_size, UINT32 *version)
  {
    std::vector<Fw_range> const &m = current->map;
    UINTN const need = m.size() * Desc_size;
    *desc_size = Desc_size;
    *version = 1;
    if (*size < need)
      {
        *size = need;
        return EFI_BUFFER_TOO_SMALL;
      }
    auto *out = reinterpret_cast<unsigned char *>(buffer);
    std::memset(out, 0, need);
    for (size_t i = 0; i < m.size(); ++i)
      {
        EFI_MEMORY_DESCRIPTOR d{};
        d.Type = m[i].type;
        d.PhysicalStart = m[i].begin;
        d.NumberOfPages = m[i].size / Page;
        d.Attribute = m[i].type == EfiMemoryMappedIO ? EFI_MEMORY_UC : EFI_MEMORY_WB;
        std::memcpy(out + i * Desc_size, &d, sizeof(d));
      }
    *size = need;
    *key = 1;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE, UINTN size, VOID **buffer)
  {
    *buffer = ::operator new(size);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI free_pool(VOID *buffer)
  {
    ::operator delete(buffer);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI allocate_pages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE, UINTN pages,
                                          EFI_PHYSICAL_ADDRESS *addr)
  {
    if (how != AllocateAddress)
      return EFI_UNSUPPORTED;
    uint64_t const b = *addr, e = b + pages * Page;
    bool free = false;
    for (Fw_range const &r : current->map)
      if (r.type == EfiConventionalMemory && r.begin <= b && e <= r.begin + r.size)
        free = true;
    for (auto const &[ab, ae] : current->allocated)
      if (b < ae && ab < e)
        free = false;
    if (!free)
      return EFI_NOT_FOUND;
    current->allocated.emplace_back(b, e);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI set_watchdog(UINTN, UINT64, UINTN, CHAR16 *) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI locate_handle_buffer(EFI_LOCATE_SEARCH_TYPE, EFI_GUID *, VOID *,
                                                UINTN *, EFI_HANDLE **)
  {
    return EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI reset_system(EFI_RESET_TYPE, EFI_STATUS, UINTN, CHAR16 *)
  {
    throw Machine_reset{};
  }
};
Firmware *Firmware::current;

// --- the boards -----------------------------------------------------------------------------

// A board whose hardware the host stands in for: the console is a recording UART (the kernel
// UART record and the loader's flags filled as the board does), a reset ends the boot, and the
// records the loader hands to the platform are kept.
template <class Board> struct Host_board : Board
{
  template <class... Args> explicit Host_board(Args const &...args) : Board(args...) {}

  Recording_uart uart;
  zq_kernel_info_t *kip = nullptr;
  Kernel_options *options = nullptr;

  void init() override
  {
    Board::fill_kernel_uart_config();
    set_console(&uart);
  }
  void reboot() override { throw Machine_reset{}; }
  void setup_kernel_config(zq_kernel_info_t *k) override
  {
    kip = k;
    Board::setup_kernel_config(k);
  }
  void setup_kernel_options(Kernel_options *o) override
  {
    options = o;
    Board::setup_kernel_options(o);
  }
};

std::string trimmed(char const *s)
{
  std::string t = s ? s : "";
  while (!t.empty() && t.back() == ' ')
    t.pop_back();
  return t;
}

std::vector<Region_info> copy_list(Region_list const &l)
{
  std::vector<Region_info> v;
  for (Region const *r = l.begin(); r != l.end(); ++r)
    v.push_back({ r->begin(), r->end(), r->name() ? r->name() : "", trimmed(Region::type_name(r->type())),
                  r->sub_type(), r->map_flag() });
  return v;
}

// The map with r in place of what it lists in r's range.
std::vector<Fw_range> overlay(std::vector<Fw_range> const &map, Fw_range const &n)
{
  uint64_t const b = n.begin, e = n.begin + n.size;
  std::vector<Fw_range> out;
  for (Fw_range const &r : map)
    {
      uint64_t const rb = r.begin, re = r.begin + r.size;
      if (re <= b || rb >= e)
        {
          out.push_back(r);
          continue;
        }
      if (rb < b)
        out.push_back({ r.type, rb, b - rb });
      if (re > e)
        out.push_back({ r.type, e, re - e });
    }
  out.push_back(n);
  std::sort(out.begin(), out.end(), [](Fw_range const &x, Fw_range const &y) { return x.begin < y.begin; });
  return out;
}

// The ranges laid over each other in order, each in place of what those before it list in its
// range: the pieces of each that no later one covers, in address order (each range is looked
// at once, and the parts covered so far are merged as they grow).
std::vector<Fw_range> overlay_all(std::vector<Fw_range> const &ranges)
{
  std::vector<Fw_range> out;
  std::map<uint64_t, uint64_t> covered;   // begin -> end, disjoint and apart
  for (size_t i = ranges.size(); i-- > 0;)
    {
      uint64_t const b = ranges[i].begin, e = ranges[i].begin + ranges[i].size;
      if (b == e)
        continue;
      auto it = covered.upper_bound(b);
      if (it != covered.begin() && std::prev(it)->second >= b)
        --it;
      uint64_t at = b, nb = b, ne = e;
      while (it != covered.end() && it->first <= e)
        {
          if (it->first > at)
            out.push_back({ ranges[i].type, at, it->first - at });
          at = std::max(at, it->second);
          nb = std::min(nb, it->first);
          ne = std::max(ne, it->second);
          it = covered.erase(it);
        }
      if (at < e)
        out.push_back({ ranges[i].type, at, e - at });
      covered[nb] = ne;
    }
  std::sort(out.begin(), out.end(), [](Fw_range const &x, Fw_range const &y) { return x.begin < y.begin; });
  return out;
}

bool is_memory(uint32_t type)
{
  return type != EfiMemoryMappedIO && type != EfiMemoryMappedIOPortSpace;
}


// How the loader's run ended.
struct Loader_run
{
  Entry_run entry;
  bool no_memory = false;         // at an access where the machine has no memory
  uint64_t no_memory_addr = 0;
  std::string setup_error;        // before startup: the machine cannot hold what the options give
  // the directory's modules as packed, before startup moves them: size, CRC-32 (none for a
  // module larger than Crc_limit), taken with Machine::module_crcs
  std::vector<std::pair<uint64_t, uint32_t>> packed;
  // where each module of the directory lies as packed, [start, end)
  std::vector<std::pair<uint64_t, uint64_t>> packed_at;
};

uint32_t phys_crc32(uint64_t b, uint64_t e)
{
  uLong crc = crc32(0, nullptr, 0);
  for (uint64_t a = b; a < e;)
    {
      uint64_t const n = std::min<uint64_t>(e - a, 1u << 20);
      crc = crc32(crc, phys_ptr<Bytef const>(a), uInt(n));
      a += n;
    }
  return uint32_t(crc);
}

// Makes the RAM that the loader's "-mem=" options give memory of the machine, before startup
// reads them (throws Setup_error).
void add_mem_option_ram(Machine_memory &memory, char const *cmdline)
{
  for (Mem_option const &o : mem_options(cmdline))
    {
      if (o.last >= memory.limit())
        throw Setup_error("loader option '" + o.word + "' gives RAM up to 0x" + hex(o.last) + ", beyond "
                          + (memory.limit() < Phys_limit ? "the address space the host gives the check (0x" + hex(memory.limit()) + ")"
                                                         : "the " + std::to_string(Phys_bits)
                                                               + "-bit physical addresses of the checked cortex-a53"));
      memory.add(o.begin & ~(Page - 1), page_up(o.last + 1), page_up(o.last + 1) - (o.begin & ~(Page - 1)));
    }
}

// The entry code on the board (run_entry), with the RAM that the loader's options give added
// to the machine before startup reads them; an access where the machine has no memory ends it
// too.
Loader_run run_loader(Entry_setup setup, Machine_memory &memory, bool crcs)
{
  struct Run
  {
    Entry_setup *setup;
    Loader_run out;
  } run{ &setup, {} };
  setup.before_startup = [&memory, &run, crcs](char const *cmdline) {
    Boot_modules const &mods = *Platform_base::platform->modules();
    for (unsigned i = 0; i < mods.num_modules(); ++i)
      {
        Module const mod = mods.module(i, true);
        run.out.packed_at.emplace_back(mod.start, mod.end);
        if (crcs && mod.start <= mod.end && mod.end - mod.start <= Crc_limit)
          run.out.packed.emplace_back(mod.end - mod.start, phys_crc32(mod.start, mod.end));
      }
    add_mem_option_ram(memory, cmdline);
  };
  run.out.no_memory = run_guarded(
      memory,
      [](void *arg) {
        Run &r = *static_cast<Run *>(arg);
        try
          {
            r.out.entry = run_entry(*r.setup);
          }
        catch (Setup_error const &e)
          {
            r.out.setup_error = e.what();
          }
      },
      &run, &run.out.no_memory_addr);
  return run.out;
}

} // namespace

Boot_outcome run_boot(Boot_image const &file, Machine const &m)
{
  Boot_outcome out;
  bool const virt = m.board->ram == Board_entry::Map;
  // what the firmware makes of the file (it refuses what is no image it starts)
  Pe_load const pe = plan_pe_load(file.data, file.size);
  uint64_t const loaded = page_up(pe.size_of_image);
  out.image_size = loaded;

  // the machine's memory map and the image's place
  std::vector<Fw_range> map;
  uint64_t image = m.image_addr;
  if (m.have_map)
    {
      map = m.map.ranges;
      if (!image && m.map.image_top && m.map.image_top < loaded)
        throw Setup_error("the image's 0x" + hex(loaded) + " bytes do not fit below 'image top 0x" + hex(m.map.image_top) + "'");
      if (!image)
        image = m.map.image_at ? m.map.image_at : m.map.image_top ? m.map.image_top - loaded : 0;
    }
  if (!virt)
    {
      // the DDR from 0: free but for what the map lists there
      uint64_t const low = std::min<uint64_t>(m.ram_size, Platform_zynqmp::Ram_scan_limit);
      map.insert(map.begin(), { EfiConventionalMemory, 0, low });
      map = overlay_all(map);
      if (!image)
        image = Zynqmp_image_addr;
    }
  if (!image || image % Page)
    throw Setup_error("the image's place (" + hex(image) + ") is no page of the machine's memory");

  // the spans of memory in the map, the image inside one of them
  std::vector<std::pair<uint64_t, uint64_t>> spans;   // [begin, end)
  std::vector<Fw_range> sorted = map;
  if (!virt)
    // the whole scan range: a smaller DDR shows again behind itself
    sorted.push_back({ EfiConventionalMemory, 0, Platform_zynqmp::Ram_scan_limit });
  std::sort(sorted.begin(), sorted.end(), [](Fw_range const &x, Fw_range const &y) { return x.begin < y.begin; });
  for (Fw_range const &r : sorted)
    {
      if (!is_memory(r.type) || !r.size)
        continue;
      if (!spans.empty() && r.begin <= spans.back().second)
        spans.back().second = std::max(spans.back().second, r.begin + r.size);
      else
        spans.emplace_back(r.begin, r.begin + r.size);
    }
  bool inside = false;
  for (auto const &[b, e] : spans)
    inside |= b <= image && image < e && loaded <= e - image;
  if (!inside && !m.image_addr)
    // (where the firmware places it itself, it cannot allocate the image's pages)
    throw Pe_refused("its SizeOfImage (0x" + hex(pe.size_of_image) + " bytes) does not fit in the machine's memory at 0x"
                     + hex(image));
  if (!inside)
    throw Setup_error("the image [" + hex(image) + ", " + hex(image + loaded) + ") lies outside the machine's memory");
  // (the firmware loads it into the DDR itself, not where a smaller one shows again)
  if (!virt && (image >= m.ram_size || loaded > m.ram_size - image))
    throw Setup_error("the image [" + hex(image) + ", " + hex(image + loaded) + ") lies outside the DDR's "
                      + std::to_string(m.ram_size >> 20) + " MiB (--ram)");
  // (the board's RAM scan finds a DDR below its limit only as a power of two at or above the
  // first probe, the image's end rounded up to one; what it finds of another the loader takes
  // for RAM, and writes there reach the DDR again through the bus's repetition)
  if (!virt && m.ram_size < Platform_zynqmp::Ram_scan_limit)
    {
      uint64_t const e = std::min<uint64_t>(((image + loaded) + 0xfffff) & ~0xfffffull, Platform_zynqmp::Ram_scan_limit);
      uint64_t first = 0x100000;
      while (first < e)
        first <<= 1;
      if (m.ram_size & (m.ram_size - 1) || m.ram_size < first)
        throw Setup_error("the zynqmp board's RAM scan cannot find a DDR of " + std::to_string(m.ram_size >> 20)
                          + " MiB (--ram) as it is: with the image ending at 0x" + hex(image + loaded)
                          + " it finds the powers of two from " + std::to_string(first >> 20) + " MiB up to "
                          + std::to_string(Platform_zynqmp::Ram_scan_limit >> 20) + " MiB, or "
                          + std::to_string(Platform_zynqmp::Ram_scan_limit >> 20) + " MiB for a larger one");
    }
  if (!spans.empty() && spans.back().second > Phys_limit)
    throw Setup_error("the memory map lists memory up to 0x" + hex(spans.back().second - 1) + ", beyond the "
                      + std::to_string(Phys_bits) + "-bit physical addresses of the checked cortex-a53");
  Machine_memory memory(spans.empty() ? 0 : spans.back().second);
  for (auto const &[b, e] : spans)
    memory.add(b, e, !virt && b == 0 && m.ram_size < e ? m.ram_size : e - b);

  // the image's pages (SizeOfImage, as the firmware allocates them) as loader code
  map = overlay(map, { EfiLoaderCode, image, loaded });
  if (m.have_map && m.map.below_size && image >= m.map.below_size)
    map = overlay(map, { m.map.below_type, image - m.map.below_size, m.map.below_size });
  out.image_addr = image;
  out.firmware_map = map;
  Firmware fw;
  fw.map = map;

  // the firmware's load: the headers and the sections' data at their places in the image's
  // pages, the rest zero; a flat layout's pages are the file's own (mapped there), with what
  // the firmware does not copy cleared
  uint8_t *at = static_cast<uint8_t *>(phys_ptr(image));
  bool mapped = false;
  uint64_t const in_file = std::min(file.size, pe.size_of_image);
  if (pe.flat && file.fd >= 0 && in_file)
    mapped = memory.map_file(image, file.fd, in_file);
  if (mapped)
    clear_uncopied(pe, at, page_up(in_file));
  else
    copy_pieces(pe, file.data, at);
  apply_base_relocations(pe, at, image);

  // what the loader finds of itself: its link layout puts its info block at the start of its
  // data section and the extent of its own program data (_bootstrap_image_end from the image's
  // start) behind it, both read from the image's pages
  Entry_setup setup;
  uint64_t own_extent = 0;
  if (pe.data_end && pe.data_begin + sizeof(Image_info) + 8 <= pe.size_of_image)
    {
      std::memcpy(&setup.info, at + pe.data_begin, sizeof(Image_info));
      std::memcpy(&own_extent, at + pe.data_begin + sizeof(Image_info), 8);
    }
  // (a loader of this tree ends behind its info block and the extent itself, inside its pages;
  // a board never sees another, and the bootstrap region of one ending in front of its start
  // is no region)
  if (pe.data_end && (own_extent < pe.data_begin + sizeof(Image_info) + 8 || own_extent > loaded))
    throw Setup_error("the loader's own extent (0x" + hex(own_extent) + " bytes from the image's start, behind its info block at 0x"
                      + hex(pe.data_begin) + ") does not end between the block and the image's end (0x" + hex(loaded)
                      + "): the image's loader is none that this check runs (a loader built from this tree)");
  setup.image_start = reinterpret_cast<uint64_t>(at);
  setup.image_end = reinterpret_cast<uint64_t>(at) + std::min(own_extent, loaded);
  setup.el = m.el;

  std::unique_ptr<Host_board<Platform_zynqmp>> zynqmp;
  std::unique_ptr<Host_board<Platform_efi>> qemu_virt;
  Recording_uart *uart;
  Platform_base *plat;
  if (virt)
    {
      qemu_virt = std::make_unique<Host_board<Platform_efi>>(*m.board->description);
      uart = &qemu_virt->uart;
      plat = qemu_virt.get();
    }
  else
    {
      zynqmp = std::make_unique<Host_board<Platform_zynqmp>>();
      uart = &zynqmp->uart;
      plat = zynqmp.get();
    }

  // the entry code: the board, the module directory, startup
  setup.platform = plat;
  uint64_t const saved_el = host_sysreg_values[static_cast<unsigned>(Sysreg::Current_el)];
  Loader_run const run = run_loader(setup, memory, m.module_crcs);
  out.reached_kernel = run.entry.end == Entry_run::End::Kernel_entered;
  out.kernel_entry = run.entry.kernel_entry;
  std::fflush(zq_host_stdout);

  // the console up to the jump or the prompt
  std::string text;
  for (size_t i = 0; i < uart->out.size(); ++i)
    if (!(uart->out[i] == '\r' && i + 1 < uart->out.size() && uart->out[i + 1] == '\n'))
      text += uart->out[i];
  static std::string const prompt = "\n\x1b[1mKey press reboots...\x1b[m\n";
  size_t const p = text.find(prompt);
  out.console = !out.reached_kernel && p != std::string::npos ? text.substr(0, p + prompt.size()) : text;
  // the stop message as the fatal path kept it
  if (!out.reached_kernel)
    out.stop = run.entry.stop.empty() ? "the loader stopped without a message" : run.entry.stop;
  if (run.no_memory)
    out.stop = "the loader accesses physical address 0x" + hex(run.no_memory_addr)
               + ", where the machine has no memory (the boot would end in an exception)";

  out.ram = copy_list(ram);
  out.regions = copy_list(regions);

  zq_kernel_info_t *kip = zynqmp ? zynqmp->kip : qemu_virt->kip;
  Kernel_options *opt = zynqmp ? zynqmp->options : qemu_virt->options;
  if (out.reached_kernel && kip)
    {
      out.have_kip = true;
      out.kip_addr = phys_addr(kip);
      out.mempgr_entry = kip->mempgr_ip;
      out.roottask_entry = kip->roottask_ip;
      out.platform_name = std::string(kip->platform_name, strnlen(kip->platform_name, sizeof kip->platform_name));
      char const *s = kip->strings();
      out.kernel_version = s;
      for (s += std::strlen(s) + 1; *s; s += std::strlen(s) + 1)
        out.kip_features.push_back(s);
      auto const *md = reinterpret_cast<Mem_desc const *>(reinterpret_cast<char const *>(kip) + kip->mem_desc_offset);
      uint64_t const page_end = (out.kip_addr & ~(Page - 1)) + Page;
      for (uint64_t a = out.kip_addr + kip->mem_desc_offset; a + sizeof(Mem_desc) <= page_end && md->type();
           a += sizeof(Mem_desc), ++md)
        out.descriptors.push_back({ md->type(), md->sub_type(), md->map_flag(), md->start(), md->end() });
      if (kip->mbi_address)
        {
          auto const *mbi = phys_ptr<zqutil_zqmod_info const>(kip->mbi_address);
          out.have_mbi = true;
          out.mbi_addr = kip->mbi_address;
          auto const *mods = phys_ptr<zqutil_zqmod_mod const>(mbi->mods);
          for (unsigned i = 0; i < mbi->mods_count; ++i)
            out.modules.push_back({ i, mods[i].flags, mods[i].mod_start, mods[i].mod_end,
                                    mods[i].cmdline ? phys_ptr<char const>(mods[i].cmdline) : "" });
        }
    }
  if (out.reached_kernel && opt)
    {
      out.have_options = true;
      out.options_addr = phys_addr(opt);
      out.option_flags = opt->flag_word();
      std::memcpy(&out.kmemsize, &opt->kmemsize, 4);
      std::memcpy(&out.tbuf_entries, &opt->tbuf_entries, 4);
      std::memcpy(&out.out_buf, &opt->out_buf, 4);
      std::memcpy(&out.options_node, &opt->node, 4);
      out.xdb_cmd = std::string(opt->xdb_cmd, strnlen(opt->xdb_cmd, sizeof opt->xdb_cmd));
      Kernel_uart_config u;
      std::memcpy(&u, &opt->uart, sizeof u);
      out.uart_base_baud = u.base_baud;
      out.uart_baud = u.baud;
      out.uart_irq = u.irq;
      out.uart_flags = u.flags;
      out.uart_access_type = u.access_type;
      out.uart_base_address = u.base_address;
    }

  // the modules' bytes as handed over, where they lie in the machine's memory (read in full
  // only when asked: a check's time stays that of the modules the loader moves)
  for (Mbi_module &x : out.modules)
    {
      uint64_t const b = x.begin, e = x.end;
      if (!m.module_crcs)
        break;
      if (e < b || e > memory.limit() || e - b > Crc_limit)
        continue;
      struct Crc
      {
        uint64_t b, e;
        uint32_t crc;
      } c{ b, e, 0 };
      uint64_t fault;
      bool const faulted = run_guarded(
          memory, [](void *arg) { Crc &c = *static_cast<Crc *>(arg); c.crc = phys_crc32(c.b, c.e); }, &c, &fault);
      x.have_crc = !faulted;
      x.crc32 = faulted ? 0 : c.crc;
    }
  out.packed = run.packed;
  // a data module of the image that the record hands over with other bytes than packed: the
  // loader's own writes damaged it (the kernel's, pager's and root task's files are free memory
  // once loaded)
  for (Mbi_module const &x : out.modules)
    {
      unsigned const kind = unsigned(x.flags & 7);
      if (x.index >= run.packed.size() || (kind >= 1 && kind <= 3) || !x.have_crc || !out.damaged.empty())
        continue;
      if (std::find(run.packed.begin(), run.packed.end(), std::make_pair(x.end - x.begin, x.crc32)) == run.packed.end())
        out.damaged = "module " + std::to_string(x.index) + " '" + x.cmdline + "' [0x" + hex(x.begin) + ", 0x" + hex(x.end)
                      + ") is handed over with other bytes than the image packs (CRC-32 " + crc_hex(x.crc32)
                      + "): the loader's own writes damaged it";
    }
  // without the CRCs: each data module that the loader moved, against the image file's bytes
  // where the module was packed (the file is not the machine's copy, which the move may have
  // overwritten); a module left in place is the file's own pages
  for (Mbi_module const &x : out.modules)
    {
      unsigned const kind = unsigned(x.flags & 7);
      if (m.module_crcs || !out.damaged.empty() || x.index >= run.packed_at.size() || (kind >= 1 && kind <= 3))
        continue;
      auto const [pb, pend] = run.packed_at[x.index];
      if (x.begin == pb || x.end - x.begin != pend - pb || x.end < x.begin || x.end > memory.limit()
          || pb < out.image_addr || pend - out.image_addr > file.size)
        continue;
      struct Same
      {
        uint64_t at, size;
        uint8_t const *packed;
        bool same;
      } c{ x.begin, x.end - x.begin, file.data + (pb - out.image_addr), true };
      uint64_t fault;
      bool const faulted = run_guarded(
          memory, [](void *arg) { Same &c = *static_cast<Same *>(arg); c.same = std::memcmp(phys_ptr<uint8_t const>(c.at), c.packed, c.size) == 0; },
          &c, &fault);
      if (!faulted && !c.same)
        out.damaged = "module " + std::to_string(x.index) + " '" + x.cmdline + "' [0x" + hex(x.begin) + ", 0x" + hex(x.end)
                      + ") is handed over with other bytes than the image packs: the loader's own writes damaged it";
    }
  if (m.after_boot)
    {
      struct After
      {
        Machine const *m;
        Boot_outcome *o;
      } a{ &m, &out };
      out.after_boot_faulted = run_guarded(
          memory, [](void *arg) { After &a = *static_cast<After *>(arg); a.m->after_boot(*a.o); }, &a,
          &out.after_boot_fault);
    }

  // (as run_entry leaves them, also when a fault ended the run inside it)
  set_console(nullptr);
  install_platform(nullptr);
  host_kernel_entry = nullptr;
  host_sysreg_values[static_cast<unsigned>(Sysreg::Current_el)] = saved_el;
  if (!run.setup_error.empty())
    throw Setup_error(run.setup_error);
  return out;
}

std::vector<std::string> option_flag_names(uint32_t flags)
{
  std::vector<std::string> names;
  uint32_t known = 0;
  for (Kernel_option const &o : kernel_option_table)
    if (o.flag & flags && !(known & o.flag))
      {
        names.push_back(o.name + 1);   // without the leading space
        known |= o.flag;
      }
  if (flags & Kernel_options::Flag_board_uart)
    names.push_back("board-uart"), known |= Kernel_options::Flag_board_uart;
  if (flags & Kernel_options::Flag_xdb_cmd)
    names.push_back("-xdb_cmd"), known |= Kernel_options::Flag_xdb_cmd;
  if (flags & ~known)
    names.push_back("0x" + hex(flags & ~known));
  return names;
}

char const *descriptor_type_name(unsigned type)
{
  switch (type)
    {
    case Mem_desc::Conventional: return "conventional";
    case Mem_desc::Reserved: return "reserved";
    case Mem_desc::Dedicated: return "dedicated";
    case Mem_desc::Info: return "info";
    case Mem_desc::Bootloader: return "bootloader";
    case Mem_desc::Arch: return "arch";
    default: return "other";
    }
}

} // namespace zq_host
