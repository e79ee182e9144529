#pragma once
// The command line of zqimage: the command table and its dispatch (the commands in commands/).

#include <iosfwd>
#include <string>
#include <vector>

namespace zqimage {

// Runs one command; `args` are the words behind the program name. Returns the exit status:
// 0 success, 1 failure (an error, or faults found), 2 wrong usage.
int run(std::vector<std::string> const &args, std::ostream &out, std::ostream &err);

}
