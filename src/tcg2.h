#pragma once
// The firmware's TCG2 protocol (EFI_TCG2_PROTOCOL of the TCG EFI Protocol Specification for
// TPM 2.0), as far as the loader uses it: HashLogExtendEvent, which hashes a buffer in every
// active PCR bank, extends one PCR with the digests and logs one event. gnu-efi declares none of
// it; the layout here follows the published protocol (natural alignment for the protocol's
// function table, the event and its header packed).

extern "C" {
#include <efi.h>
}

#define ZQ_EFI_TCG2_PROTOCOL_GUID                                                              \
  { 0x607f766c, 0x7455, 0x42be, { 0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f } }

struct __attribute__((packed)) Efi_tcg2_event_header
{
  UINT32 HeaderSize;      // of this header: 14
  UINT16 HeaderVersion;   // 1
  UINT32 PCRIndex;
  UINT32 EventType;
};
static_assert(sizeof(Efi_tcg2_event_header) == 14);

// An event as the caller hands it in: Size counts all of it, the event data follow the header.
template <unsigned Room> struct __attribute__((packed)) Efi_tcg2_event
{
  UINT32 Size;
  Efi_tcg2_event_header Header;
  UINT8 Event[Room];
};
static_assert(sizeof(Efi_tcg2_event<1>) == 19);

struct Efi_tcg2_protocol
{
  void *GetCapability;
  void *GetEventLog;
  // Flags 0: DataToHash is plain data (not a PE/COFF image).
  EFI_STATUS(EFIAPI *HashLogExtendEvent)(Efi_tcg2_protocol *This, UINT64 Flags,
                                         EFI_PHYSICAL_ADDRESS DataToHash, UINT64 DataToHashLen,
                                         void *EfiTcgEvent);
  void *SubmitCommand;
  void *GetActivePcrBanks;
  void *SetActivePcrBanks;
  void *GetResultOfSetActivePcrBanks;
};
static_assert(__builtin_offsetof(Efi_tcg2_protocol, HashLogExtendEvent) == 2 * sizeof(void *));
