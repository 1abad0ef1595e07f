// A faulty read(), preloaded into a program (LD_PRELOAD) to show how it copes with its storage:
//   READ_SHIM_PIECES=M      every read() returns at most 1 to M bytes, sizes drawn at random;
//   READ_SHIM_FAIL_AFTER=K  once K bytes have been delivered, every read() fails with EIO.
// Either may be set alone. Only reads of regular files are touched.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using read_fn = ssize_t (*)(int, void*, std::size_t);

long setting(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr || *text == '\0' ? -1 : std::strtol(text, nullptr, 10);
}

bool regular_file(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::uint32_t rng_state = 12345;
std::uint32_t next_random() {
  rng_state = rng_state * 1664525u + 1013904223u;
  return rng_state >> 8;
}

long delivered = 0;

}  // namespace

extern "C" ssize_t read(int fd, void* buf, std::size_t count) {
  static const auto real = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
  static const long pieces = setting("READ_SHIM_PIECES");
  static const long fail_after = setting("READ_SHIM_FAIL_AFTER");
  if (count == 0 || !regular_file(fd)) return real(fd, buf, count);
  if (fail_after >= 0 && delivered >= fail_after) {
    errno = EIO;
    return -1;
  }
  std::size_t ask = count;
  if (pieces > 0) ask = 1 + next_random() % static_cast<std::uint32_t>(pieces);
  if (fail_after >= 0 && static_cast<long>(ask) > fail_after - delivered)
    ask = static_cast<std::size_t>(fail_after - delivered);
  if (ask > count) ask = count;
  const ssize_t got = real(fd, buf, ask);
  if (got > 0) delivered += got;
  return got;
}
