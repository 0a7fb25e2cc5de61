// SPDX-License-Identifier: MIT
// Keys typed at an interactive shell with job control: Ctrl-C and Ctrl-Z
// go to the program as the terminal's driver sends them, to the whole job,
// wrapper shell and all.  Whatever the shell then prints must stay on the
// screen, and the status line must never stand below it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "model.h"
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
    // which stops in the same instant as the program.
    bool wrapped;
    const char *shell_says; // what the interactive shell shows of the job
    // Whether the status line may be left on the screen, above what the
    // shell says or on its row.  A wrapper shell stops at once, and the interactive shell
    // takes the terminal back and prints its "Stopped" and its prompt; the
    // program's handler, on a busy machine, may come to its erase only
    // after that, and then leaves the line where it is rather than erase
    // the shell's words.  Alone in its job, the program always erases the
    // line first: the shell takes the terminal only once the program has
    // stopped or ended.
    bool status_may_stay;
    // The stop reaches the wrapper shell first and the program only once
    // the interactive shell has printed its prompt, as it does when the
    // program's handler is scheduled late: its erase must then be left
    // unwritten.  The key is not typed; the signals are sent.
    bool program_stops_last = false;
};

struct process_facts {
    char state = '?';
    pid_t group = -1;
};

process_facts facts_of(const std::filesystem::path &proc_entry)
{
    std::ifstream stat(proc_entry / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (name) state ppid pgrp ...; the name may hold blanks.
    process_facts facts;
    if (const std::size_t name_end = line.rfind(')'); name_end != std::string::npos) {
        std::istringstream rest(line.substr(name_end + 1));
        pid_t parent;
        rest >> facts.state >> parent >> facts.group;
    }
    return facts;
}

// The process of the job `group` that is not its leader: the program that
// the wrapper shell started.
pid_t program_in(pid_t group)
{
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(name);
        if (facts_of(entry.path()).group == group && pid != group)
            return pid;
    }
    return -1;
}

