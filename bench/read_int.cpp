#include "read_int.h"

#include <bit>
#include <cstring>
#include <streambuf>

namespace {

using traits = std::streambuf::traits_type;

// The get-area pointers are protected members of std::streambuf; a pointer to member formed
// through a derived class is the standard way to reach them for any buffer. Never instantiated.
struct get_area : std::streambuf {
  static char* next(std::streambuf& sb) { return (sb.*&get_area::gptr)(); }
  static char* end(std::streambuf& sb) { return (sb.*&get_area::egptr)(); }
  static void skip(std::streambuf& sb, int count) { (sb.*&get_area::gbump)(count); }
};

// Reads characters straight from a stream buffer's get area, asking the buffer for more only
// when the area is used up, so that the scanning loops below cost a pointer compare per
// character, not a call. What was consumed is handed back to the buffer on destruction.
struct buffer_cursor {
  explicit buffer_cursor(std::streambuf& buffer) : sb(buffer) { load(); }
  buffer_cursor(const buffer_cursor&) = delete;
  buffer_cursor& operator=(const buffer_cursor&) = delete;
  ~buffer_cursor() { commit(); }

  // The next character, not consumed; eof at end of data.
  int peek() {
    if (next != end) return traits::to_int_type(*next);
    commit();
    const int c = sb.sgetc();
    load();
    return c;
  }

  // Consumes the character the last peek returned.
  void advance() {
    if (next != end) {
      ++next;
    } else {
      sb.sbumpc();  // a buffer without a get area hands out one character at a time
    }
  }

  void load() {
    next = get_area::next(sb);
    end = get_area::end(sb);
  }
  void commit() { get_area::skip(sb, static_cast<int>(next - get_area::next(sb))); }

  std::streambuf& sb;
  char* next = nullptr;
  char* end = nullptr;
};

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Value of c as a digit of Base, or a value of Base or more when c is not one (eof included).
template <std::uint32_t Base>
std::uint32_t digit_of(int c) {
  const auto decimal = static_cast<std::uint32_t>(c - '0');
  if constexpr (Base == 16) {
    if (decimal < 10) return decimal;
    const auto letter = static_cast<std::uint32_t>((c | 0x20) - 'a');  // 'A'..'F' onto 'a'..'f'
    return letter < 6 ? letter + 10 : Base;
  } else {
    return decimal;
  }
}

// Skips white space; returns the first other character, not consumed, or eof.
int skip_space(buffer_cursor& cur) {
  for (;;) {
    char* p = cur.next;
    while (p != cur.end && is_space(static_cast<unsigned char>(*p))) ++p;
    cur.next = p;
    if (p != cur.end) return traits::to_int_type(*p);
    const int c = cur.peek();
    if (!is_space(c)) return c;
    cur.advance();
  }
}

// Accumulates value = value * Base + digit modulo 2^32 up to the first character that is not a
// digit of Base, which stays unread.
template <std::uint32_t Base>
std::uint32_t accumulate(buffer_cursor& cur, std::uint32_t value = 0) {
  for (;;) {
    char* p = cur.next;
    char* const end = cur.end;
    for (; p != end; ++p) {
      const std::uint32_t d = digit_of<Base>(static_cast<unsigned char>(*p));
      if (d >= Base) {
        cur.next = p;
        return value;
      }
      value = value * Base + d;
    }
    cur.next = p;
    const std::uint32_t d = digit_of<Base>(cur.peek());
    if (d >= Base) return value;
    if (cur.next == cur.end) {  // no get area: take the digit on its own
      value = value * Base + d;
      cur.advance();
    }
  }
}

// Eight characters at once: the decimal digits at the front of the eight bytes at p are consumed
// and folded into value (modulo 2^32); returns how many there were. Spares the scanning loop a
// mispredicted exit per number.
unsigned decimal_run8(const char* p, std::uint32_t& value) {
  static constexpr std::uint32_t scale[9] = {1,      10,      100,      1000,     10000,
                                             100000, 1000000, 10000000, 100000000};
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  const std::uint64_t x = word ^ 0x3030303030303030u;  // the digits become the bytes 0 to 9
  const std::uint64_t low7 = x & 0x7f7f7f7f7f7f7f7fu;
  const std::uint64_t non_digit = ((low7 + 0x7676767676767676u) | x) & 0x8080808080808080u;
  // Counted on 32-bit halves: a 64-bit count can become a library call in a 32-bit build.
  const auto low = static_cast<std::uint32_t>(non_digit);
  const auto high = static_cast<std::uint32_t>(non_digit >> 32);
  const unsigned count = low != 0    ? static_cast<unsigned>(std::countr_zero(low)) / 8u
                         : high != 0 ? 4u + static_cast<unsigned>(std::countr_zero(high)) / 8u
                                     : 8u;
  if (count == 0) return 0;
  // Digits to the top bytes, leading zeros below: then three multiply-shift steps combine them.
  std::uint64_t v = x << (64 - 8 * count);
  v = ((v & 0x0f0f0f0f0f0f0f0fu) * 2561u) >> 8;
  v = ((v & 0x00ff00ff00ff00ffu) * 6553601u) >> 16;
  v = ((v & 0x0000ffff0000ffffu) * 42949672960001u) >> 32;
  value = value * scale[count] + static_cast<std::uint32_t>(v);
  return count;
}

// Decimal digits, eight at a time while the get area holds eight more bytes, then one by one.
std::uint32_t accumulate_decimal(buffer_cursor& cur) {
  std::uint32_t value = 0;
  while (cur.end - cur.next >= 8) {
    const unsigned count = decimal_run8(cur.next, value);
    cur.next += count;
    if (count < 8) return value;
  }
  return accumulate<10>(cur, value);
}

bool fail(std::istream& in, int c) {
  in.setstate(traits::eq_int_type(c, traits::eof()) ? std::ios_base::eofbit | std::ios_base::failbit
                                                    : std::ios_base::failbit);
  return false;
}

bool parse(std::istream& in, buffer_cursor& cur, std::int32_t& target) {
  int c = skip_space(cur);
  if (c == traits::eof()) return fail(in, c);

  // Signs come in random order in real data: consume one without a branch where possible.
  const bool negative = c == '-';
  if (cur.end - cur.next >= 2) {
    cur.next += (negative || c == '+') ? 1 : 0;
    c = traits::to_int_type(*cur.next);
  } else if (negative || c == '+') {
    cur.advance();
    c = cur.peek();
  }

  std::uint32_t value = 0;
  if (c == '0') {
    cur.advance();
    c = cur.peek();
    if (c == 'x' || c == 'X') {
      cur.advance();
      c = cur.peek();
      if (digit_of<16>(c) >= 16) return fail(in, c);
      value = accumulate<16>(cur);
    } else if (digit_of<8>(c) < 8) {
      value = accumulate<8>(cur);
    } else {
      target = 0;  // a lone 0: whatever follows it is left for the next extraction
      return true;
    }
  } else {
    if (digit_of<10>(c) >= 10) return fail(in, c);
    value = accumulate_decimal(cur);
  }

  const std::uint32_t minus = negative ? ~0u : 0u;
  value = (value ^ minus) - minus;  // negation modulo 2^32 when minus is all ones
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
    buffer_cursor cur(*sb);
    return parse(in, cur, target);
  } catch (...) {
    // A read error inside the buffer (for instance a directory opened as a file) ends the data.
    in.setstate(std::ios_base::badbit | std::ios_base::failbit);
    return false;
  }
}
