// read_int against the number syntax, through buffers that hand out their text whole, in small
// pieces and one character at a time, so that every refill path of the parser is crossed.

#include <algorithm>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "read_int.h"

namespace {

// Hands out its text through a get area of at most `piece` characters; with a piece of 0 it
// keeps no get area at all and serves every character through underflow and uflow.
class piece_buffer : public std::streambuf {
 public:
  piece_buffer(std::string text, std::size_t piece) : text_(std::move(text)), piece_(piece) {}

 protected:
  int_type underflow() override {
    if (gptr() != egptr()) return traits_type::to_int_type(*gptr());
    if (pos_ == text_.size()) return traits_type::eof();
    if (piece_ == 0) return traits_type::to_int_type(text_[pos_]);
    char* begin = text_.data() + pos_;
    const std::size_t size = std::min(piece_, text_.size() - pos_);
    pos_ += size;
    setg(begin, begin, begin + size);
    return traits_type::to_int_type(*begin);
  }
  int_type uflow() override {
    if (piece_ != 0) return std::streambuf::uflow();
    if (pos_ == text_.size()) return traits_type::eof();
    return traits_type::to_int_type(text_[pos_++]);
  }

 private:
  std::string text_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

struct source {
  const char* name;
  std::size_t piece;  // 0: no get area; SIZE_MAX: one std::stringbuf
};
constexpr source sources[] = {{"stringbuf", SIZE_MAX},
                              {"pieces of 1", 1},
                              {"pieces of 3", 3},
                              {"pieces of 7", 7},
                              {"no get area", 0}};

// A stream over text from one of the sources; keeps its buffer alive.
struct text_stream {
  text_stream(const std::string& text, const source& from) {
    if (from.piece == SIZE_MAX) {
      buffer = std::make_unique<std::stringbuf>(text, std::ios_base::in);
    } else {
      buffer = std::make_unique<piece_buffer>(text, from.piece);
    }
    in.rdbuf(buffer.get());
  }
  std::unique_ptr<std::streambuf> buffer;
  std::istream in{nullptr};
};

// Every value read until the first failure, then whether the stream had reached end of data.
struct outcome {
  std::vector<std::int32_t> values;
  bool eof;
};

outcome read_all(std::istream& in) {
  outcome out{{}, false};
  for (;;) {
    std::int32_t target = 0x5a5a5a5a;  // a failure must leave it untouched
    if (!read_int(in, target)) {
      EXPECT_EQ(target, 0x5a5a5a5a);
      EXPECT_TRUE(in.fail());
      break;
    }
    out.values.push_back(target);
  }
  out.eof = in.eof();
  return out;
}

struct syntax_case {
  const char* text;
  std::vector<std::int32_t> values;  // read in order before the first failure
  bool eof;                          // the failure came from the end of the data
};

const syntax_case syntax_cases[] = {
    {"", {}, true},
    {"   \t\n", {}, true},
    {"42", {42}, true},
    {"+42 -42 -0 +0", {42, -42, 0, 0}, true},
    {"2147483647 -2147483648 2147483648 4294967295", {2147483647, INT32_MIN, INT32_MIN, -1}, true},
    {"4294967297 -4294967297 99999999999", {1, -1, 1215752191}, true},
    {"123456789012345678901234567890", {1312754386}, true},
    {"010 -010 0777 00", {8, -8, 511, 0}, true},
    {"0x1F 0X1f 0xabcdef 0XABCDEF -0x10", {31, 31, 0xabcdef, 0xabcdef, -16}, true},
    {"0xffffffff 0x100000001 0x7fffffff", {-1, 1, 0x7fffffff}, true},
    {"08", {0, 8}, true},
    {"09 019 0089", {0, 9, 1, 9, 0, 89}, true},
    {"0", {0}, true},
    {"7 0", {7, 0}, true},
    {"0-5", {0, -5}, true},
    {"12abc", {12}, false},
    {"0x", {}, true},
    {"0xg", {}, false},
    {"0x 5", {}, false},
    {"-", {}, true},
    {"+", {}, true},
    {"- 5", {}, false},
    {"+-5", {}, false},
    {"--5", {}, false},
    {"1 2 word 3 4", {1, 2}, false},
    {"5 x 7", {5}, false},
    {"1\t2\n3\v4\f5\r6 7\r\n8", {1, 2, 3, 4, 5, 6, 7, 8}, true},
    {"\n\n  -12345678 87654321 123456789 -1234567891",
     {-12345678, 87654321, 123456789, -1234567891},
     true},
    {"1.5", {1}, false},
    {"1,2", {1}, false},
    {"\xb2"
     "5",
     {},
     false},
    {"5\xb2", {5}, false},
};

TEST(ReadInt, FollowsTheNumberSyntax) {
  for (const auto& from : sources) {
    for (const auto& c : syntax_cases) {
      SCOPED_TRACE(std::string(from.name) + ", text \"" + c.text + "\"");
      text_stream s(c.text, from);
      const outcome got = read_all(s.in);
      EXPECT_EQ(got.values, c.values);
      EXPECT_EQ(got.eof, c.eof);
    }
  }
}

// The character that ends a number stays unread for the next extraction or for anyone else.
TEST(ReadInt, LeavesTheTerminatorUnread) {
  for (const auto& from : sources) {
    SCOPED_TRACE(from.name);
    text_stream s("123;0x1fz08", from);
    std::int32_t v = 0;
    ASSERT_TRUE(read_int(s.in, v));
    EXPECT_EQ(v, 123);
    EXPECT_EQ(s.in.get(), ';');
    ASSERT_TRUE(read_int(s.in, v));
    EXPECT_EQ(v, 31);
    EXPECT_EQ(s.in.get(), 'z');
    ASSERT_TRUE(read_int(s.in, v));
    EXPECT_EQ(v, 0);
    EXPECT_EQ(s.in.get(), '8');
  }
}

// Once an extraction has failed, no later one succeeds, whatever follows; and a stream that was
// already at end of data or bad yields nothing either.
TEST(ReadInt, FailureIsPermanent) {
  for (const auto& from : sources) {
    SCOPED_TRACE(from.name);
    text_stream s("1 word 2 3", from);
    std::int32_t v = 0;
    ASSERT_TRUE(read_int(s.in, v));
    EXPECT_FALSE(read_int(s.in, v));
    s.in.get();  // even moving past the word by hand does not revive the stream
    EXPECT_FALSE(read_int(s.in, v));
    EXPECT_FALSE(read_int(s.in, v));
    EXPECT_EQ(v, 1);
  }
  const std::ios_base::iostate states[] = {std::ios_base::eofbit, std::ios_base::badbit,
                                           std::ios_base::failbit};
  for (const auto state : states) {
    SCOPED_TRACE(state);
    std::istringstream in("5");
    in.setstate(state);
    std::int32_t v = 9;
    EXPECT_FALSE(read_int(in, v));
    EXPECT_EQ(v, 9);
    EXPECT_TRUE(in.fail());
  }
  std::istream none(nullptr);
  std::int32_t v = 9;
  EXPECT_FALSE(read_int(none, v));
  EXPECT_EQ(v, 9);
}

// Many numbers of every length and sign back to back, so that digit runs and signs fall on every
// offset of the parser's eight-byte steps and across refills; compared with operator>>.
TEST(ReadInt, AgreesWithStreamExtractionOnLongDecimalText) {
  std::string text;
  std::vector<std::int32_t> expected;
  std::uint32_t state = 1;
  for (int i = 0; i < 3000; ++i) {
    state = state * 1664525u + 1013904223u;
    const int digits = 1 + static_cast<int>(state >> 28) % 9;  // 1 to 9 digits, leading one nonzero
    std::int64_t value = 1 + static_cast<std::int64_t>(state % 9u);
    for (int d = 1; d < digits; ++d) value = value * 10 + (state >> (d * 3)) % 10;
    if (state & 0x100u) value = -value;
    text += std::to_string(value);
    text += (state & 0x800u) ? "\n" : (state & 0x400u) ? "  " : " ";
    expected.push_back(static_cast<std::int32_t>(value));
  }
  for (const auto& from : sources) {
    SCOPED_TRACE(from.name);
    text_stream s(text, from);
    const outcome got = read_all(s.in);
    EXPECT_EQ(got.values, expected);
    EXPECT_TRUE(got.eof);
  }
}

}  // namespace
