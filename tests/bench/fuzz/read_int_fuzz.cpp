// libFuzzer target: read_int against the reference parser. The first input byte chooses the
// stream buffer (a std::stringbuf, short get areas of random size, or no get area at all) and
// whether the character after each number is checked; the second seeds the get area sizes; the
// rest is the text. Every number read, the failure that ends the reading (at end of data or
// not) and the untouched target after it must agree with the reference.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>

#include "read_int.h"
#include "reference_parser.h"

namespace {

// Hands out its text through get areas of 1 to 16 characters, sizes drawn from a seed; with
// `none` it keeps no get area and serves every character through underflow and uflow.
class piece_buffer : public std::streambuf {
 public:
  piece_buffer(std::string_view text, std::uint32_t seed, bool none)
      : text_(text), state_(seed), none_(none) {}

 protected:
  int_type underflow() override {
    if (gptr() != egptr()) return traits_type::to_int_type(*gptr());
    if (pos_ == text_.size()) return traits_type::eof();
    if (none_) return traits_type::to_int_type(text_[pos_]);
    state_ = state_ * 1664525u + 1013904223u;
    const std::size_t size = std::min<std::size_t>(1 + (state_ >> 28), text_.size() - pos_);
    char* begin = text_.data() + pos_;
    pos_ += size;
    setg(begin, begin, begin + size);
    return traits_type::to_int_type(*begin);
  }
  int_type uflow() override {
    if (!none_) return std::streambuf::uflow();
    if (pos_ == text_.size()) return traits_type::eof();
    return traits_type::to_int_type(text_[pos_++]);
  }

 private:
  std::string text_;
  std::size_t pos_ = 0;
  std::uint32_t state_;
  bool none_;
};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned mode = data[0] % 3;
  const bool check_terminator = (data[0] & 0x80) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  std::stringbuf whole{std::string(text), std::ios_base::in};
  piece_buffer pieces(text, data[1], mode == 2);
  std::istream in(mode == 0 ? static_cast<std::streambuf*>(&whole) : &pieces);

  std::size_t at = 0;
  for (;;) {
    const reference::number want = reference::parse(text, at);
    std::int32_t got = 0x5a5a5a5a;
    const bool ok = read_int(in, got);
    check(ok == want.ok);
    if (!ok) {
      check(got == 0x5a5a5a5a);
      check(in.fail() && !in.bad());
      check(in.eof() == (want.end == text.size()));
      std::int32_t again = 7;
      check(!read_int(in, again) && again == 7);  // failure is permanent
      return 0;
    }
    check(got == want.value);
    at = want.end;
    if (check_terminator) {
      const int next = in.rdbuf()->sgetc();
      check(at == text.size() ? next == std::char_traits<char>::eof()
                              : next == std::char_traits<char>::to_int_type(text[at]));
    }
  }
}
