// SPDX-License-Identifier: MIT
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "locks.h"
#include "process.h"
#include "signals.h"
#include "text.h"

namespace {

// What standard output and standard error are, and what became of the
// writes to them: this room writes both (process.h).
output_facts &facts = process.out;
output_state &writes = process.writes;

// The front of standard output, and standard error's buffer: messages are
// short, and a longer one simply takes more than one write.  They and their
// sinks stay here, not in process.h: see there.
char front_buffer[front_capacity];
char error_buffer[1024];

// Writes the parts to `fd`, advancing them; returns the bytes written.  A
// write of the main thread lets the signals in while it waits, so that one
// waiting on a reader that does not read can be ended; it then gives way
// where a signal asks the run to end.  A write to a regular file or to the
// null device waits on no reader: it goes without letting them in, and a
// signal that comes meanwhile is taken at the next look.
std::size_t write_parts(int fd, iovec *parts, int count, std::size_t size, bool &failed)
{
    const bool may_wait = fd != STDOUT_FILENO || !(facts.regular || facts.null_device);
    const auto write_some = [&] {
        return may_wait ? with_signals_let_in([&] { return writev(fd, parts, count); })
                        : writev(fd, parts, count);
    };
    std::size_t done = 0;
    while (done < size) {
        if (on_main_thread() && process.signals.ending != 0 && !writes.writing_the_end)
            break;
        if (on_main_thread() && process.signals.stop != 0)
            stop_for_signal();
        while (count > 0 && parts->iov_len == 0) {
            ++parts;
            --count;
        }
        const ssize_t written = write_some();
        if (written > 0) {
            auto rest = static_cast<std::size_t>(written);
            done += rest;
            for (; rest > 0; ++parts, --count) {
                const std::size_t here = std::min(rest, parts->iov_len);
                parts->iov_base = static_cast<char *>(parts->iov_base) + here;
                parts->iov_len -= here;
                rest -= here;
                if (parts->iov_len != 0)
                    break;
            }
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor that a parent left non-blocking answers EAGAIN
            // while its reader is slow: a reason to wait, not a failure.
            pollfd watch{fd, POLLOUT, 0};
            if (with_signals_let_in([&] { return poll(&watch, 1, -1); }) < 0 && errno != EINTR) {
                failed = true;
                break;
            }
        } else {
            // An error, or nothing written, which would have us try for ever.
            failed = true;
            break;
        }
    }
    return done;
}

std::size_t write_bytes(int fd, const char *data, std::size_t size, bool &failed)
{
    iovec part{const_cast<char *>(data), size};
    return write_parts(fd, &part, 1, size, failed);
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

// Erases the status line; writes.terminal_lock is held.
void erase_locked() { status_line_erase_now(); }

// Writes to a stream that shares the status line's terminal, the line
// erased first and kept off until the write is done.
template <class Write> std::size_t to_terminal(bool shared, Write write)
{
    if (!shared)
        return write();
    lock_hold hold(writes.terminal_lock);
    erase_locked();
    return write();
}

// The error sink's owner writes what it holds.
char *error_room(sink &s)
{
    const auto size = static_cast<std::size_t>(s.next - s.data);
    bool failed = false;
    const std::size_t written = to_terminal(
        facts.status_line, [&] { return write_bytes(STDERR_FILENO, s.data, size, failed); });
    writes.error_broken = writes.error_broken || failed;
    // Bytes a signal kept back stay for the ending; none are ever lost in
    // the middle of a message.
    std::memmove(s.data, s.data + written, size - written);
    s.next = s.data + (size - written);
    if (s.next == s.end)
        s.next = s.data; // nothing went out and nothing will: make room
    return s.next;
}

char *front_room(sink &s)
{
    const auto size = static_cast<std::size_t>(s.next - s.data);
    bool failed = false;
    iovec part{s.data, size};
    const std::size_t written = out_write_parts(&part, 1, size, failed);
    std::memmove(s.data, s.data + written, size - written);
    s.next = s.data + (size - written);
    if (s.next == s.end)
        s.next = s.data;
    return s.next;
}

void front_line(sink &s) { front_room(s); }

sink standard_error{.data = error_buffer,
                    .next = error_buffer,
                    .end = error_buffer + sizeof error_buffer,
                    .make_room = &error_room};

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
    if (!facts.terminal)
        return true;
    return fstat(STDERR_FILENO, &err) == 0 && S_ISCHR(err.st_mode) && err.st_rdev == out.st_rdev;
}

} // namespace

sink standard_output{.data = front_buffer,
                     .next = front_buffer,
                     .end = front_buffer + sizeof front_buffer,
                     .make_room = &front_room,
                     .line_end = &front_line};

const output_facts &output() { return facts; }

