#include "files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zqimage {

namespace {

// Opens `path` for reading when it is a regular file: the type is known before anything is
// opened, and the open does not wait (a FIFO or a device would block an open or a read
// without end). Sets `size`; returns the descriptor; throws fail(REASON).
template <typename Fail>
int open_regular(std::string const &path, uint64_t &size, Fail fail)
{
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    throw fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    throw fail("not a regular file");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    throw fail(std::strerror(errno));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))   // (replaced between the two looks)
    {
      int e = errno;
      ::close(fd);
      throw fail(S_ISREG(st.st_mode) ? std::strerror(e) : "not a regular file");
    }
  size = uint64_t(st.st_size);
  return fd;
}

// The mapped files alive, for for_each_piece.
std::vector<Byte_view> live_mappings;

} // namespace

Error Input_file::fail(std::string const &reason) const
{
  return Error("cannot read " + _what + " '" + _path + "': " + reason);
}

Input_file::Input_file(std::string const &path, std::string const &what) : _path(path), _what(what)
{
  _fd = open_regular(path, _size, [&](std::string const &reason) { return fail(reason); });
}

Input_file::Input_file(Input_file &&other) noexcept
  : _path(std::move(other._path)), _what(std::move(other._what)), _fd(other._fd), _size(other._size)
{
  other._fd = -1;
}

Input_file::~Input_file()
{
  if (_fd >= 0)
    ::close(_fd);
}

