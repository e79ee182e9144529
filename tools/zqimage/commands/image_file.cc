// The image that list, verify and check read: mapped, not read whole.

#include "command.h"

#include <ostream>

#include "files.h"

namespace zqimage::cli {

bool map_image(std::optional<Mapped_file> &file, std::string const &path, std::ostream &err)
{
  try
    {
      file.emplace(path, "image");
      return true;
    }
  catch (Error const &e)
    {
      err << "zqimage: " << e.what() << "\n";
      return false;
    }
}

}
