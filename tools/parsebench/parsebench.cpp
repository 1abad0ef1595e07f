// parsebench: parse throughput of read_int against operator>> on one matrix file.
//
//   parsebench [MATRIX]
//
// Without an argument it writes a 2000 x 2000 matrix file of six-digit values of both signs
// (about 55 MB) to a temporary file first. Each parser reads the whole file (N, then 2·N·N
// numbers) through an ifstream several times; the best run counts. Both must see the same
// numbers, checked by a checksum.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "read_int.h"

namespace {

constexpr int rounds = 5;

struct outcome {
  double seconds;
  std::uint32_t checksum;
};

// Writes N then 2·N·N values from a fixed linear congruential sequence, ten to a line.
void write_matrix(const std::string& path, std::int32_t n) {
  std::ofstream out(path);
  out << n << '\n';
  std::uint32_t state = 12345u;
  const std::int64_t count = 2 * static_cast<std::int64_t>(n) * n;
  for (std::int64_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    const std::int32_t value = static_cast<std::int32_t>(state >> 8) % 600000 - 300000;
    out << value << ((i % 10 == 9) ? '\n' : ' ');
  }
}

// Reads every number the way a run does: N, then 2·N·N extractions.
template <class Extract>
outcome time_parse(const std::string& path, Extract extract) {
  std::ifstream in(path);
  const auto start = std::chrono::steady_clock::now();
  std::int32_t n = 0;
  extract(in, n);
  std::uint32_t checksum = static_cast<std::uint32_t>(n);
  const std::int64_t count = 2 * static_cast<std::int64_t>(n) * n;
  for (std::int64_t i = 0; i < count; ++i) {
    std::int32_t value = 0;
    extract(in, value);
    checksum = checksum * 31u + static_cast<std::uint32_t>(value);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {took.count(), checksum};
}

template <class Extract>
outcome best_of(const std::string& path, Extract extract) {
  outcome best = time_parse(path, extract);
  for (int r = 1; r < rounds; ++r) {
    const outcome o = time_parse(path, extract);
    if (o.seconds < best.seconds) best = o;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  bool generated = false;
  if (argc > 1) {
    path = argv[1];
  } else {
    path = (std::filesystem::temp_directory_path() / "parsebench-2000.txt").string();
    write_matrix(path, 2000);
    generated = true;
  }
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  if (ec) {
    std::fprintf(stderr, "parsebench: cannot read %s\n", path.c_str());
    return 1;
  }
  const double mb = static_cast<double>(bytes) / 1e6;

  const outcome fast = best_of(path, [](std::istream& in, std::int32_t& v) { read_int(in, v); });
  const outcome plain = best_of(path, [](std::istream& in, std::int32_t& v) { in >> v; });
  if (generated) std::filesystem::remove(path, ec);

  std::printf("file        %.1f MB%s\n", mb, generated ? " (generated, 2000 x 2000)" : "");
  std::printf("read_int    %7.1f MB/s  (%.3f s)\n", mb / fast.seconds, fast.seconds);
  std::printf("operator>>  %7.1f MB/s  (%.3f s)\n", mb / plain.seconds, plain.seconds);
  std::printf("ratio       %7.2f\n", plain.seconds / fast.seconds);
  if (fast.checksum != plain.checksum) {
    std::fprintf(stderr, "parsebench: the two parsers read different numbers\n");
    return 1;
  }
  return 0;
}
