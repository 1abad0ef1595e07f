#include "exact_time.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

int channel_descriptor(const char* text) {
  if (text == nullptr || *text == '\0') return -1;
  const char* end = text + std::strlen(text);
  int fd = -1;
  const auto [at, error] = std::from_chars(text, end, fd);
  if (error != std::errc() || at != end || fd < 0) return -1;
  return fd;
}

void offer_elapsed_ns(std::int64_t ns) {
  const int fd = channel_descriptor(std::getenv(exact_time_variable));
  if (fd < 0) return;
  char text[24];
  auto [end, error] = std::to_chars(text, text + sizeof text - 1, ns);
  if (error != std::errc()) return;
  *end++ = '\n';
  // One short write to a pipe or a file is whole; a partial one is retried, an error dropped.
  for (const char* at = text; at < end;) {
    const ssize_t wrote = ::write(fd, at, static_cast<std::size_t>(end - at));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    at += wrote;
  }
}
