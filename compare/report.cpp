// SPDX-License-Identifier: MIT
#include "report.h"

#include <algorithm>
#include <cstring>

#include "kernels.h"

namespace {

// Whole pieces formatted in one go: as many as one reservation holds.
constexpr std::size_t batch_limit = output_reserve_limit / line_pair_limit;

// One half of a line pair from a column pair of `count` entries.
char *put_columns(char *out, const char *hex_column, const char *char_column, std::size_t count)
{
    out = put_text(out, hex_column, hex_entry_size * count);
    out = put_text(out, half_separator, half_separator_size);
    return put_text(out, char_column, count);
}

} // namespace

void report_lines::flush_report_lines()
{
    const auto count = static_cast<std::size_t>(run_length);
    char *const start = reserve(out, line_pair_limit);
    const std::size_t digits = offset_digits(run_start);
    char *const first = put_frame(start, run_start, digits, count);
    put_columns(first, hex_column_1, char_column_1, count);
    put_columns(first + to_second_half(count), hex_column_2, char_column_2, count);
    commit(out, start + line_pair_size(digits, count));
    line_done(out);

    hex_column_1[0] = char_column_1[0] = '\0';
    hex_column_2[0] = char_column_2[0] = '\0';
    run_length = 0;
}

void report_lines::put_piece(std::int64_t offset, const unsigned char *a, const unsigned char *b,
                             std::size_t count)
{
    char *const start = reserve(out, line_pair_limit);
    commit(out, kernels().put_piece(start, offset, offset_digits(offset), a, b, count));
    line_done(out);
}

void report_lines::put_whole_pieces(std::int64_t offset, const unsigned char *a,
                                    const unsigned char *b, std::size_t count)
{
    for (std::size_t done = 0; done < count;) {
        const std::int64_t at = offset + static_cast<std::int64_t>(done);
        // The line pairs of a batch are all of one size: where the offsets
        // grow a digit, they go one at a time.
        const std::size_t digits = offset_digits(at);
        std::size_t pieces = std::min(batch_limit, (count - done) / report_width_size);
        const std::int64_t last = at + static_cast<std::int64_t>((pieces - 1) * report_width_size);
        if (offset_digits(last) != digits)
            pieces = 1;
        char *const start = reserve(out, pieces * line_pair_size(digits, report_width_size));
        commit(out, kernels().put_whole_pieces(start, at, digits, a + done, b + done, pieces));
        line_done(out);
        done += pieces * report_width_size;
    }
}
