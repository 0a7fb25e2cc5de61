// SPDX-License-Identifier: MIT
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "signals.h"
#include "text.h"

namespace {

// Standard output goes out in writes of exactly this many bytes, from a
// page-aligned buffer, until the last one: the kernel copies such writes
// fastest.  The slack behind it takes what a reservation adds past a chunk.
constexpr std::size_t output_chunk = 256 * 1024;
constexpr std::size_t output_capacity = output_chunk + output_reserve_limit;

alignas(4096) char output_buffer[output_capacity];
// Messages are short; a longer one simply takes more than one write.
char error_buffer[1024];

sink standard_error{STDERR_FILENO,
                    error_buffer,
                    error_buffer,
                    error_buffer + sizeof error_buffer,
                    sizeof error_buffer,
                    false,
                    false,
                    false,
                    0};

// Bytes that waited this long in the buffer go out at the next block.
constexpr std::int64_t longest_wait_ns = 1'000'000'000;

// Whether the status line may be drawn at all, and what standard output
// is, as it was at the start.
bool status_allowed;
bool output_regular;
bool output_null;

// Set once the run is ending for a signal: from then on writes no longer
// give way to it.
bool ending_now;

// A descriptor that a parent left non-blocking answers EAGAIN while its
// reader is slow: that is a reason to wait, not a failure.  A stop asked
// for meanwhile is taken: the reader may never read.
bool wait_until_writable(int fd)
{
    pollfd watch{fd, POLLOUT, 0};
    int ready;
    while ((ready = poll(&watch, 1, -1)) < 0 && errno == EINTR)
        if (stop_requested != 0)
            stop_for_signal();
    return ready > 0;
}

enum class write_result { done, failed, interrupted };

// Writes data[0..size) and adds to `written` what went out.  A write that a
// signal interrupts gives way when that signal asks the run to end and
// `may_give_way` is set: the rest stays buffered, for the ending to write.
write_result write_all(int fd, const char *data, std::size_t size, std::size_t &written,
                       bool may_give_way = true)
{
    while (size > 0) {
        // A signal may cut a write short as well as fail it: it is looked
        // at before each.  A write that waits on a reader that has stopped
        // reading would keep a stop from being taken.
        if (ending_signal != 0 && !ending_now && may_give_way)
            return write_result::interrupted;
        if (stop_requested != 0)
            stop_for_signal();
        const ssize_t done = write(fd, data, size);
        if (done > 0) {
            data += done;
            size -= static_cast<std::size_t>(done);
            written += static_cast<std::size_t>(done);
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_until_writable(fd))
                return write_result::failed;
        } else {
            // An error, or nothing written, which would have us try for ever.
            return write_result::failed;
        }
    }
    return write_result::done;
}

// The status line: the columns it takes on the screen now, 0 when none is
// shown.
std::size_t status_width;

std::size_t length(const sink &s) { return static_cast<std::size_t>(s.next - s.data); }

// Writes the first `size` buffered bytes and moves the rest to the front.
// Once a write has failed, the bytes are dropped.
void drain(sink &s, std::size_t size)
{
    if (size == 0)
        return;
    std::size_t gone = size;
    if (!s.broken) {
        if (s.terminal)
            status_line_erase();
        gone = 0;
        if (write_all(s.fd, s.data, size, gone) == write_result::failed) {
            s.broken = true;
            gone = size;
        }
    }
    s.written += static_cast<std::int64_t>(gone);
    const std::size_t rest = length(s) - gone;
    std::memmove(s.data, s.data + gone, rest);
    s.next = s.data + rest;
    s.waiting_since = 0;
}

void drain_all(sink &s) { drain(s, length(s)); }

void put(sink &s, std::string_view text)
{
    while (!text.empty()) {
        if (s.next == s.end) {
            drain(s, s.chunk);
            // A write that gave way to a signal that ends the run leaves no
            // room: the run ends here, or this would wait for room for ever.
            if (s.next == s.end)
                end_by_signal();
        }
        const std::size_t size = std::min(text.size(), static_cast<std::size_t>(s.end - s.next));
        std::memcpy(s.next, text.data(), size);
        s.next += size;
        text.remove_prefix(size);
    }
}

void put_number(sink &s, unsigned long long value, unsigned base, bool negative)
{
    char digits[24];
    char *start = digits + sizeof digits;
    do {
        *--start = hex_digits[value % base];
        value /= base;
    } while (value != 0);
    if (negative)
        *--start = '-';
    put(s, {start, static_cast<std::size_t>(digits + sizeof digits - start)});
}

// A name as it is, or, on a terminal, with each control character shown as
// '?', so that a name cannot move the cursor, retitle the window or clear
// the screen.
void put_name(sink &s, const char *name)
{
    std::string_view rest(name);
    if (!s.terminal) {
        put(s, rest);
        return;
    }
    const auto is_control = [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    };
    while (!rest.empty()) {
        const auto plain = static_cast<std::size_t>(
            std::find_if(rest.begin(), rest.end(), is_control) - rest.begin());
        put(s, rest.substr(0, plain));
        rest.remove_prefix(plain);
        if (!rest.empty()) {
            put(s, "?");
            rest.remove_prefix(1);
        }
    }
}

void put_decimal(sink &s, long long value)
{
    const bool negative = value < 0;
    // Negated in unsigned arithmetic, so that the lowest value works too.
    const auto magnitude = static_cast<unsigned long long>(value);
    put_number(s, negative ? 0 - magnitude : magnitude, 10, negative);
}

// The status line is decoration: a failed write of it changes nothing.
void write_quietly(const char *text, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(STDERR_FILENO, text, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

// The terminal's width now: the window may change at any time.
std::size_t terminal_columns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

} // namespace

sink standard_output{STDOUT_FILENO,
                     output_buffer,
                     output_buffer,
                     output_buffer + output_capacity,
                     output_chunk,
                     false,
                     false,
                     false,
                     0};

namespace {

// Whether a status line on standard error may share the screen with what
// standard output shows: not when standard output is a pipe, a FIFO or a
// socket, whose reader may be a pager or write to this very screen, nor
// when it is another terminal.
bool output_leaves_room_for_status(const struct stat &out)
{
    struct stat err;
    if (S_ISREG(out.st_mode) || S_ISBLK(out.st_mode))
        return true;
    if (!S_ISCHR(out.st_mode))
        return false;
    if (!standard_output.terminal)
        return true;
    return fstat(STDERR_FILENO, &err) == 0 && S_ISCHR(err.st_mode) && err.st_rdev == out.st_rdev;
}

} // namespace

char *make_room(sink &s)
{
    if (s.hand_over != nullptr)
        return s.hand_over(s);
    if (ending_signal != 0)
        end_by_signal();
    // Whole chunks go out.  Less than a chunk is left, so the slack behind
    // it has room for any reservation.
    drain(s, length(s) / s.chunk * s.chunk);
    if (ending_signal != 0)
        end_by_signal();
    return s.next;
}

std::int64_t release_waiting(sink &s, std::int64_t now)
{
    if (s.waiting_since == 0)
        s.waiting_since = now;
    if (s.next != s.data && now - s.waiting_since >= longest_wait_ns)
        drain_all(s);
    if (s.next == s.data) {
        s.waiting_since = 0;
        return 0;
    }
    return s.waiting_since + longest_wait_ns;
}

void end_by_signal()
{
    ending_now = true;
    drain_all(standard_output);
    status_line_erase();
    die_of_ending_signal();
}

void output_setup()
{
    standard_output.terminal = standard_output.line_buffered = isatty(STDOUT_FILENO) == 1;
    standard_error.terminal = isatty(STDERR_FILENO) == 1;
    struct stat out;
    if (fstat(STDOUT_FILENO, &out) != 0)
        return; // closed: the first write says so
    status_allowed = standard_error.terminal && output_leaves_room_for_status(out);
    output_regular = S_ISREG(out.st_mode);
    struct stat null;
    output_null = S_ISCHR(out.st_mode) && !standard_output.terminal &&
                  stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
                  out.st_rdev == null.st_rdev;
    // A pipe's usual 64 KiB would cut every chunk into four writes; a
    // refusal (a limit) leaves things as they were.
    if (S_ISFIFO(out.st_mode))
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(output_chunk));
}

bool flush(sink &s)
{
    drain_all(s);
    return !s.broken;
}

