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

namespace {

// Standard output goes out in writes of exactly this many bytes, from a
// page-aligned buffer, until the last one: the kernel copies such writes
// fastest.  The slack behind it takes what a reservation adds past a chunk.
constexpr std::size_t output_chunk = 256 * 1024;
constexpr std::size_t output_capacity = output_chunk + output_reserve_limit;

alignas(4096) char output_buffer[output_capacity];
// Messages are short; a longer one simply takes more than one write.
char error_buffer[1024];

sink standard_error{
    STDERR_FILENO,       error_buffer, error_buffer, error_buffer + sizeof error_buffer,
    sizeof error_buffer, false,        false,        false};

// A descriptor that a parent left non-blocking answers EAGAIN while its
// reader is slow: that is a reason to wait, not a failure.
bool wait_until_writable(int fd)
{
    pollfd watch{fd, POLLOUT, 0};
    int ready;
    do
        ready = poll(&watch, 1, -1);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

bool write_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_until_writable(fd))
                return false;
        } else {
            // An error, or nothing written, which would have us try for ever.
            return false;
        }
    }
    return true;
}

// The status line: the columns it takes on the screen now, 0 when none is
// shown.
std::size_t status_width;

std::size_t length(const sink &s) { return static_cast<std::size_t>(s.next - s.data); }

// Writes the first `size` buffered bytes and moves the rest to the front.
void drain(sink &s, std::size_t size)
{
    if (size == 0)
        return;
    if (!s.broken) {
        if (s.terminal)
            status_line_erase();
        if (!write_all(s.fd, s.data, size))
            s.broken = true;
    }
    const std::size_t rest = length(s) - size;
    std::memmove(s.data, s.data + size, rest);
    s.next = s.data + rest;
}

void drain_all(sink &s) { drain(s, length(s)); }

void put(sink &s, std::string_view text)
{
    while (!text.empty()) {
        if (s.next == s.end)
            drain(s, s.chunk);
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
        *--start = "0123456789ABCDEF"[value % base];
        value /= base;
    } while (value != 0);
    if (negative)
        *--start = '-';
    put(s, {start, static_cast<std::size_t>(digits + sizeof digits - start)});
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

// Columns the status line may take: one less than the terminal is wide, so
// that it never wraps.
std::size_t status_room(std::size_t most)
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        return std::min(most, std::size_t{size.ws_col} - 1);
    return std::min<std::size_t>(most, 79);
}

} // namespace

sink standard_output{STDOUT_FILENO, output_buffer, output_buffer, output_buffer + output_capacity,
                     output_chunk,  false,         false,         false};

char *make_room(sink &s)
{
    // Whole chunks go out.  Less than a chunk is left, so the slack behind
    // it has room for any reservation.
    drain(s, length(s) / s.chunk * s.chunk);
    return s.next;
}

void output_setup()
{
    standard_output.terminal = standard_output.line_buffered = isatty(STDOUT_FILENO) == 1;
    standard_error.terminal = isatty(STDERR_FILENO) == 1;
    // A pipe's usual 64 KiB would cut every chunk into four writes; a
    // refusal (a limit, or no pipe at all) leaves things as they were.
    struct stat target;
    if (fstat(STDOUT_FILENO, &target) == 0 && S_ISFIFO(target.st_mode))
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(output_chunk));
}

bool flush(sink &s)
{
    drain_all(s);
    return !s.broken;
}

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
            put(s, arg.text);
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

bool out_failed() { return standard_output.broken; }

bool out_close()
{
    flush(standard_output);
    if (close(STDOUT_FILENO) != 0 && errno != EINTR)
        standard_output.broken = true;
    return !standard_output.broken;
}

void out_write(std::string_view text) { put(standard_output, text); }

bool err_formatted(const char *format, const format_argument *args)
{
    put_formatted(standard_error, format, args);
    return flush(standard_error);
}

bool status_line_possible() { return standard_error.terminal; }

void status_line_draw(std::string_view line)
{
    const std::size_t width = status_room(std::min(line.size(), status_line_limit));
    // Back to the start of the line; blanks cover what a longer line left.
    char text[1 + 2 * status_line_limit];
    std::size_t size = 0;
    text[size++] = '\r';
    std::memcpy(text + size, line.data(), width);
    size += width;
    for (std::size_t i = width; i < status_width; ++i)
        text[size++] = ' ';
    write_quietly(text, size);
    status_width = width;
}

void status_line_erase()
{
    if (status_width == 0)
        return;
    char text[2 + status_line_limit];
    std::size_t size = 0;
    text[size++] = '\r';
    std::memset(text + size, ' ', status_width);
    size += status_width;
    text[size++] = '\r';
    write_quietly(text, size);
    status_width = 0;
}
