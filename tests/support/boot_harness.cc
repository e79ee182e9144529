/*
 * Builds a boot image from a manifest, runs the loader on it inside the test process and collects
 * what can be checked afterwards. build_image() gathers the inputs in a scratch folder, runs the
 * image tool and parses its output into an Image_layout. Host_boot's constructor then maps the RAM
 * banks, creates the board and derives the firmware's memory map, so that run() only has to copy
 * the image into place and start the entry runner. The board ends a boot by throwing, and run()
 * translates the runner's verdict into a Boot_result together with the console text and copies of
 * the region lists.
 */
#include "boot_harness.h"

#include <elf.h>
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>

#include "ARCH-arm64/cpu.h"
#include "fakes.h"

namespace fs = std::filesystem;

namespace zq_test {

namespace {

std::vector<uint8_t> read_file(fs::path const &p)
{
  std::ifstream f(p, std::ios::binary);
  if (!f)
    throw std::runtime_error("cannot read " + p.string());
  // istreambuf_iterator takes the raw bytes without skipping white space, so binary contents
  // arrive unchanged.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string read_text(fs::path const &p)
{
  std::vector<uint8_t> b = read_file(p);
  return std::string(b.begin(), b.end());
}

std::string shell_quote(std::string const &s)
{
  std::string r = "'";
  // Within single quotes the shell takes every character literally except the quote itself, which
  // is closed, escaped and reopened: it's becomes 'it'\''s'.
  for (char c : s)
    r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

// Little-endian reads from a byte vector; out of range reads throw.
uint64_t get(std::vector<uint8_t> const &b, uint64_t at, unsigned width)
{
  // The first test keeps the subtraction from wrapping. Testing at + width instead could overflow
  // for a huge offset and let it through.
  if (at > b.size() || b.size() - at < width)
    throw std::runtime_error("image: read outside the file");
  uint64_t v = 0;
  // Byte i lands at bit 8 * i: the bytes 34 12 read with width 2 give 0x1234.
  for (unsigned i = 0; i < width; ++i)
    v |= uint64_t(b[at + i]) << (8 * i);
  return v;
}

std::string get_string(std::vector<uint8_t> const &b, uint64_t at)
{
  // Stops at the NUL or at the end of the file, so an offset behind the file gives an empty string
  // where get() would throw.
  std::string s;
  for (uint64_t i = at; i < b.size() && b[i]; ++i)
    s += static_cast<char>(b[i]);
  return s;
}

// Value of a symbol in an ELF file's symbol table; false when there is none.
bool elf_symbol(std::vector<uint8_t> const &f, char const *name, uint64_t *value)
{
  if (f.size() < sizeof(Elf64_Ehdr) || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0)
    return false;
  Elf64_Ehdr eh;
  // Headers are copied out by memcpy, since nothing aligns the bytes of the vector for the ELF
  // structures.
  std::memcpy(&eh, f.data(), sizeof(eh));
  for (unsigned i = 0; i < eh.e_shnum; ++i)
    {
      Elf64_Shdr sh;
      uint64_t at = eh.e_shoff + uint64_t(i) * eh.e_shentsize;
      if (at + sizeof(sh) > f.size())
        return false;
      std::memcpy(&sh, f.data() + at, sizeof(sh));
      // For a symbol table, sh_link is the index of the section that holds its names; without a
      // valid one its symbols cannot be looked up.
      if (sh.sh_type != SHT_SYMTAB || sh.sh_link >= eh.e_shnum)
        continue;
      Elf64_Shdr strtab;
      std::memcpy(&strtab, f.data() + eh.e_shoff + uint64_t(sh.sh_link) * eh.e_shentsize,
                  sizeof(strtab));
      for (uint64_t o = 0; o + sizeof(Elf64_Sym) <= sh.sh_size; o += sizeof(Elf64_Sym))
        {
          Elf64_Sym sym;
          std::memcpy(&sym, f.data() + sh.sh_offset + o, sizeof(sym));
          // st_name is an offset into the string table. The whole string is compared, so a symbol
          // that merely begins with the name does not match.
          if (get_string(f, strtab.sh_offset + sym.st_name) == name)
            {
              *value = sym.st_value;
              return true;
            }
        }
    }
  return false;
}

// The image as the image tool wrote it.
Image_layout read_layout(std::vector<uint8_t> file, fs::path const &loader_elf)
{
  Image_layout l;
  l.file = std::move(file);
  // The parameter has been moved from, so everything below reads the copy owned by the result.
  std::vector<uint8_t> const &f = l.file;

  static char const magic[] = "<< Vesk Bootstrap Image Info >>";
  bool found = false;
  // sizeof(magic) counts the NUL, so a match needs the NUL behind the text as well. A hit whose
  // word at 0x24 is zero is an unfilled block; the search then goes on one byte further.
  for (auto at = f.begin();
       (at = std::search(at, f.end(), magic, magic + sizeof(magic))) != f.end(); ++at)
    if (get(f, at - f.begin() + 0x24, 4) != 0)
      {
        l.info_offset = at - f.begin();
        found = true;
        break;
      }
  if (!found)
    throw std::runtime_error("image: no filled info block");

  // The field at 0x38 is an address, and taking off the start address at 0x30 turns it into an
  // offset in the image. The directory's position at 0x50 is used as an offset as it stands.
  uint64_t const start_addr = get(f, l.info_offset + 0x30, 8);
  l.mod_header = get(f, l.info_offset + 0x50, 8);
  l.loader_data_end = get(f, l.info_offset + 0x38, 8) - start_addr;
  // When the ELF file exists, its symbol replaces the value computed above. It is used without
  // adjustment as an offset from the image start, so the loader has to be linked at address 0.
  if (fs::exists(loader_elf) && !elf_symbol(read_file(loader_elf), "_bootstrap_image_end",
                                            &l.loader_data_end))
    throw std::runtime_error(loader_elf.string() + ": no _bootstrap_image_end");

  // Offsets in the directory are relative to the structure that holds them: those in the header
  // count from h, those in a module record from the start of that record.
  uint64_t const h = l.mod_header;
  unsigned const n = static_cast<unsigned>(get(f, h + 0x20, 4));
  uint64_t const mods = h + get(f, h + 0x30, 8);
  // Raises strings_end to one past the NUL of the string at this place: five characters at 0x100
  // give 0x106.
  auto note = [&](uint64_t at) {
    uint64_t behind = at + get_string(f, at).size() + 1;
    if (behind > l.strings_end)
      l.strings_end = behind;
  };
  uint64_t const cmdline = h + get(f, h + 0x28, 8);
  l.cmdline = get_string(f, cmdline);
  note(cmdline);
  for (unsigned i = 0; i < n; ++i)
    {
      uint64_t r = mods + 96ull * i;
      Image_module m;
      // Only the low three bits of this word are the module's kind.
      m.kind = static_cast<unsigned>(get(f, r + 0x20, 8) & 7);
      m.offset = r + get(f, r + 0x28, 8);
      m.size = get(f, r + 0x30, 4);
      m.name = get_string(f, r + get(f, r + 0x38, 8));
      m.cmdline = get_string(f, r + get(f, r + 0x40, 8));
      m.digest = get_string(f, r + get(f, r + 0x50, 8));
      // The string at 0x48 is not kept in Image_module, but it takes up room in the directory and
      // so counts towards strings_end.
      for (unsigned field : { 0x38u, 0x40u, 0x48u, 0x50u })
        note(r + get(f, r + field, 8));
      // This has to come before the copy, because assign() would follow iterators beyond the end
      // of the file.
      if (m.offset + m.size > f.size())
        throw std::runtime_error("image: module data outside the file");
      m.data.assign(f.begin() + m.offset, f.begin() + m.offset + m.size);
      l.modules.push_back(std::move(m));
    }
  return l;
}

} // namespace

// Copies the entries so that a result no longer depends on the loader's lists, which the next boot
// fills anew. A null name has to be replaced, as a std::string cannot be made from a null pointer.
std::vector<Region_entry> snapshot(Region_list const &list)
{
  std::vector<Region_entry> v;
  for (Region const *r = list.begin(); r != list.end(); ++r)
    v.push_back({ r->begin(), r->end(), r->name() ? r->name() : "", r->type(), r->sub_type(),
                  r->map_flag() });
  return v;
}

std::string strf(char const *format, ...)
{
  // Formatting takes two passes, one that only measures and one that writes. A pass uses up its
  // va_list, hence the copy made before the first.
  va_list a, b;
  va_start(a, format);
  va_copy(b, a);
  int n = std::vsnprintf(nullptr, 0, format, a);
  va_end(a);
  // The extra byte is for the NUL that vsnprintf writes; the resize at the end cuts it off again.
  std::string s(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(s.data(), s.size(), format, b);
  va_end(b);
  s.resize(static_cast<size_t>(n));
  return s;
}

// GoogleTest prints entries through this operator when a comparison fails.
std::ostream &operator<<(std::ostream &os, Region_entry const &r)
{
  return os << strf("[%llx, %llx] %s '%s' sub %u map %d",
                    static_cast<unsigned long long>(r.begin),
                    static_cast<unsigned long long>(r.end), Region::type_name(r.type),
                    r.name.c_str(), r.sub_type, r.map_flag);
}

// --- inputs ---------------------------------------------------------------------------------

// (the paths are given by the build: cmake/host.cmake)
Boot_inputs::Boot_inputs()
  : zqimage(ZQ_INPUT_ZQIMAGE), loader(ZQ_INPUT_LOADER), sample(ZQ_INPUT_SAMPLE)
{
  loader_elf = loader;
  loader_elf.replace_extension(".elf");
}

std::string Boot_inputs::missing() const
{
  // loader_elf is not in this list, because read_layout() falls back to the info block when that
  // file does not exist.
  std::string m;
  for (fs::path const &p :
       { zqimage, loader, sample / "kernel-reloc.elf", sample / "kernel-hyp.elf",
         sample / "mempgr.elf", sample / "roottask.elf", sample / "data-a.bin",
         sample / "data-b.bin", sample / "data-c.bin" })
    if (!fs::exists(p))
      m += (m.empty() ? "missing: " : ", ") + p.string();
  return m;
}

Image_layout build_image(Boot_inputs const &in, std::string const &manifest,
                         std::vector<std::pair<std::string, std::vector<uint8_t>>> const &files,
                         bool check)
{
  // mkdtemp fills in the X characters in place, so this has to be a writable array. Each build
  // gets a folder of its own, and tests running side by side do not disturb one another.
  char tmpl[] = "/tmp/zq_boot.XXXXXX";
  if (!mkdtemp(tmpl))
    throw std::runtime_error("cannot make a scratch folder");
  fs::path const dir = tmpl;
  // Deletes the folder on every way out of the function, the exceptions below included. The
  // returned layout holds its own copy of the file's bytes by then.
  struct Remove
  {
    fs::path d;
    ~Remove() { fs::remove_all(d); }
  } remove{ dir };

  // the sample's files beside the manifest, so that it names them as build/sample does
  for (fs::directory_entry const &e : fs::directory_iterator(in.sample))
    if (e.is_regular_file())
      fs::copy_file(e.path(), dir / e.path().filename());
  // Written after the sample's files, and truncating, so that a further file replaces a sample
  // file of the same name.
  for (auto const &[name, contents] : files)
    {
      std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<char const *>(contents.data()),
              static_cast<std::streamsize>(contents.size()));
      if (!f)
        throw std::runtime_error("cannot write " + name);
    }
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // manifest before the tool reads it.
  std::ofstream(dir / "boot.manifest") << manifest;

  fs::path const image = dir / "boot.efi", log = dir / "zqimage.log";
  std::string const cmd = shell_quote(in.zqimage.string()) + " build "
                          + (check ? "" : "--no-check ") + "--loader "
                          + shell_quote(in.loader.string()) + " -o " + shell_quote(image.string())
                          + " " + shell_quote((dir / "boot.manifest").string()) + " >"
                          + shell_quote(log.string()) + " 2>&1";
  // The log holds the tool's standard output and error output. It must be read here, since the
  // folder is gone once the exception leaves this function.
  if (std::system(cmd.c_str()) != 0)
    throw std::runtime_error("zqimage failed: " + read_text(log));
  return read_layout(read_file(image), in.loader_elf);
}

Image_layout read_image(fs::path const &image, fs::path const &loader_elf)
{
  return read_layout(read_file(image), loader_elf);
}

Elf_segment const *Elf_facts::find(uint32_t type) const
{
  for (Elf_segment const &s : segments)
    if (s.type == type)
      return &s;
  return nullptr;
}

Elf_facts read_elf(fs::path const &path)
{
  return parse_elf(read_file(path), path.string());
}

Elf_facts parse_elf(std::vector<uint8_t> file, std::string const &path)
{
  Elf_facts e;
  e.file = std::move(file);
  if (e.file.size() < sizeof(Elf64_Ehdr) || std::memcmp(e.file.data(), ELFMAG, SELFMAG) != 0)
    throw std::runtime_error(path + ": not an ELF file");
  Elf64_Ehdr eh;
  std::memcpy(&eh, e.file.data(), sizeof(eh));
  e.entry = eh.e_entry;
  // The step between headers is the e_phentsize of the file, not the size of the structure here.
  for (unsigned i = 0; i < eh.e_phnum; ++i)
    {
      Elf64_Phdr ph;
      uint64_t at = eh.e_phoff + uint64_t(i) * eh.e_phentsize;
      if (at + sizeof(ph) > e.file.size())
        throw std::runtime_error(path + ": program header outside the file");
      std::memcpy(&ph, e.file.data() + at, sizeof(ph));
      e.segments.push_back({ ph.p_type, ph.p_offset, ph.p_paddr, ph.p_filesz, ph.p_memsz,
                             ph.p_align });
    }
  return e;
}

// --- the board ------------------------------------------------------------------------------

void Boot_platform::init()
{
  ++init_calls;
  fill_kernel_uart_config();
  // Output goes to the recording UART, whose text run() picks up when the boot has ended.
  set_console(&uart);
}

Boot_platform::Boot_platform()
{
  if (!phys_map(0, page0, sizeof(page0)))
    throw std::runtime_error("no free window for physical page 0");
}

Boot_platform::~Boot_platform()
{
  // page0 is a member, so its window has to be closed before the object goes, or physical address
  // 0 would lead to freed memory.
  phys_unmap(page0);
}

void Boot_platform::reboot()
{
  ++reboots;
  // The caller does not expect a return from a reset, so the exception unwinds the loader's stack
  // instead.
  throw Rebooted{};
}

void Boot_platform::boot_kernel(unsigned long entry)
{
  throw zq_host::Kernel_entered{ entry };
}

void Boot_platform::setup_kernel_config(zq_kernel_info_t *kip)
{
  // Recorded before the board's own code runs, so that the pointer is known even if that code ends
  // the boot. The two hooks below do the same.
  config_kip = kip;
  Platform_zynqmp::setup_kernel_config(kip);
}

void Boot_platform::kip_hook(zq_kernel_info_t *kip)
{
  hook_kip = kip;
  Platform_zynqmp::kip_hook(kip);
}

void Boot_platform::setup_kernel_options(Kernel_options *o)
{
  options = o;
  Platform_zynqmp::setup_kernel_options(o);
}

void Boot_platform::read_firmware_regions()
{
  // Hands over the vector's own storage, so firmware_map must not change while the loader reads
  // it. The step between descriptors is exactly the structure's size, as vector elements follow
  // one another without gaps.
  add_firmware_regions({ reinterpret_cast<unsigned char const *>(firmware_map.data()),
                         firmware_map.size() * sizeof(EFI_MEMORY_DESCRIPTOR),
                         sizeof(EFI_MEMORY_DESCRIPTOR), 1, 1 });
}

// --- a boot ---------------------------------------------------------------------------------

Host_boot::Host_boot(Boot_setup setup, Boot_inputs const &in) : _setup(std::move(setup))
{
  _image = build_image(in, _setup.manifest, _setup.files, _setup.build_check);
  if (_setup.flip_module >= 0)
    {
      // The same bit is flipped in both copies of the data: file is what run() places in RAM, data
      // is what expectations are computed from. The XOR changes the byte whatever its value, and
      // at() throws for a bad index or an empty module.
      Image_module &m = _image.modules.at(static_cast<size_t>(_setup.flip_module));
      m.data.at(m.size / 2) ^= 0x01;
      _image.file.at(m.offset + m.size / 2) ^= 0x01;
    }
  bool inside = false;
  for (Ram_bank const &b : _setup.ram)
    {
      _banks.push_back(std::make_unique<Mapped_memory>(b.addr, b.size));
      if (_setup.ram_fill >= 0)
        std::memset(_banks.back()->ptr(), _setup.ram_fill, b.size);
      // The whole file has to fit into one bank; two adjoining banks are not joined. Working with
      // differences avoids a wrapping sum: in a 2 GiB bank at 0, an image at 0x200000 has
      // 0x7fe00000 bytes of room.
      inside |= _setup.image_addr >= b.addr && _setup.image_addr - b.addr <= b.size
                && b.size - (_setup.image_addr - b.addr) >= _image.file.size();
    }
  if (!inside || _setup.image_addr % 4096)
    throw std::runtime_error("the image address lies in no RAM bank or is not page aligned");
  _platform = std::make_unique<Boot_platform>();

  std::vector<Firmware_range> map = _setup.firmware_map;
  if (map.empty())
    {
      // The size is read from the copy in host memory, since the image is placed in RAM only by
      // run(). It is rounded up to whole pages, because the map counts in pages: 0x12345 becomes
      // 0x13000.
      uint64_t const image_size = (loaded_image_size(reinterpret_cast<uint64_t>(_image.file.data()))
                                   + 4095) / 4096 * 4096;
      for (Ram_bank const &b : _setup.ram)
        if (_setup.image_addr >= b.addr && _setup.image_addr < b.addr + b.size)
          {
            // Splits the bank around the image and leaves out empty pieces. A 2 GiB bank at 0 with
            // 0x100000 bytes of image at 0x200000 gives conventional memory up to 0x200000, loader
            // code up to 0x300000 and conventional memory for the rest.
            uint64_t const image_end = _setup.image_addr + image_size;
            if (_setup.image_addr > b.addr)
              map.push_back({ EfiConventionalMemory, b.addr, _setup.image_addr - b.addr });
            map.push_back({ EfiLoaderCode, _setup.image_addr, image_size });
            if (image_end < b.addr + b.size)
              map.push_back({ EfiConventionalMemory, image_end, b.addr + b.size - image_end });
          }
        else
          map.push_back({ EfiConventionalMemory, b.addr, b.size });
    }
  for (Firmware_range const &f : map)
    {
      EFI_MEMORY_DESCRIPTOR d{};
      d.Type = f.type;
      d.PhysicalStart = f.begin;
      // EFI counts in pages of 4096 bytes; the division drops any remainder, which is why a range
      // has to consist of whole pages.
      d.NumberOfPages = f.size / 4096;
      d.Attribute = EFI_MEMORY_WB;
      _platform->firmware_map.push_back(d);
    }
}

Host_boot::~Host_boot()
{
  // Clears the global pointer only while it still names this board, because another Host_boot may
  // have installed its own since.
  if (Platform_base::platform == _platform.get())
    install_platform(nullptr);
}

Boot_result Host_boot::run()
{
  Boot_platform &plat = *_platform;
  Boot_result r;

  // the firmware: the image at its load address
  std::memcpy(phys_ptr(_setup.image_addr), _image.file.data(), _image.file.size());
  // The keys are copied, not moved, so a second run starts with the full queue again.
  plat.uart.input = _setup.keys;
  plat.uart.default_key = _setup.default_key;

  // the entry code (platform selection, the module directory, startup) from a fresh state
  zq_host::Entry_setup setup;
  setup.platform = &plat;
  // Copied bytewise, as nothing guarantees that info_offset is aligned for the structure.
  std::memcpy(&setup.info, _image.file.data() + _image.info_offset, sizeof(Image_info));
  setup.image_start = _setup.image_addr;
  setup.image_end = _setup.image_addr + _image.loader_data_end;
  setup.el = _setup.current_el;
  zq_host::Entry_run const run = zq_host::run_entry(setup);
  switch (run.end)
    {
    case zq_host::Entry_run::End::Kernel_entered:
      r.end = Boot_result::End::Kernel_entered;
      r.kernel_entry = run.kernel_entry;
      break;
    case zq_host::Entry_run::End::Reset:
      r.end = Boot_result::End::Rebooted;
      break;
    case zq_host::Entry_run::End::Hung:
      r.end = Boot_result::End::Hung;
      break;
    case zq_host::Entry_run::End::Returned:
      // This marks the test as failed but does not stop it, and the result keeps its default end,
      // Hung.
      ADD_FAILURE() << "startup returned";
      break;
    }

  r.raw = plat.uart.out;
  // Drops a CR only when an LF follows it directly; a lone CR or one at the very end of the output
  // stays.
  for (size_t i = 0; i < r.raw.size(); ++i)
    if (!(r.raw[i] == '\r' && i + 1 < r.raw.size() && r.raw[i + 1] == '\n'))
      r.transcript += r.raw[i];
  r.stop = run.stop;
  r.ram = snapshot(ram);
  r.regions = snapshot(regions);
  r.loader_flags = loader_kernel_option_flags;
  r.exit_code = run.exit_code;
  r.kip = plat.config_kip;
  r.options = plat.options;
  // The record's address is taken from the KIP only when both hooks have been reached; before that
  // the field need not be filled, and mbi stays null.
  if (r.options && r.kip)
    r.mbi = phys_ptr<zqutil_zqmod_info>(r.kip->mbi_address);
  return r;
}

void Boot_test::SetUp()
{
  std::string m = inputs.missing();
  // The skip macro returns from SetUp(), and GoogleTest then leaves out the test body.
  if (!m.empty())
    GTEST_SKIP() << m << " (make loader host sample)";
}

} // namespace zq_test
