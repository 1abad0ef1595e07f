#pragma once
// One integer of the matrix file's number syntax, read straight from the stream's buffer.

#include <cstdint>
#include <istream>

// Reads an optional sign and digits: decimal, octal after a leading 0, hexadecimal after 0x or 0X,
// accumulated modulo 2^32 without overflow check. Stores into target and returns true only on
// success; otherwise target is unchanged and the stream is left failed, so that every later call
// on it fails too. A stream that is at end of data, failed or bad never yields a number.
bool read_int(std::istream& in, std::int32_t& target);
