#pragma once
// AArch64 system registers that the loader reads: the identification registers copied into
// the kernel info page and CurrentEL.
//
// On the target each read is an `mrs` (cpu_target.cc); host builds answer from a fake.

#include <stdint.h>

enum class Sysreg : unsigned
{
  Midr_el1,
  Mpidr_el1,
  Revidr_el1,
  Id_pfr0_el1,
  Id_pfr1_el1,
  Id_dfr0_el1,
  Id_afr0_el1,
  Id_mmfr0_el1,
  Id_mmfr1_el1,
  Id_mmfr2_el1,
  Id_mmfr3_el1,
  Id_isar0_el1,
  Id_isar1_el1,
  Id_isar2_el1,
  Id_isar3_el1,
  Id_isar4_el1,
  Id_isar5_el1,
  Id_isar6_el1,
  Id_aa64dfr0_el1,
  Id_aa64dfr1_el1,
  Id_aa64isar0_el1,
  Id_aa64isar1_el1,
  Id_aa64isar2_el1,
  Id_aa64mmfr0_el1,
  Id_aa64mmfr1_el1,
  Id_aa64pfr0_el1,
  Id_aa64pfr1_el1,
  Current_el,
  Count
};

// The register's value (an `mrs` on the target, cpu_target.cc).
uint64_t read_sysreg(Sysreg r);

// CurrentEL holds the exception level in bits 3:2; bit 3 is set at EL2 and EL3, where a
// kernel that runs as hypervisor can take over EL2.
inline constexpr uint64_t Current_el_el2_or_above = 1u << 3;

// Keeps TPIDR_EL0 as the firmware left it and points it at the loader's TLS block (the C
// library's errno is thread-local): the first thing the loader does (target only).
void take_thread_pointer();

// Enters the kernel at `entry`: TPIDR_EL0 as the firmware left it, x0 = 0 (no argument), a
// branch with link (docs/robustness.md, "The state at kernel entry"). The caller masks IRQ and
// FIQ first (mask_interrupts).
void enter_kernel(uint64_t entry);

// IRQ and FIQ masked (DAIF.I and DAIF.F set); returns DAIF as it was, for restore_interrupts.
// The loader takes no interrupts of its own, but a firmware whose boot services still run does:
// EDK2's console reads the serial line's receive FIFO from a timer interrupt, and would take a
// key meant for the loader, or, once the kernel runs, one meant for the kernel.
uint64_t mask_interrupts();
void restore_interrupts(uint64_t daif);

// A data memory barrier over the inner shareable domain (`dmb ish`): the kernel, started on
// this CPU, sees every write the loader made before it.
void data_memory_barrier();
