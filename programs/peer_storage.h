#pragma once
// What the peer kernels share: sizing their storage once N is read, and the Size= figure.
//
// A peer holds its three matrices at their exact size from the start, sized in the frame's
// accepts() step. A dimension whose storage cannot be had is refused there (exit code 1, no
// output, no result file), never left to an uncaught exception.

#include <cstdint>
#include <new>
#include <stdexcept>

// Runs size() for a positive dim and says whether it succeeded; dim <= 0 needs no storage.
// size() throws std::bad_alloc or std::length_error when the storage cannot be had.
template <class Size>
bool sized_for(std::int32_t dim, Size size) {
  if (dim <= 0) return true;
  try {
    size(static_cast<std::size_t>(dim));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// Size= of a peer: the bytes of the elements its storage holds, wrapping modulo 2^32 like the
// other counts of the report line.
inline std::uint32_t element_bytes(std::size_t elements) {
  return static_cast<std::uint32_t>(elements * sizeof(std::int32_t));
}
