// A pager or root task: code, read-only data, data and bss.

	.text
	.global _start
_start:
	adr	x0, message
	b	.

	.section .rodata
message:
	.asciz	"zq test program"

	.data
	.quad	0x0102030405060708

	.bss
	.skip	0x1800
