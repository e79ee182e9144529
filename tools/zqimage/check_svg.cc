// The memory map drawing (docs/zqimage-check.md). On the left the whole map as one bar from low
// to high addresses, cut at every boundary of a RAM range, a region or the KIP; each piece gets a
// height that grows with the logarithm of its size from a minimum, so that a one-byte region
// stays visible beside a GiB of free RAM and a hole of a GiB takes no more room than a GiB of
// RAM. The regions' labels stand in a column right of the bar and the boundaries' addresses in
// one left of it, each spread so that no two overlap and tied to its place by a leader line (the
// bar stretched when they need more room than it has); a long run of regions of one name (the
// firmware's pages strewn over the RAM) is drawn and labelled as one. On the right every module
// area of the region list is opened up: one row per module of the module information record in
// it (name, address, size, and a bar that grows with the logarithm of the size), in as many
// columns as keep the rows about as high as the bar.
//
// Every drawn thing is a group titled "NAME [0xBEGIN, 0xEND)" (viewers show it as a tooltip)
// with its rectangle and its label; tests/zqimage/check_map.py reads the drawing by them.
#include "check_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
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

std::string bare_name(std::string n)
{
  if (!n.empty() && n[0] == '.')
    n.erase(0, 1);
  return n;
}

int kind_of(zq_host::Region_info const &r)
{
  std::string const n = bare_name(r.name);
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

// The length of the well-formed UTF-8 sequence at s[i] of a character that XML allows (no
// surrogate, no U+FFFE or U+FFFF, at most U+10FFFF), or 0.
size_t xml_char_length(std::string const &s, size_t i)
{
  unsigned char const c = static_cast<unsigned char>(s[i]);
  size_t const n = c < 0x80 ? 1 : c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
  if (n == 0 || i + n > s.size())
    return 0;
  uint32_t cp = n == 1 ? c : c & (0x7f >> n);
  for (size_t k = 1; k < n; ++k)
    {
      unsigned char const d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80)
        return 0;
      cp = cp << 6 | (d & 0x3f);
    }
  uint32_t const least[] = { 0, 0, 0x80, 0x800, 0x10000 };
  if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe || cp == 0xffff)
    return 0;
  return n;
}

// Text for XML character data and attribute values: the markup characters as entities, control
// characters as '?', and every byte that does not start a well-formed UTF-8 character as
// U+FFFD (as list --json and check --json write them), so that the document always parses.
std::string xml(std::string const &s)
{
  std::string o;
  for (size_t i = 0; i < s.size();)
    {
      char const c = s[i];
      size_t const n = xml_char_length(s, i);
      if (n == 0)
        {
          o += "\xef\xbf\xbd";
          ++i;
          continue;
        }
      switch (c)
        {
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '&': o += "&amp;"; break;
        case '"': o += "&quot;"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20)
            o += '?';
          else
            o.append(s, i, n);
        }
      i += n;
    }
  return o;
}

std::string format(char const *f, ...) __attribute__((format(printf, 1, 2)));
std::string format(char const *f, ...)
{
  va_list a, b;
  va_start(a, f);
  va_copy(b, a);
  int const n = std::vsnprintf(nullptr, 0, f, a);
  va_end(a);
  std::string s(size_t(std::max(n, 0)) + 1, '\0');
  std::vsnprintf(s.data(), s.size(), f, b);
  va_end(b);
  s.resize(size_t(std::max(n, 0)));
  return s;
}

std::string hex(uint64_t v)
{
  return format("0x%llx", static_cast<unsigned long long>(v));
}

std::string size_text(uint64_t n)
{
  if (n >= (1ull << 30))
    return format("%.4g GiB", double(n) / double(1ull << 30));
  if (n >= (1ull << 20))
    return format("%.4g MiB", double(n) / double(1ull << 20));
  if (n >= 1024)
    return format("%.4g KiB", double(n) / 1024.0);
  return format("%llu B", static_cast<unsigned long long>(n));
}

// the title of a drawn thing: its name and range (end one past the last byte)
std::string title(std::string const &name, uint64_t begin, uint64_t end)
{
  return "<title>" + xml(name) + " [" + hex(begin) + ", " + hex(end) + ")</title>";
}

// The font is an 11-unit monospace one: its advance with a margin, and the distance of labels.
double const Char_w = 6.8, Line_h = 13;
double text_w(std::string const &s)
{
  size_t n = 0;
  for (char c : s)
    n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return Char_w * double(n);
}

