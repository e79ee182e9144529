// The image tool's files: inputs that are no regular file, too large or out of reach of the
// memory, an output that is an input, CR-only manifests, and the atomic output on a full file
// system, under a file-size limit and with the writer killed; outputs that are links, FIFOs,
// devices, folders or long names.
#include "support.h"

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "files.h"

using namespace zqimage_test;

namespace {

// AddressSanitizer reserves far more address space than any limit these tests set.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool asan = true;
#else
constexpr bool asan = false;
#endif

void limit_address_space(rlim_t bytes)
{
  rlimit l{ bytes, bytes };
  if (!asan)
    ::setrlimit(RLIMIT_AS, &l);
}

class Zqimage_files : public ::testing::Test
{
protected:
  Scratch s;
  Bytes const old_image = { 'o', 'l', 'd', ' ', 'i', 'm', 'a', 'g', 'e' };
  void SetUp() override
  {
    s.write("loader.efi", Fake_loader().make());
    s.write("k", pattern(100, 1));
  }
  Outcome build(std::string const &manifest, std::string const &out = "out.efi")
  {
    s.write("sys.txt", manifest);
    return tool({ "build", "--loader", s.path("loader.efi"), "-o", s.path(out), s.path("sys.txt") });
  }
  // A file of `size` bytes without blocks (read as zeros).
  void sparse(std::string const &name, off_t size)
  {
    int fd = ::open(s.path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
};

// Runs f in a child process; returns its wait status. The child ends with f's result.
template <class F> int in_child(F f)
{
  fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0)
    ::_exit(f());
  int st = 0;
  ::waitpid(pid, &st, 0);
  return st;
}

// "build" in a child under a limit; the child's standard error goes to `err_file`.
template <class Limit> int build_limited(Limit limit, std::vector<std::string> const &args,
                                         std::string const &err_file)
{
  return in_child([&] {
    limit();
    Outcome r = tool(args);
    std::ofstream(err_file) << r.err;
    return r.status;
  });
}

std::string slurp(std::string const &path)
{
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST_F(Zqimage_files, InputsThatAreNoRegularFile)
{
  // A FIFO without a writer would block the open (and a read) for ever.
  ASSERT_EQ(::mkfifo(s.path("fifo").c_str(), 0644), 0);
  ::symlink("fifo", s.path("to-fifo").c_str());
  struct { char const *manifest, *file; } const cases[] = {
    { "kernel k\nmodule fifo\n", "fifo" },
    { "kernel k\nmodule to-fifo\n", "to-fifo" },
    { "kernel k\nmodule /dev/null\n", "/dev/null" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.manifest);
      Outcome r = build(c.manifest);
      EXPECT_EQ(r.status, 1);
      std::string file = c.file[0] == '/' ? c.file : s.path(c.file);
      EXPECT_EQ(r.err, "zqimage: " + s.path("sys.txt") + ":2: cannot read module '" + file
                         + "': not a regular file\n");
    }
  // the loader and the manifest the same way
  s.write("sys.txt", "kernel k\n");
  Outcome r = tool({ "build", "--loader", s.path("fifo"), "-o", s.path("out.efi"), s.path("sys.txt") });
  EXPECT_EQ(r.err, "zqimage: cannot read loader '" + s.path("fifo") + "': not a regular file\n");
  r = tool({ "build", "--loader", s.path("loader.efi"), "-o", s.path("out.efi"), s.path("fifo") });
  EXPECT_EQ(r.err, "zqimage: cannot read manifest '" + s.path("fifo") + "': not a regular file\n");
  EXPECT_FALSE(std::filesystem::exists(s.path("out.efi")));
}

// Under an address-space limit: the 4 GiB limit is checked on the file's size, before any
// byte is read (a 4 GiB module under a 1 GiB limit gets its message, not an out-of-memory
// stop), and a module larger than the memory the tool may take is built all the same (the
// data pass through in pieces).
TEST_F(Zqimage_files, LargeModulesUnderAMemoryLimit)
{
  struct
  {
    char const *name;
    off_t size;
    rlim_t limit;
    std::string message;   // empty: built
  } const cases[] = {
    { "4 GiB, refused before reading", off_t(0x100000000), 1ul << 30,
      ":2: module '" + s.path("huge") + "' has 4 GiB or more: its size does not fit the record\n" },
    { "768 MiB under 512 MiB, built", off_t(768) << 20, 512ul << 20, "" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.name);
      if (asan && c.size < off_t(0x100000000))
        continue;   // no address space limit under AddressSanitizer
      sparse("huge", c.size);
      s.write("sys.txt", "kernel k\nmodule huge\n");
      int st = build_limited([&] { limit_address_space(c.limit); },
                             { "build", "--loader", s.path("loader.efi"), "-o", s.path("out.efi"),
                               s.path("sys.txt") },
                             s.path("err"));
      ASSERT_TRUE(WIFEXITED(st)) << "status " << st;
      if (c.message.empty())
        {
          EXPECT_EQ(WEXITSTATUS(st), 0) << slurp(s.path("err"));
          EXPECT_GT(std::filesystem::file_size(s.path("out.efi")), uintmax_t(c.size));
          std::filesystem::remove(s.path("out.efi"));
          continue;
        }
      EXPECT_EQ(WEXITSTATUS(st), 1);
      EXPECT_EQ(slurp(s.path("err")), "zqimage: " + s.path("sys.txt") + c.message);
    }
}

TEST_F(Zqimage_files, CarriageReturnOnlyLineEndsAreRefused)
{
  struct { char const *manifest, *message; } const cases[] = {
    { "kernel k\rmodule k\r", ":1: bad line: carriage return inside the line at column 9 (lines end in LF or CR LF)" },
    { "kernel k\r\nmodule k\rmodule k\n", ":2: bad line: carriage return inside the line at column 9 (lines end in LF or CR LF)" },
    { "kernel k\n\r\n  name a\rb\n", ":3: bad line: carriage return inside the line at column 9 (lines end in LF or CR LF)" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.manifest);
      Outcome r = build(c.manifest);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "zqimage: " + s.path("sys.txt") + c.message + "\n");
    }
  EXPECT_EQ(build("kernel k\r\nmodule k\r\n").status, 0) << "CR LF is a line end";
}

TEST_F(Zqimage_files, OutputMayNotBeAnInput)
{
  ::link(s.path("k").c_str(), s.path("k-link").c_str());
  s.write("x.bin", pattern(10, 2));
  Bytes const loader = s.read("loader.efi"), k = s.read("k");
  struct { std::string out, err; } const cases[] = {
    { "loader.efi", "output '" + s.path("loader.efi") + "' is the loader '" + s.path("loader.efi") + "': give another -o" },
    { "sys.txt", "output '" + s.path("sys.txt") + "' is the manifest '" + s.path("sys.txt") + "': give another -o" },
    { "k", s.path("sys.txt") + ":3: output '" + s.path("k") + "' is the module '" + s.path("k") + "': give another -o" },
    { "k-link", s.path("sys.txt") + ":3: output '" + s.path("k-link") + "' is the module '" + s.path("k") + "': give another -o" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.out);
      Outcome r = build("module x.bin\n  name x\nkernel k\n", c.out);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "zqimage: " + c.err + "\n");
      EXPECT_EQ(s.read("loader.efi"), loader);
      EXPECT_EQ(s.read("k"), k);
    }
}

// --- the atomic output ------------------------------------------------------------------------

// A writer that fails on a full disk or a file-size limit, or is killed while writing, leaves
// the older output as it was and nothing beside it.
class Zqimage_output_is_atomic : public Zqimage_files
{
protected:
  std::vector<std::string> const inputs = { "big", "k", "loader.efi", "out.efi", "sys.txt" };
  std::string dir;