void Input_file::read_pieces(std::function<void(uint8_t const *, size_t)> const &fn) const
{
  std::vector<uint8_t> buf(std::min<uint64_t>(piece_size, std::max<uint64_t>(_size, 1)));
  uint64_t done = 0;
  for (;;)
    {
      ssize_t n = ::pread(_fd, buf.data(), buf.size(), off_t(done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        throw fail(std::strerror(errno));
      if (n == 0)
        break;
      if (done + uint64_t(n) > _size)
        {
          done += uint64_t(n);
          break;
        }
      fn(buf.data(), size_t(n));
      done += uint64_t(n);
    }
  if (done != _size)
    throw fail("its size changed while it was read (" + std::to_string(_size) + " bytes before, "
               + std::to_string(done) + (done > _size ? " or more" : "") + " now)");
}

Mapped_file::Mapped_file(std::string const &path, std::string const &what)
  : _data(nullptr), _size(0), _fd(-1)
{
  auto fail = [&](std::string const &reason) {
    return Error("cannot read " + what + " '" + path + "': " + reason);
  };
  uint64_t size;
  int fd = open_regular(path, size, fail);
  if (size > SIZE_MAX)
    {
      ::close(fd);
      throw fail("too large to map");
    }
  if (size)
    {
      void *p = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
      int e = errno;
      if (p == MAP_FAILED)
        {
          ::close(fd);
          throw fail(std::strerror(e));
        }
      _fd = fd;
      _data = static_cast<uint8_t const *>(p);
      _size = size_t(size);
      ::madvise(p, _size, MADV_SEQUENTIAL);
      live_mappings.push_back(bytes());
    }
  else
    ::close(fd);
}

Mapped_file::~Mapped_file()
{
  if (_fd >= 0)
    ::close(_fd);
  if (!_data)
    return;
  std::erase_if(live_mappings, [&](Byte_view v) { return v.data() == _data; });
  ::munmap(const_cast<uint8_t *>(_data), _size);
}

void for_each_piece(Byte_view range, std::function<void(uint8_t const *, size_t)> const &fn)
{
  auto const in_mapping = [&](uint8_t const *p) {
    return std::any_of(live_mappings.begin(), live_mappings.end(), [&](Byte_view m) {
      return p >= m.data() && range.data() + range.size() <= m.data() + m.size();
    });
  };
  bool const mapped = !range.empty() && in_mapping(range.data());
  uintptr_t const page = uintptr_t(::sysconf(_SC_PAGESIZE));
  for (size_t done = 0; done < range.size();)
    {
      size_t const n = std::min(piece_size, range.size() - done);
      uint8_t const *p = range.data() + done;
      fn(p, n);
      if (mapped)
        {
          // the piece's whole pages (a page shared with the next piece stays)
          uintptr_t b = (uintptr_t(p) + page - 1) & ~(page - 1), e = (uintptr_t(p) + n) & ~(page - 1);
          if (b < e)
            ::madvise(reinterpret_cast<void *>(b), e - b, MADV_DONTNEED);
        }
      done += n;
    }
}

Bytes read_file(std::string const &path, std::string const &what,
                std::function<void(uint64_t)> const &check_size)
{
  Input_file f(path, what);
  if (check_size)
    check_size(f.size());
  Bytes data;
  try
    {
      data.reserve(size_t(f.size()));
      f.read_pieces([&](uint8_t const *p, size_t n) { data.insert(data.end(), p, p + n); });
    }
  catch (std::bad_alloc const &)
    {
      throw Error("cannot read " + what + " '" + path + "': out of memory for its "
                  + std::to_string(f.size()) + " bytes");
    }
  return data;
}

namespace {

// What the signal handler removes (it may only unlink and rmdir): with pending == 1 the
// temporary file pending_tmp of the fallback path; with pending == 2 the folder pending_tmp of
// write_new_files, the files named in pending_names (NUL-separated, pending_names_size bytes)
// in it first, then the folder pending_made when it was made for them.
char pending_tmp[4096];
char pending_made[4096];
char pending_names[64 << 10];
volatile sig_atomic_t pending = 0;
volatile size_t pending_names_size = 0;
int const cleanup_signals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE };

extern "C" void remove_pending_and_die(int sig)
{
  if (pending == 1)
    ::unlink(pending_tmp);
  if (pending == 2)
    {
      int const dir = ::open(pending_tmp, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      for (size_t at = 0; dir >= 0 && at < pending_names_size; at += std::strlen(pending_names + at) + 1)
        ::unlinkat(dir, pending_names + at, 0);
      if (dir >= 0)
        ::close(dir);
      ::rmdir(pending_tmp);
      if (pending_made[0])
        ::rmdir(pending_made);
    }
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

Error write_error(std::string const &path, int e)
{
  return Error("cannot write '" + path + "': " + std::strerror(e));
}

// The producer's file: positioned writes to the descriptor.
class Fd_output : public Output_file
{
public:
  Fd_output(int fd, std::string const &path) : _fd(fd), _path(path) {}
  void write_at(uint64_t offset, uint8_t const *data, size_t size) override
  {
#ifdef SYNC_FILE_RANGE_WRITE
    uint64_t const from = offset, len = size;
#endif
    while (size)
      {
        ssize_t n = ::pwrite(_fd, data, size, off_t(offset));
        if (n < 0 && errno == EINTR)
          continue;
        if (n < 0)
          throw write_error(_path, errno);
        data += n;
        size -= size_t(n);
        offset += uint64_t(n);
      }
#ifdef SYNC_FILE_RANGE_WRITE
    // the disk's writeback of what was written starts now, behind the writes, so that the
    // final sync has little left (where the file has no such thing, the sync does it all)
    ::sync_file_range(_fd, off_t(from), off_t(len), SYNC_FILE_RANGE_WRITE);
#endif
  }

private:
  int _fd;
  std::string const &_path;
};

// Runs the producer on fd and syncs the file; throws its Error or write_error.
void produce_into(int fd, std::string const &path, std::function<void(Output_file &)> const &produce)
{
  Fd_output out(fd, path);
  produce(out);
  if (::fsync(fd) != 0)
    throw write_error(path, errno);
}

// O_TMPFILE: the data go into a file without a name, which nothing can leave behind (not
// even SIGKILL); once complete it gets a temporary name and is renamed to `dest` (`path` in
// messages). False when the file system cannot make such files (nothing done then).
bool write_unnamed(std::string const &dest, std::string const &folder, std::string const &path,
                   std::function<void(Output_file &)> const &produce)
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
  try
    {
      produce_into(fd, path, produce);
    }
  catch (...)
    {
      ::close(fd);
      throw;
    }
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  Signal_block block;
  for (unsigned attempt = 0;; ++attempt)
    {
      // a short name, so that an output name of any length that the folder takes works
      std::string tmp = (std::filesystem::path(folder)
                         / (".zqimage." + std::to_string(::getpid()) + "." + std::to_string(attempt)))
                          .string();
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
      if (::rename(tmp.c_str(), dest.c_str()) != 0)
        {
          int e = errno;
          ::unlink(tmp.c_str());
          throw write_error(path, e);
        }
      return true;
    }
#else
  (void)dest, (void)path, (void)folder, (void)produce;
  return false;
#endif
}

// The named path: a temporary file beside `dest`, removed on every failure and by the signals
// that end the tool, renamed over `dest` when complete (`path` in messages).
void write_named(std::string const &dest, std::string const &folder, std::string const &path,
                 std::function<void(Output_file &)> const &produce)
{
  std::string tmpl = (std::filesystem::path(folder) / ".zqimage.XXXXXX").string();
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
  try
    {
      produce_into(fd, path, produce);
    }
  catch (...)
    {
      Signal_block block;
      ::close(fd);
      ::unlink(tmpl.c_str());
      pending = 0;
      throw;
    }
  if (::close(fd) != 0)
    {
      fd = -1;
      throw fail(errno);
    }
  Signal_block block;
  if (::rename(tmpl.c_str(), dest.c_str()) != 0)
    {
      int e = errno;
      ::unlink(tmpl.c_str());
      pending = 0;
      throw write_error(path, e);
    }
  pending = 0;
}

// A scratch file without a name in the temporary folder (for outputs that are written in place):
// O_TMPFILE, or a file that mkstemp makes and that is unlinked at once.
int scratch_file(std::string const &path)
{
  std::string const tmp = std::filesystem::temp_directory_path().string();
  auto fail = [&](int e) {
    return Error("cannot write '" + path + "': no scratch file in '" + tmp + "': " + std::strerror(e));
  };
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(tmp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0)
    return fd;
#endif
  std::string tmpl = tmp + "/zqimage.XXXXXX";
  Signal_block block;
  fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0)
    throw fail(errno);
  ::unlink(tmpl.c_str());
  return fd;
}

// An existing file that is not a regular one (a FIFO, a device, a socket): written in place,
// from its start and in order, never replaced. The producer, which may write anywhere in any
// order, fills a scratch file first; its bytes then go to the file piece by piece.
void write_in_place(std::string const &path, std::function<void(Output_file &)> const &produce)
{
  int const scratch = scratch_file(path);
  struct Closer
  {
    int fd;
    ~Closer() { if (fd >= 0) ::close(fd); }
  } scratch_closer{ scratch }, out_closer{ -1 };
  Write_guard guard(false);
  {
    Fd_output out(scratch, path);
    produce(out);
  }
  // (an open of a FIFO waits for its reader, as a shell's redirection does)
  int const fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    throw write_error(path, errno);
  out_closer.fd = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0)
    throw write_error(path, errno);
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
    throw Error("cannot write '" + path + "': it was replaced while it was opened");
  std::vector<uint8_t> buf(piece_size);
  for (off_t at = 0;;)
    {
      ssize_t n = ::pread(scratch, buf.data(), buf.size(), at);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        throw Error("cannot write '" + path + "': its scratch file: " + std::strerror(errno));
      if (n == 0)
        break;
      for (ssize_t done = 0; done < n;)
        {
          ssize_t w = ::write(fd, buf.data() + done, size_t(n - done));
          if (w < 0 && errno == EINTR)
            continue;
          if (w < 0)
            throw write_error(path, errno);
          if (w == 0)
            throw write_error(path, ENOSPC);
          done += w;
        }
      at += n;
    }
  if (S_ISBLK(st.st_mode) && ::fsync(fd) != 0)
    throw write_error(path, errno);
  out_closer.fd = -1;
  if (::close(fd) != 0)
    throw write_error(path, errno);
}

} // namespace

