/* zqfw: the system table and the services behind it, those of a firmware with nothing to
 * offer: one console on the UART, the one loaded image, a small pool and an ACPI root pointer
 * without tables. Every other service answers EFI_UNSUPPORTED (or EFI_NOT_FOUND where the
 * question is about something that does not exist). */
#include <string.h>
#include "fw.h"

/* Major version in the upper 16 bits, minor in the lower: 2 and 0 give 0x20000. All three table
   headers carry this value. */
#define UEFI_REVISION ((2u << 16) | 0u)

static EFI_SYSTEM_TABLE system_table;

/* --- handles and their protocols ---------------------------------------------------------- */

struct fw_handle
{
  char const *name;
};
/* A handle is the address of one of these objects. The lookups compare addresses and do not look
   inside, so both must stay static. */
static struct fw_handle image_handle = { "image" }, console_handle = { "console" };

static EFI_GUID const loaded_image_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
static EFI_GUID const text_in_guid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
static EFI_GUID const text_out_guid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
static EFI_GUID const acpi20_guid = ACPI_20_TABLE_GUID;

/* One row per pair of handle and protocol: a handle with two protocols takes two rows. The rows
   keep pointers, so the GUID and the interface must live as long as the table. */
struct protocol_entry
{
  struct fw_handle *handle;
  EFI_GUID const *guid;
  void *interface;
};
/* Room for four rows; services_init adds two and services_add_image one. add_protocol does not
   check the bound, so a new registration has to be counted against this size. */
static struct protocol_entry protocols[4];
static unsigned protocol_count;

static void add_protocol(struct fw_handle *handle, EFI_GUID const *guid, void *interface)
{
  protocols[protocol_count++] = (struct protocol_entry){ handle, guid, interface };
}

/* Returns the first match in order of registration. A NULL handle matches every row, which
   locate_protocol uses to search by GUID alone; the other callers check known_handle first, so a
   NULL from the image does not become a wildcard. */
static struct protocol_entry const *find_protocol(EFI_HANDLE handle, EFI_GUID const *guid)
{
  for (unsigned i = 0; i < protocol_count; ++i)
    if ((!handle || protocols[i].handle == handle) && !memcmp(protocols[i].guid, guid, 16))
      return &protocols[i];
  return NULL;
}

/* A handle exists only through its rows, so the image's handle is unknown until services_add_image
   has run. NULL is unknown too, as no row is registered with it. */
static int known_handle(EFI_HANDLE handle)
{
  for (unsigned i = 0; i < protocol_count; ++i)
    if (protocols[i].handle == handle)
      return 1;
  return 0;
}

static EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE handle, EFI_GUID *guid, VOID **interface)
{
  if (!known_handle(handle) || !guid || !interface)
    return EFI_INVALID_PARAMETER;
  /* The handle is valid here, so a miss means only that it lacks this protocol: the caller then
     gets EFI_UNSUPPORTED and a NULL interface. */
  struct protocol_entry const *e = find_protocol(handle, guid);
  *interface = e ? e->interface : NULL;
  return e ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

/* No record of openers is kept: agent and controller are ignored, and opening the same protocol
   again, even with exclusive attributes, succeeds every time. */
static EFI_STATUS EFIAPI open_protocol(EFI_HANDLE handle, EFI_GUID *guid, VOID **interface,
                                       EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes)
{
  if (!known_handle(handle) || !guid
      || (!interface && attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL))
    return EFI_INVALID_PARAMETER;
  struct protocol_entry const *e = find_protocol(handle, guid);
  /* A test only asks whether the protocol is there, so it may come with a NULL interface pointer,
     and one that is given is left unwritten. */
  if (interface && attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL)
    *interface = e ? e->interface : NULL;
  return e ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

static EFI_STATUS EFIAPI close_protocol(EFI_HANDLE handle, EFI_GUID *guid, EFI_HANDLE agent,
                                        EFI_HANDLE controller)
{
  if (!known_handle(handle) || !guid)
    return EFI_INVALID_PARAMETER;
  /* With no record of opens there is nothing to undo; the answer tells only whether the handle has
     the protocol. */
  return find_protocol(handle, guid) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

/* Collects the handles in a local array first, so that the size is known before the caller's
   buffer is touched. The search key is ignored, since notifications by registration do not exist
   here. */
static EFI_STATUS EFIAPI locate_handle(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID *guid, VOID *key,
                                       UINTN *size, EFI_HANDLE *buffer)
{
  if (!size || (type == ByProtocol && !guid))
    return EFI_INVALID_PARAMETER;
  if (type != AllHandles && type != ByProtocol)
    return type == ByRegisterNotify ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  /* As long as the protocol table, which is enough even if every row had a handle of its own. */
  EFI_HANDLE found[sizeof protocols / sizeof protocols[0]];
  unsigned n = 0;
  for (unsigned i = 0; i < protocol_count; ++i)
    {
      if (type == ByProtocol && memcmp(protocols[i].guid, guid, 16))
        continue;
      /* A handle with several protocols must be reported once. With the console's two rows and the
         image's one, AllHandles yields n = 2, not 3. */
      unsigned k = 0;
      while (k < n && found[k] != protocols[i].handle)
        ++k;
      if (k == n)
        found[n++] = protocols[i].handle;
    }
  if (!n)
    return EFI_NOT_FOUND;
  UINTN need = n * sizeof(EFI_HANDLE);
  /* This comes before the check for a NULL buffer, so a caller can ask for the size with *size = 0
     and no buffer. Two handles of 8 bytes each give 16. */
  if (*size < need)
    {
      *size = need;
      return EFI_BUFFER_TOO_SMALL;
    }
  if (!buffer)
    return EFI_INVALID_PARAMETER;
  memcpy(buffer, found, need);
  *size = need;
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer);

/* Asks locate_handle for the size, takes that much from the pool and asks again. The buffer then
   belongs to the caller, who gives it back with FreePool. */
static EFI_STATUS EFIAPI locate_handle_buffer(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID *guid,
                                              VOID *key, UINTN *count, EFI_HANDLE **buffer)
{
  if (!count || !buffer)
    return EFI_INVALID_PARAMETER;
  UINTN size = 0;
  EFI_STATUS status = locate_handle(type, guid, key, &size, NULL);
  /* With a size of 0, any handle found leads to EFI_BUFFER_TOO_SMALL, so this status is the good
     case here and others go back to the caller as they are. */
  if (status != EFI_BUFFER_TOO_SMALL)
    return status;
  status = allocate_pool(EfiBootServicesData, size, (VOID **)buffer);
  if (status != EFI_SUCCESS)
    return status;
  /* The result needs no check: the protocol table has not changed since the first call and the
     buffer has exactly the size that call asked for. */
  locate_handle(type, guid, key, &size, *buffer);
  *count = size / sizeof(EFI_HANDLE);
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI locate_protocol(EFI_GUID *guid, VOID *registration, VOID **interface)
{
  if (!guid || !interface)
    return EFI_INVALID_PARAMETER;
  struct protocol_entry const *e = find_protocol(NULL, guid);
  *interface = e ? e->interface : NULL;
  return e ? EFI_SUCCESS : EFI_NOT_FOUND;
}

/* --- pool: allocation from the top, freeing the topmost block gives it back ------------------ */

#define POOL_SIZE (1u << 20)
#define POOL_USED 0x646573756c6f6f70ull /* "pooluse" */
#define POOL_FREE 0x656572666c6f6f70ull
/* The header is 16 bytes, the same as the pool's alignment, so the memory right behind it is
   aligned to 16 as well. */
struct pool_header
{
  uint64_t size; /* of the block, header included */
  uint64_t magic;
};
/* Lies in a section of its own for memory that is not initialised; allocate_pool does not clear
   blocks either, so an image must not expect zeros. */
static uint8_t pool[POOL_SIZE] __attribute__((section(".noinit.pool"), aligned(16)));
/* Offset of the first byte not given out. It moves by whole blocks, so it stays a multiple of 16. */
static uint64_t pool_top;

/* The memory type is ignored: every block comes from the one pool, whatever type the image asks
   for. */
static EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer)
{
  if (!buffer)
    return EFI_INVALID_PARAMETER;
  if (size > POOL_SIZE - sizeof(struct pool_header) - pool_top)
    return EFI_OUT_OF_RESOURCES;
  /* Header and data together are rounded up to 16: a request for 20 bytes gives (16 + 20 + 15) &
     ~15 = 48, which keeps the next header aligned. */
  uint64_t block = (sizeof(struct pool_header) + size + 15) & ~15ull;
  if (block > POOL_SIZE - pool_top)
    return EFI_OUT_OF_RESOURCES;
  struct pool_header *h = (struct pool_header *)(pool + pool_top);
  h->size = block;
  h->magic = POOL_USED;
  pool_top += block;
  *buffer = h + 1;
  return EFI_SUCCESS;
}

/* Marks the block as free and lowers pool_top only if it is the last one. With A below B, freeing
   B and then A returns both; freeing A and then B returns only B, and A's space stays taken. */
static EFI_STATUS EFIAPI free_pool(VOID *buffer)
{
  uint8_t *p = buffer;
  /* These tests come before the header is read, so that the read stays inside the used part of the
     pool. NULL fails the first of them. */
  if (p < pool + sizeof(struct pool_header) || p >= pool + pool_top || ((uint64_t)p & 15))
    return EFI_INVALID_PARAMETER;
  struct pool_header *h = (struct pool_header *)p - 1;
  /* Refuses a block that was freed before but still lies below pool_top, and a pointer into the
     middle of a block unless the mark happens to stand before it. */
  if (h->magic != POOL_USED)
    return EFI_INVALID_PARAMETER;
  h->magic = POOL_FREE;
  if ((uint8_t *)h + h->size == pool + pool_top)
    pool_top = (uint8_t *)h - pool;
  return EFI_SUCCESS;
}

/* --- the rest of the boot services -------------------------------------------------------- */

static EFI_TPL current_tpl = TPL_APPLICATION;

/* The level is only remembered, no interrupt is masked. The old level is returned for the caller
   to hand to restore_tpl; whether the new one is really higher is not checked. */
static EFI_TPL EFIAPI raise_tpl(EFI_TPL tpl)
{
  EFI_TPL old = current_tpl;
  current_tpl = tpl;
  return old;
}

static VOID EFIAPI restore_tpl(EFI_TPL tpl) { current_tpl = tpl; }

static EFI_STATUS EFIAPI stall(UINTN microseconds)
{
  fw_stall(microseconds);
  return EFI_SUCCESS;
}

/* Ends the whole run instead of unwinding to whoever started the image. There is no return
   statement, so fw_exit must not come back. The image's exit data is not printed. */
static EFI_STATUS EFIAPI exit_image(EFI_HANDLE image, EFI_STATUS status, UINTN size, CHAR16 *data)
{
  fw_puts("zqfw: image called Exit with status ");
  fw_puthex(status);
  fw_puts("\r\n");
  fw_exit(FW_EXIT_RETURNED);
}

/* The common reflected CRC-32, one bit at a time without a table. As it inverts on entry and on
   exit, a result can be passed as `crc` to go on with the next piece; 0 starts a new sum, and a
   size of 0 returns `crc` unchanged. The digits "123456789" give 0xcbf43926. */
uint32_t crc32(void const *data, uint64_t size, uint32_t crc)
{
  uint8_t const *p = data;
  crc = ~crc;
  while (size--)
    {
      crc ^= *p++;
      for (int i = 0; i < 8; ++i)
        crc = (crc >> 1) ^ (0xedb88320u & -(crc & 1));
    }
  return ~crc;
}

static EFI_STATUS EFIAPI calculate_crc32(VOID *data, UINTN size, UINT32 *crc)
{
  if (!data || !size || !crc)
    return EFI_INVALID_PARAMETER;
  *crc = crc32(data, size, 0);
  return EFI_SUCCESS;
}

/* CopyMem has to work for overlapping buffers, hence memmove and not memcpy. */
static VOID EFIAPI copy_mem(VOID *dest, VOID *src, UINTN size) { memmove(dest, src, size); }
/* SetMem takes the size before the value, the other way round than memset. */
static VOID EFIAPI set_mem(VOID *buffer, UINTN size, UINT8 value) { memset(buffer, value, size); }

/* --- memory map ------------------------------------------------------------------------------
 * The low DDR is free but for the loaded image; the firmware (its code, data, tables, pool and
 * stacks) lies at FW_BASE and stays in use. */

extern char __fw_end[];
/* All zero until services_add_image fills it. get_memory_map takes the image's size from here, so
   before that the image's range in the map is empty. */
static EFI_LOADED_IMAGE loaded_image;

/* Builds the map afresh from four fixed ranges at each call. Pool allocations do not show in it,
   because the pool is part of the firmware's own range. */
static EFI_STATUS EFIAPI get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key,
                                        UINTN *desc_size, UINT32 *desc_version)
{
  /* Descriptors count whole 4 KiB pages, so the ends are rounded up: for a page-aligned FW_LOAD,
     an image of 0x1234 bytes takes 0x2000, that is two pages. The free range behind the image
     starts at this same rounded address, so the two do not overlap. */
  uint64_t image_end = (FW_LOAD + loaded_image.ImageSize + 0xfff) & ~0xfffull;
  uint64_t fw_end = ((uint64_t)__fw_end + 0xfff) & ~0xfffull;
  struct { uint32_t type; uint64_t begin, end; } const ranges[] = {
    { EfiConventionalMemory, 0, FW_LOAD },
    { EfiLoaderCode, FW_LOAD, image_end },
    { EfiConventionalMemory, image_end, FW_LOAD_LIMIT },
    { EfiRuntimeServicesData, FW_BASE, fw_end },
  };
  unsigned n = sizeof ranges / sizeof ranges[0];
  /* The caller's size must be saved before *size is overwritten. The needed size and the
     descriptor's size and version are reported even when the buffer is too small, so that the
     caller can allocate and try again. */
  UINTN room = *size;
  *size = n * sizeof(EFI_MEMORY_DESCRIPTOR);
  *desc_size = sizeof(EFI_MEMORY_DESCRIPTOR);
  *desc_version = EFI_MEMORY_DESCRIPTOR_VERSION;
  if (room < *size)
    return EFI_BUFFER_TOO_SMALL;
  for (unsigned i = 0; i < n; ++i)
    map[i] = (EFI_MEMORY_DESCRIPTOR){ .Type = ranges[i].type, .PhysicalStart = ranges[i].begin,
                                      .NumberOfPages = (ranges[i].end - ranges[i].begin) >> 12,
                                      .Attribute = EFI_MEMORY_WB };
  *key = 1;
  return EFI_SUCCESS;
}

/* These two take no parameters but are called with those of the service they stand for. That works
   because the AArch64 calling convention passes the first arguments in registers and leaves any on
   the stack to the caller. */
static EFI_STATUS EFIAPI unsupported(void) { return EFI_UNSUPPORTED; }
static EFI_STATUS EFIAPI not_found(void) { return EFI_NOT_FOUND; }
/* one function for every service that has nothing to do (their arguments are ignored) */
#define NOTHING(type, f) ((type)(void (*)(void))(f))

/* Not const, because services_init writes the CRC into the header. An entry changed after that
   would leave the checksum stale. */
static EFI_BOOT_SERVICES boot_services = {
  .Hdr = { EFI_BOOT_SERVICES_SIGNATURE, UEFI_REVISION, sizeof(EFI_BOOT_SERVICES), 0, 0 },
  .RaiseTPL = raise_tpl,
  .RestoreTPL = restore_tpl,
  .AllocatePages = NOTHING(EFI_ALLOCATE_PAGES, unsupported),
  .FreePages = NOTHING(EFI_FREE_PAGES, unsupported),
  .GetMemoryMap = get_memory_map,
  .AllocatePool = allocate_pool,
  .FreePool = free_pool,
  .CreateEvent = NOTHING(EFI_CREATE_EVENT, unsupported),
  .SetTimer = NOTHING(EFI_SET_TIMER, unsupported),
  .WaitForEvent = NOTHING(EFI_WAIT_FOR_EVENT, unsupported),
  .SignalEvent = NOTHING(EFI_SIGNAL_EVENT, unsupported),
  .CloseEvent = NOTHING(EFI_CLOSE_EVENT, unsupported),
  .CheckEvent = NOTHING(EFI_CHECK_EVENT, unsupported),
  .InstallProtocolInterface = NOTHING(EFI_INSTALL_PROTOCOL_INTERFACE, unsupported),
  .ReinstallProtocolInterface = NOTHING(EFI_REINSTALL_PROTOCOL_INTERFACE, not_found),
  .UninstallProtocolInterface = NOTHING(EFI_UNINSTALL_PROTOCOL_INTERFACE, not_found),
  .HandleProtocol = handle_protocol,
  .PCHandleProtocol = handle_protocol,
  .RegisterProtocolNotify = NOTHING(EFI_REGISTER_PROTOCOL_NOTIFY, unsupported),
  .LocateHandle = locate_handle,
  .LocateDevicePath = NOTHING(EFI_LOCATE_DEVICE_PATH, not_found),
  .InstallConfigurationTable = NOTHING(EFI_INSTALL_CONFIGURATION_TABLE, unsupported),
  .LoadImage = NOTHING(EFI_IMAGE_LOAD, unsupported),
  .StartImage = NOTHING(EFI_IMAGE_START, unsupported),
  .Exit = exit_image,
  .UnloadImage = NOTHING(EFI_IMAGE_UNLOAD, unsupported),
  .ExitBootServices = NOTHING(EFI_EXIT_BOOT_SERVICES, unsupported),
  .GetNextMonotonicCount = NOTHING(EFI_GET_NEXT_MONOTONIC_COUNT, unsupported),
  .Stall = stall,
  .SetWatchdogTimer = NOTHING(EFI_SET_WATCHDOG_TIMER, unsupported),
  .ConnectController = NOTHING(EFI_CONNECT_CONTROLLER, not_found),
  .DisconnectController = NOTHING(EFI_DISCONNECT_CONTROLLER, not_found),
  .OpenProtocol = open_protocol,
  .CloseProtocol = close_protocol,
  .OpenProtocolInformation = NOTHING(EFI_OPEN_PROTOCOL_INFORMATION, not_found),
  .ProtocolsPerHandle = NOTHING(EFI_PROTOCOLS_PER_HANDLE, unsupported),
  .LocateHandleBuffer = locate_handle_buffer,
  .LocateProtocol = locate_protocol,
  .InstallMultipleProtocolInterfaces = NOTHING(EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES, unsupported),
  .UninstallMultipleProtocolInterfaces = NOTHING(EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES, not_found),
  .CalculateCrc32 = calculate_crc32,
  .CopyMem = copy_mem,
  .SetMem = set_mem,
  .CreateEventEx = NOTHING(EFI_CREATE_EVENT_EX, unsupported),
};

/* --- runtime services: no variables, no clock ---------------------------------------------- */

static EFI_STATUS EFIAPI get_variable(CHAR16 *name, EFI_GUID *guid, UINT32 *attributes,
                                      UINTN *size, VOID *data)
{
  /* An absent variable and a missing store look the same to the image: it gets EFI_NOT_FOUND and
     can fall back to its defaults. */
  return !name || !guid || !size ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

/* EFI_NOT_FOUND also marks the end of the enumeration, so an image's loop over the variables ends
   at its first call. */
static EFI_STATUS EFIAPI get_next_variable_name(UINTN *size, CHAR16 *name, EFI_GUID *guid)
{
  return !size || !name || !guid ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

/* Only a shutdown is told apart; cold, warm and other resets are treated alike. Like exit_image it
   has no return statement and relies on the last call not coming back. */
static EFI_STATUS EFIAPI reset_system(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size,
                                      CHAR16 *data)
{
  fw_puts("zqfw: ResetSystem\r\n");
  fw_system_reset(type == EfiResetShutdown);
}

static EFI_RUNTIME_SERVICES runtime_services = {
  .Hdr = { EFI_RUNTIME_SERVICES_SIGNATURE, UEFI_REVISION, sizeof(EFI_RUNTIME_SERVICES), 0, 0 },
  .GetTime = NOTHING(EFI_GET_TIME, unsupported),
  .SetTime = NOTHING(EFI_SET_TIME, unsupported),
  .GetWakeupTime = NOTHING(EFI_GET_WAKEUP_TIME, unsupported),
  .SetWakeupTime = NOTHING(EFI_SET_WAKEUP_TIME, unsupported),
  .SetVirtualAddressMap = NOTHING(EFI_SET_VIRTUAL_ADDRESS_MAP, unsupported),
  .ConvertPointer = NOTHING(EFI_CONVERT_POINTER, unsupported),
  .GetVariable = get_variable,
  .GetNextVariableName = get_next_variable_name,
  .SetVariable = NOTHING(EFI_SET_VARIABLE, unsupported),
  .GetNextHighMonotonicCount = NOTHING(EFI_GET_NEXT_HIGH_MONO_COUNT, unsupported),
  .ResetSystem = reset_system,
  .UpdateCapsule = NOTHING(EFI_UPDATE_CAPSULE, unsupported),
  .QueryCapsuleCapabilities = NOTHING(EFI_QUERY_CAPSULE_CAPABILITIES, unsupported),
  .QueryVariableInfo = NOTHING(EFI_QUERY_VARIABLE_INFO, unsupported),
};

/* --- console: output and input on the UART ------------------------------------------------- */

static SIMPLE_TEXT_OUTPUT_MODE text_mode = {
  .MaxMode = 1, .Mode = 0, .Attribute = EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK,
};

/* Restores the default colours in the mode record only; nothing is sent to the UART, so the
   terminal's screen stays as it is. */
static EFI_STATUS EFIAPI text_reset(SIMPLE_TEXT_OUTPUT_INTERFACE *this, BOOLEAN extended)
{
  this->Mode->Attribute = EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK;
  return EFI_SUCCESS;
}

/* Characters up to 0xff go out as one byte each (no conversion), others as '?'. */
static EFI_STATUS EFIAPI text_output(SIMPLE_TEXT_OUTPUT_INTERFACE *this, CHAR16 *s)
{
  EFI_STATUS status = EFI_SUCCESS;
  for (; *s; ++s)
    if (*s < 0x100)
      uart_putc(*s);
    else
      {
        uart_putc('?');
        /* A warning, not an error: the loop goes on, so the characters a, U+20AC, b print as
           "a?b". */
        status = EFI_WARN_UNKNOWN_GLYPH;
      }
  return status;
}

/* Accepts exactly the strings that text_output prints without a '?', so the limit of 0x100 must be
   the same in both. */
static EFI_STATUS EFIAPI text_test(SIMPLE_TEXT_OUTPUT_INTERFACE *this, CHAR16 *s)
{
  for (; *s; ++s)
    if (*s >= 0x100)
      return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI text_query_mode(SIMPLE_TEXT_OUTPUT_INTERFACE *this, UINTN mode,
                                         UINTN *columns, UINTN *rows)
{
  /* The one mode is number 0, in keeping with MaxMode = 1 in text_mode. The size is a fixed
     answer, not asked from the terminal. */
  if (mode != 0)
    return EFI_UNSUPPORTED;
  *columns = 80;
  *rows = 25;
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI text_set_mode(SIMPLE_TEXT_OUTPUT_INTERFACE *this, UINTN mode)
{
  return mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

/* The attribute is stored for the image to read back; no colour sequence goes to the terminal. */
static EFI_STATUS EFIAPI text_set_attribute(SIMPLE_TEXT_OUTPUT_INTERFACE *this, UINTN attribute)
{
  this->Mode->Attribute = (INT32)attribute;
  return EFI_SUCCESS;
}

/* Serves as both ConOut and StdErr, so the two share one mode record and mix on the same UART. */
static SIMPLE_TEXT_OUTPUT_INTERFACE text_out = {
  .Reset = text_reset,
  .OutputString = text_output,
  .TestString = text_test,
  .QueryMode = text_query_mode,
  .SetMode = text_set_mode,
  .SetAttribute = text_set_attribute,
  .ClearScreen = NOTHING(EFI_TEXT_CLEAR_SCREEN, unsupported),
  .SetCursorPosition = NOTHING(EFI_TEXT_SET_CURSOR_POSITION, unsupported),
  .EnableCursor = NOTHING(EFI_TEXT_ENABLE_CURSOR, unsupported),
  .Mode = &text_mode,
};

static EFI_STATUS EFIAPI input_reset(SIMPLE_INPUT_INTERFACE *this, BOOLEAN extended)
{
  /* A negative result means that no byte is waiting, so this throws away what was typed ahead. */
  while (uart_getc() >= 0)
    ;
  return EFI_SUCCESS;
}

/* Every received byte is a key with that Unicode character and no scan code (DEL is
   backspace); there is no escape-sequence decoding. */
static EFI_STATUS EFIAPI input_read_key(SIMPLE_INPUT_INTERFACE *this, EFI_INPUT_KEY *key)
{
  if (!key)
    return EFI_INVALID_PARAMETER;
  int c = uart_getc();
  /* Returns at once instead of waiting, with *key unchanged. Since WaitForKey is NULL and events
     are unsupported, an image has to poll this function. */
  if (c < 0)
    return EFI_NOT_READY;
  key->ScanCode = 0;
  key->UnicodeChar = c == 0x7f ? 0x08 : (CHAR16)c;
  return EFI_SUCCESS;
}

static SIMPLE_INPUT_INTERFACE text_in = {
  .Reset = input_reset,
  .ReadKeyStroke = input_read_key,
  .WaitForKey = NULL,
};

/* --- ACPI: a root pointer to an extended table with no entries ----------------------------- */

struct __attribute__((packed)) acpi_rsdp
{
  /* Packed, the structure is 36 bytes long; without that, the 64-bit address would raise its
     alignment to 8 and its size, which goes into `length`, to 40. */
  char signature[8];
  /* Covers the first 20 bytes, up to and including rsdt_address; extended_checksum covers all 36. */
  uint8_t checksum;
  char oem_id[6];
  uint8_t revision;
  /* Stays 0: there is no 32-bit table, and with revision 2 a reader takes xsdt_address instead. */
  uint32_t rsdt_address;
  uint32_t length;
  uint64_t xsdt_address;
  uint8_t extended_checksum;
  uint8_t reserved[3];
};

struct __attribute__((packed)) acpi_header
{
  char signature[4];
  /* Counts this header and the 8-byte table addresses behind it. The header alone is 36 bytes, so
     a length of 36 means no entries. */
  uint32_t length;
  uint8_t revision;
  uint8_t checksum;
  char oem_id[6];
  char oem_table_id[8];
  uint32_t oem_revision;
  uint32_t creator_id;
  uint32_t creator_revision;
};

/* ACPI wants the root pointer on a 16-byte boundary. The signature fills its eight characters with
   no terminating zero. Both checksums start as 0, which acpi_checksum needs. */
static struct acpi_rsdp rsdp __attribute__((aligned(16))) = {
  .signature = "RSD PTR ", .oem_id = "ZQFW  ", .revision = 2, .length = sizeof(struct acpi_rsdp),
};
static struct acpi_header xsdt __attribute__((aligned(16))) = {
  .signature = "XSDT", .length = sizeof(struct acpi_header), .revision = 1, .oem_id = "ZQFW  ",
  .oem_table_id = "ZQFW    ", .oem_revision = 1,
};

/* Returns the byte that brings the sum of the area to 0 modulo 256. The checksum field lies within
   the area and must be 0 during the call. A sum of 0xf0, for example, gives 0x10. */
static uint8_t acpi_checksum(void const *data, unsigned size)
{
  uint8_t sum = 0;
  for (uint8_t const *p = data; size--;)
    sum += *p++;
  return (uint8_t)-sum;
}

static EFI_CONFIGURATION_TABLE configuration_table[1];

/* --- the system table ----------------------------------------------------------------------- */

static CHAR16 firmware_vendor[] = L"zqfw test environment";

/* Registers the console, completes the ACPI tables and fills the system table, checksums last. To
   be called once: a second call would add the console's rows again and compute checksums over
   fields that are no longer 0. */
EFI_SYSTEM_TABLE *services_init(void)
{
  add_protocol(&console_handle, &text_in_guid, &text_in);
  add_protocol(&console_handle, &text_out_guid, &text_out);

  /* The address must be in place before the root pointer's checksums are taken. They cover only
     the address, not the table it points to. */
  rsdp.xsdt_address = (uint64_t)&xsdt;
  xsdt.checksum = acpi_checksum(&xsdt, sizeof xsdt);
  rsdp.checksum = acpi_checksum(&rsdp, 20);
  /* Has to follow the line above, since its 36 bytes include the first checksum. */
  rsdp.extended_checksum = acpi_checksum(&rsdp, sizeof rsdp);
  configuration_table[0].VendorGuid = acpi20_guid;
  configuration_table[0].VendorTable = &rsdp;

  EFI_SYSTEM_TABLE *st = &system_table;
  st->Hdr = (EFI_TABLE_HEADER){ EFI_SYSTEM_TABLE_SIGNATURE, UEFI_REVISION, sizeof *st, 0, 0 };
  st->FirmwareVendor = firmware_vendor;
  st->FirmwareRevision = 1;
  st->ConsoleInHandle = &console_handle;
  st->ConIn = &text_in;
  st->ConsoleOutHandle = &console_handle;
  st->ConOut = &text_out;
  st->StandardErrorHandle = &console_handle;
  st->StdErr = &text_out;
  st->RuntimeServices = &runtime_services;
  st->BootServices = &boot_services;
  st->NumberOfTableEntries = 1;
  st->ConfigurationTable = configuration_table;

  /* Each CRC is taken with its own field still 0 and after every other field of its table is set.
     The system table only points to the other two, so their checksums do not enter into its own. */
  boot_services.Hdr.CRC32 = crc32(&boot_services, sizeof boot_services, 0);
  runtime_services.Hdr.CRC32 = crc32(&runtime_services, sizeof runtime_services, 0);
  st->Hdr.CRC32 = crc32(st, sizeof *st, 0);
  return st;
}

/* Publishes the loaded image and returns its handle. `base` should be FW_LOAD, because
   get_memory_map assumes that address and takes only the size from here. Fields not named below
   become 0 or NULL, so the image finds no parent, boot device or load options. */
EFI_HANDLE services_add_image(void *base, uint64_t size)
{
  loaded_image = (EFI_LOADED_IMAGE){
    .Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION,
    .SystemTable = &system_table,
    .ImageBase = base,
    .ImageSize = size,
    .ImageCodeType = EfiLoaderCode,
    .ImageDataType = EfiLoaderData,
  };
  add_protocol(&image_handle, &loaded_image_guid, &loaded_image);
  return &image_handle;
}
