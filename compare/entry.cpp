// SPDX-License-Identifier: MIT
#include "entry.h"

#include <algorithm>
#include <cstdint>

#include <vortanex/args.h>

#include <unistd.h>

#include "clock.h"
#include "exit_status.h"
#include "messages.h"
#include "output.h"
#include "process.h"
#include "progress.h"
#include "signals.h"

using vortanex::ARGS_OK;
using vortanex::parse_args;

process_state process;

namespace {

int on_file_name(const char *argument)
{
    switch (process.arguments.positional_count) {
    case 1:
        process.file_name_1 = argument;
        return 0;
    case 2:
        process.file_name_2 = argument;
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
    out_format(msg::last_flag, process.arguments.last_switch);
    if (!out_close(true)) {
        err_format(msg::write_failed);
        return exit_write_error;
    }
    return exit_usage;
}

// Ends the process by the signal that asked the run to end, the status line
// erased: whoever started it sees how it ended.
[[noreturn]] void end_by_signal()
{
    status_line_erase();
    die_of_ending_signal();
}

// Writes what there is to say of a comparison that ended as `run` says,
// after its report was `written` or not, and returns the exit status.  A
// file that could not be read, or memory that could not be had, decides
// the status even where the report could not be written either: the
// comparison itself is incomplete, and that is what to look at.  Both are
// told.  A verdict that never arrived is no success.
int finish(const comparison_result &run, bool written)
{
    const auto count = static_cast<long long>(run.byte_count);
    const auto tell_write_failure = [written] {
        if (!written)
            err_format(msg::write_failed);
    };
    switch (run.how) {
    case ending::read_error_1:
        err_format(msg::read_failed_1, process.file_name_1, count);
        tell_write_failure();
        return exit_file_1;
    case ending::read_error_2:
        err_format(msg::read_failed_2, process.file_name_2, count);
        tell_write_failure();
        return exit_file_2;
    case ending::open_failed_1:
        err_format(msg::open_failed_1, process.file_name_1);
        return exit_file_1;
    case ending::open_failed_2:
        err_format(msg::open_failed_2, process.file_name_2);
        return exit_file_2;
    case ending::no_memory:
        err_format(msg::no_memory);
        tell_write_failure();
        return exit_no_memory;
    case ending::write_error:
        err_format(msg::write_failed);
        return exit_write_error;
    case ending::interrupted: // ended by the signal before it comes here
    case ending::stretch_end: // a stretch's, never the whole comparison's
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
    if (run.how == ending::eof_1)
        told = err_format(msg::eof_1, count, process.file_name_1);
    else if (run.how == ending::eof_2)
        told = err_format(msg::eof_2, count, process.file_name_2);
    else if (!run.difference_seen)
        told = err_format(msg::identical, count);
    else
        return exit_compared; // the report says it all: no message is due
    // Closed, so that an error the file system reports only then is seen.
    return told && err_close() ? exit_compared : exit_write_error;
}

// Compares the two open files as the plan says.
comparison_result compare(plan_adjustment adjust, comparison_runner runner)
{
    input_file &first = process.file_1, &second = process.file_2;
    storage_facts facts = storage_facts_of(first, second);
    // Two names of one file cannot differ: it is not read.  One of a block
    // or less is read all the same, since that costs nothing: the sizes
    // that the files of /proc and /sys give (0, a page) say nothing of
    // what they hold.
    if (first.same_regular_file(second) &&
        first.regular_size() > static_cast<std::int64_t>(engine_sizes{}.block)) {
        comparison_result same;
        same.byte_count = first.regular_size();
        return same;
    }
    engine_sizes sizes = plan_for(facts);
    if (adjust != nullptr)
        adjust(facts, sizes);
    progress_start(facts.length, monotonic_ns());
    return (runner != nullptr ? runner : compare_inputs)(
        {first.descriptor(), first.may_wait(), &first},
        {second.descriptor(), second.may_wait(), &second}, facts.length, sizes);
}

} // namespace

int run_program(char **argv, plan_adjustment adjust, comparison_runner runner)
{
    output_setup(engine_sizes{}.page);
    const int parse_result = parse_args(argv, on_file_name, nullptr, &process.arguments);
    if (parse_result != ARGS_OK || process.arguments.positional_count != 2)
        return refuse_command_line(parse_result);

    if (!process.file_1.open(process.file_name_1))
        return finish({.how = ending::open_failed_1}, true);
    if (!process.file_2.open(process.file_name_2)) {
        process.file_1.close();
        return finish({.how = ending::open_failed_2}, true);
    }

    // A report written into one of the inputs would be compared with
    // itself, or grow what it compares: a regular file, a FIFO opened both
    // ways, the pipe that /dev/stdout names.  Only the null device, which
    // keeps nothing, may be both.
    if (!output().null_device && process.file_1.same_file(STDOUT_FILENO)) {
        err_format(msg::output_is_input_1, process.file_name_1);
        return exit_file_1;
    }
    if (!output().null_device && process.file_2.same_file(STDOUT_FILENO)) {
        err_format(msg::output_is_input_2, process.file_name_2);
        return exit_file_2;
    }

    signals_setup(output().status_line);
    out_format(msg::comparing, process.file_name_1, process.file_name_2);
    const comparison_result run = compare(adjust, runner);
    if (run.how == ending::interrupted)
        end_by_signal();
    status_line_erase();

    // The report reached standard output before the closing message goes
    // to standard error, so that the two keep their order in one file.
    // Closed, so that an error the file system reports only then is seen.
    const bool written = out_close(run.written);
    // A signal that came while the last bytes went out is taken now.
    pause_with_signals_let_in(0);
    if (process.signals.ending != 0)
        end_by_signal();
    const int status = finish(run, written);
    pause_with_signals_let_in(0);
    if (process.signals.ending != 0)
        end_by_signal();

    process.file_1.close();
    process.file_2.close();
    return status;
}
