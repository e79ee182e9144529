#include "firmware_memory.h"

#include <stdio.h>

#include "page.h"
#include "startup_panic.h"

namespace {

using Use = Firmware_memory::Use;

// The uses, one object each: runs of descriptors are joined when their uses are the same
// object.
Use const use_free = { true, nullptr, Region::Ram, 0 };
Use const use_boot = { true, ".efi_boot", Region::Boot, 0 };
Use const use_runtime = { false, ".efi_runtime", Region::Arch, Firmware_memory::Fw_runtime };
Use const use_acpi = { false, ".efi_acpi", Region::Arch, Firmware_memory::Fw_acpi };
Use const use_mmio = { false, ".efi_mmio", Region::Arch, Firmware_memory::Fw_mmio };
Use const use_reserved = { false, ".efi_reserved", Region::Arch, Firmware_memory::Fw_reserved };

Use const *use_ptr(uint32_t efi_type)
{
  switch (efi_type)
    {
    case EfiConventionalMemory:
      return &use_free;
    case EfiLoaderCode:
    case EfiLoaderData:
    case EfiBootServicesCode:
    case EfiBootServicesData:
      return &use_boot;
    case EfiRuntimeServicesCode:
    case EfiRuntimeServicesData:
      return &use_runtime;
    case EfiACPIReclaimMemory:
    case EfiACPIMemoryNVS:
      return &use_acpi;
    case EfiMemoryMappedIO:
    case EfiMemoryMappedIOPortSpace:
      return &use_mmio;
    default:          // reserved, unusable, PAL code, persistent, types of later firmware
      return &use_reserved;
    }
}

// Calls emit(begin, end, use) for every run of touching or overlapping descriptors, in
// ascending address order, whose key(use) is the same non-null object. (Descriptors of
// different uses that overlap, which a sound map does not have, come out as overlapping
// runs: the region list then stops the boot with its overlap report.) The descriptors are
// sorted in place first (their standard part; firmwares list their maps in either order).
template <typename Key, typename Emit>
void for_each_run(Efi_memory_map const &map, Key key, Emit emit)
{
  unsigned n = map.count();
  auto at = [&map](unsigned i) { return const_cast<EFI_MEMORY_DESCRIPTOR *>(map.at(i)); };
  for (unsigned i = 1; i < n; ++i)
    {
      EFI_MEMORY_DESCRIPTOR d = *at(i);
      unsigned j = i;
      for (; j > 0 && at(j - 1)->PhysicalStart > d.PhysicalStart; --j)
        *at(j) = *at(j - 1);
      *at(j) = d;
    }

  Use const *run = nullptr;
  uint64_t begin = 0, end = 0;
  for (unsigned i = 0; i < n; ++i)
    {
      EFI_MEMORY_DESCRIPTOR const *d = map.at(i);
      if (d->NumberOfPages == 0)
        continue;
      uint64_t b = d->PhysicalStart;
      if (b & (page_size - 1) || d->NumberOfPages - 1 > (~0ULL - b) / page_size)
        panic("Firmware memory map: bad descriptor at %llx, %llu pages",
              static_cast<unsigned long long>(b),
              static_cast<unsigned long long>(d->NumberOfPages));
      uint64_t e = b + d->NumberOfPages * page_size - 1;
      Use const *u = key(use_ptr(d->Type));
      if (run && u == run && b <= end + 1)
        {
          if (e > end)
            end = e;
          continue;
        }
      if (run)
        emit(begin, end, run);
      run = u;
      begin = b;
      end = e;
    }
  if (run)
    emit(begin, end, run);
}

} // namespace

Firmware_memory::Use Firmware_memory::use_of(uint32_t efi_type)
{
  return *use_ptr(efi_type);
}

EFI_STATUS Firmware_memory::Map_reading::read()
{
  unsigned long room = Map_room;
  status = EFI_BUFFER_TOO_SMALL;
  for (unsigned i = 0; i < Map_tries && status == EFI_BUFFER_TOO_SMALL; ++i)
    {
      buffer.take(room);
      if (!buffer.data())
        return status = buffer.status();
      status = efi_memory_map(buffer.data(), room, &map);
      room = map.size + Map_slack;   // (after EFI_BUFFER_TOO_SMALL: the bytes needed)
    }
  return status;
}

void Firmware_memory::Map_reading::print_failure(bool stop) const
{
  if (!buffer.data())
    stop_printf(stop, "Cannot allocate %lu bytes for the firmware memory map (status %lx)", buffer.size(),
                  static_cast<unsigned long>(status));
  else if (status == EFI_BUFFER_TOO_SMALL)
    stop_printf(stop, "Firmware memory map too large: %lu bytes, room for %lu", map.size, buffer.size());
  else
    stop_printf(stop, "Cannot read the firmware memory map (status %lx)", static_cast<unsigned long>(status));
}

Efi_memory_map const &Firmware_memory::Map_reading::map_or_panic()
{
  if (read() != EFI_SUCCESS)
    {
      print_failure(true);
      panic("%s", "");
    }
  return map;
}

void Firmware_memory::reserve_devices(Device const *d, Device const *end)
{
  for (; d < end; ++d)
    {
      Region const r(d->begin, d->end, d->name, Region::Arch, Fw_mmio);
      if (!ram.find(r))
        continue;
      printf("  WARNING: -mem= RAM covers the %s registers %llx-%llx: reserved\n", d->name + 1,
             static_cast<unsigned long long>(d->begin), static_cast<unsigned long long>(d->end));
      regions.add(r, true);
    }
}

unsigned Firmware_memory::add_ram(Efi_memory_map const &map)
{
  unsigned ranges = 0;
  for_each_run(map, [](Use const *u) { return u->ram ? &use_free : nullptr; },
               [&ranges](uint64_t b, uint64_t e, Use const *) {
                 ram.add(Region(b, e, ".ram", Region::Ram), false);
                 ++ranges;
               });
  return ranges;
}

void Firmware_memory::add_regions(Efi_memory_map const &map, uint64_t image_begin,
                                  uint64_t image_end, uint64_t window_begin, uint64_t window_end)
{
  uint64_t ib = page_down(image_begin);
  uint64_t ie = page_up(image_end) - 1;
  auto add = [window_begin, window_end](uint64_t b, uint64_t e, Use const *u) {
    if (e < window_begin || b > window_end)
      return;
    regions.add(Region(b < window_begin ? window_begin : b, e > window_end ? window_end : e,
                       u->name, u->type, u->sub_type), false);
  };
  for_each_run(map, [](Use const *u) { return u->name ? u : nullptr; },
               [&](uint64_t b, uint64_t e, Use const *u) {
                 if (image_end <= image_begin || e < ib || b > ie)
                   return add(b, e, u);
                 if (b < ib)
                   add(b, ib - 1, u);
                 if (e > ie)
                   add(ie + 1, e, u);
               });
}
