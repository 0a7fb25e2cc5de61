// SPDX-License-Identifier: MIT
// The text of the report, each rule of it written once, for the columns and
// for every piece writer alike.  A line pair of `count` byte pairs is
//
//   "%06llX 1: %s  ;%s\n" then "%6s 2: %s  ;%s\n\n" with an empty text
//
// that is the offset, before_first, the first file's half, before_second,
// the second file's half and after_second.  A half is the bytes' hex
// entries ("41 0D 7A "), half_separator, and their character entries
// ("A.z").
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Byte pairs one line pair holds.
constexpr int report_width = 16;
constexpr auto report_width_size = static_cast<std::size_t>(report_width);

inline constexpr char hex_digits[] = "0123456789ABCDEF";

// A hex entry is a byte's two upper-case digits and a blank, as printf's
// "%02X " gives them.  The table holds each with a zero after it, so that
// an entry is copied four bytes wide.
constexpr std::size_t hex_entry_size = 3;
inline constexpr char hex_entry_blank = ' ';
struct hex_table {
    char entry[256][hex_entry_size + 1];
};
constexpr hex_table make_hex_table()
{
    hex_table table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        table.entry[byte][0] = hex_digits[byte >> 4];
        table.entry[byte][1] = hex_digits[byte & 0xF];
        table.entry[byte][2] = hex_entry_blank;
    }
    return table;
}
inline constexpr hex_table hex_entries = make_hex_table();

// A character entry: a byte below first_shown shows as hidden_mark, every
// other byte, 0x7F and 0x80 to 0xFF included, goes out as it is.
inline constexpr unsigned char first_shown = 0x20;
inline constexpr char hidden_mark = '.';
constexpr char character_entry(unsigned char byte)
{
    return byte < first_shown ? hidden_mark : static_cast<char>(byte);
}

// The texts around the halves.  The six blanks of before_second are what
// "%6s" makes of an empty text, so that " 2: " stands under " 1: ".
inline constexpr char half_separator[] = "  ;";
inline constexpr char before_first[] = " 1: ";
inline constexpr char before_second[] = "\n       2: ";
inline constexpr char after_second[] = "\n\n";
inline constexpr std::size_t half_separator_size = sizeof half_separator - 1;
inline constexpr std::size_t before_first_size = sizeof before_first - 1;
inline constexpr std::size_t before_second_size = sizeof before_second - 1;
inline constexpr std::size_t after_second_size = sizeof after_second - 1;

// The size of one half of `count` entries.
constexpr std::size_t half_size(std::size_t count)
{
    return hex_entry_size * count + half_separator_size + count;
}

// The size of a line pair whose offset has `digits` digits and whose halves
// hold `count` entries each.
constexpr std::size_t line_pair_size(std::size_t digits, std::size_t count)
{
    return digits + before_first_size + half_size(count) + before_second_size + half_size(count) +
           after_second_size;
}
// The largest: 16 digits, 16 entries.
inline constexpr std::size_t line_pair_limit = line_pair_size(16, report_width_size);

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
        std::memcpy(out, hex_entries.entry[(value >> 16) & 0xFF], 2);
        std::memcpy(out + 2, hex_entries.entry[(value >> 8) & 0xFF], 2);
        std::memcpy(out + 4, hex_entries.entry[value & 0xFF], 2);
        return out + 6;
    }
    char *const end = out + digits;
    char *at = end;
    // Two digits a store, from the last.
    for (; at - out >= 2; value >>= 8) {
        at -= 2;
        std::memcpy(at, hex_entries.entry[value & 0xFF], 2);
    }
    if (at != out)
        *out = hex_digits[value & 0xF];
    return end;
}

inline char *put_text(char *out, const char *text, std::size_t size)
{
    std::memcpy(out, text, size);
    return out + size;
}

// Writes the frame of one line pair, the offset and the texts around the
// halves, whose places follow from `count`; returns where the first half
// goes.  The second half goes to_second_half(count) after it.
constexpr std::size_t to_second_half(std::size_t count)
{
    return half_size(count) + before_second_size;
}
inline char *put_frame(char *out, std::int64_t offset, std::size_t digits, std::size_t count)
{
    char *const first = put_text(put_offset(out, offset, digits), before_first, before_first_size);
    char *const second = put_text(first + half_size(count), before_second, before_second_size);
    put_text(second + half_size(count), after_second, after_second_size);
    return first;
}
