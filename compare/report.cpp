// SPDX-License-Identifier: MIT
#include "report.h"

#include <algorithm>
#include <cstring>

#include "entries.h"
#include "line_pair.h"
#include "output.h"
#include "vector.h"

char hex_column_1[3 * report_width + 4];
char char_column_1[report_width + 4];
char hex_column_2[3 * report_width + 4];
char char_column_2[report_width + 4];
std::int64_t run_start;
int run_length;

namespace {

// Whole pieces formatted in one go: as many as one reservation holds.
constexpr std::size_t batch_limit = output_reserve_limit / line_pair_limit;

// Room one line pair reserves: the vector code may store past its end.
constexpr std::size_t line_pair_room = line_pair_limit + line_pair_overrun;
static_assert(line_pair_room <= output_reserve_limit);

char *put(char *out, const char *text, std::size_t size)
{
    std::memcpy(out, text, size);
    return out + size;
}

// How far the second file's half stands after the first's.
constexpr std::size_t to_second_half(std::size_t count)
{
    return entries_size(count) + before_second_size;
}

// Writes the frame of one line pair (the offset and the texts around the
// halves, whose places follow from `count`), and returns where the first
// half goes; the second goes to_second_half(count) after it.
char *put_frame(char *out, std::int64_t offset, std::size_t digits, std::size_t count)
{
    char *const first = put(put_offset(out, offset, digits), before_first, before_first_size);
    char *const second = put(first + entries_size(count), before_second, before_second_size);
    put(second + entries_size(count), after_second, after_second_size);
    return first;
}

// One line pair: its frame, and `halves` fills in both halves.
template <class Halves>
char *put_line_pair(char *out, std::int64_t offset, std::size_t digits, std::size_t count,
                    Halves halves)
{
    char *const first = put_frame(out, offset, digits, count);
    halves(first, first + to_second_half(count));
    return out + line_pair_size(digits, count);
}

char *put_columns(char *out, const char *hex_column, const char *char_column, std::size_t count)
{
    out = put(out, hex_column, 3 * count);
    out = put(out, "  ;", 3);
    return put(out, char_column, count);
}

// The line pair of a piece straight from the files' bytes, portably.
char *put_piece(char *out, std::int64_t offset, std::size_t digits, const unsigned char *a,
                const unsigned char *b, std::size_t count)
{
    return put_line_pair(out, offset, digits, count, [a, b, count](char *first, char *second) {
        put_entries(first, a, count);
        put_entries(second, b, count);
    });
}

// Whole pieces at offset, offset + 16, ...: line pairs of one size.
void put_whole_pieces(std::int64_t offset, const unsigned char *a, const unsigned char *b,
                      std::size_t pieces, std::size_t digits)
{
    char *out = out_reserve(pieces * line_pair_size(digits, report_width));
    if (vector_enabled) {
        out = put_line_pairs_vector(out, offset, digits, a, b, pieces);
    } else {
        for (std::size_t done = 0; done < pieces * report_width; done += report_width)
            out = put_piece(out, offset + static_cast<std::int64_t>(done), digits, a + done,
                            b + done, report_width);
    }
    out_commit(out);
    out_line_done();
}

} // namespace

void flush_report_lines()
{
    const auto count = static_cast<std::size_t>(run_length);
    char *out = out_reserve(line_pair_limit);
    out = put_line_pair(out, run_start, offset_digits(run_start), count,
                        [count](char *first, char *second) {
                            put_columns(first, hex_column_1, char_column_1, count);
                            put_columns(second, hex_column_2, char_column_2, count);
                        });
    out_commit(out);
    out_line_done();

    hex_column_1[0] = char_column_1[0] = '\0';
    hex_column_2[0] = char_column_2[0] = '\0';
    run_length = 0;
}

void report_piece(std::int64_t offset, const unsigned char *a, const unsigned char *b,
                  std::size_t count)
{
    char *out = out_reserve(line_pair_room);
    const std::size_t digits = offset_digits(offset);
    if (vector_enabled)
        out = put_line_pair_vector(out, offset, digits, a, b, count);
    else
        out = put_piece(out, offset, digits, a, b, count);
    out_commit(out);
    out_line_done();
}

void report_whole_pieces(std::int64_t offset, const unsigned char *a, const unsigned char *b,
                         std::size_t count)
{
    for (std::size_t done = 0; done < count;) {
        const std::int64_t at = offset + static_cast<std::int64_t>(done);
        // The line pairs of a batch are all of one size: where the offsets
        // grow a digit, they go one at a time.
        const std::size_t digits = offset_digits(at);
        std::size_t pieces = std::min(batch_limit, (count - done) / report_width);
        const std::int64_t last = at + static_cast<std::int64_t>((pieces - 1) * report_width);
        if (offset_digits(last) != digits)
            pieces = 1;
        put_whole_pieces(at, a + done, b + done, pieces, digits);
        done += pieces * report_width;
    }
}
