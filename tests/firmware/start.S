// zqfw entry and exception vectors.
//
// QEMU starts every CPU of the ELF at _start, at EL1 (EL2 with virtualization=on). The first
// CPU runs the firmware; the others wait here for ever, as nothing offers to start them.

        .macro adr_l reg, sym
        adrp    \reg, \sym
        add     \reg, \reg, :lo12:\sym
        .endm

        .section .text.start, "ax"
        .global _start
_start:
        mrs     x0, mpidr_el1
        tst     x0, #0xffffff           // Aff2..Aff0: only CPU 0.0.0 goes on
        b.ne    park

        // FP/SIMD on for the current EL and for EL1 (the loaded image may use it anywhere)
        mov     x1, #(3 << 20)          // CPACR_EL1.FPEN: no traps
        msr     cpacr_el1, x1
        adr_l   x2, fw_vectors
        mrs     x0, CurrentEL
        cmp     x0, #(2 << 2)
        b.ne    1f
        mov     x1, #0x33ff             // CPTR_EL2: RES1 bits, TFP = 0
        msr     cptr_el2, x1
        msr     vbar_el2, x2
        b       2f
1:      msr     vbar_el1, x2            // EL1 (fw_main refuses any other level)
2:      isb

        adr_l   x0, fw_stack_top
        mov     sp, x0
        adr_l   x0, __bss_start
        adr_l   x1, __bss_end
3:      cmp     x0, x1
        b.hs    4f
        stp     xzr, xzr, [x0], #16
        b       3b
4:      bl      fw_main
park:   wfe
        b       park

// Exceptions taken while the firmware's vectors are installed (in the firmware itself or in
// the image it started, until that installs its own) are reported and end QEMU.
        .macro vector kind
        .balign 128
        mov     x0, #\kind
        b       exception
        .endm

        .text
        .balign 2048
fw_vectors:
        .irp kind, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
        vector  \kind
        .endr

exception:
        mov     x1, x30                 // the interrupted code's link register
        adr_l   x2, fw_exception_stack_top
        mov     sp, x2
        bl      fw_exception
        b       park

// The stack the firmware and the image run on, and one for the exception report.
        .section .noinit.stack, "aw", %nobits
        .balign 16
        .space  0x40000
fw_stack_top:
        .space  0x4000
fw_exception_stack_top:
