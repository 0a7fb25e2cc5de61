// SPDX-License-Identifier: MIT
// Standard output through one fixed buffer, and messages to standard error,
// both written with write(2).  A failed write is remembered; from then on
// that stream's output is dropped, and the caller ends the run with its own
// status.
#pragma once

#include <cstddef>
#include <string_view>

// Most bytes one reservation may ask for.
constexpr std::size_t output_reserve_limit = 4096;

// Set once standard output is known to be a terminal: each line pair is
// then written as soon as it is complete.
extern bool output_interactive;

// Looks at where standard output goes: a terminal makes output interactive,
// a pipe is asked for a larger buffer.
void out_setup();

namespace detail {

// A stream of ours: a buffer in front of a file descriptor.
struct sink {
    int fd;
    char *data;
    char *next;        // where the next byte goes
    char *end;         // the end of the buffer
    std::size_t chunk; // what a full buffer writes at once
    bool terminal;     // a status line on it must be erased before each write
    bool broken;
};
extern sink standard_output;

// Writes out what is buffered in whole chunks; returns where the next byte
// goes.
char *make_room();

} // namespace detail

// Returns room for at least `size` bytes (at most output_reserve_limit),
// writing out what is buffered first if the buffer lacks it.  Finish with
// out_commit.  Each line pair makes a reservation, so the test for room is
// inline.
inline char *out_reserve(std::size_t size)
{
    detail::sink &s = detail::standard_output;
    return static_cast<std::size_t>(s.end - s.next) >= size ? s.next : detail::make_room();
}
// Ends a reservation: the bytes up to `end` are now output.
inline void out_commit(char *end) { detail::standard_output.next = end; }

void out_write(std::string_view text);
// Understands the conversions the program's messages use: %s, %c, %d, %lld
// and %llX.  The text is written piece by piece, so a name of any length
// goes out whole.
[[gnu::format(printf, 1, 2)]] void out_format(const char *format, ...);

// Writes out whatever is buffered.  Returns false once any write has failed.
bool out_flush();
bool out_failed();

// Ends a line: on a terminal it goes out now, elsewhere it waits for the
// buffer to fill.
inline void out_line_done()
{
    if (output_interactive)
        out_flush();
}
// Writes out what is buffered and closes standard output, so that an error
// the file system reports only on close is seen too.  Returns false when
// any write or the close failed.
bool out_close();

// Writes one message to standard error at once.  Returns false when it
// could not be written.
[[gnu::format(printf, 1, 2)]] bool err_format(const char *format, ...);
