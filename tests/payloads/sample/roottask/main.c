// The sample root task: says that it runs and ends QEMU with the kernel's verdict.

#include <stdint.h>
#include <stdio.h>

#include "console.h"

_Noreturn void roottask_main(uint64_t failed_checks, uint64_t uart_kind, uint64_t uart_base)
{
  console_init((enum uart_kind)uart_kind, uart_base);
  unsigned status = failed_checks ? 1 : 0;
  printf("roottask: running\n");
  printf("roottask: exiting with status %u\n", status);
  console_drain();
  semihosting_exit(status);
}
