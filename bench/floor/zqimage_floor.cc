// The floor of `zqimage build`: the work it cannot leave out, done the plainest way. Reads each
// input in pieces, takes the MD5 of each input (nettle, the library the image tool uses) and
// writes all of them one behind the other into a new file, which it then syncs to the disk and
// names OUT. The file is made as the tool makes its output: without a name (O_TMPFILE) in
// OUT's folder until it is complete.
//
//   zqimage_floor OUT INPUT...
//
// tools/bench-zqimage times the image tool against it.

#include <nettle/md5.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void die(char const *what, char const *path)
{
  std::fprintf(stderr, "zqimage_floor: %s '%s': %s\n", what, path, std::strerror(errno));
  std::exit(1);
}

void write_all(int fd, unsigned char const *p, size_t n, char const *path)
{
  while (n)
    {
      ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR)
        continue;
      if (w < 0)
        die("cannot write", path);
      p += w;
      n -= size_t(w);
    }
}

}

int main(int argc, char **argv)
{
  if (argc < 3)
    {
      std::fprintf(stderr, "usage: zqimage_floor OUT INPUT...\n");
      return 2;
    }
  std::string folder = argv[1];
  folder = folder.find('/') == std::string::npos ? "." : folder.substr(0, folder.rfind('/') + 1);
  int out = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (out < 0)
    die("cannot create a file in the folder of", argv[1]);
  std::vector<unsigned char> buf(1 << 20);
  for (int i = 2; i < argc; ++i)
    {
      int in = ::open(argv[i], O_RDONLY | O_CLOEXEC);
      if (in < 0)
        die("cannot open", argv[i]);
      md5_ctx ctx;
      md5_init(&ctx);
      for (;;)
        {
          ssize_t n = ::read(in, buf.data(), buf.size());
          if (n < 0 && errno == EINTR)
            continue;
          if (n < 0)
            die("cannot read", argv[i]);
          if (n == 0)
            break;
          md5_update(&ctx, size_t(n), buf.data());
          write_all(out, buf.data(), size_t(n), argv[1]);
        }
      ::close(in);
      unsigned char digest[MD5_DIGEST_SIZE];
      md5_digest(&ctx, sizeof digest, digest);
      for (unsigned char b : digest)
        std::printf("%02x", b);
      std::printf("  %s\n", argv[i]);
    }
  if (::fsync(out) != 0)
    die("cannot sync", argv[1]);
  std::string proc = "/proc/self/fd/" + std::to_string(out);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, argv[1], AT_SYMLINK_FOLLOW) != 0)
    die("cannot name", argv[1]);
  if (::close(out) != 0)
    die("cannot close", argv[1]);
  return 0;
}
