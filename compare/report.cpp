#include "report.h"

#include <cstring>

#include "output.h"

char hex_column_1[3 * report_width + 4];
char char_column_1[report_width + 4];
char hex_column_2[3 * report_width + 4];
char char_column_2[report_width + 4];
std::int64_t run_start;
int run_length;

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

// A line pair's longest form: a 16-digit offset and 16 entries in each line.
constexpr std::size_t line_pair_limit = 2 * (16 + 4 + 3 * report_width + 3 + report_width + 2);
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
    int digits = 6;
    while (digits < 16 && (value >> (4 * digits)) != 0)
        ++digits;
    for (int i = digits - 1; i >= 0; --i)
        *out++ = hex_digits[(value >> (4 * i)) & 0xF];
    return out;
}

} // namespace

void flush_report_lines()
{
    const auto hex_size = static_cast<std::size_t>(3 * run_length);
    const auto char_size = static_cast<std::size_t>(run_length);

    // "%06lX 1: %s  ;%s\n" then "%6s 2: %s  ;%s\n\n" with an empty text.
    char *out = out_reserve(line_pair_limit);
    out = put_offset(out, run_start);
    out = put(out, " 1: ", 4);
    out = put(out, hex_column_1, hex_size);
    out = put(out, "  ;", 3);
    out = put(out, char_column_1, char_size);
    out = put(out, "\n       2: ", 11);
    out = put(out, hex_column_2, hex_size);
    out = put(out, "  ;", 3);
    out = put(out, char_column_2, char_size);
    out = put(out, "\n\n", 2);
    out_commit(out);
    out_line_done();

    hex_column_1[0] = char_column_1[0] = '\0';
    hex_column_2[0] = char_column_2[0] = '\0';
    run_length = 0;
}
