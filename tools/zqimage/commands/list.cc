// zqimage list: the image's command line, attributes, signature and modules, as a table or
// JSON.

#include "command.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "files.h"
#include "inspect.h"
#include "sign.h"

#include <nlohmann/json.hpp>

namespace zqimage::cli {

namespace {

// The listing as JSON (docs/zqimage.md has the schema): what could not be read is null.
nlohmann::ordered_json list_json(std::string const &path, Byte_view file, Image_view const &v, bool check)
{
  using json = nlohmann::ordered_json;
  // Turns an empty optional into null, which keeps an unreadable string apart from one that was
  // read and is empty.
  auto opt = [](auto const &o) { return o ? json(*o) : json(nullptr); };
  // Null stands for a list that could not be read, [] for one that was read and holds nothing.
  auto attrs = [](std::optional<std::vector<Attr>> const &a) {
    if (!a)
      return json(nullptr);
    json list = json::array();
    for (Attr const &x : *a)
      list.push_back({ { "key", x.key }, { "value", x.value } });
    return list;
  };
  Signature_view const sig = check_signature(file, std::nullopt);
  // ordered_json keeps the keys in the order they are added here, where the plain json type would
  // sort them by name.
  json j = { { "schema", "zqimage-list/1" },
             { "image", path },
             { "file_size", file.size() },
             { "signed", sig.present },
             { "signer", sig.signer.empty() ? json(nullptr) : json(sig.signer) },
             { "signers", sig.signers },
             { "payload", v.info && !v.bare_loader } };
  j["loader_command_line"] = opt(v.cmdline);
  j["image_attributes"] = attrs(v.image_attrs);
  // Taken from num_mods and not from the length of the array below, so the two are separate facts
  // for a reader of the listing.
  j["module_count"] = v.num_mods;
  json mods = json::array();
  for (Module_view const &m : v.modules)
    {
      // The attributes have three outcomes: a module without a list gives [], a list that was read
      // gives its entries, and a list that could not be read gives null. The digest is "-" when no
      // check was asked for, the same mark the table uses.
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


// Inspects the image once and prints that one result as JSON or as a table. Faults and bad digests
// go to err in both forms, so that out holds nothing but the JSON object under --json.
int cmd_list(Args const &args, std::ostream &out, std::ostream &err)
{
  std::string const &path = args.operands[0];
  std::optional<Mapped_file> mapped;
  if (!map_image(mapped, path, err))
    return 1;
  Byte_view const file = mapped->bytes();
  // the modules' data are read only when their digests are to be checked
  bool const check = args.has("check");
  Image_view v = inspect_image(file, check ? Data_digests::computed : Data_digests::skipped);
  // Only "BAD" counts; a digest that shows as "?" does not enter this number.
  unsigned const bad = unsigned(std::count_if(v.modules.begin(), v.modules.end(),
                                              [](Module_view const &m) { return m.digest_state() == "BAD"; }));
  // By default dump throws on a string that is not valid UTF-8, and names and command lines come
  // from the image as raw bytes; with `replace` such bytes become U+FFFD and the listing still
  // appears.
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
          // Only the fixed-width columns go through the buffer, and snprintf cuts at its size. The
          // name and command line have no such bound and are streamed behind it.
          std::snprintf(head, sizeof head, "%3u %-8s %10u %-4s ", m.index, kind_name(m.kind).c_str(), m.size,
                        check ? m.digest_state().c_str() : "-");
          out << head << (m.name ? escape(*m.name, false) : "?") << " "
              << (m.cmdline ? in_quotes(*m.cmdline) : "?");
          // A module without an attribute list ends its row here, while "?" marks a list that is
          // there but could not be read.
          if (m.attr_list)
            out << " " << (m.attrs ? attr_text(*m.attrs) : "?");
          out << "\n";
        }
    }
  // Also reached when neither the info block nor a bare loader was found; the table then prints
  // nothing, and these lines are the only output.
  for (std::string const &f : v.read_faults)
    err << "zqimage: " << path << ": " << f << "\n";
  if (bad)
    err << "zqimage: " << path << ": " << bad << (bad == 1 ? " module whose data do" : " modules whose data do")
        << " not match the stored digest (BAD)\n";
  // The condition is the whole `empty() && !bad`: either a fault or a single BAD digest gives 1,
  // after everything readable has been printed.
  return v.read_faults.empty() && !bad ? 0 : 1;
}

}

// The command takes no --quiet, and --check alone decides whether module data are read, with
// --json as well as with the table.
Command list_command()
{
  return { "list", "list [--json] [--check] IMAGE", "show the loader command line, the image attributes and the modules",
    "Prints the loader's command line, the image attributes, whether the image is signed and by\n"
    "whom, and one row per module: index, kind, size, - (with --check: whether the stored MD5\n"
    "digest matches the data, ok, BAD, or ? when unreadable), name, command line and attributes.\n"
    "Without --check no module data are read. Exits with 1 when a part cannot be read or a\n"
    "digest is BAD.\n",
    { { "json", 0, nullptr, nullptr, "print the listing as one JSON object (schema zqimage-list/1)" },
      { "check", 0, nullptr, nullptr, "read the module data and check their digests (on all cores)" } }, 1, 1, "list needs one image", "list needs one image", cmd_list };
}

}
