// SPDX-License-Identifier: MIT
// The report of one comparison: where its line pairs go, and the run of
// differing pairs being built in four text columns.  The columns carry a
// run that reaches the end of a block into the next one; a piece whose
// bytes are all at hand is written straight from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sink.h"
#include "text.h"

struct report_lines {
    explicit report_lines(sink &to) : out(to) {}

    sink &out;

    // Hex entries ("41 ") and character entries of the current run, each a
    // zero-terminated text.
    char hex_column_1[hex_entry_size * report_width + 4] = "";
    char char_column_1[report_width + 4] = "";
    char hex_column_2[hex_entry_size * report_width + 4] = "";
    char char_column_2[report_width + 4] = "";

    // Offset of the run's first pair, and the number of pairs in the
    // columns.  The comparison loop sets run_start and counts run_length up;
    // the report prints both and sets run_length back to 0.
    std::int64_t run_start = 0;
    int run_length = 0;

    // Appends one byte's entries at position run_length of a column pair.
    // It runs for every differing byte carried over a block's end, so it is
    // inline.
    void add_report_byte(char *char_column, char *hex_column, int byte)
    {
        const auto at = static_cast<std::size_t>(run_length);
        std::memcpy(hex_column + hex_entry_size * at,
                    hex_entries.entry[static_cast<unsigned char>(byte)], hex_entry_size + 1);
        char_column[at] = character_entry(static_cast<unsigned char>(byte));
        char_column[at + 1] = '\0';
    }

    // Adds one differing pair to the run in the columns.
    void add_pair(unsigned char first, unsigned char second)
    {
        add_report_byte(char_column_1, hex_column_1, first);
        add_report_byte(char_column_2, hex_column_2, second);
        ++run_length;
    }

    // Writes the line pair of the current run and empties the columns.
    // Called only while run_length is at least 1.
    void flush_report_lines();

    // Writes the line pair of a piece of `count` (1 to report_width)
    // differing pairs at `offset` straight from the two files' bytes: the
    // same text that adding them to the columns and flushing would give.
    // report_width bytes must be readable at `a` and at `b`, whatever
    // `count`.
    void put_piece(std::int64_t offset, const unsigned char *a, const unsigned char *b,
                   std::size_t count);

    // The same for `count` (a multiple of report_width) differing pairs: a
    // line pair for each report_width of them.
    void put_whole_pieces(std::int64_t offset, const unsigned char *a, const unsigned char *b,
                          std::size_t count);
};
