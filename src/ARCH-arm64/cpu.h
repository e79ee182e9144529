#pragma once
// AArch64 system registers that the loader reads: the identification registers copied into
// the kernel info page and CurrentEL.
//
// On the target each read is an `mrs`; the host build answers from a table of fixed values
// that tests may change.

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

#ifdef ZQ_TARGET

// Registers are named by their encodings (op0, op1, CRn, CRm, op2), so that assemblers without
// the newer names accept every one of them.
#define ZQ_MRS(encoding)                                                                     \
  ({                                                                                         \
    uint64_t v_;                                                                             \
    asm volatile("mrs %0, " encoding : "=r"(v_));                                            \
    v_;                                                                                      \
  })

inline uint64_t read_sysreg(Sysreg r)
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

#else

// The host's fixed register values, indexed by Sysreg (initially those of a Cortex-A53 at EL1).
extern uint64_t host_sysreg_values[static_cast<unsigned>(Sysreg::Count)];

inline uint64_t read_sysreg(Sysreg r)
{
  return host_sysreg_values[static_cast<unsigned>(r)];
}

#endif

