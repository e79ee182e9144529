// The UEFI support library's calls in host builds: InitializeLib has nothing to set up, Print
// keeps its texts, the configuration table is looked up in the system table the loader has.

#include <cstring>

#include "efi.h"
#include "host_platform.h"

namespace zq_host {
std::vector<std::string> firmware_prints;
int initialize_lib_calls;
}

extern "C" {

VOID InitializeLib(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  ++zq_host::initialize_lib_calls;
}

UINTN Print(CONST CHAR16 *fmt, ...)
{
  std::string t;
  for (; *fmt; ++fmt)
    t += static_cast<char>(*fmt);
  zq_host::firmware_prints.push_back(t);
  return t.size();
}

EFI_STATUS LibGetSystemConfigurationTable(EFI_GUID *guid, VOID **table)
{
  EFI_SYSTEM_TABLE const *st = efi_info.system_table;
  if (!st)
    return EFI_NOT_FOUND;
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
    if (!memcmp(&st->ConfigurationTable[i].VendorGuid, guid, sizeof(EFI_GUID)))
      {
        *table = st->ConfigurationTable[i].VendorTable;
        return EFI_SUCCESS;
      }
  return EFI_NOT_FOUND;
}

} // extern "C"
