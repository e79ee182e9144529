// Force-included into the loader's sources in the host build: their standard output goes to a
// stream that ends in the loader's console hook (as on the target), not to the test runner's
// stdout, and the C library's exit takes the loader's own exit path.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif
extern FILE *zq_host_stdout;
int zq_host_puts(char const *s);
#ifdef __cplusplus
[[noreturn]]
#endif
void zq_host_exit(int code);
#ifdef __cplusplus
}
#endif

#define printf(...) fprintf(zq_host_stdout, __VA_ARGS__)
#define vprintf(format, args) vfprintf(zq_host_stdout, format, args)
#define puts(s) zq_host_puts(s)
#define putchar(c) fputc(c, zq_host_stdout)
#define fflush(f) fflush((f) == stdout ? zq_host_stdout : (f))
#define exit(code) zq_host_exit(code)
