// The sample pager: loaded by the boot loader, never started. Its uninitialised data
// gives the loader a segment whose memory size exceeds its file size.

    .section .text.entry, "ax"
    .global _start
    .type _start, %function
_start:
    adrp    x0, mempgr_data     // (keeps the data in the link)
1:  wfe
    b       1b
    .size _start, . - _start

    .bss
    .balign 16
mempgr_data:
    .space  8192