// Positions for items that want the ascending positions `want`, at least h apart and inside
// [lo, hi] (which holds them all): each run of crowded items is centred on what its members want,
// so a label moves no further from its place than its neighbours make it.
std::vector<double> spread(std::vector<double> const &want, double h, double lo, double hi)
{
  struct Run
  {
    size_t first, n;
    double at;
  };
  std::vector<Run> runs;
  auto place = [&](Run &r) {
    double s = 0;
    for (size_t j = 0; j < r.n; ++j)
      s += want[r.first + j] - double(j) * h;
    r.at = std::max(lo, std::min(s / double(r.n), hi - double(r.n - 1) * h));
  };
  for (size_t i = 0; i < want.size(); ++i)
    {
      runs.push_back({ i, 1, 0 });
      place(runs.back());
      while (runs.size() > 1)
        {
          Run &p = runs[runs.size() - 2];
          if (p.at + double(p.n) * h <= runs.back().at)
            break;
          p.n += runs.back().n;
          runs.pop_back();
          place(p);
        }
    }
  std::vector<double> y(want.size());
  for (Run const &r : runs)
    for (size_t j = 0; j < r.n; ++j)
      y[r.first + j] = r.at + double(j) * h;
  return y;
}

struct Shape
{
  uint64_t begin, end;   // [begin, end)
  int kind;              // Kind, or -1 for a hole
  std::string name, label;
  bool inner = false;    // lies in another shape: drawn narrower, at the bar's right
  bool outer = false;    // holds another shape
  int area = -1;         // a module area: its index in the areas opened up
  std::vector<std::pair<uint64_t, uint64_t>> members = {};   // a run of regions drawn as one
};

// A run of this many regions of one name and type, each at most Run_gap from the next with
// nothing else between, is drawn as one shape (the firmware's pages strewn over the RAM).
size_t const Run_min = 8;
uint64_t const Run_gap = 1ull << 20;

struct Row
{
  uint64_t begin, end;
  std::string name;
};

// What the bar shows: the regions, the KIP, the holes in the RAM; the RAM ranges under them;
// the module rows of each module area.
struct Map
{
  std::vector<Shape> shapes;
  std::vector<std::pair<uint64_t, uint64_t>> ram;   // [begin, end), ascending
  std::vector<std::vector<Row>> areas;
};

// The bar's scale: the boundaries of every piece, ascending, the y of each, and the y of their
// address ticks.
struct Bar
{
  std::vector<uint64_t> at;
  std::vector<double> y, tick_y;
  double top, bottom;

  double y_of(uint64_t a) const { return y[size_t(std::lower_bound(at.begin(), at.end(), a) - at.begin())]; }
};

double const Bar_w = 110;   // the bar's width

std::string first_word(std::string const &s)
{
  size_t const b = s.find_first_not_of(' '), e = s.find(' ', b == std::string::npos ? 0 : b);
  std::string w = b == std::string::npos ? "" : s.substr(b, e == std::string::npos ? e : e - b);
  return w.size() > 32 ? w.substr(0, 29) + "..." : w;
}

// The shapes of the regions (a module area with the rows of the modules in it) and of the
// KIP, and the RAM ranges.
Map regions_and_ram(zq_host::Boot_outcome const &o)
{
  Map m;
  std::vector<Shape> &shapes = m.shapes;
  std::vector<std::vector<Row>> &areas = m.areas;
  for (zq_host::Region_info const &x : o.regions)
    {
      int const k = kind_of(x);
      std::string const n = bare_name(x.name);
      std::string label = n + " (" + kinds[k].name + ", " + size_text(x.end + 1 - x.begin);
      int area = -1;
      if (k == Modules && o.have_mbi)
        {
          std::vector<Row> rows;
          for (zq_host::Mbi_module const &m : o.modules)
            if (x.begin <= m.begin && m.end <= x.end + 1)
              rows.push_back({ m.begin, m.end, first_word(m.cmdline) });
          if (!rows.empty())
            {
              label += format(": %zu module%s", rows.size(), rows.size() == 1 ? "" : "s");
              area = int(areas.size());
              areas.push_back(std::move(rows));
            }
        }
      shapes.push_back({ x.begin, x.end + 1, k, n, label + ")" });
      shapes.back().area = area;
    }
  if (o.have_kip)
    shapes.push_back({ o.kip_addr, o.kip_addr + 4096, Kip, "KIP", "KIP (KIP, 4 KiB)" });
  for (auto const &x : o.ram)
    m.ram.push_back({ x.begin, x.end + 1 });
  std::sort(m.ram.begin(), m.ram.end());
  return m;
}