void write_through(sink &s, const char *data, std::size_t size)
{
    if (s.broken || size == 0)
        return;
    // A page the buffer has room for joins it, as this thread's own line
    // pairs do: the writes then come where one thread's come, and a write
    // that fails, fails at the same place in the comparison.
    if (static_cast<std::size_t>(s.end - s.next) < size)
        drain(s, length(s) / s.chunk * s.chunk);
    if (static_cast<std::size_t>(s.end - s.next) >= size) {
        std::memcpy(s.next, data, size);
        s.next += size;
        line_done(s);
        return;
    }
    drain_all(s);
    // A signal that ends the run may have cut that short: the bytes still
    // buffered come first, and the ending writes them, without these.
    if (s.broken || s.next != s.data)
        return;
    if (s.terminal)
        status_line_erase();
    std::size_t written = 0;
    if (write_all(s.fd, data, size, written, false) == write_result::failed)
        s.broken = true;
    s.written += static_cast<std::int64_t>(size);
    s.waiting_since = 0;
}

bool output_discarded() { return output_null; }

bool output_is_regular_file() { return output_regular; }

void put_formatted(sink &s, const char *format, const format_argument *args)
{
    // The format was checked when it was compiled: every '%' starts one of
    // the conversions format.h lists, with an argument of its kind.
    while (const char *percent = std::strchr(format, '%')) {
        put(s, {format, static_cast<std::size_t>(percent - format)});
        const detail::parsed_conversion found = detail::parse_conversion(percent, 1);
        const format_argument &arg = *args++;
        switch (found.kind) {
        case conversion::text:
            put_name(s, arg.text);
            break;
        case conversion::character: {
            const char c = static_cast<char>(arg.number);
            put(s, {&c, 1});
            break;
        }
        case conversion::decimal:
        case conversion::wide_decimal:
            put_decimal(s, arg.number);
            break;
        case conversion::wide_hex:
            put_number(s, static_cast<unsigned long long>(arg.number), 16, false);
            break;
        case conversion::none:
            break;
        }
        format = percent + 1 + found.length;
    }
    put(s, format);
}

namespace {

// Closes a stream after writing out what it holds; false when anything of
// it failed.  No signal of ours may interrupt the close: an error that only
// the close reports would be lost with it.
bool close_sink(sink &s)
{
    drain_all(s);
    if (ending_signal != 0)
        end_by_signal();
    if (without_signals([&s] { return close(s.fd); }) != 0)
        s.broken = true;
    return !s.broken;
}

} // namespace

bool out_close() { return close_sink(standard_output); }

bool err_close() { return close_sink(standard_error); }

void out_write(std::string_view text) { put(standard_output, text); }

bool err_formatted(const char *format, const format_argument *args)
{
    put_formatted(standard_error, format, args);
    const bool written = flush(standard_error);
    // A signal that came after the comparison, while its streams were
    // closed, ends the program now: the message gave way to it.
    if (ending_signal != 0 && standard_error.next != standard_error.data)
        end_by_signal();
    return written;
}

bool status_line_possible() { return status_allowed; }

void status_line_draw(std::string_view line)
{
    if (!status_allowed)
        return;
    // A job in the background leaves the screen to the one in front.
    if (const pid_t front = tcgetpgrp(STDERR_FILENO); front != -1 && front != getpgrp())
        return;
    const std::size_t columns = terminal_columns();
    if (columns < status_line_least_width) {
        status_line_erase();
        return;
    }
    // One column less than the terminal has, so that the line never wraps.
    const std::size_t room = std::min(columns - 1, status_line_limit);
    const std::size_t width = std::min(line.size(), room);
    // Back to the start of the line; blanks cover what a longer line left,
    // as far as the terminal is wide now.
    char text[1 + 2 * status_line_limit];
    std::size_t size = 0;
    text[size++] = '\r';
    std::memcpy(text + size, line.data(), width);
    size += width;
    for (std::size_t i = width; i < std::min(status_width, room); ++i)
        text[size++] = ' ';
    write_quietly(text, size);
    status_width = width;
}

void status_line_erase()
{
    if (status_width == 0)
        return;
    // As far as the line went and two more, for the "^C" that a terminal
    // echoes after it, and no further than the terminal is wide now.
    const std::size_t blanks =
        std::min(status_width + 2, std::max<std::size_t>(terminal_columns(), 2) - 1);
    char text[4 + status_line_limit];
    std::size_t size = 0;
    text[size++] = '\r';
    std::memset(text + size, ' ', blanks);
    size += blanks;
    text[size++] = '\r';
    write_quietly(text, size);
    status_width = 0;
}

void stop_for_signal()
{
    status_line_erase();
    take_stop();
}
