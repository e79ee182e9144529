// The AArch64 system-register reads and the barrier, on the processor itself.

#include "ARCH-arm64/cpu.h"

// Registers are named by their encodings (op0, op1, CRn, CRm, op2), so that assemblers without
// the newer names accept every one of them.
#define ZQ_MRS(encoding)                                                                     \
  ({                                                                                         \
    uint64_t v_;                                                                             \
    asm volatile("mrs %0, " encoding : "=r"(v_));                                            \
    v_;                                                                                      \
  })

uint64_t read_sysreg(Sysreg r)
{
  switch (r)
    {
    case Sysreg::Midr_el1:         return ZQ_MRS("S3_0_C0_C0_0");
    case Sysreg::Mpidr_el1:        return ZQ_MRS("S3_0_C0_C0_5");
    case Sysreg::Revidr_el1:       return ZQ_MRS("S3_0_C0_C0_6");
    case Sysreg::Id_pfr0_el1:      return ZQ_MRS("S3_0_C0_C1_0");
    case Sysreg::Id_pfr1_el1:      return ZQ_MRS("S3_0_C0_C1_1");
    case Sysreg::Id_dfr0_el1:      return ZQ_MRS("S3_0_C0_C1_2");
    case Sysreg::Id_afr0_el1:      return ZQ_MRS("S3_0_C0_C1_3");
    case Sysreg::Id_mmfr0_el1:     return ZQ_MRS("S3_0_C0_C1_4");
    case Sysreg::Id_mmfr1_el1:     return ZQ_MRS("S3_0_C0_C1_5");
    case Sysreg::Id_mmfr2_el1:     return ZQ_MRS("S3_0_C0_C1_6");
    case Sysreg::Id_mmfr3_el1:     return ZQ_MRS("S3_0_C0_C1_7");
    case Sysreg::Id_isar0_el1:     return ZQ_MRS("S3_0_C0_C2_0");
    case Sysreg::Id_isar1_el1:     return ZQ_MRS("S3_0_C0_C2_1");
    case Sysreg::Id_isar2_el1:     return ZQ_MRS("S3_0_C0_C2_2");
    case Sysreg::Id_isar3_el1:     return ZQ_MRS("S3_0_C0_C2_3");
    case Sysreg::Id_isar4_el1:     return ZQ_MRS("S3_0_C0_C2_4");
    case Sysreg::Id_isar5_el1:     return ZQ_MRS("S3_0_C0_C2_5");
    case Sysreg::Id_isar6_el1:     return ZQ_MRS("S3_0_C0_C2_7");
    case Sysreg::Id_aa64dfr0_el1:  return ZQ_MRS("S3_0_C0_C5_0");
    case Sysreg::Id_aa64dfr1_el1:  return ZQ_MRS("S3_0_C0_C5_1");
    case Sysreg::Id_aa64isar0_el1: return ZQ_MRS("S3_0_C0_C6_0");
    case Sysreg::Id_aa64isar1_el1: return ZQ_MRS("S3_0_C0_C6_1");
    case Sysreg::Id_aa64isar2_el1: return ZQ_MRS("S3_0_C0_C6_2");
    case Sysreg::Id_aa64mmfr0_el1: return ZQ_MRS("S3_0_C0_C7_0");
    case Sysreg::Id_aa64mmfr1_el1: return ZQ_MRS("S3_0_C0_C7_1");
    case Sysreg::Id_aa64pfr0_el1:  return ZQ_MRS("S3_0_C0_C4_0");
    case Sysreg::Id_aa64pfr1_el1:  return ZQ_MRS("S3_0_C0_C4_1");
    case Sysreg::Current_el:       return ZQ_MRS("S3_0_C4_C2_2");
    case Sysreg::Count:            break;
    }
  return 0;
}

#undef ZQ_MRS

uint64_t mask_interrupts()
{
  uint64_t daif;
  asm volatile("mrs %0, daif\n\t"
               "msr daifset, #3"   // I and F
               : "=r"(daif)
               :
               : "memory");
  return daif;
}

void restore_interrupts(uint64_t daif)
{
  asm volatile("msr daif, %0" ::"r"(daif) : "memory");
}

void data_memory_barrier()
{
  asm volatile("dmb ish" ::: "memory");
}

namespace {
// TPIDR_EL0 as the firmware left it at the loader's entry; the kernel gets it back.
uint64_t firmware_tpidr_el0;
}

// The thread pointer of the loader's TLS block (its .data, bootstrap.ld).
extern "C" char __tls_thread_pointer[];

void take_thread_pointer()
{
  // Not the C library's _set_tls: it subtracts the control block's size through an absolute
  // linker symbol, which the loader's self-relocation moves by the load address (TPIDR_EL0
  // ended up near 0, errno at a fixed low physical address).
  asm volatile("mrs %0, tpidr_el0" : "=r"(firmware_tpidr_el0));
  asm volatile("msr tpidr_el0, %0" ::"r"(__tls_thread_pointer) : "memory");
}

void enter_kernel(uint64_t entry)
{
  register uint64_t x0 asm("x0") = 0;
  uint64_t loader_tp;
  asm volatile("mrs %0, tpidr_el0" : "=r"(loader_tp));
  register uint64_t saved asm("x19") = loader_tp;   // callee-saved: survives the call
  // Should the kernel return, TPIDR_EL0 is the loader's again.
  asm volatile("msr tpidr_el0, %[fw]\n\t"
               "blr %[entry]\n\t"
               "msr tpidr_el0, x19"
               : "+r"(x0), "+r"(saved)
               : [fw] "r"(firmware_tpidr_el0), [entry] "r"(entry)
               : "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12",
                 "x13", "x14", "x15", "x16", "x17", "x18", "x30", "v0", "v1", "v2", "v3", "v4",
                 "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23",
                 "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31", "cc", "memory");
}
