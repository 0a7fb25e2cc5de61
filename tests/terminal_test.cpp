// SPDX-License-Identifier: MIT
// On a terminal: line pairs as soon as they are complete, and a status line
// on standard error that leaves nothing behind.  The terminal is a
// pseudo-terminal in raw mode, so that the bytes read from it are the bytes
// written; the second file is a FIFO that the test feeds in steps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "program.h"
#include "progress.h"

namespace {

using namespace std::chrono_literals;

class pseudo_terminal {
public:
    pseudo_terminal()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode;
        if (slave_ < 0 || tcgetattr(slave_, &mode) != 0)
            throw std::runtime_error("cannot open the pseudo-terminal's slave");
        cfmakeraw(&mode);
        tcsetattr(slave_, TCSANOW, &mode);
    }
    ~pseudo_terminal()
    {
        close(master_);
        close_slave();
    }
    pseudo_terminal(const pseudo_terminal &) = delete;
    pseudo_terminal &operator=(const pseudo_terminal &) = delete;

    int slave() const { return slave_; }
    // Once the program has it, so that the end of its output can be seen.
    void close_slave()
    {
        if (slave_ >= 0)
            close(slave_);
        slave_ = -1;
    }

    // What arrives within `wait`, until `enough` of it has come.
    std::string read_until(std::size_t enough, std::chrono::milliseconds wait)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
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
    std::string read_to_end() { return read_until(std::string::npos, 20s); }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string seen_;
};

// Writes `bytes` into the FIFO in `steps` pieces with a pause after each.
void feed(int fifo, const std::string &bytes, std::size_t steps, std::chrono::milliseconds pause)
{
    const std::size_t piece = (bytes.size() + steps - 1) / steps;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t size = std::min(piece, bytes.size() - at);
        ASSERT_EQ(write(fifo, bytes.data() + at, size), static_cast<ssize_t>(size));
        std::this_thread::sleep_for(pause);
    }
}

std::string pattern(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + i * 7 % 26);
    return s;
}

// The FIFO "b" in `dir` opened for writing; the program must be started first.
int open_fifo(const scratch_dir &dir)
{
    const int fifo = open((dir.path() + "/b").c_str(), O_WRONLY | O_CLOEXEC);
    if (fifo < 0)
        throw std::runtime_error("cannot open the FIFO");
    return fifo;
}

TEST(terminal, line_pairs_arrive_as_they_are_found)
{
    const std::string a = pattern(200000);
    std::string b = a;
    b[5] = 'X';
    b[1000] = b[1001] = 'Y';
    b[150000] = 'Z';

    // The same pair as regular files, for the whole output.
    scratch_dir plain;
    plain.file("a", a);
    plain.file("b", b);
    const program_result want = run_vortanex({"a", "b"}, in_directory(plain.path()));

    scratch_dir dir;
    dir.file("a", a);
    ASSERT_EQ(mkfifo((dir.path() + "/b").c_str(), 0600), 0);
    pseudo_terminal terminal;
    const int err = open((dir.path() + "/err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const pid_t child = start_vortanex({"a", "b"}, terminal.slave(), err, in_directory(dir.path()));
    close(err);
    terminal.close_slave();
    const int fifo = open_fifo(dir);

    // The first 64 KiB hold two runs, each ended by an equal byte: both
    // line pairs are on the screen while the rest of the file is still to come.
    feed(fifo, b.substr(0, 65536), 1, 0ms);
    const std::string first = "\nComparing : \"a\" with \"b\".\n\n"
                              "000005 1: 6A   ;j\n       2: 58   ;X\n\n"
                              "0003E8 1: 67 6E   ;gn\n       2: 59 59   ;YY\n\n";
    EXPECT_EQ(terminal.read_until(first.size(), 5s), first);

    feed(fifo, b.substr(65536), 1, 0ms);
    close(fifo);
    const std::string all = terminal.read_to_end();
    program_result got;
    wait_for_vortanex(child, got);
    EXPECT_EQ(all, want.out);
    EXPECT_EQ(read_file(dir.path() + "/err"), want.err);
    EXPECT_EQ(got.status, 0);
}

// A run held open about 2.5 seconds by a FIFO that is fed slowly; the first
// file is 4 KiB longer, so the run ends with a closing message.
struct slow_run {
    std::string out, err;
    int status = -1;
};

slow_run compare_slowly(bool stderr_on_terminal)
{
    const std::string b = pattern(2 << 20);
    scratch_dir dir;
    dir.file("a", b + pattern(4096));
    if (mkfifo((dir.path() + "/b").c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
    pseudo_terminal terminal;
    const int out = open((dir.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const int err = stderr_on_terminal
                        ? terminal.slave()
                        : open((dir.path() + "/err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const pid_t child = start_vortanex({"a", "b"}, out, err, in_directory(dir.path()));
    close(out);
    if (!stderr_on_terminal)
        close(err);
    terminal.close_slave();

    const int fifo = open_fifo(dir);
    std::thread feeder([&] {
        feed(fifo, b, 25, 100ms);
        close(fifo);
    });
    slow_run r;
    if (stderr_on_terminal)
        r.err = terminal.read_to_end();
    feeder.join();
    program_result done;
    wait_for_vortanex(child, done);
    r.status = done.status;
    r.out = read_file(dir.path() + "/out");
    if (!stderr_on_terminal)
        r.err = read_file(dir.path() + "/err");
    return r;
}

const std::string closing = "EOF (at 200000) on the 2nd file \"b\".\n\n\a";

TEST(terminal, a_status_line_shows_and_leaves_no_trace)
{
    const slow_run r = compare_slowly(true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nComparing : \"a\" with \"b\".\n\n");

    // The line was drawn ("\r" and its text) ...
    EXPECT_NE(r.err.find("\r"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" compared"), std::string::npos) << r.err;
    // ... and the last thing drawn is its erasure, blanks between two
    // returns, followed by the closing message alone.
    const std::size_t last_return = r.err.rfind('\r');
    ASSERT_NE(last_return, std::string::npos);
    EXPECT_EQ(r.err.substr(last_return + 1), closing);
    const std::size_t erase_start = r.err.rfind('\r', last_return - 1);
    ASSERT_NE(erase_start, std::string::npos);
    const std::string erased = r.err.substr(erase_start + 1, last_return - erase_start - 1);
    EXPECT_FALSE(erased.empty());
    EXPECT_EQ(erased.find_first_not_of(' '), std::string::npos) << erased;
}

TEST(terminal, no_status_line_off_a_terminal)
{
    const slow_run r = compare_slowly(false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, closing);
}

TEST(terminal, status_line_text)
{
    char line[160];
    struct {
        std::int64_t compared, total, elapsed_ns;
        const char *text;
    } const cases[] = {
        {0, -1, 0, "0 B compared"},
        {1536, -1, 1'000'000'000, "1.5 KiB compared"},
        {std::int64_t{3} << 30, -1, 2'000'000'000, "3.0 GiB compared"},
        {std::int64_t{1} << 30, std::int64_t{4} << 30, 2'000'000'000,
         "1.0 GiB compared (25%), 512.0 MiB/s, 0:06 left"},
        {std::int64_t{100} << 20, std::int64_t{1} << 40, 1'000'000'000,
         "100.0 MiB compared (0%), 100.0 MiB/s, 174:45 left"},
    };
    for (const auto &c : cases) {
        const std::size_t length =
            progress_line(line, sizeof line, c.compared, c.total, c.elapsed_ns);
        EXPECT_EQ(std::string(line, length), c.text);
    }
    // A narrow buffer cuts the line and keeps it terminated.
    EXPECT_EQ(progress_line(line, 5, 1536, -1, 0), 4u);
    EXPECT_EQ(std::string(line), "1.5 ");
}

} // namespace
