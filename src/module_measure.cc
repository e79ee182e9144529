/*
 * Feeds the loader's command line and the modules, through for_each_measurement, to the firmware's
 * TCG2 protocol; the first measurement that fails stops the boot.
 */
#include "module_measure.h"

#include "boot_modules.h"
#include "efi.h"
#include "measurements.h"
#include "phys_mem.h"
#include "startup_panic.h"

namespace {

// The image as the loader has it: the directory's records, the modules where they lie.
struct Loaded_image
{
  char const *loader_cmdline_text;
  char const *loader_cmdline() const { return loader_cmdline_text; }
  unsigned count() const { return mod_header->num_mods; }
  void const *data(unsigned i, uint64_t *size) const
  {
    Mod_info const *r = mod_info(i);
    *size = r->size;
    return phys_ptr<void const>(r->start());
  }
  char const *name(unsigned i) const { return mod_info(i)->name(); }
  char const *cmdline(unsigned i) const { return mod_info(i)->cmdline(); }
};

}

int measure_modules(char const *cmdline)
{
  Efi_tcg2_protocol *tpm = efi_tcg2();
  // Without the protocol nothing is measured; -1 keeps this apart from 0, an empty directory.
  if (!tpm)
    return -1;
  for_each_measurement(Loaded_image{ cmdline }, [tpm](Measurement const &m) {
    unsigned long status = efi_tcg2_measure(tpm, m);
    if (status)
      panic("Measuring '%s%s' into PCR %u failed: EFI status 0x%lx (-nomeasure boots unmeasured)",
            m.prefix, m.name, static_cast<unsigned>(m.pcr), status);
  });
  // Counts modules, not measurements: two modules return 2 after 1 + 2 * 3 = 7 measurements.
  return static_cast<int>(mod_header->num_mods);
}
