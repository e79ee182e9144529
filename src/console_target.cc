// The C library's standard streams on the target. Standard output: line-buffered through a
// 256-byte buffer; standard error: unbuffered. Both end in console_write.

#include <stdio.h>

#include "drivers.h"

extern "C" {
#include <stdio-bufio.h>
}

static ssize_t stream_write(int fd, void const *buf, size_t count)
{ return console_write(fd, static_cast<char const *>(buf), count); }

// The C library's buffered stream (FDEV_SETUP_BUFIO) with only what an output stream on a static
// buffer uses: its close, seek and set-buffer operations (which would link malloc, realloc and
// free) and its input are left out.
static char stdout_buf[256];
static struct __file_bufio stdout_file = {
  .xfile = FDEV_SETUP_EXT(__bufio_put, nullptr, __bufio_flush, nullptr, nullptr, nullptr,
                          _FDEV_SETUP_WRITE | __SBUF),
  .fd = 1, .dir = 0, .bflags = __BLBF, .pos = 0, .buf = stdout_buf, .size = sizeof(stdout_buf),
  .len = 0, .off = 0, .read = nullptr, .write = stream_write, .lseek = nullptr, .close = nullptr,
};

static int stderr_put(char c, FILE *)
{ return console_write(2, &c, 1) == 1 ? static_cast<unsigned char>(c) : EOF; }

static FILE stderr_file = FDEV_SETUP_STREAM(stderr_put, nullptr, nullptr, _FDEV_SETUP_WRITE);

// (the C library declares these without C linkage; variable names are not mangled)
FILE *const stdout = &stdout_file.xfile.cfile.file;
FILE *const stderr = &stderr_file;
FILE *const stdin = nullptr;
