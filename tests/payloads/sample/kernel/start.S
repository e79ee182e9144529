// Kernel entry. The loader calls it with no arguments, at EL1 or EL2, with the MMU and the
// caches as the firmware left them. Everything here is PC-relative, so the code runs at
// whatever address the loader placed it.

    .section .text.entry, "ax"
    .global _start
    .hidden _start
    .type _start, %function
_start:
    // the entry registers, reported by kernel_main: x0, TPIDR_EL0, DAIF, SP
    mov     x19, x0
    mrs     x20, tpidr_el0
    mrs     x21, daif
    mov     x22, sp
    adrp    x0, kernel_stack_top
    add     x0, x0, :lo12:kernel_stack_top
    mov     sp, x0

    // The C library uses FP/SIMD registers (printf saves them). At EL1 allow them here;
    // at EL2 the firmware has them enabled already, since the loader's C library ran there.
    mrs     x0, CurrentEL
    cmp     x0, #(2 << 2)
    b.hs    1f
    mrs     x0, cpacr_el1
    orr     x0, x0, #(3 << 20)
    msr     cpacr_el1, x0
    isb
1:
    bl      relocate_self
    mov     x0, x19
    mov     x1, x20
    mov     x2, x21
    mov     x3, x22
    bl      kernel_main
2:  wfe
    b       2b
    .size _start, . - _start

    .bss
    .balign 16
kernel_stack:
    .space  16384
kernel_stack_top:
