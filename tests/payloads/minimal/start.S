// Entry of the minimal kernel: the loader branches here (x0 = 0) at EL1 or EL2, with the MMU
// and the caches as the firmware left them. Set a stack, run kernel_main.
    .section .text.entry, "ax"
    .global _start
_start:
    adrp    x0, stack_top           // PC-relative: right wherever the loader placed us
    add     x0, x0, :lo12:stack_top
    mov     sp, x0
    bl      kernel_main
1:  wfe
    b       1b

    .bss
    .balign 16
    .space  4096
stack_top:
