// matgen: writes a matrix file (N, then A, then B, row order) from a seed and a value range,
// and on request the expected product in the result file format.
//
//   matgen [--seed S] [--min LO] [--max HI] [--expected RESULT] N MATRIX
//   matgen --product MATRIX RESULT        (expected product of an existing matrix file)
//
// RESULT of --expected must be another file than MATRIX, also under another name (a link):
// such a run is refused before anything is written.
//
// The values come from splitmix64, so a seed gives the same file on every machine and compiler.
// The product is computed on its own terms, not with any benchmark kernel: i-k-j loop order,
// 64-bit wrap-around accumulation, reduced to 32 bits only when written.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// Keeps N*N well inside a 32-bit size_t; larger matrices would not fit the address space anyway.
constexpr std::int32_t max_dim = 46340;

struct splitmix64 {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

struct matrices {
  std::int32_t n = 0;
  std::vector<std::int32_t> a, b;
};

// Ends the run: thrown up to main, which prints the text and returns the code, so that every
// buffer and file on the way is released first.
struct failure {
  std::string text;
  int code;
};

[[noreturn]] void fail(const std::string& what) { throw failure{"matgen: " + what + "\n", 1}; }

[[noreturn]] void usage() {
  throw failure{
      "usage: matgen [--seed S] [--min LO] [--max HI] [--expected RESULT] N MATRIX\n"
      "       matgen --product MATRIX RESULT\n",
      2};
}

template <class T>
T parse_number(std::string_view text, const char* what) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    fail(std::string("bad ") + what + ": '" + std::string(text) + "'");
  return value;
}

// Values uniform over [lo, hi]: the top 32 bits of the generator scaled to the range width
// (at most 2^32, so the product fits in 64 bits); the whole int32 range takes them unchanged.
matrices generate(std::int32_t n, std::uint64_t seed, std::int32_t lo, std::int32_t hi) {
  matrices m;
  m.n = n;
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  const std::uint64_t width = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
  splitmix64 rng{seed};
  auto draw = [&] {
    const std::uint64_t offset = ((rng.next() >> 32) * width) >> 32;
    return static_cast<std::int32_t>(static_cast<std::int64_t>(lo) +
                                     static_cast<std::int64_t>(offset));
  };
  m.a.resize(count);
  m.b.resize(count);
  for (auto& v : m.a) v = draw();
  for (auto& v : m.b) v = draw();
  return m;
}

// Removes path where it is a regular file (never a device such as /dev/full).
void remove_regular(const char* path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
    std::filesystem::remove(path, ec);
}

// Buffered writer: numbers are formatted with to_chars into one large buffer.
class writer {
 public:
  explicit writer(const char* path) : path_(path), file_(std::fopen(path, "wb")) {
    if (!file_) fail(std::string("cannot create ") + path);
    buf_.reserve(1 << 20);
  }
  ~writer() {
    if (file_) std::fclose(file_);
  }
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;

  void number(std::int32_t v, int width) {
    char digits[12];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    (void)ec;
    for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad) buf_.push_back(' ');
    buf_.append(digits, end);
    if (buf_.size() >= (1 << 20)) flush();
  }
  void put(char c) { buf_.push_back(c); }

  void close() {
    flush();
    const bool bad = std::ferror(file_) != 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (bad || !closed) give_up();
  }

 private:
  void flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) give_up();
    buf_.clear();
  }
  // A file cut short is removed: no reader should take it for a whole one.
  [[noreturn]] void give_up() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    remove_regular(path_);
    fail(std::string("cannot write ") + path_);
  }
  const char* path_;
  std::FILE* file_;
  std::string buf_;
};

void write_matrices(const matrices& m, const char* path) {
  writer out(path);
  out.number(m.n, 0);
  out.put('\n');
  for (const auto* half : {&m.a, &m.b}) {
    for (std::int32_t r = 0; r < m.n; ++r) {
      for (std::int32_t c = 0; c < m.n; ++c) {
        if (c) out.put(' ');
        out.number((*half)[static_cast<std::size_t>(r) * m.n + c], 0);
      }
      out.put('\n');
    }
  }
  out.close();
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the files this tool writes: plain decimal integers with an optional sign. Anything
// else, or too few numbers, is an error rather than a silent zero, because the expected
// product must describe exactly the matrices in the file.
matrices read_matrices(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) fail(std::string("cannot open ") + path);
  std::string text;
  char chunk[1 << 16];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, got);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) fail(std::string("cannot read ") + path);

  std::size_t pos = 0;
  auto next = [&](const char* what) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    std::size_t start = pos;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    std::string_view token(text.data() + start, pos - start);
    if (!token.empty() && token[0] == '+') token.remove_prefix(1);
    if (token.empty()) fail(std::string(path) + ": missing or malformed " + what);
    return parse_number<std::int32_t>(token, what);
  };

  matrices m;
  m.n = next("dimension");
  if (m.n < 0 || m.n > max_dim) fail(std::string(path) + ": dimension out of range");
  const std::size_t count = static_cast<std::size_t>(m.n) * static_cast<std::size_t>(m.n);
  // Grown as the elements come, so that a short file with a large N ends at its first missing
  // element, not in an allocation for elements that are not there. Each element but the last
  // takes a digit and a separator: that bounds what the text can hold.
  const std::size_t room = std::min(count, text.size() / 2 + 1);
  for (auto* half : {&m.a, &m.b}) {
    half->reserve(room);
    for (std::size_t k = 0; k < count; ++k) half->push_back(next("element"));
  }
  return m;
}

