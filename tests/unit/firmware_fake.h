#pragma once
// The firmware side of the boards that read the firmware's memory map: a fake system table with
// the boot services GetMemoryMap, AllocatePool/FreePool, AllocatePages, SetWatchdogTimer,
// LocateHandleBuffer and HandleProtocol (for network cards) and the run-time service
// ResetSystem, each recording its calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "efi_fake.h"

namespace {

using zq_test::Fake_efi;

struct Desc { uint32_t type; uint64_t start, bytes; };

// Firmware memory map as GetMemoryMap hands it out, with a descriptor size of the caller's
// choice (EDK2 uses 48 bytes, more than the 40 of the standard descriptor).
struct Fake_map
{
  std::vector<unsigned char> bytes;
  unsigned long desc_size = 48;
  EFI_STATUS status = EFI_SUCCESS;   // returned when the buffer is large enough
  unsigned growth = 0;                // descriptors (of no pages) added by every call
  int calls = 0;
  unsigned long last_room = 0;
  std::vector<unsigned long> rooms;   // of every call

  void set(std::vector<Desc> const &descs, unsigned long dsize = 48)
  {
    desc_size = dsize;
    bytes.assign(descs.size() * dsize, 0xee);
    for (size_t i = 0; i < descs.size(); ++i)
      {
        EFI_MEMORY_DESCRIPTOR d{};
        d.Type = descs[i].type;
        d.PhysicalStart = descs[i].start;
        d.VirtualStart = 0;
        d.NumberOfPages = descs[i].bytes / 4096;
        d.Attribute = 8;
        memcpy(&bytes[i * dsize], &d, std::min<unsigned long>(dsize, sizeof(d)));
      }
  }
};

Fake_map *fake_map;

EFI_STATUS EFIAPI fake_get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key,
                                      UINTN *desc_size, UINT32 *version)
{
  ++fake_map->calls;
  fake_map->last_room = *size;
  fake_map->rooms.push_back(*size);
  fake_map->bytes.resize(fake_map->bytes.size() + fake_map->growth * fake_map->desc_size, 0);
  *desc_size = fake_map->desc_size;
  *version = 1;
  if (*size < fake_map->bytes.size())
    {
      *size = fake_map->bytes.size();
      return EFI_BUFFER_TOO_SMALL;
    }
  memcpy(map, fake_map->bytes.data(), fake_map->bytes.size());
  *size = fake_map->bytes.size();
  *key = 0x77;
  return fake_map->status;
}

struct Reset_call { EFI_RESET_TYPE type; EFI_STATUS status; UINTN size; CHAR16 *data; };
std::vector<Reset_call> reset_calls;

EFI_STATUS EFIAPI fake_reset_system(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size,
                                    CHAR16 *data)
{
  reset_calls.push_back({ type, status, size, data });
  return EFI_SUCCESS;
}

struct Alloc_call { EFI_ALLOCATE_TYPE how; EFI_MEMORY_TYPE type; UINTN pages; uint64_t addr; };
std::vector<Alloc_call> alloc_calls;
std::vector<EFI_STATUS> alloc_results;   // in call order; then success

EFI_STATUS EFIAPI fake_allocate_pages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, UINTN pages,
                                      EFI_PHYSICAL_ADDRESS *addr)
{
  alloc_calls.push_back({ how, type, pages, *addr });
  size_t i = alloc_calls.size() - 1;
  return i < alloc_results.size() ? alloc_results[i] : EFI_SUCCESS;
}

// The pool: every block handed out and not yet freed, the sizes asked for, and the status of
// the next allocation (anything but success: refused).
std::vector<void *> pool_blocks;
std::vector<std::pair<EFI_MEMORY_TYPE, UINTN>> pool_calls;
EFI_STATUS pool_status = EFI_SUCCESS;

