// The memory map drawing: one column from low to high addresses, cut at every boundary of a RAM
// range, a hole, a region or the KIP. Each piece gets a height that grows with the logarithm of
// its size from a minimum that keeps a one-byte region visible and labelled, so a 4 GiB map
// with a hundred regions stays readable; address ticks on the left, the regions' names and sizes
// on the right, a legend on top.
#include "check_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace zqimage {

namespace {

struct Kind
{
  char const *name, *colour;
};
Kind const kinds[] = {
  { "kernel", "#d62728" },        { "pager", "#ff7f0e" },      { "root task", "#9467bd" },
  { "modules", "#2ca02c" },       { "module record", "#17becf" }, { "KIP", "#e377c2" },
  { "loader", "#1f77b4" },        { "firmware", "#8c6d31" },   { "other", "#7f7f7f" },
};
enum { Kernel, Pager, Root_task, Modules, Module_record, Kip, Loader, Firmware, Other };

int kind_of(zq_host::Region_info const &r)
{
  std::string n = r.name;
  if (!n.empty() && n[0] == '.')
    n.erase(0, 1);
  if (r.type == "Kern")
    return Kernel;
  if (r.type == "Mempgr")
    return Pager;
  if (r.type == "Root")
    return n == "Module" ? Modules : n == "mbi_rt" ? Module_record : Root_task;
  if (r.type == "Arch" || n.rfind("efi", 0) == 0)
    return Firmware;
  if (r.type == "Boot")
    return Loader;
  if (r.type == "Info")
    return Kip;
  return Other;
}

std::string xml(std::string const &s)
{
  std::string o;
  for (char c : s)
    switch (c)
      {
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '&': o += "&amp;"; break;
      case '"': o += "&quot;"; break;
      default:
        o += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
      }
  return o;
}

std::string hex(uint64_t v)
{
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

std::string size_text(uint64_t n)
{
  char b[32];
  if (n >= (1ull << 30) && n % (1ull << 20) == 0)
    std::snprintf(b, sizeof b, "%.4g GiB", double(n) / double(1ull << 30));
  else if (n >= (1ull << 20))
    std::snprintf(b, sizeof b, "%.4g MiB", double(n) / double(1ull << 20));
  else if (n >= 1024)
    std::snprintf(b, sizeof b, "%.4g KiB", double(n) / 1024.0);
  else
    std::snprintf(b, sizeof b, "%llu B", static_cast<unsigned long long>(n));
  return b;
}

struct Shape
{
  uint64_t begin, end;   // [begin, end)
  int kind;
  std::string label;
};

} // namespace

std::string memory_map_svg(Check_request const &r, zq_host::Machine const &, zq_host::Boot_outcome const &o)
{
  std::vector<Shape> shapes;
  for (zq_host::Region_info const &x : o.regions)
    {
      std::string n = x.name;
      if (!n.empty() && n[0] == '.')
        n.erase(0, 1);
      shapes.push_back({ x.begin, x.end + 1, kind_of(x), n });
    }
  if (o.have_kip)
    shapes.push_back({ o.kip_addr, o.kip_addr + 4096, Kip, "KIP" });

  // the pieces: every boundary of RAM, regions and the KIP
  std::set<uint64_t> cuts;
  for (auto const &x : o.ram)
    cuts.insert(x.begin), cuts.insert(x.end + 1);
  for (Shape const &s : shapes)
    cuts.insert(s.begin), cuts.insert(s.end);
  std::vector<uint64_t> at(cuts.begin(), cuts.end());
  if (at.size() < 2)
    at = { 0, 1 };
  auto in_ram = [&](uint64_t b) {
    for (auto const &x : o.ram)
      if (x.begin <= b && b <= x.end)
        return true;
    return false;
  };
  double const min_h = 16, top = 70, left = 150, bar = 160;
  std::vector<double> y(at.size());
  y[0] = top;
  for (size_t i = 1; i < at.size(); ++i)
    y[i] = y[i - 1] + min_h + 6 * std::log2(1 + double(at[i] - at[i - 1]) / 4096.0);
  auto y_of = [&](uint64_t a) {
    size_t i = size_t(std::lower_bound(at.begin(), at.end(), a) - at.begin());
    return i < y.size() ? y[i] : y.back();
  };
  double const height = y.back() + 40, width = 820;

  std::string s;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                "viewBox=\"0 0 %.0f %.0f\" font-family=\"monospace\" font-size=\"11\">\n"
                "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                width, height, width, height);
  s += buf;
  s += "<text x=\"10\" y=\"18\" font-size=\"14\">" + xml(r.image) + ": " + zq_host::board_name(
         r.board == "qemu_virt" ? zq_host::Machine::Board::Qemu_virt : zq_host::Machine::Board::Zynqmp)
       + (o.reached_kernel ? ", boots" : ", stops: " + xml(o.stop)) + "</text>\n";
  // legend
  double lx = 10;
  for (Kind const &k : kinds)
    {
      std::snprintf(buf, sizeof buf, "<rect x=\"%.0f\" y=\"30\" width=\"12\" height=\"12\" fill=\"%s\"/>"
                    "<text x=\"%.0f\" y=\"40\">%s</text>\n", lx, k.colour, lx + 15, k.name);
      s += buf;
      lx += 15 + 7.0 * double(std::string(k.name).size()) + 12;
    }
  std::snprintf(buf, sizeof buf, "<rect x=\"%.0f\" y=\"48\" width=\"12\" height=\"12\" fill=\"#e8e8e8\" stroke=\"#999\"/>"
                "<text x=\"25\" y=\"58\">RAM</text><rect x=\"70\" y=\"48\" width=\"12\" height=\"12\" fill=\"white\" "
                "stroke=\"#999\" stroke-dasharray=\"2,2\"/><text x=\"85\" y=\"58\">hole (no RAM)</text>\n", 10.0);
  s += buf;

  // RAM and holes, with address ticks
  for (size_t i = 0; i + 1 < at.size(); ++i)
    {
      bool const ram = in_ram(at[i]);
      std::snprintf(buf, sizeof buf, "<rect x=\"%.0f\" y=\"%.1f\" width=\"%.0f\" height=\"%.1f\" fill=\"%s\" "
                    "stroke=\"#999\"%s/>\n", left, y[i], bar, y[i + 1] - y[i], ram ? "#e8e8e8" : "white",
                    ram ? "" : " stroke-dasharray=\"2,2\"");
      s += buf;
    }
  for (size_t i = 0; i < at.size(); ++i)
    {
      std::snprintf(buf, sizeof buf, "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#555\"/>"
                    "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", left - 6, y[i], left, y[i],
                    left - 8, y[i] + 4, hex(at[i]).c_str());
      s += buf;
    }
  // regions, each labelled beside the bar
  for (Shape const &sh : shapes)
    {
      double const y0 = y_of(sh.begin), y1 = std::max(y_of(sh.end), y0 + 3);
      double const x = sh.kind == Kip ? left + bar * 0.6 : left + 2, w = sh.kind == Kip ? bar * 0.4 - 2 : bar - 4;
      std::snprintf(buf, sizeof buf, "<rect x=\"%.0f\" y=\"%.1f\" width=\"%.0f\" height=\"%.1f\" fill=\"%s\" "
                    "fill-opacity=\"0.85\"><title>%s [%s, %s)</title></rect>\n", x, y0, w, y1 - y0,
                    kinds[sh.kind].colour, xml(sh.label).c_str(), hex(sh.begin).c_str(), hex(sh.end).c_str());
      s += buf;
      std::snprintf(buf, sizeof buf, "<text x=\"%.0f\" y=\"%.1f\">%s (%s, %s)</text>\n",
                    left + bar + 10 + (sh.kind == Kip ? 300 : 0), (y0 + y1) / 2 + 4, xml(sh.label).c_str(),
                    kinds[sh.kind].name, size_text(sh.end - sh.begin).c_str());
      s += buf;
    }
  s += "</svg>\n";
  return s;
}

}
