// SPDX-License-Identifier: MIT
// Where the program's bytes go: what standard output and standard error
// are, the writes to them, the messages, and the status line.  Every byte
// the program writes passes through here, so that the status line is
// erased before anything else reaches its terminal.  A write that fails is
// told to the caller, which decides what the run does about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/types.h>
#include <sys/uio.h>

#include "format.h"
#include "sink.h"

// What standard output and standard error are, looked at once at the start.
struct output_facts {
    bool terminal = false;    // standard output is a terminal: a line goes out when complete
    bool null_device = false; // nobody reads the report: it is not made
    bool regular = false;     // a regular file
    // A status line may be drawn on standard error: it is a terminal, and
    // standard output is a file, a device or that same terminal.
    bool status_line = false;
    bool error_terminal = false; // standard error is a terminal: names are shown safely there
    // A launcher that forwards standard error to a terminal (mpirun, for an
    // MPI rank whose own is a pipe) says so here, before the program runs:
    // names are shown safely there too.
    bool error_forwarded_to_terminal = false;
    // The process group whose turn in front of that terminal is this
    // program's: 0 for its own.  A launcher that puts the program in a
    // group of its own (an MPI rank's) names its group here, before the
    // program runs.
    pid_t terminal_owner = 0;
};

// Looks at where standard output and standard error go; a pipe is asked for
// a buffer as large as our writes.
void output_setup(std::size_t write_size);
const output_facts &output();

// The text written before the report (the usage text, the "Comparing"
// line) gathers in a small buffer of its own, which the report follows.
// It is written out when full, and by out_take_front.
extern sink standard_output;
void out_write(std::string_view text);
template <class... Args>
void out_format(message_format<std::type_identity_t<Args>...> format, const Args &...args);

// Hands over the bytes gathered in standard_output: copies them to `into`
// (room for the buffer's size) and empties it; returns how many.
std::size_t out_take_front(char *into);
// The size of that buffer.
constexpr std::size_t front_capacity = 4096;

// Writes the bytes of `parts`, `size` in all, to standard output, erasing
// the status line first where they go to its terminal.  A descriptor left
// non-blocking is waited on.  Returns how many bytes went out: all of them,
// or fewer where a write failed (then `failed` is set) or where a signal
// asked the run to end while a write of the main thread waited.
std::size_t out_write_parts(iovec *parts, int count, std::size_t size, bool &failed);

// From now on a write of the main thread no longer gives way to a signal
// that ends the run: the run ends by writing what it made.
void out_write_the_end();

// Closes standard output, so that an error the file system reports only on
// close is seen.  False when it reports one, or when anything written
// before was lost (`written` false).
bool out_close(bool written);

// Writes one message to standard error at once.  Returns false when it
// could not be written.  A name in it (a %s) shows its control characters
// as '?' where standard error is a terminal, as on standard output.
template <class... Args>
bool err_format(message_format<std::type_identity_t<Args>...> format, const Args &...args);
// Closes standard error, so that an error reported only on close is seen.
// Returns false when a message or the close failed.
bool err_close();

bool err_formatted(const char *format, const format_argument *args);

template <class... Args>
void out_format(message_format<std::type_identity_t<Args>...> format, const Args &...args)
{
    const format_argument list[] = {format_argument(args)..., format_argument()};
    put_formatted(standard_output, format.text, list, output().terminal);
}

template <class... Args>
bool err_format(message_format<std::type_identity_t<Args>...> format, const Args &...args)
{
    const format_argument list[] = {format_argument(args)..., format_argument()};
    return err_formatted(format.text, list);
}

// The status line, on standard error where output().status_line allows:
// drawn over the one before it, cut to the terminal's width less one, and
// erased before any other write to that terminal.  A terminal of fewer than
// status_line_least_width columns gets none.  Longer lines are cut to the
// limit.  Any thread may call these.
constexpr std::size_t status_line_limit = 160;
// Back to the first column, and clear from there to the end of the screen.
inline constexpr char status_line_erasure[] = "\r\033[J";
constexpr std::size_t status_line_least_width = 20;
void status_line_draw(std::string_view line);
void status_line_erase();
// Whether the terminal of standard error has our process group in its
// foreground, or has no foreground to tell of: only then is the status line
// drawn or erased.
bool terminal_is_ours();
// Erases the line at once, without taking turns with the other writes: for
// SIGTSTP's handler, which must erase it before the stop.  Safe in a signal
// handler.
void status_line_erase_now();

// Takes up again after a stop that SIGTSTP made.
void stop_for_signal();
