#pragma once
// The text a run writes: the report line on standard output and the numbers of the result file.

#include <cstdint>
#include <string>

// Appends value right-justified in at least width characters, padded on the left with spaces;
// a minus sign stands directly before the digits, and a longer number is written in full.
void append_padded(std::string& out, std::int64_t value, int width);

// The one report line, line break included. span is the kernel's span_bytes() value, widened
// so that a signed and an unsigned 32-bit span both print as the kernel means them.
std::string report_line(std::int32_t dim, std::int64_t span, std::uint32_t ms, std::uint32_t ops);
