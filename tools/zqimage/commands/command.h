#pragma once
// The tool's commands: what each one is (its entry of the command table, cli.cc) and the pieces
// they share. One file per command in this folder defines its entry function; help.cc writes the
// usage lines and help texts from the table.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "attrs.h"

namespace zqimage {

class Mapped_file;
struct Check_request;
struct Signature_view;
struct Signing_key;

namespace cli {

// One command of the tool. To add one: write its file here with its cmd_ function
// (`args.operands` holds between `min_operands` and `max_operands` words when it runs) and
// its entry function, and add that to the table in cli.cc.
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

// The entries of the table, in the order of zqimage --help.
Command build_command();
Command sign_command();
Command list_command();
Command verify_command();
Command extract_command();
Command check_command();
Command pcr_command();

// The command table (cli.cc).
std::vector<Command> const &commands();

// help.cc: "-h, --help", which every command takes; the usage lines of all commands behind
// "zqimage: WHY" on err, returning 2 (wrong usage); the tool's help and a command's.
extern Option const help_option;
int usage(std::ostream &err, std::string const &why);
std::string tool_help();
std::string command_help(Command const &c);

// text.cc: bytes as printable text (control bytes, bytes from 0x7f on and, when `in_quotes`,
// '"' and '\\', otherwise blanks, '\\' and '=', as escapes); a string in quotes; an attribute
// list as KEY="VALUE" words; "signed by SUBJECT", "unsigned", "unreadable" or for more than one
// signature "N signatures, by 'A', 'B' (an image carries one)".
std::string escape(std::string const &s, bool in_quotes);
std::string in_quotes(std::string const &s);
std::string attr_text(std::vector<Attr> const &attrs);
std::string signature_text(Signature_view const &s);

// machine.cc: a command's options with the machine's (--ram, --memory-map, --el) behind the
// first `at` of them; r's machine filled from args (throws Error when a map file cannot be
// read).
std::vector<Option> with_machine_options(std::vector<Option> options, size_t at);
void read_machine_options(Args const &args, Check_request &r);

// image_file.cc: maps the image at path into `file` (list, verify and check read it so); false
// when it cannot be read, after saying why on err.
bool map_image(std::optional<Mapped_file> &file, std::string const &path, std::ostream &err);

// sign.cc: refuses an output that is one of the signing key's files (build and sign).
void refuse_signing_inputs(std::string const &out, Signing_key const &key);

}

}
