// SPDX-License-Identifier: MIT
// The report of a run of differing bytes: four columns that collect up to
// report_width byte pairs, printed as a pair of lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Byte pairs one line pair holds.
constexpr int report_width = 16;

// Hex entries ("41 ") and character entries of the current run, each a
// zero-terminated text.
extern char hex_column_1[3 * report_width + 4];
extern char char_column_1[report_width + 4];
extern char hex_column_2[3 * report_width + 4];
extern char char_column_2[report_width + 4];

// Offset of the run's first pair, and the number of pairs in the columns.
// The comparison loop sets run_start and counts run_length up; the report
// prints both and sets run_length back to 0.
extern std::int64_t run_start;
extern int run_length;

namespace detail {

inline constexpr char hex_digits[] = "0123456789ABCDEF";

// "00 " to "FF ", each with its terminating zero, as printf's "%02X " gives
// them.
struct hex_table {
    char entry[256][4];
};
constexpr hex_table make_hex_table()
{
    hex_table table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        table.entry[byte][0] = hex_digits[byte >> 4];
        table.entry[byte][1] = hex_digits[byte & 0xF];
        table.entry[byte][2] = ' ';
    }
    return table;
}
inline constexpr hex_table hex_entries = make_hex_table();

} // namespace detail

// Appends one byte's entries at position run_length of a column pair.  It
// runs for every differing byte, so it lives here to be inlined.
inline void add_report_byte(char *char_column, char *hex_column, int byte)
{
    std::memcpy(hex_column + 3 * run_length,
                detail::hex_entries.entry[static_cast<unsigned char>(byte)], 4);
    // Control bytes show as '.'; everything from the blank up goes out raw.
    char_column[run_length] = byte < 0x20 ? '.' : static_cast<char>(byte);
    char_column[run_length + 1] = '\0';
}

// Writes the line pair of the current run to standard output and empties
// the columns.  Called only while run_length is at least 1.
void flush_report_lines();

// Writes the line pair of a piece of `count` (1 to report_width) differing
// pairs at `offset` straight from the two files' bytes: the same text that
// adding them to the columns and flushing would give, without the columns.
// report_width bytes must be readable at `a` and at `b`, whatever `count`.
void report_piece(std::int64_t offset, const unsigned char *a, const unsigned char *b,
                  std::size_t count);

// The same for `count` (a multiple of report_width) differing pairs: a line
// pair for each report_width of them.
void report_whole_pieces(std::int64_t offset, const unsigned char *a, const unsigned char *b,
                         std::size_t count);
