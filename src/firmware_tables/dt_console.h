#pragma once
// The console UART that a flattened device tree describes (read with libfdt): /chosen
// "stdout-path" (or "linux,stdout-path"), an alias or a full path, ':' options whose leading
// digits are the baud rate; the node's "reg" translated through its parents' "ranges" by their
// #address-cells/#size-cells; its GIC interrupt; its clock from "clock-frequency" or a
// "fixed-clock" phandle; its "status"; its kind from "compatible".
// Pure: reads at most `size` bytes at `fdt` and writes only *out.

#include <stddef.h>
#include "firmware_tables/uart_info.h"

namespace Firmware_tables {

enum class Dt_status : uint8_t
{
  Ok,
  Bad_tree,          // not a valid flattened device tree within its size
  No_stdout_path,    // /chosen names no console
  Missing_node,      // the path or alias leads to no node
  Disabled,          // the node's status is neither "okay" nor "ok"
  Unknown_kind,      // no compatible string that a driver of the loader takes
  Bad_reg,           // no usable "reg", or one that no parent bus translates
};

// A short English text for a status ("stdout-path names no node"), for WARNING lines.
char const *dt_status_text(Dt_status s);

struct Dt_console
{
  Dt_status status;
  Uart_info uart;        // valid when status is Ok
  char const *path;      // the stdout-path value inside the tree (without options), or null
  int path_len;
};

Dt_console dt_find_console(void const *fdt, size_t size);

// The platform name for the kernel info page: "zynqmp" when the root's compatible list has
// "xlnx,zynqmp", "qemu_virt" when it has "linux,dummy-virt" (QEMU's virt), else "generic"
// (also for a tree that is not valid).
char const *dt_platform_name(void const *fdt, size_t size);

}

namespace Firmware_tables {
// The size that a tree's header gives (for a tree found by its address alone), 0 when the
// magic is not a tree's.
size_t dt_header_size(void const *fdt);
}