bool grows_within(const std::string &path, std::size_t size, std::chrono::milliseconds wait)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    while (read_file(path).size() <= size) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool stops_within(pid_t pid, std::chrono::milliseconds wait)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    while (facts_of("/proc/" + std::to_string(pid)).state != 'T') {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void PrintTo(const typed_key &c, std::ostream *os) { *os << c.name; }

class typed_keys : public ::testing::TestWithParam<typed_key> {};

// Whether `text` shows a piece of the status line.
bool shows_status(std::string_view text)
{
    for (const char *piece : {" compared", " left", "/s,"})
        if (text.find(piece) != std::string_view::npos)
            return true;
    return false;
}

// What holds every time, however the program and the shell are scheduled:
// the prompt last, intact, and nothing of the status line below the row of
// the shell's words about the job.  Where the program erases the line
// first, the bytes show its erasure after its last drawing and before the
// shell's words.  The key's echo may stay, as it does for any program: the
// terminal's driver sends the signal before it echoes the key, and the
// erase can come before the echo.
testing::AssertionResult screen_is_the_shell_s(const typed_key &c, const std::string &seen)
{
    const std::vector<std::string> screen = screen_after(seen);
    if (screen.empty() || screen.back() != "$")
        return testing::AssertionFailure() << "the prompt is not the last row";
    std::size_t said = screen.size();
    for (std::size_t row = 0; row < screen.size(); ++row)
        if (screen[row].find(c.shell_says) != std::string::npos)
            said = row;
    if (said == screen.size())
        return testing::AssertionFailure() << "the shell did not say " << c.shell_says;
    // A shell may write its words from the first column of the status
    // line's own row, over it: what it leaves of the line stands on that
    // row, never below.
    for (std::size_t row = said + 1; row < screen.size(); ++row)
        if (shows_status(screen[row]))
            return testing::AssertionFailure() << "the status line is on row " << row;
    if (!c.status_may_stay) {
        const std::size_t words = seen.rfind(c.shell_says);
        const std::size_t drawn = seen.rfind(" compared", words);
        const std::size_t erased = seen.find("\r\033[J", drawn);
        if (drawn != std::string::npos && (erased == std::string::npos || erased > words))
            return testing::AssertionFailure() << "the status line was not erased first";
    }
    return testing::AssertionSuccess();
}

TEST_P(typed_keys, leave_the_shell_s_screen_alone)
{
    if (under_emulator())
        GTEST_SKIP() << "the emulator, not the program, takes the terminal's signals";
    const typed_key &c = GetParam();
    scratch_dir dir;
    // A byte differs every 256 KiB, so that the report grows as the run
    // goes on; the first file is the longer.
    const std::string b = pattern(6 << 20);
    std::string a = b;
    for (std::size_t at = 100; at < a.size(); at += 256 << 10)
        a[at] = '#';
    a += pattern(4096);
    dir.file("a", a);
    dir.file("b", b);
    const std::string whole_report = model(a, b).out;
    interactive_shell shell;
    shell.run("cd " + dir.path());
    const std::string job =
        c.wrapped ? "sh -c '" + slow_command(dir.path()) + "; true'" : slow_command(dir.path());

    for (int attempt = 0; attempt < 3; ++attempt) {
        pseudo_terminal &terminal = shell.terminal();
        const std::size_t from = shell.seen().size();
        terminal.type(job + "\n");
        const std::string drawn = terminal.read_until_seen(" left", 20s, from);
        ASSERT_NE(drawn.find(" left", from), std::string::npos) << drawn.substr(from);
        const int running = terminal.foreground();
        ASSERT_GT(running, 1);
        const std::size_t typed_at = drawn.size();
        const pid_t program = c.program_stops_last ? program_in(running) : -1;
        if (c.program_stops_last) {
            ASSERT_GT(program, 1);
            kill(running, SIGTSTP);
        } else {
            terminal.type(std::string(1, c.key));
        }
        ASSERT_NE(terminal.read_until_seen(prompt, 20s, typed_at).find(prompt, typed_at),
                  std::string::npos)
            << terminal.read_until(0, 0ms).substr(from);
        if (c.program_stops_last) {
            kill(program, SIGTSTP);
            ASSERT_TRUE(stops_within(program, 20s));
        }
        // An erase that came late would blank the prompt: give it time to.
        const std::string seen = terminal.read_until(std::string::npos, 300ms).substr(from);
        EXPECT_TRUE(screen_is_the_shell_s(c, seen)) << "try " << attempt << ": " << seen;
        if (c.program_stops_last) {
            // Went on in the background, the program draws nothing: the
            // screen is the shell's.  Once its report has grown, it has
            // compared blocks since, at each of which it would have drawn.
            const std::size_t reported = read_file(dir.path() + "/out").size();
            const std::size_t continued = shell.run("bg");
            EXPECT_TRUE(grows_within(dir.path() + "/out", reported, 30s));
            const std::string after = terminal.read_until(std::string::npos, 0ms).substr(continued);
            EXPECT_FALSE(shows_status(after)) << "try " << attempt << ": " << after;
        }

        if (c.key == '\x1a') {
            // What the stopped job has not yet written stays unwritten.
            kill(-running, SIGKILL);
            shell.run("true");
        }
        // Whatever reached the report is the report's beginning; an ending
        // signal lets the program write every line pair it made, whole.
        const std::string out = read_file(dir.path() + "/out");
        EXPECT_EQ(out, whole_report.substr(0, out.size())) << "try " << attempt;
        if (c.key == '\x03') {
            EXPECT_TRUE(out.empty() || out.ends_with("\n\n")) << "try " << attempt << ": " << out;
        }
    }
}

const typed_key keys[] = {
    {"ctrl_c", '\x03', false, "$", false},
    {"ctrl_z", '\x1a', false, "Stopped", false},
    {"ctrl_z_under_a_wrapper_shell", '\x1a', true, "Stopped", true},
    {"stop_reaching_the_program_last", '\x1a', true, "Stopped", true, true},
};

std::string key_name(const testing::TestParamInfo<typed_key> &param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(job_control, typed_keys, testing::ValuesIn(keys), key_name);

} // namespace
