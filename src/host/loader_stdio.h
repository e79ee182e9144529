#pragma once
// The loader's standard output in host builds, read in front of each of the loader's sources
// (cmake/host.cmake): its printf, vprintf, puts, putchar and stdout name the host console
// stream (console_host.cc), which ends in console_write as the C library's stdout does on the
// target. The host program's own standard output stays the host's.
//
// Declared before <stdio.h>, whose inline functions use stdout (a name may take another label
// only before its first use); the host's C library (glibc) names its FILE struct _IO_FILE.

#include <stdarg.h>

extern "C" {
int printf(char const *format, ...) __asm__("zq_host_printf");
int vprintf(char const *format, va_list args) __asm__("zq_host_vprintf");
int puts(char const *s) __asm__("zq_host_puts");
int putchar(int c) __asm__("zq_host_putchar");
extern struct _IO_FILE *stdout __asm__("zq_host_stdout");
}

#include <stdio.h>
