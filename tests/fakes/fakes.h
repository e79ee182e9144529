#pragma once
// The test doubles' names for the host platform (src/host/host_platform.h): the ends of a boot
// that the tests' platforms throw and expect.

#include "host_platform.h"

namespace zq_test {

// Thrown where the loader would reset the machine (by the tests' platforms) or hang (by
// zq_hang, console_host.cc).
using Rebooted = zq_host::Machine_reset;
using Hung = zq_host::Machine_hung;

} // namespace zq_test
