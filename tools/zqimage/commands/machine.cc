// The machine a boot check runs on, as check and build take it: one table, one reading.

#include "command.h"

#include "check.h"
#include "files.h"

namespace zqimage::cli {

namespace {

std::vector<Option> const &machine_options()
{
  static std::vector<Option> const options = {
    { "ram", 0, "SIZE", "a size", "zynqmp: the DDR from 0 (MiB, or with K, M, G; default 2048)" },
    { "memory-map", 0, "MAP", "a map", "the firmware's memory map: edk2, uboot (qemu_virt's) or a file" },
    { "el", 0, "N", "a level", "the exception level the loader starts at: 1 (default) or 2" },
  };
  return options;
}

}

// A command's options: its own, with the machine's options behind the first `at` of them.
std::vector<Option> with_machine_options(std::vector<Option> options, size_t at)
{
  options.insert(options.begin() + long(at), machine_options().begin(), machine_options().end());
  return options;
}

// Fills r's machine (--ram, --memory-map and the text of a map file, --el) from args. Throws
// Error when the map file cannot be read.
void read_machine_options(Args const &args, Check_request &r)
{
  r.ram = args.get("ram");
  r.memory_map = args.get("memory-map");
  r.el = args.get("el");
  if (r.memory_map.empty() || shipped_memory_map(r.memory_map))
    return;
  // a regular file of text (a FIFO, a device or a folder is refused before it is opened)
  Bytes const text = read_file(r.memory_map, "memory map", [&](uint64_t size) {
    if (size > memory_map_file_limit)
      throw Error("memory map '" + r.memory_map + "' has " + std::to_string(size) + " bytes, more than a map has ("
                  + std::to_string(memory_map_file_limit >> 20) + " MiB at most)");
  });
  r.memory_map_text.emplace(text.begin(), text.end());
}

}
