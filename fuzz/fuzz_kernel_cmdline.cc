// The kernel's command line: its translation into a kernel options record
// (apply_kernel_cmdline) and the "-utest_opts=" placeholders of the KIP (fill_utest_opts).
//
// Input: the command line up to the first NUL byte; behind it one byte, the KIP's string
// offset (in 16-byte units), and the bytes of the KIP's string list. The record lies in a
// buffer of exactly 192 bytes, the line in one of its length; the KIP sits at the start of
// the loaded kernel, whose memory ends behind the string bytes (poisoned beyond).
//
// Findings besides sanitizer reports: bits in the record's flags that no option stands for,
// record bytes changed that no option writes, an xdb command without its NUL, a placeholder
// that changed its length or a string outside the placeholders that changed.

#include <cstring>
#include <memory>
#include <string>

#include "init_kip.h"
#include "region.h"
#include "startup_kernel_options.h"
#include "support.h"

namespace {

constexpr uint64_t Kernel_base = 0x30000000;

uint32_t option_bits()
{
  uint32_t bits = 0x800000; // " -xdb_cmd"
  for (Kernel_option const &o : kernel_option_table)
    bits |= o.flag;
  return bits;
}

// Bytes of the record that the translation may write: flags, the three numbers, xdb_cmd.
bool written_by_options(unsigned offset)
{
  return (offset >= 8 && offset < 16) || (offset >= 52 && offset < 188);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  size_t const len = strnlen(reinterpret_cast<char const *>(data), size);
  std::unique_ptr<char[]> line(new char[len + 1]);
  std::memcpy(line.get(), data, len);
  line[len] = 0;
  zq_fuzz::Input in(data + std::min(len + 1, size), size - std::min(len + 1, size));

  zq_fuzz::Case_console console;

  // the record, filled with a pattern of the input's length
  std::unique_ptr<Kernel_options> rec(new Kernel_options);
  auto *bytes = reinterpret_cast<uint8_t *>(rec.get());
  for (unsigned i = 0; i < sizeof(Kernel_options); ++i)
    bytes[i] = static_cast<uint8_t>(i * 13 + size);
  uint8_t before[sizeof(Kernel_options)];
  std::memcpy(before, bytes, sizeof(before));
  uint32_t const flags_before = rec->flag_word();

  zq_fuzz::survives([&] { apply_kernel_cmdline(line.get(), rec.get()); });

  uint32_t const flags = rec->flag_word();
  fuzz_check((flags & flags_before) == flags_before);
  fuzz_check(((flags & ~flags_before) & ~option_bits()) == 0);
  for (unsigned i = 0; i < sizeof(Kernel_options); ++i)
    fuzz_check(written_by_options(i) || bytes[i] == before[i]);
  if ((flags & 0x800000) && !(flags_before & 0x800000))
    fuzz_check(strnlen(rec->xdb_cmd, sizeof(rec->xdb_cmd)) < sizeof(rec->xdb_cmd));

  // The KIP's string list behind the KIP structure (or over it, as the offset says).
  unsigned const strings_offset = in.byte();
  size_t const n = in.left();
  uint64_t const kernel_size = std::max<uint64_t>(sizeof(zq_kernel_info_t), 16ull * strings_offset + n);
  // (wherever the host has room: the loader reaches it through the physical-memory seam)
  zq_test::Mapped_memory kernel(Kernel_base, kernel_size, zq_test::Mapped_memory::Anywhere,
                                zq_test::Mapped_memory::Guarded);
  auto *kip = reinterpret_cast<zq_kernel_info_t *>(kernel.ptr());
  std::memcpy(kernel.ptr() + 16 * strings_offset, in.rest(), n);
  kip->strings_offset = static_cast<uint8_t>(strings_offset);
  std::string const image(reinterpret_cast<char const *>(kernel.ptr()), kernel_size);

  init_region_lists(~0ull);
  regions.add(Region::start_size(Kernel_base, kernel_size, "kernel", Region::Kern), false);
  if (!zq_fuzz::survives([&] { fill_utest_opts(kip, line.get()); }))
    return 0;

  // Only the characters behind "utest_opts=" of placeholders changed; no NUL was written.
  std::string const after(reinterpret_cast<char const *>(kernel.ptr()), kernel_size);
  for (size_t i = 0; i < kernel_size; ++i)
    {
      if (after[i] == image[i])
        continue;
      fuzz_check(image[i] != 0 && after[i] != 0);
      size_t s = i;
      while (s > 16u * strings_offset && image[s - 1])
        --s;
      fuzz_check_msg(!image.compare(s, 11, "utest_opts=") && i >= s + 11,
                     "a byte outside a placeholder's value changed");
    }
  return 0;
}