// The holes: what the drawing spans (RAM and regions) but RAM, unless regions fill it all (the
// firmware's run-time ranges, which the RAM list leaves out).
void add_holes(std::vector<Shape> &shapes, std::vector<std::pair<uint64_t, uint64_t>> const &ram)
{
  auto filled = [&](uint64_t a, uint64_t e) {
    for (bool moved = true; moved && a < e;)
      {
        moved = false;
        for (Shape const &s : shapes)
          if (s.begin <= a && a < s.end)
            a = s.end, moved = true;
      }
    return a >= e;
  };
  uint64_t lowest = ~0ull, highest = 0;
  for (auto const &x : ram)
    lowest = std::min(lowest, x.first), highest = std::max(highest, x.second);
  for (Shape const &s : shapes)
    lowest = std::min(lowest, s.begin), highest = std::max(highest, s.end);
  for (uint64_t a = lowest; a < highest;)
    {
      uint64_t next = highest;
      bool in = false;
      for (auto const &x : ram)
        if (x.first <= a && a < x.second)
          in = true, next = x.second;
        else if (a < x.first)
          next = std::min(next, x.first);
      if (!in && !filled(a, next))
        shapes.push_back({ a, next, -1, "no RAM", "no RAM (" + size_text(next - a) + ")" });
      a = next;
    }
}

// Which shapes lie in others.
void mark_nesting(std::vector<Shape> &shapes)
{
  for (Shape &a : shapes)
    for (Shape &b : shapes)
      if (&a != &b && a.kind >= 0 && b.kind >= 0 && b.begin <= a.begin && a.end <= b.end
          && (b.begin < a.begin || a.end < b.end))
        a.inner = b.outer = true;
}

// Runs of many regions of one name and type with nothing else between them: one shape each.
void join_runs(std::vector<Shape> &shapes)
{
  std::vector<size_t> by_address(shapes.size());
  for (size_t i = 0; i < by_address.size(); ++i)
    by_address[i] = i;
  std::stable_sort(by_address.begin(), by_address.end(), [&](size_t a, size_t b) {
    return shapes[a].begin < shapes[b].begin || (shapes[a].begin == shapes[b].begin && shapes[a].end < shapes[b].end);
  });
  std::vector<Shape> kept;
  for (size_t i = 0, j; i < by_address.size(); i = j)
    {
      Shape const &f = shapes[by_address[i]];
      auto alike = [&](Shape const &s) {
        return s.kind >= 0 && s.kind == f.kind && s.name == f.name && s.area < 0 && !s.inner && !s.outer;
      };
      j = i + 1;
      if (alike(f))
        for (; j < by_address.size(); ++j)
          {
            Shape const &s = shapes[by_address[j]], &before = shapes[by_address[j - 1]];
            if (!alike(s) || s.begin < before.end || s.begin - before.end > Run_gap)
              break;
          }
      if (j - i < Run_min)
        {
          kept.push_back(f);
          j = i + 1;
          continue;
        }
      Shape run{ f.begin, shapes[by_address[j - 1]].end, f.kind, format("%zu x %s", j - i, f.name.c_str()), "" };
      uint64_t bytes = 0;
      for (size_t k = i; k < j; ++k)
        {
          Shape const &m = shapes[by_address[k]];
          run.members.push_back({ m.begin, m.end });
          bytes += m.end - m.begin;
        }
      run.label = run.name + " (" + kinds[f.kind].name + ", " + size_text(bytes) + " in all)";
      kept.push_back(std::move(run));
    }
  shapes = std::move(kept);
}

// The pieces between every two boundaries, their heights: the bar stretched when the labels
// and the boundaries' addresses do not fit beside it.
Bar scale_bar(Map const &m)
{
  std::vector<Shape> const &shapes = m.shapes;
  std::vector<std::pair<uint64_t, uint64_t>> const &ram = m.ram;
  std::set<uint64_t> cuts;
  for (auto const &x : ram)
    cuts.insert(x.first), cuts.insert(x.second);
  for (Shape const &s : shapes)
    cuts.insert(s.begin), cuts.insert(s.end);
  std::vector<uint64_t> at(cuts.begin(), cuts.end());
  if (at.size() < 2)
    at = { 0, 1 };
  double const min_h = 5, log_h = 3.5, top = 96;
  std::vector<double> y(at.size(), 0);
  for (size_t i = 1; i < at.size(); ++i)
    y[i] = y[i - 1] + min_h + log_h * std::log2(1 + double(at[i] - at[i - 1]) / 4096.0);
  // the labels and the boundaries' addresses need their lines: stretch the bar when they do not
  // fit beside it
  double const need = Line_h * double(std::max(shapes.size(), at.size()));
  double const stretch = y.back() < need ? need / y.back() : 1;
  for (double &v : y)
    v = top + v * stretch;
  double const bottom = y.back();
  std::vector<double> const tick_y = spread(y, Line_h, top, bottom);
  return { at, y, tick_y, top, bottom };
}

// The columns left to right: the address ticks, the bar, the labels, the module areas.
struct Columns
{
  double left, label_x, areas_x;   // the bar's left edge, the labels' and the first area's
};

Columns columns(Map const &m, Bar const &b)
{
  double tick_w = 0, label_w = 0;
  for (uint64_t a : b.at)
    tick_w = std::max(tick_w, text_w(hex(a)));
  for (Shape const &s : m.shapes)
    label_w = std::max(label_w, text_w(s.label));
  double const left = 10 + tick_w + 16, label_x = left + Bar_w + 34;
  return { left, label_x, label_x + label_w + 40 };
}

// RAM, then holes and regions over it, with their labels (where each stands in
// shape_label_y), and the address ticks at every boundary.
std::string draw_bar(Map const &m, Bar const &b, Columns const &c, std::vector<double> &shape_label_y)
{
  std::vector<Shape> const &shapes = m.shapes;
  double const top = b.top, bottom = b.bottom, left = c.left, label_x = c.label_x, bar = Bar_w;
  auto y_of = [&](uint64_t a) { return b.y_of(a); };
  std::string body;
  // RAM, then holes and regions over it
  for (auto const &x : m.ram)
    body += format("<g>%s<rect x=\"%.0f\" y=\"%.1f\" width=\"%.0f\" height=\"%.1f\" fill=\"#e8e8e8\" "
                   "stroke=\"#999\"/></g>\n", title("RAM", x.first, x.second).c_str(), left, y_of(x.first),
                   bar, y_of(x.second) - y_of(x.first));
  std::vector<size_t> order(shapes.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  auto centre = [&](Shape const &s) { return (y_of(s.begin) + y_of(s.end)) / 2; };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return centre(shapes[a]) < centre(shapes[b]); });
  std::vector<double> want;
  for (size_t i : order)
    want.push_back(centre(shapes[i]));
  std::vector<double> const label_y = spread(want, Line_h, top, bottom);
  shape_label_y.assign(shapes.size(), 0);
  for (size_t j = 0; j < order.size(); ++j)
    shape_label_y[order[j]] = label_y[j];
  // holes first, then the regions, those in other regions last, so that they lie on top
  std::vector<size_t> drawing = order;
  std::stable_sort(drawing.begin(), drawing.end(), [&](size_t a, size_t b) {
    auto layer = [&](Shape const &s) { return s.kind < 0 ? 0 : s.inner ? 2 : 1; };
    return layer(shapes[a]) < layer(shapes[b]);
  });
  for (size_t i : drawing)
    {
      Shape const &s = shapes[i];
      double const y0 = y_of(s.begin), y1 = y_of(s.end), c = (y0 + y1) / 2, ly = shape_label_y[i];
      double const rx = s.inner ? left + bar * 0.55 : left + 2, rw = s.inner ? bar * 0.45 - 2 : bar - 4;
      std::string const fill = s.kind < 0 ? "url(#hole)" : kinds[s.kind].colour;
      std::string members;   // a run's regions, each where it lies in the run's height
      for (auto const &m : s.members)
        {
          double const scale = (y1 - y0) / double(s.end - s.begin);
          members += format("<rect x=\"%.1f\" y=\"%.2f\" width=\"%.1f\" height=\"%.2f\" fill=\"%s\">%s</rect>", rx,
                            y0 + double(m.first - s.begin) * scale, rw,
                            std::max(0.6, double(m.second - m.first) * scale), fill.c_str(),
                            title(s.name.substr(s.name.find(" x ") + 3), m.first, m.second).c_str());
        }
      body += format("<g>%s<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"%s/>%s"
                     "<polyline points=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f\" fill=\"none\" stroke=\"#888\"/>"
                     "<text x=\"%.1f\" y=\"%.1f\"%s>%s</text></g>\n",
                     title(s.name, s.begin, s.end).c_str(), rx, y0, rw, y1 - y0, fill.c_str(),
                     s.kind < 0 ? " stroke=\"#999\"" : s.members.empty() ? " stroke=\"white\" stroke-width=\"0.6\""
                                                                  : " fill-opacity=\"0.35\"",
                     members.c_str(), rx + rw, c, left + bar + 10, c, label_x - 3, ly, label_x, ly + 4,
                     s.kind < 0 ? " fill=\"#666\"" : "", xml(s.label).c_str());
    }
  // address ticks at every boundary
  for (size_t i = 0; i < b.at.size(); ++i)
    body += format("<polyline points=\"%.0f,%.1f %.0f,%.1f %.0f,%.1f\" fill=\"none\" stroke=\"#555\"/>"
                   "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", left, b.y[i], left - 6, b.y[i],
                   left - 12, b.tick_y[i], left - 14, b.tick_y[i] + 4, hex(b.at[i]).c_str());
  return body;
}

