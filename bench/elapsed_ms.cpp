#include "elapsed_ms.h"

#include <chrono>

namespace {

using clock_type = std::chrono::steady_clock;

// Taken on first use; the namespace-scope reference below forces that use during start-up, and
// the function-local static keeps a caller from another static initialiser safe as well.
const clock_type::time_point& process_start() {
  static const clock_type::time_point start = clock_type::now();
  return start;
}

[[maybe_unused]] const clock_type::time_point& start_at_init = process_start();

}  // namespace

std::int64_t elapsed_ns() {
  const auto since = clock_type::now() - process_start();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
}

std::int32_t ms_of(std::int64_t ns, std::int32_t start) {
  // The tick is the floor of the whole milliseconds of the full-resolution reading, so no
  // millisecond is lost by rounding either reading of a difference.
  const auto since = std::chrono::floor<std::chrono::milliseconds>(std::chrono::nanoseconds(ns));
  const auto tick = static_cast<std::uint32_t>(static_cast<std::uint64_t>(since.count()));
  return static_cast<std::int32_t>(tick - static_cast<std::uint32_t>(start));
}

std::int32_t elapsed_ms(std::int32_t start) { return ms_of(elapsed_ns(), start); }
