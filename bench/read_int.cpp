#include "read_int.h"

#include <streambuf>

namespace {

using traits = std::istream::traits_type;

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Value of c as a digit of base, or base itself when c is not one.
std::uint32_t digit(int c, std::uint32_t base) {
  std::uint32_t d = base;
  if (c >= '0' && c <= '9') {
    d = static_cast<std::uint32_t>(c - '0');
  } else if (base == 16) {
    if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
  }
  return d < base ? d : base;
}

bool fail(std::istream& in, int c) {
  in.setstate(traits::eq_int_type(c, traits::eof()) ? std::ios_base::eofbit | std::ios_base::failbit
                                                      : std::ios_base::failbit);
  return false;
}

bool parse(std::istream& in, std::streambuf& sb, std::int32_t& target) {
  const int eof = traits::eof();
  int c = sb.sgetc();
  while (is_space(c)) c = sb.snextc();
  if (c == eof) return fail(in, c);

  const bool negative = c == '-';
  if (c == '+' || c == '-') c = sb.snextc();

  std::uint32_t base = 10;
  if (c == '0') {
    c = sb.snextc();
    if (c == 'x' || c == 'X') {
      base = 16;
      c = sb.snextc();
    } else if (c >= '0' && c <= '7') {
      base = 8;
    } else {
      target = 0;  // a lone 0: whatever follows it is left for the next extraction
      return true;
    }
  }

  std::uint32_t d = digit(c, base);
  if (d == base) return fail(in, c);
  std::uint32_t value = 0;
  do {
    value = value * base + d;
    c = sb.snextc();
    d = digit(c, base);
  } while (d != base);

  if (negative) value = 0u - value;
  target = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace

bool read_int(std::istream& in, std::int32_t& target) {
  std::streambuf* sb = in.rdbuf();
  if (!in.good() || sb == nullptr) {
    in.setstate(std::ios_base::failbit);
    return false;
  }
  try {
    return parse(in, *sb, target);
  } catch (...) {
    // A read error inside the buffer (for instance a directory opened as a file) ends the data.
    in.setstate(std::ios_base::badbit | std::ios_base::failbit);
    return false;
  }
}