// The module areas opened up from x on: one row per module, in columns as high as the bar. x
// becomes the drawing's right end and height grows to hold the areas.
std::string draw_module_areas(Map const &m, Bar const &b, Columns const &c, std::vector<double> const &shape_label_y,
                              double &x, double &height)
{
  std::vector<Shape> const &shapes = m.shapes;
  double const top = b.top, bottom = b.bottom, label_x = c.label_x;
  std::vector<std::vector<Row>> const &areas = m.areas;
  std::string body;
  double const row_h = 14, head_h = 22;
  for (size_t a = 0; a < areas.size(); ++a)
    {
      std::vector<Row> const &rows = areas[a];
      size_t area_shape = 0;
      while (shapes[area_shape].area != int(a))
        ++area_shape;
      Shape const &area = shapes[area_shape];
      size_t per_col = std::max<size_t>(8, size_t((bottom - top - head_h) / row_h));
      if ((rows.size() + per_col - 1) / per_col > 4)
        per_col = (rows.size() + 3) / 4;
      size_t const cols = (rows.size() + per_col - 1) / per_col;
      per_col = (rows.size() + cols - 1) / cols;
      double const panel_h = head_h + row_h * double(std::min(per_col, rows.size()));
      double const ly = shape_label_y[area_shape];
      double const py = std::max(top, std::min(ly - 10, bottom - panel_h));
      double bar_w = 0, name_w = 0, addr_w = 0, size_w = 0;
      auto row_bar = [](Row const &m) { return 4 + 5 * std::log2(1 + double(m.end - m.begin) / 16.0); };
      for (Row const &m : rows)
        {
          bar_w = std::max(bar_w, row_bar(m));
          name_w = std::max(name_w, text_w(m.name));
          addr_w = std::max(addr_w, text_w(hex(m.begin)));
          size_w = std::max(size_w, text_w(size_text(m.end - m.begin)));
        }
      double const col_w = bar_w + 8 + name_w + 10 + addr_w + 10 + size_w + 24;
      std::string const head = "module area " + hex(area.begin) + " - " + hex(area.end - 1) + ": " +
                               format("%zu module%s, ", rows.size(), rows.size() == 1 ? "" : "s") +
                               size_text(area.end - area.begin);
      // from the area's label to the heading
      body += format("<polyline points=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f\" fill=\"none\" stroke=\"#2ca02c\" "
                     "stroke-dasharray=\"3,2\"/>\n<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\">%s</text>\n",
                     label_x + text_w(area.label) + 3, ly, x - 16, ly, x - 16, py + 8, x - 3, py + 8, x, py + 12,
                     xml(head).c_str());
      for (size_t i = 0; i < rows.size(); ++i)
        {
          Row const &m = rows[i];
          double const cx = x + double(i / per_col) * col_w, cy = py + head_h + double(i % per_col) * row_h;
          double const tx = cx + bar_w + 8;
          body += format("<g>%s<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>"
                         "<text x=\"%.1f\" y=\"%.1f\">%s</text><text x=\"%.1f\" y=\"%.1f\" fill=\"#555\">%s</text>"
                         "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text></g>\n",
                         title(m.name, m.begin, m.end).c_str(), cx, cy + 2, row_bar(m), row_h - 4,
                         kinds[Modules].colour, tx, cy + row_h - 3, xml(m.name).c_str(), tx + name_w + 10,
                         cy + row_h - 3, hex(m.begin).c_str(), tx + name_w + 10 + addr_w + 10 + size_w,
                         cy + row_h - 3, size_text(m.end - m.begin).c_str());
        }
      x += std::max(double(cols) * col_w, text_w(head) + 10) + 20;
      height = std::max(height, py + panel_h + 20);
    }
  return body;
}

