// SPDX-License-Identifier: MIT
// Standard output through one fixed buffer, messages to standard error, and
// the status line: every byte the program writes passes through here, so
// that the status line is erased before anything else reaches its terminal.
// A failed write is remembered; from then on that stream's output is
// dropped, and the caller ends the run with its own status.
#pragma once

#include <cstddef>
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
    bool terminal;      // a status line must be erased before each write
    bool broken;        // a write has failed
};
extern sink standard_output;

// Looks at where standard output and standard error go: a terminal makes
// standard output line-buffered, a pipe is asked for a larger buffer.
void output_setup();

// Writes out what is buffered in whole chunks; returns where the next byte
// goes.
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

// Ends a line: where the sink is line-buffered it goes out now, elsewhere it
// waits for the buffer to fill.
inline void line_done(sink &s)
{
    if (s.line_buffered)
        flush(s);
}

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

bool out_failed();
// Writes out what is buffered and closes standard output, so that an error
// the file system reports only on close is seen too.  Returns false when
// any write or the close failed.
bool out_close();

// Writes one message to standard error at once.  Returns false when it
// could not be written.
template <class... Args>
bool err_format(message_format<std::type_identity_t<Args>...> format, const Args &...args)
{
    const format_argument list[] = {format_argument(args)..., format_argument()};
    return err_formatted(format.text, list);
}

// The status line, on standard error while it is a terminal: drawn over
// the one before it, cut to the terminal's width, and erased before any
// other write to that terminal.  Longer lines are cut to the limit.
constexpr std::size_t status_line_limit = 160;
bool status_line_possible();
void status_line_draw(std::string_view line);
void status_line_erase();
