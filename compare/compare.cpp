#include "compare.h"

#include <algorithm>
#include <cstddef>

#include "mismatch.h"
#include "output.h"
#include "progress.h"
#include "report.h"

input_file file_1;
input_file file_2;
std::int64_t byte_count;
int difference_seen;

namespace {

// Applies the report rules to `size` positions that both files have, the
// first at offset byte_count.
void compare_span(const unsigned char *a, const unsigned char *b, std::size_t size)
{
    std::size_t i = 0;
    while (i < size) {
        if (run_length == 0) {
            // No run pending: equal bytes produce nothing, skip them in bulk.
            i += equal_prefix(a + i, b + i, size - i);
            if (i == size)
                break;
        } else if (a[i] == b[i]) {
            // An equal pair ends the run.
            flush_report_lines();
            ++i;
            continue;
        }

        // a[i] and b[i] differ.
        if (run_length == report_width)
            flush_report_lines();
        if (run_length == 0)
            run_start = byte_count + static_cast<std::int64_t>(i);
        add_report_byte(char_column_1, hex_column_1, a[i]);
        add_report_byte(char_column_2, hex_column_2, b[i]);
        ++run_length;
        difference_seen = 1;
        ++i;
    }
}

// Makes bytes of `file` available, reading a new block if the last one is
// used up.
fill_result refill(input_file &file)
{
    return file.available() > 0 ? fill_result::data : file.fill();
}

} // namespace

ending compare_files()
{
    for (;;) {
        // Both files are read in every pass, so that an error in the second
        // is seen even where the first has just ended.
        const fill_result first = refill(file_1);
        const fill_result second = refill(file_2);

        if (first == fill_result::error)
            return ending::read_error_1;
        if (second == fill_result::error)
            return ending::read_error_2;
        if (first == fill_result::end)
            return second == fill_result::end ? ending::same_length : ending::eof_1;
        if (second == fill_result::end)
            return ending::eof_2;

        const std::size_t size = std::min(file_1.available(), file_2.available());
        compare_span(file_1.data(), file_2.data(), size);
        file_1.consume(size);
        file_2.consume(size);
        byte_count += static_cast<std::int64_t>(size);
        progress_tick(byte_count);

        if (out_failed())
            return ending::write_error;
    }
}
