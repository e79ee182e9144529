#include "check.h"

#include <cstdio>
#include <regex>
#include <fstream>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "check_svg.h"
#include "zq/boot.h"
#include "host_boot.h"
#include "nearest.h"
#include "pe_load.h"
#include "files.h"

namespace zqimage {

namespace {

using json = nlohmann::ordered_json;
using zq_host::Boot_outcome;
using zq_host::Machine;

// A request that cannot be met as written. run_check answers it with status 2, apart from the 1 of
// an unusable map or a stopped boot.
struct Bad_request
{
  std::string why;
};

// SIZE of --ram: a number of MiB, or of bytes with the suffix K, M or G.
uint64_t ram_size(std::string const &s)
{
  uint64_t v;
  if (!zq_host::read_size(s, &v, 20) || v == 0 || v > (1ull << 40))
    throw Bad_request{ "--ram '" + s + "' is no size (MiB, or a number with K, M or G)" };
  // A value can pass the range test and still fail here: 1572864 bytes (1.5 MiB) leaves 524288.
  if (v % (1 << 20))
    throw Bad_request{ "--ram '" + s + "' is not a whole number of MiB" };
  return v;
}

Machine machine_of(Check_request const &r)
{
  Machine m;
  m.board = zq_host::find_board(r.board);
  if (!m.board)
    throw Bad_request{ "--board '" + r.board + "': check knows the boards "
                       + zq_host::modelled_board_names() };
  if (!r.ram.empty())
    {
      if (m.board->ram != zq_host::Board_entry::Scan)
        {
          std::string scanning;   // the boards that scan their RAM
          for (zq_host::Board_entry const &b : zq_host::boards())
            if (b.ram == zq_host::Board_entry::Scan)
              scanning += (scanning.empty() ? "" : ", ") + std::string(b.name);
          throw Bad_request{ "--ram is for " + scanning + " (" + r.board
                             + "'s RAM is what its memory map lists)" };
        }
      m.ram_size = ram_size(r.ram);
    }
  if (r.el == "2")
    m.el = 2;
  else if (!r.el.empty() && r.el != "1")
    throw Bad_request{ "--el '" + r.el + "': 1 or 2" };
  std::string map = r.memory_map;
  if (map.empty() && m.board->ram == zq_host::Board_entry::Map)
    map = "edk2";
  if (!map.empty())
    {
      char const *named = zq_host::named_memory_map(map);
      if (!named && !r.memory_map_text)
        throw zq_host::Map_error("cannot read the memory map '" + map + "' (edk2, uboot or a file)");
      m.map = zq_host::parse_memory_map(named ? std::string(named) : *r.memory_map_text, map);
      m.have_map = true;
      // a map is what one board's firmware gives (the generic board runs under any)
      if (!m.map.board.empty() && m.map.board != r.board && r.board != "generic")
        throw Bad_request{ named ? "--memory-map " + map + " is the map of " + m.map.board + "'s firmware, not of "
                                       + r.board + "'s (a map of " + r.board + " is a FILE)"
                                 : map + ":" + std::to_string(m.map.board_line) + ": the map is " + m.map.board
                                       + "'s, not " + r.board + "'s" };
    }
  return m;
}

// a CRC-32 as eight hexadecimal digits (as `crc32` and zlib users print it)
std::string crc_hex(uint32_t v)
{
  char b[9];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

// nlohmann turns a braced list of pairs that each start with a string into an object, here and in
// the lists below.
json region_json(zq_host::Region_info const &r)
{
  return { { "name", r.name }, { "begin", r.begin }, { "end", r.end }, { "type", r.type },
           { "sub_type", r.sub_type }, { "map", r.map_flag } };
}

// Only the low three bits choose the kind, higher ones are ignored: flags 0x0a gives 2, "mempgr".
// The values 4 to 7 give "other".
char const *kind_of(uint64_t flags)
{
  switch (flags & 7)
    {
    case 0: return "module";
    case 1: return "kernel";
    case 2: return "mempgr";
    case 3: return "roottask";
    default: return "other";
    }
}

std::vector<std::string> lines_of(std::string const &text)
{
  // A final newline adds no empty line, but empty lines inside stay: "a\n\nb\n" gives "a", "" and
  // "b".
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    v.push_back(l);
  return v;
}

// A region as the loader prints it: "  [   200000,    20b5bb] {     b5bc} Kern   kernel.elf".
std::string region_text(std::string const &line)
{
  static std::regex const re(R"(\[\s*([0-9a-f]+),\s*([0-9a-f]+)\]\s*\{\s*[0-9a-f]+\}\s+(\S+)\s*(.*)$)");
  std::smatch m;
  if (!std::regex_search(line, m, re))
    return "?";
  std::string const name = m[4].str().empty() ? "(unnamed)" : "'" + m[4].str() + "'";
  return name + " [0x" + m[1].str() + ", 0x" + m[2].str() + "] (" + m[3].str() + ")";
}

} // namespace

std::vector<std::string> stop_hints(std::string const &console, std::string const &stop)
{
  std::vector<std::string> const lines = lines_of(console);
  // the last line that begins with `head`, behind it; empty when there is none
  auto last = [&](std::string const &head) {
    for (auto l = lines.rbegin(); l != lines.rend(); ++l)
      if (l->rfind(head, 0) == 0)
        return l->substr(head.size());
    return std::string();
  };
  std::vector<std::string> hints;
  if (stop == "region overlap")
    {
      std::string const added = last("  New region for list "), with = last("  overlaps with:");
      size_t const colon = added.find(':');
      if (colon != std::string::npos && !with.empty())
        hints.push_back("region overlap: " + region_text(added.substr(colon)) + " overlaps " + region_text(with)
                        + " in the loader's list '" + added.substr(0, colon) + "'");
    }
  else if (stop == "Binary outside memory")
    {
      static std::regex const range(R"(^ *([0-9a-f]+) - ([0-9a-f]+)$)");
      std::string const module = last("  Loading "), binary = last(" Binary region: ");
      std::smatch m;
      if (!module.empty() && std::regex_search(binary, m, range))
        hints.push_back("Binary outside memory: the segment [0x" + m[1].str() + ", 0x" + m[2].str() + ") of module '"
                        + module + "' lies outside the RAM");
    }
  else if (stop == "could not find kernel info page, maybe your kernel is too old")
    {
      char what[96];
      std::snprintf(what, sizeof what, "hint: no KIP magic 0x%x and no program header of type 0x%x found in ",
                    unsigned(ZQ_KIP_MAGIC), unsigned(ZQ_PT_KIP));
      std::string const kernel = last("  Loading ");
      hints.push_back(what + (kernel.empty() ? std::string("the kernel") : "'" + kernel + "'"));
    }
  else if (stop.find("(unsigned long)md - (unsigned long)zqi >= sizeof(*zqi)") != std::string::npos)
    {
      // the loader's assertion of a KIP whose descriptor array lies inside the KIP's structure
      hints.push_back("hint: the kernel's KIP gives a mem_desc_offset below " + std::to_string(sizeof(zq_kip))
                      + ", the size of its structure (struct zq_kip of zq/boot.h): the memory descriptors lie behind"
                        " it, in the KIP's page");
    }
  return hints;
}

json handoff_json(Check_request const &r, Machine const &m, Boot_outcome const &o)
{
  json j = { { "schema", "zqimage-check/1" },
             { "image", r.image },
             { "board", m.board->name },
             { "verdict", !o.reached_kernel ? "stops" : o.damaged.empty() ? "boots" : "damaged hand-off" },
             { "stop_message", o.reached_kernel ? json(nullptr) : json(o.stop) },
             { "damage", o.damaged.empty() ? json(nullptr) : json(o.damaged) } };
  j["machine"] = { { "ram_size", m.board->ram == zq_host::Board_entry::Scan ? json(m.ram_size) : json(nullptr) },
                   { "memory_map", m.have_map ? json(m.map.name) : json(nullptr) },
                   { "el", m.el },
                   { "image_address", o.image_addr },
                   { "image_size", o.image_size } };
  json fw = json::array();
  for (zq_host::Fw_range const &f : o.firmware_map)
    fw.push_back({ { "type", zq_host::memory_type_name(f.type) }, { "type_number", f.type },
                   { "begin", f.begin }, { "end", f.begin + f.size - 1 } });
  j["firmware_memory_map"] = fw;
  j["console"] = lines_of(o.console);
  json ram = json::array(), regions = json::array();
  for (auto const &x : o.ram)
    ram.push_back(region_json(x));
  for (auto const &x : o.regions)
    regions.push_back(region_json(x));
  j["ram"] = ram;
  j["regions"] = regions;
  j["platform_name"] = o.have_kip ? json(o.platform_name) : json(nullptr);
  j["entries"] = o.reached_kernel ? json{ { "kernel", o.kernel_entry }, { "mempgr", o.mempgr_entry },
                                          { "roottask", o.roottask_entry } }
                                  : json(nullptr);
  if (o.have_kip)
    {
      json d = json::array();
      for (auto const &x : o.descriptors)
        d.push_back({ { "type", zq_host::descriptor_type_name(x.type) }, { "type_number", x.type },
                      { "sub_type", x.sub_type }, { "map", x.map_flag }, { "begin", x.begin }, { "end", x.end } });
      j["kip"] = { { "address", o.kip_addr }, { "kernel_version", o.kernel_version },
                   { "features", o.kip_features }, { "memory_descriptors", d } };
    }
  else
    j["kip"] = nullptr;
  if (o.have_mbi)
    {
      json mods = json::array();
      for (auto const &x : o.modules)
        mods.push_back({ { "index", x.index }, { "kind", kind_of(x.flags) }, { "begin", x.begin },
                         { "end", x.end }, { "size", x.end - x.begin }, { "command_line", x.cmdline },
                         { "crc32", x.have_crc ? json(crc_hex(x.crc32)) : json(nullptr) } });
      j["module_information"] = { { "address", o.mbi_addr }, { "modules", mods } };
    }
  else
    j["module_information"] = nullptr;
  if (o.have_options)
    j["kernel_options"] = { { "address", o.options_addr },
                            { "flags", o.option_flags },
                            { "flag_names", zq_host::option_flag_names(o.option_flags) },
                            { "kmemsize", o.kmemsize },
                            { "tbuf_entries", o.tbuf_entries },
                            { "out_buf", o.out_buf },
                            { "node", o.options_node },
                            { "xdb_cmd", o.xdb_cmd },
                            { "uart", { { "base_baud", o.uart_base_baud }, { "baud", o.uart_baud },
                                        { "irq", o.uart_irq }, { "flags", o.uart_flags },
                                        { "access_type", o.uart_access_type },
                                        { "base_address", o.uart_base_address } } } };
  else
    j["kernel_options"] = nullptr;
  return j;
}

namespace {

bool write_text(std::string const &path, std::string const &text, std::ostream &err)
{
  try
    {
      write_file_atomic(path, Bytes(text.begin(), text.end()));
      return true;
    }
  catch (Error const &e)
    {
      err << "zqimage: " << e.what() << "\n";
      return false;
    }
}

} // namespace

namespace {

// Passes on pointer, size and descriptor without copying the bytes, so the caller must keep both
// valid while the boot runs.
zq_host::Boot_image boot_image(Check_image const &f)
{
  return { f.bytes.data(), f.bytes.size(), f.fd };
}

} // namespace

int run_check(Check_request const &r, Check_image const &file, std::ostream &out,
              std::ostream &err)
{
  Machine m;
  try
    {
      m = machine_of(r);
    }
  catch (Bad_request const &b)
    {
      err << "zqimage: " << b.why << "\n";
      return 2;
    }
  catch (zq_host::Map_error const &e)
    {
      err << "zqimage: " << e.what() << "\n";
      return 1;
    }
  // the modules' CRC-32 for the JSON (every module read in full: only when it is asked for)
  m.module_crcs = !r.json.empty();
  Boot_outcome o;
  try
    {
      o = zq_host::run_boot(boot_image(file), m);
    }
  catch (zq_host::Pe_refused const &e)
    {
      err << "zqimage: " << r.image << ": the firmware refuses this image: " << e.what() << "\n";
      return 1;
    }
  catch (zq_host::Setup_error const &e)
    {
      err << "zqimage: " << r.image << ": " << e.what() << "\n";
      return 1;
    }
  out << o.console;
  out.flush();
  bool ok = true;
  if (!r.json.empty())
    ok &= write_text(r.json, handoff_json(r, m, o).dump(2, ' ', false, json::error_handler_t::replace) + "\n", err);
  if (!r.svg.empty())
    ok &= write_text(r.svg, memory_map_svg(r, m, o), err);
  if (!o.reached_kernel)
    {
      err << "zqimage: " << r.image << ": the boot stops: " << o.stop << "\n";
      for (std::string const &h : stop_hints(o.console, o.stop))
        err << "zqimage: " << r.image << ": " << h << "\n";
    }
  if (!o.damaged.empty())
    err << "zqimage: " << r.image << ": the hand-off is damaged: " << o.damaged << "\n";
  return o.reached_kernel && o.damaged.empty() && ok ? 0 : 1;
}

int machine_fault(Check_request const &r, std::string &why)
{
  try
    {
      machine_of(r);
      return 0;
    }
  catch (Bad_request const &b)
    {
      why = b.why;
      return 2;
    }
  catch (zq_host::Map_error const &e)
    {
      why = e.what();
      return 1;
    }
}

Check_verdict check_verdict(Check_image const &file, Check_request const &r)
{
  Check_verdict v;
  try
    {
      Boot_outcome o = zq_host::run_boot(boot_image(file), machine_of(r));
      v.ran = true;
      v.boots = o.reached_kernel && o.damaged.empty();
      v.stop = o.damaged.empty() ? o.stop : "the hand-off is damaged: " + o.damaged;
      if (!o.reached_kernel)
        v.hints = stop_hints(o.console, o.stop);
    }
  catch (Bad_request const &b)
    {
      v.error = b.why;
    }
  catch (zq_host::Pe_refused const &e)
    {
      v.error = std::string("the firmware refuses this image: ") + e.what();
    }
  catch (std::exception const &e)
    {
      v.error = e.what();
    }
  return v;
}

bool shipped_memory_map(std::string const &name)
{
  return zq_host::named_memory_map(name) != nullptr;
}

char const *check_board_help(char const *default_board)
{
  static std::string const help = [default_board] {
    std::string names;
    for (zq_host::Board_entry const &b : zq_host::boards())
      if (b.ram != zq_host::Board_entry::None)
        names += (names.empty() ? "" : " or ") + std::string(b.name);
    return names + " (default: the image's zqi:PT, else " + default_board + ")";
  }();
  return help.c_str();
}

bool check_boards(std::string const &board)
{
  return zq_host::find_board(board) != nullptr;
}

std::vector<std::string> loader_option_warnings(std::string const &cmdline)
{
  std::vector<std::string> warnings = zq_host::loader_option_warnings(cmdline);
  // an option the loader does not know: the known one it is likely meant for
  std::string const head = "loader option '", tail = "' is none the loader knows (it ignores it)";
  for (std::string &w : warnings)
    if (w.starts_with(head) && w.ends_with(tail))
      {
        std::string const word = w.substr(head.size(), w.size() - head.size() - tail.size());
        std::string const n = nearest_word(word.substr(0, word.find('=') + (word.find('=') != std::string::npos)),
                                           zq_host::loader_options());
        if (!n.empty())
          w.insert(w.size() - 1, "; did you mean '" + n + "'?");
      }
  return warnings;
}

}
