// SPDX-License-Identifier: MIT
// Standard output through one fixed buffer, messages to standard error, and
// the status line: every byte the program writes passes through here, so
// that the status line is erased before anything else reaches its terminal.
// A failed write is remembered; from then on that stream's output is
// dropped, and the caller ends the run with its own status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format.h"

// Most bytes one reservation may ask for.
constexpr std::size_t output_reserve_limit = 4096;

// A stream of ours: a buffer in front of a file descriptor.
struct sink {
    int fd;
    char *data;
    char *next;         // where the next byte goes
    char *end;          // the end of the buffer
    std::size_t chunk;  // what a full buffer writes at once
    bool line_buffered; // each line goes out as soon as it is complete
    // A terminal: a status line must be erased before each write, and the
    // names in messages show their control characters as '?'.
    bool terminal;
    bool broken; // a write has failed
    // When the buffered bytes were first seen waiting, or 0.
    std::int64_t waiting_since;
    // For a buffer that is not written to fd but handed to another thread
    // when full: gives the buffer away and returns the room of the next.
    char *(*hand_over)(sink &s) = nullptr;
    void *owner = nullptr;
    // Bytes written so far.
    std::int64_t written = 0;
};

// Bytes put into the stream so far, written or still buffered.
inline std::int64_t bytes_put(const sink &s) { return s.written + (s.next - s.data); }
extern sink standard_output;

// Looks at where standard output and standard error go: a terminal makes
// standard output line-buffered, a pipe is asked for a larger buffer.
void output_setup();

// Whether standard output is the null device, where a report would be
// formatted for nobody, or a regular file.
bool output_discarded();
bool output_is_regular_file();

// Writes out what is buffered in whole chunks; returns where the next byte
// goes.  When a signal has asked the run to end, it ends it here instead:
// a reservation starts where the buffer holds only complete line pairs.
char *make_room(sink &s);

// Returns room for at least `size` bytes (at most output_reserve_limit),
// writing out what is buffered first if the buffer lacks it.  Finish with
// commit.  Each line pair makes a reservation, so the test for room is
// inline.
inline char *reserve(sink &s, std::size_t size)
{
    return static_cast<std::size_t>(s.end - s.next) >= size ? s.next : make_room(s);
}
// Ends a reservation: the bytes up to `end` are now output.
inline void commit(sink &s, char *end) { s.next = end; }

// Writes out whatever is buffered.  Returns false once any write has failed.
bool flush(sink &s);

// Puts `size` bytes from elsewhere after what is buffered, as the buffer's
// own bytes would go (a page of line pairs that another thread made): into
// the buffer where it has room, else written straight after it.  A page is
// never split, so that the output ends where a line pair ends; where a
// signal that ends the run has kept buffered bytes back, a page that does
// not fit is not written at all.
void write_through(sink &s, const char *data, std::size_t size);

// Ends a line: where the sink is line-buffered it goes out now, elsewhere it
// waits for the buffer to fill.
inline void line_done(sink &s)
{
    if (s.line_buffered)
        flush(s);
}

// Called once per block with the time: bytes that have waited about a
// second in the buffer are written, so that a file or a pipe does not wait
// for a full buffer to see the report's first lines.  Returns when the
// bytes still buffered are due, or 0 when none wait.
std::int64_t release_waiting(sink &s, std::int64_t now);

// Ends the run for the signal that asked for it: every complete line pair
// buffered goes out, the status line is erased, and the program dies of
// that signal.
[[noreturn]] void end_by_signal();

// Writes `format` with its arguments into `s` piece by piece, so that a
// name of any length goes out whole.  `args` ends with an argument of no
// conversion.
void put_formatted(sink &s, const char *format, const format_argument *args);
bool err_formatted(const char *format, const format_argument *args);

void out_write(std::string_view text);
template <class... Args>
void out_format(message_format<std::type_identity_t<Args>...> format, const Args &...args)
{
    const format_argument list[] = {format_argument(args)..., format_argument()};
    put_formatted(standard_output, format.text, list);
}

// Writes out what is buffered and closes standard output, so that an error
// the file system reports only on close is seen too.  Returns false when
// any write or the close failed.
bool out_close();

// Writes one message to standard error at once.  Returns false when it
// could not be written.  A name in it (a %s) shows its control characters
// as '?' where standard error is a terminal, as it does on standard
// output.
template <class... Args>
bool err_format(message_format<std::type_identity_t<Args>...> format, const Args &...args)
{
    const format_argument list[] = {format_argument(args)..., format_argument()};
    return err_formatted(format.text, list);
}
// Closes standard error, so that an error reported only on close is seen.
// Returns false when a message or the close failed.
bool err_close();

// The status line, on standard error while it is a terminal and standard
// output is a file, a device or that same terminal: drawn over the one
// before it, cut to the terminal's width less one, and erased before any
// other write to that terminal.  A terminal of fewer than
// status_line_least_width columns gets none.  Longer lines are cut to the
// limit.
constexpr std::size_t status_line_limit = 160;
constexpr std::size_t status_line_least_width = 20;
bool status_line_possible();
void status_line_draw(std::string_view line);
void status_line_erase();

// Takes the stop that SIGTSTP asked for, the status line erased first.
void stop_for_signal();