void output_setup(std::size_t write_size)
{
    // A write past the file size limit fails with EFBIG, as a full disk's
    // does, instead of killing the program: every byte under the limit is
    // written, and the failure is told.
    std::signal(SIGXFSZ, SIG_IGN);
    facts.terminal = isatty(STDOUT_FILENO) == 1;
    standard_output.line_buffered = facts.terminal;
    facts.error_terminal = isatty(STDERR_FILENO) == 1;
    struct stat out;
    if (fstat(STDOUT_FILENO, &out) != 0)
        return;
    facts.regular = S_ISREG(out.st_mode);
    facts.status_line = facts.error_terminal && output_leaves_room_for_status(out);
    // The null device: a report would be made for nobody.
    struct stat null;
    facts.null_device = S_ISCHR(out.st_mode) && stat("/dev/null", &null) == 0 &&
                        S_ISCHR(null.st_mode) && out.st_rdev == null.st_rdev;
    // A pipe's reader gets our writes whole, not in the kernel's 64 KiB
    // pieces.  The kernel may refuse; then it keeps its own size.
    if (S_ISFIFO(out.st_mode))
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(write_size));
}

void out_write(std::string_view text) { put(standard_output, text); }

void out_write_the_end() { writes.writing_the_end = true; }

std::size_t out_take_front(char *into)
{
    const auto size = static_cast<std::size_t>(standard_output.next - standard_output.data);
    std::memcpy(into, standard_output.data, size);
    standard_output.next = standard_output.data;
    return size;
}

std::size_t out_write_parts(iovec *parts, int count, std::size_t size, bool &failed)
{
    if (writes.output_broken) {
        failed = true;
        return 0;
    }
    const std::size_t written = to_terminal(facts.terminal && facts.status_line, [&] {
        return write_parts(STDOUT_FILENO, parts, count, size, failed);
    });
    writes.output_broken = writes.output_broken || failed;
    return written;
}

namespace {

// Closes `fd`; no signal of ours may interrupt the close, since an error
// that only the close reports would be lost with it.
bool close_quietly(int fd)
{
    return without_signals([fd] { return close(fd); }) == 0;
}

} // namespace

bool out_close(bool written)
{
    // What the front still holds (a usage text) goes out first.
    if (standard_output.next != standard_output.data)
        front_room(standard_output);
    const bool closed = close_quietly(STDOUT_FILENO);
    return written && closed && !writes.output_broken &&
           standard_output.next == standard_output.data;
}

bool err_close()
{
    if (standard_error.next != standard_error.data)
        error_room(standard_error);
    const bool closed = close_quietly(STDERR_FILENO);
    return closed && !writes.error_broken && standard_error.next == standard_error.data;
}

bool err_formatted(const char *format, const format_argument *args)
{
    put_formatted(standard_error, format, args,
                  facts.error_terminal || facts.error_forwarded_to_terminal);
    if (standard_error.next != standard_error.data)
        error_room(standard_error);
    return !writes.error_broken && standard_error.next == standard_error.data;
}

bool terminal_is_ours()
{
    const pid_t front = tcgetpgrp(STDERR_FILENO);
    return front == -1 || front == (facts.terminal_owner != 0 ? facts.terminal_owner : getpgrp());
}

void status_line_erase_now()
{
    if (process.signals.status_shown.exchange(0) == 0)
        return;
    // Once the shell has taken the terminal back (the job stopped, or went
    // on in the background), the line the cursor stands on is no longer
    // ours: the shell writes its "Stopped" and its prompt there.  The status
    // line is then left as it is, as any program's last words are.  Only a
    // shell that takes the terminal between this look and the write below,
    // an instant, can still have its words erased: a write to a terminal
    // cannot be made to depend on who has it.
    if (!terminal_is_ours())
        return;
    // The cursor stands at the line's first column (see status_line_draw),
    // so that clearing from there to the end of the screen takes the whole
    // line, however the terminal has wrapped it since.
    write_quietly(status_line_erasure, sizeof status_line_erasure - 1);
}

void status_line_draw(std::string_view line)
{
    if (!facts.status_line)
        return;
    // A job in the background leaves the screen to the one in front.
    if (!terminal_is_ours())
        return;
    // A write to the terminal is going on: it has erased the line, and the
    // next redraw comes soon enough.
    lock_hold hold(writes.terminal_lock, lock_hold::try_take);
    if (!hold.owns_lock())
        return;
    const std::size_t columns = terminal_columns();
    if (columns < status_line_least_width) {
        erase_locked();
        return;
    }
    // One column less than the terminal has, so that the line never wraps
    // as it is drawn.  The cursor goes back to its first column: a window
    // made narrower rewraps the line from there on terminals that rewrap,
    // and cuts it on those that cut, and either way clearing from there to
    // the end of the screen takes all of it.  Whatever an earlier, longer
    // line left goes the same way.
    const std::size_t room = std::min(columns - 1, status_line_limit);
    const std::size_t width = std::min(line.size(), room);
    char text[2 * sizeof status_line_erasure + status_line_limit];
    std::size_t size = 0;
    std::memcpy(text, status_line_erasure, sizeof status_line_erasure - 1);
    size += sizeof status_line_erasure - 1;
    std::memcpy(text + size, line.data(), width);
    size += width;
    text[size++] = '\r';
    process.signals.status_shown = 1;
    write_quietly(text, size);
}

void status_line_erase()
{
    // A write to the terminal holding the lock has erased the line already.
    lock_hold hold(writes.terminal_lock, lock_hold::try_take);
    if (hold.owns_lock())
        erase_locked();
}

void stop_for_signal() { after_stop(); }
