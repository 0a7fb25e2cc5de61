// SPDX-License-Identifier: MIT
// The shape of one line pair, for the code that writes whole line pairs:
//
//   "%06llX 1: %s  ;%s\n" then "%6s 2: %s  ;%s\n\n" with an empty text
//
// that is the offset, before_first, the first file's half, before_second,
// the second file's half and after_second; a half is the text entries.h
// describes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "entries.h"
#include "report.h"

inline constexpr char before_first[] = " 1: ";
inline constexpr char before_second[] = "\n       2: ";
inline constexpr char after_second[] = "\n\n";
inline constexpr std::size_t before_first_size = sizeof before_first - 1;
inline constexpr std::size_t before_second_size = sizeof before_second - 1;
inline constexpr std::size_t after_second_size = sizeof after_second - 1;

// The size of a line pair whose offset has `digits` digits and whose halves
// hold `count` entries each.
constexpr std::size_t line_pair_size(std::size_t digits, std::size_t count)
{
    return digits + before_first_size + entries_size(count) + before_second_size +
           entries_size(count) + after_second_size;
}
// The largest: 16 digits, 16 entries.
inline constexpr std::size_t line_pair_limit = line_pair_size(16, report_width);

// Digits printf's "%06llX" gives an offset: at least six.
inline std::size_t offset_digits(std::int64_t offset)
{
    const auto bits = static_cast<std::size_t>(std::bit_width(static_cast<std::uint64_t>(offset)));
    return std::max<std::size_t>(6, (bits + 3) / 4);
}

// Writes the offset in `digits` upper-case hex digits; returns their end.
inline char *put_offset(char *out, std::int64_t offset, std::size_t digits)
{
    auto value = static_cast<std::uint64_t>(offset);
    if (digits == 6) {
        // Nearly every offset: three stores.
        std::memcpy(out, detail::hex_entries.entry[(value >> 16) & 0xFF], 2);
        std::memcpy(out + 2, detail::hex_entries.entry[(value >> 8) & 0xFF], 2);
        std::memcpy(out + 4, detail::hex_entries.entry[value & 0xFF], 2);
        return out + 6;
    }
    char *const end = out + digits;
    char *at = end;
    // Two digits a store, from the last.
    for (; at - out >= 2; value >>= 8) {
        at -= 2;
        std::memcpy(at, detail::hex_entries.entry[value & 0xFF], 2);
    }
    if (at != out)
        *out = detail::hex_digits[value & 0xF];
    return end;
}
