#include "startup.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "boot_modules.h"
#include "drivers.h"
#include "efi.h"
#include "platform.h"

uint32_t loader_kernel_option_flags;
unsigned long mod_addr = 0x01100000;

// --- fatal path -----------------------------------------------------------------------------

void reboot_on_key()
{
  printf("\n\x1b[1mKey press reboots...\x1b[m\n");
  fflush(stdout);
  console_getchar();
  printf("Rebooting.\n\n");
  fflush(stdout);
  if (Platform_base::platform)
    Platform_base::platform->reboot();
  zq_hang();
}

void panic(char const *format, ...)
{
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  printf("\n");
  reboot_on_key();
}

void assert_fail(char const *expression, char const *file, int line, char const *function)
{
  if (!function)
    function = "?function?";
  printf("%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expression);
  panic("Assertion");
}

#ifdef ZQ_TARGET
extern "C" void exit(int)
{
  reboot_on_key();
}
#endif

// --- entry ----------------------------------------------------------------------------------

#ifdef ZQ_TARGET
extern "C" char const _bootstrap_image_end[] __attribute__((visibility("hidden")));
uint64_t bootstrap_image_end() { return reinterpret_cast<uint64_t>(_bootstrap_image_end); }
#else
uint64_t host_image_end;
uint64_t bootstrap_image_end() { return host_image_end; }
#endif

void run_ctor_table(Ctor_function const *begin, Ctor_function const *end)
{
  for (Ctor_function const *f = begin; f < end; ++f)
    if (*f)
      (*f)();
}

void startup(char const *cmdline)
{
  if (!cmdline)
    cmdline = "";
  if (!Platform_base::platform)
    hang_no_platform();
}

#ifdef ZQ_TARGET
// --- firmware entry -------------------------------------------------------------------------

extern "C" Ctor_function const __ctor_table1_start[], __ctor_table1_end[];
extern "C" Ctor_function const __ctor_table2_start[], __ctor_table2_end[];
extern "C" Ctor_function const __ctor_table3_start[], __ctor_table3_end[];

extern "C" char __tls_base[];
extern "C" void _set_tls(void *tls);

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table)
{
  // The C library keeps errno thread-local; the loader's data segment is its TLS block.
  _set_tls(__tls_base);
  run_ctor_table(__ctor_table1_start, __ctor_table1_end);
  run_ctor_table(__ctor_table2_start, __ctor_table2_end);
  run_ctor_table(__ctor_table3_start, __ctor_table3_end);
  uefi_init(&efi_info, image, system_table);
  select_platform();
  init_modules_infos();
  startup(reinterpret_cast<char const *>(mod_header) + mod_header->cmdline_ofs);
  return EFI_SUCCESS;
}

// --- C++ run-time support -------------------------------------------------------------------

extern "C" {
void *__dso_handle = &__dso_handle;

// There is no heap: the C library's allocator (linked only through stdio's buffer handling,
// never called) gets no memory.
void *sbrk(long)
{
  errno = ENOMEM;
  return reinterpret_cast<void *>(-1L);
}

void __cxa_pure_virtual() { panic("pure virtual function called"); }
}

inline void *operator new(unsigned long, void *where) noexcept { return where; }

namespace {

// The default output stream of the run-time support: writes to standard output's descriptor.
class Output_stream
{
public:
  Output_stream() : _base(10) {}
  void write(char const *data, unsigned long length) { console_write(1, data, length); }
  int base() const { return _base; }

private:
  int _base;
};

bool output_stream_constructed;
alignas(Output_stream) unsigned char output_stream_storage[sizeof(Output_stream)];

Output_stream &output_stream()
{ return *reinterpret_cast<Output_stream *>(output_stream_storage); }

__attribute__((constructor(103))) void construct_output_stream()
{
  if (output_stream_constructed)
    return;
  new (output_stream_storage) Output_stream();
  output_stream_constructed = true;
}

// Number bases of the minimal diagnostic stream.
int diag_dec, diag_hex;

__attribute__((constructor(104))) void construct_diag_bases()
{
  diag_dec = 10;
  diag_hex = 16;
}

} // namespace

// Static objects are never released; a release is reported.
static void unexpected_delete()
{
  static char const msg[] = "cxa: unexpected release of a static object\n";
  output_stream().write(msg, sizeof(msg) - 1);
}

void operator delete(void *) noexcept { unexpected_delete(); }
void operator delete(void *, unsigned long) noexcept { unexpected_delete(); }
#endif
