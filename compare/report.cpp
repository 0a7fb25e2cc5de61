// SPDX-License-Identifier: MIT
#include "report.h"

#include <cstring>

#include "entries.h"
#include "output.h"

char hex_column_1[3 * report_width + 4];
char char_column_1[report_width + 4];
char hex_column_2[3 * report_width + 4];
char char_column_2[report_width + 4];
std::int64_t run_start;
int run_length;

namespace {

// A line pair's longest form: a 16-digit offset and 16 entries in each
// line, and the 16-byte stores of a character column that may reach past it.
constexpr std::size_t line_pair_limit = 2 * (16 + 4 + 3 * report_width + 3 + report_width + 2) + 16;
static_assert(line_pair_limit <= output_reserve_limit);

char *put(char *out, const char *text, std::size_t size)
{
    std::memcpy(out, text, size);
    return out + size;
}

// The offset as printf's "%06llX" would give it: upper-case hex, at least six
// digits.
char *put_offset(char *out, std::int64_t offset)
{
    auto value = static_cast<std::uint64_t>(offset);
    if (value <= 0xFFFFFF) {
        // The usual case, two digits a store.
        std::memcpy(out, detail::hex_entries.entry[value >> 16], 2);
        std::memcpy(out + 2, detail::hex_entries.entry[(value >> 8) & 0xFF], 2);
        std::memcpy(out + 4, detail::hex_entries.entry[value & 0xFF], 2);
        return out + 6;
    }
    int digits = 7;
    while (digits < 16 && (value >> (4 * digits)) != 0)
        ++digits;
    for (int i = digits - 1; i >= 0; --i)
        *out++ = detail::hex_digits[(value >> (4 * i)) & 0xF];
    return out;
}

// "%06lX 1: %s  ;%s\n" then "%6s 2: %s  ;%s\n\n" with an empty text; each
// side writes one file's entries and returns where it stopped.
template <class First, class Second>
void put_line_pair(std::int64_t offset, First first, Second second)
{
    char *out = out_reserve(line_pair_limit);
    out = put_offset(out, offset);
    out = put(out, " 1: ", 4);
    out = first(out);
    out = put(out, "\n       2: ", 11);
    out = second(out);
    out = put(out, "\n\n", 2);
    out_commit(out);
    out_line_done();
}

char *put_columns(char *out, const char *hex_column, const char *char_column, std::size_t count)
{
    out = put(out, hex_column, 3 * count);
    out = put(out, "  ;", 3);
    return put(out, char_column, count);
}

// Decided once: the processor does not change while we run.
const bool use_vector_entries = vector_entries_available();

char *put_piece_entries(char *out, const unsigned char *bytes, std::size_t count)
{
    if (count == report_width && use_vector_entries)
        return put_entries_vector(out, bytes);
    return put_entries(out, bytes, count);
}

} // namespace

void flush_report_lines()
{
    const auto count = static_cast<std::size_t>(run_length);
    put_line_pair(
        run_start,
        [count](char *out) { return put_columns(out, hex_column_1, char_column_1, count); },
        [count](char *out) { return put_columns(out, hex_column_2, char_column_2, count); });

    hex_column_1[0] = char_column_1[0] = '\0';
    hex_column_2[0] = char_column_2[0] = '\0';
    run_length = 0;
}

void report_piece(std::int64_t offset, const unsigned char *a, const unsigned char *b,
                  std::size_t count)
{
    put_line_pair(
        offset, [a, count](char *out) { return put_piece_entries(out, a, count); },
        [b, count](char *out) { return put_piece_entries(out, b, count); });
}
