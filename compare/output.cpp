// SPDX-License-Identifier: MIT
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "progress.h"

bool output_interactive;

namespace {

// Standard output goes out in writes of exactly this many bytes, from a
// page-aligned buffer, until the last one: the kernel copies such writes
// fastest.  The slack behind it takes what a reservation adds past a chunk.
constexpr std::size_t output_chunk = 256 * 1024;
constexpr std::size_t output_capacity = output_chunk + output_reserve_limit;

using detail::sink;

alignas(4096) char output_buffer[output_capacity];
// Messages are short; a longer one simply takes more than one write.
char error_buffer[1024];

sink standard_error{
    STDERR_FILENO,       error_buffer, error_buffer, error_buffer + sizeof error_buffer,
    sizeof error_buffer, true,         false};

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

std::size_t length(const sink &s) { return static_cast<std::size_t>(s.next - s.data); }

// Writes the first `size` buffered bytes and moves the rest to the front.
void drain(sink &s, std::size_t size)
{
    if (size == 0)
        return;
    if (!s.broken) {
        if (s.terminal)
            progress_clear();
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

void put_signed(sink &s, long long value)
{
    const bool negative = value < 0;
    // Negated in unsigned arithmetic, so that the lowest value works too.
    auto magnitude = static_cast<unsigned long long>(value);
    put_number(s, negative ? 0 - magnitude : magnitude, 10, negative);
}

void put_formatted(sink &s, const char *format, va_list args)
{
    while (const char *percent = std::strchr(format, '%')) {
        put(s, {format, static_cast<std::size_t>(percent - format)});
        const char *conversion = percent + 1;
        const bool wide = conversion[0] == 'l' && conversion[1] == 'l';
        if (wide)
            conversion += 2;
        switch (*conversion) {
        case 's':
            put(s, va_arg(args, const char *));
            break;
        case 'c': {
            const char c = static_cast<char>(va_arg(args, int));
            put(s, {&c, 1});
            break;
        }
        case 'd':
            put_signed(s, wide ? va_arg(args, long long) : va_arg(args, int));
            break;
        default: // 'X': the messages use it only as %llX
            put_number(s, va_arg(args, unsigned long long), 16, false);
            break;
        }
        format = conversion + 1;
    }
    put(s, format);
}

} // namespace

sink detail::standard_output{
    STDOUT_FILENO, output_buffer, output_buffer, output_buffer + output_capacity,
    output_chunk,  false,         false};
using detail::standard_output;

char *detail::make_room()
{
    // Whole chunks go out.  Less than a chunk is left, so the slack behind
    // it has room for any reservation.
    sink &s = standard_output;
    drain(s, length(s) / s.chunk * s.chunk);
    return s.next;
}

void out_setup()
{
    output_interactive = isatty(STDOUT_FILENO) == 1;
    standard_output.terminal = output_interactive;
    // A pipe's usual 64 KiB would cut every chunk into four writes; a
    // refusal (a limit, or no pipe at all) leaves things as they were.
    struct stat target;
    if (fstat(STDOUT_FILENO, &target) == 0 && S_ISFIFO(target.st_mode))
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(output_chunk));
}

bool out_flush()
{
    drain_all(standard_output);
    return !standard_output.broken;
}

bool out_failed() { return standard_output.broken; }

bool out_close()
{
    out_flush();
    if (close(STDOUT_FILENO) != 0 && errno != EINTR)
        standard_output.broken = true;
    return !standard_output.broken;
}

void out_write(std::string_view text) { put(standard_output, text); }

void out_format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    put_formatted(standard_output, format, args);
    va_end(args);
}

bool err_format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    put_formatted(standard_error, format, args);
    va_end(args);
    drain_all(standard_error);
    return !standard_error.broken;
}
