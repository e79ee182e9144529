#pragma once
// The UEFI layer: firmware handles, greeting, ACPI root pointer, the firmware-console adapter.

#include <stdint.h>

extern "C" {
#include <efi.h>
}

#include "drivers.h"

struct Efi_info
{
  EFI_HANDLE image;
  EFI_SYSTEM_TABLE *system_table;
  uint64_t rsdp;
};

extern Efi_info efi_info;

void uefi_init(Efi_info *info, EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table);

// Size of the loaded PE/COFF image at start (SizeOfImage of its optional header); 0 when the
// headers are not those of a PE32+ image.
uint64_t loaded_image_size(uint64_t start);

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
