// SPDX-License-Identifier: MIT
// Where each byte of an AVX-512 line pair comes from, worked out at compile
// time from the texts of the report for every count of pairs.  The kernel
// fills two tables of 64 bytes, the hex digits of both files' 16 bytes in
// the first, their character entries and the characters of the texts in
// the second; a byte permute across both tables, for each of three 64-byte
// parts of what follows the offset, picks each byte by its place, and a
// store through the part's mask ends it at the text's end.  Plain C++, so
// that the layouts are tested on every processor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "text.h"

namespace avx512_layout {

static_assert(report_width == 16, "the two files' bytes fill one 32-byte register");

// Places in the two tables, 0 to 63 in the first and 64 to 127 in the
// second: the high digits of the 32 bytes (the first file's 16, then the
// second's), their low digits, their character entries, and then the
// characters of the texts, in the order of text_characters.
constexpr int high_digits = 0, low_digits = 32, character_entries = 64, texts = 96;
alignas(32) inline constexpr char text_characters[32] = {' ', '1', ':', ';', '\n', '2'};
constexpr int text_characters_used = 6;
constexpr unsigned char missing = 0xFF;

constexpr unsigned char place_of(char c)
{
    for (int i = 0; i < text_characters_used; ++i)
        if (text_characters[i] == c)
            return static_cast<unsigned char>(texts + i);
    return missing;
}

// What a line pair of `count` pairs holds after its offset, for each of
// the three 64-byte stores: where each byte comes from, and the mask of
// the bytes that are text.
constexpr std::size_t parts = 3, part_size = 64;
struct layout {
    alignas(64) std::array<std::array<unsigned char, part_size>, parts> place{};
    std::array<std::uint64_t, parts> mask{};
};

constexpr layout make_layout(std::size_t count)
{
    layout made{};
    std::size_t at = 0;
    const auto put = [&](unsigned char place) {
        made.place[at / part_size][at % part_size] = place;
        made.mask[at / part_size] |= std::uint64_t{1} << (at % part_size);
        ++at;
    };
    const auto put_text = [&](const char *text, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            put(place_of(text[i]));
    };
    const auto put_half = [&](std::size_t file) {
        for (std::size_t i = 0; i < count; ++i) {
            put(static_cast<unsigned char>(high_digits + report_width_size * file + i));
            put(static_cast<unsigned char>(low_digits + report_width_size * file + i));
            put(place_of(hex_entry_blank));
        }
        put_text(half_separator, half_separator_size);
        for (std::size_t i = 0; i < count; ++i)
            put(static_cast<unsigned char>(character_entries + report_width_size * file + i));
    };
    put_text(before_first, before_first_size);
    put_half(0);
    put_text(before_second, before_second_size);
    put_half(1);
    put_text(after_second, after_second_size);
    return made;
}

constexpr std::array<layout, report_width + 1> make_layouts()
{
    std::array<layout, report_width + 1> all{};
    for (std::size_t count = 1; count <= report_width_size; ++count)
        all[count] = make_layout(count);
    return all;
}
inline constexpr std::array<layout, report_width + 1> layouts = make_layouts();

// Every character of the texts has its place, and the stores cover exactly
// what follows the offset.
constexpr bool layouts_are_whole()
{
    for (std::size_t count = 1; count <= report_width_size; ++count) {
        std::size_t size = 0;
        for (std::size_t part = 0; part < parts; ++part)
            for (std::size_t i = 0; i < part_size; ++i)
                if ((layouts[count].mask[part] >> i) & 1) {
                    ++size;
                    if (layouts[count].place[part][i] == missing)
                        return false;
                }
        if (size != line_pair_size(0, count))
            return false;
    }
    return true;
}
static_assert(layouts_are_whole(), "text_characters lacks a character of the report's texts");
static_assert(line_pair_size(0, report_width_size) <= parts * part_size);

} // namespace avx512_layout
