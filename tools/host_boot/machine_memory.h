#pragma once
// The physical memory of a machine that a host boot runs on (host_boot.cc): the machine's whole
// physical address space as one range of host memory without access, wherever the host has
// room (one window of the physical-memory seam, src/phys_mem.h), in which the spans of memory
// the machine has are made host memory at their offsets. An access where the machine has no
// memory faults inside that range and one beyond it is refused by the seam; under
// run_guarded either ends what runs, with the address, instead of the host process.

#include <cstdint>
#include <map>
#include <vector>

namespace zq_host {

// The physical addresses of the checked cortex-a53: 40 bits (its ID_AA64MMFR0_EL1.PARange, 2).
inline constexpr uint64_t Phys_bits = 40;
inline constexpr uint64_t Phys_limit = uint64_t(1) << Phys_bits;

class Machine_memory
{
public:
  // Reserves the whole physical address space, or where the host refuses that much, the
  // most of 128 GiB, 16 GiB or the addresses below `need` that it gives. Throws Setup_error.
  explicit Machine_memory(uint64_t need);
  ~Machine_memory();
  Machine_memory(Machine_memory const &) = delete;
  Machine_memory &operator=(Machine_memory const &) = delete;

  // The physical addresses laid out: [0, limit()).
  uint64_t limit() const { return _limit; }
  // Whether host address p lies in the reserved range (or the room without access behind
  // it); its physical address then.
  bool inside(void const *p, uint64_t *phys) const;

  // Makes [b, e) (pages, below limit()) memory where it is none yet; with `decoded` below
  // e - b, its first `decoded` bytes repeat over all of it (the same pages of a memory file
  // mapped again), as a bus that decodes fewer address bits shows a smaller memory.
  void add(uint64_t b, uint64_t e, uint64_t decoded);
  // Maps the first `size` bytes of the file fd in place of [at, at + size rounded up to a
  // page) (memory, at a page), copy-on-write; bytes behind the file's end in its last page
  // read as 0. False where the memory repeats (its pages are shared by every repetition).
  bool map_file(uint64_t at, int fd, uint64_t size);

private:
  struct Span
  {
    uint64_t e;
    bool repeats;
  };
  uint8_t *_host = nullptr;
  uint64_t _limit = 0;
  std::map<uint64_t, Span> _spans;   // by first byte, apart
  std::vector<int> _files;

  void map_span(uint64_t b, uint64_t e, uint64_t decoded);
};

// Runs fn(arg) over the machine's memory. True when an access where the machine has no memory
// ended it (its physical address in *addr): a fault inside the reserved range returns here,
// past the frames of fn; an address beyond it is refused by the seam before it is used. Faults
// elsewhere are the host's, as without.
bool run_guarded(Machine_memory const &memory, void (*fn)(void *), void *arg, uint64_t *addr);

} // namespace zq_host
