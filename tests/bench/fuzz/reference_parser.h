#pragma once
// A second, plain reading of the number syntax, one character at a time over a whole string:
// the fuzz target holds read_int against it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace reference {

struct number {
  bool ok;             // a number was read
  std::int32_t value;  // when ok
  std::size_t end;     // ok: the index of the character after it; not ok: where it failed
};

inline bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of c as a digit, or 99 when it is none in any base.
inline std::uint32_t digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  return 99;
}

// The number starting at or after `at`: white space, an optional sign, then decimal digits, a 0
// followed by octal digits, 0x or 0X followed by hexadecimal digits, or a lone 0. Digits are
// taken modulo 2^32 for as long as they are digits of the base.
inline number parse(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  auto at_digit = [&](std::uint32_t base) { return i < text.size() && digit(text[i]) < base; };
  std::uint32_t base = 10;
  std::uint32_t value = 0;
  if (i < text.size() && text[i] == '0') {
    ++i;
    if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
      ++i;
      if (!at_digit(16)) return {false, 0, i};
      base = 16;
    } else {
      base = 8;  // octal digits may follow; without them this is a lone 0
    }
  } else if (!at_digit(10)) {
    return {false, 0, i};
  }
  for (; at_digit(base); ++i) value = value * base + digit(text[i]);
  if (negative) value = 0u - value;
  return {true, static_cast<std::int32_t>(value), i};
}

}  // namespace reference
