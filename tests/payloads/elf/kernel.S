// A kernel image as the loader sees it: an entry, two kernel info pages (nodes 0 and 1) in
// a segment of type 0x10, two kernel options records in a segment of type 0x11, data, bss.

	.text
	.global _start
_start:
	adr	x0, kip0
	b	.

	.section .kip, "aw"
	.balign	4096
kip0:
	.long	0x4be6715a		// magic
	.long	0
	.quad	0x87004444		// version
	.byte	0x40			// strings at 0x400
	.org	kip0 + 0x19
	.byte	0			// node
	.org	kip0 + 0xac
	.long	0x800			// memory descriptors at 0x800
	.org	kip0 + 0x400
	.asciz	"Ostrel test kernel"
	.asciz	"abiver:3"
	.asciz	"utest_opts=........"
	.asciz	""
	.org	kip0 + 0x1000
kip1:
	.long	0x4be6715a
	.long	0
	.quad	0x87004444
	.byte	0x40
	.org	kip1 + 0x19
	.byte	1
	.org	kip1 + 0xac
	.long	0x800
	.org	kip1 + 0x1000

	.section .kopts, "aw"
	.balign	8
kopts0:
	.long	0x5a714b43, 4		// magic, version
	.org	kopts0 + 188
	.long	0			// node
kopts1:
	.long	0x5a714b43, 4
	.org	kopts1 + 188
	.long	1

	.data
	.quad	0x1122334455667788

	.bss
	.skip	0x3000