// C = A x B with 64-bit wrap-around sums; the low 32 bits equal the 32-bit wrap-around sum.
void write_product(const matrices& m, const char* path) {
  const std::size_t n = static_cast<std::size_t>(m.n);
  std::vector<std::uint64_t> row(n);
  writer out(path);
  for (std::size_t i = 0; i < n; ++i) {
    std::fill(row.begin(), row.end(), 0);
    for (std::size_t k = 0; k < n; ++k) {
      const std::int64_t aik = m.a[i * n + k];
      const std::int32_t* bk = &m.b[k * n];
      for (std::size_t j = 0; j < n; ++j)
        row[j] += static_cast<std::uint64_t>(aik * static_cast<std::int64_t>(bk[j]));
    }
    for (std::size_t j = 0; j < n; ++j)
      out.number(static_cast<std::int32_t>(static_cast<std::uint32_t>(row[j])), 6);
    out.put('\n');
  }
  out.close();
}

namespace fs = std::filesystem;

// The file a write to path lands in, as an absolute normal path: symbolic links are followed,
// also a last one whose target does not exist yet (the write would create that target), and so
// are the links among the directories on the way. Where the file system cannot tell (a
// directory that cannot be searched), the path as written, made absolute and normal.
fs::path destination(fs::path path) {
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(path, ec)); ++hops) {
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  const fs::path where = fs::weakly_canonical(path, ec);
  if (!ec) return where;
  const fs::path absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal();
}

// Whether writing to a and to b would write the same file: the same place once links are
// followed, or, for files that exist, the same file under two names (a hard link, a mount).
bool same_file(const char* a, const char* b) {
  if (destination(a) == destination(b)) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

int run(int argc, char** argv) {
  std::uint64_t seed = 1;
  std::int32_t lo = INT32_MIN, hi = INT32_MAX;
  const char* expected = nullptr;
  const char* product_of = nullptr;
  std::vector<const char*> args;

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (arg == "--seed")
      seed = parse_number<std::uint64_t>(value(), "seed");
    else if (arg == "--min")
      lo = parse_number<std::int32_t>(value(), "minimum");
    else if (arg == "--max")
      hi = parse_number<std::int32_t>(value(), "maximum");
    else if (arg == "--expected")
      expected = value().data();
    else if (arg == "--product")
      product_of = value().data();
    else if (arg == "--help" || arg == "-h")
      usage();
    else if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9'))
      usage();
    else
      args.push_back(argv[i]);
  }

  if (product_of) {
    if (args.size() != 1 || expected) usage();
    // The product is written after the matrices are read, but over them it would leave the
    // user without the input it was computed from.
    if (same_file(args[0], product_of))
      fail(std::string("the result file ") + args[0] + " names the matrix file " + product_of);
    write_product(read_matrices(product_of), args[0]);
    return 0;
  }
  if (args.size() != 2) usage();
  const auto n = parse_number<std::int32_t>(args[0], "dimension");
  if (n < 0 || n > max_dim) fail("the dimension must be from 0 to " + std::to_string(max_dim));
  if (lo > hi) fail("the minimum is above the maximum");
  // Checked before anything is written: the product would replace the matrices it belongs to.
  if (expected && same_file(expected, args[1]))
    fail(std::string("--expected ") + expected + " names the matrix file " + args[1]);
  const matrices m = generate(n, seed, lo, hi);
  write_matrices(m, args[1]);
  if (expected) {
    try {
      write_product(m, expected);
    } catch (const failure&) {
      remove_regular(args[1]);  // matrices without their product: a run would take them
      throw;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const failure& f) {
    std::fputs(f.text.c_str(), stderr);
    return f.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "matgen: out of memory or too large: %s\n", e.what());
    return 1;
  }
}