EFI_STATUS EFIAPI fake_allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer)
{
  pool_calls.emplace_back(type, size);
  if (pool_status != EFI_SUCCESS)
    return pool_status;
  *buffer = ::operator new(size);
  pool_blocks.push_back(*buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_free_pool(VOID *buffer)
{
  auto i = std::find(pool_blocks.begin(), pool_blocks.end(), buffer);
  if (i == pool_blocks.end())
    {
      ADD_FAILURE() << "FreePool of a block the pool did not hand out";
      return EFI_INVALID_PARAMETER;
    }
  pool_blocks.erase(i);
  ::operator delete(buffer);
  return EFI_SUCCESS;
}

std::vector<std::tuple<UINTN, UINT64, UINTN, CHAR16 *>> watchdog_calls;

EFI_STATUS EFIAPI fake_set_watchdog(UINTN timeout, UINT64 code, UINTN size, CHAR16 *data)
{
  watchdog_calls.emplace_back(timeout, code, size, data);
  return EFI_SUCCESS;
}

// Network cards: a Simple Network Protocol instance each, on a handle of its own (the card);
// Shutdown and Stop move it between the states as the protocol says and refuse other states
// (EFI_NOT_STARTED), or fail with the status set here. nic_calls: every call, as "shutdown N"
// or "stop N" (N the card's index).
struct Fake_nic
{
  EFI_SIMPLE_NETWORK_PROTOCOL snp{};   // (first: the card is found from its protocol)
  EFI_SIMPLE_NETWORK_MODE mode{};
  EFI_STATUS shutdown_status = EFI_SUCCESS;
  unsigned index = 0;
};
std::vector<Fake_nic *> fake_nics;
std::vector<std::string> nic_calls;

EFI_STATUS EFIAPI fake_snp_shutdown(EFI_SIMPLE_NETWORK_PROTOCOL *snp)
{
  Fake_nic *n = reinterpret_cast<Fake_nic *>(snp);
  nic_calls.push_back("shutdown " + std::to_string(n->index));
  if (n->mode.State != EfiSimpleNetworkInitialized)
    return EFI_NOT_STARTED;
  if (n->shutdown_status == EFI_SUCCESS)
    n->mode.State = EfiSimpleNetworkStarted;
  return n->shutdown_status;
}

EFI_STATUS EFIAPI fake_snp_stop(EFI_SIMPLE_NETWORK_PROTOCOL *snp)
{
  Fake_nic *n = reinterpret_cast<Fake_nic *>(snp);
  nic_calls.push_back("stop " + std::to_string(n->index));
  if (n->mode.State != EfiSimpleNetworkStarted)
    return EFI_NOT_STARTED;
  n->mode.State = EfiSimpleNetworkStopped;
  return EFI_SUCCESS;
}

// A card in the given state, on the firmware's list of cards.
Fake_nic *add_fake_nic(EFI_SIMPLE_NETWORK_STATE state)
{
  Fake_nic *n = new Fake_nic;
  n->snp.Shutdown = fake_snp_shutdown;
  n->snp.Stop = fake_snp_stop;
  n->snp.Mode = &n->mode;
  n->mode.State = state;
  n->index = static_cast<unsigned>(fake_nics.size());
  fake_nics.push_back(n);
  return n;
}

bool is_snp_guid(EFI_GUID const *g)
{
  static EFI_GUID const snp = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
  return g && memcmp(g, &snp, sizeof(snp)) == 0;
}

// The handles of the cards, in a block from the pool (which the caller gives back); no card:
// EFI_NOT_FOUND, as the firmware says.
EFI_STATUS EFIAPI fake_locate_handle_buffer(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID *protocol,
                                            VOID *, UINTN *count, EFI_HANDLE **buffer)
{
  if (type != ByProtocol || !is_snp_guid(protocol) || fake_nics.empty())
    return EFI_NOT_FOUND;
  void *block = nullptr;
  EFI_STATUS s = fake_allocate_pool(EfiBootServicesData, fake_nics.size() * sizeof(EFI_HANDLE),
                                    &block);
  if (s != EFI_SUCCESS)
    return s;
  *buffer = static_cast<EFI_HANDLE *>(block);
  for (size_t i = 0; i < fake_nics.size(); ++i)
    (*buffer)[i] = fake_nics[i];
  *count = fake_nics.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_handle_protocol(EFI_HANDLE handle, EFI_GUID *protocol, VOID **iface)
{
  for (Fake_nic *n : fake_nics)
    if (n == handle && is_snp_guid(protocol))
      {
        *iface = &n->snp;
        return EFI_SUCCESS;
      }
  return EFI_UNSUPPORTED;
}

// The firmware: the fake system table with boot and run-time services.
struct Firmware
{
  Fake_efi efi;
  EFI_BOOT_SERVICES bs{};
  EFI_RUNTIME_SERVICES rt{};
  Fake_map map;
  Firmware()
  {
    bs.GetMemoryMap = fake_get_memory_map;
    bs.AllocatePages = fake_allocate_pages;
    bs.SetWatchdogTimer = fake_set_watchdog;
    bs.AllocatePool = fake_allocate_pool;
    bs.FreePool = fake_free_pool;
    bs.LocateHandleBuffer = fake_locate_handle_buffer;
    bs.HandleProtocol = fake_handle_protocol;
    nic_calls.clear();
    pool_calls.clear();
    pool_status = EFI_SUCCESS;
    watchdog_calls.clear();
    alloc_calls.clear();
    alloc_results.clear();
    rt.ResetSystem = fake_reset_system;
    efi.st.BootServices = &bs;
    efi.st.RuntimeServices = &rt;
    fake_map = &map;
    reset_calls.clear();
  }
  // (every block taken from the pool is back in it)
  ~Firmware()
  {
    fake_map = nullptr;
    for (Fake_nic *n : fake_nics)
      delete n;
    fake_nics.clear();
    EXPECT_TRUE(pool_blocks.empty()) << pool_blocks.size() << " pool blocks not freed";
    for (void *p : pool_blocks)
      ::operator delete(p);
    pool_blocks.clear();
  }
};

} // namespace
