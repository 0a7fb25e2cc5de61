// SPDX-License-Identifier: MIT
// vortanex: compares two files byte by byte.
//
// Reports every run of up to 16 differing positions as a pair of lines on
// standard output, then says on standard error whether the files were
// identical or which one ended first.  The exit status tells how far the run
// got, not whether the files differ.
#include <algorithm>
#include <cstdint>

#include <vortanex/args.h>

#include "compare.h"
#include "exit_status.h"
#include "messages.h"
#include "output.h"
#include "progress.h"
#include "report.h"

using vortanex::ARGS_OK;
using vortanex::parse_args;

// The parse state, under the name of its type.
static vortanex::arg_state arg_state;

namespace {

// The names point into the argument vector, which lives as long as the
// process: a name of any length is opened and shown whole.
const char *file_name_1;
const char *file_name_2;

int on_file_name(const char *argument)
{
    switch (arg_state.positional_count) {
    case 1:
        file_name_1 = argument;
        return 0;
    case 2:
        file_name_2 = argument;
        return 0;
    default:
        return -1;
    }
}

int refuse_command_line(int parse_result)
{
    out_write(msg::banner);
    out_write(msg::arguments);
    out_format(msg::command_failed, parse_result != ARGS_OK ? 1 : 0);
    out_format(msg::last_flag, arg_state.last_switch);
    if (!out_close()) {
        err_format(msg::write_failed);
        return exit_write_error;
    }
    return exit_usage;
}

// Writes the closing message of a comparison that ran to its end, and
// returns the exit status.  A verdict that never arrived is no success.
int finish(ending how)
{
    const auto count = static_cast<long long>(byte_count);
    bool told = true;
    switch (how) {
    case ending::same_length:
        if (!difference_seen)
            told = err_format(msg::identical, count);
        break;
    case ending::eof_1:
        told = err_format(msg::eof_1, count, file_name_1);
        break;
    case ending::eof_2:
        told = err_format(msg::eof_2, count, file_name_2);
        break;
    case ending::read_error_1:
        err_format(msg::read_failed_1, file_name_1, count);
        return exit_file_1;
    case ending::read_error_2:
        err_format(msg::read_failed_2, file_name_2, count);
        return exit_file_2;
    case ending::write_error:
        err_format(msg::write_failed);
        return exit_write_error;
    }
    return told ? exit_compared : exit_write_error;
}

// The shorter file's length when both sizes are known, for the status line.
std::int64_t positions_to_compare()
{
    const std::int64_t size_1 = file_1.regular_size(), size_2 = file_2.regular_size();
    return size_1 < 0 || size_2 < 0 ? -1 : std::min(size_1, size_2);
}

} // namespace

int main(int, char **argv)
{
    out_setup();
    const int parse_result = parse_args(argv, on_file_name, nullptr, &arg_state);
    if (parse_result != ARGS_OK || arg_state.positional_count != 2)
        return refuse_command_line(parse_result);

    if (!file_1.open(file_name_1)) {
        err_format(msg::open_failed_1, file_name_1);
        return exit_file_1;
    }
    if (!file_2.open(file_name_2)) {
        err_format(msg::open_failed_2, file_name_2);
        file_1.close();
        return exit_file_2;
    }

    out_format(msg::comparing, file_name_1, file_name_2);
    out_line_done();
    progress_start(positions_to_compare());
    ending how = compare_files();
    if (run_length != 0)
        flush_report_lines();
    progress_clear();

    // The report reaches standard output before the closing message goes to
    // standard error, so that the two keep their order in one file.
    if (!out_close())
        how = ending::write_error;
    const int status = finish(how);

    file_1.close();
    file_2.close();
    return status;
}
