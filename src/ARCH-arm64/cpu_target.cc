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

void data_memory_barrier()
{
  asm volatile("dmb ish" ::: "memory");
}
