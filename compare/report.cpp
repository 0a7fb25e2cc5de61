// SPDX-License-Identifier: MIT
#include "report.h"

#include <algorithm>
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

// "%06lX 1: %s  ;%s\n" then "%6s 2: %s  ;%s\n\n" with an empty text: the
// texts between the offset and the halves.
constexpr char before_first[] = " 1: ";
constexpr char before_second[] = "\n       2: ";
constexpr char after_second[] = "\n\n";
constexpr std::size_t frame_size = sizeof before_first - 1 + sizeof before_second - 1;

// The size of a line pair whose offset has `digits` digits and whose halves
// hold `count` entries each.
constexpr std::size_t line_pair_size(std::size_t digits, std::size_t count)
{
    return digits + frame_size + 2 * entries_size(count) + sizeof after_second - 1;
}
constexpr std::size_t line_pair_limit = line_pair_size(16, report_width);
static_assert(line_pair_limit <= output_reserve_limit);

// Whole pieces formatted in one go: as many as one reservation holds.
constexpr std::size_t batch_limit = output_reserve_limit / line_pair_limit;

char *put(char *out, const char *text, std::size_t size)
{
    std::memcpy(out, text, size);
    return out + size;
}

// Digits printf's "%06llX" gives an offset: at least six.
std::size_t offset_digits(std::int64_t offset)
{
    const auto value = static_cast<std::uint64_t>(offset);
    std::size_t digits = 6;
    while (digits < 16 && (value >> (4 * digits)) != 0)
        ++digits;
    return digits;
}

// An offset of more than six digits, two digits a store.
[[gnu::noinline]] char *put_long_offset(char *out, std::uint64_t value, std::size_t digits)
{
    char *end = out + digits;
    char *at = end;
    for (; at - out >= 2; value >>= 8) {
        at -= 2;
        std::memcpy(at, detail::hex_entries.entry[value & 0xFF], 2);
    }
    if (at != out)
        *out = detail::hex_digits[value & 0xF];
    return end;
}

// The offset in `digits` upper-case hex digits.
inline char *put_offset(char *out, std::int64_t offset, std::size_t digits)
{
    const auto value = static_cast<std::uint64_t>(offset);
    if (digits != 6)
        return put_long_offset(out, value, digits);
    // Nearly every offset: three stores.
    std::memcpy(out, detail::hex_entries.entry[(value >> 16) & 0xFF], 2);
    std::memcpy(out + 2, detail::hex_entries.entry[(value >> 8) & 0xFF], 2);
    std::memcpy(out + 4, detail::hex_entries.entry[value & 0xFF], 2);
    return out + 6;
}

// How far the second file's half stands after the first's.
constexpr std::size_t to_second_half(std::size_t count)
{
    return entries_size(count) + sizeof before_second - 1;
}

// Writes the frame of one line pair (the offset and the texts around the
// halves, whose places follow from `count`), and returns where the first
// half goes; the second goes to_second_half(count) after it.
char *put_frame(char *out, std::int64_t offset, std::size_t digits, std::size_t count)
{
    char *const first = put(put_offset(out, offset, digits), before_first, sizeof before_first - 1);
    char *const second = put(first + entries_size(count), before_second, sizeof before_second - 1);
    put(second + entries_size(count), after_second, sizeof after_second - 1);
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

// Whole pieces at offset, offset + 16, ...: line pairs of one size, so that
// their halves stand at a fixed stride and can be filled in one call.
void put_whole_pieces(std::int64_t offset, const unsigned char *a, const unsigned char *b,
                      std::size_t pieces, std::size_t digits)
{
    const std::size_t stride = line_pair_size(digits, report_width);
    char *const start = out_reserve(pieces * stride);
    char *const first = put_frame(start, offset, digits, report_width);
    for (std::size_t piece = 1; piece < pieces; ++piece)
        put_frame(start + piece * stride, offset + static_cast<std::int64_t>(piece * report_width),
                  digits, report_width);
    put_whole_halves(first, stride, to_second_half(report_width), a, b, pieces);
    out_commit(start + pieces * stride);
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
    char *out = out_reserve(line_pair_limit);
    out = put_line_pair(out, offset, offset_digits(offset), count,
                        [a, b, count](char *first, char *second) {
                            put_entries(first, a, count);
                            put_entries(second, b, count);
                        });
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
