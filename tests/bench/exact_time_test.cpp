// The exact-time channel: which descriptor a value names, and what the frame writes to it. The
// run with the channel is the run without it, plus one integer on the descriptor that agrees
// with the report line's whole milliseconds.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exact_time.h"
#include "run_bench.h"

namespace {

namespace fs = std::filesystem;

TEST(ExactTime, ReadsOnlyPlainDescriptorNumbers) {
  struct descriptor_case {
    const char* text;
    int fd;
  };
  const descriptor_case cases[] = {
      {"0", 0},   {"7", 7},           {"2147483647", 2147483647},
      {"", -1},   {"-1", -1},         {"+3", -1},
      {" 3", -1}, {"3 ", -1},         {"3x", -1},
      {"x", -1},  {"2147483648", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(channel_descriptor(c.text), c.fd);
  }
  EXPECT_EQ(channel_descriptor(nullptr), -1);
}

// Sets BENCH_NS_FD while it lives (unset: value empty), restoring the variable's absence.
class channel_variable {
 public:
  explicit channel_variable(const std::string& value) {
    if (value.empty())
      ::unsetenv(exact_time_variable);
    else
      ::setenv(exact_time_variable, value.c_str(), 1);
  }
  channel_variable(const channel_variable&) = delete;
  channel_variable& operator=(const channel_variable&) = delete;
  ~channel_variable() { ::unsetenv(exact_time_variable); }
};

// A pipe whose read end holds whatever was written to the write end once that is closed.
class channel_pipe {
 public:
  channel_pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  channel_pipe(const channel_pipe&) = delete;
  channel_pipe& operator=(const channel_pipe&) = delete;
  ~channel_pipe() {
    close_write();
    ::close(fds_[0]);
  }
  std::string write_end() const { return std::to_string(fds_[1]); }
  std::string drain() {
    close_write();
    std::string text;
    char buf[64];
    for (ssize_t got; (got = ::read(fds_[0], buf, sizeof buf)) > 0;) text.append(buf, got);
    return text;
  }

 private:
  void close_write() {
    if (fds_[1] >= 0) ::close(fds_[1]), fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
};

TEST(ExactTime, WritesOneDecimalLine) {
  const std::int64_t values[] = {0, 1, 12345678901};
  for (const auto ns : values) {
    SCOPED_TRACE(ns);
    channel_pipe pipe;
    channel_variable var(pipe.write_end());
    offer_elapsed_ns(ns);
    EXPECT_EQ(pipe.drain(), std::to_string(ns) + "\n");
  }
}

TEST(ExactTime, WritesNothingWithoutTheVariable) {
  channel_pipe pipe;
  {
    channel_variable unset("");
    offer_elapsed_ns(5);
  }
  {
    channel_variable bad(pipe.write_end() + "x");
    offer_elapsed_ns(5);
  }
  {
    channel_variable closed("999999");  // no such descriptor: the write fails and is dropped
    offer_elapsed_ns(5);
  }
  EXPECT_EQ(pipe.drain(), "");
}

// A kernel whose passes take real time, so that the exact time is not 0.
struct sleeping_kernel {
  void read_a(std::istream& in, std::int32_t, std::int32_t) { read(in); }
  void read_b(std::istream& in, std::int32_t, std::int32_t) { read(in); }
  void read(std::istream& in) {
    std::int32_t v = 0;
    read_int(in, v);
  }
  void multiply(std::int32_t) { std::this_thread::sleep_for(std::chrono::microseconds(20)); }
  std::uint32_t span_bytes() const { return 0; }
  std::int32_t c_at(std::int32_t row, std::int32_t col) const { return row - col; }
};

struct outcome {
  int code;
  std::string line, result;
};

outcome run_once(const fs::path& dir) {
  std::string matrix = (dir / "matrix.txt").string(), result = (dir / "result.txt").string();
  std::vector<char*> argv{nullptr, matrix.data(), result.data(), nullptr};
  sleeping_kernel kernel;
  std::ostringstream text;
  auto* saved = std::cout.rdbuf(text.rdbuf());
  const int code = run_bench(3, argv.data(), kernel);
  std::cout.rdbuf(saved);
  std::ifstream in(result);
  return {code, text.str(), std::string(std::istreambuf_iterator<char>(in), {})};
}

std::uint32_t time_item(const std::string& line) {
  const auto at = line.find(", Time=");
  return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(line.substr(at + 7)));
}

// The report line without its two timed items: the milliseconds and the ns per multiply-add.
std::string without_time(const std::string& line) {
  const auto at = line.find(", Time="), mls = line.find(" mls"), of = line.rfind(" of ");
  if (at == std::string::npos || mls == std::string::npos || of == std::string::npos) return line;
  return line.substr(0, at) + line.substr(mls, of - mls);
}

TEST(ExactTime, RunBenchOffersTheMillisecondsItReports) {
  const fs::path dir = fs::temp_directory_path() / ("exact-time-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream m(dir / "matrix.txt");
    m << 100;  // 100 passes; the elements are not needed
  }
  const outcome plain = run_once(dir);
  channel_pipe pipe;
  std::optional<outcome> offered;
  {
    channel_variable var(pipe.write_end());
    offered = run_once(dir);
  }
  const std::string text = pipe.drain();
  fs::remove_all(dir);

  EXPECT_EQ(plain.code, 0);
  EXPECT_EQ(offered->code, 0);
  EXPECT_EQ(without_time(offered->line), without_time(plain.line));
  EXPECT_EQ(offered->result, plain.result);
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.back(), '\n');
  const std::int64_t ns = std::stoll(text);
  // The report's milliseconds are the difference of two floored readings of the same clock:
  // the floor of the exact time, or one more.
  const std::int64_t whole_ms = ns / 1000000;
  const std::int64_t reported = time_item(offered->line);
  EXPECT_GT(ns, 0);
  EXPECT_GE(reported, whole_ms);
  EXPECT_LE(reported, whole_ms + 1);
}

}  // namespace
