#include "util.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace zqimage {

Bytes read_file(std::string const &path, std::string const &what,
                std::function<void(uint64_t)> const &check_size)
{
  auto fail = [&](std::string const &reason) -> Error {
    return Error("cannot read " + what + " '" + path + "': " + reason);
  };
  // Only a regular file is read; the type is known before anything is opened, and the open
  // does not wait (a FIFO or a device would block an open or a read without end).
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    throw fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    throw fail("not a regular file");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    throw fail(std::strerror(errno));
  auto fail_closed = [&](std::string const &reason) {
    ::close(fd);
    return fail(reason);
  };
  if (::fstat(fd, &st) != 0)
    throw fail_closed(std::strerror(errno));
  if (!S_ISREG(st.st_mode))   // replaced between the two looks
    throw fail_closed("not a regular file");
  if (check_size)
    {
      try
        {
          check_size(uint64_t(st.st_size));
        }
      catch (...)
        {
          ::close(fd);
          throw;
        }
    }
  Bytes data;
  try
    {
      data.reserve(size_t(st.st_size));
      uint8_t buf[65536];
      for (;;)
        {
          ssize_t n = ::read(fd, buf, sizeof buf);
          if (n < 0 && errno == EINTR)
            continue;
          if (n < 0)
            throw fail_closed(std::strerror(errno));
          if (n == 0)
            break;
          data.insert(data.end(), buf, buf + n);
        }
    }
  catch (std::bad_alloc const &)
    {
      throw fail_closed("out of memory for its " + std::to_string(st.st_size) + " bytes");
    }
  ::close(fd);
  return data;
}

namespace {

// The temporary name of the fallback path, for the signal handler (which may only unlink).
char pending_tmp[4096];
volatile sig_atomic_t pending = 0;
int const cleanup_signals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE };

extern "C" void remove_pending_and_die(int sig)
{
  if (pending)
    ::unlink(pending_tmp);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// While alive: a file-size limit makes write() fail with EFBIG instead of killing the tool
// (SIGXFSZ ignored), and with `cleanup` the signals that end the tool remove the temporary
// file first. Restores the old dispositions on destruction.
class Write_guard
{
public:
  explicit Write_guard(bool cleanup)
  {
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ign, &old_xfsz);
    if (!cleanup)
      return;
    struct sigaction act = {};
    act.sa_handler = remove_pending_and_die;
    sigfillset(&act.sa_mask);
    for (size_t i = 0; i < std::size(cleanup_signals); ++i)
      ::sigaction(cleanup_signals[i], &act, &old[i]);
    installed = true;
  }
  ~Write_guard()
  {
    ::sigaction(SIGXFSZ, &old_xfsz, nullptr);
    if (installed)
      for (size_t i = 0; i < std::size(cleanup_signals); ++i)
        ::sigaction(cleanup_signals[i], &old[i], nullptr);
  }
  Write_guard(Write_guard const &) = delete;
  Write_guard &operator=(Write_guard const &) = delete;

private:
  struct sigaction old_xfsz;
  struct sigaction old[std::size(cleanup_signals)];
  bool installed = false;
};

// Blocks the signals that end the tool while alive (the short step from a complete unnamed
// file to the finished output: a named temporary exists only inside it).
class Signal_block
{
public:
  Signal_block()
  {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &old);
  }
  ~Signal_block() { ::sigprocmask(SIG_SETMASK, &old, nullptr); }

private:
  sigset_t old;
};

int write_all(int fd, Bytes const &data)
{
  size_t done = 0;
  while (done < data.size())
    {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return errno;
      done += size_t(n);
    }
  return ::fsync(fd) != 0 ? errno : 0;
}

Error write_error(std::string const &path, int e)
{
  return Error("cannot write '" + path + "': " + std::strerror(e));
}

// O_TMPFILE: the data go into a file without a name, which nothing can leave behind (not
// even SIGKILL); once complete it gets a temporary name and is renamed over `path`. False
// when the file system cannot make such files (nothing done then).
bool write_unnamed(std::string const &path, std::string const &folder, Bytes const &data)
{
#ifdef O_TMPFILE
  // The mode a new file would get (open applies the umask).
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0)
    {
      if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOSYS)
        return false;
      throw write_error(path, errno);
    }
  Write_guard guard(false);
  if (int e = write_all(fd, data))
    {
      ::close(fd);
      throw write_error(path, e);
    }
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  Signal_block block;
  for (unsigned attempt = 0;; ++attempt)
    {
      std::string tmp = std::filesystem::path(path).parent_path()
                        / ("." + std::filesystem::path(path).filename().string() + ".tmp."
                           + std::to_string(::getpid()) + "." + std::to_string(attempt));
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0)
        {
          int e = errno;
          if (e == EEXIST && attempt < 100)
            continue;
          ::close(fd);
          if (e == ENOENT && attempt == 0 && ::access("/proc/self/fd", F_OK) != 0)
            return false;   // no /proc: the named path below
          throw write_error(path, e);
        }
      ::close(fd);
      if (::rename(tmp.c_str(), path.c_str()) != 0)
        {
          int e = errno;
          ::unlink(tmp.c_str());
          throw write_error(path, e);
        }
      return true;
    }
#else
  (void)path, (void)folder, (void)data;
  return false;
#endif
}

// The named path: a temporary file beside the target, removed on every failure and by the
// signals that end the tool, renamed over the target when complete.
void write_named(std::string const &path, std::string const &folder, Bytes const &data)
{
  std::string tmpl = (std::filesystem::path(folder)
                      / ("." + std::filesystem::path(path).filename().string() + ".tmp.XXXXXX"))
                       .string();
  if (tmpl.size() >= sizeof pending_tmp)
    throw Error("cannot write '" + path + "': path too long");
  Write_guard guard(true);
  int fd;
  {
    Signal_block block;
    fd = ::mkstemp(tmpl.data());
    if (fd < 0)
      throw write_error(path, errno);
    std::memcpy(pending_tmp, tmpl.c_str(), tmpl.size() + 1);
    pending = 1;
  }
  auto fail = [&](int e) {
    Signal_block block;
    ::close(fd);
    ::unlink(tmpl.c_str());
    pending = 0;
    return write_error(path, e);
  };
  // mkstemp creates the file for its owner only; give it the mode a new file would get.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0)
    throw fail(errno);
  if (int e = write_all(fd, data))
    throw fail(e);
  if (::close(fd) != 0)
    {
      fd = -1;
      throw fail(errno);
    }
  Signal_block block;
  if (::rename(tmpl.c_str(), path.c_str()) != 0)
    {
      int e = errno;
      ::unlink(tmpl.c_str());
      pending = 0;
      throw write_error(path, e);
    }
  pending = 0;
}

} // namespace

void write_file_atomic(std::string const &path, Bytes const &data, Atomic_write how)
{
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::string dir = folder.empty() ? "." : folder.string();
  if (how == Atomic_write::any && write_unnamed(path, dir, data))
    return;
  write_named(path, dir, data);
}

bool same_file(std::string const &a, std::string const &b)
{
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
         && sa.st_ino == sb.st_ino;
}

}
