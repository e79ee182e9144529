#include "util.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zqimage {

Bytes read_file(std::string const &path, std::string const &what)
{
  auto fail = [&](std::string const &reason) -> Error {
    return Error("cannot read " + what + " '" + path + "': " + reason);
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw fail(std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0)
    {
      int e = errno;
      ::close(fd);
      throw fail(std::strerror(e));
    }
  if (!S_ISREG(st.st_mode))
    {
      ::close(fd);
      throw fail("not a regular file");
    }
  Bytes data;
  uint8_t buf[65536];
  for (;;)
    {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        {
          int e = errno;
          ::close(fd);
          throw fail(std::strerror(e));
        }
      if (n == 0)
        break;
      data.insert(data.end(), buf, buf + n);
    }
  ::close(fd);
  return data;
}

void write_file_atomic(std::string const &path, Bytes const &data)
{
  std::filesystem::path target(path);
  std::filesystem::path folder = target.parent_path();
  std::string tmpl = (folder / ("." + target.filename().string() + ".tmp.XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0)
    throw Error("cannot write '" + path + "': " + std::strerror(errno));
  auto fail = [&](int e) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return Error("cannot write '" + path + "': " + std::strerror(e));
  };
  // mkstemp creates the file for its owner only; give it the mode a new file would get.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0)
    throw fail(errno);
  size_t done = 0;
  while (done < data.size())
    {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        throw fail(errno);
      done += size_t(n);
    }
  if (::fsync(fd) != 0)
    throw fail(errno);
  if (::close(fd) != 0)
    {
      int e = errno;
      ::unlink(tmpl.c_str());
      throw Error("cannot write '" + path + "': " + std::strerror(e));
    }
  if (::rename(tmpl.c_str(), path.c_str()) != 0)
    {
      int e = errno;
      ::unlink(tmpl.c_str());
      throw Error("cannot write '" + path + "': " + std::strerror(e));
    }
}

}