  void SetUp() override
  {
    Zqimage_files::SetUp();
    dir = s.path("");
  }
  void prepare(std::string const &folder, off_t module_size)
  {
    sparse("big", module_size);
    std::filesystem::create_directories(s.path(folder));
    s.write(folder + "/out.efi", old_image);
    s.write("sys.txt", "kernel k\nmodule big\n");
  }
  std::vector<std::string> args(std::string const &folder) const
  {
    return { "build", "--loader", s.path("loader.efi"), "-o", s.path(folder + "/out.efi"),
             s.path("sys.txt") };
  }
  std::vector<std::string> entries_of(std::string const &folder) const
  {
    std::vector<std::string> names;
    for (auto const &e : std::filesystem::directory_iterator(s.path(folder)))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A real full file system: a tmpfs of 256 KiB (as root); a 1 MiB image does not fit.
TEST_F(Zqimage_output_is_atomic, OnAFullFileSystem)
{
  if (::geteuid() != 0)
    GTEST_SKIP() << "mounting a small tmpfs needs root (the file-size limit case runs anyway)";
  std::filesystem::create_directories(s.path("small"));
  if (::mount("zqimage-test", s.path("small").c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
  prepare("small", 1 << 20);
  Outcome r = tool(args("small"));
  std::vector<std::string> const left = entries_of("small");
  Bytes const kept = s.read("small/out.efi");
  ::umount(s.path("small").c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zqimage: cannot write '" + s.path("small/out.efi") + "': No space left on device\n");
  EXPECT_EQ(kept, old_image);
  EXPECT_EQ(left, (std::vector<std::string>{ "out.efi" })) << "nothing beside the output";
}

// A file-size limit (RLIMIT_FSIZE) below the image: a message, the old output kept, nothing
// left; for the unnamed file and for the named temporary file of file systems without it.
TEST_F(Zqimage_output_is_atomic, UnderAFileSizeLimit)
{
  prepare("out", 1 << 20);
  for (auto how : { zqimage::Atomic_write::any, zqimage::Atomic_write::named })
    {
      SCOPED_TRACE(how == zqimage::Atomic_write::any ? "any" : "named");
      Bytes const image(1 << 20, 0x5a);
      std::string const out = s.path("out/out.efi");
      int st = in_child([&] {
        rlimit l{ 64 << 10, 64 << 10 };
        ::setrlimit(RLIMIT_FSIZE, &l);
        try
          {
            zqimage::write_file_atomic(out, image, how);
            return 0;
          }
        catch (zqimage::Error const &e)
          {
            std::ofstream(s.path("err")) << e.what();
            return 1;
          }
      });
      ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << WTERMSIG(st);
      EXPECT_EQ(WEXITSTATUS(st), 1);
      EXPECT_EQ(slurp(s.path("err")), "cannot write '" + out + "': File too large");
      EXPECT_EQ(s.read("out/out.efi"), old_image);
      EXPECT_EQ(entries_of("out"), (std::vector<std::string>{ "out.efi" }));
    }
  // the whole tool the same way
  int st = build_limited([] { rlimit l{ 64 << 10, 64 << 10 }; ::setrlimit(RLIMIT_FSIZE, &l); },
                         args("out"), s.path("err"));
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1);
  EXPECT_EQ(slurp(s.path("err")), "zqimage: cannot write '" + s.path("out/out.efi") + "': File too large\n");
  EXPECT_EQ(s.read("out/out.efi"), old_image);
  EXPECT_EQ(entries_of("out"), (std::vector<std::string>{ "out.efi" }));
}

// Whether process pid has a file open in `folder` other than the inputs: the output being
// written (an unnamed file, a temporary file, or the output itself).
bool writing_into(pid_t pid, std::string const &folder)
{
  std::error_code ec;
  for (auto const &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    {
      std::string t = std::filesystem::read_symlink(e.path(), ec).string();
      if (t.rfind(folder + "/", 0) == 0 && t.find('/', folder.size() + 1) == std::string::npos)
        return true;
    }
  return false;
}

// The writer killed while it writes a 128 MiB image: SIGKILL (nothing can clean up; the
// unnamed file leaves nothing), and SIGTERM and SIGINT for the named temporary file.
TEST_F(Zqimage_output_is_atomic, WithTheWriterKilled)
{
  prepare("out", off_t(128) << 20);
  std::string const folder = s.path("out");
  struct { char const *name; int sig; zqimage::Atomic_write how; bool tool; } const cases[] = {
    { "SIGKILL, the tool", SIGKILL, zqimage::Atomic_write::any, true },
    { "SIGTERM, named temporary", SIGTERM, zqimage::Atomic_write::named, false },
    { "SIGINT, named temporary", SIGINT, zqimage::Atomic_write::named, false },
  };
  Bytes const image(size_t(128) << 20, 0x5a);
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.name);
      fflush(nullptr);
      pid_t pid = ::fork();
      if (pid == 0)
        {
          if (c.tool)
            ::_exit(tool(args("out")).status);
          zqimage::write_file_atomic(folder + "/out.efi", image, c.how);
          ::_exit(0);
        }
      auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!writing_into(pid, folder) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      ::kill(pid, c.sig);
      int st = 0;
      ::waitpid(pid, &st, 0);
      ASSERT_TRUE(WIFSIGNALED(st)) << "the writer ended before it was killed, status " << st;
      EXPECT_EQ(WTERMSIG(st), c.sig);
      EXPECT_EQ(s.read("out/out.efi"), old_image);
      EXPECT_EQ(entries_of("out"), (std::vector<std::string>{ "out.efi" }));
    }
}

// --- what the output path names ---------------------------------------------------------------

// A symbolic link is followed (the file it names is replaced in its own folder, the link stays);
// a link to nothing and a folder are refused; names up to the folder's limit work (the
// temporary name is short); for the unnamed file and for the named temporary file.
TEST_F(Zqimage_output_is_atomic, LinksFoldersAndLongNames)
{
  Bytes const data = pattern(5000, 3);
  std::filesystem::create_directories(s.path("real"));
  std::filesystem::create_directories(s.path("links"));
  std::string const long_name(255, 'n'), name_245(245, 'm');
  for (auto how : { zqimage::Atomic_write::any, zqimage::Atomic_write::named })
    {
      SCOPED_TRACE(how == zqimage::Atomic_write::any ? "any" : "named");
      s.write("real/target", old_image);
      std::filesystem::remove(s.path("links/to-target"));
      ::symlink("../real/target", s.path("links/to-target").c_str());
      zqimage::write_file_atomic(s.path("links/to-target"), data, how);
      EXPECT_TRUE(std::filesystem::is_symlink(s.path("links/to-target")));
      EXPECT_EQ(s.read("real/target"), data);
      EXPECT_EQ(entries_of("links"), (std::vector<std::string>{ "to-target" }));
      EXPECT_EQ(entries_of("real"), (std::vector<std::string>{ "target" }));

      for (std::string const &name : { long_name, name_245 })
        {
          std::filesystem::remove(s.path("real/" + name));
          zqimage::write_file_atomic(s.path("real/" + name), data, how);
          EXPECT_EQ(s.read("real/" + name), data) << name.size();
          std::filesystem::remove(s.path("real/" + name));
        }
    }
  ::symlink("nowhere", s.path("links/dangling").c_str());
  struct { std::string path, err; } const refused[] = {
    { s.path("links/dangling"), "': a symbolic link to a file that does not exist" },
    { s.path("real"), "': it is a folder" },
  };
  for (auto const &r : refused)
    {
      SCOPED_TRACE(r.path);
      try
        {
          zqimage::write_file_atomic(r.path, data);
          ADD_FAILURE() << "written";
        }
      catch (zqimage::Error const &e)
        {
          EXPECT_EQ(std::string(e.what()), "cannot write '" + r.path + r.err);
        }
    }
  EXPECT_EQ(std::filesystem::read_symlink(s.path("links/dangling")), "nowhere");
  EXPECT_EQ(entries_of("real"), (std::vector<std::string>{ "target" }));
}

// A FIFO, and device nodes made here (as root: a copy of /dev/null and of /dev/full, never the
// system's own), are written in place from the start and stay what they are; the full device's
// ENOSPC is a failure with its reason.
TEST_F(Zqimage_output_is_atomic, FifosAndDevicesAreWrittenInPlace)
{
  Bytes const data = pattern(3 << 20, 4);   // more than one piece
  std::string const fifo = s.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fflush(nullptr);
  pid_t const reader = ::fork();
  if (reader == 0)
    {
      ::alarm(20);   // (should the FIFO be replaced, nothing would ever open it for writing)
      std::ifstream in(fifo, std::ios::binary);
      Bytes got(std::istreambuf_iterator<char>(in), {});
      std::ofstream(s.path("from-fifo"), std::ios::binary)
        .write(reinterpret_cast<char const *>(got.data()), std::streamsize(got.size()));
      ::_exit(0);
    }
  zqimage::write_file_atomic(fifo, data);
  int st = 0;
  ::waitpid(reader, &st, 0);
  EXPECT_EQ(s.read("from-fifo"), data);
  struct stat sb;
  ASSERT_EQ(::lstat(fifo.c_str(), &sb), 0);
  EXPECT_TRUE(S_ISFIFO(sb.st_mode));

  if (::geteuid() != 0)
    GTEST_SKIP() << "device nodes of our own need root (the FIFO case ran)";
  struct { char const *name; unsigned minor; std::string err; } const devices[] = {
    { "null", 3, "" },
    { "full", 7, "No space left on device" },
  };
  for (auto const &d : devices)
    {
      SCOPED_TRACE(d.name);
      std::string const node = s.path(d.name);
      if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, d.minor)) != 0)
        GTEST_SKIP() << "mknod: " << std::strerror(errno);
      int const probe = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
      if (probe < 0)
        GTEST_SKIP() << "device nodes cannot be opened here (a nodev mount?): " << std::strerror(errno);
      ::close(probe);
      std::string err;
      try
        {
          zqimage::write_file_atomic(node, data);
        }
      catch (zqimage::Error const &e)
        {
          err = e.what();
        }
      EXPECT_EQ(err, d.err.empty() ? "" : "cannot write '" + node + "': " + d.err);
      ASSERT_EQ(::lstat(node.c_str(), &sb), 0);
      EXPECT_TRUE(S_ISCHR(sb.st_mode)) << "the node was replaced";
      EXPECT_EQ(sb.st_rdev, makedev(1, d.minor));
      // the whole tool the same way (extract of one module)
      s.write("img.txt", "kernel k\n");
      ASSERT_EQ(tool({ "build", "-q", "--loader", s.path("loader.efi"), "-o", s.path("img.efi"), s.path("img.txt") }).status, 0);
      Outcome r = tool({ "extract", "-q", s.path("img.efi"), "0", "-o", node });
      EXPECT_EQ(r.status, d.err.empty() ? 0 : 1);
      EXPECT_EQ(r.err, d.err.empty() ? "" : "zqimage: cannot write '" + node + "': " + d.err + "\n");
      ASSERT_EQ(::lstat(node.c_str(), &sb), 0);
      EXPECT_TRUE(S_ISCHR(sb.st_mode));
    }
  EXPECT_EQ(entries_of(""), (std::vector<std::string>{ "fifo", "from-fifo", "full", "img.efi", "img.txt", "k", "loader.efi", "null" }));
}

} // namespace
