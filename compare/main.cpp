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

#include <unistd.h>

#include "chunks.h"
#include "clock.h"
#include "comparison.h"
#include "exit_status.h"
#include "messages.h"
#include "output.h"
#include "parallel.h"
#include "progress.h"
#include "signals.h"
#include "threads.h"

using vortanex::ARGS_OK;
using vortanex::parse_args;

// The parse state, under the name of its type.
static vortanex::arg_state arg_state;

namespace {

// The names point into the argument vector, which lives as long as the
// process: a name of any length is opened and shown whole.
const char *file_name_1;
const char *file_name_2;

// The comparison's blocks are large: they live here, not on the stack.
comparison run{standard_output};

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

// Writes what there is to say of a comparison that ended `how`, after its
// report was `written` or not, and returns the exit status.  A file that
// could not be read decides the status even where the report could not be
// written either: the comparison itself is incomplete, and that file is the
// one to look at.  Both are told.  A verdict that never arrived is no
// success.
int finish(ending how, bool written)
{
    const auto count = static_cast<long long>(run.byte_count);
    const auto tell_write_failure = [written] {
        if (!written)
            err_format(msg::write_failed);
    };
    switch (how) {
    case ending::read_error_1:
        err_format(msg::read_failed_1, file_name_1, count);
        tell_write_failure();
        return exit_file_1;
    case ending::read_error_2:
        err_format(msg::read_failed_2, file_name_2, count);
        tell_write_failure();
        return exit_file_2;
    case ending::write_error:
        err_format(msg::write_failed);
        return exit_write_error;
    case ending::interrupted: // ended by the signal before it comes here
    case ending::same_length:
    case ending::eof_1:
    case ending::eof_2:
        break;
    }
    if (!written) {
        err_format(msg::write_failed);
        return exit_write_error;
    }
    bool told = true;
    if (how == ending::eof_1)
        told = err_format(msg::eof_1, count, file_name_1);
    else if (how == ending::eof_2)
        told = err_format(msg::eof_2, count, file_name_2);
    else if (!run.difference_seen)
        told = err_format(msg::identical, count);
    else
        return exit_compared; // the report says it all: no message is due
    // Closed, so that an error the file system reports only then is seen.
    return told && err_close() ? exit_compared : exit_write_error;
}

// The shorter file's length when both sizes are known, for the status line.
std::int64_t positions_to_compare()
{
    const std::int64_t size_1 = run.file_1.regular_size(), size_2 = run.file_2.regular_size();
    return size_1 < 0 || size_2 < 0 ? -1 : std::min(size_1, size_2);
}

// Compares the two open files, on as many threads as pay.
ending compare()
{
    // Two names of one file cannot differ: it is not read.  One of a block
    // or less is read all the same, since that costs nothing: the sizes
    // that the files of /proc and /sys give (0, a page) say nothing of
    // what they hold.
    if (run.file_1.same_regular_file(run.file_2) &&
        run.file_1.regular_size() > static_cast<std::int64_t>(block_size)) {
        run.byte_count = run.file_1.regular_size();
        return ending::same_length;
    }
    run.report.discarding = output_discarded();
    const std::int64_t length = positions_to_compare();
    progress_start(length, monotonic_ns());
    if (const int threads = threads_for(run.file_1, run.file_2, length); threads > 1) {
        // One thread makes a dense report fastest: line pairs that another
        // thread made cost more to write than to make again.  The threads
        // start after the first chunk whose report is sparse.
        while (run.byte_count + chunk_size < length) {
            const std::int64_t made = bytes_put(standard_output);
            if (const std::optional<ending> how = compare_files(run, run.byte_count + chunk_size))
                return *how;
            if (bytes_put(standard_output) - made <
                static_cast<std::int64_t>(worker_report_limit)) {
                if (const std::optional<ending> how =
                        compare_chunks(run, run.byte_count, length, threads))
                    return *how;
                break;
            }
        }
    }
    return *compare_files(run);
}

} // namespace

int main(int, char **argv)
{
    output_setup();
    const int parse_result = parse_args(argv, on_file_name, nullptr, &arg_state);
    if (parse_result != ARGS_OK || arg_state.positional_count != 2)
        return refuse_command_line(parse_result);

    if (!run.file_1.open(file_name_1)) {
        err_format(msg::open_failed_1, file_name_1);
        return exit_file_1;
    }
    if (!run.file_2.open(file_name_2)) {
        err_format(msg::open_failed_2, file_name_2);
        run.file_1.close();
        return exit_file_2;
    }

    // A report written into one of the files would grow what it compares.
    if (output_is_regular_file() && run.file_1.same_regular_file(STDOUT_FILENO)) {
        err_format(msg::output_is_input_1, file_name_1);
        return exit_file_1;
    }
    if (output_is_regular_file() && run.file_2.same_regular_file(STDOUT_FILENO)) {
        err_format(msg::output_is_input_2, file_name_2);
        return exit_file_2;
    }

    signals_setup(status_line_possible());
    out_format(msg::comparing, file_name_1, file_name_2);
    line_done(standard_output);
    const ending how = compare();
    // A run still being built is not known whole: it is not written.
    if (how == ending::interrupted)
        end_by_signal();
    if (run.report.run_length != 0)
        run.report.flush_report_lines();
    status_line_erase();

    // The report reaches standard output before the closing message goes to
    // standard error, so that the two keep their order in one file.
    const bool written = out_close();
    const int status = finish(how, written);

    run.file_1.close();
    run.file_2.close();
    return status;
}
