// The machine's physical memory for host boots (machine_memory.h).
#include "machine_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>

#include "host_platform.h"
#include "host_boot.h"

namespace zq_host {

namespace {

constexpr uint64_t Page = 4096;
// Rounds up to a page edge: 1 and 4096 both give 4096, and 0 stays 0.
uint64_t page_up(uint64_t v) { return (v + Page - 1) & ~(Page - 1); }
// Behind the last physical address, room without access that a copy running off the end
// meets before anything of the host's.
constexpr uint64_t Guard = uint64_t(1) << 30;

// An access beyond the machine's addresses, refused by the seam.
struct No_memory_access
{
  uint64_t addr;
};

// Runs as phys_unmapped_hook while run_guarded is active; the throw unwinds out of fn to the catch
// there, which reports the address.
[[noreturn]] void *refuse_unmapped(uint64_t addr)
{
  throw No_memory_access{ addr };
}

Machine_memory const *guarded;
sigjmp_buf *guard_jump;
uint64_t fault_addr;
struct sigaction old_segv, old_bus;

void on_fault(int sig, siginfo_t *info, void *)
{
  uint64_t phys;
  // Both pointers are set only during run_guarded, so a fault at any other time, or outside the
  // reservation, falls through to the earlier handler.
  if (guard_jump && guarded && guarded->inside(info->si_addr, &phys))
    {
      fault_addr = phys;
      sigjmp_buf *j = guard_jump;
      // Cleared before the jump, so the buffer is used once and a further fault goes to the
      // earlier handler.
      guard_jump = nullptr;
      siglongjmp(*j, 1);
    }
  // not the machine's: as without the guard (the access faults again)
  sigaction(sig, sig == SIGSEGV ? &old_segv : &old_bus, nullptr);
}

} // namespace

Machine_memory::Machine_memory(uint64_t need)
{
  // (a host that limits its address space may give less: the most it gives, down to `need`)
  for (uint64_t limit : { Phys_limit, Phys_limit >> 3, Phys_limit >> 6, page_up(need) })
    {
      if (limit < need)
        continue;
      // PROT_NONE reserves addresses only; add and map_file later open parts of the range with
      // MAP_FIXED, and whatever stays closed faults on access.
      void *r = mmap(nullptr, limit + Guard, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (r != MAP_FAILED)
        {
          _host = static_cast<uint8_t *>(r);
          _limit = limit;
          break;
        }
    }
  if (!_host)
    throw Setup_error("the host refuses address space for the machine's memory");
  phys_map(0, _host, _limit);
}

Machine_memory::~Machine_memory()
{
  phys_unmap(_host);
  munmap(_host, _limit + Guard);
  for (int fd : _files)
    close(fd);
}

bool Machine_memory::inside(void const *p, uint64_t *phys) const
{
  auto const *b = static_cast<uint8_t const *>(p);
  // The guard room counts as inside, so a reported address can lie at or above _limit.
  if (b < _host || b >= _host + _limit + Guard)
    return false;
  *phys = uint64_t(b - _host);
  return true;
}

// Maps only the parts of [b, e) that no span covers yet, leaving existing spans and their contents
// alone. With [0x2000, 0x3000) present, adding [0x1000, 0x5000) maps [0x1000, 0x2000) and [0x3000,
// 0x5000).
void Machine_memory::add(uint64_t b, uint64_t e, uint64_t decoded)
{
  std::vector<std::pair<uint64_t, uint64_t>> gaps;
  uint64_t at = b;
  auto s = _spans.upper_bound(b);
  // The span starting at or before b may reach into the range, so the walk begins there.
  if (s != _spans.begin())
    --s;
  for (; s != _spans.end() && s->first < e; ++s)
    if (s->second.e > at)
      {
        if (s->first > at)
          gaps.emplace_back(at, s->first);
        at = std::max(at, s->second.e);
      }
  if (at < e)
    gaps.emplace_back(at, e);
  // The repeat length applies only when the whole range was free; a partial gap gets plain memory
  // of its own size.
  for (auto const &[gb, ge] : gaps)
    map_span(gb, ge, gb == b && ge == e ? decoded : ge - gb);
}

// Returns false when the file's pages are not in place, so the caller has to copy the bytes
// instead.
bool Machine_memory::map_file(uint64_t at, int fd, uint64_t size)
{
  // A private file mapping over repeating memory would break the sharing between its copies.
  for (auto const &[b, s] : _spans)
    if (s.repeats && b < at + page_up(size) && at < s.e)
      return false;
  void *want = _host + at;
  void *p = mmap(want, page_up(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_NORESERVE | MAP_FIXED, fd, 0);
  if (p == want)
    return true;
  // (a failed MAP_FIXED may have taken the range's pages away)
  if (mmap(want, page_up(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) != want)
    throw Setup_error("the host refuses memory for the RAM");
  return false;
}

void Machine_memory::map_span(uint64_t b, uint64_t e, uint64_t decoded)
{
  int const prot = PROT_READ | PROT_WRITE;
  uint64_t const size = e - b;
  int fd = -1;
  if (decoded < size)
    {
      fd = memfd_create("zq-ram", 0);
      if (fd >= 0)
        _files.push_back(fd);
      if (fd < 0 || ftruncate(fd, static_cast<off_t>(decoded)) != 0)
        throw Setup_error("the host refuses a memory file for the RAM");
    }
  // With a memory file, each pass maps the same file again: a size of 2 GiB with 512 MiB decoded
  // takes four passes. Without one, a single pass covers everything.
  for (uint64_t at = 0; at < size; at += fd >= 0 ? decoded : size)
    {
      uint64_t const n = std::min(size - at, fd >= 0 ? decoded : size);
      void *want = _host + b + at;
      // MAP_SHARED makes a write through one copy show in the others.
      void *p = fd >= 0 ? mmap(want, n, prot, MAP_SHARED | MAP_FIXED, fd, 0)
                        : mmap(want, n, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
      if (p != want)
        throw Setup_error("the host refuses memory for the RAM (" + std::to_string(_spans.size() + 1)
                          + " separate spans of memory laid out)");
    }
  _spans[b] = { e, fd >= 0 };
}

// Returns true when an access ended fn early, with the physical address in *addr; otherwise *addr
// is left untouched.
bool run_guarded(Machine_memory const &memory, void (*fn)(void *), void *arg, uint64_t *addr)
{
  static sigjmp_buf jump;
  struct sigaction a{};
  a.sa_sigaction = on_fault;
  a.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&a.sa_mask);
  sigaction(SIGSEGV, &a, &old_segv);
  sigaction(SIGBUS, &a, &old_bus);
  guarded = &memory;
  phys_unmapped_hook = refuse_unmapped;
  bool volatile ended = false;
  // The nonzero second argument saves the signal mask, which siglongjmp then restores on leaving
  // the handler.
  if (sigsetjmp(jump, 1))
    {
      ended = true;
      *addr = fault_addr;
    }
  else
    {
      guard_jump = &jump;
      try
        {
          fn(arg);
        }
      catch (No_memory_access const &n)
        {
          ended = true;
          *addr = n.addr;
        }
    }
  guard_jump = nullptr;
  guarded = nullptr;
  phys_unmapped_hook = nullptr;
  sigaction(SIGSEGV, &old_segv, nullptr);
  sigaction(SIGBUS, &old_bus, nullptr);
  return ended;
}

} // namespace zq_host
