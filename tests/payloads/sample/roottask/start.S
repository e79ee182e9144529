// Root task entry, called by the kernel with x0 = number of failed checks, x1 = UART kind,
// x2 = UART base (console.h); x0-x2 pass through to roottask_main unchanged.

    .section .text.entry, "ax"
    .global _start
    .type _start, %function
_start:
    adrp    x9, roottask_stack_top
    add     x9, x9, :lo12:roottask_stack_top
    mov     sp, x9
    bl      roottask_main
1:  wfe
    b       1b
    .size _start, . - _start

    .bss
    .balign 16
roottask_stack:
    .space  8192
roottask_stack_top:
