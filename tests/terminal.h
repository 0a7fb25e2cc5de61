// SPDX-License-Identifier: MIT
// A pseudo-terminal for the program to write to, and what a terminal's
// screen would show of the bytes that reached it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

class pseudo_terminal {
public:
    // In raw mode the bytes read from it are the bytes written; otherwise
    // it turns each "\n" into "\r\n", as a terminal's driver does.
    explicit pseudo_terminal(bool raw = true, unsigned short columns = 80);
    ~pseudo_terminal();
    pseudo_terminal(const pseudo_terminal &) = delete;
    pseudo_terminal &operator=(const pseudo_terminal &) = delete;

    int slave() const { return slave_; }
    // Once the program has it, so that the end of its output can be seen.
    void close_slave();
    // The window's width, as a resized window changes it.
    void set_columns(unsigned short columns);
    // Gives the terminal the line discipline of a login's: lines edited
    // and echoed, control keys echoed as ^C, and the keys that interrupt,
    // stop and quit sent as signals to the job in its foreground.
    void cook();
    // Keys typed on the terminal's keyboard.
    void type(std::string_view keys);
    // The process group of the job in the foreground.
    int foreground() const;

    // What arrives within `wait`, until `enough` of it has come.
    std::string read_until(std::size_t enough, std::chrono::milliseconds wait);
    // What arrives within `wait`, until `text` is in it from `from` on.
    std::string read_until_seen(std::string_view text, std::chrono::milliseconds wait,
                                std::size_t from = 0);
    std::string read_to_end();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string seen_;
};

// The rows a terminal `columns` wide shows after `bytes`, trailing blanks
// and empty rows left out: a printable byte goes at the cursor, one past
// the last column wraps onto the next row, '\r' goes back to the first
// column and '\n' one row down, ESC [ J clears from the cursor to the end
// of the screen and ESC [ K to the end of the row, and the bell shows
// nothing.  Any other control byte shows as '^' and a letter, so that a
// test sees it.
std::vector<std::string> screen_after(std::string_view bytes, std::size_t columns = 80);

// What a terminal's driver makes of text written to it: "\n" as "\r\n".
std::string as_terminal_output(std::string_view text);