void write_file_atomic(std::string const &path, std::function<void(Output_file &)> const &produce,
                       Atomic_write how)
{
  // What `path` names: nothing (a new file), a regular file (replaced), a symbolic link (followed:
  // what it names is written, the link stays), a folder (refused), or anything else (written in
  // place).
  std::string target = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0)
    {
      bool const link = S_ISLNK(st.st_mode);
      if (link && ::stat(path.c_str(), &st) != 0)
        {
          int const e = errno;
          if (e == ENOENT)
            throw Error("cannot write '" + path + "': a symbolic link to a file that does not exist");
          throw write_error(path, e);
        }
      if (S_ISDIR(st.st_mode))
        throw Error("cannot write '" + path + "': it is a folder");
      if (!S_ISREG(st.st_mode))
        return write_in_place(path, produce);
      if (link)
        {
          char *const real = ::realpath(path.c_str(), nullptr);
          if (!real)
            throw write_error(path, errno);
          target = real;
          std::free(real);
        }
    }
  else if (errno != ENOENT)
    throw write_error(path, errno);
  std::filesystem::path folder = std::filesystem::path(target).parent_path();
  std::string dir = folder.empty() ? "." : folder.string();
  if (how == Atomic_write::any && write_unnamed(target, dir, path, produce))
    return;
  write_named(target, dir, path, produce);
}

