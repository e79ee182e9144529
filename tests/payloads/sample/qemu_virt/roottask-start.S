// Entry of the position-independent root task (qemu_virt.mk): roottask/start.S with the
// self-relocation (kernel/relocate.c) before roottask_main. The kernel's arguments x0-x2
// (failed checks, UART kind, UART base) are kept across it.

    .section .text.entry, "ax"
    .global _start
    .type _start, %function
_start:
    mov     x19, x0
    mov     x20, x1
    mov     x21, x2
    adrp    x9, roottask_stack_top
    add     x9, x9, :lo12:roottask_stack_top
    mov     sp, x9
    bl      relocate_self
    mov     x0, x19
    mov     x1, x20
    mov     x2, x21
    bl      roottask_main
1:  wfe
    b       1b
    .size _start, . - _start

    .bss
    .balign 16
roottask_stack:
    .space  8192
roottask_stack_top:
