/*
 * Puts the firmware's boot and runtime services behind plain functions, and its text console
 * behind the Uart interface. uefi_init fills the record it is given, whereas later calls reach the
 * system table through the global efi_info, so that record has to be filled before they run. Key
 * input passes through one pending character, shared by the availability check and the read. Most
 * calls that can fail hand back the firmware's status and leave the decision to the caller.
 */
#include "efi.h"

#include <string.h>

#include "boot_modules/pe_extent.h"
#include "measurements.h"
#include "phys_mem.h"
#include "tcg2.h"

extern "C" {
#include <efilib.h>
}

Efi_info efi_info;
// Priority 102 runs this constructor ahead of those of static objects with a higher number or
// none.
__attribute__((init_priority(102))) Uart_efi uart_efi;

static EFI_GUID const acpi20_guid
  = { 0x8868e871, 0xe4f1, 0x11d3, { 0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81 } };
static EFI_GUID const acpi10_guid
  = { 0xeb9d2d30, 0x2d88, 0x11d3, { 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } };

static void *config_table(EFI_SYSTEM_TABLE const *st, EFI_GUID const &guid)
{
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
    if (!memcmp(&st->ConfigurationTable[i].VendorGuid, &guid, sizeof(guid)))
      return st->ConfigurationTable[i].VendorTable;
  return nullptr;
}

void uefi_init(Efi_info *info, EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table)
{
  info->image = image;
  info->system_table = system_table;
  // Print works through the library's globals, which InitializeLib sets, so this call has to come
  // before the first Print.
  InitializeLib(image, system_table);
  Print(reinterpret_cast<CHAR16 const *>(u"EFI Zq::Bootstrap\n\r"));
  set_console(&uart_efi);

  // The ACPI 2.0 entry is preferred because its root pointer also carries the 64-bit XSDT address;
  // with neither entry present, rsdp becomes 0.
  void *table = config_table(system_table, acpi20_guid);
  if (!table)
    table = config_table(system_table, acpi10_guid);
  info->rsdp = reinterpret_cast<uint64_t>(table);
  if (!table)
    Print(reinterpret_cast<CHAR16 const *>(u"No RSDP found in EFI system table\n\r"));
}

void *efi_config_table(EFI_GUID const &guid)
{
  return config_table(efi_info.system_table, guid);
}

int Uart_efi::char_avail() const
{
  SIMPLE_INPUT_INTERFACE *in = efi_info.system_table->ConIn;
  // Keys without a character, such as the arrows, arrive with UnicodeChar 0 and are dropped by
  // another round. A character already pending skips the loop, so repeated checks consume no
  // further keys.
  while (!_pending)
    {
      EFI_INPUT_KEY key;
      EFI_STATUS status = in->ReadKeyStroke(in, &key);
      if (EFI_ERROR(status))
        {
          _pending = 0;
          return 0;
        }
      _pending = key.UnicodeChar;
    }
  return 1;
}

int Uart_efi::get_char(bool blocking) const
{
  for (;;)
    {
      if (char_avail() == 1)
        {
          int c = _pending;
          // Emptying the slot makes the next char_avail ask the firmware again; otherwise the same
          // key would be returned forever.
          _pending = 0;
          return c;
        }
      if (!blocking)
        return -1;
    }
}

int Uart_efi::write(char const *data, unsigned long count, bool) const
{
  SIMPLE_TEXT_OUTPUT_INTERFACE *out = efi_info.system_table->ConOut;
  for (unsigned long i = 0; i < count; ++i)
    {
      // The cast zero-extends: byte 0xe9 becomes 0x00e9, where a signed char would give 0xffe9.
      // The second element ends the one-character string.
      CHAR16 s[2] = { static_cast<unsigned char>(data[i]), 0 };
      out->OutputString(out, s);
    }
  return static_cast<int>(count);
}

uint64_t loaded_image_size(uint64_t start)
{
  // start is the image's own address (its link symbol), not a physical one
  return pe_extent(reinterpret_cast<unsigned char const *>(start), ~0ull).size_of_image;
}

EFI_STATUS efi_memory_map(void *buffer, unsigned long room, Efi_memory_map *map)
{
  EFI_BOOT_SERVICES *bs = efi_info.system_table->BootServices;
  UINTN size = room, key = 0, desc_size = 0;
  UINT32 version = 0;
  EFI_STATUS status = bs->GetMemoryMap(&size, static_cast<EFI_MEMORY_DESCRIPTOR *>(buffer),
                                       &key, &desc_size, &version);
  // The fields are filled on failure too, so that after EFI_BUFFER_TOO_SMALL the caller can read
  // the needed bytes from size.
  map->buffer = static_cast<unsigned char const *>(buffer);
  map->size = size;
  map->desc_size = desc_size;
  map->desc_version = version;
  map->key = key;
  // Efi_memory_map::at() steps by desc_size; a step below the structure's size would make the last
  // descriptor reach past the data.
  if (status == EFI_SUCCESS && desc_size < sizeof(EFI_MEMORY_DESCRIPTOR))
    return EFI_INCOMPATIBLE_VERSION;
  return status;
}

void Efi_pool_buffer::take(unsigned long size)
{
  EFI_BOOT_SERVICES *bs = efi_info.system_table->BootServices;
  if (_data)
    bs->FreePool(_data);
  _data = nullptr;
  // Holds the requested size even when the firmware refuses, so callers must check data() or
  // status() before using it.
  _size = size;
  _status = bs->AllocatePool(EfiLoaderData, size, &_data);
  if (_status != EFI_SUCCESS)
    _data = nullptr;
}

Efi_pool_buffer::~Efi_pool_buffer()
{
  if (_data)
    efi_info.system_table->BootServices->FreePool(_data);
}

EFI_STATUS efi_allocate_pages(uint64_t addr, unsigned long pages, EFI_MEMORY_TYPE type)
{
  EFI_BOOT_SERVICES *bs = efi_info.system_table->BootServices;
  // AllocatePages takes the address by pointer. With AllocateAddress it grants exactly these pages
  // or fails, so the copy need not be read back.
  EFI_PHYSICAL_ADDRESS a = addr;
  return bs->AllocatePages(AllocateAddress, type, pages, &a);
}

EFI_STATUS efi_disable_watchdog()
{
  EFI_BOOT_SERVICES *bs = efi_info.system_table->BootServices;
  // A timeout of 0 seconds disables the timer.
  return bs->SetWatchdogTimer(0, 0, 0, nullptr);
}

void efi_stop_network()
{
  static EFI_GUID const snp_guid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
  EFI_BOOT_SERVICES *bs = efi_info.system_table->BootServices;
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&snp_guid), nullptr, &count,
                             &handles)
      != EFI_SUCCESS)
    return;
  for (UINTN i = 0; i < count; ++i)
    {
      EFI_SIMPLE_NETWORK_PROTOCOL *snp = nullptr;
      if (bs->HandleProtocol(handles[i], const_cast<EFI_GUID *>(&snp_guid),
                             reinterpret_cast<void **>(&snp))
            != EFI_SUCCESS
          || !snp || !snp->Mode)
        continue;
      // (a failed Shutdown leaves it initialised, and Stop refuses that: nothing loops)
      if (snp->Mode->State == EfiSimpleNetworkInitialized)
        snp->Shutdown(snp);
      // State is read afresh here: a successful Shutdown turns initialised into started, so such a
      // card gets both calls and a merely started one only Stop.
      if (snp->Mode->State != EfiSimpleNetworkStopped)
        snp->Stop(snp);
    }
  // LocateHandleBuffer allocated the array from the pool, and freeing it is the caller's duty.
  bs->FreePool(handles);
}

Efi_tcg2_protocol *efi_tcg2()
{
  static EFI_GUID const tcg2_guid = ZQ_EFI_TCG2_PROTOCOL_GUID;
  // (the host builds' stand-ins of the firmware may lack the table, its boot services or the
  // call)
  EFI_SYSTEM_TABLE const *st = efi_info.system_table;
  EFI_BOOT_SERVICES *bs = st ? st->BootServices : nullptr;
  void *tpm = nullptr;
  if (!bs || !bs->LocateProtocol
      || bs->LocateProtocol(const_cast<EFI_GUID *>(&tcg2_guid), nullptr, &tpm) != EFI_SUCCESS)
    return nullptr;
  return static_cast<Efi_tcg2_protocol *>(tpm);
}

EFI_STATUS efi_tcg2_measure(Efi_tcg2_protocol *tpm, Measurement const &m)
{
  Efi_tcg2_event<Measure::Event_room> event;
  // Counts the fixed part plus the length measurement_text returns, not the whole Event_room,
  // which keeps the unused tail out of the event log.
  event.Size = sizeof(event) - sizeof(event.Event)
               + measurement_text(reinterpret_cast<char *>(event.Event), m);
  event.Header = { sizeof(event.Header), 1, m.pcr, Measure::Ev_ipl };
  // (boot services map memory one to one: the data's address is the pointer)
  return tpm->HashLogExtendEvent(tpm, 0, reinterpret_cast<uint64_t>(m.data), m.size, &event);
}

void efi_reset_system()
{
  EFI_RUNTIME_SERVICES *rt = efi_info.system_table->RuntimeServices;
  rt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}
