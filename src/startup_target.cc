// Target-only parts of the startup unit: the firmware entry efi_main, the endless stop, the
// C library's exit, and the C and C++ run-time support of a freestanding image.

#include "ARCH-arm64/cpu.h"
#include "boot_modules.h"
#include "drivers.h"
#include "efi.h"
#include "platform.h"
#include "startup.h"

// --- fatal path -----------------------------------------------------------------------------

void zq_hang()
{
  for (;;)
    ;
}

// (the loader's own stops call fatal_exit; this is the C library's name for it)
extern "C" void exit(int code)
{
  fatal_exit(code);
}

// --- firmware entry -------------------------------------------------------------------------

extern "C" Ctor_function const __ctor_table1_start[], __ctor_table1_end[];
extern "C" Ctor_function const __ctor_table2_start[], __ctor_table2_end[];
extern "C" Ctor_function const __ctor_table3_start[], __ctor_table3_end[];

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table)
{
  // The C library keeps errno thread-local; the loader's data segment is its TLS block (the
  // firmware's TPIDR_EL0 is kept for the kernel).
  take_thread_pointer();
  run_ctor_table(__ctor_table1_start, __ctor_table1_end);
  run_ctor_table(__ctor_table2_start, __ctor_table2_end);
  run_ctor_table(__ctor_table3_start, __ctor_table3_end);
  uefi_init(&efi_info, image, system_table);
  select_platform();
  init_modules_infos();
  startup(mod_header->cmdline());
  return EFI_SUCCESS;
}

// --- C++ run-time support -------------------------------------------------------------------

extern "C" {
void *__dso_handle = &__dso_handle;

// The loader never exits (exit waits for a key and resets the machine), so no destructor of a
// static object ever runs: none is recorded (the C library's table for them would be 768 bytes
// of the image).
int __cxa_atexit(void (*)(void *), void *, void *) { return 0; }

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