// The heading (the image, the board and how the boot ends) and the legend; width becomes the
// drawing's, at least x.
std::string heading_and_legend(Check_request const &r, zq_host::Boot_outcome const &o, Map const &m, double x,
                               double &width)
{
  std::vector<std::pair<uint64_t, uint64_t>> const &ram = m.ram;
  std::vector<std::vector<Row>> const &areas = m.areas;
  zq_host::Board_entry const *board = zq_host::find_board(r.board);
  std::string const heading = r.image + ": " + (board ? board : &zq_host::default_board())->name
    + (o.reached_kernel ? ", boots" : ", stops: " + o.stop);
  uint64_t ram_bytes = 0;
  for (auto const &x : ram)
    ram_bytes += x.second - x.first;
  size_t modules = 0;
  for (std::vector<Row> const &a : areas)
    modules += a.size();
  std::string const summary = format("%s of RAM in %zu range%s, %zu region%s, %zu module%s", size_text(ram_bytes).c_str(),
                                     ram.size(), ram.size() == 1 ? "" : "s", o.regions.size(),
                                     o.regions.size() == 1 ? "" : "s", modules, modules == 1 ? "" : "s");
  std::string head = format("<text x=\"10\" y=\"20\" font-size=\"14\">%s</text>\n", xml(heading).c_str());
  double lx = 10;
  for (Kind const &k : kinds)
    {
      head += format("<rect x=\"%.0f\" y=\"34\" width=\"12\" height=\"12\" fill=\"%s\"/><text x=\"%.0f\" y=\"44\">%s</text>\n",
                     lx, k.colour, lx + 16, k.name);
      lx += 16 + text_w(k.name) + 14;
    }
  std::string const note = summary + "; heights and the modules' bars grow with the logarithm of the size";
  head += format("<rect x=\"10\" y=\"52\" width=\"12\" height=\"12\" fill=\"#e8e8e8\" stroke=\"#999\"/><text x=\"26\" y=\"62\">RAM</text>"
                 "<rect x=\"%.0f\" y=\"52\" width=\"12\" height=\"12\" fill=\"url(#hole)\" stroke=\"#999\"/>"
                 "<text x=\"%.0f\" y=\"62\">no RAM</text><text x=\"10\" y=\"80\" fill=\"#555\">%s</text>\n",
                 26 + text_w("RAM") + 14, 26 + text_w("RAM") + 30, note.c_str());
  width = std::ceil(std::max({ x, lx, 20 + text_w(heading) * 14 / 11, 20 + text_w(note) }));
  return head;
}

} // namespace

std::string memory_map_svg(Check_request const &r, zq_host::Machine const &, zq_host::Boot_outcome const &o)
{
  Map m = regions_and_ram(o);
  add_holes(m.shapes, m.ram);
  mark_nesting(m.shapes);
  join_runs(m.shapes);
  Bar const b = scale_bar(m);
  Columns const c = columns(m, b);
  std::vector<double> shape_label_y;
  std::string body = draw_bar(m, b, c, shape_label_y);
  double x = c.areas_x, height = b.bottom + 20;
  body += draw_module_areas(m, b, c, shape_label_y, x, height);
  double width = 0;
  std::string const head = heading_and_legend(r, o, m, x, width);
  height = std::ceil(height);

  return format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                "viewBox=\"0 0 %.0f %.0f\" font-family=\"monospace\" font-size=\"11\">\n"
                "<defs><pattern id=\"hole\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
                "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"white\"/>"
                "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#ccc\" stroke-width=\"2\"/></pattern></defs>\n"
                "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                width, height, width, height) + head + body + "</svg>\n";
}

}
