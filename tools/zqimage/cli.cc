#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#include "args.h"
#include "board.h"
#include "build.h"
#include "check.h"
#include "extract.h"
#include "inspect.h"
#include "manifest.h"
#include "md5.h"
#include "sign.h"
#include "util.h"
#include "version.h"

#include <nlohmann/json.hpp>

namespace zqimage {

namespace {

// One command of the tool. To add one: write its cmd_ function (`args.operands` holds between
// `min_operands` and `max_operands` words when it runs), and add its entry to `commands` below.
struct Command
{
  char const *name;
  char const *synopsis;     // its usage line behind "zqimage "
  char const *summary;      // one line for zqimage --help
  char const *description;  // the text of zqimage COMMAND --help, between usage and options
  std::vector<Option> options;
  size_t min_operands, max_operands;
  char const *too_few, *too_many;  // the complaints when the number of operands is wrong
  int (*run)(Args const &args, std::ostream &out, std::ostream &err);
};

extern std::vector<Command> const commands;

Option const help_option = { "help", 'h', nullptr, nullptr, "show this help and exit" };

// A command's usage lines (its synopsis may hold several, separated by '\n').
std::vector<std::string> synopsis_lines(Command const &c)
{
  std::vector<std::string> lines;
  std::string const syn = c.synopsis;
  for (size_t at = 0; at <= syn.size();)
    {
      size_t const nl = std::min(syn.find('\n', at), syn.size());
      lines.push_back(syn.substr(at, nl - at));
      at = nl + 1;
    }
  return lines;
}

std::string usage_text()
{
  std::string text;
  for (Command const &c : commands)
    for (std::string const &line : synopsis_lines(c))
      text += std::string(text.empty() ? "usage: " : "       ") + "zqimage " + line + "\n";
  return text + "       zqimage --help | --version | COMMAND --help\n";
}

int usage(std::ostream &err, std::string const &why)
{
  err << "zqimage: " << why << "\n" << usage_text();
  return 2;
}

// Bytes as printable text: control bytes, bytes from 0x7f on and (when `in_quotes`) '"' and
// '\\', otherwise blanks, are written as escapes.
std::string escape(std::string const &s, bool in_quotes)
{
  std::string out;
  for (unsigned char c : s)
    {
      if (in_quotes && (c == '"' || c == '\\'))
        {
          out += '\\';
          out += char(c);
        }
      else if (c < 0x20 || c >= 0x7f || (!in_quotes && (c == ' ' || c == '\\' || c == '=')))
        {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        }
      else
        out += char(c);
    }
  return out;
}

std::string in_quotes(std::string const &s) { return "\"" + escape(s, true) + "\""; }

std::string attr_text(std::vector<Attr> const &attrs)
{
  std::string out;
  for (Attr const &a : attrs)
    out += (out.empty() ? "" : " ") + escape(a.key, false) + "=" + in_quotes(a.value);
  return out;
}

// Refuses an output that is one of the signing key's files.
void refuse_signing_inputs(std::string const &out, Signing_key const &key)
{
  if (!key.key_path.empty())
    refuse_output_over(out, "key", key.key_path);
  if (!key.cert_path.empty())
    refuse_output_over(out, "certificate", key.cert_path);
  if (key.passphrase.rfind("file:", 0) == 0)
    refuse_output_over(out, "passphrase file", key.passphrase.substr(5));
}

// The machine a boot check runs on, as check and build take it: one table, one reading.
std::vector<Option> const machine_options = {
  { "ram", 0, "SIZE", "a size", "zynqmp: the DDR from 0 (MiB, or with K, M, G; default 2048)" },
  { "memory-map", 0, "MAP", "a map", "the firmware's memory map: edk2, uboot (qemu_virt's) or a file" },
  { "el", 0, "N", "a level", "the exception level the loader starts at: 1 (default) or 2" },
};

// A command's options: its own, with the machine's options behind the first `at` of them.
std::vector<Option> with_machine_options(std::vector<Option> options, size_t at)
{
  options.insert(options.begin() + long(at), machine_options.begin(), machine_options.end());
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

// The loader that an install of the tool holds for `board`: ZQ_DATA_FROM_BIN/BOARD/bootstrap.efi
// from the folder of the running program, so that a tree staged anywhere finds its own.
std::string installed_loader(std::string const &board)
{
  std::error_code ec;
  std::filesystem::path const self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path const dir = ec ? std::filesystem::current_path(ec) : self.parent_path();
  return (dir / ZQ_DATA_FROM_BIN / board / "bootstrap.efi").lexically_normal().string();
}

int cmd_build(Args const &args, std::ostream &out, std::ostream &err)
{
  if (!args.has("output"))
    return usage(err, "build needs -o");
  if (args.has("sign-key") != args.has("sign-cert"))
    return usage(err, "signing needs both --sign-key and --sign-cert");
  if (args.has("sign-pass") && !args.has("sign-key"))
    return usage(err, "--sign-pass without --sign-key");
  std::string loader_path = args.get("loader");
  std::string const out_path = args.get("output"), manifest_path = args.operands[0];
  if (!args.has("loader"))
    {
      std::string const board = args.get("board", default_board);
      loader_path = installed_loader(board);
      struct stat st;
      if (::stat(loader_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        {
          err << "zqimage: no --loader given and no loader of board " << board << " installed at " << loader_path << "\n";
          return 1;
        }
    }
  Signing_key const key = { args.get("sign-key"), args.get("sign-cert"), args.get("sign-pass") };
  try
    {
      Manifest m = read_manifest(manifest_path);
      check_output(out_path, loader_path, m);
      refuse_signing_inputs(out_path, key);
      std::vector<Input_file> const files = open_modules(m);
      Bytes loader = read_file(loader_path, "loader");
      // the board: the loader's own, which --board may only repeat
      std::optional<std::string> const recorded = recorded_board(loader, loader_path);
      std::string const board = args.get("board", recorded.value_or(default_board));
      if (recorded && board != *recorded)
        throw Error(loader_path + ": the loader is built for board '" + *recorded + "', not '" + board
                    + "' (leave out --board to take the loader's)");
      // For a loader of this project's build (it records its board): loader options it does not
      // know, and the boot check (zqimage check, which runs this tree's loader code) of the
      // image on its board: a stop is a warning, with --strict a refusal before anything is
      // written.
      if (recorded)
        for (std::string const &w : loader_option_warnings(m.cmdline))
          err << "zqimage: warning: " << manifest_path << ": " << w << "\n";
      bool const strict = args.has("strict"),
                 checked = recorded && check_boards(board) && !args.has("no-check");
      // the machine of the check: refused as check refuses it, before anything is written
      Check_request machine;
      machine.image = out_path;
      machine.board = board;
      if (checked)
        {
          if (args.has("memory-map") && !shipped_memory_map(args.get("memory-map")))
            refuse_output_over(out_path, "memory map", args.get("memory-map"));
          read_machine_options(args, machine);
          std::string why;
          if (int const status = machine_fault(machine, why))
            {
              err << "zqimage: " << why << "\n";
              return status;
            }
        }
      auto check = [&](Check_image const &image) {
        Check_verdict const v = check_verdict(image, machine);
        if (!v.ran)
          err << "zqimage: warning: " << out_path << ": no boot check: " << v.error << "\n";
        else if (!v.boots && strict)
          {
            std::string why = out_path + ": a boot on " + board + " would stop: " + v.stop + " (nothing written)";
            for (std::string const &h : v.hints)
              why += "\nzqimage: " + out_path + ": " + h;
            throw Error(why);
          }
        else if (!v.boots)
          {
            err << "zqimage: warning: " << out_path << ": a boot on " << board << " would stop: " << v.stop << "\n";
            for (std::string const &h : v.hints)
              err << "zqimage: warning: " << out_path << ": " << h << "\n";
          }
      };
      Built_image built;
      if (args.has("sign-key") || (strict && checked))
        {
          // the signature covers the whole image, and --strict checks before writing: made in
          // memory
          Bytes image = build_image(loader, loader_path, m, read_modules(m), board, &built);
          if (args.has("sign-key"))
            image = sign_image(std::move(image), key);
          built.size = image.size();
          if (checked)
            check({ image });
          write_file_atomic(out_path, image);
        }
      else
        {
          write_file_atomic(out_path, [&](Output_file &o) {
            built = write_image(loader, loader_path, m, module_data_of(files), board, o);
          });
          if (checked)
            {
              Mapped_file const written(out_path, "image");
              check({ written.bytes(), written.fd() });
            }
        }
      if (args.has("quiet"))
        return 0;
      // what went in: one row per module, as list shows them, then the image
      if (!m.modules.empty())
        out << "idx kind           size md5                              name\n";
      for (size_t i = 0; i < m.modules.size(); ++i)
        {
          char head[64];
          std::snprintf(head, sizeof head, "%3zu %-8s %10zu ", i, kind_name(m.modules[i].kind).c_str(),
                        size_t(built.modules[i].size));
          out << head << built.modules[i].md5 << " " << escape(m.modules[i].name, false) << "\n";
        }
      out << out_path << ": " << m.modules.size() << " modules, " << built.size << " bytes\n";
      return 0;
    }
  catch (Error const &e)
    {
      err << "zqimage: " << e.what() << "\n";
      return 1;
    }
}

// The listing as JSON (docs/zqimage.md has the schema): what could not be read is null.
nlohmann::ordered_json list_json(std::string const &path, Byte_view file, Image_view const &v, bool check)
{
  using json = nlohmann::ordered_json;
  auto opt = [](auto const &o) { return o ? json(*o) : json(nullptr); };
  auto attrs = [](std::optional<std::vector<Attr>> const &a) {
    if (!a)
      return json(nullptr);
    json list = json::array();
    for (Attr const &x : *a)
      list.push_back({ { "key", x.key }, { "value", x.value } });
    return list;
  };
  Signature_view const sig = check_signature(file, std::nullopt);
  json j = { { "schema", "zqimage-list/1" },
             { "image", path },
             { "file_size", file.size() },
             { "signed", sig.present },
             { "signer", sig.signer.empty() ? json(nullptr) : json(sig.signer) },
             { "signers", sig.signers },
             { "payload", v.info && !v.bare_loader } };
  j["loader_command_line"] = opt(v.cmdline);
  j["image_attributes"] = attrs(v.image_attrs);
  j["module_count"] = v.num_mods;
  json mods = json::array();
  for (Module_view const &m : v.modules)
    {
      json jm = { { "index", m.index },
                  { "kind", kind_name(m.kind) },
                  { "kind_number", m.kind },
                  { "name", opt(m.name) },
                  { "command_line", opt(m.cmdline) },
                  { "attributes", m.attr_list ? attrs(m.attrs) : json::array() },
                  { "offset", m.start },
                  { "size", m.size },
                  { "md5_stored", opt(m.digest2) },
                  { "md5_computed", opt(m.data_md5) },
                  { "digest", check ? m.digest_state() : "-" } };
      mods.push_back(std::move(jm));
    }
  j["modules"] = std::move(mods);
  j["faults"] = v.read_faults;
  return j;
}

int cmd_sign(Args const &args, std::ostream &out, std::ostream &err)
{
  if (!args.has("key"))
    return usage(err, "sign needs --key");
  if (!args.has("cert"))
    return usage(err, "sign needs --cert");
  std::string const image_path = args.operands[0], out_path = args.get("output", image_path);
  Signing_key const key = { args.get("key"), args.get("cert"), args.get("pass") };
  try
    {
      refuse_signing_inputs(out_path, key);
      Bytes image = sign_image(read_file(image_path, "image"), key);
      write_file_atomic(out_path, image);
      out << out_path << ": signed, " << image.size() << " bytes\n";
      return 0;
    }
  catch (Error const &e)
    {
      err << "zqimage: " << image_path << ": " << e.what() << "\n";
      return 1;
    }
}

// "signed by SUBJECT", "unsigned", "unreadable" when the signer cannot be read, or for more
// signatures than one "N signatures, by 'A', 'B' (an image carries one)".
std::string signature_text(Signature_view const &s)
{
  if (!s.present)
    return "unsigned";
  if (s.signatures > 1)
    {
      std::string names;
      for (std::string const &n : s.signers)
        names += (names.empty() ? ", by '" : ", '") + n + "'";
      return std::to_string(s.signatures) + " signatures" + names + " (an image carries one)";
    }
  if (s.signer.empty())
    return "unreadable";
  return "signed by " + s.signer;
}

int cmd_list(Args const &args, std::ostream &out, std::ostream &err)
{
  std::string const &path = args.operands[0];
  std::optional<Mapped_file> mapped;
  try
    {
      mapped.emplace(path, "image");
    }
  catch (Error const &e)
    {
      err << "zqimage: " << e.what() << "\n";
      return 1;
    }
  Byte_view const file = mapped->bytes();
  // the modules' data are read only when their digests are to be checked
  bool const check = args.has("check");
  Image_view v = inspect_image(file, check ? Data_digests::computed : Data_digests::skipped);
  unsigned const bad = unsigned(std::count_if(v.modules.begin(), v.modules.end(),
                                              [](Module_view const &m) { return m.digest_state() == "BAD"; }));
  if (args.has("json"))
    out << list_json(path, file, v, check).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  else if (v.bare_loader)
    out << path << ": a loader without payload (its image info block was never filled): no loader command line, "
                   "no image attributes, no modules\n";
  else if (v.info)
    {
      out << "loader command line: " << (v.cmdline ? in_quotes(*v.cmdline) : "?") << "\n";
      out << "image attributes: " << (v.image_attrs ? attr_text(*v.image_attrs) : "?") << "\n";
      out << "signature: " << signature_text(check_signature(file, std::nullopt)) << "\n";
      out << "modules: " << v.num_mods << "\n";
      if (!v.modules.empty())
        out << "idx kind           size md5  name, command line, attributes\n";
      for (Module_view const &m : v.modules)
        {
          char head[64];
          std::snprintf(head, sizeof head, "%3u %-8s %10u %-4s ", m.index, kind_name(m.kind).c_str(), m.size,
                        check ? m.digest_state().c_str() : "-");
          out << head << (m.name ? escape(*m.name, false) : "?") << " "
              << (m.cmdline ? in_quotes(*m.cmdline) : "?");
          if (m.attr_list)
            out << " " << (m.attrs ? attr_text(*m.attrs) : "?");
          out << "\n";
        }
    }
  for (std::string const &f : v.read_faults)
    err << "zqimage: " << path << ": " << f << "\n";
  if (bad)
    err << "zqimage: " << path << ": " << bad << (bad == 1 ? " module whose data do" : " modules whose data do")
        << " not match the stored digest (BAD)\n";
  return v.read_faults.empty() && !bad ? 0 : 1;
}

int cmd_verify(Args const &args, std::ostream &out, std::ostream &err)
{
  std::string const &path = args.operands[0];
  std::optional<Mapped_file> mapped;
  try
    {
      mapped.emplace(path, "image");
    }
  catch (Error const &e)
    {
      err << "zqimage: " << e.what() << "\n";
      return 1;
    }
  Byte_view const file = mapped->bytes();
  std::optional<std::string> const cert = args.has("cert") ? std::optional(args.get("cert")) : std::nullopt;
  Signature_view const sig = check_signature(file, cert);
  Image_view v = inspect_image(file);
  std::vector<std::string> faults = sig.faults;
  faults.insert(faults.end(), v.faults.begin(), v.faults.end());
  for (std::string const &f : faults)
    out << path << ": " << f << "\n";
  if (!faults.empty())
    {
      out << path << ": " << faults.size() << (faults.size() == 1 ? " fault\n" : " faults\n");
      return 1;
    }
  if (sig.present)
    out << path << ": " << signature_text(sig) << ", Authenticode digest (SHA-256) " << sig.signed_digest
        << (cert ? ", chains to '" + *cert + "'" : std::string()) << "\n";
  out << path << ": ok, " << v.num_mods << " modules, all digests match\n";
  return 0;
}

// The longest file name that the folder `dir` (or, while it does not exist, its parent) takes.
size_t name_max_in(std::filesystem::path const &dir)
{
  std::filesystem::path const parent = dir.parent_path().empty() ? "." : dir.parent_path();
  for (std::filesystem::path const &p : { dir, parent })
    {
      long const n = ::pathconf(p.c_str(), _PC_NAME_MAX);
      if (n > 0)
        return size_t(n);
    }
  return 255;
}

// Writes files[i] with data[i] into the folder `dir` (made when missing), all or none: every
// name is checked first (none may be a folder or anything but a regular file, none the image
// `image`), then write_new_files writes them.
void write_all_into(std::filesystem::path const &dir, std::vector<std::string> const &files,
                    std::vector<Byte_view> const &data, std::string const &image)
{
  std::string const target = dir.string();
  for (std::string const &f : files)
    {
      std::string const p = (dir / f).string();
      refuse_output_over(p, "image", image);
      struct stat st;
      if (::lstat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw Error("cannot write '" + p + "': " + (S_ISDIR(st.st_mode) ? "a folder" : S_ISLNK(st.st_mode) ? "a symbolic link" : "a file that is not a regular one")
                    + " has its name (nothing written)");
    }
  write_new_files(target, files, data);
}

int cmd_extract(Args const &args, std::ostream &out, std::ostream &err)
{
  std::string const &path = args.operands[0], target = args.get("output");
  bool const all = args.has("all");
  unsigned const named = unsigned(args.operands.size() - 1) + args.has("index") + args.has("name");
  if (all && named)
    return usage(err, "extract --all takes no module");
  if (!all && named == 0)
    return usage(err, "extract needs a module (INDEX, NAME, --index N or --name NAME) or --all");
  if (named > 1)
    return usage(err, "extract takes one module (INDEX, NAME, --index N or --name NAME)");
  if (args.has("index") && args.get("index").find_first_not_of("0123456789") != std::string::npos)
    return usage(err, "--index takes a number, not '" + args.get("index") + "'");
  if (!args.has("output"))
    return usage(err, all ? "extract --all needs -o DIR" : "extract needs -o FILE");
  try
    {
      Bytes file = read_file(path, "image");
      Image_view v = inspect_image(file);
      if (v.bare_loader)
        throw Error(path + ": a loader without payload: no modules to extract");
      if (!all)
        {
          refuse_output_over(target, "image", path);
          Module_view const &m = args.has("index") ? select_module(v, args.get("index"), Module_by::index)
                                 : args.has("name")  ? select_module(v, args.get("name"), Module_by::name)
                                                     : select_module(v, args.operands[1]);
          Byte_view const data = module_data(file, m);
          write_file_atomic(target, [&](Output_file &o) { o.write_at(0, data.data(), data.size()); });
          if (!args.has("quiet"))
            out << target << ": module " << m.index << " '" << escape(*m.name, false) << "', " << data.size()
                << " bytes\n";
          return 0;
        }
      std::filesystem::path const dir(target);
      std::string const manifest = (dir / "manifest.txt").string();
      Extracted x = extract_all(v, manifest, name_max_in(dir));
      std::vector<Byte_view> data;
      for (Module_view const &m : v.modules)
        data.push_back(module_data(file, m));
      x.files.push_back("manifest.txt");
      data.push_back(Byte_view(reinterpret_cast<uint8_t const *>(x.manifest.data()), x.manifest.size()));
      write_all_into(dir, x.files, data, path);
      if (!args.has("quiet"))
        out << manifest << ": " << v.modules.size() << " modules\n";
      return 0;
    }
  catch (Error const &e)
    {
      err << "zqimage: " << e.what() << "\n";
      return 1;
    }
}

// The board an image names in its attribute zqi:PT, or the default.
std::string image_board(Image_view const &v)
{
  if (v.image_attrs)
    for (Attr const &a : *v.image_attrs)
      if (a.key == "zqi:PT")
        return a.value;
  return default_board;
}

int cmd_check(Args const &args, std::ostream &out, std::ostream &err)
{
  std::string const &path = args.operands[0];
  // mapped, not read: the check maps the file's pages into the board's RAM
  std::optional<Mapped_file> file;
  try
    {
      file.emplace(path, "image");
    }
  catch (Error const &e)
    {
      err << "zqimage: " << e.what() << "\n";
      return 1;
    }
  Check_request r;
  r.image = path;
  // (the board and the command line; the modules' data are the loader's to read)
  Image_view const view = inspect_image(file->bytes(), Data_digests::skipped);
  r.board = args.get("board", image_board(view));
  try
    {
      read_machine_options(args, r);
    }
  catch (Error const &e)
    {
      err << "zqimage: " << e.what() << "\n";
      return 1;
    }
  r.json = args.get("json");
  r.svg = args.get("svg");
  try
    {
      // the outputs overwrite neither an input nor each other
      for (auto const &[option, file] : { std::pair("--json", r.json), std::pair("--svg", r.svg) })
        if (!file.empty())
          {
            refuse_output_over(file, "image", path, option);
            if (args.has("memory-map"))
              refuse_output_over(file, "memory map", r.memory_map, option);
          }
      if (!r.json.empty() && (r.json == r.svg || same_file(r.json, r.svg)))
        throw Error("--json and --svg name one file '" + r.json + "': give two");
    }
  catch (Error const &e)
    {
      err << "zqimage: " << e.what() << "\n";
      return 1;
    }
  if (view.cmdline)
    for (std::string const &w : loader_option_warnings(*view.cmdline))
      err << "zqimage: warning: " << path << ": " << w << "\n";
  return run_check(r, { file->bytes(), file->fd() }, out, err);
}

std::vector<Command> const commands = {
  { "build", "build [--loader LOADER.efi] -o OUT.efi [--board NAME] [--ram SIZE] [--memory-map MAP] [--el 1|2] [--sign-key KEY.pem --sign-cert CERT.pem] [--strict] [-q] MANIFEST",
    "pack the modules of a manifest behind a copy of the loader",
    "Reads MANIFEST and the module files it names, appends them as the payload to a copy of\n"
    "the loader, fills the loader's image info block and grows its PE/COFF header so that the\n"
    "firmware loads the payload with the loader; with --sign-key and --sign-cert the image is\n"
    "then signed as by zqimage sign. OUT.efi is written atomically: it is either the complete\n"
    "new image or untouched. Prints one row per module (index, kind, size, MD5 digest, name),\n"
    "then the image's name, number of modules and size. With a loader that records its board\n"
    "(zynqmp, qemu_virt) the image is then checked as by zqimage check on the machine that\n"
    "--ram, --memory-map and --el give (as check takes them; by default check's): a boot that\n"
    "would stop is a warning naming the stop (the image is written all the same), with\n"
    "--strict a refusal; and loader options of the manifest's cmdline that the loader does not\n"
    "know, or reads otherwise than they are written, are warned about.\n",
    with_machine_options({ { "loader", 0, "LOADER.efi", "a file",
                             "the loader as its build made it (default: the board's installed\n"
                             "loader, PREFIX/share/zq-bootstrap/BOARD/bootstrap.efi, PREFIX the\n"
                             "folder above zqimage's)" },
      { "output", 'o', "OUT.efi", "a file", "the image to write" },
      { "board", 0, "NAME", "a name",
        "the board, in the image attribute zqi:PT (default: the one the loader\n"
        "records, which NAME must repeat; zynqmp for a loader without a record;\n"
        "without --loader zynqmp, and NAME picks the installed loader)" },
      { "sign-key", 0, "KEY.pem", "a file", "sign the image with this private key" },
      { "sign-cert", 0, "CERT.pem", "a file", "the key's certificate" },
      { "sign-pass", 0, "SOURCE", "a source", "the key's passphrase: pass:TEXT, env:VARIABLE or file:PATH" },
      { "strict", 0, nullptr, nullptr, "refuse an image whose boot check stops (write nothing)" },
      { "no-check", 0, nullptr, nullptr, "leave out the boot check" },
      { "quiet", 'q', nullptr, nullptr, "print nothing but faults" } }, 3),
    1, 1, "build needs a manifest", "more than one manifest", cmd_build },
  { "sign", "sign --key KEY.pem --cert CERT.pem [--pass SOURCE] [-o OUT.efi] IMAGE",
    "sign an image for Secure Boot (Authenticode, SHA-256)",
    "Appends an Authenticode signature of the whole image (PKCS#7 over its SHA-256 Authenticode\n"
    "digest, covering the loader, the directory and every module) as the PE certificate table,\n"
    "sets the header's certificate-table entry and checksum; an earlier signature is replaced.\n"
    "The output (IMAGE itself without -o) is written atomically. See signing.md of the\n"
    "documentation (share/doc/zq_bootstrap under the prefix).\n",
    { { "key", 0, "KEY.pem", "a file", "the private key (PEM), possibly encrypted" },
      { "cert", 0, "CERT.pem", "a file", "the key's certificate (PEM)" },
      { "pass", 0, "SOURCE", "a source", "the key's passphrase: pass:TEXT, env:VARIABLE or file:PATH" },
      { "output", 'o', "OUT.efi", "a file", "the signed image to write (default: IMAGE)" } },
    1, 1, "sign needs an image", "more than one image", cmd_sign },
  { "list", "list [--json] [--check] IMAGE", "show the loader command line, the image attributes and the modules",
    "Prints the loader's command line, the image attributes, whether the image is signed and by\n"
    "whom, and one row per module: index, kind, size, - (with --check: whether the stored MD5\n"
    "digest matches the data, ok, BAD, or ? when unreadable), name, command line and attributes.\n"
    "Without --check no module data are read. Exits with 1 when a part cannot be read or a\n"
    "digest is BAD.\n",
    { { "json", 0, nullptr, nullptr, "print the listing as one JSON object (schema zqimage-list/1)" },
      { "check", 0, nullptr, nullptr, "read the module data and check their digests (on all cores)" } }, 1, 1, "list needs one image", "list needs one image", cmd_list },
  { "verify", "verify [--cert CERT.pem] IMAGE", "check every structural rule, digest and signature of an image",
    "Checks the PE/COFF header, the info block, the placement of the payload, the directory, the\n"
    "attribute lists and every digest, and of a signed image the signature: the certificate\n"
    "table ends the file, the signed digest is the image's Authenticode digest, the signer's key\n"
    "made the signature, and with --cert the signer chains to that certificate. Prints each\n"
    "fault found (a signature's begin with \"signature:\") and exits with 0 only if there is none.\n",
    { { "cert", 0, "CERT.pem", "a file", "require a signature that chains to this certificate (PEM)" } },
    1, 1, "verify needs one image", "verify needs one image", cmd_verify },
  { "extract", "extract IMAGE (INDEX | NAME | --index N | --name NAME) -o FILE\nextract --all IMAGE -o DIR",
    "take a module out of an image, or all of them and a manifest that rebuilds it",
    "Writes the data of one module (by index or by name; a word of digits is an index, so a\n"
    "module whose name is all digits is named with --name) to FILE; with --all every module's\n"
    "data into DIR (made when missing), each file named after its module, and DIR/manifest.txt,\n"
    "from which zqimage build with the same loader makes the same image byte for byte, every\n"
    "file or none. Refuses modules whose data do not match their stored digest, (--all) what a\n"
    "manifest cannot say exactly, and an output that would overwrite the image.\n",
    { { "output", 'o', "PATH", "a path", "the file to write (a module) or the folder to fill (--all)" },
      { "index", 0, "N", "a number", "the module at index N" },
      { "name", 0, "NAME", "a name", "the module named NAME (a name of digits too)" },
      { "all", 'a', nullptr, nullptr, "every module and a manifest" },
      { "quiet", 'q', nullptr, nullptr, "print nothing but faults" } },
    1, 2, "extract needs an image", "extract takes an image and one module", cmd_extract },
  { "check", "check [--board NAME] [--ram SIZE] [--memory-map MAP] [--el 1|2] [--json FILE] [--svg FILE] IMAGE",
    "run the loader's own startup on the host: the console of a boot, before the boot",
    "Runs the loader's own startup code (its sources, built for this host) over host memory laid\n"
    "out as the board has it, with IMAGE where the firmware loads it, and prints the console the\n"
    "loader would print, line for line, up to \"  Starting kernel ...\" or up to its stop (the\n"
    "message, then the reboot prompt). zynqmp: RAM from address 0 (--ram, default 2048 MiB, what\n"
    "the board's RAM scan finds on QEMU's model), the image at 0x10000000. qemu_virt: the\n"
    "firmware's memory map (--memory-map: edk2, the default, or uboot, as those firmwares give it\n"
    "on QEMU's virt machine with 2 GiB, or a file; zqimage-check.md of the documentation has the\n"
    "format). Exits with 0 when the boot would reach the kernel, 1 when it would stop. Loader\n"
    "options that the loader does not know, or reads otherwise than they are written, are warned\n"
    "about.\n",
    with_machine_options({ { "board", 0, "NAME", "a name", check_board_help(default_board) },
                           { "json", 0, "FILE", "a file", "write the hand-off as JSON (schema zqimage-check/1)" },
                           { "svg", 0, "FILE", "a file", "draw the memory map of the hand-off (SVG)" } }, 1),
    1, 1, "check needs one image", "check needs one image", cmd_check },
};

char const exit_status_text[] = "Exit status: 0 success, 1 failure (an error, or faults found), 2 wrong usage.\n";

std::string tool_help()
{
  std::string text = "Usage: zqimage COMMAND [OPTION]... [ARGUMENT]...\n"
                     "Packs the loader and its boot modules into one bootable UEFI image, and inspects such\n"
                     "images.\n\nCommands:\n";
  size_t width = 0;
  for (Command const &c : commands)
    width = std::max(width, std::string(c.name).size());
  for (Command const &c : commands)
    text += "  " + std::string(c.name) + std::string(width + 2 - std::string(c.name).size(), ' ') + c.summary + "\n";
  text += "\nOptions:\n"
          "  -h, --help     show this help and exit (zqimage COMMAND --help: the command's own)\n"
          "  -V, --version  show the version and build and exit\n\n";
  return text + exit_status_text;
}

std::string command_help(Command const &c)
{
  std::vector<Option> options = c.options;
  options.push_back(help_option);
  std::string usage;
  for (std::string const &line : synopsis_lines(c))
    usage += (usage.empty() ? "Usage: zqimage " : "  or:  zqimage ") + line + "\n";
  return usage + c.description + "\nOptions:\n"
         + option_lines(options) + "\n" + exit_status_text;
}

}

std::string version_text()
{
  return std::string("zqimage (Zq Bootstrapper) ") + project_version + "\nbuild " + project_build + "\n";
}

int run(std::vector<std::string> const &words, std::ostream &out, std::ostream &err)
{
  if (words.empty())
    return usage(err, "no command");
  std::string const &first = words[0];
  if (first == "-h" || first == "--help" || first == "help")
    {
      if (first == "help" && words.size() > 1)
        return run({ words[1], "--help" }, out, err);
      out << tool_help();
      return 0;
    }
  if (first == "-V" || first == "--version")
    {
      out << version_text();
      return 0;
    }
  for (Command const &c : commands)
    {
      if (first != c.name)
        continue;
      std::vector<Option> options = c.options;
      options.push_back(help_option);
      Args args;
      std::string why;
      if (!parse_args(std::vector<std::string>(words.begin() + 1, words.end()), options, args, why))
        return usage(err, why);
      if (args.has("help"))
        {
          out << command_help(c);
          return 0;
        }
      if (args.operands.size() < c.min_operands)
        return usage(err, c.too_few);
      if (args.operands.size() > c.max_operands)
        return usage(err, c.too_many);
      return c.run(args, out, err);
    }
  if (first.size() > 1 && first[0] == '-')
    return usage(err, "unknown option '" + first + "'");
  return usage(err, "unknown command '" + first + "'");
}

}
