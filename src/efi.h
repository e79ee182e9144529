#pragma once
// The UEFI layer: firmware handles, greeting, the configuration table (the ACPI root pointer
// looked up in it), the firmware-console adapter,
// the memory map and the reset service.

#include <stdint.h>

extern "C" {
#include <efi.h>
}

#include "drivers.h"

struct Efi_tcg2_protocol;
struct Measurement;

struct Efi_info
{
  EFI_HANDLE image;
  EFI_SYSTEM_TABLE *system_table;
  uint64_t rsdp;
};

extern Efi_info efi_info;

void uefi_init(Efi_info *info, EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table);

// The firmware's configuration table entry with that GUID (the ACPI root pointer, a device
// tree, SMBIOS...), or null when it has none. After uefi_init.
void *efi_config_table(EFI_GUID const &guid);

// Size of the loaded PE/COFF image at start, the loader's own address of the image
// (bootstrap_image_start): SizeOfImage of its optional header; 0 when the headers are not
// those of a PE32+ image.
uint64_t loaded_image_size(uint64_t start);

// The firmware's memory map as GetMemoryMap left it in a caller's buffer: descriptors
// desc_size bytes apart (the firmware may use more than sizeof(EFI_MEMORY_DESCRIPTOR)).
struct Efi_memory_map
{
  unsigned char const *buffer;
  unsigned long size;          // bytes of descriptors; after EFI_BUFFER_TOO_SMALL: bytes needed
  unsigned long desc_size;
  uint32_t desc_version;
  unsigned long key;

  unsigned count() const { return desc_size ? static_cast<unsigned>(size / desc_size) : 0; }
  EFI_MEMORY_DESCRIPTOR const *at(unsigned i) const
  { return reinterpret_cast<EFI_MEMORY_DESCRIPTOR const *>(buffer + i * desc_size); }
};

// Reads the memory map through the boot services (which must still be active) into buffer,
// which has room bytes. Returns the firmware's status; a descriptor size too small for the
// standard descriptor gives EFI_INCOMPATIBLE_VERSION.
EFI_STATUS efi_memory_map(void *buffer, unsigned long room, Efi_memory_map *map);

// Bytes from the firmware's pool (AllocatePool, loader data) for as long as the object lives;
// they go back to the pool (FreePool) with it, or when take() replaces them.
class Efi_pool_buffer
{
public:
  Efi_pool_buffer() : _data(nullptr), _size(0), _status(EFI_SUCCESS) {}
  ~Efi_pool_buffer();
  // Gives the bytes held back and takes size new ones.
  void take(unsigned long size);
  Efi_pool_buffer(Efi_pool_buffer const &) = delete;
  Efi_pool_buffer &operator=(Efi_pool_buffer const &) = delete;

  void *data() const { return _data; }           // null when the firmware refused
  unsigned long size() const { return _size; }
  EFI_STATUS status() const { return _status; }  // AllocatePool's

private:
  void *_data;
  unsigned long _size;
  EFI_STATUS _status;
};

// Takes pages [addr, addr + pages * 4096) from the firmware as memory of the given type
// (AllocatePages at that address). Returns the firmware's status.
EFI_STATUS efi_allocate_pages(uint64_t addr, unsigned long pages, EFI_MEMORY_TYPE type);

// Stops the firmware's watchdog timer (which the boot manager arms before it starts an image,
// and which ExitBootServices would stop). Returns the firmware's status.
EFI_STATUS efi_disable_watchdog();

// Quiets the firmware's network cards before the jump: boot services are never exited, so
// their drivers would go on receiving by DMA into buffers in the firmware's boot-time memory,
// which is the kernel's. Shuts down (Shutdown) and stops (Stop) every Simple Network Protocol
// instance that is initialised or started; errors are ignored.
void efi_stop_network();

// The firmware's TCG2 protocol (a TPM to measure into), or null when it offers none.
Efi_tcg2_protocol *efi_tcg2();
// HashLogExtendEvent of m (one EV_IPL event, measurement_text's text as the event data). Returns the firmware's
// status.
EFI_STATUS efi_tcg2_measure(Efi_tcg2_protocol *tpm, Measurement const &m);

// Cold reset through the firmware's run-time services. Returns only if the firmware does.
void efi_reset_system();

// The UART interface on the firmware's text console (ConOut, ConIn).
class Uart_efi : public Uart
{
public:
  Uart_efi() : _pending(0) {}
  bool startup(Mmio_register_block const *) override { return true; }
  ~Uart_efi() override {}
  void shutdown() override {}
  bool change_mode(unsigned, unsigned) override { return true; }
  int get_char(bool blocking = true) const override;
  int char_avail() const override;
  int write(char const *data, unsigned long count, bool blocking = true) const override;
  void irq_ack() override {}
  bool enable_rx_irq(bool) override { return false; }

private:
  mutable uint16_t _pending;
};

extern Uart_efi uart_efi;
