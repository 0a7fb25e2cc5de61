// SPDX-License-Identifier: MIT
// Keys typed at an interactive shell with job control: Ctrl-C and Ctrl-Z
// go to the program as the terminal's driver sends them, to the whole job,
// wrapper shell and all.  Whatever the shell then prints must stay on the
// screen, and nothing of the status line or of the echoed key may.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "program.h"
#include "terminal.h"

namespace {

using namespace std::chrono_literals;

const std::string prompt = "$ ";

// An interactive shell on a terminal of its own, which is its controlling
// terminal, as a login gives one: each command line it runs is a job in a
// process group of its own, in the terminal's foreground while it runs.
class interactive_shell {
public:
    interactive_shell()
    {
        terminal_.cook();
        shell_ = fork();
        if (shell_ < 0)
            throw std::runtime_error("fork failed");
        if (shell_ == 0) {
            if (setsid() < 0 || ioctl(terminal_.slave(), TIOCSCTTY, 0) != 0)
                _exit(120);
            for (int fd = 0; fd < 3; ++fd)
                if (dup2(terminal_.slave(), fd) < 0)
                    _exit(121);
            setenv("PS1", prompt.c_str(), 1);
            unsetenv("ENV");
            execl("/bin/sh", "sh", "-i", static_cast<char *>(nullptr));
            _exit(122);
        }
        terminal_.close_slave();
        terminal_.read_until_seen(prompt, 10s);
    }
    ~interactive_shell()
    {
        kill(shell_, SIGKILL);
        waitpid(shell_, nullptr, 0);
    }
    interactive_shell(const interactive_shell &) = delete;
    interactive_shell &operator=(const interactive_shell &) = delete;

    pseudo_terminal &terminal() { return terminal_; }

    // Runs `command` and waits for its next prompt; returns where the
    // terminal's bytes stood before it.
    std::size_t run(const std::string &command)
    {
        const std::size_t from = seen().size();
        terminal_.type(command + "\n");
        const std::size_t echoed = terminal_.read_until_seen("\n", 5s, from).find('\n', from);
        if (echoed != std::string::npos)
            terminal_.read_until_seen(prompt, 10s, echoed);
        return from;
    }

    std::string seen() { return terminal_.read_until(0, 0ms); }

private:
    pseudo_terminal terminal_{false};
    pid_t shell_ = -1;
};

// The words that compare `a` with `b` in `dir`, the second read slowly so
// that a run lasts several seconds, the report to the file "out".
std::string slow_command(const std::string &dir)
{
    std::string command;
    for (const std::string &setting :
         io_fault({"READ_FAULT_PATH=" + dir + "/b", "READ_FAULT_DELAY_MS=100"}))
        command += setting + " ";
    return command + VORTANEX_BINARY " a b > out";
}

struct typed_key {
    const char *name;
    char key;
    // Whether the program runs under a wrapper shell, `sh -c '...; true'`,
    // which stops or ends in the same instant as the program.
    bool wrapped;
    const char *shell_says; // what the interactive shell shows of the job
    int tries;
    // Tries that may lose a race.  The terminal's driver echoes the key
    // just after it sends the signal, and on a machine busy enough the
    // erase can come before the echo, which then stays as it would for any
    // program.  A wrapper shell stops in the same instant as the program,
    // and the interactive shell then prints at once: the erase can come
    // after that, however promptly it is made.  An erase made at the next
    // look at the flags instead of in the stop's handler loses about every
    // other time, and one a millisecond late every time.
    int may_lose;
};

void PrintTo(const typed_key &c, std::ostream *os) { *os << c.name; }

class typed_keys : public ::testing::TestWithParam<typed_key> {};

TEST_P(typed_keys, leave_the_shell_s_screen_alone)
{
    if (under_emulator())
        GTEST_SKIP() << "the emulator, not the program, takes the terminal's signals";
    const typed_key &c = GetParam();
    scratch_dir dir;
    const std::string b = pattern(6 << 20);
    dir.file("a", b + pattern(4096));
    dir.file("b", b);
    interactive_shell shell;
    shell.run("cd " + dir.path());
    const std::string job =
        c.wrapped ? "sh -c '" + slow_command(dir.path()) + "; true'" : slow_command(dir.path());

    std::string lost;
    int losses = 0;
    for (int attempt = 0; attempt < c.tries; ++attempt) {
        pseudo_terminal &terminal = shell.terminal();
        const std::size_t from = shell.seen().size();
        terminal.type(job + "\n");
        const std::string drawn = terminal.read_until_seen(" left", 10s, from);
        ASSERT_NE(drawn.find(" left", from), std::string::npos) << drawn.substr(from);
        const int running = terminal.foreground();
        ASSERT_GT(running, 1);
        const std::size_t typed_at = drawn.size();
        terminal.type(std::string(1, c.key));
        ASSERT_NE(terminal.read_until_seen(prompt, 5s, typed_at).find(prompt, typed_at),
                  std::string::npos)
            << terminal.read_until(0, 0ms).substr(from);
        // An erase that came late would blank the prompt: give it time to.
        const std::string seen = terminal.read_until(std::string::npos, 300ms).substr(from);

        // The prompt last, what the shell says of the job above it, and
        // nothing of the status line or of the key's echo.
        const std::vector<std::string> screen = screen_after(seen);
        bool clean = !screen.empty() && screen.back() == "$", said = false;
        for (const std::string &row : screen) {
            clean = clean && row.find(" compared") == std::string::npos &&
                    row.find('^') == std::string::npos;
            said = said || row.find(c.shell_says) != std::string::npos;
        }
        EXPECT_TRUE(said) << "try " << attempt << ": " << seen;
        if (!clean) {
            ++losses;
            lost += "try " + std::to_string(attempt) + ": " + seen + "\n";
        }
        if (c.key == '\x1a') {
            // What the stopped job has not yet written stays unwritten.
            kill(-running, SIGKILL);
            shell.run("true");
        }
    }
    EXPECT_LE(losses, c.may_lose) << lost;
}

const typed_key keys[] = {
    {"ctrl_c", '\x03', false, "$", 3, 1},
    {"ctrl_z", '\x1a', false, "Stopped", 6, 1},
    {"ctrl_z_under_a_wrapper_shell", '\x1a', true, "Stopped", 10, 1},
};

std::string key_name(const testing::TestParamInfo<typed_key> &param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(job_control, typed_keys, testing::ValuesIn(keys), key_name);

} // namespace
