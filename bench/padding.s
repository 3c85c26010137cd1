# Pads the small entry library to about 1 MiB with generated data, read-only like resources.
	.section .rdata,"dr"
	.balign 16
	.globl bench_padding
bench_padding:
	.incbin "padding.bin"