void write_file_atomic(std::string const &path, Bytes const &data, Atomic_write how)
{
  write_file_atomic(
    path, [&](Output_file &out) { out.write_at(0, data.data(), data.size()); }, how);
}

bool write_new_file(std::string const &file, Byte_view data, std::string const &path)
{
  int const fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST)
    return false;
  if (fd < 0)
    throw write_error(path, errno);
  Write_guard guard(false);
  try
    {
      produce_into(fd, path, [&](Output_file &out) {
        uint64_t at = 0;
        for_each_piece(data, [&](uint8_t const *p, size_t n) {
          out.write_at(at, p, n);
          at += n;
        });
      });
    }
  catch (...)
    {
      ::close(fd);
      throw;
    }
  if (::close(fd) != 0)
    throw write_error(path, errno);
  return true;
}

void write_new_files(std::string const &dir, std::vector<std::string> const &names,
                     std::vector<Byte_view> const &data)
{
  std::filesystem::path const folder(dir);
  std::error_code ec;
  bool const made = std::filesystem::create_directory(folder, ec);
  if (ec)
    throw Error("cannot make folder '" + dir + "': " + ec.message());
  std::string work = (folder / ".zqimage.XXXXXX").string();
  size_t names_size = 0;
  for (std::string const &n : names)
    names_size += n.size() + 1;
  Write_guard guard(true);
  {
    Signal_block block;
    if (work.size() >= sizeof pending_tmp || dir.size() >= sizeof pending_made || names_size > sizeof pending_names
        || !::mkdtemp(work.data()))
      {
        int const e = work.size() >= sizeof pending_tmp || dir.size() >= sizeof pending_made ? ENAMETOOLONG
                      : names_size > sizeof pending_names ? E2BIG : errno;
        if (made)
          std::filesystem::remove(folder, ec);
        throw Error("cannot write into '" + dir + "': " + std::strerror(e));
      }
    std::memcpy(pending_tmp, work.c_str(), work.size() + 1);
    std::memcpy(pending_made, made ? dir.c_str() : "", made ? dir.size() + 1 : 1);
    size_t at = 0;
    for (std::string const &n : names)
      {
        std::memcpy(pending_names + at, n.c_str(), n.size() + 1);
        at += n.size() + 1;
      }
    pending_names_size = at;
    pending = 2;
  }
  std::vector<std::string> moved;
  auto undo = [&] {
    Signal_block block;
    for (std::string const &n : names)
      ::unlink((work + "/" + n).c_str());
    ::rmdir(work.c_str());
    for (std::string const &p : moved)
      ::unlink(p.c_str());
    if (made)
      ::rmdir(dir.c_str());
    pending = 0;
  };
  try
    {
      for (size_t i = 0; i < names.size(); ++i)
        if (!write_new_file(work + "/" + names[i], data[i], (folder / names[i]).string()))
          throw Error("cannot write '" + (folder / names[i]).string() + "': the file system takes '" + names[i]
                      + "' for another file's name (nothing written)");
      // all complete: into place, the signals held off for these few renames
      Signal_block block;
      for (std::string const &n : names)
        {
          std::string const p = (folder / n).string();
          if (::rename((work + "/" + n).c_str(), p.c_str()) != 0)
            throw write_error(p, errno);
          moved.push_back(p);
        }
      ::rmdir(work.c_str());
      pending = 0;
    }
  catch (...)
    {
      undo();
      throw;
    }
}

bool same_file(std::string const &a, std::string const &b)
{
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
         && sa.st_ino == sb.st_ino;
}

void refuse_output_over(std::string const &out, std::string const &what, std::string const &in,
                        std::string const &option)
{
  if (same_file(out, in))
    throw Error("output '" + out + "' is the " + what + " '" + in + "': give another " + option);
}

}
