// SPDX-License-Identifier: MIT
#include "terminal.h"

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// Opens a linked master and slave end: the slave is what a program under test writes to, while
// this side reads, types and resizes through the master. Each byte read is added to one buffer
// that lasts as long as the object, so the reading methods return the output since the start, not
// just what is new. The end of output shows only after every copy of the slave is closed, so
// close_slave() has to come before read_to_end(). The free functions touch no terminal; they
// replay bytes into screen rows, or convert text for comparison with them.
pseudo_terminal::pseudo_terminal(bool raw, unsigned short columns)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode;
    if (slave_ < 0 || tcgetattr(slave_, &mode) != 0)
        throw std::runtime_error("cannot open the pseudo-terminal's slave");
    cfmakeraw(&mode);
    // Has to follow cfmakeraw, which clears OPOST and so turns output processing off.
    if (!raw)
        mode.c_oflag |= OPOST | ONLCR;
    tcsetattr(slave_, TCSANOW, &mode);
    set_columns(columns);
}

pseudo_terminal::~pseudo_terminal()
{
    close(master_);
    close_slave();
}

void pseudo_terminal::close_slave()
{
    if (slave_ >= 0)
        close(slave_);
    // Marks the slave as closed, so that the destructor's own call does not close the descriptor
    // number again.
    slave_ = -1;
}

void pseudo_terminal::set_columns(unsigned short columns)
{
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ioctl(master_, TIOCSWINSZ, &size);
}

void pseudo_terminal::cook()
{
    termios mode;
    tcgetattr(master_, &mode);
    mode.c_iflag |= ICRNL | IXON;
    mode.c_oflag |= OPOST | ONLCR;
    mode.c_lflag |= ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    tcsetattr(master_, TCSANOW, &mode);
}

void pseudo_terminal::type(std::string_view keys)
{
    // One write may take only part of the keys, so the rest is offered again.
    while (!keys.empty()) {
        const ssize_t size = write(master_, keys.data(), keys.size());
        if (size <= 0)
            throw std::runtime_error("cannot type on the pseudo-terminal");
        keys.remove_prefix(static_cast<std::size_t>(size));
    }
}

int pseudo_terminal::foreground() const { return tcgetpgrp(master_); }

std::string pseudo_terminal::read_until(std::size_t enough, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // `enough` counts bytes from earlier calls too: with 50 already seen, asking for 40 returns at
    // once without reading.
    while (seen_.size() < enough) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watch{master_, POLLIN, 0};
        if (left.count() <= 0 || poll(&watch, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[4096];
        const ssize_t size = read(master_, buffer, sizeof buffer);
        if (size <= 0) // EIO: every writer has closed the slave
            break;
        seen_.append(buffer, static_cast<std::size_t>(size));
    }
    return seen_;
}

std::string pseudo_terminal::read_until_seen(std::string_view text, std::chrono::milliseconds wait,
                                             std::size_t from)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (seen_.find(text, from) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        read_until(seen_.size() + 1, std::chrono::duration_cast<std::chrono::milliseconds>(
                                         deadline - std::chrono::steady_clock::now()));
    return seen_;
}

std::string pseudo_terminal::read_to_end()
{
    // No buffer reaches npos bytes, so only the end of output, a failure or the 20 seconds stop
    // this.
    return read_until(std::string::npos, std::chrono::seconds(20));
}

std::vector<std::string> screen_after(std::string_view bytes, std::size_t columns)
{
    std::vector<std::string> rows(1);
    std::size_t row = 0, column = 0;
    auto put = [&](char c) {
        // The wrap waits for the next character: with 80 columns, 80 characters leave one row, and
        // a '\r' then still returns to its start.
        if (column == columns) {
            ++row;
            column = 0;
        }
        if (rows.size() <= row)
            rows.resize(row + 1);
        std::string &line = rows[row];
        // Blanks fill a gap left of the cursor: "ab\nc" puts the c in the third column, since '\n'
        // keeps the column.
        if (line.size() <= column)
            line.resize(column + 1, ' ');
        line[column++] = c;
    };
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const char c = bytes[at];
        const auto byte = static_cast<unsigned char>(c);
        // Clearing from the cursor to the end of the line (CSI K) or of the
        // screen (CSI J).
        if (c == '\033' && bytes.substr(at + 1, 2) == "[J") {
            if (row < rows.size()) {
                rows[row].resize(std::min(rows[row].size(), column));
                rows.resize(row + 1);
            }
            at += 2;
            continue;
        }
        if (c == '\033' && bytes.substr(at + 1, 2) == "[K") {
            if (row < rows.size())
                rows[row].resize(std::min(rows[row].size(), column));
            at += 2;
            continue;
        }
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            ++row;
            if (rows.size() <= row)
                rows.resize(row + 1);
        } else if (c == '\a') {
            continue;
        } else if (byte < 0x20 || byte == 0x7F) {
            put('^');
            // Flipping bit 0x40 gives the caret letter: 0x03 becomes 'C', 0x7F becomes '?'.
            put(static_cast<char>(byte ^ 0x40));
        } else {
            put(c);
        }
    }
    // For a row of blanks alone the search gives npos, and npos + 1 is 0, so the whole row is
    // erased.
    for (std::string &line : rows)
        line.erase(line.find_last_not_of(' ') + 1);
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

std::string as_terminal_output(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}
